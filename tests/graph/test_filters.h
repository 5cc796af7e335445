// Small filters for graph tests: a generic filter with input and output pins, a pass-through
// transform, a fan-out that hands each sample to both outputs, a sink that records (and may hold)
// what it receives, and a push source over kaze::DS::BaseSourceFilter that produces a fixed number
// of numbered, time-stamped samples. State changes are recorded in one shared journal.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/base_filter.h"
#include "graph/com_ptr.h"
#include "graph/enumerators.h"
#include "graph/picture_demand.h"
#include "graph/source_filter.h"

namespace graph_test {

using kaze::com_ptr;
using kaze::DS::MediaType;

// Journal of state changes, in call order, shared by every filter of a test.
class Journal {
public:
    // The char text is widened one character at a time, which suits the plain ASCII names the
    // filters pass in: label "Sink" with "Run" becomes "Sink:Run". The lock lets filters on
    // different threads write to the same journal.
    void add(const std::wstring& who, const char* what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(who + L":" + std::wstring(what, what + std::strlen(what)));
    }
    // Hands over the lines and leaves the journal empty in one locked step, so a second call
    // returns only what was added since the first and no line is lost between the two.
    std::vector<std::wstring> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::wstring> m_lines;
};

// Identifies an interface that only these tests know, so that a successful query for it shows
// which object answered.
constexpr GUID IID_ITestMarker = kaze::guid_from_string("0A0B0C0D-1111-2222-3333-444455556666");
struct ITestMarker : IUnknown {
    virtual int marker() = 0;
};

class TestFilter;

// Input pin: IPin + IMemInputPin. It never lends an allocator, so upstream uses its own. Told a
// demand (set_demand), it answers IPictureDemand as a preview renderer would.
class TestInputPin : public kaze::DS::BasePin, public IMemInputPin, public kaze::DS::IPictureDemand {
public:
    // The filter pointer is plain and not counted: the filter owns the pin and outlives it, and a
    // counted pointer back would keep both alive for ever.
    TestInputPin(TestFilter* filter, const wchar_t* name) : m_filter(filter), m_name(name) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
        // The checks run before anything is stored, so a refused connection leaves the pin as it
        // was. An already connected pin refuses even a type it would accept; the old peer must be
        // disconnected first.
        if (!connector || !mt) return E_POINTER;
        if (m_peer) return VFW_E_ALREADY_CONNECTED;
        if (!m_accept.matches(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        m_peer = connector;
        m_mt = *mt;
        return S_OK;
    }
    HRESULT Disconnect() override {
        // S_FALSE tells the caller that there was nothing to undo, which is not an error. The
        // allocator goes together with the peer because it was agreed for that connection only.
        if (!m_peer) return S_FALSE;
        m_peer.reset();
        m_allocator.reset();
        return S_OK;
    }
    HRESULT ConnectedTo(IPin** out) override {
        if (!out) return E_POINTER;
        *out = m_peer.get();
        if (!*out) return VFW_E_NOT_CONNECTED;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* out) override {
        if (!out) return E_POINTER;
        if (!m_peer) return VFW_E_NOT_CONNECTED;
        kaze::ds_copy_mediatype(m_mt, *out, false);
        return S_OK;
    }
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* d) override {
        if (!d) return E_POINTER;
        *d = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(wchar_t)));
        std::wmemcpy(*id, m_name.c_str(), m_name.size() + 1);
        return S_OK;
    }
    // A refusal is S_FALSE, which is a success code, so callers must compare with S_OK rather than
    // use SUCCEEDED. A null type is accepted.
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override { return !mt || m_accept.matches(*mt) ? S_OK : S_FALSE; }
    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        *out = new kaze::DS::EnumMediaTypes(this);
        return S_OK;
    }
    HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    int mediatypes() const override { return int(m_offered.size()); }
    HRESULT mediatype(int i, MediaType& mt) override {
        // An index outside the list gives S_FALSE and leaves mt untouched. With two offered types,
        // 0 and 1 succeed and 2 ends the list.
        if (i < 0 || i >= int(m_offered.size())) return S_FALSE;
        mt = m_offered[size_t(i)];
        return S_OK;
    }

    // This refusal is what makes TestOutputPin::Connect fall back to its own allocator;
    // NotifyAllocator then tells this pin which one was chosen.
    HRESULT GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT NotifyAllocator(IMemAllocator* a, BOOL) override {
        m_allocator = a;
        return S_OK;
    }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* p) override {
        if (!p) return E_POINTER;
        *p = m_requirements;
        return S_OK;
    }
    HRESULT Receive(IMediaSample* s) override;
    HRESULT ReceiveMultiple(IMediaSample** s, LONG n, LONG* done) override {
        LONG i = 0;
        // Stops at the first sample that Receive refuses. The count written to done is that of the
        // samples accepted before it: if the third of five fails, done is 2.
        for (; i < n; ++i)
            if (FAILED(Receive(s[i]))) break;
        if (done) *done = i;
        return S_OK;
    }
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

    // Reached only once set_demand has been called, since QueryInterface refuses the interface
    // while m_demand is -1. After that, 1 answers S_OK and 0 answers S_FALSE.
    HRESULT PicturesWanted() override { return m_demand == 1 ? S_OK : S_FALSE; }
    // Calling this with false still makes the pin answer IPictureDemand, only with "not wanted".
    // Nothing here leads back to -1, so a pin without the interface is one on which this was never
    // called.
    void set_demand(bool wanted) { m_demand = wanted ? 1 : 0; }

    TestFilter* m_filter;
    std::wstring m_name;
    std::atomic<int> m_demand{-1};  // -1: no IPictureDemand face
    MediaType m_accept;  // pattern of accepted types: all wildcards by default
    std::vector<MediaType> m_offered;
    // Here -1 means no wish. Connect raises the buffer count to at least 2 and the size to at
    // least 64, so the defaults give 2 buffers of 64 bytes, while a test that sets cBuffers to 5
    // asks for 5.
    ALLOCATOR_PROPERTIES m_requirements{-1, -1, -1, -1};
    com_ptr<IPin> m_peer;
    MediaType m_mt;
    com_ptr<IMemAllocator> m_allocator;
};

