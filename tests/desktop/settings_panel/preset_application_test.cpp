// Applying presets to a settings panel made of recorded popups, boxes and edits.
#include "desktop/settings_panel/preset_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "settings/presets.h"

namespace {

using WString = PresetPanel::WString;
using PresetApplication::ApplyPreset;

// A panel whose controls are plain values: popups hold their entries and what they show, every
// handler call is recorded with whether the preview was deferred at that moment.
class RecordingPanel : public PresetPanel {
public:
    struct tPopup {
        std::vector<std::wstring> entries;
        int chosen = -1;
        std::wstring typed;  // text put into the field when no entry matched
        std::wstring Shown() const { return chosen >= 0 ? entries[static_cast<size_t>(chosen)] : typed; }
    };

    RecordingPanel() {
        popups["video_format_combo"] = {{L"VP6", L"H.264"}, 0, {}};
        popups["framerate_combo"] = {{L"15.00", L"25.00", L"30.00"}, 2, {}};
        for (int r = 1; r <= 3; ++r)
            popups["video_bitrate" + std::to_string(r) + "_combo"] = {{L"100", L"200", L"300", L"500"}, 1, {}};
        popups["sample_rate_combo"] = {{L"22050", L"44100"}, 1, {}};
        popups["channels_combo"] = {{L"Mono", L"Stereo"}, 1, {}};
        popups["audio_format_combo"] = {{L"Mp3", L"NellyMoser", L"AAC"}, 2, {}};
        popups["audio_bitrate_combo"] = {{L"64", L"96", L"128"}, 2, {}};
    }

    void ChoosePopupText(const char* id, const WString& text, eMissing missing) override {
        tPopup& popup = popups.at(id);
        for (size_t i = 0; i < popup.entries.size(); ++i)
            if (popup.entries[i] == text) {
                popup.chosen = static_cast<int>(i);
                popup.typed.clear();
                return;
            }
        if (missing == eMissing::kFirstEntry) {
            popup.chosen = 0;
        } else {
            popup.chosen = -1;
            popup.typed = text;
        }
    }
    void ChoosePopupIndex(const char* id, int index) override { popups.at(id).chosen = index; }
    void SetCheck(const char* id, bool checked) override { checks[id] = checked; }
    void SetNumber(const char* id, int value) override { numbers[id] = value; }

    void SetDeferPreview(bool d) override { defer = d; }
    void SetH264Options(int profile, int level, int keyframe) override {
        h264 = {profile, level, keyframe};
        Call("h264");
    }
    void SetVP6Options(const EncoderSettings& s) override {
        vp6 = {s.m_keyframeFrequency, s.m_quality, s.m_noiseReduction, s.m_datarateWindow, s.m_cpuUsage};
        Call("vp6");
    }
    std::pair<int, int> InputSize() const override { return inputSize; }
    bool VideoOn() const override { return videoOn; }
    bool AudioOn() const override { return audioOn; }
    bool AutoAdjustOn() const override { return autoAdjustOn; }
    void SetAutoAdjustOn(bool on) override { autoAdjustOn = on; }

    void SelectNearestVideoSize(const WString& size) override { Call("size " + Narrow(size)); }
    void OnCbnSelChangeVideoFormat() override { Call("OnCbnSelChangeVideoFormat"); }
    void OnCbnSelChangeVideoSize() override { Call("OnCbnSelChangeVideoSize"); }
    void OnCbnSelChangeVideoFramerate() override { Call("OnCbnSelChangeVideoFramerate"); }
    void UpdateMBRData() override { Call("UpdateMBRData"); }
    void OnCbnSelChangeAudioSampleRate() override { Call("OnCbnSelChangeAudioSampleRate"); }
    void OnCbnSelChangeAudioChannels() override { Call("OnCbnSelChangeAudioChannels"); }
    void OnCbnSelChangeAudioFormat() override { Call("OnCbnSelChangeAudioFormat"); }
    void OnCbnSelChangeAudioBitrate() override { Call("OnCbnSelChangeAudioBitrate"); }
    void EnableVideoControls(bool a, bool b) override { Call(std::string("EnableVideoControls ") + (a ? "1" : "0") + (b ? "1" : "0")); }
    void EnableAudioControls(bool a, bool b, bool c) override {
        Call(std::string("EnableAudioControls ") + (a ? "1" : "0") + (b ? "1" : "0") + (c ? "1" : "0"));
    }
    void UpdateTotalBitrate() override { Call("UpdateTotalBitrate"); }
    void ErrorDialog(const WString& title, const WString& text) override { boxes.push_back(title + L": " + text); }
    void LogMessage(const WString& text) override { logs.push_back(text); }
    void SetupPreviewGraph() override {
        ++previewRebuilds;
        deferredAtRebuild = defer;
        Call("SetupPreviewGraph");
    }

