// Corvane's console view of a session over FakeCore: the settings summary, the status line, the
// statistics block and its redrawing, and the usage report it sends (or does not send).
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "cli/cmd_rig.h"
#include "common/occurrences.h"
#include "platform/usage_report/usage_report.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }


// The console's text after the time stamp of its first line.
std::string AfterStamp(const std::string& console) {
    const size_t at = console.find(" : ");
    return at == std::string::npos ? console : console.substr(at + 3);
}

// What begins every write on a terminal where no block stands: back to column 0, the row cleared.
const std::string kClearRow = "\r\x1B[2K";

// The erase of `lines` lines: back to column 0, and every row cleared on the way up, the one it
// ends on too.
std::string Erase(long lines) {
    std::string erase = "\r";
    for (long i = 0; i < lines; ++i) erase += "\x1B[2K\x1B[A";
    return erase + "\x1B[2K";
}

class ConsoleTest : public CmdRigTest {
protected:
    // Test pattern and tone at one 500 kbit/s stream to "sample.flv"; a case changes what it needs.
    CTidewellCmd& Ready() {
        args = std::make_unique<Args>(std::initializer_list<std::string>{"corvane"});
        CTidewellCmd& c = Make(*args);
        EXPECT_EQ(initialized, 0) << Console();
        c.Values().streamEnabled = false;
        c.Values().streams = {{500, 640, 480}};
        return c;
    }
    void Stream(CTidewellCmd& c, const wchar_t* backup = L"") {
        c.Values().streamEnabled = true;
        c.Values().primaryUrl.assign(L"rtmp://127.0.0.1/live");
        c.Values().backupUrl.assign(backup);
        c.Values().streamName.assign(L"hidden%i");
    }
    // Starts the session on this thread (no worker: the one-second ticks are the test's calls).
    void Start(CTidewellCmd& c) {
        ASSERT_EQ(c.OnStartEncoding(), 0) << Console();
        ClearConsole();
    }
    static TWCore::tStreamStats Figures(int32_t ms, int32_t kbps) {
        TWCore::tStreamStats s;
        s.videoTimeEncoded = ms;
        s.videoBitrate = kbps;
        s.inputFrameRate = 29.97;
        s.inputFramesDropped = 2;
        s.outputFrameRate = 29.5;
        s.outputFramesDropped = 3;
        s.audioTimeEncoded = ms;
        s.audioBitrate = 64;
        return s;
    }
    std::unique_ptr<Args> args;
};

TEST_F(ConsoleTest, SettingsSummary) {
    CTidewellCmd& c = Ready();
    auto& v = c.Values();
    v.captureWidth = 640;
    v.captureHeight = 480;
    v.frameRate = 29.97;
    v.streams = {{500, 640, 480}, {300, 320, 240}, {150, 160, 120}};
    v.cropEnabled = true;
    v.cropTop = 8, v.cropBottom = 16, v.cropLeft = 4, v.cropRight = 12;
    v.timecodeEnabled = v.deviceTimecode = true;
    v.burnTimecode = false;
    v.deinterlace = true;
    v.audioFormat = 4;
    v.channels = 2;
    v.sampleRate = 44100;
    v.audioBitrate = 64;
    v.inputVolume = 80;
    v.streamEnabled = true;
    v.primaryUrl.assign(L"rtmp://bob:secret@127.0.0.1/live");
    v.streamName.assign(L"a;b");  // fewer names than streams: the third prints empty
    v.fileEnabled = true;
    v.filePath.assign(L"clip%I.flv");
    ClearConsole();
    EXPECT_EQ(c.LogEncodingInfo(), 0);
    EXPECT_EQ(AfterStamp(Console()),
              "\nVideo Settings :-\n\tDevice      : Halvane Test Pattern\n\tFormat      : VP6\n"
              "\tInput Size  : 640x480\n\tOutput Size : 640x480; 320x240; 160x120; \n"
              "\tBit rate    : 500 Kbps; 300 Kbps; 150 Kbps; \n\tFrame Rate  : 29.97 fps\n"
              "\tCrop        : Top    8 Bottom  16\n \t\t      Left   4 Right   12\n"
              "\tTimecode    : Enabled  Burn Timecode Disabled\n\tDeinterlace : Enabled\n"
              "\nAudio Settings :-\n\tDevice      : Halvane Test Tone\n\tFormat      : HE-AAC Stereo\n"
              "\tSample Rate : 44100 Hz\n\tBit rate    : 64 Kbps\n\tVolume      : 80 %\n"
              "\nStream to Orvo Server :-\n\tOrvo URL     : rtmp://127.0.0.1/live\n\tBackup URL  : \n"
              "\tStream Names: a\n\t            : b\n\t            : \n"
              "\nSave to File :-\n\tOutput files: clip1.flv\n\t            : clip2.flv\n"
              "\t            : clip3.flv\n\n");
    EXPECT_FALSE(Contains(SessionLog(), "secret"));

    // Sound only, mono MP3, one stream name: the short forms.
    v.videoEnabled = false;
    v.audioFormat = 1;
    v.channels = 1;
    v.streamName.assign(L"live%I");
    v.filePath.assign(L"one.flv");
    ClearConsole();
    c.LogEncodingInfo();
    const std::string text = AfterStamp(Console());
    EXPECT_FALSE(Contains(text, "Video Settings"));
    EXPECT_TRUE(Contains(text, "\tFormat      : Mp3   Mono\n")) << text;
    EXPECT_TRUE(Contains(text, "\tStream Name: live1\n")) << text;
    EXPECT_TRUE(Contains(text, "\tOutput file : one.flv\n")) << text;
}

