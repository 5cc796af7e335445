// BrixFlvMux::Filter: the FLV multiplexer, one per output stream: a video input, an audio input and
// an output pin that hands FLV packets to the engine's output channel. Made only by
// BrixFlvSDK::FlvMuxCreateInstance (or BrixFlvMux::CreateInstance with a module counter).
//
// Contract
// - Identity, aggregation, counting, the clock, graph membership and pin search are
//   kaze::DS::CommonFilter's; every pin forwards its counting to the filter. The last Release of
//   the inner unknown destroys the filter with its pins; a graph disconnects the pins first.
// - Lock: the filter lock (CommonFilter::lock(), recursive, taken without limit) guards the state,
//   every pin's state, the output pin's queues and the embedded allocators. The output pin calls
//   the engine's output channel and the advised sinks while it holds it.
// - Threads: the graph's thread (state changes, connections, configuration), the video and audio
//   delivery threads (samples through the input pins), the engine (IFlvMetaData, the output pin's
//   interfaces).
// - States: Stopped -> Paused|Running starts a fresh stream (the output pin's initialize_stream);
//   Paused <-> Running changes nothing in the stream; Paused|Running -> Stopped finishes the stream
//   (finalize_stream) when at least one sample was handed out since it started. Pins connect and
//   disconnect only while stopped. State calls never fail.
// - Broken invariants are reported to the assertion sink and work goes on.
#pragma once

#include <atomic>
#include <string>

#include "base/threads/sync_object.h"
#include "graph/common_filter.h"
#include "mux/flv_mux_inpin.h"
#include "mux/flv_mux_interfaces.h"
#include "mux/flv_mux_outpin.h"

namespace BrixFlvMux {

class Filter final : public kaze::DS::CommonFilter, public ISpecifyPropertyPages, public BrixFlvSDK::IFlvMetaData {
public:
    // The caller's module lock counter (may be null) is counted up for the filter's life, so the
    // module is not given up while one of its filters lives.
    Filter(long* lockCounter, IUnknown* outer);
    ~Filter() override;

    // One IUnknown for every face.
    HRESULT QueryInterface(REFIID iid, void** out) override { return CommonFilter::QueryInterface(iid, out); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }

    // The filter reports no class id: E_FAIL, nothing written.
    HRESULT GetClassID(CLSID* clsid) override;
    // Next with no count pointer hands out one pin, whatever was asked.
    HRESULT EnumPins(IEnumPins** out) override;
    HRESULT QueryVendorInfo(LPWSTR* text) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;

    // IFlvMetaData
    HRESULT GetDuration(double* seconds) override;
    HRESULT GetWidth(double* width) override;
    HRESULT GetHeight(double* height) override;
    HRESULT GetFramerate(double* rate) override;
    HRESULT GetVideoDatarate(double* rate) override;
    HRESULT GetAudioDatarate(double* rate) override;
    HRESULT GetCreationDate(int* date) override;

    // kaze::DS::BaseFilter: the pin table, video input, audio input, output.
    int pins() const override { return 3; }
    IPin* pin(int index) override;

    InpinVideo& video_pin() { return m_video; }
    InpinAudio& audio_pin() { return m_audio; }
    Outpin& output_pin() { return m_output; }
    // This multiplexer's number among those made in the process (its log folder's).
    int number() const { return m_number; }
    // Posts a graph event (the input pins' allocator events, the output pin's 0x8001 and 0x8003).
    bool post(LONG code, LONG_PTR p1, LONG_PTR p2) { return notify_graph(code, p1, p2); }

    // Multiplexers made in this process so far; numbers their log folders "Muxer/Mux[%d]". Taken
    // atomically, so filters made on several threads never share a number.
    static std::atomic<int> m_FilterID;

private:
    const GUID& class_id() const override { return BrixFlvSDK::CLSID_FlvMux; }
    void* face(REFIID iid) override;
    HRESULT start_streaming() override {
        m_output.initialize_stream();
        return S_OK;
    }
    void stop_streaming() override;

    const int m_number;  // taken from m_FilterID before the pins are built
    // Constructed in this order; the output pin reads the input pins' records.
    InpinVideo m_video;
    InpinAudio m_audio;
    Outpin m_output;
    Pin* const m_pins[3];
};

HRESULT CreateInstance(unsigned long* lock, bool flag, IUnknown* outer, const GUID& riid, void** ppv);

}  // namespace BrixFlvMux

namespace BrixFlvSDK {
// The engine's way to make a multiplexer: no module lock, aggregation as CreateInstance allows.
HRESULT FlvMuxCreateInstance(IUnknown* outer, const GUID& riid, void** ppv);
}  // namespace BrixFlvSDK
