/*
 * Writes engine statistics into the static texts of two tabs and later reads those same texts back
 * to build the log tables and the usage-report fields. The texts are the only store of the
 * numbers, so whatever UpdateStats formatted is exactly what GetStats reports. In both classes
 * statsReceived links the calls: UpdateStats sets it, ResetCounters clears it, and GetStats yields
 * nothing while it is false. A session's final GetStats therefore has to come before
 * ResetCounters, which blanks the texts.
 */
#include "desktop/session/stats_panels.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cwchar>

#include "base/text/text_conversion.h"
#include "desktop/shell/framework_adapters.h"

namespace {

using mrkui::controls::UI_StaticText;
using mrkui::ui::GetTypedControlForID;

// printf-style formatting of a wide text; the values come from the program, never the format.
std::wstring Format(const wchar_t* format, ...) {
    // A result that does not fit in 1024 wide characters, terminator included, makes vswprintf
    // return a negative number. The caller then gets an empty text, not a shortened one.
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, 1024, format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer);
}

// A control missing from the layout is skipped here and reads as empty in Read, so a layout
// without some texts still works and only leaves blank columns in the log.
void Show(DialogStatsEncoding::Text& text, const std::wstring& value) {
    if (text) text->SetText(mrkutils::ConvertToUTF16(value));
}

std::wstring Read(const DialogStatsEncoding::Text& text) {
    return text ? mrkutils::ConvertToWstring(text->GetText()) : std::wstring();
}

}  // namespace

DialogStatsEncoding::DialogStatsEncoding(const mrkui::ui::IdMap& ids) { InitializeDialogControls(ids); }

void DialogStatsEncoding::InitializeDialogControls(const mrkui::ui::IdMap& ids) {
    auto find = [&](const std::string& id) { return GetTypedControlForID<UI_StaticText>(ids, id); };
    currentAudioDuration = find("current_audio_duration");
    currentAudioBitrate = find("current_audio_bitrate");
    averageAudioDuration = find("average_audio_duration");
    averageAudioBitrate = find("average_audio_bitrate");
    for (int i = 0; i < kRows; ++i) {
        // Control ids count rows from 1 while the arrays count from 0: i = 1 fills current[1] from
        // "current_video2_duration" and average[1] from "average_video2_duration". The input and
        // output ids put the direction before "video", as in "current_input_video2_fps".
        const std::string n = std::to_string(i + 1);
        for (auto [row, when] : {std::pair{&current[i], std::string("current_")}, {&average[i], std::string("average_")}}) {
            row->duration = find(when + "video" + n + "_duration");
            row->bitrate = find(when + "video" + n + "_bitrate");
            row->inputFps = find(when + "input_video" + n + "_fps");
            row->inputDrops = find(when + "input_video" + n + "_drops");
            row->outputFps = find(when + "output_video" + n + "_fps");
            row->outputDrops = find(when + "output_video" + n + "_drops");
        }
    }
}

// Splits by repeated remainder and drops the fraction of a second. 3725999 ms gives 1 hour,
// leaving 125999; 2 minutes, leaving 5999; then 5 seconds, shown as "1:02:05". Hours are neither
// padded nor wrapped at 24. A negative input would put minus signs into the fields, so ShowBlock
// clamps to 0 first.
std::wstring DialogStatsEncoding::ConvertToSeconds(long ms) {
    const long hours = ms / 3600000;
    ms %= 3600000;
    const long minutes = ms / 60000;
    ms %= 60000;
    return Format(L"%d:%02d:%02d", int(hours), int(minutes), int(ms / 1000));
}

void DialogStatsEncoding::ShowBlock(const TWCore::tStreamStats& block, Row& row, Text& audioDuration,
                                    Text& audioBitrate, bool video, bool audio) {
    // Turned-off video or audio is shown as blank, not as zero, so the tab and the log can be told
    // apart from a stream that really measured 0.
    if (video) {
        Show(row.duration, ConvertToSeconds(std::max<long>(0, block.videoTimeEncoded)));
        Show(row.bitrate, Format(L"%u Kbps", unsigned(block.videoBitrate)));
        Show(row.inputDrops, Format(L"%u", unsigned(block.inputFramesDropped)));
        Show(row.outputDrops, Format(L"%u", unsigned(block.outputFramesDropped)));
        Show(row.inputFps, Format(L"%4.2f", block.inputFrameRate));
        Show(row.outputFps, Format(L"%4.2f", block.outputFrameRate));
    } else {
        for (Text* text : {&row.duration, &row.bitrate, &row.inputDrops, &row.outputDrops, &row.inputFps, &row.outputFps})
            Show(*text, L"");
    }
    Show(audioDuration, audio ? ConvertToSeconds(std::max<long>(0, block.audioTimeEncoded)) : L"");
    Show(audioBitrate, audio ? Format(L"%u Kbps", unsigned(block.audioBitrate)) : L"");
}

