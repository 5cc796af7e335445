// URL cracking: schemes, ports, IPv6 literals, network paths, local files and refused URLs.
#include <gtest/gtest.h>

#include <string>

#include "rtmp/net/url_resolution.h"

namespace {

// One URL and what cracking it must give. A refused URL still reports its kind, but its host and
// path are empty.
struct UrlCase {
    const char* url;
    bool valid;
    int kind;
    const char* host;
    // The expected port is -1 when an rtmp-family URL names none, and 80 for http, https and local
    // files without one. It is not compared for refused URLs.
    int port;
    const char* path;
};

// Each row would catch a wrong host/port split, a lost default port or an accepted hostile form.
TEST(UrlResolution, CracksServerUrls) {
    const UrlCase cases[] = {
        {"rtmp://media.example.com/live/stream", true, UrlResolution::kRtmp, "media.example.com", -1, "/live/stream"},
        {"rtmp://media.example.com:1935/live/stream", true, UrlResolution::kRtmp, "media.example.com", 1935, "/live/stream"},
        {"RTMPT://h/app", true, UrlResolution::kRtmp, "h", -1, "/app"},
        {"rtmps://h:443", true, UrlResolution::kRtmp, "h", 443, ""},
        {"rtmpt://[::1]:8080/live", true, UrlResolution::kRtmp, "::1", 8080, "/live"},
        {"rtmpt://[::1]/live", true, UrlResolution::kRtmp, "::1", -1, "/live"},
        {"http://h/x", true, UrlResolution::kHttp, "h", 80, "/x"},
        {"https://h/x", true, UrlResolution::kHttp, "h", 80, "/x"},
        {"ftp://h:21/f", true, UrlResolution::kFtp, "h", 21, "/f"},
        {"gopher://h/x", true, UrlResolution::kLocalFile, "", 80, "gopher://h/x"},
        {"live/stream", true, UrlResolution::kLocalFile, "", 80, "live/stream"},
        {"rtmp://h//files.example.com/share", true, UrlResolution::kNetworkPath, "files.example.com", -1, "/share"},
        {"rtmp://h//192.168.1.2/share", true, UrlResolution::kRtmp, "h", -1, "//192.168.1.2/share"},
        // Refused: ports that do not fit, ports that are not digits, user information.
        {"rtmp://h:0/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://h:65536/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://h:4294968231/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://h:/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://h:80x/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://user:secret@h/app", false, UrlResolution::kRtmp, "", -1, ""},
        {"rtmp://h:65535/app", true, UrlResolution::kRtmp, "h", 65535, "/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlResolution u(c.url);
        EXPECT_EQ(u.IsValid(), c.valid);
        EXPECT_EQ(u.GetKind(), c.kind);
        EXPECT_STREQ(u.GetHost().c_str(), c.host);
        // A refused URL has no port worth comparing, so the -1 in those rows is only a filler.
        if (c.valid) {
            EXPECT_EQ(u.GetPort(), c.port);
        }
        EXPECT_STREQ(u.GetPath().c_str(), c.path);
        // The original text must come back unchanged, for refused URLs too. Building a std::string
        // makes this a comparison of text and not of pointers.
        EXPECT_EQ(std::string(u.GetURL().c_str()), c.url);
    }
}

// Local files: the escapes decode only when whole, never into a zero byte or past the text.
TEST(UrlResolution, LocalFilesDecodeInsideTheText) {
    // A broken escape ends the path where it stands: "a%zz/b" gives "/tmp/a", and the "/b" is lost
    // as well. Only the bar after the drive letter turns into a colon; the one in "a|b" stays. The
    // .MFP ending selects its own kind even in capitals.
    const struct {
        const char* url;
        int kind;
        const char* path;
    } cases[] = {
        {"file:///tmp/a%20b.flv", UrlResolution::kLocalFile, "/tmp/a b.flv"},
        {"FILE:////tmp/x", UrlResolution::kLocalFile, "/tmp/x"},
        {"file:///C|/dir/a|b", UrlResolution::kLocalFile, "/C:/dir/a|b"},
        {"file:///tmp/show.MFP", UrlResolution::kMfpFile, "/tmp/show.MFP"},
        {"file:///tmp/a%2", UrlResolution::kLocalFile, "/tmp/a"},
        {"file:///tmp/a%", UrlResolution::kLocalFile, "/tmp/a"},
        {"file:///tmp/a%zz/b", UrlResolution::kLocalFile, "/tmp/a"},
        {"file:///tmp/a%00b", UrlResolution::kLocalFile, "/tmp/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        UrlResolution u(c.url);
        EXPECT_EQ(u.GetKind(), c.kind);
        EXPECT_STREQ(u.GetPath().c_str(), c.path);
        // None of these URLs names a host, so it must stay empty however many slashes follow the
        // scheme.
        EXPECT_STREQ(u.GetHost().c_str(), "");
    }
}

TEST(UrlResolution, PrivateNumericAddresses) {
    // The rows sit on both sides of each range: 172.16 to 172.31 is private, 172.15 and 172.32 are
    // not. Text that is not exactly four numbers of at most 255 is not private either, even when
    // it starts with 10.
    const struct {
        const char* text;
        bool priv;
    } cases[] = {
        {"10.0.0.1", true},       {"172.16.0.1", true},  {"172.31.255.255", true}, {"172.32.0.1", false},
        {"172.15.0.1", false},    {"192.168.0.1", true}, {"192.169.0.1", false},   {"8.8.8.8", false},
        {"10.0.1", false},        {"10.0.0.256", false}, {"10.0.0.1.5", false},    {"10.0.0.01x", false},
        {"", false},              {nullptr, false},      {"1000.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(UrlResolution::IsPrivateNumericIpAddr(c.text), c.priv);
    }
}

}  // namespace
