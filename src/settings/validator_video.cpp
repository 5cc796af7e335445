// The validator's video rules: device, capture size, format, frame rate, crop, advanced encoder
// settings, bit rates, output sizes, deinterlacing and the H.264 level.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/system/assertion.h"
#include "engine/config/h264_levels.h"
#include "settings/validator.h"
#include "settings/validator_messages.h"

namespace {

using WString = Validator::WString;
namespace T = ValidatorText;

// Checks the video part of the profile in m_Profile and, where allowed, repairs it in place. When
// Strict() holds, a finding ends the method through Fail; when Fix() holds, the value is replaced
// and Note records it; when neither holds, the finding passes and the value stays. The methods
// share state through the profile: crop and padded output sizes read the capture size, output
// sizes are paired by position with the bit rates, and the level is computed from frame rate, bit
// rates and output sizes. Run a method after those whose values it reads, or it judges values that
// a later repair changes.
constexpr const wchar_t* kDefaultWidth = L"320";
constexpr const wchar_t* kDefaultHeight = L"240";
constexpr const wchar_t* kDefaultFrameRate = L"15";
// The text and the number of a default must change together: the text is stored in the profile,
// while the number is compared with the device's rates or printed in the message.
constexpr double kDefaultFrameRateValue = 15.0;
constexpr const wchar_t* kDefaultBitrate = L"500";
constexpr int kDefaultBitrateValue = 500;
constexpr int kSourceMpeg2Program = 5;
constexpr int kSourceMpeg2Transport = 6;
constexpr int kDefaultKeyframeIndex = 4;  // 5 seconds
constexpr uint32_t kDefaultMaxStreams = 3;
constexpr uint32_t kLargestMaxStreams = 10;
// All four bounds are even. ValidateVideoOutputSize clamps to them after making sizes even, so an
// odd bound here would bring odd sizes back.
constexpr int kMinWidth = 80, kMaxWidth = 1920, kMinHeight = 60, kMaxHeight = 1080;
constexpr int kMinCropWidth = 80, kMinCropHeight = 60;

// A decimal such as 320.5 is not bad in itself: the result is false with isDecimal set, and
// callers that need whole numbers deal with it in a step of their own.
bool is_bad(const WString& value, bool& isDecimal) {
    return Validator::IsEmptyOrAlphaNumericOrFloat(value, isDecimal, true);
}

}  // namespace

// Ranks candidate sizes without a square root, since squares keep the order of distances. From
// 700x500, 640x480 scores 3600 + 400 = 4000 and 800x600 scores 10000 + 10000 = 20000, so the first
// is nearer.
uint64_t Validator::SquaredDistance(int64_t a, int64_t b, int64_t c, int64_t d) {
    // Differences of int values stay within 2^32, so each square fits in 64 bits unsigned; the sum
    // saturates rather than wraps.
    const uint64_t dx = static_cast<uint64_t>(c > a ? c - a : a - c);
    const uint64_t dy = static_cast<uint64_t>(d > b ? d - b : b - d);
    const uint64_t x = dx * dx, y = dy * dy;
    // The test subtracts from the maximum instead of adding first, because an unsigned sum would
    // already have wrapped to a small number and made the farthest size look nearest.
    return x > std::numeric_limits<uint64_t>::max() - y ? std::numeric_limits<uint64_t>::max() : x + y;
}

// Treats a negative index as "nothing chosen" and leaves an index of 0 or more as it is, with no
// upper bound tested. Only the strict path returns Fail's result; callers stop on a negative one
// and otherwise carry on with the next setting.
int32_t Validator::RepairSetting(int32_t& index, int32_t value, const wchar_t* text, const wchar_t* fixText) {
    if (index >= 0) return 0;
    if (Strict()) return Fail(text);
    if (Fix()) {
        index = value;
        Note(fixText);
    }
    return 0;
}

