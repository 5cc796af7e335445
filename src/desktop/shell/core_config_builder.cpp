// The engine's session description built from the settings panel, the window's members and the
// expert configuration; the session's stream list; the auto-adjust choice sent to a running session;
// and the names of files and streams with their %-tags replaced.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "desktop/session/encoding_log.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "settings/file_utils.h"

namespace {

using Config = TWCore::tTidewellCoreConfig;
using WString = velkor::common::TWString<wchar_t>;

WString Wide(const std::u16string& text) { return WString(mrkutils::ConvertToWstring(text)); }

// The leading integer of a text (0 for none), saturated to int.
int Integer(const std::u16string& text) { return Wide(text).GetInteger(); }

// The text's integer when it is made of "-.0123456789" only (the empty text gives 0), else `other`.
int IntegerOr(const std::u16string& text, int other) {
    int value = 0;
    return Wide(text).IsInteger(value) ? value : other;
}

// Values wider than their field are clamped to it, never cut.
uint8_t Byte(long long value) { return uint8_t(std::clamp<long long>(value, 0, UINT8_MAX)); }
uint16_t Word(long long value) { return uint16_t(std::clamp<long long>(value, 0, UINT16_MAX)); }
uint32_t Dword(long long value) { return uint32_t(std::clamp<long long>(value, 0, UINT32_MAX)); }

// The auto-adjust part of a session: the panel's choice while streaming with auto-adjust on, else
// all zero (a maximum buffer of 0 switches auto-adjust off in a running session).
Config::tAutoAdjustInfo AutoAdjustRecord(const CTabSettings& panel) {
    Config::tAutoAdjustInfo record{};
    if (!panel.streamOn || !panel.autoAdjustOn) return record;
    record.maxBufferSize = Byte(Integer(panel.maxBufferSize));
    record.dropFrames = panel.dropFrames;
    record.degradeQuality = !panel.dropFrames;
    record.minVideoBitrate = Word(Integer(panel.minVideoBitrate));
    record.preservePFQ = panel.preserve;
    return record;
}

void FillVideo(const CTabSettings& panel, Config::tVideoInfo& video) {
    video.deviceName = Wide(panel.videoDevice);
    video.frameRate = panel.GetVideoFramerate();
    // Rows the list does not hold count as disabled.
    for (const auto& row : panel.bitrateRows)
        if (row.enabled)
            video.encVideoInfo.push_back({Dword(IntegerOr(row.bitrate, 0)), Word(row.width), Word(row.height)});
    video.format = Word(panel.GetVideoFormat());
    int width = 320, height = 240;
    panel.InputSize(width, height);
    video.inputSize = {Word(width), Word(height)};
    video.crossbarPin = 0;
    if (video.format == 1) {
        auto& vp6 = video.encoderSettings.vp6;
        vp6.keyframeFrequency = Byte(panel.vp6Options[0]);
        vp6.quality = Byte(panel.vp6Options[1]);
        vp6.noiseReduction = Byte(panel.vp6Options[2]);
        vp6.datarateWindow = Byte(panel.vp6Options[3]);
        vp6.cpuUsage = Byte(panel.vp6Options[4]);
    } else if (video.format == 2) {
        auto& h264 = video.encoderSettings.h264;
        h264.profile = Byte(panel.GetProfile());
        h264.level = panel.GetLevel();
        h264.keyframeFrequency = Byte(panel.h264Keyframe);
    }
    if (panel.timecodeOn) {
        video.timecode = true;
        auto& tc = video.timecodeinfo;
        tc.frameInterval = Byte(panel.timecodeInterval);
        tc.systemTimecode = panel.systemTimecode;
        tc.deviceTimecode = panel.deviceTimecode;
        tc.verticalLineNo = Byte(panel.verticalLine);
        tc.burn = panel.burnTimecode;
        tc.row = Byte(panel.timecodeRow);
        tc.column = Byte(panel.timecodeColumn);
    }
    if (panel.cropOn) {
        video.crop = true;
        video.cropRect = {Word(panel.cropLeft), Word(panel.cropTop), Word(panel.cropRight), Word(panel.cropBottom)};
    }
    video.deinterlace = panel.deinterlaceOn;
    if (panel.streamOn && panel.autoAdjustOn) {
        video.autoAdjust = true;
        video.autoAdjustInfo = AutoAdjustRecord(panel);
    }
}

void FillAudio(const CTabSettings& panel, Config::tAudioInfo& audio) {
    audio.deviceName = Wide(panel.audioDevice);
    audio.format = Word(panel.GetAudioFormat());
    audio.volume = Word(panel.volume);
    audio.channels = Word(panel.GetAudioChannels());
    audio.sampleRate = Word(IntegerOr(panel.sampleRate, 22050));
    audio.bitrate = Word(IntegerOr(panel.audioBitrate, 0));
    audio.crossbarPin = 0;
}

void FillExpert(const CConfigProfile& x, Config& c) {
    if (!x.m_loaded) return;
    c.filler = x.m_fillerConfigured;
    c.fillerDuration = x.m_fillerConfigured ? x.m_fillerDuration.GetDouble() : 0.0;
    if (x.m_mbrConfigured) {
        c.streamSync = x.m_streamSyncEnabled;
        c.useReferenceTime = false;
        c.referenceMonth = x.m_referenceMonth.GetInteger();
        c.referenceYear = x.m_referenceYear.GetInteger();
    }
    if (x.m_rtmpConfigured) {
        c.rtmpBufferControl = x.RtmpBufferControlOn();
        c.maxRtmpBufferSize = x.m_maxRtmpBufferSize.GetInteger();
        c.maxRtmpBufferLength = x.m_maxRtmpBufferLength.GetInteger();
        if (x.m_connectionTimeoutConfigured) {
            c.connectionTimeoutSet = true;
            c.connectionTimeout = Dword(x.m_connectionTimeout.GetInteger() * 1000LL);
        }
    }
    c.dvSync = x.m_dvSyncEnabled;
    c.dvSyncLowerThreshold = x.m_dvSyncLowerThreshold.GetInteger();
    c.dvSyncUpperThreshold = x.m_dvSyncUpperThreshold.GetInteger();
}

}  // namespace

