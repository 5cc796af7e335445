// Corvane's console view of a session: the settings summary at the start, and once a second the
// statistics block ending in the status line, redrawn in place on a terminal.
#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <vector>

#include "base/system/assertion.h"
#include "cli/tidewell_cmd.h"
#include "engine/outputs/connection_config.h"
#include "engine/outputs/output_interfaces.h"
#include "graph/com_ptr.h"
#include "settings/file_utils.h"
#include "settings/tidewell_utils.h"

namespace {

using WString = CTidewellCmd::WString;

// The width of a console that tells none, and of the block the session log keeps.
constexpr unsigned int kConsoleColumns = 80;
constexpr int kShownStreams = 10;
// The block opens with two blank lines, then its title.
constexpr size_t kTitleLine = 2;

std::wstring Fmt(const wchar_t* format, ...) {
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, size_t(n));
}

// The lines of a block, each with its line end.
std::vector<std::wstring> Lines(const std::wstring& block) {
    std::vector<std::wstring> lines;
    for (size_t start = 0; start < block.size();) {
        const size_t end = std::min(block.find(L'\n', start), block.size() - 1) + 1;
        lines.push_back(block.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A line longer than the console (its line end included) is cut to its first columns - 1
// characters and "\r\n", so it never reaches the last column: a line that wraps takes two rows,
// and the erase before the next block, one row a line, would leave part of this one behind.
std::wstring FitToWidth(const std::wstring& block, unsigned int columns) {
    std::wstring fitted;
    for (const std::wstring& line : Lines(block))
        fitted += line.size() <= columns ? line : line.substr(0, columns - 1) + L"\r\n";
    return fitted;
}

// A block taller than the terminal would scroll its first lines where the cursor-up of the erase
// cannot reach, and each redraw would leave a copy above. It is cut to rows - 1 lines (the cursor
// ends on the row below them): its first line, blank, the row the erase comes back to and the next
// line is written on; its title; and as many lines of its end as fit, the status line last.
std::wstring FitToHeight(const std::wstring& block, unsigned int rows) {
    const std::vector<std::wstring> lines = Lines(block);
    const size_t room = std::max(rows, 2u) - 1;
    if (rows == 0 || lines.size() <= room) return block;
    std::wstring fitted = lines.front();
    size_t kept = 1;
    if (room > kTitleLine) {
        fitted += lines[kTitleLine];
        ++kept;
    }
    for (size_t i = lines.size() - (room - kept); i < lines.size(); ++i) fitted += lines[i];
    return fitted;
}

std::wstring Duration(int32_t ms) {
    WString text;
    TidewellUtils::MsToString(std::max(ms, 0), text);
    return text;
}

std::wstring Kbps(uint32_t value) { return Fmt(L"%u Kbps", value); }

const wchar_t* OnOff(bool on) { return on ? L"Enabled" : L"Disabled"; }

std::wstring AudioFormatText(int format, int channels) {
    const wchar_t* codec = nullptr;
    switch (format) {
        case 1: codec = L"Mp3"; break;
        case 2: codec = L"Nellymoser"; break;
        case 3: codec = L"AAC"; break;
        case 4: codec = L"HE-AAC"; break;
        default: return {};
    }
    const wchar_t* layout = channels == 1 ? L"Mono" : L"Stereo";
    if (format == 4 && channels != 1 && channels != 2) layout = L"Parametric Stereo";
    return Fmt(L"%ls %6ls", codec, layout);
}

// The publishing figures of one server: the largest buffer over its publishing streams, and the
// bandwidth and drops of the last of them; zeros for a server that is missing or not connected.
std::wstring ServerLine(const wchar_t* label,
                        const std::map<std::string, ConnectionModule::tConnectionStatistics>& connections,
                        const std::string& url) {
    double buffer = 0.0;
    uint32_t bandwidth = 0;
    uint32_t drops = 0;
    const auto found = connections.find(url);
    if (!url.empty() && found != connections.end() && found->second.state == 1) {
        for (const auto& [name, stream] : found->second.streams) {
            if (stream.status != 0) continue;
            buffer = std::max(buffer, stream.bufferedSeconds);
            const double kbps = std::clamp(double(stream.upstreamBandwidth) / 125.0, 0.0, 4294967295.0);
            bandwidth = uint32_t(kbps);
            drops = uint32_t(stream.framesDropped);
        }
    }
    return Fmt(L"%ls:%10ls  %10ls  %8ls\r\n", label, Kbps(bandwidth).c_str(), Fmt(L"%4.2f Sec ", buffer).c_str(),
               Fmt(L"%u", drops).c_str());
}

}  // namespace

CTidewellCmd::WString CTidewellCmd::StreamNameForSummary(int index) const {
    const tCmdSessionValues& v = m_values;
    std::list<std::wstring> listed;
    if (!TWCore::FileUtils::IsNameSeparatedByDelimiter(v.streamName, L';', listed)) return ReplaceTags(v.streamName, index);
    // A list shorter than the streams names no more streams: the rest print empty.
    if (index < 0 || size_t(index) >= listed.size()) return {};
    return WString(*std::next(listed.begin(), index));
}

HRESULT CTidewellCmd::LogEncodingInfo() {
    const tCmdSessionValues& v = m_values;
    const int streams = int(v.streams.size());
    std::wstring text = L"\n";
    if (v.videoEnabled) {
        text += L"Video Settings :-\r\n";
        text += L"\tDevice      : " + v.videoDevice + L"\r\n";
        text += std::wstring(L"\tFormat      : ") + (v.videoFormat == 2 ? L"H.264" : L"VP6") + L"\r\n";
        text += L"\tInput Size  : " + Fmt(L"%dx%d", v.captureWidth.load(), v.captureHeight.load()) + L"\r\n";
        text += L"\tOutput Size : ";
        for (const tCmdStreamEncoding& s : v.streams) text += Fmt(L"%dx%d", s.width, s.height) + L"; ";
        text += L"\r\n\tBit rate    : ";
        for (const tCmdStreamEncoding& s : v.streams) text += Fmt(L"%d Kbps", s.bitrate) + L"; ";
        text += L"\r\n\tFrame Rate  : " + Fmt(L"%.2f fps", v.frameRate.load()) + L"\r\n";
        text += L"\tCrop        : ";
        text += v.cropEnabled ? Fmt(L"%ls %4d %ls%4d\r\n \t\t      %ls%4d %ls%5d", L"Top", v.cropTop, L"Bottom",
                                    v.cropBottom, L"Left", v.cropLeft, L"Right", v.cropRight)
                              : std::wstring(L"Disabled");
        text += L"\r\n\tTimecode    : ";
        text += v.timecodeEnabled && v.deviceTimecode
                    ? std::wstring(L"Enabled  Burn Timecode ") + OnOff(v.burnTimecode)
                    : std::wstring(L"Disabled");
        text += std::wstring(L"\r\n\tDeinterlace : ") + OnOff(v.deinterlace) + L"\r\n";
    }
    if (v.audioEnabled) {
        text += L"\r\nAudio Settings :-\r\n";
        text += L"\tDevice      : " + v.audioDevice + L"\r\n";
        text += L"\tFormat      : " + AudioFormatText(v.audioFormat, v.channels) + L"\r\n";
        text += L"\tSample Rate : " + Fmt(L"%d Hz", v.sampleRate) + L"\r\n";
        text += L"\tBit rate    : " + Fmt(L"%d Kbps", v.audioBitrate) + L"\r\n";
        text += L"\tVolume      : " + Fmt(L"%d %%", v.inputVolume) + L"\r\n";
    }
    if (v.streamEnabled) {
        // Server URLs may carry a user name and password: the summary reaches the console and the log.
        text += L"\r\nStream to Orvo Server :-\r\n";
        text += L"\tOrvo URL     : " + SessionId::WithoutUserInfo(v.primaryUrl) + L"\r\n";
        text += L"\tBackup URL  : " + SessionId::WithoutUserInfo(v.backupUrl) + L"\r\n";
        if (v.videoEnabled) {
            for (int i = 0; i < streams; ++i) {
                const wchar_t* label = i > 0 ? L"\t            : " : streams == 1 ? L"\tStream Name : " : L"\tStream Names: ";
                text += label + StreamNameForSummary(i) + L"\r\n";
            }
        } else {
            text += L"\tStream Name: " + StreamNameForSummary(0) + L"\r\n";
        }
    }
    if (v.fileEnabled) {
        text += L"\r\nSave to File :-\r\n";
        if (v.videoEnabled) {
            for (int i = 0; i < streams; ++i) {
                const wchar_t* label = i > 0 ? L"\t            : " : streams == 1 ? L"\tOutput file : " : L"\tOutput files: ";
                text += label + ReplaceTags(v.filePath, i) + L"\r\n";
            }
        } else {
            text += L"\tOutput file : " + ReplaceTags(v.filePath, 0) + L"\r\n";
        }
    }
    LogString(WString(text));
    return 0;
}

int CTidewellCmd::GetConnectionState(const WString& url) {
    if (m_pCore == nullptr) return 0;
    kaze::com_ptr<TWCore::IConnectionConfig> connections;
    if (FAILED(m_pCore->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(&connections))) || !connections)
        return 0;
    return connections->GetConnectionStatus(CmdConsole::ToUTF8(url));
}

int CTidewellCmd::GetStreamState(const WString& url, const WString& stream) {
    if (m_pCore == nullptr) return 1;
    kaze::com_ptr<TWCore::IConnectionConfig> connections;
    if (FAILED(m_pCore->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(&connections))) || !connections)
        return 1;
    return connections->GetStreamStatus(CmdConsole::ToUTF8(url), CmdConsole::ToUTF8(stream));
}

