// The audio filter skeleton: identity and lifetime, states, both pins' connection frames, allocator
// negotiation, enumerators, seeking forwarders and stream configuration shared by the audio filters.
#include "audio_encoders/audio_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/system/assertion.h"
#include "graph/media_type.h"
#include "graph/pin_walk.h"

namespace BrixFlvSDK::AudioFilter {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

// Tests only the tags and that a block exists, not its size. A caller that reads the fields still
// needs read_wave_format, which refuses short blocks.
bool is_wave_audio(const AM_MEDIA_TYPE& mt) {
    return mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx && mt.pbFormat != nullptr;
}

// The block's size alone decides its layout. From kWaveFormatSize up it is copied as our own
// record, from 40 bytes it is unpacked field by field, and from 18 bytes it gives the base fields
// only. `out` is zeroed first, so whatever the block lacks reads as zero, also when the result is
// false.
bool read_wave_format(const AM_MEDIA_TYPE& mt, WaveFormat& out) {
    out = WaveFormat{};
    if (!mt.pbFormat || mt.cbFormat < 18) return false;
    const BYTE* p = mt.pbFormat;
    if (mt.cbFormat >= kWaveFormatSize) {
        // Bytes beyond our record are ignored, so a longer block cannot overrun `out`.
        std::memcpy(&out, p, kWaveFormatSize);
    } else if (mt.cbFormat >= 40) {
        // Our record keeps two bytes of alignment after cbSize; the published one does not.
        std::memcpy(&out.Format, p, 18);
        // In the packed layout the extension follows the 18 base bytes directly: the sample union
        // at 18, the channel mask at 20, the subformat at 24, ending at 40. Copying the block in
        // one piece would shift these fields by the alignment gap.
        std::memcpy(&out.Samples, p + 18, sizeof out.Samples);
        std::memcpy(&out.dwChannelMask, p + 20, sizeof out.dwChannelMask);
        std::memcpy(&out.SubFormat, p + 24, sizeof out.SubFormat);
    } else {
        // Reached with 18 to 39 bytes: the extension fields keep their zeros, even if the block
        // holds part of an extension.
        std::memcpy(&out.Format, p, std::min<ULONG>(mt.cbFormat, sizeof out.Format));
    }
    return true;
}

// The inverse of the 40-byte case in read_wave_format: the same offsets 18, 20 and 24, so the
// alignment gap of our record never reaches the outside. A record packed here and read back gives
// the same fields.
PackedExtensible packed_extensible(const WaveFormat& w) {
    PackedExtensible out{};
    std::memcpy(out.bytes, &w.Format, 18);
    std::memcpy(out.bytes + 18, &w.Samples, sizeof w.Samples);
    std::memcpy(out.bytes + 20, &w.dwChannelMask, sizeof w.dwChannelMask);
    std::memcpy(out.bytes + 24, &w.SubFormat, sizeof w.SubFormat);
    return out;
}

void free_media_type(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    kaze::ds_delete(mt);
}

namespace {

// A malloc'ed deep copy of src (format block included); null when memory runs out.
AM_MEDIA_TYPE* copy_media_type(const AM_MEDIA_TYPE& src, Filter& f, const char* part) {
    // Both the structure and its format block come from the COM task allocator, because the copy
    // goes to callers outside the filter, who free it by the usual media type convention.
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    *mt = src;
    // The copy takes no reference on pUnk, so it must not carry the pointer either; whoever frees
    // the type would release a reference that was never counted.
    mt->pUnk = nullptr;
    mt->pbFormat = nullptr;
    mt->cbFormat = 0;
    if (src.pbFormat) {
        // A block pointer with size 0 is logged and the copy gets no block at all, so pointer and
        // size agree in the result.
        f.check(src.cbFormat != 0, part, __LINE__, "src.cbFormat");
        if (src.cbFormat) {
            mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
            if (!mt->pbFormat) {
                // The structure is given back as well, so the caller gets either a complete copy
                // or null.
                CoTaskMemFree(mt);
                return nullptr;
            }
            std::memcpy(mt->pbFormat, src.pbFormat, src.cbFormat);
            mt->cbFormat = src.cbFormat;
        }
    }
    return mt;
}

// Hands out an array of one page identifier, which the caller frees with CoTaskMemFree. When the
// allocation fails the count is set to 0, so it never describes a missing array.
HRESULT get_pages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = BrixFlvSDK::CLSID_FmtPage;
    return S_OK;
}

// IEnumPins over the two pins; counts the filter for its life.
class enumpins_t final : public IEnumPins {
public:
    enumpins_t(Filter* f, ULONG position) : m_filter(f), m_position(position) { m_filter->AddRef(); }
    ~enumpins_t() { m_filter->Release(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins) {
            *out = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_refcount)); }
    ULONG Release() override {
        return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete this; });
    }
    // The end is tested before the arguments, so an exhausted enumerator answers S_FALSE even for
    // n == 0. With two pins, position 1 and n = 3, k is 1: the output pin is stored, the two other
    // slots become null, and the result is S_FALSE.
    HRESULT Next(ULONG n, IPin** pins, ULONG* fetched) override {
        Lock lock(m_filter->lock(), kInfinite);
        if (m_position >= 2) {
            if (fetched) *fetched = 0;
            return S_FALSE;
        }
        if (n == 0 || !pins) {
            if (fetched) *fetched = 0;
            return n == 0 ? E_INVALIDARG : E_POINTER;
        }
        ULONG k = std::min<ULONG>(n, 2 - m_position);
        // Without `fetched` the caller could not learn how many pins arrived, so at most one is
        // handed out, whatever n is.
        if (!fetched) k = 1;
        for (ULONG i = 0; i < k; ++i) {
            pins[i] = m_filter->pin(int(m_position++));
            // Each pin handed out carries a reference that the caller has to release.
            pins[i]->AddRef();
        }
        if (fetched) *fetched = k;
        for (ULONG i = k; i < n; ++i) pins[i] = nullptr;
        return k < n ? S_FALSE : S_OK;
    }
    HRESULT Skip(ULONG n) override {
        Lock lock(m_filter->lock(), kInfinite);
        // n is tested by itself first because the sum can wrap: position 1 plus 0xFFFFFFFF gives
        // 0, which would move the enumerator back to the start.
        m_position = (n >= 2 || m_position + n >= 2) ? 2 : m_position + n;
        return m_position >= 2 ? S_FALSE : S_OK;
    }
    HRESULT Reset() override {
        Lock lock(m_filter->lock(), kInfinite);
        m_position = 0;
        return S_OK;
    }
    // The clone goes on from the current position and counts the filter for itself, so either
    // enumerator may be released first.
    HRESULT Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        Lock lock(m_filter->lock(), kInfinite);
        *out = new (std::nothrow) enumpins_t(m_filter, m_position);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    Filter* m_filter;
    // Starts at one: a fresh enumerator already holds its caller's reference, so the functions
    // that create one add none.
    LONG m_refcount = 1;
    ULONG m_position;  // guarded by the filter lock
};

