// CCaptureGraphBuilder: ICaptureGraphBuilder2 over a graph of CFilterGraphManager, offering direct
// pin-to-pin rendering between two filters, pin search by direction, category and major type, and
// interface search on a filter and the pins up- or downstream of it.
//
// Contract: made by CreateInstanceCaptureGraphBuilder with one reference for the caller; holds its
// graph (one reference) from SetFiltergraph to its last Release. Never creates or inserts filters.
// No lock of its own: everything runs on the caller's thread and relies on the graph's and the
// filters' locks. The graph is taken to be free of cycles.
#pragma once

#include "graph/interfaces.h"

class CCaptureGraphBuilder final : public ICaptureGraphBuilder2 {
public:
    CCaptureGraphBuilder() = default;
    CCaptureGraphBuilder(const CCaptureGraphBuilder&) = delete;
    CCaptureGraphBuilder& operator=(const CCaptureGraphBuilder&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetFiltergraph(IGraphBuilder* pfg) override;
    HRESULT GetFiltergraph(IGraphBuilder** ppfg) override;
    HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                              IFileSinkFilter** ppSink) override;
    HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                          void** ppint) override;
    HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                         IBaseFilter* pfRenderer) override;
    HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                          REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) override;
    HRESULT AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) override;
    HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                            IAMCopyCaptureFileProgress* pCallback) override;
    HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                    BOOL fUnconnected, int num, IPin** ppPin) override;

    enum ePinDir { kInput = 0, kOutput = 1, kEither = 2 };

private:
    ~CCaptureGraphBuilder();

    bool PinMatchesCategory(IPin* pin, const GUID* category);
    HRESULT FindPinInterface(IBaseFilter* f, REFIID riid, void** out, ePinDir dir);
    HRESULT FindDownStreamInterface(IBaseFilter* f, REFIID riid, void** out);
    HRESULT FindUpstreamInterface(IBaseFilter* f, REFIID riid, void** out);
    HRESULT FindAnyDownStreamFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out);
    HRESULT FindAnyUpStreamFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out);
    HRESULT FindInterfaceAnywhere(IBaseFilter* f, REFIID riid, void** out);
    HRESULT FindStreamInterface(IBaseFilter* f, REFIID riid, void** out, PIN_DIRECTION dir);
    HRESULT FindAnyFilterInterfaceIncludingSelf(IBaseFilter* f, REFIID riid, void** out, PIN_DIRECTION dir);

    LONG m_nReferences = 1;
    CCaptureGraphBuilder* m_pObject = this;
    IGraphBuilder* m_pGraphBuilder = nullptr;
};