int CTidewellCmd::GetFileState(const WString& name) {
    if (m_pCore == nullptr) return 0;
    kaze::com_ptr<TWCore::IFileConfig> files;
    if (FAILED(m_pCore->QueryInterface(IID_IFileConfig, reinterpret_cast<void**>(&files))) || !files) return 0;
    return files->GetFileState(name);
}

CTidewellCmd::WString CTidewellCmd::GetStatusIndicator() {
    const tCmdSessionValues& v = m_values;
    bool primaryStreaming = false, backupStreaming = false, primaryReconnecting = false, backupReconnecting = false;
    bool fileEncoding = false;
    if (v.streamEnabled) {
        primaryReconnecting = !v.primaryUrl.empty() && GetConnectionState(v.primaryUrl) == 2;
        backupReconnecting = !v.backupUrl.empty() && GetConnectionState(v.backupUrl) == 2;
        for (const WString& name : m_streamNames) {
            if (!v.primaryUrl.empty() && GetStreamState(v.primaryUrl, name) == 0) primaryStreaming = true;
            if (!v.backupUrl.empty() && GetStreamState(v.backupUrl, name) == 0) backupStreaming = true;
        }
    }
    if (v.fileEnabled)
        for (const WString& name : m_fileNames)
            if (GetFileState(name) == 1) fileEncoding = true;

    WString primary, backup;
    std::wstring status;
    if (primaryStreaming || backupStreaming || primaryReconnecting || backupReconnecting || fileEncoding) {
        if (!v.primaryUrl.empty())
            primary.assign(primaryReconnecting ? L"Attempting to reconnect" : primaryStreaming ? L"Streaming" : L"");
        if (!v.backupUrl.empty())
            backup.assign(backupReconnecting ? L"Attempting to reconnect" : backupStreaming ? L"Streaming" : L"");
        if (fileEncoding) status = L"Encoding to file";
    }
    auto append = [&status](const std::wstring& part) {
        if (!status.empty()) status += L" and ";
        status += part;
    };
    bool merged = false;
    if (!primary.empty()) {
        merged = primary.EqualNoCase(backup);
        append(primary + (merged ? L" to Primary and Backup" : L" to Primary"));
    }
    if (!backup.empty() && !merged) append(backup + L" to Backup");
    if (!status.empty()) status += L"...";
    return WString(status + L"\n");
}

