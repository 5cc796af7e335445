// The validator's rules for timecode, metadata, preview zoom and auto-adjust.
#include <iterator>

#include "settings/tidewell_utils.h"
#include "settings/validator.h"
#include "settings/validator_messages.h"

namespace {

using WString = Validator::WString;
namespace T = ValidatorText;

// Both ends of each range are allowed. The default texts passed to ValidateWholeInRange, 15 and
// 16, must stay inside their ranges because they are not checked again.
constexpr int kLowestInterval = 1, kHighestInterval = 30;
constexpr int kLowestLine = 11, kHighestLine = 20;
constexpr int kLowestZoom = 25, kHighestZoom = 400;
constexpr const wchar_t* kFullZoom = L"100%";

}  // namespace

// ---- timecode ----

int32_t Validator::ValidateTimecodeValues() {
    CStartupProfile& p = *m_Profile;
    // With neither source on there is nothing to stamp, so fix mode switches the feature off and
    // resets its values instead of checking them.
    if (!p.m_systemTimecode && !p.m_deviceTimecodeEnabled) {
        if (Strict()) return Fail(T::kTimecodeNoSource);
        if (Fix()) {
            p.m_timecodeEnabled = false;
            DefaultIfNoTimecode();
            Note(T::kTimecodeNoSourceFix);
        }
        return 0;
    }
    if (ValidateWholeInRange(p.m_timecodeFrameRate, kLowestInterval, kHighestInterval, L"15", T::kTimecodeInterval) < 0)
        return kValidatorFailure;
    // The rules nest: timecode leads to device timecode, and that to burning it in. Where a level
    // is off, the values below it are reset instead of checked, in strict mode as well.
    if (p.m_deviceTimecodeEnabled) return ValidateDeviceTimecodeValues();
    DefaultIfNoDeviceTimecode();
    return 0;
}

int32_t Validator::ValidateDeviceTimecodeValues() {
    CStartupProfile& p = *m_Profile;
    if (ValidateWholeInRange(p.m_verticalLineNo, kLowestLine, kHighestLine, L"16", T::kVerticalLine) < 0)
        return kValidatorFailure;
    if (p.m_burnTimecode) return ValidateBurnDeviceTimecodeValues();
    DefaultIfNoBurnDeviceTimecode();
    return 0;
}

int32_t Validator::ValidateBurnDeviceTimecodeValues() {
    TimecodePosition& position = m_Profile->m_timecodePosition;
    // Row comes first, so strict mode reports only the row when both are unrecognised. Fix mode
    // sets each unrecognised index to 0.
    if (RepairSetting(position.m_row, 0, T::kTimecodeRow.bad, T::kTimecodeRow.badFix) < 0) return kValidatorFailure;
    return RepairSetting(position.m_column, 0, T::kTimecodeColumn.bad, T::kTimecodeColumn.badFix);
}

// Each value gets at most one message, since the unusable, fractional and whole cases exclude each
// other. A zero fraction such as "12.0" does not count as a fraction and is judged as a whole
// number.
int32_t Validator::ValidateWholeInRange(WString& value, int lowest, int highest, const wchar_t* defaultText,
                                        const T::tRangeTexts& texts) {
    bool isDecimal = false;
    if (IsEmptyOrAlphaNumericOrFloat(value, isDecimal, true)) {
        if (Strict()) return Fail(texts.bad);
        if (Fix()) {
            value.assign(defaultText);
            Note(texts.badFix);
        }
        return 0;
    }
    if (isDecimal) {
        if (Strict()) return Fail(texts.decimal);
        if (Fix()) {
            SetTruncated(value);
            const int truncated = value.GetInteger();
            // Cutting can leave the value outside the range, so it is tested again. For 1 to 30,
            // "30.5" becomes 30 and is kept, "31.5" becomes 31 and then 30, and "0.5" becomes 0
            // and then 1.
            if (truncated > highest || truncated < lowest) {
                const bool above = truncated > highest;
                // The message quotes the truncated value, so it has to be built before the bound
                // overwrites it.
                Note(std::wstring(texts.decimalRangeFix) + value +
                     (above ? texts.decimalAboveEnding : texts.decimalBelowEnding));
                value = NumberText(above ? highest : lowest);
            } else {
                Note(std::wstring(texts.decimalFix) + value);
            }
        }
        return 0;
    }
    const int whole = value.GetInteger();
    // A whole number out of range goes to the nearer bound, not to the default: an interval of 45
    // becomes 30, and 0 becomes 1.
    if (whole > highest) {
        if (Strict()) return Fail(texts.above);
        if (Fix()) {
            value = NumberText(highest);
            Note(texts.aboveFix);
        }
    } else if (whole < lowest) {
        if (Strict()) return Fail(texts.below);
        if (Fix()) {
            value = NumberText(lowest);
            Note(texts.belowFix);
        }
    }
    return 0;
}

