// The advanced encoder settings and burn-in position records: text to index and back.
#include "settings/encoder_settings.h"

#include "base/system/assertion.h"
#include "engine/config/h264_levels.h"
#include "settings/encoder_setting_texts.h"

namespace {

using namespace EncoderSettingTexts;
using WString = velkor::common::TWString<wchar_t>;

// The field is overwritten even on failure: an unknown text replaces the earlier index with -1, so
// a caller that wants to keep the old value must save it first.
template <size_t N>
bool set_index(int32_t& field, const std::array<const wchar_t*, N>& list, const WString& text) {
    field = Find(list, text.c_str());
    return field >= 0;
}

// For -1 or another index outside the list, At gives null and the output keeps what it held. A
// caller reusing one string for several getters would then see the previous getter's text.
template <size_t N>
void get_text(int32_t field, const std::array<const wchar_t*, N>& list, WString& text) {
    if (const wchar_t* entry = At(list, field)) text.assign(entry);
}

// These are positions in the text lists, not seconds or level numbers, and must move with the
// lists.
constexpr int32_t kDefaultKeyframeFrequency = 4;  // "5 Seconds"
constexpr int32_t kDefaultLevelIndex = 9;         // "3.1"

}  // namespace

// ---- EncoderSettings ----

void EncoderSettings::SetDefaultValues() {
    // Read through the lists, these defaults are "5 Seconds", "Good Quality - Good Framerate",
    // "None", "Medium" and "Dedicated". The constructor relies on this method to give each field
    // its first value.
    m_keyframeFrequency = kDefaultKeyframeFrequency;
    m_quality = 2;
    m_noiseReduction = 0;
    m_datarateWindow = 2;
    m_cpuUsage = 3;
}

bool EncoderSettings::setKeyframeFrequency(const WString& t) {
    return set_index(m_keyframeFrequency, strMapVP6KeyframeFrequency, t);
}
bool EncoderSettings::setQuality(const WString& t) { return set_index(m_quality, strMapVP6Quality, t); }
bool EncoderSettings::setNoiseReduction(const WString& t) {
    return set_index(m_noiseReduction, strMapVP6NoiseReduction, t);
}
bool EncoderSettings::setDatarateWindow(const WString& t) {
    return set_index(m_datarateWindow, strMapVP6DatarateWindow, t);
}
bool EncoderSettings::setCPUUsage(const WString& t) { return set_index(m_cpuUsage, strMapVP6CPUUsage, t); }
void EncoderSettings::getKeyframeFrequency(WString& t) const {
    get_text(m_keyframeFrequency, strMapVP6KeyframeFrequency, t);
}
void EncoderSettings::getQuality(WString& t) const { get_text(m_quality, strMapVP6Quality, t); }
void EncoderSettings::getNoiseReduction(WString& t) const { get_text(m_noiseReduction, strMapVP6NoiseReduction, t); }
void EncoderSettings::getDatarateWindow(WString& t) const { get_text(m_datarateWindow, strMapVP6DatarateWindow, t); }
void EncoderSettings::getCPUUsage(WString& t) const { get_text(m_cpuUsage, strMapVP6CPUUsage, t); }

// ---- H264EncoderSettings ----

void H264EncoderSettings::SetDefaultValues() {
    m_levelIndex = kDefaultLevelIndex;
    m_profile = kBaseline;
    m_keyframeFrequency = kDefaultKeyframeFrequency;
}

// The profile has no text list, so it is compared here directly instead of through set_index; its
// failure value is 2 rather than -1.
bool H264EncoderSettings::setProfile(const WString& text) {
    if (text.EqualNoCase(WString(L"Baseline"))) {
        m_profile = kBaseline;
        return true;
    }
    if (text.EqualNoCase(WString(L"Main"))) {
        m_profile = kMain;
        return true;
    }
    m_profile = kUnknownProfile;
    return false;
}

void H264EncoderSettings::getProfile(WString& text) const {
    // An unknown profile is logged and the method goes on; neither assignment below then applies,
    // so the output stays as it was.
    if (m_profile != kBaseline && m_profile != kMain)
        WriteToLog(__FILE__, __LINE__, "(m_profile == kBaseline) || (m_profile == kMain)");
    if (m_profile == kBaseline) text.assign(L"Baseline");
    if (m_profile == kMain) text.assign(L"Main");
}

// Matching ignores case, so "1B" also finds index 1, while "3" finds nothing because only whole
// texts count.
bool H264EncoderSettings::setLevel(const WString& text) { return set_index(m_levelIndex, str_h264_supported_levels, text); }

void H264EncoderSettings::getLevel(WString& text) const { get_text(m_levelIndex, str_h264_supported_levels, text); }

bool H264EncoderSettings::setKeyframeFrequency(const WString& t) {
    return set_index(m_keyframeFrequency, strMapH264KeyframeFrequency, t);
}

void H264EncoderSettings::getKeyframeFrequency(WString& t) const {
    get_text(m_keyframeFrequency, strMapH264KeyframeFrequency, t);
}

// Unlike setLevel, this stores nothing and hides a failure: "9.9" gives 9, the same answer as
// "3.1". Use setLevel where an unknown text must be noticed.
int32_t H264EncoderSettings::GetLevelIndex(const WString& text) {
    const int index = Find(str_h264_supported_levels, text.c_str());
    return index >= 0 ? index : kDefaultLevelIndex;
}

// The index found in the text list is used in the engine's number table, so both must keep the
// same order. The range test comes before the cast, because -1 turned into size_t would be a huge
// index.
float H264EncoderSettings::Level() const {
    return m_levelIndex >= 0 && m_levelIndex < TWCore::kH264LevelCount
               ? TWCore::h264_supported_levels[static_cast<size_t>(m_levelIndex)]
               : -1.0f;
}

// An index outside the engine's table is stored as -1, the same unset state a failed setLevel
// leaves, so Level() then answers -1.0.
bool H264EncoderSettings::SetLevelIndex(int32_t index) {
    m_levelIndex = index >= 0 && index < TWCore::kH264LevelCount ? index : -1;
    return m_levelIndex >= 0;
}

// ---- TimecodePosition ----

void TimecodePosition::SetDefaultValues() {
    m_row = 0;
    m_column = 0;
}

// Row and column are stored separately: a row text that fails leaves the column as it was, and the
// other way round.
bool TimecodePosition::setTimecodeRow(const WString& t) { return set_index(m_row, strMapRow, t); }
bool TimecodePosition::setTimecodeColumn(const WString& t) { return set_index(m_column, strMapColumn, t); }
void TimecodePosition::getTimecodeRow(WString& t) const { get_text(m_row, strMapRow, t); }
void TimecodePosition::getTimecodeColumn(WString& t) const { get_text(m_column, strMapColumn, t); }
