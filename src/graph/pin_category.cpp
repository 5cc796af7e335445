// The pin-category property answers of capture and preview pins.
#include "graph/pin_category.h"

#include <cstring>

namespace kaze::DS {

namespace {

// The set is tested before the id, so a call wrong in both answers E_PROP_SET_UNSUPPORTED.
HRESULT check_category(REFGUID set, DWORD id) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    return S_OK;
}

}  // namespace

HRESULT get_pin_category(const GUID& category, REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned) {
    if (returned) *returned = 0;
    if (HRESULT hr = check_category(set, id); FAILED(hr)) return hr;
    if (data) {
        // Size is judged before the returned pointer: an 8-byte buffer answers E_INVALIDARG even
        // when returned is null, and nothing is copied until both tests pass.
        if (length < sizeof(GUID)) return E_INVALIDARG;
        if (!returned) return E_POINTER;
        std::memcpy(data, &category, sizeof(GUID));
        *returned = sizeof(GUID);
        return S_OK;
    }
    // A size query must pass length 0; a null buffer with length 16 ends in E_POINTER.
    if (length == 0 && returned) {
        *returned = sizeof(GUID);
        return S_OK;
    }
    return E_POINTER;
}

HRESULT query_pin_category_support(REFGUID set, DWORD id, DWORD* support) {
    if (support) *support = 0;
    if (HRESULT hr = check_category(set, id); FAILED(hr)) return hr;
    if (!support) return E_POINTER;
    *support = 1;  // get supported
    return S_OK;
}

}  // namespace kaze::DS
