// The multi-sample record and the carrier rule: writing, reading and checking a carrier.
#include "graph/multi_media_sample.h"

#include <cstring>

#include "graph/allocator.h"

namespace {

// Entries below count are set, entries from count on are empty.
bool well_formed(const CMultiMediaSample& r) {
    if (r.count < 0 || r.count > CMultiMediaSample::kMaxSamples) return false;
    for (int i = 0; i < CMultiMediaSample::kMaxSamples; ++i)
        if ((r.samples[i] != nullptr) != (i < r.count)) return false;
    return true;
}

}  // namespace

CMultiMediaSample::CMultiMediaSample() : count(0), samples{} {}

int CMultiMediaSample::AddRefAll() {
    for (int i = 0; i < count && i < kMaxSamples; ++i)
        if (samples[i]) samples[i]->AddRef();
    return 0;
}

int CMultiMediaSample::ReleaseAll() {
    for (int i = 0; i < count && i < kMaxSamples; ++i)
        if (samples[i]) samples[i]->Release();
    return 0;
}

HRESULT CMultiMediaSample::write_to(IMediaSample* carrier) const {
    if (!carrier) return E_POINTER;
    if (!well_formed(*this)) return E_INVALIDARG;
    BYTE* data = nullptr;
    if (FAILED(carrier->GetPointer(&data)) || !data) return E_POINTER;
    // The mark needs a prefix byte of the sample's own.
    if (carrier->GetSize() < kCarrierLength || BrixFlvSDK::Allocator::prefix_of(carrier) < 1) return E_OUTOFMEMORY;
    data[-1] = kBundleMark;
    std::memcpy(data, this, sizeof *this);
    return carrier->SetActualDataLength(kCarrierLength);
}

HRESULT CMultiMediaSample::read_from(IMediaSample* carrier, CMultiMediaSample& out) {
    out = CMultiMediaSample();
    if (!carrier) return E_POINTER;
    BYTE* data = nullptr;
    if (FAILED(carrier->GetPointer(&data)) || !data) return E_POINTER;
    // The mark lives in the prefix: a sample without one has no byte there to read.
    if (BrixFlvSDK::Allocator::prefix_of(carrier) < 1) return S_FALSE;
    if (!(data[-1] & kBundleMark)) return S_FALSE;
    if (carrier->GetActualDataLength() != kCarrierLength || carrier->GetSize() < kCarrierLength) return E_INVALIDARG;
    CMultiMediaSample record;
    std::memcpy(&record, data, sizeof record);
    if (!well_formed(record)) return E_INVALIDARG;
    out = record;
    return S_OK;
}

bool CMultiMediaSample::has_prefix(IMemAllocator* allocator) {
    ALLOCATOR_PROPERTIES props{};
    return allocator && SUCCEEDED(allocator->GetProperties(&props)) && props.cbPrefix >= 1;
}
