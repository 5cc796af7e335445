// CVideoOutputPin: paced RGB32 frames from the platform camera.
#include "capture/video_output_pin.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture/frame_format.h"
#include "capture/video_source_filter.h"
#include "graph/media_type.h"
#include "graph/published_ids.h"
#include "graph/result_codes.h"

namespace {

constexpr unsigned int kDefaultPeriod = 66;
constexpr long long kDefaultAvgTimePerFrame = 666666;

// 16.16 frames per second: 29.97 stays 29.97.
Fixed fixed_rate(REFERENCE_TIME avgTimePerFrame) {
    if (avgTimePerFrame <= 0) return 15 << 16;
    const long long rate = (10000000LL << 16) / avgTimePerFrame;
    return static_cast<Fixed>(std::min<long long>(rate, 0x7FFFFFFF));
}

}  // namespace

CVideoOutputPin::CVideoOutputPin(CVideoSourceFilter* filter, PlatformCamera* camera)
    : CCapturePinBase(filter, camera, L"Video/Source") {}

HRESULT CVideoOutputPin::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IAMStreamConfig)) return CCapturePinBase::QueryInterface(iid, ppv);
    *ppv = static_cast<IAMStreamConfig*>(this);
    AddRef();
    return S_OK;
}

ULONG CVideoOutputPin::AddRef() { return CCapturePinBase::AddRef(); }
ULONG CVideoOutputPin::Release() { return CCapturePinBase::Release(); }

HRESULT CVideoOutputPin::mediatype(int, kaze::DS::MediaType& mt) {
    kaze::OS::Lock lock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
    mt = m_mt;
    return S_OK;
}

unsigned int CVideoOutputPin::PacingLimit() {
    std::lock_guard<std::mutex> g(m_tickLock);
    return m_limit;
}

HRESULT CVideoOutputPin::OnFilterRun() {
    REFERENCE_TIME avg = 0;
    {
        kaze::OS::Lock flock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
        if (const VIDEOINFOHEADER* vih = m_mt.pbFormat ? kaze::ds_videoinfoheader(m_mt) : nullptr) avg = vih->AvgTimePerFrame;
    }
    SetRunning(true);
    // Below one millisecond per frame the timer still ticks every millisecond rather than never.
    const unsigned int period = avg > 0 ? static_cast<unsigned int>(std::max<REFERENCE_TIME>(1, avg / 10000)) : kDefaultPeriod;
    m_period = period;
    std::shared_ptr<capdev::CaptureClock> clock = m_camera->FrameClock();
    {
        std::lock_guard<std::mutex> g(m_tickLock);
        m_clock = clock;
        m_runStart = clock->NowMicros();
        // Grants count whole frame periods, not the timer's millisecond period: 29.97 frames a
        // second are 33.367 ms apart, and a 33 ms count would drift from them.
        m_frameTime = avg > 0 ? avg : kDefaultAvgTimePerFrame;
        m_accepted = 0;
        m_limit = static_cast<unsigned int>(1000.0 / period + 0.5);
    }
    m_timer.SetTimer(period, 1, [this](unsigned int id) { return OnTimer(id); });
    ClearQueue();
    return S_OK;
}

HRESULT CVideoOutputPin::OnFilterStop() {
    SetRunning(false);
    m_timer.KillTimer(1);
    return S_OK;
}

HRESULT CVideoOutputPin::OnThreadStartPlay() {
    m_camera->SetFrameFunction(&CVideoOutputPin::GetVideoFrame, this, &CVideoOutputPin::FrameWanted);
    return S_OK;
}

// Only a wake-up: ticks run late on a busy machine, and the clock, not their count, says what is due.
unsigned int CVideoOutputPin::OnTimer(unsigned int) {
    Tick();
    return 0;
}

void CVideoOutputPin::GetVideoFrame(const tCameraFrame& record) {
    static_cast<CVideoOutputPin*>(record.context)->QueueFrame(record);
}

bool CVideoOutputPin::FrameWanted(void* context) { return static_cast<CVideoOutputPin*>(context)->WantsFrame(); }