// ---- metadata ----

int32_t Validator::ValidateMetadata() {
    auto& entries = m_Profile->m_metadata;
    bool removed = false;
    // Backwards, so of several entries with one key the first stays.
    for (auto it = entries.end(); it != entries.begin();) {
        // Stepping back first keeps end() from being dereferenced. It also fits erase, which
        // returns the position after the removed entry, so the next step lands on the one before
        // it.
        --it;
        const std::wstring& key = it->first;
        bool invalid = key.empty() || TidewellUtils::IsStandardMetadataKey(key);
        // Only entries in front are compared. With keys a, b, a the last one finds the first and
        // is removed; the first then has nothing before it and stays.
        for (auto earlier = entries.begin(); !invalid && earlier != it; ++earlier) invalid = earlier->first == key;
        if (!invalid) continue;
        if (Strict()) return Fail(T::kMetadataBad);
        if (Fix()) {
            // `key` may refer into the entry being erased, so it must not be read after this.
            it = entries.erase(it);
            removed = true;
        }
    }
    // One message covers all removed entries.
    if (removed) Note(T::kMetadataBadFix);
    return 0;
}

// ---- zoom ----

bool Validator::CheckZoomInvalid(const WString& zoom, bool& isDecimal) {
    // The empty test must come first because back() needs a character. A lone "%" passes this line
    // but leaves an empty number, which the next line rejects.
    if (zoom.empty() || zoom.back() != L'%') return true;
    return IsEmptyOrAlphaNumericOrFloat(WString(zoom.substr(0, zoom.size() - 1)), isDecimal, true);
}

int32_t Validator::ValidateZoomIn() { return ValidateZoom(m_Profile->m_inputZoom, T::kZoomIn); }

int32_t Validator::ValidateZoomOut() { return ValidateZoom(m_Profile->m_outputZoom, T::kZoomOut); }

int32_t Validator::ValidateZoom(WString& zoom, const T::tZoomTexts& texts) {
    bool isDecimal = false;
    if (CheckZoomInvalid(zoom, isDecimal)) {
        if (Strict()) return Fail(texts.bad);
        if (Fix()) {
            zoom.assign(kFullZoom);
            Note(texts.badFix);
        }
        return 0;
    }
    if (isDecimal) {
        if (Strict()) return Fail(texts.decimal);
        if (Fix()) {
            // The cut at the point takes the percent sign with it, so it is put back: "150.5%"
            // becomes "150" and then "150%".
            SetTruncated(zoom);
            zoom.append(L"%");
            Note(std::wstring(texts.decimalFix) + zoom);
        }
    }
    // A truncated zoom still goes through the range test. "400.5%" ends as "400%" with one
    // message, while "24.9%" becomes "24%", is below 25 and ends as "100%" with two.
    const int percent = zoom.GetInteger();
    if (percent < kLowestZoom || percent > kHighestZoom) {
        if (Strict()) return Fail(texts.range);
        if (Fix()) {
            zoom.assign(kFullZoom);
            Note(texts.rangeFix);
        }
    }
    return 0;
}

// ---- auto-adjust ----