int32_t Validator::ValidateVideoSize() {
    CStartupProfile& p = *m_Profile;
    const int source = m_devices.GetVideoSourceFormat(p.m_videoDevice);
    // For these two source formats the default size replaces whatever the profile holds, in any
    // mode and without a message, and the device's size list is not consulted.
    if (source == kSourceMpeg2Program || source == kSourceMpeg2Transport) {
        p.m_videoWidth.assign(kDefaultWidth);
        p.m_videoHeight.assign(kDefaultHeight);
        return 0;
    }

    bool widthDecimal = false, heightDecimal = false;
    // The second call is skipped when the width is bad, so heightDecimal means something only in
    // the else branch, where both calls have run.
    if (is_bad(p.m_videoWidth, widthDecimal) || is_bad(p.m_videoHeight, heightDecimal)) {
        if (Strict()) return Fail(T::kSizeBad);
        if (Fix()) {
            Note(T::kSizeBadFix);
            p.m_videoWidth.assign(kDefaultWidth);
            p.m_videoHeight.assign(kDefaultHeight);
        }
    } else {
        if (widthDecimal) {
            if (Strict()) return Fail(T::kWidthDecimal);
            if (Fix()) {
                SetTruncated(p.m_videoWidth);
                Note(std::wstring(T::kWidthDecimalFix) + p.m_videoWidth);
            }
        }
        if (heightDecimal) {
            if (Strict()) return Fail(T::kHeightDecimal);
            if (Fix()) {
                SetTruncated(p.m_videoHeight);
                Note(std::wstring(T::kHeightDecimalFix) + p.m_videoHeight);
            }
        }
    }

    const std::vector<std::pair<int, int>> sizes = m_devices.GetSupportedVideoSize(p.m_videoDevice);
    // Without a list there is nothing to choose from, so this fails in fix mode too.
    if (sizes.empty()) return Fail(T::kDeviceNoSizes);

    // Read after the repairs above, so a default or truncated size must still be one the device
    // offers, and one call can record two notes.
    const int w = p.m_videoWidth.GetInteger(), h = p.m_videoHeight.GetInteger();
    if (std::find(sizes.begin(), sizes.end(), std::make_pair(w, h)) != sizes.end()) return 0;
    // The nearest size; the earlier one wins a tie.
    std::pair<int, int> nearest = sizes.front();
    // The search starts from the first size and meets it again in the loop; the strict comparison
    // makes that harmless and keeps the earlier of two equal distances.
    uint64_t best = SquaredDistance(w, h, nearest.first, nearest.second);
    for (const auto& size : sizes) {
        const uint64_t distance = SquaredDistance(w, h, size.first, size.second);
        if (distance < best) {
            best = distance;
            nearest = size;
        }
    }
    if (Strict())
        return Fail(Formatted(T::kSizeUnsupported, p.m_videoWidth.c_str(), p.m_videoHeight.c_str()));
    if (Fix()) {
        // The message quotes the old width and height, so it has to be built before the two
        // assignments below overwrite them.
        Note(Formatted(T::kSizeUnsupportedFix, p.m_videoWidth.c_str(), p.m_videoHeight.c_str(), nearest.first,
                       nearest.second));
        p.m_videoWidth = NumberText(nearest.first);
        p.m_videoHeight = NumberText(nearest.second);
    }
    return 0;
}

int32_t Validator::ValidateVideoFormat() {
    CStartupProfile& p = *m_Profile;
    // Only 3 is refused. Its replacement, 1, is the format for which
    // ValidateVideoAdvancedEncoderSettings checks the VP6 settings, so a repair here changes which
    // settings are checked afterwards.
    if (p.m_videoFormat != 3) return 0;
    if (Strict()) return Fail(T::kVideoFormatBad);
    if (Fix()) {
        p.m_videoFormat = 1;
        Note(T::kVideoFormatBadFix);
    }
    return 0;
}

namespace {

// The offered rate nearest `x`; the earlier one wins a tie. `rates` is not empty.
double nearest_rate(const std::vector<double>& rates, double x) {
    double nearest = rates.front();
    double best = (nearest - x) * (nearest - x);
    for (double rate : rates) {
        const double distance = (rate - x) * (rate - x);
        // With rates 30, 15 and 10 and x = 12.5 the squared distances are 306.25, 6.25 and 6.25;
        // the strict comparison keeps 15, which comes before 10.
        if (distance < best) {
            best = distance;
            nearest = rate;
        }
    }
    return nearest;
}

}  // namespace

