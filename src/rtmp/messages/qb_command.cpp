// QBCommand and QBControl: AMF0 command and data messages, their replies, and control messages.
#include "rtmp/messages/qb_command.h"

#include <cstring>
#include <new>


// Turns received AMF0 command and data bytes into QBData values, and such values back into
// messages. Reading happens in the constructor, where init takes the method, transaction id,
// command object and arguments in wire order. A builder only collects values in its setters and
// encodes them when a response is asked for. QBControl differs: its setUserArg writes the bytes at
// once, so call order is wire order. In this table a name's index is its command code, slot 0
// means no match, and mapCommand's binary search needs the sorting kept.
const char* const g_pstrCmd[16] = {
    "",           "@getStats", "closeStream", "connect",      "createStream", "deleteStream",
    "initStream", "loadSegment", "onMCastJoin", "onStatus",   "pause",        "play",
    "publish",    "receiveAudio", "receiveVideo", "seek",
};

namespace {
const QBData& SharedUndefined() {
    static const QBData undefined;
    return undefined;
}

// Folds only ASCII A to Z and compares unsigned bytes, so the locale has no effect. A prefix sorts
// first: "play" against "player" compares 0 with 'e' and gives a negative result.
int CompareNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y || !x) return x - y;
    }
}
}  // namespace

QBCommand::QBCommand() : m_method("_result"), m_trxId(0) { m_cmdObject.setKind(QBData::kNull); }

QBCommand::QBCommand(unsigned char type, const unsigned char* data, int len) : QBCSerializer(data, len) {
    m_cmdObject.setKind(QBData::kNull);
    init(type, len);
}

// The encode buffer is not copied; the copy starts with an empty one. Raw argument bytes are
// duplicated, but objects are shared through their count, so a property added through one command
// shows in the other.
QBCommand::QBCommand(const QBCommand& other)
    : QBCSerializer(), m_code(other.m_code), m_method(other.m_method), m_trxId(other.m_trxId),
      m_cmdObject(other.m_cmdObject), m_userArgs(other.m_userArgs) {
    if (other.m_rawArgs) setUserArg(other.m_rawArgs, other.m_rawLen);
}

QBCommand::~QBCommand() {
    delete[] m_rawArgs;
    // The values hold the counts on their arrays; clearing them releases what nobody else holds.
    m_userArgs.clear();
    m_cmdObject.clear();
    m_method.clear();
    m_trxId.clear();
}

void QBCommand::setUserArg(const unsigned char* bytes, unsigned len) {
    if (!bytes) return;
    // A zero length still allocates, because a non-null m_rawArgs is what makes SerializeBody send
    // raw bytes, here none, instead of m_userArgs.
    uint8_t* copy = new uint8_t[len ? len : 1];
    if (len) std::memcpy(copy, bytes, len);
    delete[] m_rawArgs;
    m_rawArgs = copy;
    m_rawLen = len;
}

void QBCommand::clearUserArgs() {
    m_userArgs.clear();
    delete[] m_rawArgs;
    m_rawArgs = nullptr;
    m_rawLen = 0;
}

void QBCommand::setResponseData(GlintStringPtr name, const QBData& value) {
    if (!m_cmdObject.getArray()) m_cmdObject.setArray(new QBDataArray, QBData::kObject);
    QBDataArray* array = m_cmdObject.getArray();
    array->setValue(array->length(), std::move(name), value);
}

void QBCommand::setInfoProperty(GlintStringPtr name, const QBData& value) {
    if (m_userArgs.empty()) m_userArgs.emplace_back(new QBDataArray, QBData::kObject);
    // The first argument must be an object; one that is not is replaced rather than written through.
    if (!m_userArgs[0].getArray()) m_userArgs[0].setArray(new QBDataArray, QBData::kObject);
    QBDataArray* array = m_userArgs[0].getArray();
    array->setValue(array->length(), std::move(name), value);
}

