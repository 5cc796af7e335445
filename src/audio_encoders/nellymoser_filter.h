// BrixNMTrans: the Nellymoser transcoder filter. Mono 16-bit PCM in gives 64-byte Nellymoser
// packets of 256 samples out (the encoder, Inpin::convert_pcm); Nellymoser in gives PCM out (the
// decoder, Inpin::convert_nellymoser). The way it works follows from the type its input takes.
//
// Contract
// - Made by BrixNMTrans::CreateInstance (or BrixFlvSDK::FlvEncNMCreateInstance) with one
//   reference for the caller; everything else as the audio filter skeleton (audio_filter.h).
// - Either order of connection: the input first (the engine's: PCM from the audio tee), or the
//   output format first with SetFormat, the input then taking the opposite kind at the same rate.
// - A successful input connection makes a new converter (replacing the one before); it lives until
//   the next one or the filter's end, across runs and disconnections.
// - Receive takes no filter lock and does not look at the state: the converter runs on the
//   pushing thread and owns the samples it carries. Connection changes happen only while stopped,
//   so the converter is never replaced under a running Receive. reinit() runs under the filter lock
//   when the filter leaves Stopped, before samples flow.
// - Fewer than 256 samples left at the end of a run are not encoded.
#pragma once

#include <memory>

#include "audio_encoders/audio_filter.h"
#include "base/streams/io_stream.h"
#include "platform/nellymoser_kit/nellymoser_kit.h"

namespace BrixNMTrans {

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out);

// What both pins share: the offered types and the five Nellymoser rates.
struct Pin {
    static constexpr int kPreferredMediaTypeCount = 10;
    static const AM_MEDIA_TYPE& preferred(int i);
    // False exactly for 5512, 8000, 11025, 22050 and 44100 Hz.
    static bool bad_samplerate(DWORD rate);
};

class Filter;

class Inpin final : public BrixFlvSDK::AudioFilter::Inpin {
public:
    explicit Inpin(Filter* filter);
    ~Inpin() override;

    // The converters. Each runs on the thread that calls Receive and takes no lock.
    class convert_base {
    public:
        explicit convert_base(Inpin& pin) : m_pin(pin) {}
        virtual ~convert_base() = default;
        virtual HRESULT operator()(IMediaSample* sample) = 0;
        virtual void reinit() {}

    protected:
        // Takes the downstream pin (into m_down, null when there is none) and answers the output
        // allocator, as they are at the start of a sample.
        IMemAllocator* downstream();
        // Stamps, flags and delivers one output sample; answers the downstream Receive.
        HRESULT deliver(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop, bool discontinuity);
        Inpin& m_pin;
        IMemInputPin* m_down = nullptr;  // the downstream pin of the sample being converted
    };

    // PCM in, Nellymoser out: 256 samples a packet, cut across input samples.
    class convert_pcm final : public convert_base {
    public:
        explicit convert_pcm(Inpin& pin);
        ~convert_pcm() override;
        HRESULT operator()(IMediaSample* sample) override;
        void reinit() override;

        // Read by tests; the streaming thread's.
        int carried() const { return m_len; }
        REFERENCE_TIME carried_start() const { return m_start_time; }

    private:
        // Encodes 256 samples into `out` and delivers it; answers the downstream Receive.
        HRESULT encode_and_deliver(IMediaSample* out, const short* pcm, REFERENCE_TIME start, REFERENCE_TIME stop,
                                   bool discontinuity);
        void carry(const short* pcm, int count, REFERENCE_TIME start, REFERENCE_TIME stop);
        void drop_carried();

        NCI_HANDLE m_handle = nullptr;
        short m_carried[nciSAMPLES_ACFR16] = {};
        int m_len = 0;
        REFERENCE_TIME m_start_time = -1;
        REFERENCE_TIME m_stop_time = -1;
        REFERENCE_TIME m_frame_duration = 0;  // 256 samples in 100-ns units, truncated
        double m_rate = 0;
        DWORD m_samples_per_second = 0;
        CIOStream m_log;    // "NMtrans.txt"
        CIOStream m_times;  // "NMSampleTime.txt"
    };

    // Nellymoser in, PCM out: 512 bytes for every 64-byte packet.
    class convert_nellymoser final : public convert_base {
    public:
        explicit convert_nellymoser(Inpin& pin);
        ~convert_nellymoser() override;
        HRESULT operator()(IMediaSample* sample) override;

    private:
        NCI_HANDLE m_handle = nullptr;
    };

    HRESULT accept_connection(IPin* pin, const AM_MEDIA_TYPE& mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    HRESULT allocator_requirements(ALLOCATOR_PROPERTIES& props) override;
    HRESULT receive(IMediaSample* sample) override;
    void notify_setconfig() override;
    void reinit() override;

    // The converter, for tests; null before the first connection.
    convert_base* converter() const { return m_converter.get(); }

private:
    int preferred_count() const override { return BrixNMTrans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return BrixNMTrans::Pin::preferred(i); }
    Filter& owner() const;

    std::unique_ptr<convert_base> m_converter;  // replaced only by a connection (while stopped)
};

class Outpin final : public BrixFlvSDK::AudioFilter::Outpin {
public:
    explicit Outpin(Filter* filter);

    HRESULT connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    HRESULT check_format(const AM_MEDIA_TYPE& mt) override;
    void store_format(const AM_MEDIA_TYPE& mt) override;
    LONG min_buffer_size() const override { return 1024; }
    void stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) override;
    void notify_connect() override;

private:
    int preferred_count() const override { return BrixNMTrans::Pin::kPreferredMediaTypeCount; }
    const AM_MEDIA_TYPE& preferred(int i) const override { return BrixNMTrans::Pin::preferred(i); }
    Filter& owner() const;
};

class Filter final : public BrixFlvSDK::AudioFilter::Filter {
    using Base = BrixFlvSDK::AudioFilter::Filter;

public:
    Filter(unsigned long* lockCount, IUnknown* outer);

    const GUID& class_id() const override { return CLSID_NMTrans; }

    Inpin& in() { return m_inpin; }
    Outpin& out() { return m_outpin; }

private:
    Inpin m_inpin;
    Outpin m_outpin;
};

}  // namespace BrixNMTrans

namespace BrixFlvSDK {
// The engine's way in: BrixNMTrans::CreateInstance without a lock counter.
HRESULT FlvEncNMCreateInstance(IUnknown* outer, REFIID iid, void** out);
}  // namespace BrixFlvSDK
