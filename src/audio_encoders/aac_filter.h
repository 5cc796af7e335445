// AACTrans: the AAC encoder filter. It cuts 16-bit PCM, mono or stereo, into packets of 1024
// frames, encodes each through the audio converter into one raw AAC packet delivered as a media
// sample of its own, and hands out the stream's AudioSpecificConfig for the multiplexers.
//
// Contract
// - Made by AACTrans::CreateInstance (or BrixFlvSDK::AACTransCreateInstance) with one reference
//   for the caller; everything else as the audio filter skeleton (audio_filter.h).
// - The engine's order: SetAACParams(1, 1); the input connects with PCM; SetFormat on the output
//   pin picks the bit rate (a capability row) and makes the converter and the configuration;
//   GetAACConfig; the output connects.
// - Receive runs on the upstream streaming thread and holds the filter lock for the whole sample
//   but while it waits for an output buffer (AudioFilter::Filter::output_buffer); the converter,
//   its input procedure and the downstream Receive run under it.
// - IAACparams takes no lock: call it while the graph is stopped. The configuration GetAACConfig
//   hands out stays valid until the next SetFormat or the filter's end.
// - The converter lives from a successful SetFormat to the next SetFormat or the filter's end;
//   runs reuse it. PCM held over at Stop, and what the converter holds, is not encoded.
#pragma once

#include <vector>

#include "audio_encoders/aac_capabilities.h"
#include "audio_encoders/audio_filter.h"
#include "audio_encoders/encoder_pins.h"
#include "base/streams/io_stream.h"
#include "platform/aac_converter/aac_converter.h"

namespace AACTrans {

struct IAACparams : IUnknown {
    // With no configuration (length 0): E_FAIL, the arguments untouched. Else the filter's own
    // bytes (not to be freed or kept) and S_OK.
    virtual HRESULT GetAACConfig(int& length, char*& config) = 0;
    // enable 1: the profile becomes `profile` (1 LC, 2 HE-AAC, 3 HE-AAC v2) when the platform can
    // encode it, else 4 (none). Other values of enable change nothing. E_FAIL when the profile is
    // 4 afterwards.
    virtual HRESULT SetAACParams(long enable, long profile) = 0;
};

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out);

// The requested bit rate fitted to the converter's ranges: raised to the first range's minimum,
// then lowered to the last range's minimum.
uint32_t clamp_bit_rate(uint32_t requested, const AudioValueRange* ranges, size_t count);

// The offered types of both pins.
struct Pin {
    static constexpr int kPreferredMediaTypeCount = 12;
    static const AM_MEDIA_TYPE& preferred(int i);
};

class Filter;

class Inpin final : public BrixFlvSDK::AudioFilter::EncoderInpin {
public:
    explicit Inpin(Filter* filter);

    HRESULT receive(IMediaSample* sample) override;

private:
    int preferred_count() const override { return AACTrans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return AACTrans::Pin::preferred(i); }
};

class Outpin final : public BrixFlvSDK::AudioFilter::EncoderOutpin {
public:
    explicit Outpin(Filter* filter);

    HRESULT check_format(const AM_MEDIA_TYPE& mt) override;
    void store_format(const AM_MEDIA_TYPE& mt) override;
    HRESULT format_stored() override;
    void stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) override;
    int capability_count() const override;
    LONG min_buffer_size() const override;
    // Raw AAC of these channels, rate and byte rate (stated size 20), name "AAC".
    void set_codec_type(WORD channels, DWORD rate, DWORD bytesPerSecond) override;

private:
    int preferred_count() const override { return AACTrans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return AACTrans::Pin::preferred(i); }
    Filter& owner() const;
};

class Filter final : public BrixFlvSDK::AudioFilter::Filter,
                     public IAACparams,
                     private BrixFlvSDK::AudioFilter::EncoderRules {
    using Base = BrixFlvSDK::AudioFilter::Filter;
    using WaveFormat = BrixFlvSDK::AudioFilter::WaveFormat;

public:
    Filter(unsigned long* lockCount, IUnknown* outer);
    ~Filter() override;

    HRESULT QueryInterface(REFIID iid, void** out) override { return Base::QueryInterface(iid, out); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT GetAACConfig(int& length, char*& config) override;
    HRESULT SetAACParams(long enable, long profile) override;

    const GUID& class_id() const override { return CLSID_AACTrans; }
    void prepare() override;
    void* face(REFIID iid) override;

    // Makes the converter for the current connection and output format; S_OK or E_FAIL (then no
    // converter). Under the filter lock.
    HRESULT initConverter();
    // Cuts one input sample into packets and delivers them; under the filter lock.
    HRESULT transform(IMediaSample* sample);

    // Nothing calls these; they reset the run's state as a start does.
    HRESULT initialize();
    HRESULT finalize() { return S_OK; }

    // Under the filter lock.
    long profile() const { return m_profile; }
    bool has_converter() const { return m_converter != nullptr; }
    uint32_t max_packet() const { return m_nMaxOutPacLen; }
    int held() const { return m_fill; }

private:
    friend class Inpin;
    friend class Outpin;
    WORD codec_tag() const override { return 0xFF; }
    const GUID& codec_subtype() const override { return MEDIASUBTYPE_AAC; }
    bool bad_samplerate(DWORD rate) const override { return AACTrans::bad_samplerate(rate, m_profile); }
    bool codec_format_ok(const AM_MEDIA_TYPE&, const WaveFormat&) const override { return true; }

    static OSStatus inInputDataProc(AudioConverterRef converter, uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                    AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);
    void dispose_converter();
    // Time of value `v` of a sample starting at `start` (values of all channels counted).
    REFERENCE_TIME value_time(REFERENCE_TIME start, long long v) const;

    Inpin m_inpin;
    Outpin m_outpin;
    // Guarded by the filter lock.
    AudioConverterRef m_converter = nullptr;
    REFERENCE_TIME m_lastPacketTime = 0;
    CIOStream m_log;                 // "AACtrans.txt"
    std::vector<int16_t> m_pcm;      // one packet of PCM
    int m_fill = 0;                  // values held in m_pcm
    REFERENCE_TIME m_heldStart = 0;  // time of the first held value
    const int16_t* m_packet = nullptr;  // the PCM the input procedure hands out next
    AudioStreamBasicDescription m_in{};
    AudioStreamBasicDescription m_out{};
    int m_samplesPerPacket = 0;      // 1024 x channels
    uint32_t m_nMaxOutPacLen = 0;
    // Set while stopped (SetFormat, SetAACParams); read by GetAACConfig without a lock.
    std::vector<char> m_config;
    long m_profile = kProfileNone;
};

}  // namespace AACTrans

KAZE_INTERFACE_ID(AACTrans::IAACparams, IID_IAACParams);

namespace BrixFlvSDK {
// The engine's way in: clears *out, then AACTrans::CreateInstance without a lock counter.
HRESULT AACTransCreateInstance(IUnknown* outer, REFIID iid, void** out);
}  // namespace BrixFlvSDK
