// The encoder output pin: compressed types at the stream's size, connection with at least two
// buffers, and the next pin after each connection.
#include "video_encoders/encoder_output_pin.h"

#include <algorithm>

#include "graph/check.h"
#include "graph/pin_walk.h"
#include "video_encoders/encoder_filter.h"
#include "video_encoders/encoder_input_pin.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

// Connects a compressed output pin to the next filter and keeps its pool of buffers. Connect
// checks the filter's state under the filter lock, gets the receiver's IMemInputPin, lets
// connect_to agree on a type, then settles the allocator, rebuilds the offered list and calls
// connected_now, in that order. Disconnect calls disconnecting before it lets go of the transport.
// These steps are virtual, so the preview pin reuses both sequences with its own types and thread.
// Pictures do not pass through here: commit and decommit only switch the pool that the filter
// draws from.
template <class T>
HRESULT hand_out(T* face, void** ppv) {
    face->AddRef();
    *ppv = face;
    return S_OK;
}

// Sizes come as unsigned long but ALLOCATOR_PROPERTIES holds LONG. Unclamped, 0x80000000 would
// turn negative and lose every std::max; here it becomes 0x7FFFFFFF.
LONG clamp_long(unsigned long v) { return LONG(std::min<unsigned long>(v, 0x7FFFFFFF)); }

}  // namespace

// The pin is given the filter's own lock, so its connection state and the filter's stopped state
// are checked under one lock.
EncoderOutputPin::EncoderOutputPin(EncoderFilter* filter, const wchar_t* id)
    : TypedPin(filter, filter->lock(), id, PINDIR_OUTPUT), m_pFilter(filter) {}

EncoderOutputPin::~EncoderOutputPin() = default;

HRESULT EncoderOutputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Both bases lead to IUnknown. It is answered through IPin, so each query yields the same
    // pointer, as COM identity requires.
    if (iid == IID_IUnknown || iid == IID_IPin) return hand_out(static_cast<IPin*>(this), ppv);
    if (iid == IID_IMediaSeeking) return hand_out(static_cast<IMediaSeeking*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

kaze::DS::MediaType EncoderOutputPin::video_type(const GUID& sub, int width, int height, REFERENCE_TIME frameTime) {
    return kaze::DS::MediaType(sub, width, height, frameTime);
}

bool EncoderOutputPin::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    // The block must hold a whole VIDEOINFOHEADER before the width and height are asked for.
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    if (kaze::ds_width(mt) == 0 || kaze::ds_height(mt) == 0) return false;
    return TypedPin::check_mediatype(mt);
}

// The version moves on after the rebuild, even when the new list equals the old one.
void EncoderOutputPin::update_mediatypes(bool reset) {
    build_mediatypes(reset);
    increment_mediatypes_version();
}

void EncoderOutputPin::build_mediatypes(bool reset) {
    m_mediatypes.clear();
    const EncoderInputPin& in = m_pFilter->input();
    // `reset` wins over both connections. Without it, a connected pin offers only m_mt, a free pin
    // gets types made from the input's type, and an unconnected input passes nullptr, which yields
    // the patterns.
    if (!reset && in.connected() && connected())
        m_mediatypes.push_back(m_mt);
    else
        m_pFilter->offered_output_types(m_mediatypes, !reset && in.connected() ? &in.connection_type() : nullptr);
}

bool EncoderOutputPin::accepts(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& mt) const {
    return m_pFilter->check_transform(in, mt, nullptr);
}

HRESULT EncoderOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    if (!receiver) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (!m_pFilter->input().connected()) return E_UNEXPECTED;
    KAZE_CHECK_TEXT(!m_pMemInputPin, "m_pMemInputPin == 0");
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    kaze::com_ptr<IMemInputPin> transport;
    // The transport is asked for before anything changes, so a receiver without IMemInputPin is
    // refused with no connection to undo.
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(transport.out()));
    if (FAILED(hr)) return hr;
    KAZE_CHECK_TEXT(transport, "pMemInputPin");
    if (!transport) return E_NOINTERFACE;

    hr = connect_to(receiver, mt);
    if (FAILED(hr)) return hr;
    m_pMemInputPin = transport;
    // Needs the m_mt that connect_to has set, because pool_properties sizes the buffers from it.
    negotiate_allocator(transport);
    update_mediatypes(false);
    connected_now();
    return S_OK;
}

HRESULT EncoderOutputPin::connect_to(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    // A pin whose stream has no size (or no place in the ten-stream table) would hand out buffers
    // smaller than a frame: it does not connect.
    const int position = m_pFilter->position_of(this);
    EncoderSize size{};
    const bool sized = m_pFilter->output_size(position, size);
    KAZE_CHECK_TEXT(sized, "outputSize.width");
    if (!sized) return VFW_E_NO_ACCEPTABLE_TYPES;

    kaze::DS::MediaType proposal;
    if (mt) {
        // A type from the caller is checked against this stream's size; without one, the pin
        // proposes the filter's subtype at that size and the input's frame time.
        if (!m_pFilter->check_transform(m_pFilter->input_type(), *mt, &size)) return VFW_E_TYPE_NOT_ACCEPTED;
        proposal = *mt;
    } else {
        proposal = video_type(m_pFilter->output_subtype(), size.width, size.height,
                              kaze::ds_framerate(m_pFilter->input_type()));
    }
    return offer_connection(receiver, proposal);
}

