// kaze::DS::ConnectedPin: the IPin plumbing that every pin of a filter shares (identity, direction,
// peer, connection-type query, pin information, the reference forwarding to the filter and the
// pin's own allocator), so that a pin class holds only what its connection and data path do.
//
// Contract
// - Lifetime: a pin lives inside its filter (a member, or a heap object the filter owns) and by
//   default has no count of its own: AddRef and Release go to the filter's IBaseFilter face, which
//   counts on the filter's controlling unknown, so a reference on a pin (or on a sample of the
//   pin's own allocator) keeps the filter alive. A pin with a count of its own overrides both. The
//   filter is kept without a reference; the peer (m_connected) is counted and is released by the
//   derived pin's Disconnect or destructor.
// - Lock: the pin has no lock of its own. filter_lock() is the filter lock handed to the
//   constructor; it must outlive the pin. ConnectedTo, ConnectionMediaType and QueryPinInfo take
//   it; QueryDirection and QueryId read what never changes and take no lock. Nothing here blocks
//   beyond that lock, and nothing calls out of the pin while holding it except AddRef on the filter
//   and on the peer. mutex() is the lock of the pin's own allocator: the filter lock, unless a
//   derived pin gives its pool a lock of its own (a pin whose samples come back on other threads
//   while its filter holds the filter lock across a downstream call); the pool's lock is then
//   always taken after the filter lock, never before it.
// - Threads: every operation here may be called from any thread.
// - Guarded by the filter lock: m_connected and m_name, changed only by the derived pin (its
//   Connect, ReceiveConnection and Disconnect; set_name). The id and direction never change.
// - Hooks for the derived pin:
//     required  reported_type()          the type ConnectionMediaType hands out, or null when there
//                                        is none (VFW_E_NOT_CONNECTED); called under the lock
//     required  QueryInterface, Connect, ReceiveConnection, Disconnect, EndOfStream, BeginFlush,
//               EndFlush, NewSegment, mediatypes(), mediatype(i)
//     optional  AddRef, Release          default: the filter's
//     optional  QueryAccept,             default: E_NOTIMPL
//               QueryInternalConnections
//     optional  EnumMediaTypes           default: a kaze::DS::EnumMediaTypes over mediatypes() and
//                                        mediatype(i)
#pragma once

#include <string>

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"

namespace kaze::DS {

class ConnectedPin : public BasePin, public BrixFlvSDK::Allocator::pin_t {
public:
    // The pin keeps its own copy of id; its name starts as the id.
    ConnectedPin(IBaseFilter* filter, kaze::OS::Mutex& lock, const wchar_t* id, PIN_DIRECTION dir);
    ConnectedPin(const ConnectedPin&) = delete;
    ConnectedPin& operator=(const ConnectedPin&) = delete;
    ~ConnectedPin() override;

    ULONG AddRef() override;
    ULONG Release() override;

    // Null: E_POINTER. Unconnected: a null pin and VFW_E_NOT_CONNECTED; else the peer, counted.
    HRESULT ConnectedTo(IPin** pin) override;
    // Null: E_POINTER. The record is zeroed first; with no reported type VFW_E_NOT_CONNECTED; else a
    // deep copy with its own CoTaskMemAlloc format block (E_OUTOFMEMORY, record zeroed, when that
    // block cannot be had).
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
    // The filter (counted), the direction and the name, cut to MAX_PIN_NAME - 1 characters.
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* dir) override;
    // A CoTaskMemAlloc copy of the id (E_OUTOFMEMORY when it cannot be had).
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT EnumMediaTypes(IEnumMediaTypes** e) override;
    HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    kaze::OS::Mutex& mutex() const override { return m_lock; }
    kaze::OS::Mutex& filter_lock() const { return m_lock; }

    const std::wstring& id() const { return m_id; }
    PIN_DIRECTION direction() const { return m_dir; }
    // Under the filter lock.
    bool connected() const { return m_connected != nullptr; }
    IPin* connected_pin() const { return m_connected.get(); }
    const std::wstring& name() const { return m_name; }
    void set_name(const wchar_t* name) { m_name = name ? name : L""; }

private:
    // First, so the identity and the lock are there before the allocator that uses them.
    IBaseFilter* const m_owner;  // not counted: the pin lives inside it
    kaze::OS::Mutex& m_lock;
    const std::wstring m_id;
    const PIN_DIRECTION m_dir;

protected:
    virtual const AM_MEDIA_TYPE* reported_type() const = 0;

    IBaseFilter* owner() const { return m_owner; }

    kaze::com_ptr<IPin> m_connected;    // guarded by the filter lock
    std::wstring m_name;                // guarded by the filter lock
    BrixFlvSDK::Allocator m_allocator;  // the pin's own; takes mutex()
};

}  // namespace kaze::DS
