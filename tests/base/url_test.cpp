// URL splitting (table of cases for all three parsers), scheme tests, printing and percent-decoding.
#include "base/text/url.h"
#include "base/text/url_mask.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Parts {
    std::string scheme, host, port, path, query, userinfo;
    bool operator==(const Parts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Parts& p) {
    return out << "[" << p.scheme << "|" << p.host << "|" << p.port << "|" << p.path << "|" << p.query << "|"
               << p.userinfo << "]";
}

template <typename P>
std::string text(const P& part) {
    return std::string(part.ptr, part.len);
}

Parts of(const URL::strparser& u) {
    return {text(u.m_scheme), text(u.m_host), text(u.m_port), text(u.m_path), text(u.m_query), text(u.m_userinfo)};
}

Parts of(const URL::stringparser& u) {
    auto t = [&](const URL::stringparser::part& p) { return u.m_text->substr(p.offset, p.len); };
    return {t(u.m_scheme), t(u.m_host), t(u.m_port), t(u.m_path), t(u.m_query), t(u.m_userinfo)};
}

Parts of(const URL::wstrparser& u) {
    auto t = [](const auto& p) {
        std::string s;
        for (unsigned long i = 0; i < p.len; ++i) s.push_back(static_cast<char>(p.ptr[i]));
        return s;
    };
    return {t(u.m_scheme), t(u.m_host), t(u.m_port), t(u.m_path), t(u.m_query), t(u.m_userinfo)};
}

std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