int32_t Validator::ValidateVideoFrameRate() {
    CStartupProfile& p = *m_Profile;
    bool isDecimal = false;
    // isDecimal is ignored afterwards because a fractional frame rate is legitimate.
    if (is_bad(p.m_videoFrameRate, isDecimal)) {
        if (Strict()) return Fail(T::kFrameRateBad);
        if (Fix()) {
            p.m_videoFrameRate.assign(kDefaultFrameRate);
            Note(T::kFrameRateBadFix);
        }
    }

    const std::vector<double> rates = m_devices.GetSupportedFrameRate(p.m_videoDevice);
    if (rates.empty()) return Fail(T::kDeviceNoFrameRates);

    const double f = p.m_videoFrameRate.GetDouble();
    // An exact match is needed to pass. The default stored above goes through the same test, so on
    // a device without 15 it is replaced again by a rate the device has.
    if (std::find(rates.begin(), rates.end(), f) != rates.end()) return 0;

    // A positive rate is moved to its nearest neighbour. Zero or less says nothing about the
    // wanted speed, so the branch below searches around the default instead.
    if (f > 0) {
        if (Strict()) return Fail(Formatted(T::kFrameRateUnsupported, f));
        if (Fix()) {
            const double nearest = nearest_rate(rates, f);
            p.m_videoFrameRate = Formatted(L"%2.2f", nearest);
            Note(Formatted(T::kFrameRateUnsupportedFix, f, nearest));
        }
        return 0;
    }
    if (Strict()) return Fail(Formatted(T::kFrameRateZero, f));
    if (Fix()) {
        // The default rate when the device offers it, else the device's rate nearest to it; the
        // message names the rate that is stored.
        const double chosen = nearest_rate(rates, kDefaultFrameRateValue);
        p.m_videoFrameRate = chosen == kDefaultFrameRateValue ? WString(kDefaultFrameRate) : Formatted(L"%2.2f", chosen);
        Note(Formatted(T::kFrameRateZeroFix, f, chosen));
    }
    return 0;
}

int32_t Validator::ValidateCropValues() {
    CStartupProfile& p = *m_Profile;
    // Holds a pointer into the profile, so a repair through value changes the profile itself.
    // reset marks a side already set to 0, which the later size checks then leave alone.
    struct tSide {
        WString* value;
        const T::tCropTexts* texts;
        bool decimal = false;
        bool reset = false;
    };
    // The order matters: the size check below takes indexes 0 and 1 as horizontal and compares
    // them with the width, and 2 and 3 with the height.
    tSide sides[4] = {{&p.m_cropLeft, &T::kCropLeft}, {&p.m_cropRight, &T::kCropRight},
                      {&p.m_cropTop, &T::kCropTop}, {&p.m_cropBottom, &T::kCropBottom}};
    tSide &left = sides[0], &right = sides[1], &top = sides[2], &bottom = sides[3];

    for (tSide& side : sides) {
        if (!is_bad(*side.value, side.decimal)) continue;
        if (Strict()) return Fail(side.texts->bad);
        if (Fix()) {
            side.value->assign(L"0");
            side.reset = true;
            Note(side.texts->badFix);
        }
    }
    // A second pass, so in strict mode a bad value on any side is reported before a decimal on
    // another.
    for (tSide& side : sides) {
        if (!side.decimal) continue;
        if (Strict()) return Fail(side.texts->decimal);
        if (Fix()) {
            SetTruncated(*side.value);
            Note(std::wstring(side.texts->decimalFix) + *side.value);
        }
    }
    const int64_t W = p.m_videoWidth.GetInteger(), H = p.m_videoHeight.GetInteger();
    for (int k = 0; k < 4; ++k) {
        tSide& side = sides[k];
        // A crop equal to the whole size passes here and is caught by the window check: with a
        // width of 320 and a left crop of 320, at most 0 columns remain unless the right crop is
        // negative.
        if (side.reset || side.value->GetInteger() <= (k < 2 ? W : H)) continue;
        if (Strict()) return Fail(side.texts->tooLarge);
        if (Fix()) {
            side.value->assign(L"0");
            side.reset = true;
            Note(side.texts->tooLargeFix);
        }
    }
    // The picture left after both crops, computed in 64 bits because two large int values could
    // overflow when added.
    auto window = [](int64_t whole, const tSide& a, const tSide& b) {
        return whole - (static_cast<int64_t>(a.value->GetInteger()) + b.value->GetInteger());
    };
    // For a width of 320 with crops of 200 and 100, 20 columns remain, fewer than 80. Neither side
    // alone is to blame, so both go back to 0. The check is skipped when a side has been reset
    // already.
    if (!left.reset && !right.reset && window(W, left, right) < kMinCropWidth) {
        if (Strict()) return Fail(T::kCropWidth);
        if (Fix()) {
            left.value->assign(L"0");
            right.value->assign(L"0");
            Note(T::kCropWidthFix);
        }
    }
    if (!top.reset && !bottom.reset && window(H, top, bottom) < kMinCropHeight) {
        if (Strict()) return Fail(T::kCropHeight);
        if (Fix()) {
            top.value->assign(L"0");
            bottom.value->assign(L"0");
            Note(T::kCropHeightFix);
        }
    }
    return 0;
}