std::wstring CTidewellDlg::ReplaceTags(const std::wstring& input, unsigned long index,
                                      const std::vector<CTabSettings::tBitrateSizeInfo>& streams) {
    const CTabSettings* panel = pTabSettings.get();
    if (!panel) return input;
    // The panel's texts as they stand, by the validator's rule; a value put in is never searched
    // again, where a search from the start would not end on a value that holds its own tag.
    TWCore::FileUtils::tTagTexts tags;
    tags.videoOn = panel->videoOn;
    // An index past the list names no stream: its video tags stay.
    if (index < streams.size()) {
        tags.videoBitrate = Wide(streams[index].bitrate);
        tags.frameSize = WString(std::to_wstring(streams[index].width) + L"x" + std::to_wstring(streams[index].height));
    }
    tags.audioOn = panel->audioOn;
    tags.audioBitrate = Wide(panel->audioBitrate);
    tags.sampleRate = Wide(panel->sampleRate);
    tags.index = index;
    return TWCore::FileUtils::ReplaceTags(WString(input), tags);
}

void CTidewellDlg::UpdateData(bool fromControls) {
    Ref<mrkui::controls::UI_Checkbox> boxes[] = {input_video_preview_check, output_video_preview_check,
                                                 audio_preview_check};
    bool* values[] = {&previewInputVideo, &previewOutputVideo, &previewAudio};
    for (int i = 0; i < 3; ++i) {
        if (!boxes[i]) continue;
        if (fromControls) *values[i] = boxes[i]->IsChecked();
        else boxes[i]->SetChecked(*values[i]);
    }
}

void CTidewellDlg::ExtractControls() {
    if (pTabSettings) pTabSettings->UpdateData(true);
    if (pTabLog) pTabLog->UpdateData(true);
    UpdateData(true);
}