// Each row: the engine's states and the status line the session shows for them.
TEST_F(ConsoleTest, StatusLine) {
    struct Row {
        const char* what;
        int primaryConnection, backupConnection, primaryStream, backupStream, file;
        const wchar_t* expected;
    } rows[] = {
        {"idle", 0, 0, 1, 1, 0, L"\n"},
        {"file only", 0, 0, 1, 1, 1, L"Encoding to file...\n"},
        {"both servers and a file", 1, 1, 0, 0, 1, L"Encoding to file and Streaming to Primary and Backup...\n"},
        {"primary lost", 2, 1, 1, 0, 0, L"Attempting to reconnect to Primary and Streaming to Backup...\n"},
        {"backup only", 1, 1, 1, 0, 0, L"Streaming to Backup...\n"},
        {"both reconnecting", 2, 2, 1, 1, 0, L"Attempting to reconnect to Primary and Backup...\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        core.Reset();
        CTidewellCmd& c = Ready();
        Stream(c, L"rtmp://127.0.0.2/live");
        c.Values().fileEnabled = true;
        Start(c);
        ASSERT_EQ(c.StreamNames().size(), 1u);
        const std::string name = CmdConsole::ToUTF8(c.StreamNames()[0]);
        core.connectionStates = {{"rtmp://127.0.0.1/live", row.primaryConnection},
                                 {"rtmp://127.0.0.2/live", row.backupConnection}};
        core.streamStates = {{{"rtmp://127.0.0.1/live", name}, row.primaryStream},
                             {{"rtmp://127.0.0.2/live", name}, row.backupStream}};
        core.fileStates = {{c.FileNames().at(0), row.file}};
        EXPECT_EQ(c.GetStatusIndicator(), row.expected);
        c.OnStopEncodingInternal();
        cmd.reset();
    }

    // An engine without the connection and file faces: nothing streams, nothing is written.
    core.Reset();
    CTidewellCmd& c = Ready();
    Stream(c);
    Start(c);
    core.connectionFaces = false;
    core.connectionStates = {{"rtmp://127.0.0.1/live", 2}};
    EXPECT_EQ(c.GetStatusIndicator(), L"\n");
}

// A file-only session: 15 + 2n lines, every value in its column, and nothing about servers.
TEST_F(ConsoleTest, FileOnlyBlock) {
    terminal = true;
    CTidewellCmd& c = Ready();
    Start(c);
    core.stats.nStreams = 1;
    core.stats.current[0] = Figures(3723000, 480);
    core.stats.average[0] = Figures(-5, 470);  // a negative duration shows as zero
    core.fileStates = {{c.FileNames().at(0), 1}};
    c.UpdateStatsAndStatusIndicator();
    const std::string columns =
        "                                       Input              Output\n"
        "             Time    Bit Rate      fps     Drops     Drops      fps \n";
    EXPECT_EQ(Console(),
              kClearRow + "\n\n======================== Encoding Statistics ========================\n"
              "                               Current                               \n" +
                  columns +
                  "Audio  :   1:02:03     64 Kbps          \n"
                  "Video 1:   1:02:03    480 Kbps    29.97         2         3    29.50\n"
                  "\n"
                  "                               Average                               \n" +
                  columns +
                  "Audio  :   0:00:00     64 Kbps          \n"
                  "Video 1:   0:00:00    470 Kbps    29.97         2         3    29.50\n"
                  "=====================================================================\n"
                  "\n"
                  "Encoding to file...\n");
    EXPECT_EQ(test_support::Occurrences(Console(), "\n"), 17u);
}

// Three bit rates while streaming: 26 lines, video lines 1 to 3 in both sections, and the
// publishing figures: the largest buffer with the last publishing stream's bandwidth and drops.
TEST_F(ConsoleTest, StreamingBlock) {
    terminal = true;
    CTidewellCmd& c = Ready();
    Stream(c, L"rtmp://127.0.0.2/live");
    c.Values().streams = {{500, 640, 480}, {300, 320, 240}, {150, 160, 120}};
    c.Values().fileEnabled = false;
    Start(c);
    core.stats.nStreams = 3;
    for (int i = 0; i < 3; ++i) core.stats.current[i] = core.stats.average[i] = Figures(1000, 100 * (i + 1));
    ConnectionModule::tConnectionStatistics primary;
    primary.state = 1;
    primary.streams["hidden1"] = {0, 1.25, 0, 0, 70000, 9};
    primary.streams["hidden2"] = {0, 2.5, 0, 0, 62500, 7};
    primary.streams["hidden3"] = {1, 9.0, 0, 0, 99999, 99};  // not publishing: ignored
    ConnectionModule::tConnectionStatistics backup;
    backup.state = 2;  // not connected: zeros
    backup.streams["hidden1"] = {0, 4.0, 0, 0, 125000, 5};
    core.connections = {{"rtmp://127.0.0.1/live", primary}, {"rtmp://127.0.0.2/live", backup}};
    c.UpdateStatsAndStatusIndicator();
    const std::string block = Console();
    EXPECT_EQ(test_support::Occurrences(block, "\n"), 26u) << block;
    EXPECT_EQ(test_support::Occurrences(block, "Video 1:   0:00:01    100 Kbps"), 2u) << block;
    EXPECT_EQ(test_support::Occurrences(block, "Video 2:   0:00:01    200 Kbps"), 2u) << block;
    EXPECT_EQ(test_support::Occurrences(block, "Video 3:   0:00:01    300 Kbps"), 2u) << block;
    EXPECT_TRUE(Contains(block,
                         "\n                             Publishing                               \n"
                         "         Bandwidth     Buffer   Frame Drops\n"
                         "Primary:  500 Kbps   2.50 Sec          7\n"
                         "Backup :    0 Kbps   0.00 Sec          0\n"
                         "=====================================================================\n"))
        << block;
}

// Sound off or picture off leaves empty columns; every stream keeps its video line.
TEST_F(ConsoleTest, EmptyColumns) {
    terminal = true;
    CTidewellCmd& c = Ready();
    c.Values().streams = {{500, 640, 480}, {300, 320, 240}};
    c.Values().filePath.assign(L"clip%I.flv");
    Start(c);
    core.stats.nStreams = 2;
    core.stats.current[0] = core.stats.current[1] = Figures(1000, 100);
    c.Values().audioEnabled = false;
    c.UpdateStatsAndStatusIndicator();
    EXPECT_EQ(test_support::Occurrences(Console(), "Audio  :                                \n"), 2u) << Console();
    ClearConsole();
    c.Values().audioEnabled = true;
    c.Values().videoEnabled = false;
    c.UpdateStatsAndStatusIndicator();
    const std::string blank = "                                                            \n";
    EXPECT_EQ(test_support::Occurrences(Console(), "Video 1:" + blank), 2u) << Console();
    EXPECT_EQ(test_support::Occurrences(Console(), "Video 2:" + blank), 2u) << Console();
    EXPECT_EQ(test_support::Occurrences(Console(), "Audio  :   0:00:01     64 Kbps"), 1u) << Console();
}

// A status text wider than the console is cut to 79 characters and a line end.
TEST_F(ConsoleTest, LongStatusLineIsCut) {
    terminal = true;
    CTidewellCmd& c = Ready();
    Stream(c, L"rtmp://127.0.0.2/live");
    c.Values().fileEnabled = true;
    Start(c);
    core.stats.nStreams = 1;
    const std::string name = CmdConsole::ToUTF8(c.StreamNames()[0]);
    core.connectionStates = {{"rtmp://127.0.0.1/live", 2}, {"rtmp://127.0.0.2/live", 1}};
    core.streamStates = {{{"rtmp://127.0.0.2/live", name}, 0}};
    core.fileStates = {{c.FileNames().at(0), 1}};
    c.UpdateStatsAndStatusIndicator();
    const std::string console = Console();
    EXPECT_EQ(console.substr(console.rfind("\n\n") + 2),
              "Encoding to file and Attempting to reconnect to Primary and Streaming to Backup\n");
}

// An unchanged block is not drawn again; a log line erases it, and the next tick draws it anew.
TEST_F(ConsoleTest, Redrawing) {
    terminal = true;
    CTidewellCmd& c = Ready();
    Start(c);
    core.stats.nStreams = 1;
    core.stats.current[0] = Figures(1000, 100);
    c.UpdateStatsAndStatusIndicator();
    const std::string first = Console();
    ASSERT_TRUE(Contains(first, "Encoding Statistics"));
    c.UpdateStatsAndStatusIndicator();
    EXPECT_EQ(Console(), first);  // unchanged: not reprinted

    core.stats.current[0] = Figures(2000, 100);
    ClearConsole();
    c.UpdateStatsAndStatusIndicator();
    EXPECT_EQ(Console().rfind(Erase(17) + "\n\n=====", 0), 0u) << Console();
    EXPECT_TRUE(Contains(Console(), "0:00:02"));

    ClearConsole();
    c.LogString(L"a line between ticks");
    EXPECT_EQ(Console().rfind(Erase(17), 0), 0u) << Console();
    EXPECT_EQ(Console().find('\x1B', Erase(17).size()), std::string::npos) << Console();
    EXPECT_TRUE(Contains(Console(), "a line between ticks\n"));
    ClearConsole();
    c.LogString(L"a second line");
    // Nothing on the screen to erase: only the row the line is written on is cleared.
    EXPECT_EQ(Console().rfind(kClearRow, 0), 0u) << Console();
    EXPECT_EQ(Console().find('\x1B', kClearRow.size()), std::string::npos) << Console();
    ClearConsole();
    c.UpdateStatsAndStatusIndicator();  // same text, but the screen lost it: drawn again
    EXPECT_EQ(Console().rfind(kClearRow + "\n\n=====", 0), 0u) << Console();

    // A second stream appears: the erase covers the 17 lines on the screen, not the 19 of the new block.
    core.stats.nStreams = 2;
    core.stats.current[1] = Figures(2000, 50);
    ClearConsole();
    c.UpdateStatsAndStatusIndicator();
    EXPECT_EQ(Console().rfind(Erase(17) + "\n\n=====", 0), 0u) << Console();
    ClearConsole();
    c.LogString(L"after two streams");
    EXPECT_EQ(Console().rfind(Erase(19), 0), 0u) << Console();
    EXPECT_EQ(Console().find('\x1B', Erase(19).size()), std::string::npos) << Console();
}

// The block drawn to fit the terminal it is on; each row a terminal size and the lines the block
// then takes. Catches lines cut at 80 columns on a narrower terminal (they wrap, and each redraw
// leaves part of the last block behind), a block taller than the terminal (its top scrolls beyond
// the erase and a copy piles up at each redraw), a cut block that loses its blank first line (the
// row the erase comes back to) or its status line, and erases that count the whole block's lines
// instead of those drawn.
TEST_F(ConsoleTest, BlockFitsTheTerminal) {
    struct Row {
        unsigned int columns, rows;  // 0: the terminal tells none
        long lines;
    } cases[] = {{0, 0, 17},    {80, 40, 17},  {60, 40, 17}, {100, 12, 11},
                 {100, 17, 16}, {100, 18, 17}, {50, 5, 4},   {100, 2, 1}};
    for (const Row& row : cases) {
        SCOPED_TRACE(std::to_string(row.columns) + "x" + std::to_string(row.rows));
        core.Reset();
        terminal = true;
        terminalColumns = row.columns;
        terminalRows = row.rows;
        CTidewellCmd& c = Ready();
        Start(c);
        core.stats.nStreams = 1;
        core.stats.current[0] = Figures(1000, 100);
        core.fileStates = {{c.FileNames().at(0), 1}};
        c.UpdateStatsAndStatusIndicator();
        ASSERT_EQ(Console().rfind(kClearRow, 0), 0u) << Console();
        const std::string block = Console().substr(kClearRow.size());
        EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), row.lines) << block;
        const size_t width = row.columns == 0 ? 80 : row.columns;
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < block.size(); at = end + 1) {
            end = block.find('\n', at);
            lines.push_back(block.substr(at, end - at));
            const std::string& line = lines.back();
            EXPECT_LT(line.size(), width) << line;
        }
        EXPECT_EQ(lines.front(), "");  // blank
        if (row.lines >= 3) {
            const auto title = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
            EXPECT_TRUE(Contains(*title, "Encoding Statistics")) << block;
        }
        if (row.lines >= 2) {
            EXPECT_EQ(lines.back(), "Encoding to file...") << block;
        }

        // The next block and a log line each erase the lines drawn, no more and no fewer. The file
        // ends, so the status line changes: the one line every cut block keeps but the smallest.
        const std::string erase = Erase(row.lines);
        core.fileStates.clear();
        ClearConsole();
        c.UpdateStatsAndStatusIndicator();
        if (row.lines >= 2) {
            EXPECT_EQ(Console().rfind(erase + "\n", 0), 0u) << Console();
        } else {
            EXPECT_EQ(Console(), "");  // what is drawn did not change
        }
        ClearConsole();
        c.LogString(L"a line");
        EXPECT_EQ(Console().rfind(erase, 0), 0u) << Console();
        EXPECT_EQ(Console().find('\x1B', erase.size()), std::string::npos) << Console();
        c.OnStopEncodingInternal();
        cmd.reset();
    }
}

