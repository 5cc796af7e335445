// The FLV multiplexer filter: its pin table, the stream start and end its states ask of the output
// pin, and the filter's metadata face; identity and states are the common filter base's.
#include "mux/flv_mux_filter.h"

#include <new>

#include "base/system/assertion.h"

namespace BrixFlvMux {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

std::atomic<int> Filter::m_FilterID{0};

namespace {

// The traits through which ListEnumerator walks the pin table: it gets the filter lock, the pin
// count and one pin per index. fetch adds the reference that the receiver of the pin must release.
struct PinsList {
    using Interface = IEnumPins;
    using Owner = Filter;
    using Element = IPin*;
    static constexpr const GUID& iid = IID_IEnumPins;
    static kaze::OS::SyncObject* lock(Filter& f) { return &f.lock(); }
    static ULONG count(Filter& f) { return ULONG(f.pins()); }
    static bool fetch(Filter& f, ULONG index, IPin*& out) {
        out = f.pin(int(index));
        if (!out) return false;
        out->AddRef();
        return true;
    }
};
using enumpins_t = ListEnumerator<PinsList>;

}  // namespace

Filter::Filter(long* lockCounter, IUnknown* outer)
    : CommonFilter(lockCounter, outer),
      m_number(m_FilterID.fetch_add(1)),
      m_video(this),
      m_audio(this),
      m_output(this),
      m_pins{&m_video, &m_audio, &m_output} {}

Filter::~Filter() = default;

// The static_casts matter because the result is a void pointer: each interface is a different base
// of the filter, at its own address. No reference is added here, and null means that this class
// has no such face.
void* Filter::face(REFIID iid) {
    if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
    if (iid == BrixFlvSDK::IID_IFlvMetaData) return static_cast<BrixFlvSDK::IFlvMetaData*>(this);
    return nullptr;
}

// The stream is finished only if a sample was handed out, so a start and stop without data writes
// no ending. Reservations are given back in both cases, and only after finalize_stream has run.
void Filter::stop_streaming() {
    if (m_output.stream_delivered()) m_output.finalize_stream();
    m_output.give_back_reservations();
}

IPin* Filter::pin(int index) {
    // Index 0 is video, 1 is audio and 2 is the output. Any other index gives null, which
    // PinsList::fetch turns into false.
    if (index < 0 || index >= 3) return nullptr;
    if (!m_pins[index]) WriteToLog(__FILE__, __LINE__, "pin");
    return static_cast<IPin*>(m_pins[index]);
}

HRESULT Filter::GetClassID(CLSID* clsid) { return clsid ? E_FAIL : E_POINTER; }

HRESULT Filter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) enumpins_t(this, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT Filter::QueryVendorInfo(LPWSTR* text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    return E_NOTIMPL;
}

HRESULT Filter::GetPages(CAUUID* pages) { return Pin::one_page(pages, BrixFlvSDK::CLSID_FlvPropPage); }

HRESULT Filter::GetDuration(double* seconds) { return m_output.GetDuration(seconds); }
HRESULT Filter::GetWidth(double* width) { return m_video.GetWidth(width); }
HRESULT Filter::GetHeight(double* height) { return m_video.GetHeight(height); }
HRESULT Filter::GetFramerate(double* rate) { return m_video.GetFramerate(rate); }
// Data rates are not known here; S_FALSE is returned and the caller's variable is left untouched.
HRESULT Filter::GetVideoDatarate(double*) { return S_FALSE; }
HRESULT Filter::GetAudioDatarate(double*) { return S_FALSE; }

HRESULT Filter::GetCreationDate(int* date) {
    if (!date) return E_POINTER;
    Lock lock(this->lock(), kInfinite);
    if (m_output.has_creation_date()) return E_FAIL;  // the date is text in onMetaData, never a number
    *date = 0;
    return hresult(0x80000001);
}

HRESULT CreateInstance(unsigned long* lock, bool, IUnknown* outer, const GUID& riid, void** ppv) {
    return kaze::DS::create_filter<Filter>(reinterpret_cast<long*>(lock), outer, riid, ppv);
}

}  // namespace BrixFlvMux

namespace BrixFlvSDK {

HRESULT FlvMuxCreateInstance(IUnknown* outer, const GUID& riid, void** ppv) {
    // Cleared first, so the caller does not keep a stale pointer if creation fails. The null
    // counter means that no module lock is counted.
    if (ppv) *ppv = nullptr;
    return BrixFlvMux::CreateInstance(nullptr, false, outer, riid, ppv);
}

}  // namespace BrixFlvSDK
