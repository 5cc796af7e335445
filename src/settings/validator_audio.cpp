// The validator's sound rules: format and its fit with the video format, channels, sample rate,
// bit rate and input volume, against the codecs' tables.
#include <algorithm>
#include <vector>

#include "settings/validator.h"
#include "settings/validator_messages.h"
#include "settings/validator_tables.h"

namespace {

using WString = Validator::WString;
namespace T = ValidatorText;
namespace VT = ValidatorTables;

// The allowed lists in ValidateAudioVideoFormatCombination hold just 1 to 4. ValidateAudioFormat
// rejects 5 alone, so any other stray number is caught by the combination rule.
enum : int32_t { kMP3 = 1, kNellymoser = 2, kAAC = 3, kHEAAC = 4, kUnknownAudioFormat = 5 };
enum : int32_t { kMono = 1, kStereo = 2, kParametricStereo = 3 };
// Used when format, channels and sample rate together have no bit-rate list. Keep it equal to the
// L"48" text fallback in ValidateAudioBitrate.
constexpr int kDefaultAudioBitrate = 48;

// Tables of different lengths are different std::array types; copying them gives the callers one
// type to return. List order is kept, and Nearest relies on it for ties.
template <size_t N>
std::vector<int> as_vector(const std::array<int, N>& list) {
    return {list.begin(), list.end()};
}

// The sample rates of a format (HE-AAC by its channel setting); empty for a format outside 1 to 4.
std::vector<int> sample_rates(int32_t format, int32_t channels) {
    switch (format) {
    case kMP3:
        return as_vector(VT::num_mp3_supported_samplerates);
    case kNellymoser:
        return as_vector(VT::num_nellymoser_supported_samplerates);
    case kAAC:
        return as_vector(VT::num_aac_supported_samplerates);
    case kHEAAC:
        // Just setting 3 selects the v2 table. Mono, stereo and any stray setting get the v1
        // rates.
        return channels == kParametricStereo ? as_vector(VT::num_aac_v2_supported_samplerates)
                                             : as_vector(VT::num_aac_v1_supported_samplerates);
    default:
        return {};
    }
}

// The record of `rate` in a codec's per-sample-rate bit-rate array, found by the rate's position in
// that codec's sample-rate list; empty when the rate is not listed.
template <size_t R, size_t N>
std::vector<int> bitrates_at(const std::array<int, R>& rates, const std::array<VT::tBitrateList, N>& lists, int rate) {
    // The two arrays are parallel: record i belongs to sample rate i. This compares their lengths
    // only, so a rate inserted in one table needs its record at the same position in the other.
    static_assert(R == N, "one bit-rate record per sample rate");
    const auto at = std::find(rates.begin(), rates.end(), rate);
    if (at == rates.end()) return {};
    const VT::tBitrateList& list = lists[static_cast<size_t>(at - rates.begin())];
    // Records have a fixed size and `count` tells how many entries are in use. Copying the whole
    // array would offer its unused tail as supported bit rates.
    return {list.bitrates.begin(), list.bitrates.begin() + list.count};
}

// AAC: every listed bit rate the sample rate can carry at 16 bits per sample and channel.
std::vector<int> aac_bitrates(int rate, int64_t bitsPerSample) {
    std::vector<int> out;
    // Table values are in thousands of bits per second, hence the 1000. At 22050 Hz mono the limit
    // is 22050 * 16 = 352800, so an entry of 352 would pass and 353 would not. The 64-bit products
    // cannot overflow for any int rate.
    for (int b : VT::num_aac_supported_bitrates)
        if (static_cast<int64_t>(b) * 1000 <= static_cast<int64_t>(rate) * bitsPerSample) out.push_back(b);
    return out;
}

// An empty result means the combination has no bit rates at all, such as Nellymoser in stereo or a
// sample rate outside the codec's list.
std::vector<int> supported_bitrates(int32_t format, int32_t channels, int rate) {
    switch (format) {
    case kMP3:
        if (channels == kMono)
            return bitrates_at(VT::num_mp3_supported_samplerates, VT::mp3_mono_supported_bitrates, rate);
        if (channels == kStereo)
            return bitrates_at(VT::num_mp3_supported_samplerates, VT::mp3_stereo_supported_bitrates, rate);
        return {};
    case kNellymoser:
        if (channels == kMono)
            return bitrates_at(VT::num_nellymoser_supported_samplerates, VT::nellymoser_mono_supported_bitrates, rate);
        return {};
    case kAAC:
        // 16 bits for one channel here, 2 * 16 = 32 for two channels below.
        if (channels == kMono) return aac_bitrates(rate, 16);
        if (channels == kStereo) return aac_bitrates(rate, 32);
        return {};
    case kHEAAC:
        if (channels == kMono)
            return bitrates_at(VT::num_aac_v1_supported_samplerates, VT::aac_v1_mono_supported_bitrates, rate);
        if (channels == kStereo)
            return bitrates_at(VT::num_aac_v1_supported_samplerates, VT::aac_v1_stereo_supported_bitrates, rate);
        if (channels == kParametricStereo)
            return bitrates_at(VT::num_aac_v2_supported_samplerates, VT::aac_v2_stereo_supported_bitrates, rate);
        return {};
    default:
        return {};
    }
}

}  // namespace

// front() needs at least one value, so callers test for an empty list first. With 44100 and 22050
// in that order, a target of 33075 is 11025 away from both and gets 44100.
int Validator::Nearest(const std::vector<int>& values, int target) {
    // In list order; a later value replaces the kept one only when strictly nearer, so of two equally
    // near values the earlier (in these descending lists, the higher) wins.
    int nearest = values.front();
    uint64_t best = SquaredDistance(target, 0, nearest, 0);
    for (int value : values) {
        const uint64_t distance = SquaredDistance(target, 0, value, 0);
        if (distance < best) {
            best = distance;
            nearest = value;
        }
    }
    return nearest;
}

