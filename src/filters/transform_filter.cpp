// The synchronous transform skeleton: identity, state, pin connection, allocator negotiation and the
// frame around every filter's pixel work.
#include "filters/transform_filter.h"

#include <algorithm>
#include <cwchar>

#include "graph/check.h"
#include "graph/enumerators.h"
#include "graph/pin_walk.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// The pointer leaves as void*, so callers cast to the exact interface first; a cast to another
// base would give the receiver the wrong vtable. The reference is added before the pointer is
// stored, and it belongs to whoever receives it. Callers test ppv before coming here.
template <class T>
HRESULT hand_out(T* face, void** ppv) {
    face->AddRef();
    *ppv = face;
    return S_OK;
}

}  // namespace

// ---- TransformPin -------------------------------------------------------------------------

TransformPin::TransformPin(TransformFilter* filter, const wchar_t* id, PIN_DIRECTION dir)
    : kaze::DS::TypedPin(filter, filter->lock(), id, dir), m_pFilter(filter) {}

TransformPin::~TransformPin() = default;

// Passes the pin itself, so the hook can tell input from output. The lock covers the hook because
// the default check_type walks the pin's offered list, which connecting and disconnecting rebuild.
bool TransformPin::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    Hold hold(mutex(), kInfinite);
    return m_pFilter->check_type(*this, mt);
}

HRESULT TransformPin::internal_connections(IPin* other, IPin** pins, ULONG* n) {
    return kaze::graph_detail::single_internal_connection(other, pins, n);
}

// ---- TransformInputPin --------------------------------------------------------------------

TransformInputPin::TransformInputPin(TransformFilter* filter) : InputPin(filter, L"Input", PINDIR_INPUT) {}

TransformInputPin::~TransformInputPin() = default;

HRESULT TransformInputPin::QueryInterface(REFIID iid, void** ppv) {
    if (iid == kaze::DS::IID_IPictureDemand && ppv) return hand_out(static_cast<kaze::DS::IPictureDemand*>(this), ppv);
    return InputPin::QueryInterface(iid, ppv);
}

// transport() takes the filter lock just long enough to copy the pointers, so the question travels
// downstream without it. The counted copy keeps the transport alive if the output is disconnected
// meanwhile. The allocator is fetched because transport() returns the pair; it has no part in the
// answer.
HRESULT TransformInputPin::PicturesWanted() {
    com_ptr<IMemInputPin> downstream;
    com_ptr<IMemAllocator> allocator;
    m_pFilter->m_output.transport(downstream, allocator);
    return kaze::DS::pictures_wanted(downstream) ? S_OK : S_FALSE;
}

// The test for the current peer comes first: a repeated call from it is a format change for
// receive_same_peer to answer, even while streaming. Another connector gets
// VFW_E_ALREADY_CONNECTED, and a first connection needs the stopped state.
HRESULT TransformInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (m_connected && m_connected.get() == connector) return m_pFilter->receive_same_peer(*mt);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // The output type is settled against the input connection type, so a new input type is refused
    // while an output connection made earlier still stands.
    if (m_pFilter->m_output.connected()) return E_UNEXPECTED;
    if (!check_mediatype(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    take_upstream(connector, *mt, m_pMediaSeeking);
    // This list must be rebuilt before the output pin is told, because the default output_types
    // copies it. In the other order the output would go on offering the types from before the
    // connection.
    update_mediatypes();
    m_pFilter->m_output.notify_connect();
    return S_OK;
}

HRESULT TransformInputPin::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // Anything but S_OK ends the call here, leaving both lists and the output connection as they
    // were.
    if (drop_upstream(m_pMediaSeeking) != S_OK) return S_FALSE;
    // With the peer gone the list returns to what input_types gives. The output is told
    // afterwards, as its own list may be copied from this one.
    update_mediatypes();
    m_pFilter->m_output.notify_disconnect();
    return S_OK;
}

HRESULT TransformInputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

HRESULT TransformInputPin::QueryInternalConnections(IPin** pins, ULONG* n) {
    return internal_connections(&m_pFilter->m_output, pins, n);
}

