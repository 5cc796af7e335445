#include "settings/server_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ServerNames::WString;

// Catches: URLs and names whose blanks, control characters or "#" would reach RTMP commands and
// session ids, and URLs without a scheme, host or application.
TEST(ServerNamesTest, UrlTable) {
    struct Row {
        const wchar_t* url;
        bool valid;
    } rows[] = {
        {L"rtmp://host/live", true},       {L"RTMPT://host:1935/live", true}, {L"rtmp://h/a?b=1", true},
        {L"rtmps://host/live", false},     {L"http://host/live", false},      {L"rtmp://host", false},
        {L"rtmp:///live", false},          {L"rtmp://ho st/live", false},     {L"rtmp://host/li\tve", false},
        {L"rtmp://host/live#x", false},    {L"rtmp://host/live\x7f", false},  {L"rtmp://host/\x1bx", false},
        {L"rtmp://host/live ", false},     {L"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(ServerNames::UrlIsValid(row.url), row.valid) << row.url;
}

TEST(ServerNamesTest, StreamNamesAndDuplicates) {
    const std::list<WString> prefixes{WString(L"mp4"), WString(L"flv")};
    struct Row {
        const wchar_t* name;
        bool valid;
    } rows[] = {
        {L"live", true}, {L"mp4:live?x=1", true}, {L"li ve", false}, {L"live#1", false},
        {L"live\n", false}, {L"raw:live", false}, {L"a|b", false},
    };
    for (const Row& row : rows) EXPECT_EQ(ServerNames::StreamNameIsValid(row.name, prefixes), row.valid) << row.name;

    EXPECT_EQ(ServerNames::InvalidStreamNameText(prefixes),
              L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with "
              L"prefixes like \"mp4:\" or \"flv:\". Please enter valid stream name.");
    EXPECT_TRUE(ServerNames::HasDuplicateStreams(std::vector<std::wstring>{L"a?x=1", L"b", L"a?x=2"}));
    EXPECT_FALSE(ServerNames::HasDuplicateStreams(std::vector<std::wstring>{L"a", L"A", L"a1"}));
    EXPECT_TRUE(ServerNames::HasDuplicateStreams(std::vector<WString>{WString(L"s"), WString(L"s")}));
}