// IEnumMediaTypes over a pin's preferred types, with the count snapshot that detects a change.
class enummediatypes_t final : public IEnumMediaTypes {
public:
    enummediatypes_t(Pin* pin, ULONG position, int snapshot)
        : m_pin(pin), m_position(position), m_snapshot(snapshot) {
        m_pin->AddRef();
    }
    ~enummediatypes_t() { m_pin->Release(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
            *out = static_cast<IEnumMediaTypes*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(InterlockedIncrement(&m_refcount)); }
    ULONG Release() override {
        return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { delete this; });
    }
    // Refuses to go on once the pin's type count differs from the snapshot. For example, fixing a
    // connection type can take the count from 12 to 1, and the old position would then index
    // another list; Reset makes the enumerator usable again.
    HRESULT Next(ULONG n, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        Lock lock(m_pin->mutex(), kInfinite);
        if (m_snapshot != m_pin->preferred_mt_count()) return VFW_E_ENUM_OUT_OF_SYNC;
        if (m_position >= ULONG(m_snapshot)) {
            if (fetched) *fetched = 0;
            return S_FALSE;
        }
        if (n == 0 || !types) {
            if (fetched) *fetched = 0;
            return n == 0 ? E_INVALIDARG : E_POINTER;
        }
        ULONG k = std::min<ULONG>(n, ULONG(m_snapshot) - m_position);
        // As with the pins, a caller that cannot receive the count gets at most one type.
        if (!fetched) k = 1;
        ULONG copied = 0;
        for (; copied < k; ++copied) {
            AM_MEDIA_TYPE* mt = copy_media_type(m_pin->preferred_mt(int(m_position)), *filter(), "pin");
            // Running out of memory midway keeps the types already copied, and the position has
            // moved past just those, so a later call resumes at the type that failed.
            if (!mt) break;
            types[copied] = mt;
            ++m_position;
        }
        if (fetched) *fetched = copied;
        for (ULONG i = copied; i < n; ++i) types[i] = nullptr;
        // k is at least 1 here, so zero copies can only mean that the first allocation failed.
        if (copied == 0) return E_OUTOFMEMORY;
        return copied < n ? S_FALSE : S_OK;
    }
    HRESULT Skip(ULONG n) override {
        Lock lock(m_pin->mutex(), kInfinite);
        if (m_snapshot != m_pin->preferred_mt_count()) return VFW_E_ENUM_OUT_OF_SYNC;
        // Testing n alone first guards the sum against wrapping; the position is capped at the
        // snapshot, which the subtraction in Next relies on.
        m_position = (n >= ULONG(m_snapshot) || m_position + n >= ULONG(m_snapshot)) ? ULONG(m_snapshot) : m_position + n;
        return m_position >= ULONG(m_snapshot) ? S_FALSE : S_OK;
    }
    // Besides rewinding, takes a new snapshot. This is the way back after VFW_E_ENUM_OUT_OF_SYNC.
    HRESULT Reset() override {
        Lock lock(m_pin->mutex(), kInfinite);
        m_position = 0;
        m_snapshot = m_pin->preferred_mt_count();
        return S_OK;
    }
    HRESULT Clone(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        Lock lock(m_pin->mutex(), kInfinite);
        // A clone inherits the snapshot, so one made from an outdated enumerator would be refused
        // at its first Next anyway.
        if (m_snapshot != m_pin->preferred_mt_count()) return VFW_E_ENUM_OUT_OF_SYNC;
        *out = new (std::nothrow) enummediatypes_t(m_pin, m_position, m_snapshot);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    Filter* filter();
    Pin* m_pin;  // its filter counted through it
    LONG m_refcount = 1;
    ULONG m_position;  // guarded by the filter lock
    int m_snapshot;    // guarded by the filter lock
};

}  // namespace

