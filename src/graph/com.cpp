// The COM shims: atomic reference counting, task memory and the always-failing class factory.
#include "graph/com.h"

#include <atomic>
#include <cstdlib>

LONG InterlockedIncrement(LONG* p) {
    if (!p) return -1;
    return std::atomic_ref<LONG>(*p).fetch_add(1, std::memory_order_seq_cst) + 1;
}

LONG InterlockedDecrement(LONG* p) {
    if (!p) return -1;
    return std::atomic_ref<LONG>(*p).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

void* CoTaskMemAlloc(unsigned long size) { return std::malloc(size); }

void CoTaskMemFree(void* p) { std::free(p); }

HRESULT CoInitialize(int) { return E_FAIL; }

void CoUninitialize() {}

HRESULT CoCreateInstance(REFCLSID, IUnknown*, DWORD, REFIID, void**) { return E_FAIL; }