int32_t Validator::ValidateAutoAdjustValues() {
    CStartupProfile& p = *m_Profile;
    if (p.m_videoDatarates.size() > 1 || !p.m_streamEnabled) {
        // When both reasons apply, the one about several bit rates is reported.
        const bool multiple = p.m_videoDatarates.size() > 1;
        if (Strict()) return Fail(multiple ? T::kAutoAdjustMultiple : T::kAutoAdjustNoStream);
        if (Fix()) {
            p.m_autoAdjustEnabled = false;
            Note(multiple ? T::kAutoAdjustMultipleFix : T::kAutoAdjustNoStreamFix);
        }
        return 0;
    }

    WString& buffer = p.m_autoAdjustMaxBufferSize;
    bool isDecimal = false;
    // The range is tested on the full number before any fraction is cut, so "5.5" is above the
    // limit and becomes 5, while "2.5" becomes 2. A fraction that reaches the last branch lies
    // between 1 and 5, and cutting it cannot leave the range.
    if (IsEmptyOrAlphaNumericOrFloat(buffer, isDecimal, true)) {
        if (Strict()) return Fail(T::kMaxBufferBad);
        if (Fix()) {
            buffer.assign(L"1");
            Note(T::kMaxBufferBadFix);
        }
    } else if (buffer.GetDouble() < 1.0) {
        if (Strict()) return Fail(T::kMaxBufferBelow);
        if (Fix()) {
            buffer.assign(L"1");
            Note(T::kMaxBufferBelowFix);
        }
    } else if (buffer.GetDouble() > 5.0) {
        if (Strict()) return Fail(T::kMaxBufferAbove);
        if (Fix()) {
            buffer.assign(L"5");
            Note(T::kMaxBufferAboveFix);
        }
    } else if (isDecimal) {
        if (Strict()) return Fail(T::kMaxBufferDecimal);
        if (Fix()) {
            SetTruncated(buffer);
            Note(std::wstring(T::kMaxBufferDecimalFix) + buffer);
        }
    }

    // After a fix exactly one mode is on, and dropping frames wins in both repairs. The minimum
    // bit rate below is therefore checked only for a profile that came with quality reduction
    // alone.
    if (p.m_dropFramesEnabled && p.m_degradeQualityEnabled) {
        if (Strict()) return Fail(T::kAutoAdjustBothModes);
        if (Fix()) {
            p.m_degradeQualityEnabled = false;
            Note(T::kAutoAdjustBothModesFix);
        }
    } else if (!p.m_dropFramesEnabled && !p.m_degradeQualityEnabled) {
        if (Strict()) return Fail(T::kAutoAdjustNoMode);
        if (Fix()) {
            p.m_dropFramesEnabled = true;
            Note(T::kAutoAdjustNoModeFix);
        }
    }
    if (!p.m_degradeQualityEnabled) return 0;

    WString& minimum = p.m_minVideoBitrate;
    // The list may be empty here, since only more than one entry was ruled out above, and front()
    // would then be undefined.
    const WString first = p.m_videoDatarates.empty() ? WString() : p.m_videoDatarates.front();
    const int video = first.GetInteger();
    // Integer division rounds down: a bit rate of 351 gives a minimum of 175.
    const WString half = NumberText(video / 2);
    // With a video bit rate of 300, "abc" and "0" become 150, "300.5" is above and becomes 300,
    // and "100.5" becomes 100. Testing the upper limit before the fraction means a value cut later
    // is already within it.
    if (IsEmptyOrAlphaNumericOrFloat(minimum, isDecimal, true)) {
        if (Strict()) return Fail(T::kMinBitrateBad);
        if (Fix()) {
            minimum = half;
            Note(std::wstring(T::kMinBitrateBadFix) + half);
        }
    } else if (minimum.GetDouble() == 0.0) {
        if (Strict()) return Fail(T::kMinBitrateZero);
        if (Fix()) {
            minimum = half;
            Note(std::wstring(T::kMinBitrateZeroFix) + half);
        }
    } else if (minimum.GetDouble() > video) {
        if (Strict()) return Fail(T::kMinBitrateAbove);
        if (Fix()) {
            minimum = first;
            Note(std::wstring(T::kMinBitrateAboveFix) + first);
        }
    } else if (isDecimal) {
        if (Strict()) return Fail(T::kMinBitrateDecimal);
        if (Fix()) {
            SetTruncated(minimum);
            Note(std::wstring(T::kMinBitrateDecimalFix) + minimum);
            // A fraction below 1 truncates to 0, which is no minimum either: it is repaired as a 0.
            if (minimum.GetInteger() == 0) {
                // "0.5" at a bit rate of 300 ends as 150 with two messages, one for the cut and
                // one for the zero.
                minimum = half;
                Note(std::wstring(T::kMinBitrateZeroFix) + half);
            }
        }
    }
    return 0;
}