// End of stream, flushes and segments go straight on to the pin after this filter.
#define KAZE_FORWARD_DOWNSTREAM(call)                                  \
    Hold hold(mutex(), kInfinite);                                     \
    IPin* peer = m_pFilter->m_output.m_connected.get();                \
    if (!peer) return VFW_E_NOT_CONNECTED;                             \
    return peer->call

// The macro borrows the peer pointer without a reference and holds the filter lock through the
// peer's call. The output pin's Disconnect takes the same lock, so it cannot drop the peer midway.
HRESULT TransformInputPin::EndOfStream() { KAZE_FORWARD_DOWNSTREAM(EndOfStream()); }
HRESULT TransformInputPin::BeginFlush() { KAZE_FORWARD_DOWNSTREAM(BeginFlush()); }
HRESULT TransformInputPin::EndFlush() { KAZE_FORWARD_DOWNSTREAM(EndFlush()); }
HRESULT TransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    KAZE_FORWARD_DOWNSTREAM(NewSegment(start, stop, rate));
}

#undef KAZE_FORWARD_DOWNSTREAM

HRESULT TransformInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    return props ? m_pFilter->input_requirements(*props) : E_POINTER;
}

HRESULT TransformInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return m_pFilter->receive_sample(sample);
}

// Works on counted copies of the transport and allocator, so the filter lock is free while the
// sample is handled and a disconnect cannot release either one during the call.
HRESULT TransformFilter::receive_sample(IMediaSample* sample) {
    KAZE_CHECK_TEXT(sample->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
    com_ptr<IMemInputPin> downstream;
    com_ptr<IMemAllocator> allocator;
    m_output.transport(downstream, allocator);
    // From Receive, S_FALSE tells the sender to stop sending, which fits an output with nowhere to
    // deliver.
    if (!downstream) return S_FALSE;
    KAZE_CHECK_TEXT(allocator, "pinOut.m_pMemAllocator");
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    // An unwanted picture is dropped with S_OK, not S_FALSE: the sender must keep sending so that
    // pictures resume as soon as the pin downstream wants them again.
    if (!kaze::DS::pictures_wanted(downstream)) return S_OK;
    return receive_frame(sample, downstream, allocator);
}

// This filter calls the downstream Receive on the caller's thread, so it can block whenever the
// downstream pin can. With no transport it gives S_OK, the cautious answer that it may block.
HRESULT TransformInputPin::ReceiveCanBlock() {
    Hold hold(mutex(), kInfinite);
    IMemInputPin* downstream = m_pFilter->m_output.m_pMemInputPin.get();
    return downstream ? downstream->ReceiveCanBlock() : S_OK;
}

void TransformInputPin::update_mediatypes() {
    m_mediatypes.clear();
    if (connected())
        m_mediatypes.push_back(m_mt);
    else
        m_pFilter->input_types(m_mediatypes);
}

// ---- TransformOutputPin -------------------------------------------------------------------

TransformOutputPin::TransformOutputPin(TransformFilter* filter) : TransformPin(filter, L"Output", PINDIR_OUTPUT) {}

TransformOutputPin::~TransformOutputPin() = default;

// IUnknown and IPin give the same pointer, as COM identity requires. A derived filter whose
// output_seeking() is false hides IMediaSeeking here, although the class still implements it.
HRESULT TransformOutputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return hand_out(static_cast<IPin*>(this), ppv);
    if (iid == IID_IMediaSeeking && m_pFilter->output_seeking()) return hand_out(static_cast<IMediaSeeking*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT TransformOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    if (!receiver) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    TransformInputPin& in = m_pFilter->m_input;
    // The output type is checked against or derived from the input's connection type, so the input
    // has to be connected first.
    if (!in.connected()) return E_UNEXPECTED;
    KAZE_CHECK_TEXT(!m_pMemInputPin, "m_pMemInputPin == 0");
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    com_ptr<IMemInputPin> transport;
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(transport.out()));
    if (FAILED(hr)) return hr;
    KAZE_CHECK_TEXT(transport, "pMemInputPin");
    if (!transport) return E_NOINTERFACE;

    kaze::DS::MediaType proposal;
    // The receiver accepts or refuses inside this call. This pin's own type, transport and peer
    // are written only afterwards, so a refusal returns with them unchanged.
    hr = m_pFilter->connect_output(receiver, mt, proposal);
    if (FAILED(hr)) return hr;

    // The agreed type is stored before the allocator is negotiated, so adjust_allocator runs with
    // the output's new type in place.
    m_mt = proposal;
    m_pMemInputPin = transport;
    take_allocator(transport, [this](ALLOCATOR_PROPERTIES& props) { m_pFilter->adjust_allocator(props); });

    // The peer is recorded before the list is rebuilt, since update_mediatypes asks connected()
    // and then narrows the list to the agreed type.
    m_connected = receiver;
    update_mediatypes(false);
    return S_OK;
}