// ---- Pin ----------------------------------------------------------------------------------

Pin::Pin(Filter* filter, const wchar_t* id, PIN_DIRECTION dir)
    : kaze::DS::ConnectedPin(filter, filter->lock(), id, dir), m_filter(filter) {}

Pin::~Pin() = default;

void Pin::check(bool cond, int line, const char* text) const {
    m_filter->check(cond, direction() == PINDIR_INPUT ? "inpin" : "outpin", line, text);
}

// A fixed connection type replaces the whole preferred list, so a peer that enumerates is offered
// just that type.
int Pin::preferred_mt_count() const { return has_connection_type() ? 1 : preferred_count(); }

// Returns a reference into the pin or its list, so keep the lock while using it. An index outside
// the preferred list is logged and answered with entry 0; with a fixed type the index is only
// checked for the log.
const AM_MEDIA_TYPE& Pin::preferred_mt(int i) const {
    if (has_connection_type()) {
        m_filter->check(i == 0, "pin", __LINE__, "i == 0");
        return m_connection_mt;
    }
    m_filter->check(i >= 0 && i < preferred_count(), "pin", __LINE__, "i < kPreferredMediaTypeCount");
    if (i < 0 || i >= preferred_count()) i = 0;
    return preferred(i);
}

// An index outside the list, negative or past the end, gives S_FALSE and leaves `mt` untouched.
HRESULT Pin::mediatype(int index, kaze::DS::MediaType& mt) {
    Lock lock(mutex(), kInfinite);
    if (index < 0 || index >= preferred_mt_count()) return S_FALSE;
    mt = preferred_mt(index);
    return S_OK;
}

