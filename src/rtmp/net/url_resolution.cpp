// UrlResolution: scheme, authority (host, port, bracketed IPv6), path, network paths and local files.
#include "rtmp/net/url_resolution.h"

#include <cstring>

#include "rtmp/messages/str_util.h"

namespace {

bool EndsWithNoCase(const GlintString& text, const char* suffix) {
    int n = static_cast<int>(std::strlen(suffix));
    // The length test comes first, since a text shorter than the suffix would put the pointer
    // before its beginning.
    return text.Length() >= n && StrEqual(text.c_str() + text.Length() - n, suffix);
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

}  // namespace

void UrlResolution::Init() {
    m_url.Set(nullptr);
    m_host.Set(nullptr);
    m_path.Set(nullptr);
    m_kind = kLocalFile;
    m_port = 80;
    m_valid = true;
}

bool UrlResolution::Set(const char* text) {
    // CrackURL resets host, path, port and validity but not the kind. Without this call, a text
    // with no scheme would keep the kind of the URL set before it.
    Init();
    m_url.Set(text);
    return CrackURL();
}

void UrlResolution::Copy(const UrlResolution& other) {
    m_url = other.m_url;
    m_host = other.m_host;
    m_path = other.m_path;
    m_port = other.m_port;
    m_kind = other.m_kind;
    m_valid = other.m_valid;
}

// Returns false so that a parsing step can refuse and return in one statement. The text, kind and
// port keep their values, so callers must go by the result or the valid flag.
bool UrlResolution::Refuse() {
    m_host.Set(nullptr);
    m_path.Set(nullptr);
    m_valid = false;
    return false;
}

// Appends to m_path, which must be empty on entry. "/C|/My%20Clip" becomes "/C:/My Clip". A broken
// escape ends the decoding but keeps what came before it: "ab%2" gives "ab".
void UrlResolution::DecodeLocalPath(const char* p) {
    bool barDone = false;
    for (; *p; ++p) {
        char c = *p;
        if (c == '%') {
            // Both digits must be in the text; a zero byte cannot be held by the path.
            int hi = p[1] ? ParseHexChar(p[1]) : -1;
            int lo = hi >= 0 && p[2] ? ParseHexChar(p[2]) : -1;
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return;
            m_path.AppendChar(static_cast<char>(hi << 4 | lo));
            // The loop's own step skips the third character of the escape. Leaving the pass here
            // also means that an escaped bar stays a bar and does not become the drive colon.
            p += 2;
            continue;
        }
        if (c == '|' && !barDone) {
            c = ':';
            barDone = true;
        }
        m_path.AppendChar(c);
    }
}

// Takes the text after the scheme. In "[::1]:1935/live" the inner colons look like ports until ']'
// cancels them, then the last colon starts the real one: host "::1", port 1935, path "/live".
bool UrlResolution::CrackAuthority(const char* rest) {
    const char* slash = std::strchr(rest, '/');
    const char* end = slash ? slash : rest + std::strlen(rest);
    // The last ':' or ']' decides: a ':' starts a port, a ']' closes an IPv6 literal.
    const char* mark = nullptr;
    const char* portText = nullptr;
    for (const char* p = rest; p < end; ++p) {
        // Only the part before the first slash is scanned, so an '@' in the path is accepted.
        if (*p == '@') return Refuse();
        if (*p == ':') {
            mark = p;
            portText = p + 1;
        } else if (*p == ']') {
            mark = p + 1;
            portText = nullptr;
        }
    }
    if (portText) {
        int value = 0;
        int digits = 0;
        for (const char* p = portText; p < end; ++p) {
            // Five digits at most keep the value at or below 99999, so the int cannot overflow
            // before the range test. A colon with no digits after it leaves 0, which that test
            // refuses.
            if (*p < '0' || *p > '9' || ++digits > 5) return Refuse();
            value = value * 10 + (*p - '0');
        }
        if (value < 1 || value > 65535) return Refuse();
        m_port = value;
    } else if (mark) {
        m_port = -1;
    }
    m_host.SetN(rest, static_cast<int>((mark ? mark : end) - rest));
    GlintString::RemoveSquareBrackets(m_host);
    m_path.Set(slash);
    return true;
}

bool UrlResolution::CrackURL() {
    m_host.Set(nullptr);
    m_path.Set(nullptr);
    m_port = 80;
    m_valid = true;
    const char* url = m_url.c_str();

    if (const char* local = StripPrefix(url, "file://")) {
        m_kind = kLocalFile;
        if (local[0] == '/' && local[1] == '/') ++local;
        DecodeLocalPath(local);
    } else {
        static const struct {
            const char* scheme;
            int kind;
            int port;
        } kSchemes[] = {{"http://", kHttp, 80},   {"https://", kHttp, 80},  {"rtmp://", kRtmp, -1},
                        {"rtmpt://", kRtmp, -1}, {"rtmps://", kRtmp, -1}, {"ftp://", kFtp, 80}};
        // Each prefix includes "://", so no entry can match in place of another and their order
        // does not matter. The rtmp family starts with port -1, which remains when the authority
        // names no port.
        const char* rest = nullptr;
        for (const auto& s : kSchemes) {
            if ((rest = StripPrefix(url, s.scheme))) {
                m_kind = s.kind;
                m_port = s.port;
                break;
            }
        }
        if (!rest) {
            m_path.Set(url);
        } else if (!CrackAuthority(rest)) {
            return false;
        }
    }

    // "//name.domain/..." names a host in its first component.
    const char* path = m_path.c_str();
    if (m_path.Length() > 2 && IsSlash(path[0]) && IsSlash(path[1])) {
        const char* first = path;
        while (IsSlash(*first)) ++first;
        const char* stop = first;
        while (*stop && !IsSlash(*stop)) ++stop;
        GlintString component;
        component.SetN(first, static_cast<int>(stop - first));
        // "//name.domain/a/b" gives host "name.domain" and path "/a/b". A first component without
        // a dot, as in "//server/share", or a private numeric address leaves the path whole.
        if (std::strchr(component.c_str(), '.') && !IsPrivateNumericIpAddr(component.c_str())) {
            // stop points into m_path's own text, so the rest is copied out before m_path is
            // assigned.
            GlintString remainder(stop);
            m_kind = kNetworkPath;
            m_host = component;
            m_path = remainder;
        }
    }
    // Comes after the network path test, so a file with this ending on a named host stays a
    // network path.
    if (m_kind == kLocalFile && EndsWithNoCase(m_path, ".mfp")) m_kind = kMfpFile;
    return true;
}

// Accepts exactly four decimal groups of one to three digits, each up to 255, with nothing after
// them. Loopback addresses are not counted as private, and null gives false.
bool UrlResolution::IsPrivateNumericIpAddr(const char* text) {
    if (!text) return false;
    int parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        int value = 0, digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            if (++digits > 3) return false;
            value = value * 10 + (*p - '0');
        }
        if (digits == 0 || value > 255) return false;
        parts[i] = value;
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    if (*p) return false;
    return parts[0] == 10 || (parts[0] == 172 && parts[1] >= 16 && parts[1] <= 31) ||
           (parts[0] == 192 && parts[1] == 168);
}