void CTidewellCmd::UpdateStatsAndStatusIndicator() {
    if (m_pCore == nullptr) return;
    const tCmdSessionValues& v = m_values;
    const std::wstring status = GetStatusIndicator();
    kaze::com_ptr<TWCore::ICoreSettings> settings;
    if (FAILED(m_pCore->QueryInterface(TWCore::IID_ICoreSettings, reinterpret_cast<void**>(&settings))) || !settings) {
        WriteToLog(__FILE__, __LINE__, "ICoreSettings");
        return;
    }
    TWCore::tEncodingStats stats;
    const HRESULT read = settings->GetEncodingStatistics(stats);
    m_lastEncodingStats = stats;
    m_encodingStatsValid = true;
    if (FAILED(read)) return;

    std::wstring current, average, audioCurrent[2], audioAverage[2];
    const int streams = std::clamp(int(stats.nStreams), 0, kShownStreams);
    for (int i = 0; i < streams; ++i) {
        std::wstring values[2][6];
        const TWCore::tStreamStats* blocks[2] = {&stats.current[i], &stats.average[i]};
        for (int b = 0; b < 2; ++b) {
            const TWCore::tStreamStats& s = *blocks[b];
            if (v.videoEnabled) {
                values[b][0] = Duration(s.videoTimeEncoded);
                values[b][1] = Kbps(uint32_t(s.videoBitrate));
                values[b][2] = Fmt(L"%4.2f", s.inputFrameRate);
                values[b][3] = Fmt(L"%u", uint32_t(s.inputFramesDropped));
                values[b][4] = Fmt(L"%u", uint32_t(s.outputFramesDropped));
                values[b][5] = Fmt(L"%4.2f", s.outputFrameRate);
            }
            std::wstring* audio = b == 0 ? audioCurrent : audioAverage;
            if (v.audioEnabled) {
                audio[0] = Duration(s.audioTimeEncoded);
                audio[1] = Kbps(uint32_t(s.audioBitrate));
            }
            (b == 0 ? current : average) +=
                Fmt(L"Video %d:%10ls  %10ls  %7ls  %8ls  %8ls  %7ls\r\n", i + 1, values[b][0].c_str(),
                    values[b][1].c_str(), values[b][2].c_str(), values[b][3].c_str(), values[b][4].c_str(),
                    values[b][5].c_str());
        }
    }
    current = Fmt(L"Audio  :%10ls  %10ls  %8ls\r\n", audioCurrent[0].c_str(), audioCurrent[1].c_str(), L"") + current;
    average = Fmt(L"Audio  :%10ls  %10ls  %8ls\r\n", audioAverage[0].c_str(), audioAverage[1].c_str(), L"") + average;

    const std::wstring columnGroups = Fmt(L"%44ls %19ls\r\n", L"Input", L"Output");
    const std::wstring columns = Fmt(L"        %10ls  %10ls  %7ls  %8ls  %8ls  %7ls\r\n", L"Time ", L"Bit Rate ",
                                     L"fps ", L"Drops ", L"Drops ", L"fps ");
    std::wstring block = L"\r\n\r\n======================== Encoding Statistics ========================\r\n";
    block += L"                               Current                               \r\n";
    block += columnGroups + columns + current + L"\r\n";
    block += L"                               Average                               \r\n";
    block += columnGroups + columns + average;
    if (v.streamEnabled) {
        std::map<std::string, ConnectionModule::tConnectionStatistics> connections;
        settings->GetConnectionStatistics(connections);
        m_lastConnectionStats = connections;
        m_connectionStatsValid = true;
        block += L"\r\n";
        block += L"                             Publishing                               \r\n";
        block += Fmt(L"        %10ls  %10ls  %8ls\r\n", L"Bandwidth", L"Buffer ", L"Frame Drops");
        block += ServerLine(L"Primary", connections, CmdConsole::ToUTF8(v.primaryUrl));
        block += ServerLine(L"Backup ", connections, CmdConsole::ToUTF8(v.backupUrl));
    }
    block += L"=====================================================================\r\n";
    block += L"\r\n";
    block += status;

    const WString drawn = FitToConsole(block, true);

    std::lock_guard lock(m_csLog);
    m_lastStatsText = WString(block);
    // The block is for a person at a terminal; elsewhere it would pile up a copy every second.
    if (!m_env.consoleIsTerminal) return;
    if (m_statsPrinted && drawn.EqualNoCase(m_statsOnScreen)) return;
    ToConsole(CmdConsole::ToUTF8(drawn));  // the block drawn before goes first
    m_statsOnScreen = drawn;
    m_statsLineCount = int(std::count(drawn.begin(), drawn.end(), L'\n'));
    m_statsPrinted = true;
}

