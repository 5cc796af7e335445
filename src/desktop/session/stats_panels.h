// The two statistics tabs of the "Encoding Log" tab: DialogStatsEncoding shows the encoding
// statistics of up to three output streams and audio; DialogStatsServer shows bandwidth, buffer
// and frame drops of the primary and the backup server. At a session's stop each gives its text
// table for the log and fills the usage-report record.
//
// Contract
// - Made and owned by CEncodingLog from the tab layout's id map; UI thread only.
// - UpdateStats ignores a null record; rows beyond the third stream are never touched.
// - GetStats returns an empty text and leaves the record alone until an update has arrived since
//   construction or the last ResetCounters.
#pragma once

#include <map>
#include <string>

#include "engine/core/encoding_stats.h"
#include "platform/ui/controls.h"
#include "rtmp/connection/connection_manager.h"
#include "settings/lumetrak_logger.h"

class DialogStatsEncoding {
public:
    static constexpr int kRows = 3;
    using Text = mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticText>;

    explicit DialogStatsEncoding(const mrkui::ui::IdMap& ids);
    void InitializeDialogControls(const mrkui::ui::IdMap& ids);
    void UpdateStats(const void* stats, bool video, bool audio);
    void ResetCounters();
    std::wstring GetStats(LUMETRAK::tLumetrakEncStats& stats);
    static std::wstring ConvertToSeconds(long ms);

private:
    // One row of the video texts.
    struct Row {
        Text duration, bitrate, inputFps, inputDrops, outputFps, outputDrops;
    };
    void ShowBlock(const TWCore::tStreamStats& block, Row& row, Text& audioDuration, Text& audioBitrate, bool video,
                   bool audio);

    Text currentAudioDuration, currentAudioBitrate;
    Row current[kRows];
    Text averageAudioDuration, averageAudioBitrate;
    Row average[kRows];
    bool statsReceived = false;
    int streamCount = 1;
};

class DialogStatsServer {
public:
    using Text = mrkui::ui::UI_NodeRef<mrkui::controls::UI_StaticText>;
    using Statistics = std::map<std::string, ConnectionModule::tConnectionStatistics>;

    explicit DialogStatsServer(const mrkui::ui::IdMap& ids);
    void InitializeDialogControls(const mrkui::ui::IdMap& ids);
    void UpdateStats(const void* statistics, const std::wstring& primaryUrl, const std::wstring& backupUrl);
    void ResetCounters();
    std::wstring GetStats(LUMETRAK::tLumetrakPubStats& stats);

private:
    Text primaryBandwidth, primaryBuffer, primaryFrameDrops;
    Text backupBandwidth, backupBuffer, backupFrameDrops;
    bool statsReceived = false;
};
