// A sample that shows another sample's buffer under properties of its own.
#include "graph/sample_view.h"

#include <new>

#include "graph/com.h"
#include "graph/result_codes.h"

namespace kaze::DS {

SampleView::SampleView(IMediaSample* source) : m_source(source) { m_source->AddRef(); }

SampleView::~SampleView() { m_source->Release(); }

HRESULT SampleView::make(IMediaSample* source, IMediaSample** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!source) return E_POINTER;
    auto* view = new (std::nothrow) SampleView(source);
    if (!view) return E_OUTOFMEMORY;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = source->GetTime(&start, &stop);
    // VFW_S_NO_STOP_TIME is negative in result_codes.h, so a SUCCEEDED test would lose the start
    // of a sample without a stop; other answers leave SetTime uncalled.
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME)
        view->SetTime(&start, &stop);
    view->SetActualDataLength(source->GetActualDataLength());
    // IsDiscontinuity, IsPreroll and IsSyncPoint say no with S_FALSE, itself a success code, hence
    // the comparison with S_OK.
    view->SetDiscontinuity(source->IsDiscontinuity() == S_OK);
    view->SetPreroll(source->IsPreroll() == S_OK);
    view->SetSyncPoint(source->IsSyncPoint() == S_OK);
    *out = view;
    return S_OK;
}

// Adds no reference: the caller's hold on sample keeps the result alive. A view of a view of S
// takes two steps to S, and null comes back as null.
IMediaSample* SampleView::underlying(IMediaSample* sample) {
    while (auto* view = dynamic_cast<SampleView*>(sample)) sample = view->m_source;
    return sample;
}

ULONG SampleView::AddRef() { return ULONG(InterlockedIncrement(&m_refcount)); }

ULONG SampleView::Release() {
    return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete this; });
}

HRESULT SampleView::GetPointer(BYTE** ppBuffer) { return m_source->GetPointer(ppBuffer); }

LONG SampleView::GetSize() { return m_source->GetSize(); }

}  // namespace kaze::DS