// Output pin with its own allocator; delivers on the caller's thread.
class TestOutputPin : public kaze::DS::BasePin, private BrixFlvSDK::Allocator::pin_t, public IKsPropertySet {
public:
    // The allocator is given this pin as its pin_t. Members are built in the order they are
    // declared, so m_filter, which mutex() reads, is already set when m_own receives the pointer.
    TestOutputPin(TestFilter* filter, const wchar_t* name) : m_filter(filter), m_name(name), m_own(this) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin* receive, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // Afterwards Deliver answers VFW_E_NOT_CONNECTED and allocator() returns null, so a state
    // change passes over this pin. The peer's side is not touched: whoever breaks the connection
    // must call Disconnect on both pins.
    HRESULT Disconnect() override {
        if (!m_peer) return S_FALSE;
        m_input.reset();
        m_inUse.reset();
        m_peer.reset();
        return S_OK;
    }
    HRESULT ConnectedTo(IPin** out) override {
        if (!out) return E_POINTER;
        *out = m_peer.get();
        if (!*out) return VFW_E_NOT_CONNECTED;
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* out) override {
        if (!out) return E_POINTER;
        if (!m_peer) return VFW_E_NOT_CONNECTED;
        kaze::ds_copy_mediatype(m_mt, *out, false);
        return S_OK;
    }
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* d) override {
        if (!d) return E_POINTER;
        *d = PINDIR_OUTPUT;
        return S_OK;
    }
    HRESULT QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(wchar_t)));
        std::wmemcpy(*id, m_name.c_str(), m_name.size() + 1);
        return S_OK;
    }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        *out = new kaze::DS::EnumMediaTypes(this);
        return S_OK;
    }
    HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    int mediatypes() const override { return int(m_offered.size()); }
    HRESULT mediatype(int i, MediaType& mt) override {
        if (i < 0 || i >= int(m_offered.size())) return S_FALSE;
        mt = m_offered[size_t(i)];
        return S_OK;
    }

    // IKsPropertySet: answered only when the pin has a category.
    HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    HRESULT Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
        // Only the pin category can be read, and the caller's buffer must have room for a whole
        // GUID. QueryInterface hides this interface while m_category is GUID_NULL, so a caller who
        // gets here through it reads a real category.
        if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY || cb < sizeof(GUID)) return E_INVALIDARG;
        std::memcpy(data, &m_category, sizeof(GUID));
        if (returned) *returned = sizeof(GUID);
        return S_OK;
    }
    HRESULT QuerySupported(REFGUID, DWORD, DWORD*) override { return E_NOTIMPL; }

    kaze::OS::Mutex& mutex() const override;

    // Runs the receiver's whole Receive on the calling thread and passes its result back, so a
    // slow or failing filter downstream is felt directly by the caller.
    HRESULT Deliver(IMediaSample* s) { return m_input ? m_input->Receive(s) : VFW_E_NOT_CONNECTED; }
    // A borrowed pointer with no reference added. It is null until Connect has chosen an
    // allocator, and null again after Disconnect.
    IMemAllocator* allocator() { return m_inUse; }
    BrixFlvSDK::Allocator& own_allocator() { return m_own; }

    TestFilter* m_filter;
    std::wstring m_name;
    BrixFlvSDK::Allocator m_own;
    std::vector<MediaType> m_offered;
    GUID m_category = GUID_NULL;  // GUID_NULL: no IKsPropertySet
    bool m_marker = false;        // answers ITestMarker
    com_ptr<IPin> m_peer;
    com_ptr<IMemInputPin> m_input;
    com_ptr<IMemAllocator> m_inUse;
    MediaType m_mt;
};

