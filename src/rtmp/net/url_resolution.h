// UrlResolution: splits a URL into its kind, host, port and path; the net connection takes the
// host and port of a server URL from it and its path as the application name.
//
// Contract: a value object, one thread at a time; nothing blocks. A URL this system cannot
// connect to safely is refused: CrackURL then returns false, IsValid() is false and the host is
// empty. Refused are a port outside 1-65535 (or not written as digits), and user information
// before the host ("user@host" would otherwise make the user name the host). Percent escapes of
// local-file URLs are decoded only when both digits are there, and never into a zero byte.
#pragma once

#include "rtmp/messages/glint_string.h"

class UrlResolution {
public:
    enum Kind { kHttp = 0, kFtp = 1, kLocalFile = 2, kRtmp = 3, kNetworkPath = 4, kMfpFile = 5 };

    UrlResolution() { Init(); }
    explicit UrlResolution(const char* text) { Set(text); }

    void Init();
    // Init, then the text as the URL, then CrackURL.
    bool Set(const char* text);
    bool CrackURL();
    void Copy(const UrlResolution& other);

    const GlintString& GetURL() const { return m_url; }
    const GlintString& GetHost() const { return m_host; }
    const GlintString& GetPath() const { return m_path; }
    int GetPort() const { return m_port; }
    int GetKind() const { return m_kind; }
    bool IsValid() const { return m_valid; }

    // A dotted-decimal IPv4 address in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
    static bool IsPrivateNumericIpAddr(const char* text);
    // No double-byte system script exists here: the lead-byte rules of local paths never apply.
    static bool ProgramIsMultiByte() { return false; }
    static bool IsLeadByte(unsigned char) { return false; }

private:
    bool Refuse();
    void DecodeLocalPath(const char* text);
    bool CrackAuthority(const char* rest);

    GlintString m_url;
    GlintString m_host;
    GlintString m_path;
    int m_port = 80;
    int m_kind = kLocalFile;
    bool m_valid = true;
};
