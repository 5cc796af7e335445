// brixds::TransformFilter: the one-input, one-output synchronous transform that crop, deinterlace and
// the other media filters are built from, with its pins brixds::TransformInputPin and
// brixds::TransformOutputPin and the factory helper brixds::create_transform<FilterX>.
//
// Contract
// - Lifetime: a filter is made only through create_transform; identity, aggregation, state,
//   clock, graph membership and pin search come from kaze::DS::CommonFilter
//   (graph/common_filter.h), whose contract holds here. Pins, the persistence and property-page
//   faces and the pins' own allocators have no count of their own: every AddRef/Release goes to
//   the outer unknown, so a sample from a pin's own allocator keeps the filter alive. Peers,
//   transports, allocators and the upstream seeking face are counted and released by Disconnect
//   and the destructor.
// - Pins: both build on kaze::DS::TypedPin (graph/typed_pin.h), which holds their identity, peer,
//   connection type, offered list and the IPin queries; this file adds connection and data flow.
// - Threads and locks: one recursive filter lock (lock()) guards state, connections, media-type
//   lists, settings and the transform; both pins and both own allocators use it. Control calls
//   (state changes, connections, settings) come from the graph's thread. Receive runs on the
//   upstream thread; it holds the filter lock only inside transform, never across GetBuffer or the
//   downstream Receive, so a blocking downstream filter does not hold this filter's lock.
// - Blocking: GetBuffer on the downstream allocator may wait for a free sample; Stop decommits the
//   output allocator, which wakes such a wait.
// - Hooks (protected virtuals called by the base; a derived filter overrides only what differs):
//     required  class_id(), property_page_id()         GetClassID and GetPages answer them
//     required  input_types(list)                     the input pin's types while unconnected
//     required  check_transform(in, out)              whether out may be made from in
//     required  process(in, out)                      the pixel work, under the filter lock; each
//                                                     frame carries its buffer's true capacity and
//                                                     the work must stay inside it (video_frame.h)
//     optional  check_type(pin, mt)                   default: some entry of the pin's list matches
//     optional  derive_output_type(in, out)           default: a copy of the input connection type
//     optional  output_types(list)                    the output pin's types while it is unconnected;
//                                                     default: a copy of the input pin's list
//     optional  receive_same_peer(mt)                 the answer to a second ReceiveConnection from
//                                                     the current upstream pin; default E_NOTIMPL
//     optional  stamp_flags(in, out)                  default: preroll and sync point copied from in
//     optional  custom_interface(iid)                 default: none; the face of the filter's own
//                                                     interface, without a reference
//     optional  settings_size(), save_settings(),     default: no settings (an empty block)
//               load_settings()
//     optional  start_streaming(), stop_streaming()   leaving / entering the stopped state;
//                                                     default: commit / decommit the output pool
//     optional  stop_threads()                        entering it, before stop_streaming and
//                                                     without the filter lock; default nothing
//     optional  adjust_allocator(props)               the pool properties the output pin asks for
//                                                     at Connect; default: as computed
//     optional  receive_sample(in)                    all the input pin's Receive does past its null
//                                                     check, on the upstream thread without the
//                                                     filter lock; default: dropped (S_FALSE) while
//                                                     the output has no transport, else receive_frame
//     optional  receive_frame(in, downstream, pool)   one input sample, on the upstream thread
//                                                     without the filter lock; default: one output
//                                                     sample, transform, downstream Receive
//     optional  input_requirements(props)             the input pin's GetAllocatorRequirements;
//                                                     default E_NOTIMPL
//     optional  output_seeking()                      whether the output pin offers IMediaSeeking;
//                                                     default true
//     optional  connect_output(receiver, mt, agreed)  settles the output type with the receiving
//                                                     pin, its ReceiveConnection included; default:
//                                                     mt after check_transform, else
//                                                     derive_output_type, offered once
//   The default receive_sample makes nothing while the pin after the output wants no pictures
//   (graph/picture_demand.h): a preview chain nobody watches costs no conversion. The input pin
//   answers that question for the pin before it by asking the pin after the output.
//   Hooks run under the filter lock except custom_interface, receive_sample and receive_frame; they
//   never call back
//   into the graph, except connect_output, which calls the receiving pin.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"
#include "graph/common_filter.h"
#include "graph/input_pin.h"
#include "graph/media_type.h"
#include "graph/picture_demand.h"
#include "graph/seeking_forwarder.h"
#include "graph/typed_pin.h"

namespace brixds {

class TransformFilter;
class TransformInputPin;
class TransformOutputPin;

// One buffer of a transform: its data, the bytes the buffer really holds, and the type it carries.
struct Frame {
    BYTE* data;
    std::size_t capacity;
    const AM_MEDIA_TYPE& type;
};

// What both pins share beyond the common pin (graph/typed_pin.h): the owning filter, whose hook
// decides which types a pin accepts.
class TransformPin : public kaze::DS::TypedPin {
public:
    TransformPin(TransformFilter* filter, const wchar_t* id, PIN_DIRECTION dir);
    ~TransformPin() override;

    bool check_mediatype(const AM_MEDIA_TYPE& mt) const override;

protected:
    friend class TransformFilter;
    friend class TransformInputPin;
    friend class TransformOutputPin;
    HRESULT internal_connections(IPin* other, IPin** pins, ULONG* n);

