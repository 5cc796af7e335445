// Engine log lines and statuses: the two log statuses of one line, server text made safe, and the
// secrets that never leave the engine.
#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "engine/recording_sink.h"
#include "engine/status_vocabulary.h"
#include "engine/tidewell_core.h"

namespace {

using engine_test::RecordingSink;
namespace Status = TWCore::Status;

struct Destroy {
    void operator()(TWCore::TidewellCore* core) const { ITWDestroyCore(core); }
};
using CorePtr = std::unique_ptr<TWCore::TidewellCore, Destroy>;

const std::wregex kLogLine(
    L"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d \\d{4} "
    L"\\d\\d:\\d\\d:\\d\\d : (.*)");

// The text part of a log line, or a marker when the line does not carry the time stamp.
std::wstring TextOf(const std::wstring& line) {
    std::wsmatch m;
    return std::regex_match(line, m, kLogLine) ? m[3].str() : L"<no time stamp: " + line + L">";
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
// printed in a log line.
TEST(EngineLogTest, ServerTextIsDecodedAndSecretsAreMasked) {
    RecordingSink sink;
    CorePtr core(new TWCore::TidewellCore(&sink));
    TWCore::tTidewellCoreConfig config;
    config.ApplyDefaults();
    config.rtmpinfo.connections.front().authentication.assign(L"alice:hunter22");
    config.rtmpinfo.connections.push_back(config.rtmpinfo.connections.front());
    config.rtmpinfo.connections.back().authentication.assign(L"bob:xy");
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
        {"auth alice:hunter22 then hunter22", L"auth *** then ***"},
        // A two-letter password is masked only inside its whole string.
        {"user bob:xy says xy", L"user *** says xy"},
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