// Stores the type with its format block inside the pin: pbFormat points at m_connection_wfx, so
// the stored type owns no heap memory, must not be freed, and needs a deep copy before it leaves
// the pin. statedSize is the block size reported to peers and may differ from the bytes supplied;
// with 18 bytes given and 20 stated, the last two are zero.
void Pin::set_connection_type(const AM_MEDIA_TYPE& mt, ULONG statedSize) {
    WaveFormat wfx{};
    // A published extensible record moves its fields into ours; anything else is our own layout.
    if (mt.pbFormat && mt.cbFormat >= 40 && mt.cbFormat < kWaveFormatSize)
        read_wave_format(mt, wfx);
    else if (mt.pbFormat && mt.cbFormat)
        std::memcpy(&wfx, mt.pbFormat, std::min<ULONG>(mt.cbFormat, kWaveFormatSize));
    // `mt` may be this pin's own stored type. Both the format and the structure are therefore read
    // into locals before the first member is overwritten.
    const AM_MEDIA_TYPE copy = mt;
    m_connection_wfx = wfx;
    m_connection_mt = copy;
    m_connection_mt.pUnk = nullptr;
    // Capped at our record's size, so a reader that trusts cbFormat stays inside m_connection_wfx.
    m_connection_mt.cbFormat = std::min<ULONG>(statedSize, kWaveFormatSize);
    m_connection_mt.pbFormat = reinterpret_cast<BYTE*>(&m_connection_wfx);
}

void Pin::clear_connection_type() {
    m_connection_mt = AM_MEDIA_TYPE{};
    m_connection_wfx = WaveFormat{};
}

HRESULT Pin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    *out = new (std::nothrow) enummediatypes_t(this, 0, preferred_mt_count());
    return *out ? S_OK : E_OUTOFMEMORY;
}

Filter* enummediatypes_t::filter() { return m_pin->filter(); }

// ---- Inpin --------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter) : Pin(filter, L"Input", PINDIR_INPUT) {}
Inpin::~Inpin() = default;

// Each cast selects the base that carries the requested interface; returning plain `this` would
// give the wrong table. IUnknown is answered through IPin every time, since COM compares that
// pointer to tell objects apart.
HRESULT Inpin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin)
        *out = static_cast<IMemInputPin*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Connections are started by the output pin upstream; this side only takes part through
// ReceiveConnection.
HRESULT Inpin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// The counterpart of the upstream pin's Connect. The filter must be stopped and the pin free;
// asking again with the pin already connected gives E_NOTIMPL, another pin
// VFW_E_ALREADY_CONNECTED. The peer is recorded only after accept_connection agreed to the type.
HRESULT Inpin::ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* mt) {
    if (!pin || !mt) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    if (m_connected) return pin == m_connected.get() ? E_NOTIMPL : VFW_E_ALREADY_CONNECTED;
    check(m_seek == nullptr, __LINE__, "m_seek == 0");
    check(m_memalloc == nullptr, __LINE__, "m_memalloc == 0");
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    const HRESULT hr = accept_connection(pin, *mt);
    if (FAILED(hr)) return hr;
    m_connected = pin;
    if (m_seek) m_seek->Release();
    m_seek = nullptr;
    // Seeking is optional upstream: without the interface the connection still succeeds and m_seek
    // stays null. The reference obtained here is held until Disconnect.
    if (FAILED(pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seek)))) m_seek = nullptr;
    return S_OK;
}

HRESULT Inpin::Disconnect() {
    Lock lock(mutex(), kInfinite);
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    Outpin& out = m_filter->outpin();
    // The two pins' types depend on each other, so both are cleared together, and only when the
    // output side neither is connected nor has a format from SetFormat. This runs before the
    // connection test, so a call on an unconnected pin can clear them too.
    if (!out.connected() && !out.format_set()) {
        clear_connection_type();
        reset_name();
        out.clear_connection_type();
        out.reset_name();
    }
    if (!m_connected) {
        check(m_seek == nullptr, __LINE__, "m_seek == 0");
        check(m_memalloc == nullptr, __LINE__, "m_memalloc == 0");
        return S_FALSE;
    }
    m_connected.reset();
    if (m_seek) m_seek->Release();
    m_seek = nullptr;
    if (m_memalloc) m_memalloc->Release();
    m_memalloc = nullptr;
    return S_OK;
}