// The generic filter the others build on. It owns its pins, lends them its reference count and its
// lock, and drives their allocators from its state changes. Derived filters add pins in their
// constructors and override on_receive. The pin list is read without a lock, so change it only
// while no other thread uses the filter.
class TestFilter : public kaze::DS::BaseFilter, public ITestMarker {
public:
    // The journal is not owned and must outlive the filter; null is allowed and turns recording
    // off. The reference count starts at 1, which belongs to the creator, who gives it up with
    // Release.
    TestFilter(Journal* journal, const wchar_t* label) : m_journal(journal), m_label(label) {}
    virtual ~TestFilter() {
        // Pins have no count of their own, so they are deleted here, whatever pointers to them
        // remain. Parts of a derived filter are already gone by now, which is why Sink gives back
        // its samples in its own destructor.
        for (IPin* p : m_pins) delete static_cast<kaze::DS::BasePin*>(p);
    }

    // The returned pointer is borrowed and lives as long as the filter. Raising the pins version
    // tells enumerators already handed out that their view of the list is out of date.
    TestInputPin* add_input(const wchar_t* name) {
        auto* p = new TestInputPin(this, name);
        m_pins.push_back(p);
        increment_pins_version();
        return p;
    }
    TestOutputPin* add_output(const wchar_t* name) {
        auto* p = new TestOutputPin(this, name);
        m_pins.push_back(p);
        increment_pins_version();
        return p;
    }
    // The list must not be empty. The pin is deleted at once, so no pointer to it may be used
    // afterwards.
    void remove_last_pin_quietly() {  // no version change: enumerators are not told
        delete static_cast<kaze::DS::BasePin*>(m_pins.back());
        m_pins.pop_back();
    }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // All four base interfaces give the same pointer. COM needs this for IUnknown, as callers
        // compare those pointers to decide whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
        } else if (iid == IID_ITestMarker && m_marker) {
            *ppv = static_cast<ITestMarker*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_refs)); }
    ULONG Release() override {
        // The new count is kept in a local because the object, and m_refs with it, may be gone by
        // the time the value is returned. References taken on a pin are counted here too, so
        // releasing a pin can delete the whole filter.
        const LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return ULONG(n);
    }
    int marker() override { return 7; }

    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return change(State_Stopped, "Stop", m_stopResult); }
    HRESULT Pause() override { return change(State_Paused, "Pause", m_pauseResult); }
    HRESULT Run(REFERENCE_TIME) override { return change(State_Running, "Run", m_runResult); }
    // The timeout is ignored because change() finishes its work before it returns, so there is no
    // pending transition to wait for.
    HRESULT GetState(DWORD, FILTER_STATE* s) override {
        if (!s) return E_POINTER;
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        *s = m_state;
        return S_OK;
    }
    HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT GetSyncSource(IReferenceClock** c) override {
        if (c) *c = nullptr;
        return S_OK;
    }
    HRESULT EnumPins(IEnumPins** out) override {
        if (!out) return E_POINTER;
        if (m_failEnumPins) return E_FAIL;
        *out = new kaze::DS::EnumPins(this);
        return S_OK;
    }
    HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        // wcsncpy writes no terminator when the name fills the given length, so the last of the
        // 128 characters is set by hand. A longer name is cut to 127 characters.
        std::wcsncpy(info->achName, m_joinedName.c_str(), 127);
        info->achName[127] = 0;
        info->pGraph = m_graph;
        // The caller receives a counted pointer and must release it, although the filter itself
        // holds the graph without a reference.
        if (m_graph) m_graph->AddRef();
        return S_OK;
    }
    HRESULT JoinFilterGraph(IFilterGraph* g, LPCWSTR name) override {
        // Stored without AddRef, as DirectShow requires: the graph holds its filters, so a counted
        // pointer back would form a cycle. The graph passes null here when the filter leaves it.
        m_graph = g;
        m_joinedName = name ? name : L"";
        return S_OK;
    }
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    int pins() const override { return int(m_pins.size()); }
    // Returns a borrowed pointer with no reference added, or null for an index outside the list.
    IPin* pin(int i) override { return i >= 0 && i < int(m_pins.size()) ? m_pins[size_t(i)] : nullptr; }

    // Called by an input pin on the upstream thread.
    virtual HRESULT on_receive(TestInputPin*, IMediaSample*) { return S_OK; }
    FILTER_STATE state() {
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        return m_state;
    }

    // Guards m_state and also serves as the mutex of the output pins (TestOutputPin::mutex), so
    // code that holds it shuts out both.
    mutable kaze::OS::Mutex m_lock;
    Journal* m_journal;
    std::wstring m_label;
    std::wstring m_joinedName;
    IFilterGraph* m_graph = nullptr;
    std::vector<IPin*> m_pins;
    // A test puts a failure code here to make that transition fail. change() then records the call
    // but leaves the state and the allocators alone.
    HRESULT m_runResult = S_OK, m_pauseResult = S_OK, m_stopResult = S_OK;
    bool m_failEnumPins = false;
    bool m_marker = false;

