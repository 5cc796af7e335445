// Shared wave-format types and the kind rule of the encoder pins' QueryAccept.
#include "audio_encoders/audio_types.h"

#include <algorithm>

#include "graph/media_type.h"

namespace BrixFlvSDK::AudioFilter {

// Builds the wave formats and media types that encoder pins offer or store, and judges types
// offered to them. Format records come first; wave_type then wraps one in a media type that points
// at it, so the record has to stay alive while that type is read. For a query, kind_query_accept
// checks the shape, reads the block into a local record, lets kind_accepted settle the kind, then
// tests channels and rate. Nothing here keeps state.
bool fcc_matches_tag(const AM_MEDIA_TYPE& mt, const WaveFormat& wfx) {
    return BrixFlvSDK::FourCCGUID::is_fcc(mt.subtype) && mt.subtype.Data1 == wfx.Format.wFormatTag;
}

bool is_nm_extensible(const AM_MEDIA_TYPE& mt, const WaveFormat& wfx) {
    // The size test guards the sub-format: a block under 40 bytes is read as a plain WAVEFORMATEX,
    // which leaves SubFormat zeroed.
    return wfx.Format.wFormatTag == kTagExtensible && mt.cbFormat >= 40 && wfx.Format.cbSize == 22 &&
           wfx.SubFormat == BrixNMTrans::MEDIASUBTYPE_NM;
}

AM_MEDIA_TYPE wave_type(const GUID& subtype, LONG sampleSize, const void* wfx, ULONG formatSize) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = subtype;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = sampleSize;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = formatSize;
    mt.pbFormat = static_cast<BYTE*>(const_cast<void*>(wfx));
    return mt;
}

WaveFormat pcm_format(WORD channels, DWORD rate) {
    WaveFormat w{};
    w.Format.wFormatTag = kTagPcm;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    // Two bytes per 16-bit sample: stereo at 44100 gives a block align of 4 and a byte rate of
    // 176400.
    w.Format.nBlockAlign = WORD(2 * channels);
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    w.Format.wBitsPerSample = 16;
    w.Format.cbSize = 0;
    return w;
}

WaveFormat nm_extensible_format(DWORD rate, const GUID& subFormat) {
    WaveFormat w{};
    w.Format.wFormatTag = kTagExtensible;
    w.Format.nChannels = 1;
    w.Format.nSamplesPerSec = rate;
    // 64 bytes carry 256 samples, a quarter byte each; the division rounds down, so 22050 gives
    // 5512.
    w.Format.nAvgBytesPerSec = rate / 4;
    w.Format.nBlockAlign = 64;
    w.Format.wBitsPerSample = 0;
    w.Format.cbSize = 22;
    w.Samples.wSamplesPerBlock = 256;
    w.dwChannelMask = 4;  // front centre
    w.SubFormat = subFormat;
    return w;
}

std::vector<kaze::DS::MediaType> offered_types(std::initializer_list<DWORD> rates, const GUID& codecSubtype) {
    std::vector<kaze::DS::MediaType> table;
    for (DWORD rate : rates) {
        const WaveFormat w = pcm_format(1, rate);
        table.emplace_back(wave_type(MEDIASUBTYPE_PCM, 2, &w, 18));
    }
    for (DWORD rate : rates) {
        // The 44-byte record has padding after its first 18 bytes, so its first 40 bytes would
        // shift the later fields and cut the sub-format short; hence the packed copy.
        const PackedExtensible w = packed_extensible(nm_extensible_format(rate, codecSubtype));
        table.emplace_back(wave_type(codecSubtype, 64, w.bytes, sizeof w.bytes));
    }
    return table;
}

const AM_MEDIA_TYPE& table_entry(const std::vector<kaze::DS::MediaType>& table, int i) {
    // An index of -1 gives the first entry and one past the end gives the last; the table must
    // hold at least one entry.
    return table[size_t(std::clamp(i, 0, int(table.size()) - 1))];
}

void one_kilobyte_buffer(ALLOCATOR_PROPERTIES& props) {
    props.cBuffers = 1;
    props.cbBuffer = 1024;
    props.cbAlign = 2;
    props.cbPrefix = 0;
}

AUDIO_STREAM_CONFIG_CAPS audio_caps(ULONG maxChannels, ULONG channelStep, ULONG minRate, ULONG maxRate) {
    AUDIO_STREAM_CONFIG_CAPS caps{};
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = 1;
    caps.MaximumChannels = maxChannels;
    caps.ChannelsGranularity = channelStep;
    caps.MinimumBitsPerSample = 16;
    caps.MaximumBitsPerSample = 16;
    caps.BitsPerSampleGranularity = 0;
    caps.MinimumSampleFrequency = minRate;
    caps.MaximumSampleFrequency = maxRate;
    caps.SampleFrequencyGranularity = 1;
    return caps;
}

bool kind_accepted(const AM_MEDIA_TYPE& mt, const WaveFormat& offered, const WaveFormat* own, WORD codecTag) {
    const WORD tag = offered.Format.wFormatTag;
    const bool nmSubtype = mt.subtype == BrixNMTrans::MEDIASUBTYPE_NM && is_nm_extensible(mt, offered);
    if (!own) {
        // Decided ahead of the tag rule, so a Nellymoser subtype need not carry the format tag in
        // its first field.
        if (nmSubtype) return true;
        if (!fcc_matches_tag(mt, offered)) return false;
        return tag == kTagPcm || tag == codecTag || tag == kTagAny ||
               (tag == kTagExtensible && is_nm_extensible(mt, offered));
    }
    const WORD mine = own->Format.wFormatTag;
    const bool ownNm =
        mine == kTagAny || (mine == kTagExtensible && own->SubFormat == BrixNMTrans::MEDIASUBTYPE_NM);
    // A pin whose own tag is 0xFFFF refuses this form, though it takes the tag-matched Nellymoser
    // forms below.
    if (nmSubtype) return mine == kTagExtensible;
    if (!fcc_matches_tag(mt, offered)) return false;
    // An own PCM type refuses an offered codec tag, and the reverse.
    if (tag == kTagPcm || tag == codecTag) return mine == tag;
    if (tag == kTagAny) return ownNm;
    if (tag == kTagExtensible) return is_nm_extensible(mt, offered) && ownNm;
    return false;
}

HRESULT kind_query_accept(const AM_MEDIA_TYPE& mt, const WaveFormat* own, WORD codecTag, WORD maxChannels,
                          const std::function<bool(DWORD)>& badRate) {
    WaveFormat w{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, w)) return S_FALSE;
    const WAVEFORMATEX& f = w.Format;
    // With an own record the rate must be equal and badRate is not called: own 44100 refuses
    // 22050. The channel count is held only to the range, not to the pin's own count.
    const bool ok = kind_accepted(mt, w, own, codecTag) && f.nChannels >= 1 && f.nChannels <= maxChannels &&
                    (own ? f.nSamplesPerSec == own->Format.nSamplesPerSec : !badRate(f.nSamplesPerSec));
    return ok ? S_OK : S_FALSE;
}

}  // namespace BrixFlvSDK::AudioFilter