HRESULT Inpin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return query_accept(*mt);
}

HRESULT Inpin::QueryInternalConnections(IPin** pins, ULONG* n) {
    return kaze::graph_detail::single_internal_connection(&m_filter->outpin(), pins, n);
}

// The filter lock is held during the downstream call, so the output pin cannot be disconnected in
// the middle of it. The callbacks capture nothing, which lets them convert to a plain function
// pointer; their arguments travel through `arg`.
HRESULT Inpin::forward(HRESULT (*call)(IPin*, void*), void* arg) {
    Lock lock(mutex(), kInfinite);
    IPin* down = m_filter->outpin().connected_pin();
    if (!down) return VFW_E_NOT_CONNECTED;
    return call(down, arg);
}

HRESULT Inpin::EndOfStream() {
    return forward([](IPin* p, void*) { return p->EndOfStream(); }, nullptr);
}
HRESULT Inpin::BeginFlush() {
    return forward([](IPin* p, void*) { return p->BeginFlush(); }, nullptr);
}
HRESULT Inpin::EndFlush() {
    return forward([](IPin* p, void*) { return p->EndFlush(); }, nullptr);
}
HRESULT Inpin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The three values are bundled because forward passes a single pointer. The bundle may live on
    // the stack, as forward returns only after the downstream call.
    struct Args {
        REFERENCE_TIME start, stop;
        double rate;
    } a{start, stop, rate};
    return forward(
        [](IPin* p, void* v) {
            auto* a = static_cast<Args*>(v);
            return p->NewSegment(a->start, a->stop, a->rate);
        },
        &a);
}

HRESULT Inpin::GetPages(CAUUID* pages) { return get_pages(pages); }

// Offers the pin's own allocator, with a reference for the caller. Upstream may still choose
// another and announce it through NotifyAllocator.
HRESULT Inpin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    *out = &m_allocator;
    m_allocator.AddRef();
    return S_OK;
}

HRESULT Inpin::NotifyAllocator(IMemAllocator* alloc, BOOL) {
    if (!alloc) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // Count the new allocator before releasing the old one: if upstream announces the same one
    // again, releasing first could drop its last reference.
    alloc->AddRef();
    if (m_memalloc) m_memalloc->Release();
    m_memalloc = alloc;
    return S_OK;
}

HRESULT Inpin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    return allocator_requirements(*props);
}

// Takes no lock itself; locking is left to the derived pin's receive. A preroll sample is logged
// but still processed.
HRESULT Inpin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    check(sample->IsPreroll() == S_FALSE, __LINE__, "p->IsPreroll() == S_FALSE");
    return receive(sample);
}

HRESULT Inpin::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) {
    return receive_multiple(samples, n, done);
}

// Stops at the first result other than S_OK, S_FALSE included, and returns it. If the second of
// three samples gives S_FALSE, *done is 1 and the third is not delivered. A null entry ends the
// loop with E_POINTER from Receive.
HRESULT Inpin::receive_multiple(IMediaSample** samples, LONG n, LONG* done) {
    if (!done) return E_POINTER;
    *done = 0;
    if (!samples) return E_POINTER;
    for (LONG i = 0; i < n; ++i) {
        const HRESULT hr = Receive(samples[i]);
        if (hr != S_OK) return hr;
        ++*done;
    }
    return S_OK;
}

// This filter blocks when the pin downstream does, so the question is passed on. With no output
// connection the answer is S_OK, meaning that it may block.
HRESULT Inpin::ReceiveCanBlock() {
    Lock lock(mutex(), kInfinite);
    IMemInputPin* down = m_filter->outpin().m_meminput;
    return down ? down->ReceiveCanBlock() : S_OK;
}

// ---- Outpin -------------------------------------------------------------------------------