protected:
    // Shared body of Stop, Pause and Run. The call is recorded first, so the journal shows
    // attempts that fail as well as those that succeed.
    HRESULT change(FILTER_STATE to, const char* what, HRESULT result) {
        if (m_journal) m_journal->add(m_label, what);
        if (FAILED(result)) return result;
        FILTER_STATE from;
        {
            // The lock is held only to read the state and is dropped before the allocators are
            // called, since it is also the mutex of the pins they were built with.
            kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
            from = m_state;
        }
        // Output allocators are committed on leaving the stopped state and decommitted on entering it.
        for (IPin* p : m_pins) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d != PINDIR_OUTPUT) continue;
            // The cast relies on every output pin in the list being a TestOutputPin, so do not put
            // another kind of output pin into m_pins. An unconnected pin has no allocator and is
            // skipped.
            IMemAllocator* a = static_cast<TestOutputPin*>(static_cast<kaze::DS::BasePin*>(p))->allocator();
            if (!a) continue;
            // Only crossing the stopped state matters. Stopped to Paused commits, Paused to
            // Running does neither, Running to Stopped decommits, and Stop on a stopped filter
            // leaves the allocators alone.
            if (from == State_Stopped && to != State_Stopped) a->Commit();
            if (to == State_Stopped && from != State_Stopped) a->Decommit();
        }
        kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
        // The new state is published last. On starting, Receive refuses samples until this line,
        // so on_receive never asks an output allocator for a buffer before it was committed.
        m_state = to;
        return S_OK;
    }

private:
    LONG m_refs = 1;
    FILTER_STATE m_state = State_Stopped;
};

inline HRESULT TestInputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *ppv = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin)
        *ppv = static_cast<IMemInputPin*>(this);
    else if (iid == kaze::DS::IID_IPictureDemand && m_demand >= 0)
        *ppv = static_cast<kaze::DS::IPictureDemand*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
// The pin shares the filter's count, so anyone holding the pin keeps the filter, and with it the
// pin, alive.
inline ULONG TestInputPin::AddRef() { return m_filter->AddRef(); }
inline ULONG TestInputPin::Release() { return m_filter->Release(); }
inline HRESULT TestInputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = PINDIR_INPUT;
    std::wcsncpy(info->achName, m_name.c_str(), 127);
    info->achName[127] = 0;
    return S_OK;
}
inline HRESULT TestInputPin::Receive(IMediaSample* s) {
    // A paused filter accepts samples just as a running one does. state() releases the filter's
    // lock before on_receive runs, so a sink that takes long does not block state queries.
    if (m_filter->state() == State_Stopped) return VFW_E_WRONG_STATE;
    return m_filter->on_receive(this, s);
}