// A mode that is neither strict nor fix falls through to 0, leaving the value unchanged and
// unreported. The other rules here that test both modes do the same.
int32_t Validator::ValidateAudioFormat() {
    CStartupProfile& p = *m_Profile;
    if (p.m_audioFormat != kUnknownAudioFormat) return 0;
    if (Strict()) return Fail(T::kAudioFormatBad);
    if (Fix()) {
        p.m_audioFormat = kMP3;
        Note(T::kAudioFormatBadFix);
    }
    return 0;
}

// Run this before the channel, sample-rate and bit-rate rules, since they choose their tables by
// the format it may replace. Video format 1 with stereo AAC becomes Nellymoser, and
// ValidateAudioChannels then has to turn stereo into mono. A video format other than 1 or 2 fails
// in every mode, because there is no list to take a repair from.
int32_t Validator::ValidateAudioVideoFormatCombination() {
    CStartupProfile& p = *m_Profile;
    std::vector<int32_t> allowed;  // the first is the repair
    if (p.m_videoFormat == 2)
        allowed = {kMP3, kAAC, kHEAAC};
    else if (p.m_videoFormat == 1)
        allowed = {kNellymoser, kMP3};
    else
        return Fail(T::kUnexpectedVideoFormat);
    if (std::find(allowed.begin(), allowed.end(), p.m_audioFormat) != allowed.end()) return 0;
    if (Strict()) return Fail(T::kAudioVideoFormat);
    if (Fix()) {
        p.m_audioFormat = allowed.front();
        Note(T::kAudioVideoFormatFix);
    }
    return 0;
}

int32_t Validator::ValidateAudioChannels() {
    CStartupProfile& p = *m_Profile;
    const int32_t c = p.m_audioChannels;
    bool allowed = false;
    switch (p.m_audioFormat) {
    case kMP3:
    case kAAC:
        allowed = c == kMono || c == kStereo;
        break;
    case kNellymoser:
        allowed = c == kMono;
        break;
    case kHEAAC:
        allowed = c == kMono || c == kStereo || c == kParametricStereo;
        break;
    default:
        break;
    }
    if (allowed) return 0;
    if (Strict()) return Fail(T::kChannels);
    if (Fix()) {
        // The repair must be a setting the switch above accepts: Nellymoser takes mono alone,
        // while the other three formats all take stereo.
        const bool mono = p.m_audioFormat == kNellymoser;
        p.m_audioChannels = mono ? kMono : kStereo;
        Note(mono ? T::kChannelsMonoFix : T::kChannelsStereoFix);
    }
    return 0;
}

int32_t Validator::ValidateAudioSampleRate() {
    CStartupProfile& p = *m_Profile;
    WString& text = p.m_audioSampleRate;
    bool replaced = false;
    if (ValidateWholeNumber(text, L"22050", T::kSampleRate, replaced) < 0) return kValidatorFailure;
    // `replaced` is not consulted: the fallback 22050 must itself be in the format's list, so one
    // unusable text can be replaced twice, with a message each time.
    const std::vector<int> rates = sample_rates(p.m_audioFormat, p.m_audioChannels);
    // Without a list there is no nearest rate to offer, so fix mode fails here too.
    if (rates.empty()) return Fail(T::kUnknownAudioFormat);

    const int rate = text.GetInteger();
    if (std::find(rates.begin(), rates.end(), rate) != rates.end()) return 0;
    if (Strict()) return Fail(Formatted(T::kSampleRateUnsupported, rate));
    if (Fix()) {
        const int nearest = Nearest(rates, rate);
        Note(Formatted(T::kSampleRateUnsupportedFix, rate, nearest));
        text = NumberText(nearest);
    }
    return 0;
}

int32_t Validator::ValidateAudioBitrate() {
    CStartupProfile& p = *m_Profile;
    WString& text = p.m_audioDatarate;
    bool replaced = false;
    if (ValidateWholeNumber(text, L"48", T::kAudioBitrate, replaced) < 0) return kValidatorFailure;
    // Reads the format, channels and sample rate as the earlier rules left them. Run before those
    // repairs, it would look up the wrong list.
    const std::vector<int> bitrates =
        supported_bitrates(p.m_audioFormat, p.m_audioChannels, p.m_audioSampleRate.GetInteger());
    const int bitrate = text.GetInteger();
    if (std::find(bitrates.begin(), bitrates.end(), bitrate) != bitrates.end()) return 0;
    if (Strict()) return Fail(Formatted(T::kAudioBitrateUnsupported, bitrate));
    if (Fix()) {
        // Nearest must not see an empty list, so the default stands in for it.
        const int nearest = bitrates.empty() ? kDefaultAudioBitrate : Nearest(bitrates, bitrate);
        Note(Formatted(T::kAudioBitrateUnsupportedFix, bitrate, nearest));
        text = NumberText(nearest);
    }
    return 0;
}

int32_t Validator::ValidateAudioVolume() {
    CStartupProfile& p = *m_Profile;
    WString& text = p.m_audioInputVolume;
    bool replaced = false;
    if (ValidateWholeNumber(text, L"75", T::kVolume, replaced) < 0) return kValidatorFailure;
    if (replaced) return 0;  // the default needs no range check
    // Only the upper bound is tested, as a minus sign already makes the text no number by the
    // header's rule. 100 passes; 150 becomes the default 75, not the nearest bound.
    if (text.GetInteger() > 100) {
        if (Strict()) return Fail(T::kVolumeInvalid);
        if (Fix()) {
            text.assign(L"75");
            Note(Formatted(T::kVolumeChangedFormat));
        }
    }
    return 0;
}
