// Status: the status record and its code table.
#include "rtmp/connection/status.h"

namespace {
// Building a std::string from a null pointer is undefined, so null is turned into empty text
// before a field sees it.
std::string Text(const char* s) { return s ? s : ""; }
}  // namespace

Status::Status(const char* code, const char* level, const char* description, const char* info, const char* url)
    : m_code(Text(code)), m_level(Text(level)), m_description(Text(description)), m_info(Text(info)), m_url(Text(url)) {}

int Status::getCode() const {
    // The index of an entry is the Code value returned, so the order must match the enum and there
    // must be exactly kOther entries, since kOther bounds the loop. "NetConnection.Call.Failed"
    // stands at index 4 and gives kCallFailed.
    static const char* const kCodes[] = {
        "NetConnection.Connect.Success", "NetConnection.Connect.Failed", "NetConnection.Connect.Rejected",
        "NetConnection.Connect.Closed", "NetConnection.Call.Failed", "NetConnection.Connect.OriginNotFound",
        "NetStream.Publish.Start", "NetStream.Publish.BadName", "NetStream.Record.NoAccess",
        "NetStream.Unpublish.Success",
    };
    for (int i = 0; i < kOther; ++i)
        if (m_code == kCodes[i]) return i;
    return kOther;
}

void Status::write(std::ostream& out) const {
    out << "code=" << m_code << " type=" << m_level << " desc=" << m_description << " info=" << m_info
        << " url=" << m_url;
}

std::ostream& operator<<(std::ostream& out, const Status& status) {
    status.write(out);
    return out;
}