CTidewellCmd::WString CTidewellCmd::FitToConsole(const std::wstring& block, bool redrawn) const {
    // Asked at each block, so a resized terminal is followed at the next redraw.
    unsigned int width = kConsoleColumns, height = 0;
    if (m_env.consoleIsTerminal && m_env.consoleSize) m_env.consoleSize(width, height);
    const std::wstring fitted = FitToWidth(block, width);
    // Only a block redrawn in place must stay within the screen; one printed once may scroll.
    return WString(redrawn ? FitToHeight(fitted, height) : fitted);
}

void CTidewellCmd::LogLastStatistics() {
    WString last;
    {
        std::lock_guard lock(m_csLog);
        last.swap(m_lastStatsText);
    }
    if (last.empty()) return;
    const std::wstring stamp = CmdConsole::TimeStamp();
    // The session log keeps the whole block at the usual width, whatever the terminal showed; the
    // terminal gets every row of it, cut to its width, or each line would wrap on a narrow one.
    const WString logged(stamp + FitToWidth(last, kConsoleColumns));
    const WString shown(stamp + FitToConsole(last, false));
    std::lock_guard lock(m_csLog);
    LogToFile(logged, true);
    // Elsewhere than on a terminal no block was drawn, and the console gets none at the end either.
    if (m_env.consoleIsTerminal) LogToDisplay(shown, true);
}