inline HRESULT TestOutputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *ppv = static_cast<IPin*>(this);
    else if (iid == IID_IKsPropertySet && m_category != GUID_NULL)
        *ppv = static_cast<IKsPropertySet*>(this);
    else if (iid == IID_ITestMarker && m_marker)
        *ppv = static_cast<ITestMarker*>(m_filter);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
inline ULONG TestOutputPin::AddRef() { return m_filter->AddRef(); }
inline ULONG TestOutputPin::Release() { return m_filter->Release(); }
inline kaze::OS::Mutex& TestOutputPin::mutex() const { return m_filter->m_lock; }
inline HRESULT TestOutputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::wcsncpy(info->achName, m_name.c_str(), 127);
    info->achName[127] = 0;
    return S_OK;
}
inline HRESULT TestOutputPin::Connect(IPin* receive, const AM_MEDIA_TYPE* mt) {
    if (!receive) return E_POINTER;
    if (m_peer) return VFW_E_ALREADY_CONNECTED;
    com_ptr<IMemInputPin> input;
    // A peer without IMemInputPin cannot take samples, so it is turned away before it has been
    // told of any connection.
    HRESULT hr = receive->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    if (FAILED(hr)) return hr;
    MediaType proposed;
    // A type given by the caller is proposed as it stands and takes precedence. Otherwise the
    // first offered type is used, and with nothing offered a default MediaType goes out. Only one
    // type is tried; there is no search.
    if (mt)
        proposed = *mt;
    else if (!m_offered.empty())
        proposed = m_offered.front();
    hr = receive->ReceiveConnection(this, &proposed);
    if (FAILED(hr)) return hr;
    m_mt = proposed;
    m_input = input;
    com_ptr<IMemAllocator> a;
    // The receiver's allocator is preferred, and the pin's own is the fallback, the one used with
    // TestInputPin.
    if (FAILED(m_input->GetAllocator(a.out())) || !a) a = static_cast<IMemAllocator*>(&m_own);
    m_inUse = a;
    ALLOCATOR_PROPERTIES props{-1, -1, -1, -1};
    m_input->GetAllocatorRequirements(&props);
    // The larger of wish and minimum wins: max(-1, 2) gives 2 and max(8, 2) gives 8. Alignment and
    // prefix are passed on as the receiver stated them.
    props.cBuffers = std::max<LONG>(props.cBuffers, 2);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, 64);
    m_inUse->SetProperties(&props, &props);
    m_input->NotifyAllocator(m_inUse, FALSE);
    // Set last, so ConnectedTo and ConnectionMediaType report a connection only once type and
    // allocator are in place.
    m_peer = receive;
    return S_OK;
}

// Copies each sample into a sample of its own output allocator (data, length, times, sync flag).
class PassThrough : public TestFilter {
public:
    PassThrough(Journal* j, const wchar_t* label) : TestFilter(j, label) {
        in = add_input(L"In");
        out = add_output(L"Out");
    }
    HRESULT on_receive(TestInputPin*, IMediaSample* s) override {
        IMediaSample* copy = nullptr;
        // The output must be connected, as the allocator comes from the connection. GetBuffer may
        // wait for a free buffer, and it fails once the allocator has been decommitted; that
        // failure goes back upstream.
        HRESULT hr = out->allocator()->GetBuffer(&copy, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE *src = nullptr, *dst = nullptr;
        s->GetPointer(&src);
        copy->GetPointer(&dst);
        const LONG n = s->GetActualDataLength();
        // The sample's length must fit the output buffer, which Connect asks to be at least 64
        // bytes; a CountingPin sample uses 8.
        std::memcpy(dst, src, size_t(n));
        copy->SetActualDataLength(n);
        REFERENCE_TIME t0 = 0, t1 = 0;
        // A sample without times makes GetTime fail, and then none are set on the copy. Media
        // times are not carried over.
        if (SUCCEEDED(s->GetTime(&t0, &t1))) copy->SetTime(&t0, &t1);
        copy->SetSyncPoint(s->IsSyncPoint() == S_OK);
        hr = out->Deliver(copy);
        // Drops the reference GetBuffer gave. A receiver that wants the sample beyond its Receive
        // call must have added its own, as Sink does when holding.
        copy->Release();
        return hr;
    }
    TestInputPin* in;
    TestOutputPin* out;
};

// Hands each sample, unchanged, to both outputs.
class FanOut : public TestFilter {
public:
    FanOut(Journal* j, const wchar_t* label) : TestFilter(j, label) {
        in = add_input(L"In");
        a = add_output(L"A");
        b = add_output(L"B");
    }
    HRESULT on_receive(TestInputPin*, IMediaSample* s) override {
        // B gets the sample even when A fails, and A's failure is the one reported. With A
        // unconnected and B working, B still receives everything while upstream sees
        // VFW_E_NOT_CONNECTED.
        const HRESULT ha = a->Deliver(s);
        const HRESULT hb = b->Deliver(s);
        return FAILED(ha) ? ha : hb;
    }
    TestInputPin* in;
    TestOutputPin* a;
    TestOutputPin* b;
};

// Records what arrives; may keep the last `hold` samples referenced until told to let them go.
class Sink : public TestFilter {
public:
    struct Got {
        std::uint32_t number;
        REFERENCE_TIME start, stop;
        bool sync;
        LONGLONG media = -1;  // the media start time; -1 when none was set
    };
    Sink(Journal* j, const wchar_t* label) : TestFilter(j, label) { in = add_input(L"In"); }
    ~Sink() override { release_held(); }

