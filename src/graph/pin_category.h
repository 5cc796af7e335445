// The read-only pin-category property (IKsPropertySet on AMPROPSETID_Pin, property 0) that capture
// and preview pins answer, written once: each pin states its category and forwards Get and
// QuerySupported here.
//
// Contract: stateless; any thread; nothing blocks. Results follow the published property rules:
// another property set E_PROP_SET_UNSUPPORTED, another property E_PROP_ID_UNSUPPORTED; Get with a
// buffer of at least 16 bytes copies the category (the returned-size pointer is required), Get
// without a buffer and size 0 only reports the size 16; QuerySupported answers "get supported".
#pragma once

#include "graph/interfaces.h"

inline constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490u);
inline constexpr HRESULT E_PROP_SET_UNSUPPORTED = static_cast<HRESULT>(0x80070492u);

namespace kaze::DS {

HRESULT get_pin_category(const GUID& category, REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned);
HRESULT query_pin_category_support(REFGUID set, DWORD id, DWORD* support);

}  // namespace kaze::DS