int32_t Validator::ValidateVideoAdvancedEncoderSettings() {
    CStartupProfile& p = *m_Profile;
    if (p.m_videoFormat == 2) {
        H264EncoderSettings& h264 = p.m_h264Settings;
        // For version 1 the index is set in any mode, unless the strict check fails first. The
        // key-frame repair at the end of this branch therefore finds nothing to do for such
        // documents.
        if (m_documentVersion == 1) {
            // Older profiles had no key-frame choice for H.264: it is always 5 seconds.
            if (h264.m_keyframeFrequency != -1) {
                if (Strict()) return Fail(T::kNoKeyframeExpected);
                if (Fix()) Note(T::kNoKeyframeExpected);
            }
            h264.m_keyframeFrequency = kDefaultKeyframeIndex;
        }
        if (h264.m_profile != H264EncoderSettings::kBaseline && h264.m_profile != H264EncoderSettings::kMain) {
            if (Strict()) return Fail(T::kH264Profile.bad);
            if (Fix()) {
                h264.m_profile = H264EncoderSettings::kBaseline;
                Note(T::kH264Profile.badFix);
            }
        }
        // The stored value is an index into the level list, not the level number, hence the
        // conversion of 3.1. ValidateLevel may raise this choice later.
        if (RepairSetting(h264.m_levelIndex, TWCore::H264LevelIndex(3.1f), T::kH264Level.bad, T::kH264Level.badFix) < 0)
            return kValidatorFailure;
        return RepairSetting(h264.m_keyframeFrequency, kDefaultKeyframeIndex, T::kH264Keyframe.bad,
                             T::kH264Keyframe.badFix);
    }
    if (p.m_videoFormat == 1) {
        EncoderSettings& vp6 = p.m_vp6Settings;
        // Each row gives the setting to check, the index stored if it is negative, and its texts.
        // The pointers reach into the profile, and in strict mode the first negative setting in
        // this order is the one reported.
        const struct {
            int32_t* index;
            int32_t value;
            const T::tSettingTexts& texts;
        } rows[] = {
            {&vp6.m_keyframeFrequency, kDefaultKeyframeIndex, T::kVP6Keyframe},
            {&vp6.m_quality, 2, T::kVP6Quality},
            {&vp6.m_noiseReduction, 0, T::kVP6NoiseReduction},
            {&vp6.m_datarateWindow, 2, T::kVP6DatarateWindow},
            {&vp6.m_cpuUsage, 3, T::kVP6CPUUsage},
        };
        for (const auto& row : rows)
            if (RepairSetting(*row.index, row.value, row.texts.bad, row.texts.badFix) < 0) return kValidatorFailure;
    }
    return 0;
}

int32_t Validator::ValidateVideoBitrate() {
    CStartupProfile& p = *m_Profile;
    uint32_t most = kDefaultMaxStreams;
    // The configuration's limit counts only when both flags are set and the number is positive. A
    // configured 25 gives 10, a configured 0 keeps the default of 3.
    if (m_ConfigProfile && m_ConfigProfile->m_mbrConfigured && m_ConfigProfile->m_maxStreamsConfigured) {
        const int configured = m_ConfigProfile->m_maxStreams.GetInteger();
        if (configured > 0)
            most = std::min(static_cast<uint32_t>(configured), kLargestMaxStreams);
    }

    std::list<WString>& rates = p.m_videoDatarates;
    if (rates.empty()) {
        if (Strict()) return Fail(Formatted(T::kNoBitrates, most));
        if (Fix()) {
            rates.emplace_back(kDefaultBitrate);
            Note(Formatted(T::kNoBitratesFix, most));
        }
    }
    if (rates.size() > most) {
        if (Strict()) return Fail(Formatted(T::kTooManyBitrates, most, most));
        if (Fix()) {
            // Drops rates from the end of the list, so the first ones keep their positions and the
            // output sizes paired with them.
            rates.resize(most);
            Note(Formatted(T::kTooManyBitratesFix, most, most));
        }
    }

    const int highest = p.m_videoFormat == 2 ? 240000 : 20000;
    int position = 0;
    // Positions count from 1 because they appear in messages. In fix mode one rate can pass
    // through several repairs, since the later tests read the text the earlier ones left.
    for (WString& rate : rates) {
        ++position;
        bool isDecimal = false;
        if (is_bad(rate, isDecimal)) {
            if (Strict()) return Fail(Formatted(T::kBitrateBad, position));
            if (Fix()) {
                rate.assign(kDefaultBitrate);
                Note(Formatted(T::kBitrateBadFix, position));
            }
        }
        if (isDecimal) {
            if (Strict()) return Fail(Formatted(T::kBitrateDecimal, position));
            if (Fix()) {
                SetTruncated(rate);
                Note(Formatted(T::kBitrateDecimalFix, position).append(rate));
            }
        }
        // Read after truncation, so a rate whose whole part is 0 falls below 1 and gets the
        // default. The message below still quotes this value, not the replacement.
        const int value = rate.GetInteger();
        if (value < 1 || value > highest) {
            if (Strict()) return Fail(Formatted(T::kBitrateRange, value, position));
            if (Fix()) {
                rate.assign(kDefaultBitrate);
                Note(Formatted(T::kBitrateRangeFix, value, position, kDefaultBitrateValue));
            }
        }
    }
    return 0;
}