    static std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
    void Call(const std::string& name) {
        calls.push_back(name);
        if (!defer && name != "SetupPreviewGraph") undeferredCalls.push_back(name);
    }

    std::map<std::string, tPopup> popups;
    std::map<std::string, bool> checks;
    std::map<std::string, int> numbers;
    std::vector<int> h264, vp6;
    std::pair<int, int> inputSize{640, 480};
    bool videoOn = true, audioOn = true, autoAdjustOn = false, defer = false, deferredAtRebuild = true;
    int previewRebuilds = 0;
    std::vector<std::string> calls, undeferredCalls;
    std::vector<std::wstring> boxes, logs;
};

Preset MakePreset(const wchar_t* name) {
    Preset p;
    p.m_name.assign(name);
    return p;
}

Preset::tBitrateSizeInfo Row(const wchar_t* bitrate, const wchar_t* w, const wchar_t* h) {
    Preset::tBitrateSizeInfo info;
    info.m_bitrate.assign(bitrate);
    info.m_size.m_width.assign(w);
    info.m_size.m_height.assign(h);
    return info;
}

// "Custom" stands for hand-made settings: choosing it must not touch a single control.
TEST(PresetApplication, CustomAppliesNothing) {
    RecordingPanel panel;
    Preset custom = MakePreset(L"Custom");
    custom.m_videoFormat.assign(L"H.264");
    custom.m_frameRate.assign(L"15.00");
    custom.m_bitrateSizes = {Row(L"300", L"320", L"240")};
    custom.m_sampleRate.assign(L"22050");
    const auto popups = panel.popups;
    ApplyPreset(panel, custom);
    EXPECT_TRUE(panel.calls.empty());
    EXPECT_TRUE(panel.checks.empty());
    EXPECT_EQ(panel.previewRebuilds, 0);
    for (const auto& [id, popup] : popups) EXPECT_EQ(panel.popups[id].chosen, popup.chosen) << id;
}

// The codec follows the format text without regard to case; any other non-empty text is VP6, and
// an empty one leaves the codec alone.
TEST(PresetApplication, VideoFormatChoosesTheCodec) {
    struct Case {
        const wchar_t* format;
        int chosen;  // entry of video_format_combo, -2 when the codec must not change
    } cases[] = {{L"h.264", 1}, {L"H.264", 1}, {L"VP6", 0}, {L"mpeg-4", 0}, {L"", -2}};
    for (const Case& c : cases) {
        RecordingPanel panel;
        panel.popups["video_format_combo"].chosen = 1;
        Preset p = MakePreset(L"P");
        p.m_videoFormat.assign(c.format);
        ApplyPreset(panel, p);
        const bool changes = c.chosen != -2;
        EXPECT_EQ(panel.popups["video_format_combo"].chosen, changes ? c.chosen : 1) << RecordingPanel::Narrow(c.format);
        EXPECT_EQ(std::count(panel.calls.begin(), panel.calls.end(), "OnCbnSelChangeVideoFormat"), changes ? 1 : 0);
    }
}

// The H.264 level is an index in the shared level list: "1b" (1.6) is index 1, 3.1 index 9, and a
// level outside the list the default index 9. The VP6 options go over unchanged.
TEST(PresetApplication, CodecOptions) {
    struct Case {
        const wchar_t* level;
        int index;
    } cases[] = {{L"1b", 1}, {L"1B", 1}, {L"3.1", 9}, {L"5.1", 15}, {L"9.0", 9}, {L"1.6", 9}};
    for (const Case& c : cases) {
        RecordingPanel panel;
        Preset p = MakePreset(L"P");
        p.m_videoFormat.assign(L"H.264");
        p.m_h264Settings.setProfile(WString(L"Main"));
        p.m_h264Settings.setLevel(WString(c.level));
        p.m_h264Settings.setKeyframeFrequency(WString(L"2 Seconds"));
        ApplyPreset(panel, p);
        EXPECT_EQ(panel.h264, (std::vector<int>{1, c.index, 1})) << RecordingPanel::Narrow(c.level);
    }
    RecordingPanel panel;
    Preset p = MakePreset(L"P");
    p.m_videoFormat.assign(L"VP6");
    p.m_vp6Settings = EncoderSettings();
    p.m_vp6Settings.m_keyframeFrequency = 7;
    p.m_vp6Settings.m_cpuUsage = 1;
    ApplyPreset(panel, p);
    EXPECT_EQ(panel.vp6, (std::vector<int>{7, 2, 0, 2, 1}));
    EXPECT_TRUE(panel.h264.empty());
}

// One entry: row 1 ticked with the preset's rate and size, rows 2 and 3 cleared with "200" and
// the capture size. A rate the list lacks is typed into the field; the handler runs once.
TEST(PresetApplication, OneBitrateEntry) {
    RecordingPanel panel;
    panel.inputSize = {720, 576};
    Preset p = MakePreset(L"P");
    p.m_bitrateSizes = {Row(L"650", L"480", L"360")};
    ApplyPreset(panel, p);
    EXPECT_TRUE(panel.checks["bitrate_size_1_chk"]);
    EXPECT_EQ(panel.popups["video_bitrate1_combo"].Shown(), L"650");
    EXPECT_EQ(panel.popups["video_bitrate1_combo"].chosen, -1);
    EXPECT_EQ(panel.numbers["outputwidth1_edit"], 480);
    EXPECT_EQ(panel.numbers["outputheight1_edit"], 360);
    for (int r : {2, 3}) {
        const std::string n = std::to_string(r);
        EXPECT_FALSE(panel.checks.at("bitrate_size_" + n + "_chk"));
        EXPECT_EQ(panel.popups["video_bitrate" + n + "_combo"].Shown(), L"200");
        EXPECT_EQ(panel.numbers["outputwidth" + n + "_edit"], 720);
        EXPECT_EQ(panel.numbers["outputheight" + n + "_edit"], 576);
    }
    EXPECT_EQ(std::count(panel.calls.begin(), panel.calls.end(), "UpdateMBRData"), 1);
    EXPECT_TRUE(panel.logs.empty());
    EXPECT_TRUE(panel.boxes.empty());
}

// Several streams cannot auto-adjust: with video and auto-adjust on, one message and auto-adjust
// off; with video off, or a single stream, auto-adjust stays.
TEST(PresetApplication, SeveralStreamsSwitchAutoAdjustOff) {
    struct Case {
        bool video;
        size_t entries;
        bool boxShown;
    } cases[] = {{true, 2, true}, {true, 3, true}, {false, 2, false}, {true, 1, false}};
    for (const Case& c : cases) {
        RecordingPanel panel;
        panel.videoOn = c.video;
        panel.autoAdjustOn = true;
        panel.checks["autoadjust_chk"] = true;
        Preset p = MakePreset(L"P");
        for (size_t i = 0; i < c.entries; ++i) p.m_bitrateSizes.push_back(Row(L"300", L"320", L"240"));
        ApplyPreset(panel, p);
        ASSERT_EQ(panel.boxes.size(), c.boxShown ? 1u : 0u);
        if (c.boxShown) {
            EXPECT_EQ(panel.boxes[0],
                      L"Auto Adjust Not Supported: Auto Adjust is not supported if you stream multiple bit rates");
        }
        EXPECT_EQ(panel.autoAdjustOn, !c.boxShown);
        EXPECT_EQ(panel.checks["autoadjust_chk"], !c.boxShown);
    }
}

// The panel has three rows: a fourth entry is left, and the log says so.
TEST(PresetApplication, FourEntriesApplyThree) {
    RecordingPanel panel;
    Preset p = MakePreset(L"Four");
    p.m_bitrateSizes = {Row(L"500", L"640", L"480"), Row(L"300", L"480", L"360"), Row(L"100", L"320", L"240"),
                        Row(L"50", L"160", L"120")};
    ApplyPreset(panel, p);
    for (int r = 1; r <= 3; ++r) EXPECT_TRUE(panel.checks["bitrate_size_" + std::to_string(r) + "_chk"]);
    EXPECT_EQ(panel.popups["video_bitrate3_combo"].Shown(), L"100");
    EXPECT_EQ(panel.numbers["outputwidth3_edit"], 320);
    EXPECT_EQ(panel.numbers.count("outputwidth4_edit"), 0u);
    ASSERT_EQ(panel.logs.size(), 1u);
    EXPECT_EQ(panel.logs[0],
              L"Preset \"Four\" lists 4 bit rates; the panel has 3 rows, so the first 3 were applied and the others "
              L"left.");
}

// Channels: exactly "2" is stereo; "1", "3" and anything else mono. A preset without sound fields
// leaves every sound list as it was and runs no sound handler.
TEST(PresetApplication, SoundFields) {
    for (auto [text, index] : std::vector<std::pair<const wchar_t*, int>>{{L"1", 0}, {L"2", 1}, {L"3", 0}, {L"02", 0}}) {
        RecordingPanel panel;
        panel.popups["channels_combo"].chosen = 1 - index;
        Preset p = MakePreset(L"P");
        p.m_channels.assign(text);
        ApplyPreset(panel, p);
        EXPECT_EQ(panel.popups["channels_combo"].chosen, index) << RecordingPanel::Narrow(text);
    }

    RecordingPanel panel;
    const auto before = panel.popups;
    Preset p = MakePreset(L"Video only");
    p.m_videoFormat.assign(L"VP6");
    ApplyPreset(panel, p);
    for (const char* id : {"sample_rate_combo", "channels_combo", "audio_format_combo", "audio_bitrate_combo"})
        EXPECT_EQ(panel.popups[id].chosen, before.at(id).chosen) << id;
    for (const std::string& call : panel.calls) EXPECT_NE(call.rfind("OnCbnSelChangeAudio", 0), 0u) << call;

    // Texts the lists lack fall back to the first entry.
    RecordingPanel other;
    Preset q = MakePreset(L"Q");
    q.m_sampleRate.assign(L"48000");
    q.m_audioFormat.assign(L"AAC");
    q.m_audioDatarate.assign(L"96");
    ApplyPreset(other, q);
    EXPECT_EQ(other.popups["sample_rate_combo"].chosen, 0);
    EXPECT_EQ(other.popups["audio_format_combo"].chosen, 2);
    EXPECT_EQ(other.popups["audio_bitrate_combo"].chosen, 1);
}

// Every handler runs deferred, in the panel's order, and the preview is rebuilt exactly once at
// the end with the flag clear.
TEST(PresetApplication, OrderAndOnePreviewRebuild) {
    RecordingPanel panel;
    panel.audioOn = false;
    Preset p = MakePreset(L"Full");
    p.m_videoFormat.assign(L"H.264");
    p.m_frameSize.assign(L"640x480");
    p.m_frameRate.assign(L"25.00");
    p.m_bitrateSizes = {Row(L"500", L"640", L"480")};
    p.m_sampleRate.assign(L"44100");
    p.m_channels.assign(L"2");
    p.m_audioFormat.assign(L"Mp3");
    p.m_audioDatarate.assign(L"128");
    ApplyPreset(panel, p);
    EXPECT_EQ(panel.calls,
              (std::vector<std::string>{"h264", "OnCbnSelChangeVideoFormat", "size 640x480", "OnCbnSelChangeVideoSize",
                                        "OnCbnSelChangeVideoFramerate", "UpdateMBRData", "OnCbnSelChangeAudioSampleRate",
                                        "OnCbnSelChangeAudioChannels", "OnCbnSelChangeAudioFormat",
                                        "OnCbnSelChangeAudioBitrate", "EnableVideoControls 11",
                                        "EnableAudioControls 001", "UpdateTotalBitrate", "SetupPreviewGraph"}));
    EXPECT_TRUE(panel.undeferredCalls.empty());
    EXPECT_EQ(panel.previewRebuilds, 1);
    EXPECT_FALSE(panel.deferredAtRebuild);
    EXPECT_FALSE(panel.defer);
    EXPECT_EQ(panel.popups["framerate_combo"].chosen, 1);
}

// The shipped presets: "Custom" first, at least two more, and every one of them applicable to a
// panel (the second is chosen at start).
TEST(PresetApplication, ShippedPresets) {
    const std::string path = std::string(HALVANE_SOURCE_ROOT) + "/resources/presets.xml";
    Presets presets;
    PresetApplication::ReadPresets(std::wstring(path.begin(), path.end()), presets);
    ASSERT_GE(presets.m_presets.size(), 3u);
    EXPECT_EQ(presets.m_presets[0].m_name, L"Custom");
    for (size_t i = 1; i < presets.m_presets.size(); ++i) {
        const Preset& p = presets.m_presets[i];
        SCOPED_TRACE(RecordingPanel::Narrow(p.m_name));
        EXPECT_FALSE(p.m_videoFormat.empty());
        EXPECT_GE(p.m_bitrateSizes.size(), 1u);
        EXPECT_LE(p.m_bitrateSizes.size(), 3u);
        RecordingPanel panel;
        ApplyPreset(panel, p);
        EXPECT_EQ(panel.previewRebuilds, 1);
        EXPECT_TRUE(panel.logs.empty());
        EXPECT_EQ(panel.popups["audio_format_combo"].Shown(), p.m_audioFormat);
    }
}

// The file reader: a missing file or one above the size limit lists nothing; a file with more
// presets than the limit keeps the first ones.
TEST(PresetApplication, ReadingLimits) {
    const std::string folder = test_support::TempFolder("presets_");
    ASSERT_FALSE(folder.empty());
    const auto wide = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
    Presets presets;
    PresetApplication::ReadPresets(wide(folder + "/none.xml"), presets);
    EXPECT_TRUE(presets.m_presets.empty());

    const auto write = [&](const std::string& name, size_t count, size_t padding) {
        FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
        std::fputs("<halvane_preset>", f);
        for (size_t i = 0; i < count; ++i)
            std::fprintf(f, "<preset><name>P%zu</name><description>%s</description></preset>", i,
                         std::string(padding, 'x').c_str());
        std::fputs("</halvane_preset>", f);
        std::fclose(f);
    };
    write("big.xml", 2, PresetApplication::kMaxPresetsFileBytes);
    PresetApplication::ReadPresets(wide(folder + "/big.xml"), presets);
    EXPECT_TRUE(presets.m_presets.empty());
    write("many.xml", PresetApplication::kMaxPresets + 10, 0);
    PresetApplication::ReadPresets(wide(folder + "/many.xml"), presets);
    ASSERT_EQ(presets.m_presets.size(), PresetApplication::kMaxPresets);
    EXPECT_EQ(presets.m_presets.back().m_name, L"P255");
    std::remove((folder + "/none.xml").c_str());
    std::remove((folder + "/big.xml").c_str());
    std::remove((folder + "/many.xml").c_str());
    rmdir(folder.c_str());
}

}  // namespace
