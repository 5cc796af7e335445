// The capture pins' pin-category property.
#include "capture/capture_pin_category.h"

#include <cstring>

#include "graph/published_ids.h"

namespace {

// Answers the capture pins' category property: both functions clear the caller's output first,
// then let check refuse any set but AMPROPSETID_Pin and any id but 0.
HRESULT check(REFGUID set, DWORD id) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin)) return E_PROP_SET_UNSUPPORTED;
    if (id != 0) return E_PROP_ID_UNSUPPORTED;
    return S_OK;
}

}  // namespace

HRESULT CapturePinCategoryGet(REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned) {
    if (returned) *returned = 0;
    if (HRESULT hr = check(set, id); FAILED(hr)) return hr;
    if (data) {
        if (length < sizeof(GUID)) return E_INVALIDARG;
        if (!returned) return E_POINTER;
        std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        *returned = sizeof(GUID);
        return S_OK;
    }
    // No buffer and length 0 asks for the size alone, 16 bytes. A null buffer with any other
    // length, or without `returned`, ends in E_POINTER.
    if (length == 0 && returned) {
        *returned = sizeof(GUID);
        return S_OK;
    }
    return E_POINTER;
}

HRESULT CapturePinCategoryQuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (support) *support = 0;
    if (HRESULT hr = check(set, id); FAILED(hr)) return hr;
    if (!support) return E_POINTER;
    *support = 1;  // KSPROPERTY_SUPPORT_GET
    return S_OK;
}
