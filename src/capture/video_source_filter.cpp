// CVideoSourceFilter: the capture source filter and its ISourceConfig and ITimecode faces.
#include "capture/video_source_filter.h"

// Puts one camera object behind the graph's filter, source and timecode interfaces, largely by
// passing calls on to m_camera. SetSourceName prepares the device and builds the single pin that
// matches m_type, so both pin pointers are null until it has succeeded. After that StartRecord
// begins capture and OnFilterStop ends it.
CVideoSourceFilter::CVideoSourceFilter(eSourceType type) : m_camera(type), m_type(type) {}

CVideoSourceFilter::~CVideoSourceFilter() {
    // The camera goes first: its event callback holds a raw pointer to the sound pin, and the pins
    // were built with a pointer to the camera.
    m_camera.UnprepareCapture();
    UnRegisterPins();
    m_videoPin.reset();
    m_audioPin.reset();
}

HRESULT CVideoSourceFilter::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    // Several bases derive from IUnknown, so the cast names one; COM identity needs the same
    // pointer on every such query.
    if (IsEqualGUID(iid, IID_IUnknown)) *ppv = static_cast<IBaseFilter*>(this);
    else if (IsEqualGUID(iid, IID_ISourceConfig)) *ppv = static_cast<ISourceConfig*>(this);
    else if (IsEqualGUID(iid, IID_ITimecode)) *ppv = static_cast<ITimecode*>(this);
    else if (IsEqualGUID(iid, IID_IBaseFilter)) *ppv = static_cast<IBaseFilter*>(this);
    else if (IsEqualGUID(iid, IID_IMediaFilter)) *ppv = static_cast<IMediaFilter*>(this);
    else if (IsEqualGUID(iid, IID_IPersist)) *ppv = static_cast<IPersist*>(this);
    else return BaseSourceFilter::QueryInterface(iid, ppv);
    AddRef();
    return S_OK;
}

ULONG CVideoSourceFilter::AddRef() { return BaseSourceFilter::AddRef(); }
ULONG CVideoSourceFilter::Release() { return BaseSourceFilter::Release(); }

HRESULT CVideoSourceFilter::OnFilterRun() { return S_OK; }

HRESULT CVideoSourceFilter::OnFilterStop() {
    if (m_camera.IsCapturing()) m_camera.StopCapture();
    return S_OK;
}

HRESULT CVideoSourceFilter::SetSourceName(const std::string& name) {
    // Naming again releases the old device but keeps the existing pin, so pointers to it stay
    // valid. If preparing the new one fails, no device is left prepared.
    m_camera.UnprepareCapture();
    if (m_camera.PrepareCapture(name.c_str()) != 0) return E_FAIL;
    if (m_type == eSourceVideo && !m_videoPin) m_videoPin = std::make_unique<CVideoOutputPin>(this, &m_camera);
    if (m_type == eSourceAudio && !m_audioPin) {
        m_audioPin = std::make_unique<CAudioFromCameraOutputPin>(this, &m_camera);
        m_audioPin->DetermineAudioCapability();
        CAudioFromCameraOutputPin* pin = m_audioPin.get();
        m_camera.SetEventNotifyCallback([pin](unsigned int code) { pin->OnEvent(code); });
    }
    return S_OK;
}

HRESULT CVideoSourceFilter::SetSoundTimeBase(TimeBaseRecord* tb) {
    m_camera.SetSoundTimeBase(tb);
    return S_OK;
}

HRESULT CVideoSourceFilter::GetSoundTimeBase(TimeBaseRecord*& tb) {
    return m_camera.GetSoundTimeBase(tb) == 0 ? S_OK : E_FAIL;
}

HRESULT CVideoSourceFilter::StartRecord() {
    // A capture already running is stopped first, so calling this twice restarts it.
    if (m_camera.IsCapturing()) m_camera.StopCapture();
    return m_camera.StartCapture() == 0 ? S_OK : E_FAIL;
}

HRESULT CVideoSourceFilter::GetGrabberRestartCallback(CameraRestartFunction& fn) {
    // For a device that is not DV, fn stays untouched and the result is still S_OK, so the caller
    // should pass it in initialised.
    if (m_camera.IsDV()) fn = m_camera.RestartFunction();
    return S_OK;
}

HRESULT CVideoSourceFilter::SetGrabberRestartCallback(CameraRestartFunction fn, int lower, int upper) {
    if (m_camera.IsDV()) m_camera.SetRestartFunction(std::move(fn), lower, upper);
    return S_OK;
}

HRESULT CVideoSourceFilter::IsDVInput(bool& out) {
    out = m_camera.IsDV();
    return S_OK;
}

HRESULT CVideoSourceFilter::SetDVFixInvokedCallback(CameraDVFixFunction fn) {
    m_camera.SetDVFixInvokedCallback(std::move(fn));
    return S_OK;
}

HRESULT CVideoSourceFilter::ShowPropertyPage() { return m_camera.ShowPropertyPage(); }

HRESULT CVideoSourceFilter::QueryDeviceSupport(IBaseFilter*) {
    // The conditional binds last: all three tests must hold for S_OK, and a sound source always
    // gets E_FAIL.
    return m_type == eSourceVideo && m_videoPin && m_camera.TimecodeSupported() ? S_OK : E_FAIL;
}

HRESULT CVideoSourceFilter::GetProperties(long, long*) { return E_FAIL; }
HRESULT CVideoSourceFilter::SetProperties(long, long) { return E_FAIL; }

HRESULT CVideoSourceFilter::PrepareTCGraph(IGraphBuilder*, IBaseFilter* filter, IBaseFilter** out) {
    // The pointer is handed back without an added reference.
    if (out) *out = filter;  // the source gives timecode itself: no filter is inserted
    return S_OK;
}

HRESULT CVideoSourceFilter::SetTCCallBack(CameraTimecodeFunction fn) {
    m_camera.SetTimecodeFunction(fn);
    return S_OK;
}