// The record arrives untyped and is cast without a check, so the caller must pass a
// TWCore::tEncodingStats.
void DialogStatsEncoding::UpdateStats(const void* record, bool video, bool audio) {
    if (!record) return;
    const auto& stats = *static_cast<const TWCore::tEncodingStats*>(record);
    // Stored as reported, even above three; the loop below and GetStats each limit it for
    // themselves.
    streamCount = stats.nStreams;
    // Three rows on screen: streams beyond the third are not shown.
    for (int i = 0; i < std::min({streamCount, kRows, TWCore::kMaxStreams}); ++i) {
        // The passes share one pair of audio texts per block, so after the loop these hold the
        // values of the last stream shown. If the stream count falls, say from 3 to 2, row 3 keeps
        // its old text, but GetStats stops at streamCount and does not read it.
        ShowBlock(stats.current[i], current[i], currentAudioDuration, currentAudioBitrate, video, audio);
        ShowBlock(stats.average[i], average[i], averageAudioDuration, averageAudioBitrate, video, audio);
    }
    statsReceived = true;
}

// streamCount is left as it is: GetStats does not look at it until statsReceived is true again,
// and the UpdateStats that sets the flag also replaces the count.
void DialogStatsEncoding::ResetCounters() {
    for (Text* text : {&currentAudioDuration, &currentAudioBitrate, &averageAudioDuration, &averageAudioBitrate})
        Show(*text, L"");
    for (Row* rows : {current, average})
        for (int i = 0; i < kRows; ++i)
            for (Text* text : {&rows[i].duration, &rows[i].bitrate, &rows[i].inputFps, &rows[i].inputDrops,
                               &rows[i].outputFps, &rows[i].outputDrops})
                Show(*text, L"");
    statsReceived = false;
}

std::wstring DialogStatsEncoding::GetStats(LUMETRAK::tLumetrakEncStats& stats) {
    if (!statsReceived) return {};
    // Keeps the index inside the three rows: a count of 5 gives 3, and a negative one gives 0,
    // which leaves only the audio line in each section.
    const int rows = std::clamp(streamCount, 0, kRows);
    stats.streamCount = rows;
    auto audioLine = [](const std::wstring& duration, const std::wstring& bitrate) {
        // "Audio  :" is 8 characters wide like "Video 1:", and the widths match videoLine, so the
        // columns line up. The drops column is a fixed "0" because the tab has no text for audio
        // drops.
        return Format(L"Audio  :%10ls  %10ls  %8ls\r\n", duration.c_str(), bitrate.c_str(), L"0");
    };
    // Drops come before fps, in the order of the column headings. All these parameters are
    // strings, so swapping two arguments would compile and only show up as wrong columns.
    auto videoLine = [](int n, const std::wstring& d, const std::wstring& b, const std::wstring& inDrops,
                        const std::wstring& inFps, const std::wstring& outDrops, const std::wstring& outFps) {
        return Format(L"Video %d:%10ls  %10ls  %8ls  %7ls  %8ls  %7ls\r\n", n, d.c_str(), b.c_str(), inDrops.c_str(),
                      inFps.c_str(), outDrops.c_str(), outFps.c_str());
    };

    std::wstring currentSection = audioLine(Read(currentAudioDuration), Read(currentAudioBitrate));
    for (int i = 0; i < rows; ++i)
        currentSection += videoLine(i + 1, Read(current[i].duration), Read(current[i].bitrate),
                                    Read(current[i].inputDrops), Read(current[i].inputFps),
                                    Read(current[i].outputDrops), Read(current[i].outputFps));

    // The averages go into the record first and the table is built from the record, so log and
    // usage report carry the same strings. The current values go to the table only.
    stats.audio.encodeTime = Read(averageAudioDuration);
    stats.audio.bitrate = Read(averageAudioBitrate);
    for (int i = 0; i < rows; ++i) {
        auto& v = stats.video[i];
        v.encodeTime = Read(average[i].duration);
        v.bitrate = Read(average[i].bitrate);
        v.inputFps = Read(average[i].inputFps);
        v.inputFrameDrops = Read(average[i].inputDrops);
        v.outputFps = Read(average[i].outputFps);
        v.outputFrameDrops = Read(average[i].outputDrops);
    }
    std::wstring averageSection = audioLine(stats.audio.encodeTime, stats.audio.bitrate);
    for (int i = 0; i < rows; ++i) {
        const auto& v = stats.video[i];
        averageSection += videoLine(i + 1, v.encodeTime, v.bitrate, v.inputFrameDrops, v.inputFps, v.outputFrameDrops,
                                    v.outputFps);
    }

    const std::wstring groups = Format(L" %44ls  %19ls\r\n", L"Input", L"Output");
    // These headings start one character further right than the data, after 9 blanks instead of
    // the 8 characters of "Video 1:". The blank at the end of each label makes up for it, so the
    // last letter stands above the last digit.
    const std::wstring columns = Format(L"         %10ls  %10ls  %8ls  %7ls  %8ls  %7ls\r\n", L"Time ", L"Bit Rate ",
                                        L"Drops ", L"fps ", L"Drops ", L"fps ");
    return L"\r\n\r\n================== Encoding Statistics ====================\r\n"
           L"                        Current                         \r\n" +
           groups + columns + currentSection + L"\r\n" +
           L"                        Average                          \r\n" + groups + columns + averageSection +
           L"===========================================================\r\n\r\n";
}

