// The type agreement of a connecting output pin: enumerated types offered one at a time.
#include "graph/type_agreement.h"

#include "graph/com_ptr.h"

namespace kaze::DS {

namespace {

bool plain_refusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED; }

// The types of one enumerator: S_OK on the first that connects, else the first telling failure,
// or VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT offer_each(IEnumMediaTypes* types, const MediaType* pattern, const TypeOffer& offer) {
    KAZE_CHECK_TEXT(types, "pEnumMediaTypes");
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    HRESULT failure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK) {
            if (next) ds_delete(next);
            return failure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
        }
        KAZE_CHECK_TEXT(fetched == 1, "nMediaTypes == 1");
        KAZE_CHECK_TEXT(next, "pMediaType");
        if (!next) continue;
        const MediaType candidate(*next);
        ds_delete(next);
        if (pattern && !pattern->matches(candidate)) continue;
        const HRESULT r = offer(candidate);
        if (r == S_OK) return S_OK;
        if (FAILED(r) && failure == S_OK && !plain_refusal(r)) failure = r;
    }
}

}  // namespace

HRESULT agree_media_type(IPin* self, IPin* peer, const AM_MEDIA_TYPE* mt, const TypeOffer& offer) {
    KAZE_CHECK_TEXT(peer, "pReceivePin");
    if (!peer || !self) return E_POINTER;
    if (mt && !ds_partial(*mt)) return offer(MediaType(*mt));
    // The partial type is the pattern: its GUID_NULL parts take any candidate's.
    const MediaType pattern = mt ? MediaType(*mt) : MediaType();
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (IPin* pin : {peer, self}) {
        com_ptr<IEnumMediaTypes> types;
        if (FAILED(pin->EnumMediaTypes(types.out())) || !types) continue;
        const HRESULT r = offer_each(types, mt ? &pattern : nullptr, offer);
        if (SUCCEEDED(r)) return S_OK;
        if (!plain_refusal(r) && r != VFW_E_NO_ACCEPTABLE_TYPES) failure = r;
    }
    return failure;
}

}  // namespace kaze::DS