    HRESULT on_receive(TestInputPin*, IMediaSample* s) override {
        // A one-shot failure: the exchange puts S_OK back in the same step, so only the next
        // sample is refused. That sample is neither recorded nor held.
        if (HRESULT f = m_failNext.exchange(S_OK); FAILED(f)) return f;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        Got g{};
        // The number is read from the first four bytes, where CountingPin writes it, so a sample
        // must hold at least that many.
        std::memcpy(&g.number, p, sizeof g.number);
        s->GetTime(&g.start, &g.stop);
        g.sync = s->IsSyncPoint() == S_OK;
        LONGLONG mediaStop = 0;
        if (s->GetMediaTime(&g.media, &mediaStop) != S_OK) g.media = -1;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_got.push_back(g);
        if (m_hold > 0) {
            s->AddRef();
            m_held.push_back(s);
            // The oldest is let go only after the new one is in. With m_hold at 2, the third
            // arrival makes three held samples and then releases the first, so the allocator needs
            // a third buffer for the stream to keep moving.
            if (int(m_held.size()) > m_hold) {
                m_held.front()->Release();
                m_held.erase(m_held.begin());
            }
        }
        m_cv.notify_all();
        return S_OK;
    }
    // Waits (bounded, for the test's own safety) until at least n samples have arrived.
    bool wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before the first wait, so samples that came earlier count.
        // False means that 20 seconds passed without reaching n.
        return m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_got.size() >= n; });
    }
    std::vector<Got> got() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_got;
    }
    // The copied pointers carry no references of their own. They stay valid only while the sink
    // holds the samples, that is until release_held or until newer arrivals push them out.
    std::vector<IMediaSample*> held() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void release_held() {
        std::vector<IMediaSample*> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is emptied under the lock, but the samples are released outside it, because
            // a last Release hands the buffer back to its allocator and can wake a waiting
            // upstream thread. A second call finds nothing to release.
            held.swap(m_held);
        }
        for (IMediaSample* s : held) s->Release();
    }

    TestInputPin* in;
    // Zero keeps no samples. It is a plain int read on the upstream thread, so set it before
    // streaming starts.
    int m_hold = 0;
    std::atomic<HRESULT> m_failNext{S_OK};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Got> m_got;
    std::vector<IMediaSample*> m_held;
};

// Push source: `limit` samples numbered from where the last run stopped, each 8 bytes holding its
// number, with times number * kFrame .. (number + 1) * kFrame; once the limit is reached FillBuffer
// fails (and the base pauses between tries) until the filter is stopped.
class CountingPin : public kaze::DS::BaseSourcePin {
public:
    // In units of 100 ns this is 40 ms, or 25 samples a second. Sample 3 therefore runs from
    // 1200000 to 1600000.
    static constexpr REFERENCE_TIME kFrame = 400000;

