// The settings panel's values: every encoding setting as the panel holds it (texts as shown in
// UTF-16, indexes and flags), with the small answers computed from them alone. CTabSettings is
// made of them and exchanges them with its controls; the profile exchange reads and writes them.
//
// Contract: plain values; no state beyond the members; used on the UI thread by the panel and the
// main window, anywhere by tests.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

struct SettingsValues {
    // One multi-bit-rate row: its check box, the bit rate as shown (kbps), the output size.
    struct tBitrateSizeInfo {
        bool enabled = false;
        std::u16string bitrate;
        int width = 0;
        int height = 0;
        bool operator==(const tBitrateSizeInfo&) const = default;
    };

    // 1 Baseline, 2 Main, 3 any other index.
    int GetProfile() const;
    // The level's number from the level index (1b is 1.6); 0 for an index outside the list.
    float GetLevel() const;
    // 1 mono, 2 stereo, 3 parametric stereo.
    int GetAudioChannels() const;
    // 1 VP6 (also for an unknown text), 2 H.264.
    int GetVideoFormat() const;
    // 1 MP3 (also for an unknown text) to 4 HE-AAC.
    int GetAudioFormat() const;
    int GetNoOfMBRSettingsInUse() const;
    // The input size's width and height: `start` when the text does not read as width x height,
    // (0, 0) when it is empty.
    std::pair<int, int> InputSize(std::pair<int, int> start) const;

    std::u16string presetName;
    bool videoOn = true;
    std::u16string videoDevice;
    std::u16string videoFormat;
    // Keyframe frequency, quality, noise reduction, datarate window, CPU usage: indexes into the
    // advanced VP6 dialog's lists.
    std::array<int, 5> vp6Options{4, 2, 0, 2, 3};
    int h264Profile = 0;  // 0 Baseline, 1 Main
    int h264Level = 9;    // index into the level list (9 is 3.1)
    int h264Keyframe = 4;
    std::u16string frameRate;
    std::u16string inputSize;
    bool maintainAspect = true;
    std::vector<tBitrateSizeInfo> bitrateRows;
    bool cropOn = false;
    int cropTop = 0, cropBottom = 0, cropLeft = 0, cropRight = 0;
    bool deinterlaceOn = false;
    bool audioOn = true;
    std::u16string audioDevice;
    std::u16string audioFormat;
    int channelIndex = 0;  // 0 mono, 1 stereo, 2 parametric stereo
    std::u16string sampleRate;
    std::u16string audioBitrate;
    int volume = 75;
    bool streamOn = true;
    std::u16string primaryUrl, backupUrl, streamName;
    bool saveOn = true;
    std::u16string outputFile;
    bool limitBySizeOn = false;
    std::u16string maxFileSize = u"10";
    bool limitByDurationOn = false;
    int durationHours = 1, durationMinutes = 0;
    bool autoAdjustOn = false;
    std::u16string maxBufferSize = u"1";
    bool dropFrames = true;  // else the degrade-quality radio
    std::u16string minVideoBitrate;
    bool preserve = false;
    bool timecodeOn = false;
    bool burnTimecode = false;
    int verticalLine = 16;
    int timecodeInterval = 15;
    int timecodeRow = 0, timecodeColumn = 0;
    bool systemTimecode = true;
    bool deviceTimecode = true;
};
