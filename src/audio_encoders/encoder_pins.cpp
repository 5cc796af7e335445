// Connection rules of the encoder filters' pins.
#include "audio_encoders/encoder_pins.h"

#include "audio_encoders/audio_types.h"

namespace BrixFlvSDK::AudioFilter {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {
// Keeps the input pin's PCM type and the output pin's codec type in step, each derived from the
// other's channels and rate. Accepting an upstream type stores PCM on the input and then has the
// output derive its codec type; notify_setconfig goes the other way, from output to input. Either
// derivation stops when its own pin is already connected. The queries compare against the pin's
// own record once the opposite side has fixed it.
constexpr ULONG kPcmStatedSize = 20;  // WAVEFORMATEX with cbSize
}

HRESULT encoder_query_accept(const AM_MEDIA_TYPE& mt, const WaveFormat* own, const EncoderRules& rules) {
    return kind_query_accept(mt, own, rules.codec_tag(), 2, [&rules](DWORD rate) { return rules.bad_samplerate(rate); });
}

void EncoderInpin::set_pcm_type(WORD channels, DWORD rate) {
    const WaveFormat pcm = pcm_format(channels, rate);
    // The media type borrows the local record, which is fine because set_connection_type copies
    // the format into the pin's own record.
    set_connection_type(wave_type(MEDIASUBTYPE_PCM, pcm.Format.nBlockAlign, &pcm, kPcmStatedSize), kPcmStatedSize);
    m_name = L"PCM";
}

HRESULT EncoderInpin::accept_connection(IPin*, const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, w) || mt.subtype != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX& f = w.Format;
    if (f.wFormatTag != kTagPcm || (f.nChannels != 1 && f.nChannels != 2) || f.wBitsPerSample != 16 ||
        f.nBlockAlign != 2 * f.nChannels || m_rules.bad_samplerate(f.nSamplesPerSec))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Reached only after every check, so a refused type leaves the pin unchanged. The type is
    // rebuilt from channels and rate; the offered byte rate and cbSize are not carried over.
    set_pcm_type(f.nChannels, f.nSamplesPerSec);
    // Must follow set_pcm_type, since the output reads its channels and rate from this pin's
    // record.
    filter()->outpin().notify_connect();
    return S_OK;
}

HRESULT EncoderInpin::query_accept(const AM_MEDIA_TYPE& mt) {
    Lock lock(mutex(), kInfinite);
    const Outpin& out = filter()->outpin();
    // A format set on the output binds the input as firmly as a connection does.
    const bool fixed = out.connected() || out.format_set();
    return encoder_query_accept(mt, fixed ? &m_connection_wfx : nullptr, m_rules);
}

HRESULT EncoderInpin::allocator_requirements(ALLOCATOR_PROPERTIES& props) {
    one_kilobyte_buffer(props);
    return S_OK;
}

void EncoderInpin::notify_setconfig() {
    if (connected()) return;
    const Outpin& out = filter()->outpin();
    // Other output types, or none yet, leave the input's type as it is.
    if (out.connection_mt().subtype != m_rules.codec_subtype()) return;
    set_pcm_type(out.wfx().Format.nChannels, out.wfx().Format.nSamplesPerSec);
}

HRESULT EncoderOutpin::connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) {
    made_from_mt = false;
    const Inpin& in = filter()->inpin();
    // The output type follows from the input: without either there is nothing to propose.
    if ((!in.connected() && !format_set()) || !has_connection_type()) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!mt) return S_OK;
    WaveFormat w{};
    if (!is_wave_audio(*mt) || !read_wave_format(*mt, w)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (in.connection_mt().subtype == MEDIASUBTYPE_PCM) {
        const WAVEFORMATEX& f = w.Format;
        // The codec's own tag must also pass codec_format_ok, while 0xFFFF skips that test. Either
        // way the rate must equal the pin's own: 22050 is refused when it holds 44100.
        const bool tag = (f.wFormatTag == m_rules.codec_tag() && m_rules.codec_format_ok(*mt, w)) ||
                         f.wFormatTag == kTagAny;
        if (!tag || (f.nChannels != 1 && f.nChannels != 2) || f.nSamplesPerSec != m_connection_wfx.Format.nSamplesPerSec)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;  // the caller's type only gates: our own type is proposed
}

HRESULT EncoderOutpin::query_accept(const AM_MEDIA_TYPE& mt) {
    Lock lock(mutex(), kInfinite);
    // Only a connected input fixes the output's type here; a format set on this pin alone leaves
    // the query free.
    const bool fixed = filter()->inpin().connected();
    return encoder_query_accept(mt, fixed ? &m_connection_wfx : nullptr, m_rules);
}

void EncoderOutpin::notify_connect() {
    if (connected()) return;
    const Inpin& in = filter()->inpin();
    if (in.connection_mt().subtype != MEDIASUBTYPE_PCM) return;
    set_codec_type(in.wfx().Format.nChannels, in.wfx().Format.nSamplesPerSec, 0);
}

}  // namespace BrixFlvSDK::AudioFilter
