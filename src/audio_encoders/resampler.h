// BrixReTrans: the PCM resampler filter between the sound capture source and the audio tee. It
// converts 16-bit interleaved PCM from the capture rate to the rate fixed on its output pin, keeps
// each input sample's time stamps and tells the engine once per run that sound has arrived.
//
// Contract
// - Made by BrixReTrans::CreateInstance (or BrixFlvSDK::CreateInstance_AudioResampler) with one
//   reference for the caller; everything else as the audio filter skeleton (audio_filter.h).
// - The output format is fixed with IAMStreamConfig::SetFormat before the input connects; the
//   input then offers PCM of that channel count and rate.
// - Receive runs on the upstream streaming thread and holds the filter lock for the whole sample,
//   so the core callback and the downstream Receive run inside that lock on that thread.
// - The speex state exists from leaving Stopped to Stop; it is touched only under the filter lock.
// - IRetrans::SetFillerDuration and SetCallbackToCore take no lock: call them while the graph is
//   stopped (the engine sets the callback before it runs the graph).
#pragma once

#include <functional>
#include <vector>

#include "audio_encoders/audio_filter.h"
#include "base/streams/io_stream.h"

struct SpeexResamplerState_;

namespace BrixReTrans {

struct IRetrans : IUnknown {
    // Above 0: stored, S_OK; otherwise S_FALSE and nothing changes. Nothing reads the value.
    virtual HRESULT SetFillerDuration(double seconds) = 0;
    // Called with true on the first sample of every run; an empty callable clears it.
    virtual HRESULT SetCallbackToCore(std::function<void(bool)> callback) = 0;
};

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out);

class Filter;

class Inpin final : public BrixFlvSDK::AudioFilter::Inpin {
public:
    explicit Inpin(Filter* filter);

    HRESULT accept_connection(IPin* pin, const AM_MEDIA_TYPE& mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    HRESULT allocator_requirements(ALLOCATOR_PROPERTIES& props) override;
    HRESULT receive(IMediaSample* sample) override;
    HRESULT receive_multiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    void notify_setconfig() override;
    void reinit() override;

private:
    friend class Filter;
    int preferred_count() const override { return 1; }
    const AM_MEDIA_TYPE& preferred(int) const override { return m_preferred; }
    Filter& owner() const;

    AM_MEDIA_TYPE m_preferred{};
    double m_filler_duration = 0.05;        // set without a lock, read by nobody
    CIOStream m_log;                        // guarded by the filter lock
    std::function<void(bool)> m_callback;   // set while stopped; called under the filter lock
    bool m_first_sample = false;            // guarded by the filter lock
    std::vector<short> m_scratch;           // guarded by the filter lock
};

class Outpin final : public BrixFlvSDK::AudioFilter::Outpin {
public:
    explicit Outpin(Filter* filter);

    HRESULT connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) override;
    HRESULT query_accept(const AM_MEDIA_TYPE& mt) override;
    HRESULT check_format(const AM_MEDIA_TYPE& mt) override;
    void store_format(const AM_MEDIA_TYPE& mt) override;
    LONG min_buffer_size() const override;
    void stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) override;
    void notify_connect() override;

private:
    int preferred_count() const override { return 1; }
    const AM_MEDIA_TYPE& preferred(int) const override { return m_preferred; }
    Filter& owner() const;

    AM_MEDIA_TYPE m_preferred{};
};

class Filter final : public BrixFlvSDK::AudioFilter::Filter, public IRetrans {
    using Base = BrixFlvSDK::AudioFilter::Filter;

public:
    Filter(unsigned long* lockCount, IUnknown* outer);
    ~Filter() override;

    HRESULT QueryInterface(REFIID iid, void** out) override { return Base::QueryInterface(iid, out); }
    ULONG AddRef() override { return Base::AddRef(); }
    ULONG Release() override { return Base::Release(); }

    HRESULT SetFillerDuration(double seconds) override;
    HRESULT SetCallbackToCore(std::function<void(bool)> callback) override;

    // Make and destroy the resampler state as leaving Stopped and Stop do; nothing calls them.
    void initialize();
    void finalize();

    const GUID& class_id() const override { return CLSID_ReTrans; }
    void prepare() override;
    void teardown() override;
    void* face(REFIID iid) override;

    Inpin& in() { return m_inpin; }
    Outpin& out() { return m_outpin; }
    SpeexResamplerState_* resampler() const { return m_state; }  // under the filter lock

private:
    void make_state();

    Inpin m_inpin;
    Outpin m_outpin;
    SpeexResamplerState_* m_state = nullptr;  // guarded by the filter lock
};

}  // namespace BrixReTrans

KAZE_INTERFACE_ID(BrixReTrans::IRetrans, BrixReTrans::IID_IRetrans);

namespace BrixFlvSDK {
// The engine's way in: clears *out, then BrixReTrans::CreateInstance without a lock counter.
HRESULT CreateInstance_AudioResampler(IUnknown* outer, REFIID iid, void** out);
}  // namespace BrixFlvSDK