// Catches: separators kept in parts, wrong port/path boundaries, file URLs read as network ones,
// and user information read as host and port.
TEST(UrlTest, SplitTable) {
    struct Case {
        const char* url;
        Parts parts;  // strparser and wstrparser; stringparser too unless `schemeless` is set
        Parts schemeless;
    } cases[] = {
        {"rtmp://media.example:1935/live/app?key=1", {"rtmp", "media.example", "1935", "live/app", "key=1", ""}, {}},
        {"rtmp://host", {"rtmp", "host", "", "", "", ""}, {}},
        {"rtmpt://host:80", {"rtmpt", "host", "80", "", "", ""}, {}},
        {"rtmp://host/app", {"rtmp", "host", "", "app", "", ""}, {}},
        {"rtmp://host/app/x:y#z@w", {"rtmp", "host", "", "app/x:y#z@w", "", ""}, {}},
        {"rtmp://host/?q", {"rtmp", "host", "", "", "q", ""}, {}},
        {"rtmp://", {"rtmp", "", "", "", "", ""}, {}},
        {"RTMP://Host:1/A", {"RTMP", "Host", "1", "A", "", ""}, {}},
        {"rtmp://user:secret@host:1935/app", {"rtmp", "host", "1935", "app", "", "user:secret"}, {}},
        {"rtmp://user@host/app", {"rtmp", "host", "", "app", "", "user"}, {}},
        {"rtmp://a:b@c@host", {"rtmp", "host", "", "", "", "a:b@c"}, {}},
        {"rtmp://@host/app", {"rtmp", "host", "", "app", "", ""}, {}},
        {"file://server/dir/file.flv", {"file", "server", "", "dir/file.flv", "", ""}, {}},
        {"FILE://server", {"FILE", "server", "", "", "", ""}, {}},
        {"file:///abs/x:1?y", {"file", "", "", "abs/x:1?y", "", ""}, {}},
        {"host:1935/app", {}, {"", "host", "1935", "app", "", ""}},
        {"rtmp:/host/app", {}, {"", "rtmp", "", "host/app", "", ""}},
        {"u:p@host/app?x", {}, {"", "host", "", "app", "x", "u:p"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        const bool has_scheme = std::string(c.url).find("://") != std::string::npos;
        EXPECT_EQ(of(URL::strparser(c.url)), c.parts) << c.url;
        const std::string s = c.url;
        EXPECT_EQ(of(URL::strparser(s.data(), s.size())), c.parts) << c.url;
        const std::wstring w = widen(c.url);
        EXPECT_EQ(of(URL::wstrparser(w.c_str())), c.parts) << c.url;
        EXPECT_EQ(of(URL::stringparser(&s)), has_scheme ? c.parts : c.schemeless) << c.url;
    }
}

TEST(UrlTest, LengthLimitsTheRange) {
    const char text[] = "rtmp://host:1935/app?query";
    EXPECT_EQ(of(URL::strparser(text, 16)), (Parts{"rtmp", "host", "1935", "", "", ""}));
    const URL::strparser u(text);
    EXPECT_EQ(u.strchr(u.m_begin, '?'), text + 20);
    EXPECT_EQ(u.strchr(u.m_begin, 'Z'), nullptr);
    EXPECT_EQ(u.strpbrk(u.m_begin, ":/"), text + 4);
    const URL::strparser cut(text, 10);
    EXPECT_EQ(cut.strchr(cut.m_begin, '?'), nullptr);  // never past the range
}

TEST(UrlTest, SchemeComparison) {
    struct Case {
        const wchar_t* url;
        const wchar_t* name;
        bool match;
    } cases[] = {
        {L"RTMP://h/a", L"rtmp", true},  {L"rtmp://h/a", L"RTMP", true},  {L"rtmpt://h/a", L"rtmp", false},
        {L"rtmp://h/a", L"rtmpt", false}, {L"h/a", L"", true},            {L"h/a", L"rtmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(URL::wstrparser(c.url).scheme(c.name), c.match) << c.url;
    EXPECT_EQ(URL::wstrparser(L"rtmpt://h").scheme(), L"rtmpt");
    EXPECT_EQ(URL::wstrparser(L"no scheme here").scheme(), L"");
    EXPECT_TRUE(URL::strparser("Rtmp://x").scheme("rTMP"));
    const std::string s = "rtmps://x";
    EXPECT_TRUE(URL::stringparser(&s).scheme("RTMPS"));
}

// Catches: a password, or the user name and response of the authentication exchange, reaching a
// log line through a printed URL.
TEST(UrlTest, PrintNeverShowsUserInformationOrQuerySecrets) {
    struct Case {
        std::string url, query;
    } cases[] = {
        {"rtmp://alice:s3cret@host:1935/live?x=1", "x=1"},
        {"rtmp://host:1935/live?authmod=adobe&user=alice&challenge=Zm9v&response=s3cret&opaque=b",
         "authmod=adobe&user=***&challenge=Zm9v&response=***&opaque=b"},
        {"rtmp://host:1935/live?USER=alice;Password=s3cret&\xc3\xa9t\xc3\xa9=1", "USER=***;Password=***&\xc3\xa9t\xc3\xa9=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::ostringstream a, b;
        a << URL::strparser(c.url.c_str());
        b << URL::stringparser(&c.url);
        const std::string expected =
            "scheme=\"rtmp\" host=\"host\" port=\"1935\" path=\"live\" query=\"" + c.query + "\" ";
        EXPECT_EQ(a.str(), expected);
        EXPECT_EQ(b.str(), expected);
        EXPECT_EQ(a.str().find("s3cret"), std::string::npos);
        EXPECT_EQ(a.str().find("alice"), std::string::npos);
    }
}

TEST(UrlTest, Unescape) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%41", "A"},         {"a%20b", "a b"},  {"%zz!", "%zz!"}, {"50%", "50%"}, {"x%4", "x%4"},
        {"%4g%41", "%4gA"},   {"a+b", "a+b"},    {"%7e%7E", "~~"}, {"", ""},       {"%%41", "%%41"},
    };
    for (const auto& c : cases) {
        std::string out = "junk";
        URL::unescape(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out) << c.in;
        std::wstring wout;
        const std::wstring win = widen(c.in);
        URL::unescape(win.data(), win.size(), wout);
        EXPECT_EQ(wout, widen(c.out)) << c.in;
    }
    std::string out;
    URL::unescape(std::string("xx%41%42yy"), 2, 6, out);
    EXPECT_EQ(out, "AB");
    URL::unescape(std::string("ab"), 1, 99, out);  // clipped to the text
    EXPECT_EQ(out, "b");
}

// Catches: credentials of a server URL or of a stream name's query reaching a log, and masking that
// damages the rest of the text.
TEST(UrlTest, MaskedUrlsAndTexts) {
    struct Case {
        std::wstring in;
        const wchar_t* url;  // null: not a URL, only the free-text form applies
        std::wstring text;
    } cases[] = {
        {L"rtmp://user:secret@host/live", L"rtmp://***@host/live", L"rtmp://***@host/live"},
        {L"rtmp://host:1935/app?user=bob&PassWord=x%41&v=1", L"rtmp://host:1935/app?user=***&PassWord=***&v=1",
         L"rtmp://host:1935/app?user=***&PassWord=***&v=1"},
        {L"rtmp://@host/app", L"rtmp://@host/app", L"rtmp://@host/app"},
        {L"rtmp://host/app?token=", L"rtmp://host/app?token=", L"rtmp://host/app?token="},
        {L"stream?auth=abc;x=2", L"stream?auth=***;x=2", L"stream?auth=***;x=2"},
        {L"see rtmpt://a:b@h:80/x and \"rtmp://c:d@h2/y\".", nullptr,
         L"see rtmpt://***@h:80/x and \"rtmp://***@h2/y\"."},
        {L"100% done, key=k", L"100% done, key=k", L"100% done, key=k"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        if (c.url) {
            EXPECT_EQ(URL::masked(c.in), c.url) << std::string(c.in.begin(), c.in.end());
        }
        EXPECT_EQ(URL::mask_secrets(c.in), c.text) << std::string(c.in.begin(), c.in.end());
    }
}
