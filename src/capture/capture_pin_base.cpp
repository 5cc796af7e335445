// CCapturePinBase: queue, wait-and-deliver loop and pin category of the capture pins.
#include "capture/capture_pin_base.h"

#include <chrono>
#include <cstring>

#include "graph/published_ids.h"

CCapturePinBase::CCapturePinBase(kaze::DS::BaseSourceFilter* filter, PlatformCamera* camera, const wchar_t* logSection)
    : BaseSourcePin(filter, L"Output", PINDIR_OUTPUT, L"OutputPin"), m_camera(camera) {
    m_log.init("source.txt", logSection, false);
}

CCapturePinBase::~CCapturePinBase() {
    m_timer.Stop();
    ClearQueue();
}

HRESULT CCapturePinBase::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown)) *ppv = static_cast<IPin*>(this);
    else if (IsEqualGUID(iid, IID_IKsPropertySet)) *ppv = static_cast<IKsPropertySet*>(this);
    else return BaseSourcePin::QueryInterface(iid, ppv);
    AddRef();
    return S_OK;
}

ULONG CCapturePinBase::AddRef() { return BaseSourcePin::AddRef(); }
ULONG CCapturePinBase::Release() { return BaseSourcePin::Release(); }

HRESULT CCapturePinBase::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_NOTIMPL; }

HRESULT CCapturePinBase::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD length, DWORD* returned) {
    return kaze::DS::get_pin_category(PIN_CATEGORY_CAPTURE, set, id, data, length, returned);
}

HRESULT CCapturePinBase::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
    return kaze::DS::query_pin_category_support(set, id, support);
}

void CCapturePinBase::SetRunning(bool running) {
    m_running = running;
    if (!running) m_tick.notify_all();
}

void CCapturePinBase::Tick(const std::function<void()>& onTick) {
    {
        std::lock_guard<std::mutex> g(m_tickLock);
        if (onTick) onTick();
        m_tickFlag = true;
    }
    m_tick.notify_one();
}

void CCapturePinBase::Enqueue(tCaptureBuffer buffer) {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    m_queue.push_back(std::move(buffer));
    ++m_queued;
}

void CCapturePinBase::ClearQueue() {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    m_queue.clear();
    m_queued = 0;
}

HRESULT CCapturePinBase::WaitAndDeliver(IMediaSample* sample) {
    while (m_queued == 0) {
        if (!m_running) return E_FAIL;
        {
            std::unique_lock<std::mutex> g(m_tickLock);
            m_tick.wait_until(g, std::chrono::steady_clock::now() + std::chrono::milliseconds(1000),
                              [this] { return m_tickFlag || m_queued != 0 || !m_running; });
            m_tickFlag = false;
        }
        m_camera->Idle();
    }
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    BYTE* out = nullptr;
    if (FAILED(sample->GetPointer(&out)) || !out) return E_FAIL;
    const unsigned long size = static_cast<unsigned long>(sample->GetSize());
    tCaptureBuffer buffer = std::move(m_queue.front());
    m_queue.pop_front();
    --m_queued;
    if (size < buffer.length) {
        ++m_oversize;
        m_log.LogString("FillBuffer: %u bytes dropped, the sample holds %lu", buffer.length, size);
        return E_FAIL;
    }
    std::memcpy(out, buffer.data.data(), buffer.length);
    sample->SetActualDataLength(static_cast<long>(buffer.length));
    REFERENCE_TIME start = buffer.start * 10000, stop = buffer.end * 10000;
    sample->SetTime(&start, &stop);
    m_log.LogString("FillBuffer: st=%.6f et=%.6f len=%d QueueLen=%d", start / 1e7, stop / 1e7,
                    static_cast<int>(buffer.length), static_cast<int>(m_queue.size()));
    return S_OK;
}