    TransformFilter* m_pFilter;
};

class TransformInputPin final : public kaze::DS::InputPin<TransformPin>, public kaze::DS::IPictureDemand {
public:
    explicit TransformInputPin(TransformFilter* filter);
    ~TransformInputPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return InputPin::AddRef(); }
    ULONG Release() override { return InputPin::Release(); }
    // The answer of the pin after the output; S_FALSE while the output is unconnected.
    HRESULT PicturesWanted() override;

    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override;

    void update_mediatypes();

private:
    friend class TransformFilter;
};

class TransformOutputPin final : public TransformPin, public kaze::DS::SeekingForwarder {
public:
    explicit TransformOutputPin(TransformFilter* filter);
    ~TransformOutputPin() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return TransformPin::AddRef(); }
    ULONG Release() override { return TransformPin::Release(); }

    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }
    // IMediaSeeking comes from SeekingForwarder: every call goes to the pin upstream of the input.

    void update_mediatypes(bool initial);
    void notify_connect();
    HRESULT notify_disconnect();
    void commit();
    void decommit();

    // The downstream transport and the allocator in use, with references (empty when unconnected).
    void transport(kaze::com_ptr<IMemInputPin>& input, kaze::com_ptr<IMemAllocator>& allocator) const;

private:
    kaze::com_ptr<IMediaSeeking> upstream_seeking() const override;

    friend class TransformFilter;
    friend class TransformInputPin;
    kaze::com_ptr<IMemInputPin> m_pMemInputPin;
};

class TransformFilter : public kaze::DS::CommonFilter, public ISpecifyPropertyPages, public IPersistStream {
public:
    ~TransformFilter() override;

    // IUnknown, on every face: forwarded to the outer unknown.
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }
    // IPersist, on both faces.
    HRESULT GetClassID(CLSID* clsid) override { return CommonFilter::GetClassID(clsid); }
    // kaze::DS::BaseFilter
    int pins() const override { return 2; }
    IPin* pin(int index) override;
    // ISpecifyPropertyPages
    HRESULT GetPages(CAUUID* pages) override;
    // IPersistStream
    HRESULT IsDirty() override;
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    bool check_transform_types(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const;
    HRESULT transform(IMediaSample* in, IMediaSample* out);

    TransformInputPin& input() { return m_input; }
    TransformOutputPin& output() { return m_output; }
    const TransformInputPin& input() const { return m_input; }
    const TransformOutputPin& output() const { return m_output; }

protected:
    TransformFilter(long* lockCounter, IUnknown* outer);

    virtual const GUID& property_page_id() const = 0;
    virtual void input_types(std::vector<kaze::DS::MediaType>& list) const = 0;
    virtual bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const = 0;
    virtual HRESULT process(const Frame& in, const Frame& out) = 0;
    virtual bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const;
    virtual HRESULT derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const;
    virtual void stamp_flags(IMediaSample* in, IMediaSample* out) const;
    virtual void output_types(std::vector<kaze::DS::MediaType>& list) const;
    virtual HRESULT receive_same_peer(const AM_MEDIA_TYPE& mt);
    virtual void* custom_interface(REFIID) { return nullptr; }
    virtual ULONG settings_size() const { return 0; }
    virtual void save_settings(BYTE*) const {}
    virtual void load_settings(const BYTE*) {}
    HRESULT start_streaming() override;
    void stop_streaming() override;
    virtual void adjust_allocator(ALLOCATOR_PROPERTIES&) const {}
    virtual HRESULT receive_sample(IMediaSample* in);
    virtual HRESULT receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator);
    virtual HRESULT input_requirements(ALLOCATOR_PROPERTIES&) { return E_NOTIMPL; }
    virtual bool output_seeking() const { return true; }
    virtual HRESULT connect_output(IPin* receiver, const AM_MEDIA_TYPE* mt, kaze::DS::MediaType& agreed);

    // The output pin adopts a media type that the downstream pool attached to `out`.
    void adopt_output_type(IMediaSample* out);
    // Stamps an output sample from its input: times (none when the input has none), no media
    // times, the actual data length, the discontinuity flag, then stamp_flags.
    void stamp(IMediaSample* in, IMediaSample* out, LONG length) const;

    // For the custom interface's setters: E_UNEXPECTED while the output pin is connected; else
    // `change` runs under the filter lock and, when it reports a change, the output pin's list is
    // rebuilt and the filter marked dirty.
    template <class Change>
    HRESULT change_settings(Change&& change) {
        kaze::OS::Lock hold(lock(), kaze::OS::kInfinite);
        if (m_output.connected()) return E_UNEXPECTED;
        if (change()) settings_changed();
        return S_OK;
    }

private:
    friend class TransformPin;
    friend class TransformInputPin;
    friend class TransformOutputPin;

    // The property-page, persistence and custom faces.
    void* face(REFIID iid) override;
    void initialise() override;
    void settings_changed();

    TransformInputPin m_input;
    TransformOutputPin m_output;
    bool m_dirty = false;  // guarded by the filter lock
};

// The factory every transform filter's CreateInstanceX calls (kaze::DS::create_filter).
template <class FilterX>
HRESULT create_transform(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<FilterX>(lockCounter, outer, iid, out);
}

}  // namespace brixds