    CountingPin(kaze::DS::BaseSourceFilter* f, const wchar_t* id)
        : BaseSourcePin(f, id, PINDIR_OUTPUT, id) {
        m_mediatypes.emplace_back(MEDIASUBTYPE_RGB32, 4, 2, kFrame);
    }
    ~CountingPin() override = default;

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    void set_types(std::vector<MediaType> types) {
        kaze::OS::Lock lock(mutex(), kaze::OS::kInfinite);
        m_mediatypes = std::move(types);
        // Enumerators made from the old list learn from the new version that it has changed.
        increment_mediatypes_version();
    }
    int mediatypes() const override { return BaseSourcePin::mediatypes(); }
    HRESULT mediatype(int i, MediaType& mt) override { return BaseSourcePin::mediatype(i, mt); }
    HRESULT FillBuffer(IMediaSample* s) override {
        // Counts every call, including those that fail below, so fills keeps rising after the
        // limit while produced_this_run stands still.
        ++fills;
        if (produced_this_run >= limit || fail_fill) return E_FAIL;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        // The number is taken only after the limit check, so failed calls leave no gaps. With a
        // limit of 50, the first run fills numbers 0 to 49 and the next run starts at 50.
        const std::uint32_t n = next.fetch_add(1);
        std::memcpy(p, &n, sizeof n);
        // Bytes 4 to 7 get a fixed pattern, so all 8 bytes declared below have known content.
        std::memset(p + 4, 0xAB, 4);
        s->SetActualDataLength(8);
        REFERENCE_TIME t0 = REFERENCE_TIME(n) * kFrame, t1 = t0 + kFrame;
        s->SetTime(&t0, &t1);
        s->SetSyncPoint(TRUE);
        ++produced_this_run;
        return S_OK;
    }
    HRESULT OnThreadStartPlay() override {
        // Only the count for this run is reset. next is left alone, which is what keeps the
        // numbering going across runs.
        produced_this_run = 0;
        ++start_plays;
        return S_OK;
    }
    HRESULT OnThreadCreate() override {
        // Counted before the result is returned, so a creation that fails through create_result is
        // counted too.
        ++creates;
        return create_result;
    }
    HRESULT OnThreadDestroy() override {
        ++destroys;
        return S_OK;
    }
    // Waits (bounded, for the test's own safety) until pred() holds.
    template <class Pred>
    static bool eventually(Pred pred) {
        // Tries at once, then after each sleep of at least 1 ms, which makes at least 20 seconds
        // before it gives up. pred runs without any lock, so it should read atomics or lock for
        // itself.
        for (int i = 0; i < 20000; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // These are atomic because the streaming thread changes them while the test thread reads them.
    // limit and create_result are not, so set them before the thread starts.
    std::atomic<std::uint32_t> next{0};
    std::atomic<int> produced_this_run{0};
    std::atomic<int> fills{0};
    std::atomic<bool> fail_fill{false};
    std::atomic<int> start_plays{0}, creates{0}, destroys{0};
    int limit = 50;
    HRESULT create_result = S_OK;
    using BaseSourcePin::m_allocator;
};

// A source whose streaming comes from BaseSourceFilter and whose samples come from its
// CountingPins. It adds the journal entries and the counters that tests read.
class CountingSource : public kaze::DS::BaseSourceFilter {
public:
    CountingSource(Journal* j, const wchar_t* label, int pins = 1) : m_journal(j), m_label(label) {
        // The first pin is named "Out" and any further one "Out2", so the names stay distinct for
        // up to two pins.
        for (int i = 0; i < pins; ++i) m_owned.push_back(new CountingPin(this, i == 0 ? L"Out" : L"Out2"));
    }
    ~CountingSource() override {
        for (CountingPin* p : m_owned) delete p;
    }
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Run(REFERENCE_TIME t) override {
        // Recorded before the base does its work, so the entry keeps its place in the call order
        // even if the base fails or takes long.
        if (m_journal) m_journal->add(m_label, "Run");
        return BaseSourceFilter::Run(t);
    }
    HRESULT Pause() override {
        if (m_journal) m_journal->add(m_label, "Pause");
        return BaseSourceFilter::Pause();
    }
    HRESULT Stop() override {
        if (m_journal) m_journal->add(m_label, "Stop");
        return BaseSourceFilter::Stop();
    }
    HRESULT OnFilterStop() override {
        ++filter_stops;
        return S_OK;
    }
    HRESULT OnFilterRun() override {
        ++filter_runs;
        return S_OK;
    }
    // The index is not checked and must be below the number of pins given to the constructor. The
    // pin remains owned by the filter.
    CountingPin* out(int i = 0) { return m_owned[size_t(i)]; }

    Journal* m_journal;
    std::wstring m_label;
    std::vector<CountingPin*> m_owned;
    int filter_stops = 0;
    int filter_runs = 0;
};

}  // namespace graph_test