int32_t Validator::ValidateVideoOutputSize() {
    CStartupProfile& p = *m_Profile;
    std::list<CStartupProfile::tStrSize>& sizes = p.m_outputSizes;
    std::list<WString>& rates = p.m_videoDatarates;
    // Version 1 documents carry no output sizes and one bit rate; version 2 documents carry one
    // size per rate. For other versions neither count is checked, though missing sizes are still
    // filled in.
    const bool older = m_documentVersion == 1, current = m_documentVersion == 2;

    if (Strict()) {
        if (older && !sizes.empty()) return Fail(T::kNoOutputSizeExpected);
        if (older && rates.size() != 1) return Fail(T::kOneBitrateExpected);
        if (current && sizes.size() != rates.size()) return Fail(T::kSizeCount);
    } else if (Fix()) {
        if (older && !sizes.empty()) {
            Note(T::kNoOutputSizeExpected);
            sizes.clear();
        }
        if (older && rates.size() > 1) {
            rates.resize(1);
            Note(T::kOneBitrateExpectedFix);
        }
        if (current && sizes.size() > rates.size()) {
            sizes.resize(rates.size());
            Note(T::kSizeCountExtraFix);
        } else if (current && sizes.size() < rates.size()) {
            // Records the shortage only. The loop after this block fills the gap in any mode with
            // copies of the capture size, which is also how a version 1 document gets its single
            // size.
            Note(T::kSizeCountMissingFix);
        }
    }
    while (sizes.size() < rates.size()) sizes.push_back({p.m_videoWidth, p.m_videoHeight});

    int position = 0;
    for (CStartupProfile::tStrSize& size : sizes) {
        ++position;
        bool widthDecimal = false, heightDecimal = false;
        if (is_bad(size.m_width, widthDecimal) || is_bad(size.m_height, heightDecimal)) {
            if (Strict()) return Fail(Formatted(T::kOutputSizeBad, position));
            if (Fix()) {
                size = {p.m_videoWidth, p.m_videoHeight};
                Note(Formatted(T::kOutputSizeBadFix, position));
            }
        }
        // The flags are worked out again because the first test may have stopped at the width, and
        // because the repair may have put a capture size in place that is itself decimal.
        is_bad(size.m_width, widthDecimal);
        is_bad(size.m_height, heightDecimal);
        if (widthDecimal || heightDecimal) {
            if (Strict()) return Fail(Formatted(T::kOutputSizeDecimal, position));
            if (Fix()) {
                SetTruncated(size.m_width);
                SetTruncated(size.m_height);
                Note(Formatted(T::kOutputSizeDecimalFix, position));
            }
        }
    }

    // Both findings come before any repair, so a size made even can still be reported out of range.
    bool odd = false, outOfRange = false;
    for (const CStartupProfile::tStrSize& size : sizes) {
        const int w = size.m_width.GetInteger(), h = size.m_height.GetInteger();
        odd = odd || w % 2 != 0 || h % 2 != 0;
        outOfRange = outOfRange || w < kMinWidth || w > kMaxWidth || h < kMinHeight || h > kMaxHeight;
    }
    if (odd) {
        if (Strict()) return Fail(T::kOutputSizeOdd);
        if (Fix()) {
            for (CStartupProfile::tStrSize& size : sizes) {
                for (WString* value : {&size.m_width, &size.m_height}) {
                    const int v = value->GetInteger();
                    // Moves one step towards zero: 321 becomes 320 and -3 becomes -2. The
                    // remainder of a negative odd number is -1, so the test compares with 0, not
                    // 1.
                    if (v % 2 != 0) *value = NumberText(v > 0 ? v - 1 : v + 1);
                }
            }
            Note(T::kOutputSizeOddFix);
        }
    }
    if (outOfRange) {
        if (Strict()) return Fail(T::kOutputSizeRange);
        if (Fix()) {
            // Sizes are read afresh because they may just have been made even. A width of 79
            // became 78 and is now raised to 80; 1921 became 1920 and stays, though the range note
            // is still recorded.
            for (CStartupProfile::tStrSize& size : sizes) {
                const int w = size.m_width.GetInteger(), h = size.m_height.GetInteger();
                if (w < kMinWidth || w > kMaxWidth) size.m_width = NumberText(std::clamp(w, kMinWidth, kMaxWidth));
                if (h < kMinHeight || h > kMaxHeight)
                    size.m_height = NumberText(std::clamp(h, kMinHeight, kMaxHeight));
            }
            Note(T::kOutputSizeRangeFix);
        }
    }
    return 0;
}