// Frames the device delivers faster than the clock grants are dropped at the door, silently.
bool CVideoOutputPin::QueueFrame(const tCameraFrame& record) {
    {
        std::lock_guard<std::mutex> g(m_tickLock);
        // One frame at the start and one more per frame period since.
        const int64_t elapsed = std::max<int64_t>(0, m_clock->NowMicros() - m_runStart);
        const uint64_t granted = static_cast<uint64_t>(elapsed * 10 / m_frameTime) + 1;
        // A device that was silent for a while gets no more than a second's worth at once.
        if (granted > m_accepted + m_limit) m_accepted = granted - m_limit;
        if (m_accepted >= granted) return false;
        ++m_accepted;
    }
    GUID subtype;
    {
        std::lock_guard<std::mutex> g(m_subtypeLock);
        subtype = m_subtype;
    }
    const auto* bgra = reinterpret_cast<const uint8_t*>(record.data);
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32) && record.draw)
        return StoreDrawn(static_cast<uint32_t>(record.length), record.time, record.time, *record.draw, record.number);
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        return Store(static_cast<uint32_t>(record.length), record.time, record.time, [&](uint8_t* out) {
            std::memcpy(out, bgra, static_cast<size_t>(record.length));
            return true;
        }, record.number);
    }
    const size_t bytes = capture_format::FrameBytes(subtype, record.width, record.height);
    // A conversion reads whole rows: a frame shorter than its rows is not read past its end.
    if (!bytes || record.length < 0 || size_t(record.length) < size_t(record.stride) * size_t(record.height)) return false;
    return Store(static_cast<uint32_t>(bytes), record.time, record.time, [&](uint8_t* out) {
        return capture_format::ConvertFromBGRA(subtype, bgra, record.width, record.height, record.stride, out, bytes);
    }, record.number);
}

HRESULT CVideoOutputPin::SetPlatformCamreaFormat(const AM_MEDIA_TYPE& type) {
    const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(type);
    if (!bih) return E_FAIL;
    const Rect rect{0, 0, static_cast<int16_t>(std::abs(bih->biHeight)), static_cast<int16_t>(bih->biWidth)};
    if (int rc = m_camera->SetVideoSize(rect); rc != 0) return rc;
    const VIDEOINFOHEADER* vih = kaze::ds_videoinfoheader(type);
    return m_camera->SetFramerate(fixed_rate(vih ? vih->AvgTimePerFrame : 0));
}

HRESULT CVideoOutputPin::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt || !IsEqualGUID(pmt->majortype, MEDIATYPE_Video) || !kaze::ds_videoinfoheader(*pmt)) return E_FAIL;
    // Devices deliver BGRA; another format is taken only when the device accepts it and the pin
    // can convert to it.
    const char* fourcc = capture_format::DeliverableFourcc(pmt->subtype);
    if (!fourcc || !m_camera->AcceptsPixelFormat(fourcc)) return E_FAIL;
    const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(*pmt);
    if (!bih || !capture_format::FrameBytes(pmt->subtype, bih->biWidth, std::abs(bih->biHeight))) return E_FAIL;
    if (SetPlatformCamreaFormat(*pmt) != 0) {
        kaze::OS::Lock lock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
        if (m_formatSet) SetPlatformCamreaFormat(m_mt);
        return VFW_E_INVALIDMEDIATYPE;
    }
    kaze::OS::Lock lock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
    m_mt = *pmt;
    m_formatSet = true;
    {
        std::lock_guard<std::mutex> g(m_subtypeLock);
        m_subtype = pmt->subtype;
    }
    // RGB32 frames go top-down; the YUV formats are top-down by definition.
    if (BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(m_mt);
        bih && bih->biHeight > 0 && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_RGB32))
        bih->biHeight = -bih->biHeight;
    return S_OK;
}

HRESULT CVideoOutputPin::GetFormat(AM_MEDIA_TYPE** pmt) {
    if (!pmt) return E_POINTER;
    kaze::DS::MediaType type;
    {
        kaze::OS::Lock lock(m_pFilter->filter_lock(), kaze::OS::kInfinite);
        if (m_formatSet) {
            type = m_mt;
            if (BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(type); bih && bih->biHeight < 0) bih->biHeight = -bih->biHeight;
        } else {
            type.init(MEDIASUBTYPE_RGB32, 320, 240, kDefaultAvgTimePerFrame);
        }
    }
    type.copy(*pmt, false);
    return *pmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVideoOutputPin::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = 1;
    *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CVideoOutputPin::GetStreamCaps(int index, AM_MEDIA_TYPE** pmt, BYTE* caps) {
    if (!pmt || !caps) return E_POINTER;
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    if (HRESULT hr = GetFormat(pmt); FAILED(hr)) return hr;
    VIDEO_STREAM_CONFIG_CAPS c;
    std::memset(&c, 0, sizeof c);
    c.MinOutputSize = {32, 32};
    c.MaxOutputSize = {1600, 1200};
    c.OutputGranularityX = 16;
    c.OutputGranularityY = 16;
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
}
