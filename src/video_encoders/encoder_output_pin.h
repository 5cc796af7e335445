// brixds::EncoderOutputPin: the output pin of both video encoder filters; one pin carries one
// compressed stream to that stream's multiplexer. Also the base of the preview pin.
//
// Contract
// - Lifetime: made and owned by its filter (brixds::EncoderFilter): the first at construction
//   ("Output1"), one more after each successful Connect ("Output2", ...; the counter is never
//   reused). A pin keeps its place in the filter's list for the filter's life; its position is its
//   stream index. Its AddRef/Release are the filter's.
// - Locks: the filter lock (filter_lock()) guards the connection, the offered list, the transport
//   and the allocator. Connect, Disconnect, QueryAccept and QueryInternalConnections take it; the
//   filter reads m_pMemInputPin and m_pMemAllocator during streaming without taking it again (they
//   change only while the filter is stopped). The pin's own pool has a lock of its own (mutex()),
//   taken after the filter lock: samples of that pool come back on other threads (the preview
//   thread, a downstream queue) while the encoding thread holds the filter lock.
// - Threads: connection calls from the graph's thread; IMediaSeeking from any thread, forwarded to
//   the pin upstream of the filter without a lock.
// - The pin delivers nothing itself: its filter gets buffers from m_pMemAllocator and calls
//   m_pMemInputPin->Receive.
// - Types: compressed video at the stream's size (FLV4, FLV5 or FLV7 by the filter's
//   output_subtype()); the offered list follows the input pin (see update_mediatypes). A position
//   whose stream has no size, or lies beyond the ten streams, refuses every connection.
// - Hooks for the preview pin (called under the filter lock):
//     optional  build_mediatypes(reset)     the offered list; default the compressed list
//     optional  accepts(in, mt)             QueryAccept's check against the input connection type;
//                                           default the filter's check_transform
//     optional  connect_to(receiver, mt)    agree on a type and call ReceiveConnection; on success
//                                           m_mt and m_connected are set; default the stream's
//                                           proposal
//     optional  min_buffers()               default 2
//     optional  connected_now()             after a successful Connect; default: the filter makes
//                                           its next output pin
//     optional  disconnecting()             first step of Disconnect while stopped; default nothing
#pragma once

#include <string>

#include "graph/seeking_forwarder.h"
#include "graph/typed_pin.h"

namespace brixds {

class EncoderFilter;

class EncoderOutputPin : public kaze::DS::TypedPin, public kaze::DS::SeekingForwarder {
public:
    EncoderOutputPin(EncoderFilter* filter, const wchar_t* id);
    ~EncoderOutputPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return TypedPin::AddRef(); }
    ULONG Release() override { return TypedPin::Release(); }

    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    // A list entry matches, and the type has a format block of 88 bytes or more with a size.
    bool check_mediatype(const AM_MEDIA_TYPE& mt) const override;

    // Rebuilds the offered list: the patterns when `reset` or the filter's input is unconnected;
    // the types at the input's size while this pin is unconnected; the connection type alone once
    // it is connected.
    void update_mediatypes(bool reset);
    void notify_connect();
    HRESULT notify_disconnect();
    void commit();
    void decommit();

    kaze::OS::Mutex& mutex() const override { return m_poolLock; }

    // During streaming (the filter stopped neither connects nor disconnects meanwhile).
    IMemInputPin* transport() const { return m_pMemInputPin.get(); }
    IMemAllocator* allocator() const { return m_pMemAllocator.get(); }
    // The connection type; the filter replaces it with one the downstream pool attaches.
    kaze::DS::MediaType& type() { return m_mt; }

protected:
    virtual void build_mediatypes(bool reset);
    virtual bool accepts(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& mt) const;
    virtual HRESULT connect_to(IPin* receiver, const AM_MEDIA_TYPE* mt);
    virtual long min_buffers() const { return 2; }
    virtual void connected_now();
    virtual void disconnecting() {}

    // Asks the transport for its pool (else the pin's own) and sets its properties.
    void negotiate_allocator(IMemInputPin* transport);
    // What the transport asks for, raised to at least min_buffers() buffers of at least the
    // connection type's image size.
    ALLOCATOR_PROPERTIES pool_properties(IMemInputPin* transport) const;
    // The compressed type of `sub` at a size and frame time.
    static kaze::DS::MediaType video_type(const GUID& sub, int width, int height, REFERENCE_TIME frameTime);

    EncoderFilter* const m_pFilter;
    kaze::com_ptr<IMemInputPin> m_pMemInputPin;  // guarded by the filter lock
    mutable kaze::OS::Mutex m_poolLock;          // the own pool's

private:
    kaze::com_ptr<IMediaSeeking> upstream_seeking() const override;
};

}  // namespace brixds