// A resized terminal is followed at the next tick, even when the figures did not change; the last
// block, printed once at the stop, is cut to the terminal's width but keeps every row, and the
// session log keeps it whole. Catches a size asked once, a redraw skipped because the text is the
// same, a last block printed at the log's width (it wraps on the narrower terminal) or cut to the
// terminal's height (it loses its headings), and a log holding only what a small terminal showed.
TEST_F(ConsoleTest, BlockFollowsAResize) {
    terminal = true;
    terminalColumns = 80;
    terminalRows = 40;
    CTidewellCmd& c = Ready();
    Start(c);
    core.stats.nStreams = 1;
    core.stats.current[0] = Figures(1000, 100);
    core.fileStates = {{c.FileNames().at(0), 1}};
    c.UpdateStatsAndStatusIndicator();
    terminalColumns = 60;
    terminalRows = 12;
    ClearConsole();
    c.UpdateStatsAndStatusIndicator();
    const std::string console = Console();
    ASSERT_EQ(console.rfind(Erase(17) + "\n", 0), 0u) << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 11) << console;
    const std::string cut = "\n======================== Encoding Statistics ==============\n";
    EXPECT_TRUE(Contains(console, cut)) << console;

    ClearConsole();
    c.OnStopEncodingInternal();
    const std::string stop = Console();
    const size_t title = stop.find(cut);
    ASSERT_NE(title, std::string::npos) << stop;
    const size_t status = stop.find("Encoding to file...\n", title);
    ASSERT_NE(status, std::string::npos) << stop;
    // The title to the status line: every line of the block, though the terminal has 12 rows.
    EXPECT_EQ(std::count(stop.begin() + long(title) + 1, stop.begin() + long(status), '\n'), 14) << stop;
    EXPECT_TRUE(Contains(stop.substr(title), "                               Current")) << stop;
    EXPECT_TRUE(Contains(stop.substr(title), "Time    Bit Rate")) << stop;
    for (size_t at = title + 1, end; at < status; at = end + 1) {
        end = stop.find('\n', at);
        const std::string line = stop.substr(at, end - at);
        EXPECT_LT(line.size(), 60u) << line;
    }
    cmd.reset();
    EXPECT_TRUE(Contains(SessionLog(), "======================== Encoding Statistics ========================\r\n"))
        << SessionLog();
    EXPECT_TRUE(Contains(SessionLog(), "                               Current")) << SessionLog();
}