// Level and code are written even when null, as empty text; an empty description or null details
// is left out. A second call appends another set to the same first argument.
void QBCommand::setInfoObj(GlintStringPtr level, GlintStringPtr code, GlintStringPtr description, const char* details) {
    setInfoProperty(GlintStringPtr(new GlintString("level")), QBData(level ? level->c_str() : ""));
    setInfoProperty(GlintStringPtr(new GlintString("code")), QBData(code ? code->c_str() : ""));
    if (description && description->Length() > 0)
        setInfoProperty(GlintStringPtr(new GlintString("description")), QBData(description->c_str()));
    if (details) setInfoProperty(GlintStringPtr(new GlintString("details")), QBData(details));
}

void QBCommand::SerializeBody(bool command) {
    SetPosition(0);
    CleanDirtyFlags();
    PutVar(&m_method, false);
    if (command) {
        PutVar(&m_trxId, false);
        PutVar(&m_cmdObject, false);
    }
    if (m_rawArgs) {
        PutData(m_rawArgs, m_rawLen);
    } else {
        for (QBData& arg : m_userArgs) PutVar(&arg, false);
    }
    CleanDirtyFlags();
}

QBMessage* QBCommand::MakeMessage(int type) {
    QBMessage* msg = new (std::nothrow) QBMessage(1024);
    if (!msg) return nullptr;
    msg->setMsgType(static_cast<uint8_t>(type));
    if (!msg->write(WrittenData(), static_cast<unsigned>(WrittenLength()))) {
        delete msg;
        return nullptr;
    }
    return msg;
}

QBMessage* QBCommand::getCommandResponse() {
    SerializeBody(true);
    return MakeMessage(kMsgCmd);
}

QBMessage* QBCommand::getDataResponse() {
    SerializeBody(false);
    return MakeMessage(kMsgData);
}

void QBCommand::serializeCommandResponse() { SerializeBody(true); }
void QBCommand::serializeDataResponse() { SerializeBody(false); }

// An index out of range yields a shared undefined value, which looks like an argument sent as
// undefined; getArgCount tells them apart.
const QBData& QBCommand::getArg(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= m_userArgs.size()) return SharedUndefined();
    return m_userArgs[static_cast<size_t>(i)];
}

void QBCommand::init(unsigned char type, int /*len*/) {
    if (type != kMsgCmd && type != kMsgData) return;  // not a command: nothing to read
    if (AtEnd()) return;
    GetVar(&m_method, false);
    m_code = mapCommand(m_method.str());
    if (type == kMsgCmd) {
        // Each field is read only while bytes remain, so a command with just a method keeps an
        // undefined id and a null command object.
        if (!AtEnd() && !HasError()) GetVar(&m_trxId, false);
        if (!AtEnd() && !HasError()) GetVar(&m_cmdObject, false);
    } else {
        m_trxId = 0;
    }
    while (!AtEnd() && !HasError()) {
        QBData arg;
        GetVar(&arg, false);
        if (HasError()) break;
        m_userArgs.push_back(std::move(arg));
    }
    CleanDirtyFlags();
}

// "PLAY" probes index 7 ("loadSegment"), moves on to 8..15, then matches index 11. A null, empty
// or unknown name gives 0.
int QBCommand::mapCommand(const char* name) {
    if (!name) return 0;
    int lo = 0, hi = 15;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = CompareNoCase(name, g_pstrCmd[mid]);
        if (c == 0) return mid;
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return 0;
}

// Width 0 writes one byte, 1 two and 2 four. Widths 0 and 1 keep the low bits, so 300 at width 0
// goes out as 44. Other widths keep the value in m_args but write nothing.
void QBControl::setUserArg(const QBData& value, int width) {
    m_args.emplace_back(value, width);
    switch (width) {
        case 0: PutByte(static_cast<uint8_t>(value.toShort())); break;
        case 1: PutWord(static_cast<uint16_t>(value.toInt())); break;
        case 2: PutDWord(static_cast<uint32_t>(value.toULong())); break;
        default: break;
    }
}

QBMessage* QBControl::getControlResponse() {
    QBMessage* msg = new (std::nothrow) QBMessage(1024);
    if (!msg) return nullptr;
    msg->setMsgType(static_cast<uint8_t>(m_msgType));
    if (!msg->write(WrittenData(), static_cast<unsigned>(WrittenLength()))) {
        delete msg;
        return nullptr;
    }
    return msg;
}
