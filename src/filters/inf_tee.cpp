// The infinite tee: a growing list of output pins, each with a bounded sample queue and a delivery
// thread of its own, fed with references to the upstream samples.
#include "filters/inf_tee.h"

#include <cwchar>
#include <new>

#include "graph/check.h"
#include "graph/own_ids.h"
#include "graph/pin_walk.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;


template <class T>
HRESULT hand_out(T* face, void** ppv) {
    face->AddRef();
    *ppv = face;
    return S_OK;
}

}  // namespace

// ---- PinInfTee ----------------------------------------------------------------------------

PinInfTee::PinInfTee(FilterInfTee* filter, const wchar_t* id, PIN_DIRECTION dir)
    : kaze::DS::TypedPin(filter, filter->lock(), id, dir), m_pFilter(filter) {}

PinInfTee::~PinInfTee() = default;

// ---- PinInputInfTee -----------------------------------------------------------------------

PinInputInfTee::PinInputInfTee(FilterInfTee* filter) : InputPin(filter, L"Input", PINDIR_INPUT) {}

PinInputInfTee::~PinInputInfTee() = default;

bool PinInputInfTee::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    Hold hold(filter_lock(), kInfinite);
    for (PinOutputInfTee* out : m_pFilter->m_outputs) {
        // Only S_OK accepts: the system's own pins answer S_FALSE for a type they refuse.
        if (out->connected() && out->connected_pin()->QueryAccept(&mt) != S_OK) return false;
    }
    return true;
}

void PinInputInfTee::connect_complete() {
    for (PinOutputInfTee* out : m_pFilter->m_outputs)
        if (out->connected() && out->connection_type() != m_mt) m_pFilter->ReconnectPin(out, &m_mt);
}

