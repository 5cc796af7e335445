// The pins of the encoder filters (MP3, AAC): 16-bit PCM, mono or stereo, in; one compressed type
// out, chosen with SetFormat after the input connects. The filter supplies its codec through
// EncoderRules; each filter's pins add their offered types, SetFormat checks and capabilities.
//
// Contract: as the audio filter skeleton (audio_filter.h); every hook here runs under the filter
// lock. A pin is "fixed" when the other side decides its type: the input pin while the output is
// connected or its format is set, the output pin while the input is connected.
#pragma once

#include "audio_encoders/audio_filter.h"

namespace BrixFlvSDK::AudioFilter {

// What the encoder pins ask of their filter.
class EncoderRules {
public:
    virtual WORD codec_tag() const = 0;              // 0x55 MP3, 0xFF AAC
    virtual const GUID& codec_subtype() const = 0;
    virtual bool bad_samplerate(DWORD rate) const = 0;
    // Codec-specific checks of a type a caller gives Connect (after the common ones).
    virtual bool codec_format_ok(const AM_MEDIA_TYPE& mt, const WaveFormat& w) const = 0;

protected:
    ~EncoderRules() = default;
};

class EncoderInpin : public Inpin {
public:
    EncoderInpin(Filter* filter, const EncoderRules& rules) : Inpin(filter), m_rules(rules) {}

    // PCM, 16-bit, 1 or 2 channels, block align 2 x channels, an accepted rate: the input type
    // becomes that PCM (stated size 20, name "PCM") and the output derives its type.
    HRESULT accept_connection(IPin* pin, const AM_MEDIA_TYPE& mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    HRESULT allocator_requirements(ALLOCATOR_PROPERTIES& props) override;  // 1 x 1024 bytes
    // Unconnected with a codec output: PCM of the output's channels and rate.
    void notify_setconfig() override;

    void set_pcm_type(WORD channels, DWORD rate);

protected:
    const EncoderRules& m_rules;
};

class EncoderOutpin : public Outpin {
public:
    EncoderOutpin(Filter* filter, const EncoderRules& rules) : Outpin(filter, FormatOrder::input_first), m_rules(rules) {}

    // Proposes the output's own type; a caller's type only gates: audio, a wave format of at least
    // 18 bytes, and while the input is PCM the codec's tag (or 0xFFFF), 1 or 2 channels and the
    // output's rate.
    HRESULT connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    // Unconnected with a PCM input: the codec type of its channels and rate, 0 bytes a second.
    void notify_connect() override;
    LONG min_buffer_size() const override { return 2048; }
    bool refuses_format(HRESULT downstreamAnswer) const override { return FAILED(downstreamAnswer); }

    // Makes the output type the codec's with these values, and names the pin.
    virtual void set_codec_type(WORD channels, DWORD rate, DWORD bytesPerSecond) = 0;

protected:
    const EncoderRules& m_rules;
};

// The QueryAccept of both encoder pins: `own` is the pin's record when it is fixed, else null.
HRESULT encoder_query_accept(const AM_MEDIA_TYPE& mt, const WaveFormat* own, const EncoderRules& rules);

}  // namespace BrixFlvSDK::AudioFilter
