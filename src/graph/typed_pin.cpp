// The media filters' common pin: connection type, offered types and the allocator in use.
#include "graph/typed_pin.h"

#include <algorithm>

#include "graph/check.h"
#include "graph/type_agreement.h"

namespace kaze::DS {

using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// Output and input pins share this code to settle a connection and undo it. An output pin runs
// agree_connection, which filters each candidate type and offers it to the receiver. Once a type
// holds, choose_allocator and apply_allocator size and announce the pool from m_mt, so the type
// must be settled first. An input pin takes its peer with take_upstream instead. The drop
// functions return either kind to the null type with no peer and no allocator, the state the next
// connection starts from.
TypedPin::TypedPin(IBaseFilter* filter, kaze::OS::Mutex& lock, const wchar_t* id, PIN_DIRECTION dir)
    : ConnectedPin(filter, lock, id, dir) {
    reset_connection_type();
}

TypedPin::~TypedPin() = default;

void TypedPin::reset_connection_type() { m_mt.init(GUID_NULL, GUID_NULL, FORMAT_None, 0, false); }

int TypedPin::mediatypes() const {
    Hold hold(filter_lock(), kInfinite);
    return int(m_mediatypes.size());
}

HRESULT TypedPin::mediatype(int index, MediaType& mt) {
    Hold hold(filter_lock(), kInfinite);
    // S_FALSE marks the end of the list, not an error, and leaves mt untouched.
    if (index < 0 || index >= int(m_mediatypes.size())) return S_FALSE;
    mt = m_mediatypes[std::size_t(index)];
    return S_OK;
}

ALLOCATOR_PROPERTIES TypedPin::choose_allocator(IMemInputPin* transport) {
    // A failing call and a success that hands back no allocator both fall back to the pin's own
    // pool.
    if (FAILED(transport->GetAllocator(m_pMemAllocator.out())) || !m_pMemAllocator)
        m_pMemAllocator = static_cast<IMemAllocator*>(&m_allocator);
    // The result of GetAllocatorRequirements is ignored, so fields a transport leaves alone stay
    // at -1 and read below as no request.
    ALLOCATOR_PROPERTIES want{-1, -1, -1, -1};
    transport->GetAllocatorRequirements(&want);
    // The pool must hold a whole frame even when a type states no image size.
    const BITMAPINFOHEADER* bih = ds_video_format(m_mt.formattype) && m_mt.pbFormat ? ds_bitmapinfoheader(m_mt) : nullptr;
    // Clamped before the cast because a size above 0x7FFFFFFF would turn negative as a LONG and
    // lose the max below.
    const LONG image = bih ? LONG(std::min<unsigned long>(bih->biSizeImage, 0x7FFFFFFF)) : 0;
    const LONG frame = LONG(std::min<unsigned long>(ds_sample_size(m_mt), 0x7FFFFFFF));
    // With cBuffers 0 and cbBuffer 4096 asked, and an image of 1382400 bytes, this gives one
    // buffer of at least 1382400. A prefix of 0 is a valid request, hence >= there.
    return ALLOCATOR_PROPERTIES{want.cBuffers > 0 ? want.cBuffers : 1, std::max({want.cbBuffer, image, frame}),
                                want.cbAlign > 0 ? want.cbAlign : 1, want.cbPrefix >= 0 ? want.cbPrefix : 0};
}

void TypedPin::apply_allocator(IMemInputPin* transport, ALLOCATOR_PROPERTIES& props) {
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = m_pMemAllocator->SetProperties(&props, &actual);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    transport->NotifyAllocator(m_pMemAllocator, FALSE);
}

HRESULT TypedPin::disconnect_through(IFilterGraph* graph) {
    if (!connected()) return S_OK;
    KAZE_CHECK_TEXT(graph, "m_pFilter->m_pFilterGraph");
    // The local reference keeps the peer alive after Disconnect clears m_connected.
    com_ptr<IPin> peer = m_connected;
    // Outside a graph the two pins are told directly, as the graph would tell them.
    if (!graph) {
        peer->Disconnect();
        return Disconnect();
    }
    graph->Disconnect(peer);
    return graph->Disconnect(this);
}

kaze::com_ptr<IMemAllocator> TypedPin::allocator_in_use() const {
    Hold hold(filter_lock(), kInfinite);
    // The reference is counted before the lock is released, so the caller's allocator outlives a
    // later disconnection.
    return m_pMemAllocator;
}

HRESULT TypedPin::offer_connection(IPin* receiver, const AM_MEDIA_TYPE& type) {
    m_connected = receiver;
    m_mt = type;
    const HRESULT hr = receiver->ReceiveConnection(this, &type);
    // Undoing both leaves the pin unconnected, ready for the next candidate.
    if (FAILED(hr)) {
        reset_connection_type();
        m_connected.reset();
    }
    return hr;
}

HRESULT TypedPin::agree_connection(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    return agree_media_type(this, receiver, mt, [this, receiver](const MediaType& type) {
        return check_mediatype(type) ? offer_connection(receiver, type) : VFW_E_TYPE_NOT_ACCEPTED;
    });
}

void TypedPin::take_upstream(IPin* connector, const AM_MEDIA_TYPE& mt, com_ptr<IMediaSeeking>& seeking) {
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    KAZE_CHECK_TEXT(!seeking, "m_pMediaSeeking == 0");
    m_mt = mt;
    m_connected = connector;
    if (FAILED(connector->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.out())))) seeking.reset();
}

HRESULT TypedPin::drop_upstream(com_ptr<IMediaSeeking>& seeking) {
    if (!connected()) {
        KAZE_CHECK_TEXT(!seeking, "m_pMediaSeeking == 0");
        KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
        return S_FALSE;
    }
    m_connected.reset();
    seeking.reset();
    m_pMemAllocator.reset();
    reset_connection_type();
    return S_OK;
}

HRESULT TypedPin::drop_downstream(com_ptr<IMemInputPin>& transport) {
    if (!connected()) {
        KAZE_CHECK_TEXT(!transport, "m_pMemInputPin == 0");
        KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
        return S_FALSE;
    }
    transport.reset();
    m_pMemAllocator.reset();
    m_connected.reset();
    reset_connection_type();
    return S_OK;
}

bool TypedPin::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    // agree_connection gets here with the filter lock already held, so that mutex must let its
    // owner take it again. An empty list accepts nothing.
    Hold hold(filter_lock(), kInfinite);
    for (const MediaType& entry : m_mediatypes)
        if (entry.matches(mt)) return true;
    return false;
}

}  // namespace kaze::DS
