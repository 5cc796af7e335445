// EncoderSettings (VP6), H264EncoderSettings and TimecodePosition: the advanced encoder settings and
// the timecode burn-in position of a session profile, kept as indices into the text lists of
// settings/encoder_setting_texts.h and translated from and to those texts.
//
// Contract
// - Plain value records, copied member by member; used by one thread at a time.
// - Setters match their text without regard to case (whole text, no trimming), store the index and
//   return true; an unknown text stores -1 (the profile 2) and returns false, touching no other field.
// - Getters assign the stored index's text; when the index has no text (a failed setter) they read
//   nothing and leave their output as it was.
// - The H.264 level is an index into the engine's level list (h264_supported_levels), so no float
//   comparison decides it; Level() gives its number (1b is 1.6), -1.0 when unset.
#pragma once

#include "base/text/string.h"

class EncoderSettings {
public:
    using WString = velkor::common::TWString<wchar_t>;

    EncoderSettings() { SetDefaultValues(); }
    void SetDefaultValues();

    bool setKeyframeFrequency(const WString& text);
    bool setQuality(const WString& text);
    bool setNoiseReduction(const WString& text);
    bool setDatarateWindow(const WString& text);
    bool setCPUUsage(const WString& text);
    void getKeyframeFrequency(WString& text) const;
    void getQuality(WString& text) const;
    void getNoiseReduction(WString& text) const;
    void getDatarateWindow(WString& text) const;
    void getCPUUsage(WString& text) const;

    int32_t m_keyframeFrequency;
    int32_t m_quality;
    int32_t m_noiseReduction;
    int32_t m_datarateWindow;
    int32_t m_cpuUsage;
};

class H264EncoderSettings {
public:
    using WString = velkor::common::TWString<wchar_t>;
    enum eProfile : int32_t { kBaseline = 0, kMain = 1, kUnknownProfile = 2 };

    H264EncoderSettings() { SetDefaultValues(); }
    void SetDefaultValues();

    bool setProfile(const WString& text);
    void getProfile(WString& text) const;
    bool setLevel(const WString& text);
    void getLevel(WString& text) const;
    bool setKeyframeFrequency(const WString& text);
    void getKeyframeFrequency(WString& text) const;

    // Index of the first level text equal to `text` without regard to case; 9 ("3.1") when none is.
    static int32_t GetLevelIndex(const WString& text);

    // The level's number (1b is 1.6), or -1.0 when the last setLevel failed.
    float Level() const;
    int32_t LevelIndex() const { return m_levelIndex; }
    // Puts a level of the list in place (the validator's defaults); false and -1 for another index.
    bool SetLevelIndex(int32_t index);

    int32_t m_levelIndex;  // into h264_supported_levels; -1 after a failed setLevel
    eProfile m_profile;
    int32_t m_keyframeFrequency;
};

class TimecodePosition {
public:
    using WString = velkor::common::TWString<wchar_t>;

    TimecodePosition() { SetDefaultValues(); }
    void SetDefaultValues();

    bool setTimecodeRow(const WString& text);
    bool setTimecodeColumn(const WString& text);
    void getTimecodeRow(WString& text) const;
    void getTimecodeColumn(WString& text) const;

    int32_t m_row;
    int32_t m_column;
};
