// Engine log lines and statuses: the two log statuses of one line, server text made safe, and the
// secrets that never leave the engine.
#include <gtest/gtest.h>

#include <memory>
#include <cwctype>

#include "engine/engine_test_support.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace {

using engine_test::RecordingSink;
namespace Status = TWCore::Status;

using engine_test::CorePtr;

// The text part of a log line "%a %b %d %Y %H:%M:%S : text", or a marker when the line does not
// carry the time stamp.
std::wstring TextOf(const std::wstring& line) {
    const std::wstring bad = L"<no time stamp: " + line + L">";
    const std::wstring days = L"SunMonTueWedThuFriSat", months = L"JanFebMarAprMayJunJulAugSepOctNovDec";
    if (line.size() < 27 || line.compare(24, 3, L" : ") != 0) return bad;
    auto listed = [](const std::wstring& names, const std::wstring& name) {
        const size_t at = names.find(name);
        return at != std::wstring::npos && at % 3 == 0;
    };
    if (!listed(days, line.substr(0, 3)) || !listed(months, line.substr(4, 3))) return bad;
    for (size_t i : {3, 7, 10, 15})
        if (line[i] != L' ') return bad;
    for (size_t i : {18, 21})
        if (line[i] != L':') return bad;
    for (size_t i : {8, 9, 11, 12, 13, 14, 16, 17, 19, 20, 22, 23})
        if (!std::iswdigit(static_cast<wint_t>(line[i]))) return bad;
    return line.substr(27);
}

}  // namespace

// Catches: a display line that misses the session log, lines in the wrong order or without stamp.
TEST(EngineLogTest, OneLineGivesFileLogThenDisplayLog) {
    RecordingSink sink;
    CorePtr core(new TWCore::TidewellCore(&sink));
    core->LogString(L"Encoding started");
    core->LogToFile(L"file only");
    core->DVFixInvokedCallback();
    core->NotifyStateChange();
    const auto statuses = sink.take();
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(statuses[0].category, Status::kLog);
    EXPECT_EQ(statuses[0].event, Status::kFileLog);
    EXPECT_EQ(TextOf(statuses[0].text1), L"Encoding started");
    EXPECT_EQ(statuses[1].event, Status::kDisplayLog);
    EXPECT_EQ(TextOf(statuses[1].text1), L"Encoding started");
    EXPECT_EQ(statuses[2].event, Status::kFileLog);
    EXPECT_EQ(TextOf(statuses[2].text1), L"file only");
    EXPECT_EQ(statuses[3].event, Status::kLumetrakLog);
    EXPECT_EQ(statuses[4].category, Status::kConnectionEvents);
    EXPECT_EQ(statuses[4].event, Status::kStateChange);
    for (const auto& s : statuses) EXPECT_TRUE(s.text2.empty());
}

// Catches: server text decoded byte by byte, terminal control sequences reaching the log, and
// credentials (URL user information, query values, the command line's authentication strings)
// printed in a log line, and ordinary words garbled by a mask.
TEST(EngineLogTest, ServerTextIsDecodedAndSecretsAreMasked) {
    RecordingSink sink;
    CorePtr core(new TWCore::TidewellCore(&sink));
    TWCore::tTidewellCoreConfig config;
    config.ApplyDefaults();
    config.rtmpinfo.connections.front().authentication.assign(L"alice:hunter22");
    config.rtmpinfo.connections.push_back(config.rtmpinfo.connections.front());
    config.rtmpinfo.connections.back().authentication.assign(L"bob:xy");
    for (const wchar_t* auth : {L"admin:live", L"e"}) {
        config.rtmpinfo.connections.push_back(config.rtmpinfo.connections.front());
        config.rtmpinfo.connections.back().authentication.assign(auth);
    }
    core->TWSetConfig(config);

    struct Row {
        const char* message;
        const wchar_t* logged;
    };
    const Row rows[] = {
        {"Primary - Connected to caf\xC3\xA9", L"Primary - Connected to caf\u00E9"},
        {"status\x1B[2J\r\nforged line", L"status\uFFFD[2J\uFFFD\uFFFDforged line"},
        {"rtmp://user:secret@host/live?token=abc&x=1 failed", L"rtmp://***@host/live?token=***&x=1 failed"},
        {"publish live?pass=p1;a=b", L"publish live?pass=***;a=b"},
        // The typed authentication text is masked where it stands on its own, never its password
        // part alone nor inside a word or a URL, where the mask would tell the secret.
        {"auth alice:hunter22 then hunter22", L"auth *** then hunter22"},
        {"user bob:xy says xy", L"user *** says xy"},
        {"rtmp://127.0.0.1/live and admin:live.", L"rtmp://127.0.0.1/live and ***."},
        {"Problem with Primary Server. (e)", L"Problem with Primary Server. (***)"},
        {"x=\"alice:hunter22\"; alice:hunter22x", L"x=\"***\"; alice:hunter22x"},
    };
    for (const Row& row : rows) {
        sink.take();
        core->OnMessage(row.message);
        const auto statuses = sink.take();
        ASSERT_EQ(statuses.size(), 2u) << row.message;
        EXPECT_EQ(TextOf(statuses[0].text1), row.logged) << row.message;
        EXPECT_EQ(TextOf(statuses[1].text1), row.logged) << row.message;
    }
    EXPECT_EQ(TWCore::TidewellCore::WStringToString(L"rtmp://h\u00F6st/live"), "rtmp://h\xC3\xB6st/live");
}
