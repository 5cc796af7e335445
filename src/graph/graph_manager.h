// CFilterGraphManager: holds one graph's filters under unique names, connects pins directly, runs,
// pauses and stops the source chains downstream first, and keeps the polled event queue.
//
// Contract
// - Made by CreateInstanceFilterGraphManager (one reference for the caller); destroyed by the last
//   Release, which disconnects and releases every filter.
// - The filter map, AddFilter, RemoveFilter, Run, Pause and Stop take no lock: one thread (the
//   engine's) drives them, and they call into the filters synchronously on that thread.
// - The event queue is guarded by the event lock: filters call Notify from any thread while the
//   engine polls GetEvent (timeout 0 only). Events stay queued until FreeEventParams removes them.
// - Only direct operations are supported; intelligent connection, rendering, clocks and waiting
//   answer E_NOTIMPL.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "base/threads/sync_object.h"
#include "base/streams/io_stream.h"
#include "graph/interfaces.h"

class CFilterGraphManager final : public IGraphBuilder,
                            public IMediaControl,
                            public IAMGraphStreams,
                            public IMediaEventSink,
                            public IMediaEvent {
public:
    struct tFilterInfo {
        IBaseFilter* filter;  // one counted reference held by the graph
        LONG state;           // 0 stopped, 1 paused, 2 running; kept for source filters only
    };
    struct tEventInfo {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    CFilterGraphManager();
    CFilterGraphManager(const CFilterGraphManager&) = delete;
    CFilterGraphManager& operator=(const CFilterGraphManager&) = delete;

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    HRESULT RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    HRESULT Reconnect(IPin* ppin) override;
    HRESULT Disconnect(IPin* ppin) override;
    HRESULT SetDefaultSyncSource() override;
    // IGraphBuilder
    HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT Render(IPin* ppinOut) override;
    HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
    HRESULT SetLogFile(DWORD_PTR hFile) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;

    // IDispatch (of IMediaControl and IMediaEvent)
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
    HRESULT RenderFile(BSTR strFilename) override;
    HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    HRESULT get_FilterCollection(IDispatch** ppUnk) override;
    HRESULT get_RegFilterCollection(IDispatch** ppUnk) override;
    HRESULT StopWhenReady() override;

    // IAMGraphStreams
    HRESULT FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppvInterface, DWORD dwFlags) override;
    HRESULT SyncUsingStreamOffset(BOOL bUseStreamOffset) override;
    HRESULT SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) override;

    // IMediaEventSink
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // IMediaEvent
    HRESULT GetEventHandle(OAEVENT* hEvent) override;
    HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
    HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT CancelDefaultHandling(LONG lEvCode) override;
    HRESULT RestoreDefaultHandling(LONG lEvCode) override;
    HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;

    // Own operations.
    int filters() const;
    IBaseFilter* filter(int i) const;  // i-th in name order, no added reference
    LONG filters_version() const { return m_filters_version.load(); }
    LONG IncrementFiltersVersion() { return ++m_filters_version; }
    HRESULT RemoveEvents();

private:
    ~CFilterGraphManager();

    enum class Change { pause, run, stop };
    HRESULT WalkFilters(IBaseFilter* f, Change change, HRESULT& firstFailure);
    HRESULT PauseFilters(IBaseFilter* f, HRESULT& firstFailure) { return WalkFilters(f, Change::pause, firstFailure); }
    HRESULT RunFilters(IBaseFilter* f, HRESULT& firstFailure) { return WalkFilters(f, Change::run, firstFailure); }
    HRESULT StopFilters(IBaseFilter* f, HRESULT& firstFailure) { return WalkFilters(f, Change::stop, firstFailure); }
    std::vector<std::wstring> SourceNames();
    IFilterGraph* graph() { return static_cast<IGraphBuilder*>(this); }

    LONG m_nReferences = 1;
    CFilterGraphManager* m_pObject = this;
    std::map<std::wstring, tFilterInfo> m_filters;
    kaze::OS::Mutex m_eventLock;
    std::vector<tEventInfo> m_events;  // guarded by m_eventLock
    LONG m_eventCursor = -1;           // guarded by m_eventLock
    bool m_syncUsingStreamOffset = false;
    REFERENCE_TIME m_maxGraphLatency = 0;
    std::atomic<LONG> m_filters_version{1};
    CIOStream m_log;
};

HRESULT CreateInstanceFilterGraphManager(REFIID iid, void** out);
HRESULT CreateInstanceCaptureGraphBuilder(REFIID iid, void** out);

namespace BrixFlvSDK {
HRESULT CreateInstance_FilterGraphManager(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
HRESULT CreateInstance_CaptureGraphBuilder(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
}  // namespace BrixFlvSDK
