// Media types and type rules the encoder filters share: building a wave-format media type, the
// extensible Nellymoser format, and the "same kind" rule of their QueryAccept.
//
// Contract: plain functions; any thread; they read only what they are given.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "audio_encoders/audio_filter.h"
#include "graph/media_type.h"

namespace BrixFlvSDK::AudioFilter {

inline constexpr WORD kTagPcm = 0x0001;
inline constexpr WORD kTagMp3 = 0x0055;
inline constexpr WORD kTagAac = 0x00FF;
inline constexpr WORD kTagExtensible = 0xFFFE;
inline constexpr WORD kTagAny = 0xFFFF;

// The subtype is a four-character code whose first field equals the format tag.
bool fcc_matches_tag(const AM_MEDIA_TYPE& mt, const WaveFormat& wfx);
// Tag 0xFFFE, cbSize 22, a block of at least 40 bytes and the Nellymoser sub-format.
bool is_nm_extensible(const AM_MEDIA_TYPE& mt, const WaveFormat& wfx);

// A fixed-size audio media type of format type FORMAT_WaveFormatEx whose block is `wfx`
// (borrowed: the type must not outlive it).
AM_MEDIA_TYPE wave_type(const GUID& subtype, LONG sampleSize, const void* wfx, ULONG formatSize);

// PCM: 16-bit, block align 2 x channels, byte rate rate x block align, cbSize 0.
WaveFormat pcm_format(WORD channels, DWORD rate);
// The extensible Nellymoser record: mono, rate / 4 bytes a second, blocks of 64 bytes of 256
// samples, front centre, sub-format Nellymoser.
WaveFormat nm_extensible_format(DWORD rate, const GUID& subFormat);

// The types the encoder pins offer while they have none of their own: mono 16-bit PCM at each
// rate (18-byte blocks), then the codec's extensible record at each rate (the published 40 bytes),
// in the order given.
std::vector<kaze::DS::MediaType> offered_types(std::initializer_list<DWORD> rates, const GUID& codecSubtype);
// Entry i of such a table, kept inside it.
const AM_MEDIA_TYPE& table_entry(const std::vector<kaze::DS::MediaType>& table, int i);

// One buffer of 1024 bytes, alignment 2, no prefix: what the encoders' input pins ask for.
void one_kilobyte_buffer(ALLOCATOR_PROPERTIES& props);
// The capability record of an audio pin: 16-bit samples, 1 to maxChannels channels by
// channelStep, rates minRate to maxRate by 1.
AUDIO_STREAM_CONFIG_CAPS audio_caps(ULONG maxChannels, ULONG channelStep, ULONG minRate, ULONG maxRate);

// The kind part of an encoder pin's QueryAccept. `own` is the pin's own record when its type is
// fixed by the other side, else null; `codecTag` is the filter's compressed tag (0x55 or 0xFF).
// Fixed: the offered kind must be the pin's own kind (PCM, the codec, or a Nellymoser form);
// free: any of PCM, the codec, 0xFFFF or a Nellymoser form. Rates and channels are the caller's.
bool kind_accepted(const AM_MEDIA_TYPE& mt, const WaveFormat& offered, const WaveFormat* own, WORD codecTag);

// The whole QueryAccept of those pins: a wave-format audio type of at least 18 bytes whose kind is
// accepted, with 1 to maxChannels channels and, fixed, the pin's own rate, else a rate the filter
// takes. S_OK or S_FALSE.
HRESULT kind_query_accept(const AM_MEDIA_TYPE& mt, const WaveFormat* own, WORD codecTag, WORD maxChannels,
                          const std::function<bool(DWORD)>& badRate);

}  // namespace BrixFlvSDK::AudioFilter