int32_t CTidewellDlg::CreateCoreConfig(TWCore::tTidewellCoreConfig& c) {
    ExtractControls();
    c.Clear();
    c.interactive = true;
    CTabSettings* panel = pTabSettings.get();
    if (panel) {
        c.presetName = panel->GetPreset();
        c.hasVideo = panel->videoOn;
        if (panel->videoOn) FillVideo(*panel, c.videoinfo);
        c.hasAudio = panel->audioOn;
        if (panel->audioOn) FillAudio(*panel, c.audioinfo);

        c.streamToServer = panel->streamOn;
        if (panel->streamOn) {
            auto& rtmp = c.rtmpinfo;
            auto add = [&](const std::u16string& url, const wchar_t* name) {
                if (url.empty()) return;
                Config::tConnection connection;
                connection.url = Wide(url);
                connection.name.assign(name);
                connection.streams.assign(streamNames.begin(), streamNames.end());
                rtmp.connections.push_back(std::move(connection));
            };
            add(panel->primaryUrl, L"Primary");
            add(panel->backupUrl, L"Backup");
            if (reconnectEnabled) {
                rtmp.customReconnect = true;
                rtmp.reconnectAttempts = uint32_t(reconnectAttempts);
                rtmp.reconnectInterval = uint32_t(reconnectInterval);
            }
            if (IsDVRAutoStart()) {
                // The session starts recording with its first publish, without limits.
                rtmp.dvr = true;
                rtmp.dvrInfo = {};
                rtmp.dvrInfo.startRecNow = true;
                rtmp.dvrInfo.startRec = -1;
                rtmp.dvrInfo.stopRec = -1;
            }
        }

        // A value still being typed into a metadata row counts too.
        panel->Metadata().ExtractControls();
        c.metadata.clear();
        for (const auto& [upper, item] : panel->Metadata().Items().Items()) c.metadata.emplace_back(item.first, item.second);

        c.saveToFile = panel->saveOn;
        if (panel->saveOn) {
            c.fileNames.assign(outputFileNames.begin(), outputFileNames.end());
            auto& save = c.saveFileSettings;
            save.limitBySize = panel->limitBySizeOn;
            save.maxFileSize = panel->limitBySizeOn ? Dword(Integer(panel->maxFileSize)) : 0;
            save.limitByTime = panel->limitByDurationOn;
            save.maxTime = panel->limitByDurationOn
                               ? Dword(panel->durationHours * 3600LL + panel->durationMinutes * 60LL)
                               : 0;
        }
    }
    FillExpert(configProfile, c);
    return 0;
}

void CTidewellDlg::GetCompleteStreamList(std::vector<CTabSettings::tBitrateSizeInfo>& out) {
    out.clear();
    if (pTabSettings)
        for (const auto& row : pTabSettings->bitrateRows)
            if (row.enabled) out.push_back(row);
    // Bit rates a profile carries past the panel's three rows are streams too.
    auto size = startupProfile.m_outputSizes.begin();
    int position = 0;
    for (const WString& bitrate : startupProfile.m_videoDatarates) {
        const bool hasSize = size != startupProfile.m_outputSizes.end();
        if (position >= CTabSettings::kRows) {
            CTabSettings::tBitrateSizeInfo row{true, mrkutils::ConvertToUTF16(bitrate), 0, 0};
            if (hasSize) {
                row.width = size->m_width.GetInteger();
                row.height = size->m_height.GetInteger();
            }
            out.push_back(row);
        }
        if (hasSize) ++size;
        ++position;
    }
}

void CTidewellDlg::CreateAutoAdjustConfigAndSend() {
    if (!pTabSettings) return;
    Config::tAutoAdjustInfo record = AutoAdjustRecord(*pTabSettings);
    const bool on = pTabSettings->streamOn && pTabSettings->autoAdjustOn;
    usageLogger.LogEvent("During_Encoding", "AutoAdjust", on ? "AutoAdjust_Start" : "AutoAdjust_Stop");
    // The engine refuses the request while no graph runs; there is nothing to do about that here.
    if (pCore) pCore->TWDynamicRequest(6, &record);
}