HRESULT TransformOutputPin::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (drop_downstream(m_pMemInputPin) == S_FALSE) return S_FALSE;
    update_mediatypes(false);
    return S_OK;
}

// Answers in two steps: the type must pass the pin's own check, and with the input connected it
// must also be makeable from the input's type. That second step needs a format block, so a type
// with a null pbFormat is refused there. With the input unconnected the first step decides alone.
HRESULT TransformOutputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (!check_mediatype(*mt)) return S_FALSE;
    TransformInputPin& in = m_pFilter->m_input;
    if (!in.connected()) return S_OK;
    return mt->pbFormat && m_pFilter->check_transform_types(in.m_mt, *mt) ? S_OK : S_FALSE;
}

HRESULT TransformOutputPin::QueryInternalConnections(IPin** pins, ULONG* n) {
    return internal_connections(&m_pFilter->m_input, pins, n);
}

// Seeking goes to the pin upstream of this filter's input.
kaze::com_ptr<IMediaSeeking> TransformOutputPin::upstream_seeking() const { return m_pFilter->m_input.seeking(); }

// Offers the single agreed type while both pins are connected, otherwise whatever output_types
// gives. The default for that copies the input pin's list, so the input list has to be current
// before this runs. With `initial` set, connections are not looked at.
void TransformOutputPin::update_mediatypes(bool initial) {
    m_mediatypes.clear();
    const TransformInputPin& in = m_pFilter->m_input;
    if (!initial && in.connected() && connected())
        m_mediatypes.push_back(m_mt);
    else
        m_pFilter->output_types(m_mediatypes);
}

// A connected output keeps its one agreed type; otherwise the list follows the input's new type.
void TransformOutputPin::notify_connect() {
    if (!connected()) update_mediatypes(false);
}

HRESULT TransformOutputPin::notify_disconnect() { return disconnect_through(m_pFilter->graph()); }