HRESULT PinInputInfTee::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    if (m_connected && m_connected.get() == connector) return E_NOTIMPL;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (!check_mediatype(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    connect_complete();
    take_upstream(connector, *mt, m_pMediaSeeking);
    update_mediatypes();
    for (PinOutputInfTee* out : m_pFilter->m_outputs) {
        KAZE_CHECK_TEXT(out, "pPinOut");
        if (out) out->notify_connect();
    }
    return S_OK;
}

HRESULT PinInputInfTee::Disconnect() {
    Hold hold(filter_lock(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (drop_upstream(m_pMediaSeeking) != S_OK) return S_FALSE;
    update_mediatypes();
    // Every branch goes with the input: a branch cannot outlive the type it was agreed on.
    for (PinOutputInfTee* out : m_pFilter->m_outputs) out->notify_disconnect();
    return S_OK;
}

HRESULT PinInputInfTee::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

HRESULT PinInputInfTee::QueryInternalConnections(IPin** pins, ULONG* n) {
    if (!n) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    const ULONG count = ULONG(m_pFilter->m_outputs.size());
    if (*n < count) return S_FALSE;
    if (!pins) {
        *n = 0;
        return E_POINTER;
    }
    for (ULONG i = 0; i < count; ++i) {
        pins[i] = m_pFilter->m_outputs[i];
        pins[i]->AddRef();
    }
    *n = count;
    return S_OK;
}

HRESULT PinInputInfTee::QueryInterface(REFIID iid, void** ppv) {
    if (iid == kaze::DS::IID_IPictureDemand && ppv) {
        *ppv = static_cast<kaze::DS::IPictureDemand*>(this);
        AddRef();
        return S_OK;
    }
    return InputPin::QueryInterface(iid, ppv);
}

HRESULT PinInputInfTee::PicturesWanted() {
    std::vector<kaze::com_ptr<IPin>> peers;
    {
        Hold hold(filter_lock(), kInfinite);
        for (PinOutputInfTee* out : m_pFilter->m_outputs)
            if (out->connected()) peers.emplace_back(out->connected_pin());
    }
    for (const auto& peer : peers)
        if (kaze::DS::pictures_wanted(peer)) return S_OK;
    return S_FALSE;
}

template <class Call>
HRESULT PinInputInfTee::to_branches(Call call) {
    Hold hold(filter_lock(), kInfinite);
    HRESULT hr = S_OK;
    for (PinOutputInfTee* out : m_pFilter->m_outputs)
        if (out->connected()) hr = call(out->connected_pin());
    return hr;
}

// These overtake the samples still queued on the branches, and a flush leaves the queues alone.
HRESULT PinInputInfTee::EndOfStream() {
    return to_branches([](IPin* p) { return p->EndOfStream(); });
}
HRESULT PinInputInfTee::BeginFlush() {
    return to_branches([](IPin* p) { return p->BeginFlush(); });
}
HRESULT PinInputInfTee::EndFlush() {
    return to_branches([](IPin* p) { return p->EndFlush(); });
}
HRESULT PinInputInfTee::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return to_branches([=](IPin* p) { return p->NewSegment(start, stop, rate); });
}

HRESULT PinInputInfTee::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // The list is walked under the lock, so a connection made right after a Stop cannot change it
    // under a Receive that passed the state check; queueing never waits on a branch.
    Hold hold(filter_lock(), kInfinite);
    if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;
    for (PinOutputInfTee* out : m_pFilter->m_outputs) {
        KAZE_CHECK_TEXT(out, "false");
        if (out) out->Deliver(sample);
    }
    return S_OK;
}

void PinInputInfTee::update_mediatypes() {
    m_mediatypes.clear();
    if (connected()) m_mediatypes.push_back(m_mt);
}

// ---- PinOutputInfTee ----------------------------------------------------------------------

PinOutputInfTee::PinOutputInfTee(FilterInfTee* filter, const wchar_t* id)
    : PinInfTee(filter, id, PINDIR_OUTPUT) {
    update_mediatypes();
}

PinOutputInfTee::~PinOutputInfTee() {
    StopWorkerThread();
    ReleaseOutstandingSamples();
}

HRESULT PinOutputInfTee::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return hand_out(static_cast<IPin*>(this), ppv);
    if (iid == IID_IMediaSeeking) return hand_out(static_cast<IMediaSeeking*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool PinOutputInfTee::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    Hold hold(mutex(), kInfinite);
    const PinInputInfTee& in = m_pFilter->m_input;
    if (!in.connected()) return false;
    // Upstream delivers the input's own type: it is asked only about another. (It answers under its
    // own filter's lock, which it holds while it connects to this filter.)
    if (!(in.connection_type() == kaze::DS::MediaType(mt)) && in.connected_pin()->QueryAccept(&mt) != S_OK)
        return false;
    for (PinOutputInfTee* out : m_pFilter->m_outputs) {
        if (out == this || !out->connected()) continue;
        if (out->connected_pin()->QueryAccept(&mt) != S_OK) return false;
    }
    return true;
}

HRESULT PinOutputInfTee::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    if (!receiver) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    PinInputInfTee& in = m_pFilter->m_input;
    if (!in.connected()) return E_UNEXPECTED;
    KAZE_CHECK_TEXT(!m_pMemInputPin, "m_pMemInputPin == 0");
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    com_ptr<IMemInputPin> transport;
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(transport.out()));
    if (FAILED(hr)) return hr;
    KAZE_CHECK_TEXT(transport, "pMemInputPin");
    if (!transport) return E_NOINTERFACE;

    // Without a type the input's own is proposed; a given one must suit every pin already joined.
    kaze::DS::MediaType proposal = in.connection_type();
    if (mt) {
        if (!in.check_mediatype(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        proposal = *mt;
    }
    hr = agree_connection(receiver, &proposal);
    if (FAILED(hr)) return hr;

    // The samples that pass are upstream's own: no allocator is negotiated with the branch.
    m_pMemInputPin = transport;
    if (FAILED(connect_complete())) return VFW_E_TYPE_NOT_ACCEPTED;
    update_mediatypes();
    m_pFilter->CreateNextOutputPin();
    return S_OK;
}

HRESULT PinOutputInfTee::connect_complete() {
    const PinInputInfTee& in = m_pFilter->m_input;
    if (m_mt == in.connection_type()) return S_OK;
    const HRESULT hr = m_pFilter->ReconnectPin(in.connected_pin(), &m_mt);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT PinOutputInfTee::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (!connected()) {
        KAZE_CHECK_TEXT(!m_pMemInputPin, "m_pMemInputPin == 0");
        KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
        return S_FALSE;
    }
    m_pMemInputPin.reset();
    m_downstream.reset();
    m_connected.reset();
    reset_connection_type();
    update_mediatypes();
    return S_OK;
}

HRESULT PinOutputInfTee::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

HRESULT PinOutputInfTee::EnumMediaTypes(IEnumMediaTypes** e) {
    if (!e) return E_POINTER;
    com_ptr<IPin> upstream;
    {
        Hold hold(mutex(), kInfinite);
        upstream = m_pFilter->m_input.connected_pin();
    }
    if (!upstream) return VFW_E_NOT_CONNECTED;
    return upstream->EnumMediaTypes(e);
}

HRESULT PinOutputInfTee::QueryInternalConnections(IPin** pins, ULONG* n) {
    Hold hold(mutex(), kInfinite);
    return kaze::graph_detail::single_internal_connection(&m_pFilter->m_input, pins, n);
}

com_ptr<IMediaSeeking> PinOutputInfTee::upstream_seeking() const { return m_pFilter->m_input.seeking(); }

void PinOutputInfTee::update_mediatypes() {
    m_mediatypes.clear();
    const PinInputInfTee& in = m_pFilter->m_input;
    if (in.connected()) m_mediatypes = in.types();
}

void PinOutputInfTee::notify_connect() {
    if (!connected()) update_mediatypes();
}

HRESULT PinOutputInfTee::notify_disconnect() { return disconnect_through(m_pFilter->graph()); }

std::size_t PinOutputInfTee::queued() const {
    Hold hold(m_queueLock, kInfinite);
    return m_ListInputSamples.size();
}

void PinOutputInfTee::Deliver(IMediaSample* sample) {
    if (!connected()) return;  // a free pin never holds samples
    IMediaSample* pushedOut = nullptr;
    {
        Hold hold(m_queueLock, kInfinite);
        if (m_ListInputSamples.size() >= kMaxQueuedSamples) {
            pushedOut = m_ListInputSamples.front();
            m_ListInputSamples.pop_front();
            ++m_dropped;
        }
        sample->AddRef();
        m_ListInputSamples.push_back(sample);
    }
    m_thread.wake();
    // Released outside the queue lock: the last reference may return the sample to its pool.
    if (pushedOut) pushedOut->Release();
}

void PinOutputInfTee::ReleaseOutstandingSamples() {
    std::deque<IMediaSample*> left;
    {
        Hold hold(m_queueLock, kInfinite);
        left.swap(m_ListInputSamples);
    }
    for (IMediaSample* s : left) {
        KAZE_CHECK_TEXT(s, "pSample");
        if (s) s->Release();
    }
}

void PinOutputInfTee::StartWorkerThread() { m_thread.start(); }

void PinOutputInfTee::StopWorkerThread() { m_thread.stop(); }

void PinOutputInfTee::prepare_delivery() {
    {
        Hold hold(m_queueLock, kInfinite);
        KAZE_CHECK_TEXT(m_ListInputSamples.empty(), "m_ListInputSamples.empty()");
    }
    // The transport is fixed while the thread runs (connections change only while stopped); the
    // filter lock is held by the thread's starter meanwhile, so it is read without it.
    m_downstream = m_pMemInputPin;
    KAZE_CHECK_TEXT(m_downstream, "m_pMemInputPin");
}

bool PinOutputInfTee::deliver_next() {
    // One at a time, so a stalled branch holds no more than its queue and the sample in hand.
    IMediaSample* s = nullptr;
    {
        Hold hold(m_queueLock, kInfinite);
        if (m_ListInputSamples.empty()) return false;
        s = m_ListInputSamples.front();
        m_ListInputSamples.pop_front();
    }
    // A refused sample is lost for this branch alone; nothing is kept for later.
    if (m_downstream) m_downstream->Receive(s);
    s->Release();
    return true;
}

// ---- FilterInfTee -------------------------------------------------------------------------

FilterInfTee::FilterInfTee(long* lockCounter, IUnknown* outer) : CommonFilter(lockCounter, outer), m_input(this) {
    Hold hold(lock(), kInfinite);
    CreateNextOutputPin();
}

FilterInfTee::~FilterInfTee() {
    KAZE_CHECK_TEXT(int(m_outputs.size()) == m_NumOutputPins.load(), "count == m_NumOutputPins");
    // Their references on the filter die with it; nothing to release.
    for (PinOutputInfTee* out : m_outputs) delete out;
    m_outputs.clear();
    m_NumOutputPins = 0;
}

const GUID& FilterInfTee::class_id() const { return CLSID_FilterInfTee; }

void* FilterInfTee::face(REFIID iid) {
    if (iid == IID_IPersistStream) return static_cast<IPersistStream*>(this);
    if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
    return nullptr;
}

int FilterInfTee::pins() const { return 1 + m_NumOutputPins.load(); }

IPin* FilterInfTee::pin(int index) {
    if (index == 0) return &m_input;
    return output(index - 1);
}

PinOutputInfTee* FilterInfTee::output(int index) const {
    if (index < 0 || index >= int(m_outputs.size())) return nullptr;
    return m_outputs[std::size_t(index)];
}

bool FilterInfTee::CreateNextOutputPin() {
    wchar_t name[20];
    std::swprintf(name, 20, L"Output%d", ++m_nPinCounter);
    auto* pin = new (std::nothrow) PinOutputInfTee(this, name);
    KAZE_CHECK_TEXT(pin, "pPin");
    if (!pin) return false;
    // The pin's hold on the filter, counted on the inner unknown so an aggregating object is not
    // kept alive by it.
    nondelegating()->AddRef();
    m_outputs.push_back(pin);
    ++m_NumOutputPins;
    increment_pins_version();
    return true;
}

HRESULT FilterInfTee::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE*) {
    IFilterGraph* g = graph();
    if (!g) return E_NOINTERFACE;
    return g->Reconnect(pin);
}

HRESULT FilterInfTee::start_streaming() {
    for (PinOutputInfTee* out : m_outputs) {
        KAZE_CHECK_TEXT(out, "pPin");
        if (out && out->connected()) out->StartWorkerThread();
    }
    return S_OK;
}

// The list cannot change here: connections need a stopped filter.
void FilterInfTee::stop_threads() {
    for (PinOutputInfTee* out : m_outputs)
        if (out->connected()) out->StopWorkerThread();
}

void FilterInfTee::stop_streaming() {
    for (PinOutputInfTee* out : m_outputs) {
        if (!out->connected()) continue;
        out->ReleaseOutstandingSamples();
        // The thread has ended: its copy of the transport would keep the branch alive past a
        // disconnection.
        out->m_downstream.reset();
    }
}

HRESULT CreateInstanceInfTee(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<FilterInfTee>(lockCounter, outer, iid, out);
}

}  // namespace brixds
