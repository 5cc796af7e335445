// The preview renderer: its pin, its states and the hand-over of each sample to the display callback.
#include "filters/renderer.h"

#include "base/text/string.h"
#include "graph/check.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// REFERENCE_TIME counts 100 ns units, ten million to the second, so 15,000,000 becomes 1.5.
double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

// ---- PinInputRenderer ---------------------------------------------------------------------

PinInputRenderer::PinInputRenderer(FilterRenderer* filter)
    : InputPin(filter, filter->lock(), L"Input", PINDIR_INPUT), m_pFilter(filter) {
    // The pin starts unconnected, so this gives the list its first single entry before anything
    // can ask for it.
    update_mediatypes();
}

PinInputRenderer::~PinInputRenderer() = default;

HRESULT PinInputRenderer::QueryInterface(REFIID iid, void** ppv) {
    if (iid == IID_IPinConnection && ppv) {
        *ppv = static_cast<IPinConnection*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == kaze::DS::IID_IPictureDemand && ppv) {
        *ppv = static_cast<kaze::DS::IPictureDemand*>(this);
        AddRef();
        return S_OK;
    }
    return InputPin::QueryInterface(iid, ppv);
}

// The list is the connection type alone: the empty type, which matches anything, while unconnected.
void PinInputRenderer::update_mediatypes() {
    // Replaces the whole list, then moves the version on. The two belong together: a changed list
    // under an old version would look unchanged.
    m_mediatypes.assign(1, m_mt);
    increment_mediatypes_version();
}

HRESULT PinInputRenderer::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    // Tested before connected(), otherwise the current peer asking again would get
    // VFW_E_ALREADY_CONNECTED instead of E_NOTIMPL.
    if (m_connected && m_connected.get() == connector) return E_NOTIMPL;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    // The connection has to be taken first, because update_mediatypes copies m_mt into the list.
    take_upstream(connector, *mt, m_pMediaSeeking);
    update_mediatypes();
    return S_OK;
}

HRESULT PinInputRenderer::drop_connection() {
    // With nothing to drop, the list and its version stay as they are.
    if (drop_upstream(m_pMediaSeeking) != S_OK) return S_FALSE;
    update_mediatypes();
    return S_OK;
}

HRESULT PinInputRenderer::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    return drop_connection();
}

HRESULT PinInputRenderer::DynamicDisconnect() {
    Hold hold(mutex(), kInfinite);
    return drop_connection();
}

// Reads one atomic, so upstream can ask even while a frame callback is holding the display lock.
HRESULT PinInputRenderer::PicturesWanted() { return m_pFilter->m_consumer ? S_OK : S_FALSE; }

HRESULT PinInputRenderer::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    KAZE_CHECK_TEXT(sample->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
    // The filter lock is not held across render, which takes the display lock and runs the owner's
    // callback.
    if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;
    m_pFilter->render(sample);
    return S_OK;
}

// ---- FilterRenderer -----------------------------------------------------------------------

FilterRenderer::FilterRenderer(long* lockCounter, IUnknown* outer) : CommonFilter(lockCounter, outer), m_input(this) {}

FilterRenderer::~FilterRenderer() = default;

void* FilterRenderer::face(REFIID iid) { return iid == IID_IVideoWindow ? static_cast<IVideoWindow*>(this) : nullptr; }

HRESULT FilterRenderer::start_streaming() {
    FILTER_INFO info{};
    QueryFilterInfo(&info);
    // QueryFilterInfo hands out the graph with an added reference. Only the name is needed, so the
    // reference is given back at once.
    if (info.pGraph) info.pGraph->Release();
    velkor::common::TWString<wchar_t> section;
    section.Format(L"Video/%ls", info.achName);
    m_log.init("renderer.txt", section.c_str(), false);
    // Only a flag is set: the first-frame record belongs to the display lock, which must not be
    // taken under the filter lock held here.
    m_newRun = true;
    return S_OK;
}

// Runs under the filter lock, so it only notes that the call is owed. Stop makes it once that lock
// is released.
void FilterRenderer::stop_streaming() { m_stopCallbackDue = true; }

HRESULT FilterRenderer::Stop() {
    CommonFilter::Stop();
    {
        Hold hold(lock(), kInfinite);
        // Reads and clears the note in one step under the lock, so one stop leads to one call, and
        // stopping a stopped filter returns here.
        if (!std::exchange(m_stopCallbackDue, false)) return S_OK;
    }
    // Outside the filter lock: an owner waiting on a thread that queries the graph must not hang.
    Hold display(m_displayLock, kInfinite);
    if (m_stopCallback) m_stopCallback();
    return S_OK;
}

HRESULT FilterRenderer::SetDisplayCallback(bool enable, std::function<void()> stop,
                                           std::function<void(IMediaSample*)> frame) {
    Hold display(m_displayLock, kInfinite);
    m_displayEnabled = enable;
    m_stopCallback = std::move(stop);
    m_frameCallback = std::move(frame);
    // Enabling display with an empty frame function still counts as no consumer.
    m_consumer = m_displayEnabled && m_frameCallback;
    return S_OK;
}

void FilterRenderer::render(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    // The result is not tested. Both times begin at 0, and those values stand if the call leaves
    // them alone.
    sample->GetTime(&start, &stop);
    m_log.LogString("In: st=%.6f et=%.6f", seconds(start), seconds(stop));

    Hold display(m_displayLock, kInfinite);
    const auto now = std::chrono::steady_clock::now();
    // The first frame after a start takes the flag and becomes the origin, so both differences
    // below are 0 for it.
    if (m_newRun.exchange(false)) {
        m_firstFrameWallTime = now;
        m_firstFrameStartTime = start;
    }
    // How far the stream runs ahead of the clock since the first frame, in milliseconds; logged only.
    const long wall = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_firstFrameWallTime).count());
    // 10,000 units make a millisecond. A frame 5,000,000 units after the first gives 500; if 480
    // ms have passed on the clock, 20 is logged and the frame is still handed on at once.
    const long media = long((start - m_firstFrameStartTime) / 10000);
    m_log.LogString("Sleeping. %ld", media - wall);
    if (m_displayEnabled && m_frameCallback) m_frameCallback(sample);
    m_log.LogString("Out");
}

HRESULT CreateInstanceRenderer(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return kaze::DS::create_filter<FilterRenderer>(lockCounter, outer, iid, out);
}

}  // namespace brixds