DialogStatsServer::DialogStatsServer(const mrkui::ui::IdMap& ids) { InitializeDialogControls(ids); }

void DialogStatsServer::InitializeDialogControls(const mrkui::ui::IdMap& ids) {
    auto find = [&](const char* id) { return GetTypedControlForID<UI_StaticText>(ids, id); };
    primaryBandwidth = find("primary_bw_static");
    primaryBuffer = find("primary_buffer_static");
    primaryFrameDrops = find("primary_frame_drops_static");
    backupBandwidth = find("backup_bw_static");
    backupBuffer = find("backup_buffer_static");
    backupFrameDrops = find("backup_frame_drops_static");
}

void DialogStatsServer::UpdateStats(const void* record, const std::wstring& primaryUrl,
                                    const std::wstring& backupUrl) {
    if (!record) return;
    const auto& statistics = *static_cast<const Statistics*>(record);
    // Fills one server's three texts. A URL without a matching connection, or one whose state is
    // not 1, leaves the start values, which show as "0 Kbps", "0.00 Sec" and "0".
    auto show = [&](const std::wstring& url, Text& bandwidth, Text& buffer, Text& drops) {
        unsigned bytesPerSecond = 0, dropped = 0;
        double seconds = 0.0;
        // The engine keys its connections by the URL's UTF-8 text.
        std::string key;
        PlatformStringConversion::PlatformUTF32ToUTF8(url, key);
        auto connection = statistics.find(key);
        if (connection != statistics.end() && connection->second.state == 1) {
            for (const auto& [name, stream] : connection->second.streams) {
                if (stream.status != 0) continue;
                // Across the streams with status 0 the buffer is the largest one, while bandwidth
                // and drops are those of the last such stream visited. Buffers of 2.5 and 1.0
                // seconds show 2.50 with the second stream's bandwidth.
                seconds = std::max(seconds, stream.bufferedSeconds);
                bytesPerSecond = stream.upstreamBandwidth;
                dropped = unsigned(stream.framesDropped);
            }
        }
        // Bytes per second times 8 / 1000 is a division by 125: 250060 gives 2000.48, cut to 2000
        // Kbps. The clamp keeps the value in the range of the unsigned cast below.
        const double kbps = std::clamp(std::trunc(bytesPerSecond / 125.0), 0.0, 4294967295.0);
        Show(bandwidth, Format(L"%u Kbps", unsigned(kbps)));
        Show(buffer, Format(L"%4.2f Sec", seconds));
        Show(drops, Format(L"%u", dropped));
    };
    show(primaryUrl, primaryBandwidth, primaryBuffer, primaryFrameDrops);
    show(backupUrl, backupBandwidth, backupBuffer, backupFrameDrops);
    statsReceived = true;
}

void DialogStatsServer::ResetCounters() {
    for (Text* text :
         {&primaryBandwidth, &primaryBuffer, &primaryFrameDrops, &backupBandwidth, &backupBuffer, &backupFrameDrops})
        Show(*text, L"");
    statsReceived = false;
}

std::wstring DialogStatsServer::GetStats(LUMETRAK::tLumetrakPubStats& stats) {
    if (!statsReceived) return {};
    // The braces fill the members by position, and all three are strings, so this order must
    // follow the declaration in LUMETRAK::tServerStats.
    stats.primary = {Read(primaryBandwidth), Read(primaryBuffer), Read(primaryFrameDrops)};
    stats.backup = {Read(backupBandwidth), Read(backupBuffer), Read(backupFrameDrops)};
    auto line = [](const wchar_t* label, const LUMETRAK::tServerStats& s) {
        return Format(L"%ls:%10ls  %10ls  %8ls\r\n", label, s.bandwidth.c_str(), s.buffer.c_str(),
                      s.frameDrops.c_str());
    };
    // The heading begins with 8 blanks, the width of "Primary:" and of "Backup :", whose label
    // carries a blank for that reason.
    return L"\r\n================= Publishing Statistics ===================\r\n" +
           Format(L"        %10ls  %10ls  %8ls\r\n", L"Bandwidth", L"Buffer ", L"Frame Drops") +
           line(L"Primary", stats.primary) + line(L"Backup ", stats.backup) +
           L"===========================================================\r\n\r\n";
}
