// kaze::DS::InputPin<PinBase>: the IMemInputPin plumbing every input pin shares, over its filter's
// own pin base (a kaze::DS::TypedPin): the pin's own allocator lent upstream, the allocator upstream
// announces (m_pMemAllocator), the upstream pin's seeking face (m_pMediaSeeking, which
// take_upstream and drop_upstream fill and empty), and samples taken one at a time through
// ReceiveMultiple. The derived input pin adds its connection rules and its Receive.
//
// Contract: lifetime, lock and threads as kaze::DS::TypedPin. GetAllocator and the reference
// counting take no lock; NotifyAllocator and seeking() take the filter lock. ReceiveMultiple runs
// on the delivering thread and blocks as the pin's Receive does.
//   optional  QueryInterface         default: IUnknown and IPin give the pin, IMemInputPin its
//                                    transport face
//   optional  GetAllocatorRequirements   default: E_NOTIMPL (E_POINTER for a null record)
#pragma once

#include "graph/receive_multiple.h"
#include "graph/typed_pin.h"

namespace kaze::DS {

template <class PinBase>
class InputPin : public PinBase, public IMemInputPin {
public:
    using PinBase::PinBase;

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPin)
            *ppv = static_cast<IPin*>(this);
        else if (iid == IID_IMemInputPin)
            *ppv = static_cast<IMemInputPin*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return PinBase::AddRef(); }
    ULONG Release() override { return PinBase::Release(); }

    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }

    HRESULT GetAllocator(IMemAllocator** allocator) override {
        if (!allocator) return E_POINTER;
        *allocator = &this->m_allocator;
        (*allocator)->AddRef();
        return S_OK;
    }
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL) override {
        if (!allocator) return E_POINTER;
        kaze::OS::Lock hold(this->filter_lock(), kaze::OS::kInfinite);
        this->m_pMemAllocator = allocator;
        return S_OK;
    }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override { return props ? E_NOTIMPL : E_POINTER; }
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override {
        return receive_multiple(*this, samples, n, done);
    }

    // The upstream pin's seeking face, counted (empty when it has none); any thread.
    com_ptr<IMediaSeeking> seeking() const {
        kaze::OS::Lock hold(this->filter_lock(), kaze::OS::kInfinite);
        return m_pMediaSeeking;
    }

protected:
    com_ptr<IMediaSeeking> m_pMediaSeeking;  // guarded by the filter lock
};

}  // namespace kaze::DS