// Every write on a terminal begins at column 0 of a cleared row, where whatever the terminal echoed
// since the last one stands (a typed Ctrl-C's "^C" comes before the stop signal reaches the
// program): by the erase of the block on the screen, else by a return and a clear of the row, once.
// On a pipe the text is written as it is. Each row: a console, a write, whether a block stands
// before it, and how the write must begin. Catches a return to column 0 sent only as part of
// erasing a block, and a second one doubling the erase's.
TEST_F(ConsoleTest, WritesBeginOnAClearedRow) {
    const auto line = [](CTidewellCmd& c) { c.LogString(L"a line"); };
    const auto block = [](CTidewellCmd& c) { c.UpdateStatsAndStatusIndicator(); };
    const auto banner = [](CTidewellCmd& c) { c.PrintBanner(); };
    const struct {
        const char* what;
        bool terminal, blockFirst;
        std::function<void(CTidewellCmd&)> write;
        std::string begins, then;  // `then`: the write's own text, after how it begins
    } rows[] = {
        {"terminal: a line", true, false, line, kClearRow, ""},
        {"terminal: a line over a block", true, true, line, Erase(17), ""},
        {"terminal: the first block", true, false, block, kClearRow, "\n\n====="},
        {"terminal: the banner", true, false, banner, kClearRow, "Halvane Command Line Utility"},
        {"pipe: a line", false, false, line, "", ""},
        {"pipe: a line after a block", false, true, line, "", ""},
        {"pipe: the banner", false, false, banner, "", "Halvane Command Line Utility"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        core.Reset();
        terminal = row.terminal;
        CTidewellCmd& c = Ready();
        Start(c);
        core.stats.nStreams = 1;
        core.stats.current[0] = Figures(1000, 100);
        if (row.blockFirst) c.UpdateStatsAndStatusIndicator();
        ClearConsole();
        row.write(c);
        const std::string console = Console();
        EXPECT_EQ(console.substr(0, row.begins.size()), row.begins) << console;
        const std::string text = console.substr(std::min(row.begins.size(), console.size()));
        if (!row.then.empty()) {
            EXPECT_EQ(text.rfind(row.then, 0), 0u) << console;
        } else {
            EXPECT_TRUE(std::regex_search(text, std::regex("^[A-Z][a-z]{2} .* : a line\n$"))) << console;
        }
        EXPECT_EQ(text.find('\x1B'), std::string::npos) << console;
        c.OnStopEncodingInternal();
        cmd.reset();
    }
}

// Away from a terminal no block and no escape code is written; the stop logs the last block.
TEST_F(ConsoleTest, NoBlockAwayFromATerminal) {
    CTidewellCmd& piped = Ready();
    Start(piped);
    core.stats.nStreams = 1;
    core.stats.current[0] = Figures(1000, 100);
    piped.UpdateStatsAndStatusIndicator();
    piped.LogString(L"a line");
    piped.OnStopEncodingInternal();
    this->cmd.reset();
    EXPECT_FALSE(Contains(Console(), "Encoding Statistics"));
    EXPECT_FALSE(Contains(Console(), "\x1B"));
    EXPECT_TRUE(Contains(SessionLog(), "Video 1:   0:00:01    100 Kbps")) << SessionLog();
}

class UsageReportTest : public ConsoleTest {
protected:
    // The report's lines without the store's session and group numbers.
    std::vector<std::string> Sent() {
        std::vector<std::string> out;
        std::ifstream in(std::filesystem::path(UTReportFolder()) / "report.log");
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f(1);
            for (char ch : line) {
                if (ch == '\t') f.emplace_back();
                else f.back().push_back(ch);
            }
            if (f[0] == "group" && f.size() == 6) out.push_back("group " + f[5]);
            else if (f[0] == "pair" && f.size() == 5) out.push_back(f[3] + "=" + f[4]);
            else if (f[0] == "event" && f.size() == 5) out.push_back("event " + f[2] + "/" + f[3] + "/" + f[4]);
        }
        return out;
    }
    bool Has(const std::string& line) {
        const auto sent = Sent();
        return std::find(sent.begin(), sent.end(), line) != sent.end();
    }
    // Agrees (or not) before the session starts, as the desktop program's question would.
    void Agree(int optIn) {
        ASSERT_EQ(UTInitialize("KAZE", 1, "/nowhere"), 0);
        ASSERT_EQ(UTSetOptIn(optIn), 0);
    }
};