// An output without an allocator is no error: the filter can start with its output unconnected,
// and receive_sample then drops what arrives.
void TransformOutputPin::commit() {
    if (!m_pMemAllocator) return;
    const HRESULT hr = m_pMemAllocator->Commit();
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

void TransformOutputPin::decommit() {
    if (!m_pMemAllocator) return;
    const HRESULT hr = m_pMemAllocator->Decommit();
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

// Both pointers are copied under one lock, so the caller gets a transport and an allocator that
// belong to the same connection. The references outlast the lock.
void TransformOutputPin::transport(com_ptr<IMemInputPin>& input, com_ptr<IMemAllocator>& allocator) const {
    Hold hold(mutex(), kInfinite);
    input = m_pMemInputPin;
    allocator = m_pMemAllocator;
}

// ---- TransformFilter ----------------------------------------------------------------------

TransformFilter::TransformFilter(long* lockCounter, IUnknown* outer)
    : CommonFilter(lockCounter, outer), m_input(this), m_output(this) {}

TransformFilter::~TransformFilter() = default;

// Calls virtual hooks that the derived filter implements, which a base constructor could not
// reach. The input list is filled first because the default output list is a copy of it.
void TransformFilter::initialise() {
    Hold hold(lock(), kInfinite);
    m_input.update_mediatypes();
    m_output.update_mediatypes(true);
}

// Returns a borrowed pointer, cast to the exact interface because it travels as void*. The two
// standard faces are matched before the derived filter's custom_interface is asked.
void* TransformFilter::face(REFIID iid) {
    if (iid == IID_IPersistStream) return static_cast<IPersistStream*>(this);
    if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
    return custom_interface(iid);
}

IPin* TransformFilter::pin(int index) {
    if (index == 0) return &m_input;
    if (index == 1) return &m_output;
    return nullptr;
}

// The array comes from CoTaskMemAlloc and passes to the caller, who frees it with CoTaskMemFree.
// When the allocation fails the count is set to 0, so the caller does not walk a null array.
HRESULT TransformFilter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = property_page_id();
    pages->cElems = 1;
    return S_OK;
}

HRESULT TransformFilter::IsDirty() {
    Hold hold(lock(), kInfinite);
    return m_dirty ? S_OK : S_FALSE;
}

// Reads exactly settings_size() bytes before anything is applied. For a filter with a 9-byte
// block, a stream that yields 5 gives E_FAIL and load_settings is not called. A filter without
// settings reads 0 bytes, which counts as complete.
HRESULT TransformFilter::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    Hold hold(lock(), kInfinite);
    std::vector<BYTE> block(settings_size());
    ULONG got = 0;
    HRESULT hr = stream->Read(block.data(), ULONG(block.size()), &got);
    // A short or failed read keeps the settings the filter had instead of half-old, half-new ones.
    if (SUCCEEDED(hr) && got != block.size()) hr = E_FAIL;
    if (SUCCEEDED(hr)) load_settings(block.data());
    m_dirty = true;
    return hr;
}

// The block starts zeroed, so bytes that save_settings leaves alone are written as 0. The dirty
// mark is cleared only after a successful write and on request, so a failed save still reports
// unsaved changes.
HRESULT TransformFilter::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    Hold hold(lock(), kInfinite);
    std::vector<BYTE> block(settings_size());
    save_settings(block.data());
    const HRESULT hr = stream->Write(block.data(), ULONG(block.size()), nullptr);
    if (SUCCEEDED(hr) && clearDirty) m_dirty = false;
    return hr;
}

HRESULT TransformFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = settings_size();
    return S_OK;
}

// Takes the lock the check_transform hook expects. The lock is recursive, so Connect and
// QueryAccept can call this while already holding it.
bool TransformFilter::check_transform_types(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    Hold hold(lock(), kInfinite);
    return check_transform(in, out);
}

bool TransformFilter::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    for (const kaze::DS::MediaType& entry : pin.types())
        if (entry.matches(mt)) return true;
    return false;
}

HRESULT TransformFilter::derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const {
    out = in;
    return S_OK;
}