Outpin::Outpin(Filter* filter, FormatOrder order) : Pin(filter, L"Output", PINDIR_OUTPUT), m_order(order) {}
Outpin::~Outpin() = default;

HRESULT Outpin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMediaSeeking)
        *out = static_cast<IMediaSeeking*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == IID_IAMStreamConfig)
        *out = static_cast<IAMStreamConfig*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Connects in a fixed order: find the peer's memory input, settle the type, let the peer accept
// it, then agree on an allocator. m_connected is set last, so the failure returns before it leave
// the pin unconnected.
HRESULT Outpin::Connect(IPin* pin, const AM_MEDIA_TYPE* mt) {
    if (!pin) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    if (m_connected) return VFW_E_ALREADY_CONNECTED;
    check(m_meminput == nullptr, __LINE__, "m_meminput == 0");
    check(m_memalloc == nullptr, __LINE__, "m_memalloc == 0");
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;

    // Requested before a type is made, so a peer without memory transport is turned away with the
    // pin's type unchanged.
    kaze::com_ptr<IMemInputPin> input;
    HRESULT hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    if (FAILED(hr)) return hr;
    check(input != nullptr, __LINE__, "pMemInput");
    if (!input) return E_NOINTERFACE;

    bool made_from_mt = false;
    hr = connect_type(mt, made_from_mt);
    if (FAILED(hr)) return hr;
    hr = pin->ReceiveConnection(this, &m_connection_mt);
    if (FAILED(hr)) {
        // A type made here from the offer must not outlive the refusal.
        if (made_from_mt) {
            clear_connection_type();
            reset_name();
        }
        return hr;
    }
    // The type has just been fixed from the output side while the input is still open, so the
    // input pin is told, as SetFormat does.
    if (made_from_mt && !m_filter->inpin().connected()) m_filter->inpin().notify_setconfig();

    m_meminput = input;
    // The downstream allocator is preferred and the pin's own is the fallback. The fallback is
    // counted too, because Disconnect releases m_memalloc without knowing which one it holds.
    if (FAILED(m_meminput->GetAllocator(&m_memalloc)) || !m_memalloc) {
        m_memalloc = &m_allocator;
        m_allocator.AddRef();
    }
    // -1 marks a value the peer did not state. The result of the query is not needed: a peer that
    // fills in nothing ends up with one buffer of min_buffer_size(), alignment 2 and no prefix.
    ALLOCATOR_PROPERTIES props{-1, -1, -1, -1};
    m_meminput->GetAllocatorRequirements(&props);
    if (props.cBuffers < 1) props.cBuffers = 1;
    if (props.cbBuffer < min_buffer_size()) props.cbBuffer = min_buffer_size();
    // Zero, negative and odd alignments become 2, while even ones are kept: 1 gives 2, and 4 stays
    // 4.
    if (props.cbAlign <= 0 || (props.cbAlign & 1)) props.cbAlign = 2;
    if (props.cbPrefix < 0) props.cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    hr = m_memalloc->SetProperties(&props, &actual);
    check(SUCCEEDED(hr), __LINE__, "SUCCEEDED(hr)");
    // Announced after SetProperties, so the peer hears of the allocator once its buffers have been
    // sized.
    m_meminput->NotifyAllocator(m_memalloc, FALSE);
    m_connected = pin;
    return S_OK;
}

HRESULT Outpin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// Gives up the allocator and the transport before looking at m_connected. The types survive while
// the input is connected or a format was set, so the output can be connected again with the same
// format.
HRESULT Outpin::Disconnect() {
    Lock lock(mutex(), kInfinite);
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    if (m_memalloc) m_memalloc->Release();
    m_memalloc = nullptr;
    m_meminput.reset();
    Inpin& in = m_filter->inpin();
    if (!in.connected() && !m_format_set) {
        in.clear_connection_type();
        in.reset_name();
        clear_connection_type();
        reset_name();
    }
    if (!m_connected) return S_FALSE;
    m_connected.reset();
    return S_OK;
}

HRESULT Outpin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return query_accept(*mt);
}

HRESULT Outpin::QueryInternalConnections(IPin** pins, ULONG* n) {
    return kaze::graph_detail::single_internal_connection(&m_filter->inpin(), pins, n);
}

