// The interface-identifier trait and the few COM functions the system calls.
//
// Contract: there is no COM run time. Objects are made by factory functions, start with one
// reference owned by their creator, and are destroyed by their last Release. Memory that crosses an
// interface (media-type records, pin identifiers) comes from CoTaskMemAlloc and is freed by the
// receiver with CoTaskMemFree. The shims are thread-safe and never block.
#pragma once

#include "graph/check.h"
#include "graph/guid.h"
#include "graph/result_codes.h"
#include "graph/published_ids.h"
#include "graph/own_ids.h"

// Atomic with a full barrier; a null pointer gives -1 and changes nothing.
LONG InterlockedIncrement(LONG* p);
LONG InterlockedDecrement(LONG* p);

void* CoTaskMemAlloc(unsigned long size);
void CoTaskMemFree(void* p);
HRESULT CoInitialize(int);
void CoUninitialize();
// There is no class registry: always E_FAIL, and *out is left as it was.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC = 0x3;

namespace kaze {

// Maps an interface type to its identifier; specialised next to each interface declaration with
// KAZE_INTERFACE_ID (at global namespace scope).
template <class T>
struct interface_id;

template <class T>
constexpr const GUID& iid_of() {
    return interface_id<T>::value;
}

// One Release of a counted object: answers the count after it and runs `last` (delete, or hand
// the object back) when it reaches zero. A release too many is reported, leaves the count at zero
// and never runs `last` twice.
template <class Last>
ULONG release_reference(LONG& count, const char* expectation, Last last) {
    const LONG n = InterlockedDecrement(&count);
    if (n < 0) {
        KAZE_CHECK_TEXT(false, expectation);
        InterlockedIncrement(&count);
        return 0;
    }
    if (n == 0) last();
    return ULONG(n);
}

}  // namespace kaze

#define KAZE_INTERFACE_ID(Interface, iid)                      \
    template <>                                                \
    struct kaze::interface_id<Interface> {                     \
        static constexpr const GUID& value = iid;              \
    }

KAZE_INTERFACE_ID(IUnknown, IID_IUnknown);
KAZE_INTERFACE_ID(ISequentialStream, IID_ISequentialStream);
KAZE_INTERFACE_ID(IStream, IID_IStream);