// The comparison with S_OK matters: S_FALSE is 1, so passing the HRESULT straight on as a flag
// would turn a "no" into true.
void TransformFilter::stamp_flags(IMediaSample* in, IMediaSample* out) const {
    HRESULT hr = out->SetPreroll(in->IsPreroll() == S_OK);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

void TransformFilter::output_types(std::vector<kaze::DS::MediaType>& list) const { list = m_input.types(); }

HRESULT TransformFilter::receive_same_peer(const AM_MEDIA_TYPE&) { return E_NOTIMPL; }

HRESULT TransformFilter::start_streaming() {
    m_output.commit();
    return S_OK;
}

void TransformFilter::stop_streaming() { m_output.decommit(); }

// A type given by the caller is tested against the input's type; without one, the derived type is
// offered. `agreed` is filled before the receiver is asked, so it counts as settled only when this
// call succeeds.
HRESULT TransformFilter::connect_output(IPin* receiver, const AM_MEDIA_TYPE* mt, kaze::DS::MediaType& agreed) {
    if (mt) {
        if (!check_transform_types(m_input.m_mt, *mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        agreed = *mt;
    } else {
        const HRESULT hr = derive_output_type(m_input.m_mt, agreed);
        if (FAILED(hr)) return hr;
    }
    return receiver->ReceiveConnection(&m_output, &agreed);
}

// GetBuffer may wait for a free sample, so it runs without the filter lock; transform takes that
// lock itself and releases it before the downstream Receive. The local reference to the output
// sample ends on return, and the downstream result goes back to the sender.
HRESULT TransformFilter::receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator) {
    com_ptr<IMediaSample> out;
    HRESULT hr = allocator->GetBuffer(out.out(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    hr = transform(in, out);
    if (FAILED(hr)) return hr;
    return downstream->Receive(out);
}

// GetMediaType gives S_OK only when the sample carries a new type, and what it returns is an
// allocated copy that must be freed here once the pin has taken its own.
void TransformFilter::adopt_output_type(IMediaSample* out) {
    AM_MEDIA_TYPE* changed = nullptr;
    if (out->GetMediaType(&changed) == S_OK && changed) {
        m_output.m_mt = *changed;
        kaze::ds_delete(changed);
    }
}

void TransformFilter::stamp(IMediaSample* in, IMediaSample* out, LONG length) const {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = in->GetTime(&start, &stop);
    KAZE_CHECK_TEXT(hr == S_OK, "hr == S_OK");
    if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) {
        KAZE_CHECK_TEXT(stop >= start, "tEnd >= tStart");
        hr = out->SetTime(&start, &stop);
    } else {
        // An input without times gives an output without times, not stale ones from the pool.
        hr = out->SetTime(nullptr, nullptr);
    }
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    // Samples are reused from a pool, so media times left by an earlier user are cleared.
    hr = out->SetMediaTime(nullptr, nullptr);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetActualDataLength(length);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    // Runs last, so an overriding stamp_flags can replace values set above.
    stamp_flags(in, out);
}

// Reached from change_settings under the filter lock and with the output unconnected. The list is
// rebuilt because a derived output_types may depend on the settings.
void TransformFilter::settings_changed() {
    m_output.update_mediatypes(false);
    m_dirty = true;
}

HRESULT TransformFilter::transform(IMediaSample* in, IMediaSample* out) {
    KAZE_CHECK_TEXT(in, "pmsIn");
    KAZE_CHECK_TEXT(out, "pmsOut");
    if (!in || !out) return E_POINTER;
    Hold hold(lock(), kInfinite);
    // The caller may have waited in GetBuffer without the lock while the filter was stopped, so
    // the state is tested again here.
    if (stopped()) return VFW_E_WRONG_STATE;

    // Must come before the size is computed: a type attached to the sample changes m_output.m_mt,
    // and with it the bytes the frame needs.
    adopt_output_type(out);
    BYTE* bufIn = nullptr;
    BYTE* bufOut = nullptr;
    HRESULT hr = in->GetPointer(&bufIn);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->GetPointer(&bufOut);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    KAZE_CHECK_TEXT(bufIn, "pBufferIn");
    KAZE_CHECK_TEXT(bufOut, "pBufferOut");
    if (!bufIn || !bufOut) return E_POINTER;

    const unsigned long sizeOut = kaze::ds_sample_size(m_output.m_mt);
    const LONG capacityIn = in->GetSize(), capacityOut = out->GetSize();
    // A frame that would not fit is refused rather than written past the buffer's end.
    const bool fits = capacityOut >= 0 && capacityIn >= 0 && sizeOut <= static_cast<unsigned long>(capacityOut);
    // The sign tests in `fits` come before the cast, because -1 as an unsigned long would be
    // 4294967295 and let any frame through. With a sizeOut of 460800, a buffer of 460800 bytes
    // passes and one of 460799 gives E_FAIL.
    KAZE_CHECK_TEXT(fits, "sizeOut >= sizeDataOut");
    if (!fits) return E_FAIL;

    // Each Frame carries the buffer's capacity, not the input's actual data length, and refers to
    // the pin's type without copying it. It is therefore valid just for this call, under the lock.
    hr = process(Frame{bufIn, std::size_t(capacityIn), m_input.m_mt}, Frame{bufOut, std::size_t(capacityOut), m_output.m_mt});
    if (FAILED(hr)) return hr;
    // Stamping waits until the pixel work has succeeded. The cast cannot overflow, since sizeOut
    // is at most capacityOut, itself a LONG.
    stamp(in, out, LONG(sizeOut));
    return S_OK;
}

}  // namespace brixds
