// CCapturePinBase: queue, wait-and-deliver loop and pin category of the capture pins.
#include "capture/capture_pin_base.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "graph/allocator.h"
#include "graph/pool_limits.h"
#include "graph/published_ids.h"

// Carries captured frames and packets from the camera into the samples the pin's worker thread
// brings. WaitAndDeliver announces its sample in m_target and calls the camera's Idle; Store and
// StoreDrawn, called from inside it, go through Put, which writes straight into that sample or
// appends a buffer to m_queue. DeliverQueued later copies the oldest queued buffer into a sample.
// The timer only wakes the loop through Tick, and SetRunning(false) makes it give up, so the pin
// has to be set running before samples are asked for.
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
    // Both base classes bring an IUnknown, so identity is answered with the IPin one throughout:
    // COM callers compare these pointers to learn whether two interfaces belong to one object.
    if (IsEqualGUID(iid, IID_IUnknown)) *ppv = static_cast<IPin*>(this);
    else if (IsEqualGUID(iid, IID_IKsPropertySet)) *ppv = static_cast<IKsPropertySet*>(this);
    else return BaseSourcePin::QueryInterface(iid, ppv);
    AddRef();
    return S_OK;
}

// IPin and IKsPropertySet each declare AddRef and Release; these overrides serve both, so a
// reference taken through either one lands in the same count.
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
    // The flag changes before the wake-up, because the wait in WaitAndDeliver tests m_running and
    // its loop then leaves with E_FAIL.
    m_running = running;
    if (!running) m_tick.notify_all();
}

void CCapturePinBase::Tick(const std::function<void()>& onTick) {
    {
        std::lock_guard<std::mutex> g(m_tickLock);
        if (onTick) onTick();
        // The flag stays set until a wait consumes it, so a tick that comes while the worker is
        // busy is not lost; several such ticks count as one.
        m_tickFlag = true;
    }
    m_tick.notify_one();
}

namespace {

// Delivered buffers kept for the frames a camera hands over while a sample is already filled;
// beyond this many the memory goes back.
constexpr size_t kSpareBuffers = kaze::DS::pool_limits::kCaptureSpareBuffers;
// Samples whose drawn pictures are remembered at most.
constexpr size_t kNamedSamples = 256;

// Times in milliseconds; a frame's number (when it has one) as the media time, so a reused sample
// keeps no number of an earlier frame.
void Stamp(IMediaSample* sample, int64_t start, int64_t end, int64_t number) {
    // A millisecond is 10,000 units of 100 ns: a frame from 40 to 80 ms is stamped 400000 to
    // 800000.
    REFERENCE_TIME st = start * 10000, et = end * 10000;
    sample->SetTime(&st, &et);
    // The media time spans one frame, so frame 7 goes out as 7 to 8. Number 0 is a real frame;
    // only negative numbers mean none.
    LONGLONG first = number, next = number + 1;
    if (number >= 0)
        sample->SetMediaTime(&first, &next);
    else
        sample->SetMediaTime(nullptr, nullptr);
}

}  // namespace

bool CCapturePinBase::Store(uint32_t length, int64_t start, int64_t end, const std::function<bool(uint8_t*)>& fill,
                            int64_t number) {
    return Put(length, start, end, [&](uint8_t* out, uint64_t) { return fill(out); }, number, false);
}

bool CCapturePinBase::StoreDrawn(uint32_t length, int64_t start, int64_t end,
                                 const std::function<void(uint8_t*, uint64_t)>& draw, int64_t number) {
    // A draw callback cannot report failure, so the wrapper answers true and the picture counts as
    // stored.
    return Put(length, start, end, [&](uint8_t* out, uint64_t held) {
        draw(out, held);
        return true;
    }, number, true);
}

// The first drawing into a sample gets a fresh name, which no earlier picture can carry; later
// drawings into the same sample get that name again, until a plain copy erases it.
uint64_t CCapturePinBase::HeldName(IMediaSample* sample, bool drawn) {
    static std::atomic<uint64_t> names{0};  // names unique in the process: a device may move between pins
    const uint64_t id = BrixFlvSDK::Allocator::sample_id(sample);
    if (!id) return 0;
    if (!drawn) {
        m_held.erase(id);
        return 0;
    }
    auto it = m_held.find(id);
    if (it != m_held.end()) return it->second;
    // Ids of samples long gone would pile up: past a pool's worth they go, at the price of one
    // whole drawing per sample.
    if (m_held.size() >= kNamedSamples) m_held.clear();
    // Counting up before the assignment makes the first name 1, which keeps 0 free for "none
    // known".
    return m_held[id] = ++names;
}

