// The DVR requests the manager sends to servers of version 3.5 or later: "set" (start, stop and
// append of a server-side recording) and "get" (its state), one call per published stream.
#include <cstring>
#include <ctime>
#include <span>

#include "base/formats/amf0.h"
#include "base/system/assertion.h"
#include "rtmp/connection/connection_manager.h"

using kaze::OS::kInfinite;
using kaze::OS::Lock;
using namespace BrixFlvSDK;

namespace {

// 3.5 is exact in binary, so a server that reports exactly 3.5 passes the "less than" tests.
constexpr double kDVRVersion = 3.5;

// Returns the position after the name, which callers pass straight on as the start of the value;
// the nesting is what puts each name before its value.
unsigned PutProperty(const char* name, std::span<unsigned char> buffer, unsigned pos) {
    return putString(name, static_cast<unsigned>(std::strlen(name)), buffer, pos);
}

}  // namespace

// "cam1?key=x" becomes "cam1". Without a '?' find gives npos, and substr then keeps the whole
// name.
std::string ConnectionManager::DVRStreamName(const std::string& name) { return name.substr(0, name.find('?')); }

// The clock answers in seconds since the epoch, which SerializeDVRInfo turns into milliseconds. It
// is called with m_connectionsLock held; an empty function brings back the system time.
void ConnectionManager::SetDVRClock(std::function<int64_t()> clock) {
    Lock l(m_connectionsLock, kInfinite);
    m_dvrClock = std::move(clock);
}

unsigned ConnectionManager::SerializeDVRInfo(std::vector<unsigned char>& buffer, const std::string& stream, bool forceAppend) {
    const std::string wire = DVRStreamName(stream);
    // The object holds 159 bytes besides the name; a long string marker adds 2.
    buffer.assign(wire.size() + 256, 0);
    const std::span<unsigned char> out(buffer);
    // Read once, so callTime, startRec and stopRec agree exactly when startNow and stopNow are
    // set. A clock at 1700000000 s gives 1700000000000 ms.
    const int64_t now = (m_dvrClock ? m_dvrClock() : static_cast<int64_t>(std::time(nullptr))) * 1000;
    const ConnectionModule::tDVRInfo& d = m_dvrInfo;
    unsigned pos = beginObject(out, 0);
    pos = serializeString(wire.c_str(), out, PutProperty("streamName", out, pos));
    pos = serializeDate(now, 0, out, PutProperty("callTime", out, pos));
    pos = serializeDate(d.startNow ? now : d.startTime * 1000, 0, out, PutProperty("startRec", out, pos));
    pos = serializeDate(d.stopNow ? now : d.stopTime * 1000, 0, out, PutProperty("stopRec", out, pos));
    pos = serializeDouble(d.maxLen, out, PutProperty("maxLen", out, pos));
    pos = serializeDouble(d.begOffset, out, PutProperty("begOffset", out, pos));
    pos = serializeDouble(d.endOffset, out, PutProperty("endOffset", out, pos));
    // forceAppend overrides the stored setting for this one message and leaves m_dvrInfo as it
    // was.
    pos = serializeBool(forceAppend || d.append, out, PutProperty("append", out, pos));
    pos = serializeBool(false, out, PutProperty("offline", out, pos));
    pos = endObject(out, pos);
    // One test is enough only as long as kAmfOverflow, once returned, is passed on by every later
    // call. The empty buffer and length 0 make the callers skip the send and report a failure.
    if (pos == kAmfOverflow) {
        WriteToLog(__FILE__, __LINE__, "pBuffer != NULL");
        buffer.clear();
        return 0;
    }
    // Cuts the zero padding off, so the buffer holds just the encoded object.
    buffer.resize(pos);
    return pos;
}

// Serves a single stream, unlike IssueDVRSetInfoCmd, so Publish can send the request for each
// stream as it goes live. After a reconnection append is forced and the report is worded
// differently.
void ConnectionManager::DVRStep(tConnectionInfo& entry, const tStream& stream, bool afterReconnection) {
    std::vector<unsigned char> argument;
    const unsigned length = SerializeDVRInfo(argument, stream.name, afterReconnection);
    const bool sent = length && entry.pConn->SendDVRInfo(argument.data(), static_cast<int>(length), true);
    const std::string where = entry.name + " Orvo server for stream " + DVRStreamName(stream.name);
    if (afterReconnection)
        Message(sent ? "After Reconnection, the last requested DVR command has been successfully issued to " + where
                     : "After Reconnection, last requested DVR command issued to " + where + " has failed.");
    else
        Message(sent ? "Requested DVR command is successfully issued to " + where
                     : "Requested DVR command issued to " + where + " failed.");
}

// The lock is held for the whole walk, so no connection can be deleted between its checks and its
// send. Nothing goes out unless SetDVRInfo stored a request.
void ConnectionManager::IssueDVRSetInfoCmd() {
    CheckNotCalledBack();
    Lock l(m_connectionsLock, kInfinite);
    if (!m_dvrInfo.request) return;
    for (tConnectionInfo& entry : m_connections) {
        if (!entry.pConn) {
            // Without a connection, only a server that is due for reconnection gets a line; one
            // that was disconnected is passed over silently.
            if (entry.reconnect)
                Message("KAZE is trying to re-connect to " + entry.name +
                        " Orvo server. Requested DVR command will be issued once connection between KAZE and Orvo is restored.");
            continue;
        }
        if (entry.pConn->GetConnectionStatus() != 1) continue;
        if (entry.pConn->GetOrvoVersion() < kDVRVersion) {
            Message("DVR functionality is available from Orvo version 3.5 and above. Requested DVR command will not be issued to " +
                    entry.name + " server.");
            continue;
        }
        for (const tStream& s : entry.streams) {
            if (s.state != IConnection::kStatePublished) continue;
            std::vector<unsigned char> argument;
            const unsigned length = SerializeDVRInfo(argument, s.name, false);
            const bool sent = length && entry.pConn->SendDVRInfo(argument.data(), static_cast<int>(length), true);
            ReportDVRCommand(entry, s, sent);
        }
    }
}

// Needs no stored request, and passes over older servers without a message, unlike the "set"
// command.
void ConnectionManager::IssueDVRGetInfoCmd() {
    CheckNotCalledBack();
    Lock l(m_connectionsLock, kInfinite);
    for (tConnectionInfo& entry : m_connections) {
        if (!entry.pConn || entry.pConn->GetConnectionStatus() != 1 || entry.pConn->GetOrvoVersion() < kDVRVersion) continue;
        for (const tStream& s : entry.streams) {
            if (s.state != IConnection::kStatePublished) continue;
            const std::string wire = DVRStreamName(s.name);
            // An AMF0 string takes 3 bytes besides its text, or 5 in the long form, so 8 covers
            // both. "cam1" fills 7 of 12 bytes, and only those 7 are sent.
            std::vector<unsigned char> argument(wire.size() + 8, 0);
            const unsigned length = serializeString(wire.c_str(), std::span<unsigned char>(argument), 0);
            const bool sent = length != kAmfOverflow && entry.pConn->SendDVRInfo(argument.data(), static_cast<int>(length), false);
            ReportDVRCommand(entry, s, sent);
        }
    }
}

void ConnectionManager::ReportDVRCommand(const tConnectionInfo& entry, const tStream& stream, bool sent) {
    const std::string where = entry.name + " Orvo server for stream " + DVRStreamName(stream.name);
    Message(sent ? "Requested DVR command has been successfully issued to " + where
                 : "Requested DVR command issued to " + where + " failed.");
}
