// Remote shared objects: the engine's slots, the messages it sends, and the server events it reads.
#include "rtmp/net/vrn_shared_object.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "base/streams/byte_fields.h"
#include "rtmp/messages/qb_message.h"
#include "rtmp/messages/qb_serializer.h"
#include "rtmp/net/tele_socket.h"

namespace {

constexpr uint8_t kSharedObjectType = 19;

using kaze::Bytes::AppendBE16;
using kaze::Bytes::AppendBE32;

// A 16-bit length and the text; names longer than 65535 bytes are cut there.
void PutName(std::vector<uint8_t>& out, const std::string& name) {
    // The same n is written as the length and used for the copy, so a 70000-byte name goes out as
    // length 65535 with exactly 65535 bytes. If the two differed, the receiver would read the rest
    // of the name as the next field.
    const size_t n = std::min<size_t>(name.size(), 0xFFFF);
    AppendBE16(out, static_cast<uint32_t>(n));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

// Encodes a value as AMF0, with the property name in front when one is given, as a change request
// needs it. The bytes are copied out because the writer that holds them ends with this call.
std::vector<uint8_t> Amf(const QBData& value, const std::string* name = nullptr) {
    QBCSerializer writer;
    QBData copy(value);
    if (name) writer.PutVar(&copy, GlintStringPtr(new GlintString(name->c_str())), true);
    else writer.PutVar(&copy, true);
    return std::vector<uint8_t>(writer.WrittenData(), writer.WrittenData() + writer.WrittenLength());
}

// A bounded big-endian reader over one message.
struct Reader {
    // The bytes are borrowed: the message must outlive the reader.
    const unsigned char* data;
    size_t size;
    size_t pos = 0;
    // pos never passes size, because each read checks first; otherwise this unsigned subtraction
    // would wrap to a huge count.
    size_t Left() const { return size - pos; }
    bool U8(uint8_t& v) {
        if (Left() < 1) return false;
        v = data[pos++];
        return true;
    }
    bool U16(uint32_t& v) {
        if (Left() < 2) return false;
        v = kaze::Bytes::GetBE16(data + pos);
        pos += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (Left() < 4) return false;
        v = kaze::Bytes::GetBE32(data + pos);
        pos += 4;
        return true;
    }
    // Reads a name that must lie wholly before `end`, the end of the current event, not just of
    // the message. With 5 bytes up to `end` and a stored length of 4, only 3 remain after the
    // length word, so it returns false with pos already moved on by 2.
    bool Name(std::string& out, size_t end) {
        uint32_t n = 0;
        if (end - pos < 2 || !U16(n) || uint64_t{n} > end - pos) return false;
        out.assign(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return true;
    }
};

bool IsControlCharacter(char c) { return c == 7 || c == 8 || c == 9 || c == 10 || c == 12 || c == 13 || c == 27; }
// strchr also finds the terminating zero of its list, so a zero character needs the extra test.
bool IsIllegalCharacter(char c) { return std::strchr("~&\\;:\"',<>?#", c) != nullptr && c != 0; }

}  // namespace

// ---- the engine

VrnSharedObjectEngine::VrnSharedObjectEngine(std::string name, std::string uri, bool persistent, TeleSocket* session,
                                             ISharedObjectSink* sink)
    : m_name(std::move(name)), m_uri(std::move(uri)), m_persistent(persistent), m_flags(persistent ? 2 : 0),
      m_session(session), m_sink(sink) {}

// Layout: name, version, flags, a zero word, event type, event length, event bytes. A use request
// for the name "so" has an empty event and takes 4 + 4 + 4 + 4 + 1 + 4 = 21 bytes. The flags word
// is 2 for a persistent object and 0 otherwise, which ReceiveSharedObjectMessage tests on the way
// in.
std::vector<uint8_t> VrnSharedObjectEngine::Message(uint32_t version, uint8_t type, const std::vector<uint8_t>& body) const {
    std::vector<uint8_t> out;
    PutName(out, m_name);
    AppendBE32(out, version);
    AppendBE32(out, m_flags);
    AppendBE32(out, 0);
    out.push_back(type);
    AppendBE32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Without a session, or with a body above the message limit, nothing is sent and the caller is not
// told. The message is neither deleted nor touched here once SendMessage has it.
void VrnSharedObjectEngine::Queue(std::vector<uint8_t> body) {
    if (!m_session || body.size() > QBMessage::kMaxLength) return;
    auto* msg = new QBMessage(static_cast<unsigned>(body.size()));
    msg->setMsgType(kSharedObjectType);
    msg->write(body.data(), static_cast<unsigned>(body.size()));
    m_session->Queue().SendMessage(msg);
}

// The pointer aims into a std::list, so adding or erasing other slots leaves it valid; it must not
// be used after m_lock is released.
Slot* VrnSharedObjectEngine::Find(const std::string& name) {
    for (Slot& s : m_slots)
        if (s.name == name) return &s;
    return nullptr;
}

void VrnSharedObjectEngine::Use() { Queue(Message(0, kUse, {})); }

// Changes the local slot at once and then tells the server. A new slot starts at version 0 and
// each later set adds one. A null value asks for removal, but the slot stays in the list until the
// server's success arrives in Receive.
void VrnSharedObjectEngine::SetProperty(const std::string& name, const QBData& value) {
    std::lock_guard<TMutex> g(m_lock);
    Slot* slot = Find(name);
    if (slot) {
        slot->value = value;
        ++slot->version;
    } else {
        m_slots.push_front(Slot{name, value, 0, Slot::kValid});
        slot = &m_slots.front();
    }
    UpdateServer(*slot);
}

void VrnSharedObjectEngine::UpdateServer(Slot& slot) {
    // One change at a time per slot: a later value goes out after the server's success.
    if (slot.state & Slot::kPending) return;
    // The state becomes exactly kPending and so loses kValid; that is how Receive sees that a
    // server change crossed a local one.
    if (!(slot.state & Slot::kDirty)) slot.state = Slot::kPending;
    std::vector<uint8_t> event;
    // A removal carries just the name, while a change carries the name and the encoded value.
    if (slot.value.getKind() == QBData::kNull) {
        PutName(event, slot.name);
        Queue(Message(static_cast<uint32_t>(slot.version), kRequestRemove, event));
    } else {
        Queue(Message(static_cast<uint32_t>(slot.version), kRequestChange, Amf(slot.value, &slot.name)));
    }
}

// Returns the local value, even while the server has not confirmed it. The bytes are the caller's
// own copy, made under the lock.
bool VrnSharedObjectEngine::GetProperty(const std::string& name, std::vector<uint8_t>& bytes) {
    std::lock_guard<TMutex> g(m_lock);
    const Slot* slot = Find(name);
    if (!slot) return false;
    bytes = Amf(slot->value);
    return true;
}

// The event is an AMF0 string marker (2), the method name and then the arguments, which must
// already be encoded, as they are appended unchanged. No lock is taken, because only members fixed
// at construction are read.
void VrnSharedObjectEngine::Send(const char* method, const unsigned char* args, unsigned len) {
    std::vector<uint8_t> event{2};
    PutName(event, method ? method : "");
    if (args && len) event.insert(event.end(), args, args + len);
    Queue(Message(0, kSendMessage, event));
}

// Works in two phases: under the lock it applies the events to the slots and collects what the
// sink should hear, then it calls the sink with the lock released. That way no sink call runs
// while the slots are locked.
void VrnSharedObjectEngine::Receive(const unsigned char* data, size_t length) {
    struct Sent {
        std::string method;
        std::vector<uint8_t> args;
    };
    std::vector<Sent> sent;
    std::vector<SyncInfo> records;  // oldest first
    {
        std::lock_guard<TMutex> g(m_lock);
        Reader r{data, length};
        uint32_t skip;
        // Steps over the version, flags and zero words, 12 bytes in all.
        if (!r.U32(skip) || !r.U32(skip) || !r.U32(skip)) return;
        // An event header is 5 bytes: one for the type and four for the length.
        while (r.Left() >= 5) {
            uint8_t type = 0;
            uint32_t size = 0;
            r.U8(type);
            r.U32(size);
            if (uint64_t{size} > r.Left()) break;  // a length beyond the message ends the reading
            const size_t end = r.pos + size;
            // Until the server has accepted the use request, other events are passed over whole.
            // An accept in the middle of a message lets the events after it through.
            if (m_waitingForUse && type != kUseSuccess) {
                r.pos = end;
                continue;
            }
            switch (type) {
                case kChange: {
                    QBCSerializer reader(data + r.pos, static_cast<int>(size));
                    QBData value;
                    GlintStringPtr name(new GlintString);
                    reader.GetVar(&value, name, true);
                    // This leaves the switch, not the loop: a value that cannot be decoded costs
                    // one event, and reading goes on at the next.
                    if (reader.HasError()) break;
                    SyncInfo record{"change", name->c_str() ? name->c_str() : "", QBData()};
                    if (Slot* slot = Find(record.name)) {
                        // The record carries the value the slot held before this change; the new
                        // one can be read with GetProperty.
                        record.value = slot->value;
                        slot->value = value;
                        ++slot->version;
                        // A slot that is not in step, for example with its own change still
                        // pending, has its local value overwritten, and the sink hears "reject"
                        // instead of "change".
                        if (slot->state != Slot::kValid) {
                            record.code = "reject";
                            slot->state = Slot::kValid;
                        }
                    } else {
                        m_slots.push_front(Slot{record.name, value, 0, Slot::kValid});
                    }
                    records.push_back(std::move(record));
                    break;
                }
                case kSuccess: {
                    std::string name;
                    // One success event may confirm several names, one after another up to its
                    // end.
                    while (r.pos < end && r.Name(name, end)) {
                        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
                            if (it->name != name) continue;
                            if (it->state == Slot::kPending) {
                                records.push_back(SyncInfo{"success", name, it->value});
                                // The server has confirmed a removal, so the slot goes now. The
                                // loop must be left straight after, as the iterator is no longer
                                // valid.
                                if (it->value.getKind() == QBData::kNull) {
                                    m_slots.erase(it);
                                    break;
                                }
                            }
                            it->state &= ~Slot::kPending;
                            break;
                        }
                    }
                    break;
                }
                case kSendMessage: {
                    std::string method;
                    r.pos += size ? 1 : 0;  // the string marker
                    if (m_sink && size && r.Name(method, end)) sent.push_back(Sent{method, std::vector<uint8_t>(data + r.pos, data + end)});
                    break;
                }
                case kClear: m_slots.clear(); break;
                case kRemove: {
                    std::string name;
                    if (r.Name(name, end) && Find(name)) records.push_back(SyncInfo{"delete", name, QBData()});
                    break;
                }
                case kUseSuccess: m_waitingForUse = false; break;
                default: break;  // status, request events and anything unknown
            }
            // Each event ends here whatever its case consumed; kChange, for one, does not move pos
            // at all.
            r.pos = end;
        }
    }
    if (!m_sink) return;
    // Method calls reach the sink before the synchronisation records, even when they stood later
    // in the message.
    for (const Sent& s : sent) m_sink->onSend(s.method.c_str(), s.args.data(), static_cast<unsigned>(s.args.size()));
    // Records go out in reverse: changes to a and then b are reported as b, a.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const std::vector<uint8_t> value = Amf(it->value);
        m_sink->onSync(it->code.c_str(), it->name.c_str(), value.data(), static_cast<unsigned>(value.size()));
    }
}

// ---- the object

VrnSharedObject::VrnSharedObject(TeleSocket* session, std::list<VrnSOStore>* store, const char* name, int storage,
                                 const std::string& uri, ISharedObjectSink* sink) {
    // Returning here leaves m_engine null, the state that the other methods test for.
    if (!store || !isNameLegal(name) || storage < 0 || storage >= 2) return;
    SOHandle handle{name, uri, storage != 0};
    // An object with the same name, URI and persistence shares the existing engine, which keeps
    // the session and sink it was made with; the ones passed here are then unused.
    for (VrnSOStore& entry : *store) {
        if (entry.handle == handle) {
            m_engine = entry.engine.get();
            return;
        }
    }
    store->push_front(VrnSOStore{handle, std::make_unique<VrnSharedObjectEngine>(name, uri, storage == 1, session, sink)});
    m_engine = store->front().engine.get();
}

bool VrnSharedObject::connect() {
    if (!m_engine) return false;
    m_engine->Use();
    return true;
}

// The value is decoded before the engine is touched, so malformed AMF0 returns false and changes
// no slot.
bool VrnSharedObject::setProperty(const char* name, const unsigned char* value, unsigned len) {
    if (!m_engine || !value || !name) return false;
    QBCSerializer reader(value, static_cast<int>(len));
    QBData data;
    reader.GetVar(&data, true);
    if (reader.HasError()) return false;
    m_engine->SetProperty(name, data);
    return true;
}

// Gives 0 both for a missing property and for a buffer that is too small; a value is never copied
// in part.
unsigned VrnSharedObject::getProperty(const char* name, unsigned char* buffer, unsigned size) {
    if (!m_engine || !name || !buffer || !size) return 0;
    std::vector<uint8_t> bytes;
    if (!m_engine->GetProperty(name, bytes) || bytes.size() > size) return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return static_cast<unsigned>(bytes.size());
}

bool VrnSharedObject::send(const char* method, const unsigned char* args, unsigned len) {
    if (!m_engine) return false;
    m_engine->Send(method, args, len);
    return true;
}

// Refuses null, empty names, the listed characters and doubled slashes such as "a//b". A leading
// "../" is refused too, and a leading "/.." when another slash follows: "/../a" fails, "/.."
// passes.
bool VrnSharedObject::isNameLegal(const char* name) {
    if (!name || !*name) return false;
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < n; ++i) {
        if (IsControlCharacter(name[i]) || IsIllegalCharacter(name[i])) return false;
        if (i > 0 && name[i] == '/' && name[i - 1] == '/') return false;
    }
    if (std::strncmp(name, "../", 3) == 0) return false;
    if (std::strncmp(name, "/..", 3) == 0 && std::strchr(name + 3, '/')) return false;
    return true;
}

void ReceiveSharedObjectMessage(std::list<VrnSOStore>& store, const unsigned char* data, size_t length) {
    Reader r{data, length};
    std::string name;
    if (!r.Name(name, length)) return;
    // The flags word says which of two objects of one name the message is for.
    if (r.Left() < 12) return;
    // After the name come four version bytes and four flag bytes, so offset 7 is the low byte of
    // the flags, where 2 marks a persistent object.
    const bool persistent = (data[r.pos + 7] & 2) != 0;
    VrnSharedObjectEngine* byName = nullptr;
    for (VrnSOStore& entry : store) {
        if (entry.engine->name() != name) continue;
        if (entry.engine->persistent() == persistent) {
            entry.engine->Receive(data + r.pos, r.Left());
            return;
        }
        // Remembers the first engine of that name in case none matches in persistence too.
        if (!byName) byName = entry.engine.get();
    }
    if (byName) byName->Receive(data + r.pos, r.Left());
}