ALLOCATOR_PROPERTIES EncoderOutputPin::pool_properties(IMemInputPin* transport) const {
    // The result of GetAllocatorRequirements is not needed: fields left at -1 fall to the defaults
    // below, giving min_buffers() buffers of the image size, alignment 1 and no prefix.
    ALLOCATOR_PROPERTIES want{-1, -1, -1, -1};
    transport->GetAllocatorRequirements(&want);
    const BITMAPINFOHEADER* bih =
        kaze::ds_video_format(m_mt.formattype) && m_mt.pbFormat ? kaze::ds_bitmapinfoheader(m_mt) : nullptr;
    // Room for a whole frame even when the type states no image size.
    const LONG image = std::max(bih ? clamp_long(bih->biSizeImage) : 0, clamp_long(kaze::ds_sample_size(m_mt)));
    const LONG least = LONG(min_buffers());
    // With a minimum of 2 and an image of 460800 bytes, a request for 1 buffer of 1000 bytes
    // becomes 2 buffers of 460800.
    return ALLOCATOR_PROPERTIES{want.cBuffers >= least ? want.cBuffers : least, std::max(want.cbBuffer, image),
                                want.cbAlign > 0 ? want.cbAlign : 1, want.cbPrefix >= 0 ? want.cbPrefix : 0};
}

void EncoderOutputPin::negotiate_allocator(IMemInputPin* transport) {
    m_pMemAllocator.reset();
    if (FAILED(transport->GetAllocator(m_pMemAllocator.out())) || !m_pMemAllocator)
        m_pMemAllocator = static_cast<IMemAllocator*>(&m_allocator);
    ALLOCATOR_PROPERTIES props = pool_properties(transport);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = m_pMemAllocator->SetProperties(&props, &actual);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    // FALSE tells the receiver that the samples are not read-only.
    transport->NotifyAllocator(m_pMemAllocator, FALSE);
}

void EncoderOutputPin::connected_now() { m_pFilter->create_next_output_pin(); }

HRESULT EncoderOutputPin::Disconnect() {
    Hold hold(filter_lock(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // Comes after the stopped check, so a refused Disconnect leaves the preview thread serving,
    // and before the transport is dropped, because that thread uses it.
    disconnecting();
    if (drop_downstream(m_pMemInputPin) == S_FALSE) return S_FALSE;
    update_mediatypes(false);
    return S_OK;
}

HRESULT EncoderOutputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    if (!check_mediatype(*mt)) return S_FALSE;
    // While the input is unconnected there is no type to check a transform against, so matching
    // the offered list is enough.
    const EncoderInputPin& in = m_pFilter->input();
    if (!in.connected()) return S_OK;
    return mt->pbFormat && accepts(in.connection_type(), *mt) ? S_OK : S_FALSE;
}

HRESULT EncoderOutputPin::QueryInternalConnections(IPin** pins, ULONG* n) {
    if (!n) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    return kaze::graph_detail::single_internal_connection(&m_pFilter->input(), pins, n);
}

void EncoderOutputPin::notify_connect() {
    if (!connected()) update_mediatypes(false);
}

HRESULT EncoderOutputPin::notify_disconnect() {
    if (!connected()) return S_OK;
    IFilterGraph* graph = m_pFilter->graph();
    KAZE_CHECK_TEXT(graph, "m_pFilter->m_pFilterGraph");
    // A reference of its own keeps the peer alive through both calls, even once m_connected has
    // let go.
    kaze::com_ptr<IPin> peer = m_connected;
    // Outside a graph the two pins are told directly, as the graph would tell them.
    if (!graph) {
        peer->Disconnect();
        return Disconnect();
    }
    // IFilterGraph::Disconnect breaks only the pin it is given, so each end is named. The caller
    // learns only this end's result.
    graph->Disconnect(peer);
    return graph->Disconnect(this);
}

void EncoderOutputPin::commit() {
    if (!m_pMemAllocator) return;
    const HRESULT hr = m_pMemAllocator->Commit();
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

// Decommit also makes a GetBuffer call that is waiting for a free buffer return with an error.
void EncoderOutputPin::decommit() {
    if (!m_pMemAllocator) return;
    const HRESULT hr = m_pMemAllocator->Decommit();
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

kaze::com_ptr<IMediaSeeking> EncoderOutputPin::upstream_seeking() const { return m_pFilter->input().seeking(); }

}  // namespace brixds