bool CCapturePinBase::Put(uint32_t length, int64_t start, int64_t end, const std::function<bool(uint8_t*, uint64_t)>& fill,
                          int64_t number, bool drawn) {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    Target& t = m_target;
    // The queue must be empty too: what waits there is older, and writing past it would put frames
    // out of order.
    if (t.sample && !t.filled && !t.failed && m_queue.empty()) {
        if (t.size < length) {
            // Ends the wait: TargetDone sees the mark and WaitAndDeliver returns E_FAIL for this
            // sample.
            t.failed = true;
            Oversize(length, t.size);
            return false;
        }
        // A refused fill leaves the target open for the next Store of the same wait. HeldName runs
        // before the fill, so a plain fill that breaks off has already dropped the sample's old
        // name.
        if (!fill(t.data, HeldName(t.sample, drawn))) return false;
        t.sample->SetActualDataLength(static_cast<long>(length));
        Stamp(t.sample, start, end, number);
        t.filled = true;
        return true;
    }
    tCaptureBuffer buffer;
    if (!m_spares.empty()) {
        buffer.data = std::move(m_spares.back());
        m_spares.pop_back();
    }
    // Spares only grow. A 4000-byte spare used for a 3000-byte packet keeps its size, and
    // buffer.length says how much of it counts.
    if (buffer.data.size() < length) buffer.data.resize(length);
    // What a pin's own buffer holds is not tracked: a drawing there is whole.
    if (!fill(buffer.data.data(), 0)) {
        if (m_spares.size() < kSpareBuffers) m_spares.push_back(std::move(buffer.data));
        return false;
    }
    buffer.length = length;
    buffer.start = start;
    buffer.end = end;
    buffer.number = number;
    m_queue.push_back(std::move(buffer));
    ++m_queued;
    ++m_queuedEver;
    return true;
}

void CCapturePinBase::ClearQueue() {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    m_queue.clear();
    m_spares.clear();
    m_queued = 0;
}

void CCapturePinBase::Oversize(uint32_t length, unsigned long size) {
    ++m_oversize;
    m_log.LogString("FillBuffer: %u bytes dropped, the sample holds %lu", length, size);
}

bool CCapturePinBase::WantsFrame() {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    return !m_target.sample || !(m_target.filled || m_target.failed);
}

bool CCapturePinBase::TargetDone() {
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    return m_target.filled || m_target.failed || !m_queue.empty();
}

HRESULT CCapturePinBase::DeliverQueued(IMediaSample* sample) {
    BYTE* out = nullptr;
    // Checked before the queue is touched, so a sample without memory costs no frame.
    if (FAILED(sample->GetPointer(&out)) || !out) return E_FAIL;
    const unsigned long size = static_cast<unsigned long>(sample->GetSize());
    tCaptureBuffer buffer = std::move(m_queue.front());
    m_queue.pop_front();
    --m_queued;
    HRESULT hr = S_OK;
    // The frame has already left the queue, so one that does not fit is dropped and the next call
    // goes on with the one after it.
    if (size < buffer.length) {
        Oversize(buffer.length, size);
        hr = E_FAIL;
    } else {
        HeldName(sample, false);
        std::memcpy(out, buffer.data.data(), buffer.length);
        sample->SetActualDataLength(static_cast<long>(buffer.length));
        Stamp(sample, buffer.start, buffer.end, buffer.number);
    }
    if (m_spares.size() < kSpareBuffers) m_spares.push_back(std::move(buffer.data));
    return hr;
}

HRESULT CCapturePinBase::WaitAndDeliver(IMediaSample* sample) {
    {
        kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
        if (m_queue.empty()) {
            // What the camera hands over next goes straight into this sample.
            m_target = Target{};
            if (FAILED(sample->GetPointer(&m_target.data)) || !m_target.data) return E_FAIL;
            // Set last, since Put takes a target with a sample for one it may write to.
            m_target.sample = sample;
            m_target.size = static_cast<unsigned long>(sample->GetSize());
        }
    }
    HRESULT hr = S_OK;
    // The camera first: a frame it held back while the last sample went out is due now.
    for (bool asked = false; !TargetDone(); asked = true) {
        // Looked at only while nothing is ready, so a frame already in the sample still goes out
        // after a stop.
        if (!m_running) {
            hr = E_FAIL;
            break;
        }
        if (asked) {
            std::unique_lock<std::mutex> g(m_tickLock);
            m_tick.wait_until(g, std::chrono::steady_clock::now() + std::chrono::milliseconds(1000),
                              [this] { return m_tickFlag || m_queued != 0 || !m_running; });
            m_tickFlag = false;
        }
        m_camera->Idle();
    }
    kaze::OS::Lock lock(m_queueLock, kaze::OS::kInfinite);
    // Taken and cleared under the lock before any of the returns below, so no later Put can write
    // into a sample the caller has back.
    const Target target = std::exchange(m_target, Target{});
    if (FAILED(hr)) return hr;
    if (target.failed) return E_FAIL;
    if (!target.filled) hr = DeliverQueued(sample);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    m_log.LogString("FillBuffer: st=%.6f et=%.6f len=%d QueueLen=%d", start / 1e7, stop / 1e7,
                    static_cast<int>(sample->GetActualDataLength()), static_cast<int>(m_queue.size()));
    return S_OK;
}