int32_t Validator::ValidateDeinterlace() {
    CStartupProfile& p = *m_Profile;
    if (p.m_videoHeight.GetInteger() > 479 && p.m_videoWidth.GetInteger() > 575) return 0;
    if (Strict()) return Fail(T::kDeinterlace);
    if (Fix()) {
        p.m_deinterlace = false;
        Note(T::kDeinterlaceFix);
    }
    return 0;
}

// Finds the lowest level the streams need and raises the chosen one to it, never lowering it.
// Needs the frame rate, bit rates and output sizes in their final form, as later changes would
// make the result stale.
int32_t Validator::ValidateLevel() {
    CStartupProfile& p = *m_Profile;
    H264EncoderSettings& h264 = p.m_h264Settings;
    TWCore::H264EncoderProfiles profile = TWCore::kH264NoProfile;
    if (h264.m_profile == H264EncoderSettings::kBaseline) {
        profile = TWCore::kH264BaselineProfile;
    } else if (h264.m_profile == H264EncoderSettings::kMain) {
        profile = TWCore::kH264MainProfile;
    } else {
        WriteToLog(__FILE__, __LINE__, "profile != kH264NoProfile");
    }
    // Only logged: a valid needed index is 0 or more and so exceeds a negative one, and the
    // comparison below still acts on it.
    if (h264.LevelIndex() < 0) WriteToLog(__FILE__, __LINE__, "dLevel != -1");

    const double f = p.m_videoFrameRate.GetDouble();
    int macroblocks = 0, bitrate = 0;
    auto size = p.m_outputSizes.begin();
    for (const WString& rate : p.m_videoDatarates) {
        if (size == p.m_outputSizes.end()) break;
        // The largest picture and the highest bit rate are taken separately and may come from
        // different streams, because one level has to cover them all.
        macroblocks = std::max(macroblocks,
                               TWCore::CalculateNumMacroBlocks(size->m_width.GetInteger(), size->m_height.GetInteger()));
        const int kbps = rate.GetInteger();
        if (kbps == 0) WriteToLog(__FILE__, __LINE__, "videoBitrate");
        bitrate = std::max(bitrate, kbps);
        ++size;
    }
    // Rounded down to whole macroblocks: 99 per picture at 7.5 pictures a second is 742.5, giving
    // 742. The cap that follows is needed because converting a double beyond int's range is
    // undefined.
    const double perSecond = std::floor(macroblocks * f);
    const int macroblocksPerSecond =
        perSecond >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(perSecond);

    const float desired = TWCore::FindNearestLevelForMBCountAndBitrate(profile, macroblocks, macroblocksPerSecond, bitrate);
    const int desiredIndex = TWCore::H264LevelIndex(desired);
    if (desired == 0.0f || desiredIndex < 0) {
        // No level carries these streams; the level stays as chosen.
        WriteToLog(__FILE__, __LINE__, "desiredLevel");
        WriteToLog(__FILE__, __LINE__, "false");
        return 0;
    }
    // Levels rank by their place in the level list (1b between 1.0 and 1.1), not by their number.
    if (desiredIndex <= h264.LevelIndex()) return 0;
    if (Strict()) return Fail(T::kLevelTooLow);
    if (Fix()) {
        h264.SetLevelIndex(desiredIndex);
        Note(desired == TWCore::kH264Level1b ? WString(T::kLevelTooLowFix1b)
                                             : Formatted(T::kLevelTooLowFix, static_cast<double>(desired)));
    }
    return 0;
}
