// MP3Trans: the MP3 encoder filter. It turns 16-bit PCM, mono or stereo, into MPEG audio Layer III
// frames through the MP3 kit and hands every frame downstream as a media sample of its own,
// stamped from the PCM the frame began in.
//
// Contract
// - Made by MP3Trans::CreateInstance (or BrixFlvSDK::MP3TransCreateInstance) with one reference
//   for the caller; everything else as the audio filter skeleton (audio_filter.h).
// - Input first: the input pin connects with PCM, then IAMStreamConfig::SetFormat on the output
//   pin picks the bit rate (one of the 107 capability rows), then the output pin connects.
// - Receive runs on the upstream streaming thread and holds the filter lock for the whole sample
//   but while it waits for an output buffer (AudioFilter::Filter::output_buffer): the kit and the
//   downstream Receive run under it, and Stop waits for a sample in progress or ends its wait.
// - The kit instance is opened on the first sample of a run and freed by Stop; sound the kit
//   still holds at Stop (about two frames) is not encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_encoders/audio_filter.h"
#include "audio_encoders/encoder_pins.h"
#include "audio_encoders/mp3_timestamp_list.h"
#include "base/streams/io_stream.h"
#include "platform/mp3_kit/mp3_kit.h"

namespace MP3Trans {

// MPEGLAYER3WAVEFORMAT in natural alignment: 36 bytes, of which a connection type states 32
// (the wave format and its 12 announced bytes).
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 36);
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, wID) == 20);

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out);

// What both pins share: the offered types and the accepted PCM rates.
struct Pin {
    static constexpr int kPreferredMediaTypeCount = 10;
    static const AM_MEDIA_TYPE& preferred(int i);
    // False exactly for 5512, 8000, 11025, 22050, 44100 and 48000 Hz.
    static bool bad_samplerate(DWORD rate);
};

class Filter;

class Inpin final : public BrixFlvSDK::AudioFilter::EncoderInpin {
public:
    explicit Inpin(Filter* filter);

    HRESULT receive(IMediaSample* sample) override;

private:
    int preferred_count() const override { return MP3Trans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return MP3Trans::Pin::preferred(i); }
};

class Outpin final : public BrixFlvSDK::AudioFilter::EncoderOutpin {
public:
    explicit Outpin(Filter* filter);

    HRESULT check_format(const AM_MEDIA_TYPE& mt) override;
    void store_format(const AM_MEDIA_TYPE& mt) override;
    void stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) override;
    int capability_count() const override;
    ULONG caps_format_size() const override { return sizeof(MPEGLAYER3WAVEFORMAT); }
    // MP3 of these channels, rate and byte rate (stated size 32), name "MP3".
    void set_codec_type(WORD channels, DWORD rate, DWORD bytesPerSecond) override;

private:
    int preferred_count() const override { return MP3Trans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return MP3Trans::Pin::preferred(i); }
};

class Filter final : public BrixFlvSDK::AudioFilter::Filter, private BrixFlvSDK::AudioFilter::EncoderRules {
    using Base = BrixFlvSDK::AudioFilter::Filter;
    using WaveFormat = BrixFlvSDK::AudioFilter::WaveFormat;

public:
    Filter(unsigned long* lockCount, IUnknown* outer);
    ~Filter() override;

    const GUID& class_id() const override { return CLSID_MP3Trans; }
    void prepare() override;
    void teardown() override;

    // Encodes one input sample and delivers every whole frame the kit gives back; under the
    // filter lock. See the contract block for the answers.
    HRESULT transform(IMediaSample* sample);

    // Frame walk over the kit's output. Header fields that disagree with the connection are
    // reported; a reserved or free-format index gives length 0 (the walk ends there).
    int GetFrameLength(const BYTE* p, int size) const;
    bool GetMP3FrameDuration(REFERENCE_TIME& duration, const BYTE* p, int size) const;
    void mp3_frame_info(const BYTE* p, int size) const;

    // Nothing calls these; they reset the run's state as a start and a stop do.
    HRESULT initialize();
    HRESULT finalize();

    Inpin& in() { return m_inpin; }
    Outpin& out() { return m_outpin; }
    // Under the filter lock.
    const CTimestampList& queue() const { return m_queue; }
    bool kit_open() const { return m_encoder != nullptr; }

private:
    friend class Inpin;
    friend class Outpin;
    WORD codec_tag() const override { return 0x55; }
    const GUID& codec_subtype() const override { return MEDIASUBTYPE_MP3; }
    bool bad_samplerate(DWORD rate) const override { return MP3Trans::Pin::bad_samplerate(rate); }
    bool codec_format_ok(const AM_MEDIA_TYPE& mt, const WaveFormat& w) const override;

    // Opens and initialises the kit for the current connection; false (and no instance) on failure.
    bool open_kit();
    void free_kit();
    bool header_checks(const BYTE* p, int size, int& length, REFERENCE_TIME& duration) const;

    Inpin m_inpin;
    Outpin m_outpin;
    // Guarded by the filter lock.
    IIS_MP3S_ENC_HANDLE m_encoder = nullptr;
    uint32_t m_nSamplesNext = 0;    // values the kit wants next
    uint32_t m_frameSize = 0;       // values per frame, as the kit said when opened
    REFERENCE_TIME m_lastOutput = 0;
    mutable CIOStream m_log;        // "Mp3trans.txt"; written from the const frame walk too
    CIOStream m_queueLog;           // never opened: the queue's lines go nowhere
    CTimestampList m_queue;
    std::vector<float> m_floats;    // one kit call's input
    std::vector<BYTE> m_output;     // one kit call's output
};

}  // namespace MP3Trans

namespace BrixFlvSDK {
// The engine's way in: clears *out, then MP3Trans::CreateInstance without a lock counter.
HRESULT MP3TransCreateInstance(IUnknown* outer, REFIID iid, void** out);
}  // namespace BrixFlvSDK