TEST_F(UsageReportTest, WithoutAgreementNothingIsSent) {
    CTidewellCmd& c = Ready();
    Agree(0);
    Start(c);
    EXPECT_TRUE(Contains(UTReportFolder(), home.string())) << UTReportFolder();
    core.stats.nStreams = 1;
    c.UpdateStatsAndStatusIndicator();
    core.Emit(L"Log", L"LumetrakLog");
    c.OnStopEncodingInternal();
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Contains(Console(), "Restarting DV source due to gap in tape"));
}

TEST_F(UsageReportTest, SessionWithAgreement) {
    CTidewellCmd& c = Ready();
    Agree(1);
    Stream(c);
    c.Values().fileEnabled = true;
    c.Values().primaryUrl.assign(L"rtmp://bob:secret@127.0.0.1/live");
    Start(c);
    EXPECT_TRUE(Has("event ON_LAUNCH/LAUNCH_TYPE/CMD_MODE"));
    EXPECT_TRUE(Has("group Video_Settings"));
    EXPECT_TRUE(Has("group Output_Settings"));

    core.stats.nStreams = 1;
    core.stats.average[0] = Figures(3723000, 480);
    ConnectionModule::tConnectionStatistics primary;
    primary.state = 1;
    primary.streams[CmdConsole::ToUTF8(c.StreamNames()[0])] = {0, 2.5, 0, 0, 62500, 7};
    core.connections = {{"rtmp://bob:secret@127.0.0.1/live", primary}};
    c.UpdateStatsAndStatusIndicator();
    core.Emit(L"Log", L"LumetrakLog");
    EXPECT_TRUE(Has("event During_Encoding/Bug_Fix/DV_Fix_Invoked"));
    c.OnStopEncodingInternal();

    for (const char* line : {"group Encoding_Statstics", "STREAM_1_AVG_ENC_VIDEO_TIME=1:02:03",
                             "STREAM_1_AVG_ENC_VIDEO_BITRATE=480", "STREAM_1_AVG_ENC_VIDEO_INPUT_FPS=29.970000",
                             "STREAM_AVG_ENC_AUDIO_BITRATE=64", "group Publishing_Statstics",
                             "PRIMARY_SERVER_BANDWIDTH=500", "PRIMARY_SERVER_BUFFER=2.500000",
                             "PRIMARY_SERVER_FRAMEDROPS=7", "BACKUP_SERVER_BANDWIDTH=0", "BACKUP_SERVER_BUFFER=0.00",
                             "BACKUP_SERVER_FRAMEDROPS=0"})
        EXPECT_TRUE(Has(line)) << line;
    for (const std::string& line : Sent()) {
        EXPECT_FALSE(Contains(line, "127.0.0.1")) << line;
        EXPECT_FALSE(Contains(line, "secret")) << line;
        EXPECT_FALSE(Contains(line, CmdConsole::ToUTF8(c.StreamNames()[0]))) << line;
    }
}

}  // namespace
