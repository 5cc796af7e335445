// BrixFlvMux::Filter: the FLV multiplexer, one per output stream: a video input, an audio input and
// an output pin that hands FLV packets to the engine's output channel. Made only by
// BrixFlvSDK::FlvMuxCreateInstance.
//
// Contract
// - Identity and lifetime: the inner unknown (nondelegating_t) counts the filter and is its
//   identity; the three faces (IBaseFilter, ISpecifyPropertyPages, IFlvMetaData) forward
//   QueryInterface, AddRef and Release to the controlling unknown (the outer object when
//   aggregated, else the inner one), and every pin forwards its counting to the IBaseFilter face.
//   The last Release of the inner unknown destroys the filter with its pins; a graph disconnects
//   the pins first.
// - Lock: one recursive kaze::OS::Mutex per filter, taken without limit. It guards the state, the
//   clock, the graph, the name, every pin's state, the output pin's queues and the embedded
//   allocators. The output pin calls the engine's output channel and the advised sinks while it
//   holds it; nothing else is called out while it is held except AddRef/Release on peers.
// - Threads: the graph's thread (state changes, connections, configuration), the video and audio
//   delivery threads (samples through the input pins), the engine (IFlvMetaData, the output pin's
//   interfaces).
// - States: Stopped -> Paused|Running starts a fresh stream (the output pin's initialize_stream);
//   Paused <-> Running changes nothing in the stream (a Run stores its start time only when it
//   leaves Paused or Stopped); Paused|Running -> Stopped finishes the stream (finalize_stream) when
//   at least one sample was handed out since it started. Pins connect and disconnect only while
//   stopped. State calls never fail.
// - Broken invariants are reported to the assertion sink and work goes on.
#pragma once

#include <atomic>
#include <string>

#include "base/sync_object.h"
#include "graph/base_filter.h"
#include "mux/flv_mux_inpin.h"
#include "mux/flv_mux_interfaces.h"
#include "mux/flv_mux_outpin.h"

namespace BrixFlvMux {

class Filter final : public kaze::DS::BaseFilter, public ISpecifyPropertyPages, public BrixFlvSDK::IFlvMetaData {
public:
    // The caller's module lock counter (may be null) is counted up for the filter's life; `flag` is
    // kept and changes nothing.
    Filter(unsigned long* lock, bool flag, IUnknown* outer);
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    ~Filter() override;

    // The faces: forwarded to the controlling unknown.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IBaseFilter
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD ms, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT EnumPins(IEnumPins** out) override;
    HRESULT FindPin(LPCWSTR id, IPin** out) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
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

    // The inner unknown: identity and reference count.
    class nondelegating_t final : public IUnknown {
    public:
        explicit nondelegating_t(Filter* filter) : m_filter(filter) {}
        HRESULT QueryInterface(REFIID iid, void** out) override;
        ULONG AddRef() override;
        ULONG Release() override;

    private:
        Filter* const m_filter;
        LONG m_refcount = 1;
    };
    IUnknown* inner() { return &m_inner; }

    kaze::OS::Mutex& lock() const { return m_lock; }
    // Under the filter lock.
    FILTER_STATE state() const { return m_state; }
    bool stopped() const { return m_state == State_Stopped; }
    IFilterGraph* graph() const { return m_graph; }
    // This multiplexer's number among those made in the process (its log folder's).
    int number() const { return m_number; }
    InpinVideo& video_pin() { return m_video; }
    InpinAudio& audio_pin() { return m_audio; }
    Outpin& output_pin() { return m_output; }

    // Multiplexers made in this process so far; numbers their log folders "Muxer/Mux[%d]". Taken
    // atomically, so filters made on several threads never share a number.
    static std::atomic<int> m_FilterID;

private:
    unsigned long* const m_pLock;
    nondelegating_t m_inner;
    IUnknown* const m_outer;  // the controlling unknown, not counted
    mutable kaze::OS::Mutex m_lock;
    const int m_number;  // taken from m_FilterID before the pins are built
    // Guarded by m_lock.
    FILTER_STATE m_state = State_Stopped;
    REFERENCE_TIME m_start = 0;
    IReferenceClock* m_clock = nullptr;  // counted
    IFilterGraph* m_graph = nullptr;     // not counted
    std::wstring m_name;
    // Constructed in this order; the output pin reads the input pins' records.
    InpinVideo m_video;
    InpinAudio m_audio;
    Outpin m_output;
    IPin* const m_pins[3];
    const bool m_flag;
};

HRESULT CreateInstance(unsigned long* lock, bool flag, IUnknown* outer, const GUID& riid, void** ppv);

}  // namespace BrixFlvMux

namespace BrixFlvSDK {
// The engine's way to make a multiplexer: no module lock, aggregation as CreateInstance allows.
HRESULT FlvMuxCreateInstance(IUnknown* outer, const GUID& riid, void** ppv);
}  // namespace BrixFlvSDK