HRESULT Outpin::GetPages(CAUUID* pages) { return get_pages(pages); }

// An unconnected output has no allocator. That is not an error, so the filter can start without
// one.
void Outpin::commit() {
    if (!m_memalloc) return;
    const HRESULT hr = m_memalloc->Commit();
    check(SUCCEEDED(hr), __LINE__, "SUCCEEDED(hr)");
}

void Outpin::decommit() {
    if (!m_memalloc) return;
    const HRESULT hr = m_memalloc->Decommit();
    check(SUCCEEDED(hr), __LINE__, "SUCCEEDED(hr)");
}

// A counted copy taken under the lock, so a disconnection cannot free it under the caller; the
// upstream call itself runs without our lock.
kaze::com_ptr<IMediaSeeking> Outpin::upstream_seeking() const {
    Lock lock(mutex(), kInfinite);
    return kaze::com_ptr<IMediaSeeking>(m_filter->inpin().m_seek);
}

// Null only withdraws the mark that a format was set, and is accepted in any state; the stored
// type stays until a Disconnect clears it. Otherwise the format passes every check before it is
// stored, so a refusal leaves the current one in force.
HRESULT Outpin::SetFormat(AM_MEDIA_TYPE* mt) {
    Lock lock(mutex(), kInfinite);
    if (!mt) {
        m_format_set = false;
        return S_OK;
    }
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    const bool inConnected = m_filter->inpin().connected();
    // The codec's order decides when a format may be set: output_first wants it before the input
    // connects, input_first only afterwards, when the input's type is known.
    if (m_order == FormatOrder::output_first && inConnected) return VFW_E_ALREADY_CONNECTED;
    if (m_order == FormatOrder::input_first && !inConnected) return VFW_E_NOT_CONNECTED;
    if (FAILED(check_format(*mt))) return VFW_E_INVALIDMEDIATYPE;
    // A connected peer is asked before anything is stored, since the reconnection below will offer
    // it this format.
    if (m_connected && refuses_format(m_connected->QueryAccept(mt))) return VFW_E_INVALIDMEDIATYPE;
    store_format(*mt);
    m_filter->inpin().notify_setconfig();
    m_format_set = true;
    if (m_connected) {
        check(m_filter->graph() != nullptr, __LINE__, "m_pGraph");
        if (m_filter->graph()) m_filter->graph()->Reconnect(this);
    }
    // The codec's own step runs last and sees the stored format. If it fails, its result is
    // returned, but the format remains stored and marked as set.
    return format_stored();
}

HRESULT Outpin::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // Without a connection on either side and without a set format there is no type to report.
    // Past this test the caller receives a deep copy that it must free.
    if (!m_connected && !m_filter->inpin().connected() && !m_format_set) return VFW_E_NOT_CONNECTED;
    check(m_connection_mt.pbFormat != nullptr, __LINE__, "m_connection_mt.pbFormat");
    check(m_connection_mt.cbFormat >= 18, __LINE__, "m_connection_mt.cbFormat >= 18");
    *mt = copy_media_type(m_connection_mt, *m_filter, "outpin");
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT Outpin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    *count = capability_count();
    *size = int(sizeof(AUDIO_STREAM_CONFIG_CAPS));
    return S_OK;
}

// The index is checked before the pointers, so a bad index gives E_INVALIDARG even with null
// arguments. The fields common to all rows are filled in here, then stream_caps completes the type
// and the block of caps_format_size() bytes. The caller frees the returned type.
HRESULT Outpin::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    Lock lock(mutex(), kInfinite);
    if (index < 0 || index >= capability_count()) return E_INVALIDARG;
    if (!mt || !caps) return E_POINTER;
    const ULONG blockSize = caps_format_size();
    auto* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(blockSize));
    // One of the two allocations may have succeeded. CoTaskMemFree ignores null, so both can be
    // passed to it without a test.
    if (!t || !block) {
        CoTaskMemFree(t);
        CoTaskMemFree(block);
        *mt = nullptr;
        return E_OUTOFMEMORY;
    }
    *t = AM_MEDIA_TYPE{};
    std::memset(block, 0, blockSize);
    t->majortype = MEDIATYPE_Audio;
    t->bFixedSizeSamples = TRUE;
    t->bTemporalCompression = FALSE;
    t->formattype = FORMAT_WaveFormatEx;
    t->cbFormat = blockSize;
    t->pbFormat = block;
    // Filled as a local and copied bytewise, because `caps` is a plain byte pointer that need not
    // be aligned for the structure.
    AUDIO_STREAM_CONFIG_CAPS c{};
    stream_caps(index, *t, c);
    std::memcpy(caps, &c, sizeof c);
    *mt = t;
    return S_OK;
}

