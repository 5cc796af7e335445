// The pin-category property both capture pins answer through IKsPropertySet: read-only,
// AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY, value PIN_CATEGORY_CAPTURE.
#pragma once

#include "graph/interfaces.h"

inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);

HRESULT CapturePinCategoryGet(REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned);
HRESULT CapturePinCategoryQuerySupported(REFGUID set, DWORD id, DWORD* support);
