// Pieces shared by the byte streams and the ECMA array: the stream QueryInterface rule and the
// assertion hook. Internal to src/base.
#pragma once

#include "base/com/com_base.h"
#include "base/system/assertion.h"

// Records a broken invariant through the assertion sink and goes on.
#define HALVANE_ASSERT_TEXT(text) WriteToLog(__FILE__, __LINE__, text)

namespace BrixFlvSDK::detail {

// IUnknown, ISequentialStream and IStream all answer with the stream itself.
inline HRESULT streamQueryInterface(IStream* self, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace BrixFlvSDK::detail