// ---- Filter -------------------------------------------------------------------------------

// The module counter is counted as the shared base counts it; only its signedness differs.
Filter::Filter(unsigned long* lockCount, IUnknown* outer, const char* library)
    : kaze::DS::CommonFilter(reinterpret_cast<long*>(lockCount), outer), m_library(library) {}

Filter::Filter(unsigned long* lockCount, IUnknown* outer, const SourceNames& sources)
    : Filter(lockCount, outer, "") {
    m_sources = sources;
}

// The pins are borrowed: nothing here frees them. Both must be set before the filter is enumerated
// or started, because those paths use them without a null test.
void Filter::set_pins(Inpin* in, Outpin* out) {
    m_in = in;
    m_out = out;
}

// A failed check only writes a log entry and execution continues, so a caller that cannot go on
// needs its own test as well. The entry is filed under a configured source name if there is one,
// otherwise under the library name, a slash and the part.
void Filter::check(bool cond, const char* part, int line, const char* text) const {
    if (cond) return;
    const char* named = nullptr;
    if (m_sources.filter) {
        const std::string_view p(part);
        named = p == "filter" ? m_sources.filter
                : p == "pin"  ? m_sources.pin
                : p == "inpin" ? m_sources.inpin
                               : m_sources.outpin;
    }
    const std::string file = named ? std::string(named) : std::string(m_library) + "/" + part;
    WriteToLog(file.c_str(), line, text);
}

// Index 0 is the input and 1 the output; enumpins_t hands them out in this order.
IPin* Filter::pin(int index) {
    if (index == 0) return m_in;
    if (index == 1) return m_out;
    return nullptr;
}

HRESULT Filter::start_streaming() {
    // A new run number lets output_buffer recognize a wait that began in an earlier run.
    ++m_run;
    // The codec's state and the input pin are reset before the allocator is committed, so buffers
    // become available only once the new run is ready.
    prepare();
    m_in->reinit();
    m_out->commit();
    return S_OK;
}

void Filter::stop_streaming() {
    teardown();
    // Decommitting also wakes a streaming thread that is blocked in GetBuffer; it then finds the
    // filter stopped or the run changed.
    m_out->decommit();
}

// Call with the filter lock held; it is held again on every return. It is released during the wait
// because Stop needs it: with all buffers in use, holding it could block both threads forever.
// Other calls may run in between, so the caller must not rely on state read earlier.
HRESULT Filter::output_buffer(IMediaSample** out) {
    *out = nullptr;
    // A counted copy, because the output pin may be disconnected during the unlocked wait and
    // release its own reference.
    const kaze::com_ptr<IMemAllocator> pool(m_out->memalloc());
    if (!pool) return VFW_E_NO_ALLOCATOR;
    const uint64_t run = m_run;
    lock().unlock();
    const HRESULT hr = pool->GetBuffer(out, nullptr, nullptr, 0);
    lock().lock(kInfinite);
    // The stopped test alone is not enough: after a stop and a quick restart the filter runs
    // again, but m_run has gone from, say, 3 to 4. A success without a buffer becomes E_POINTER,
    // so a success code guarantees a sample.
    if (!stopped() && run == m_run) return FAILED(hr) || *out ? hr : E_POINTER;
    // A buffer that arrives for a finished run goes back to its pool, as the caller will not see
    // it.
    if (*out) (*out)->Release();
    *out = nullptr;
    return VFW_E_WRONG_STATE;
}

HRESULT Filter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) enumpins_t(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace BrixFlvSDK::AudioFilter
