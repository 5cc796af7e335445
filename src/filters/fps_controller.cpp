// The frame-rate controller: a bounded queue between a source and a slower consumer, with random
// drops at the delivered rate, its delivery thread and its rate statistics.
#include "filters/fps_controller.h"

#include <algorithm>
#include <random>
#include <span>

#include "filters/video_frame.h"
#include "graph/check.h"
#include "graph/multi_media_sample.h"
#include "graph/own_ids.h"
#include "graph/pool_limits.h"
#include "graph/sample_view.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;
namespace pool_limits = kaze::DS::pool_limits;

constexpr std::int64_t kSecond = 10'000'000;
constexpr std::size_t kFirstSecondFloor = 15;

double seconds(REFERENCE_TIME t) { return double(t) / double(kSecond); }

// Frames per second of a frame time, in thousandths; 30 when the type states none.
std::int64_t rate_thousandths(REFERENCE_TIME frameTime) {
    return frameTime > 0 ? 10'000'000'000LL / frameTime : 30'000;
}

}  // namespace

// ---- FilterFpsController ------------------------------------------------------------------

FilterFpsController::FilterFpsController(long* lockCounter, IUnknown* outer)
    : TransformFilter(lockCounter, outer),
      m_chooser([generator = std::minstd_rand(std::random_device{}())](std::size_t) mutable {
          return std::size_t(generator());
      }) {}

FilterFpsController::~FilterFpsController() {
    m_thread.stop();
    clear_queue();
}

void FilterFpsController::prepare_delivery() {
    Hold hold(m_queueLock, kInfinite);
    KAZE_CHECK_TEXT(m_queue.empty(), "m_ListInputSamples.empty()");
}

bool FilterFpsController::deliver_next() {
    Queued q{};
    {
        Hold hold(m_queueLock, kInfinite);
        if (m_queue.empty()) return false;
        q = m_queue.front();
        m_queue.pop_front();
    }
    {
        CExecutionTime timer(&m_log, "ProcessSample Processing Time.");
        m_log.LogString("Process Sample: st=%.6f et=%.6f.", seconds(q.start), seconds(q.stop));
        // Set by the start that started the thread and fixed until the stop: connections need a
        // stopped filter.
        KAZE_CHECK_TEXT(m_downstream, "m_pMemInputPin");
        // A frame the consumer refuses is lost like a delivered one.
        if (m_downstream) m_downstream->Receive(q.frame);
        m_log.LogString("Process Sample End.");
    }
    let_go(q);
    Hold hold(m_queueLock, kInfinite);
    m_outputRate = double(m_outputWindow.add(q.start, 1));
    return true;
}

const GUID& FilterFpsController::class_id() const { return CLSID_FpsController; }

void* FilterFpsController::face(REFIID iid) {
    if (iid == IID_IPersistStream) return static_cast<IPersistStream*>(this);
    if (iid == IID_IFpsController) return static_cast<IFpsController*>(this);
    return nullptr;
}

void FilterFpsController::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_I420, MEDIASUBTYPE_YV12, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,
                                  MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YVYU, MEDIASUBTYPE_IYUV});
}

bool FilterFpsController::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    return TransformFilter::check_type(pin, mt) && mt.cbFormat >= sizeof(VIDEOINFOHEADER) && mt.pbFormat;
}

bool FilterFpsController::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    return in.subtype == out.subtype;
}

void FilterFpsController::output_types(std::vector<kaze::DS::MediaType>& list) const {
    list.clear();
    if (input().connected()) list.push_back(input().connection_type());
}

// What is in flight while the consumer keeps up; the pool grows from there as frames queue up.
void FilterFpsController::adjust_allocator(ALLOCATOR_PROPERTIES& props) const {
    props.cBuffers = std::max<LONG>(props.cBuffers, pool_limits::kFpsStartFrames);
}

// What a queued frame keeps out of its pools, per pool: the carrier and each distinct sample it
// carries, seen through views to the samples that own the buffers. The queue holds at most its
// bound of frames. A pool's lock may be the lock of a filter upstream, which the graph takes before
// ours: so the reservation lock alone is held here, never the filter lock.
void FilterFpsController::reserve_for(const Queued& frame, long bound) {
    IMediaSample* held[CMultiMediaSample::kMaxSamples + 1] = {frame.frame};
    int n = 1;
    CMultiMediaSample record;
    if (frame.carrier && CMultiMediaSample::read_from(frame.frame, record) == S_OK)
        for (int k = 0; k < record.count; ++k)
            if (std::find(held, held + n, record.samples[k]) == held + n) held[n++] = record.samples[k];
    std::pair<BrixFlvSDK::Allocator*, long> perFrame[CMultiMediaSample::kMaxSamples + 1] = {};
    int pools = 0;
    for (int k = 0; k < n; ++k) {
        BrixFlvSDK::Allocator* pool = BrixFlvSDK::Allocator::pool_of(kaze::DS::SampleView::underlying(held[k]));
        if (!pool) continue;
        auto* at = std::find_if(perFrame, perFrame + pools, [&](const auto& p) { return p.first == pool; });
        if (at == perFrame + pools) {
            *at = {pool, 0};
            ++pools;
        }
        ++at->second;
    }
    Hold hold(m_reserveLock, kInfinite);
    // Past the start of a stop the reservations are being given back, and stay so.
    if (!m_open) return;
    for (const auto& [pool, samples] : std::span(perFrame, std::size_t(pools))) {
        const long need = samples * bound;
        auto at = std::find_if(m_reservations.begin(), m_reservations.end(), [&](const Reservation& r) { return r.pool == pool; });
        if (at == m_reservations.end()) at = m_reservations.insert(m_reservations.end(), Reservation{com_ptr<IMemAllocator>(pool), pool, 0});
        if (need <= at->samples) continue;
        pool->ReserveGrowth(need - at->samples);
        at->samples = need;
    }
}

void FilterFpsController::give_back_reservations() {
    Hold hold(m_reserveLock, kInfinite);
    for (const Reservation& r : m_reservations) r.pool->ReserveGrowth(-r.samples);
    m_reservations.clear();
}

// The byte before each buffer is where a multi-size carrier is marked.
HRESULT FilterFpsController::input_requirements(ALLOCATOR_PROPERTIES& props) {
    props = ALLOCATOR_PROPERTIES{-1, -1, -1, 1};
    return S_OK;
}

HRESULT FilterFpsController::start_streaming() {
    if (!m_log.IsOpen()) m_log.init("fps.txt", (L"Video/" + m_logName).c_str(), false);
    {
        Hold hold(m_queueLock, kInfinite);
        m_sourceWindow.reset(kSecond);
        m_outputWindow.reset(kSecond);
        m_droppedWindow.reset(kSecond);
        m_lastNumber = -1;
    }
    m_sourceRate = 0.0;
    m_outputRate = 0.0;
    m_framesReceived = 0;
    m_droppedInWindow = 0;
    m_framesDropped = 0;
    m_lastStart = 0;
    m_firstFrameSeen = false;
    com_ptr<IMemAllocator> unused;
    output().transport(m_downstream, unused);
    // The queue's bound (a second of frames, at least the first second's floor), the frame in
    // delivery and the one being queued.
    m_queueBound = long(std::clamp<std::int64_t>(rate_thousandths(kaze::ds_framerate(input().connection_type())) / 1000,
                                                 kFirstSecondFloor, pool_limits::kFpsMaxQueuedFrames)) + 2;
    m_thread.start();
    const HRESULT hr = TransformFilter::start_streaming();
    if (SUCCEEDED(hr)) m_open = true;
    return hr;
}

// Without the filter lock: letting a queued frame go and giving a reservation back are calls into
// pools upstream, whose filters may hold their own lock while they wait for ours (a stop, start or
// connection upstream commits or decommits our input pool under it). Frames are refused from here
// on, so nothing is queued or reserved behind these.
void FilterFpsController::stop_threads() {
    {
        Hold hold(lock(), kInfinite);
        m_open = false;
    }
    m_thread.stop();
    clear_queue();
    give_back_reservations();
}

void FilterFpsController::stop_streaming() {
    m_downstream.reset();
    TransformFilter::stop_streaming();
}

void FilterFpsController::let_go(const Queued& q) {
    if (q.carrier) {
        CMultiMediaSample record;
        if (CMultiMediaSample::read_from(q.frame, record) == S_OK) record.ReleaseAll();
    }
    q.frame->Release();
}

void FilterFpsController::clear_queue() {
    std::deque<Queued> left;
    {
        Hold hold(m_queueLock, kInfinite);
        left.swap(m_queue);
    }
    for (const Queued& q : left) let_go(q);
}

std::size_t FilterFpsController::limit(std::int64_t start, REFERENCE_TIME frameTime) const {
    if (seconds(start) < 1.0) return std::max<std::size_t>(std::size_t(rate_thousandths(frameTime) / 1000), kFirstSecondFloor);
    const double delivered = std::clamp(m_outputRate.load(), 0.0, 4294967295.0);
    return std::size_t(delivered);
}

HRESULT FilterFpsController::receive_sample(IMediaSample* in) {
    CExecutionTime timer(&m_log, "Receive Processing Time.");
    m_log.LogString("Receive Called");
    // Called for the first frame after construction and after each start, even one refused below.
    if (!m_firstFrameSeen.exchange(true)) {
        std::function<void(bool)> callback;
        {
            Hold hold(m_callbackLock, kInfinite);
            callback = m_firstFrame;
        }
        if (callback) callback(false);
    }

    REFERENCE_TIME start = 0, stop = 0;
    in->GetTime(&start, &stop);
    LONGLONG number = -1, nextNumber = -1;
    if (in->GetMediaTime(&number, &nextNumber) != S_OK) number = -1;
    com_ptr<IMemInputPin> downstream;
    com_ptr<IMemAllocator> pool;  // negotiated, though no frame comes from it
    bool multi = false;
    long bound = 0;
    Queued dropped{};
    {
        Hold hold(lock(), kInfinite);
        if (!m_open) return VFW_E_WRONG_STATE;
        output().transport(downstream, pool);
        if (!downstream || !pool) return VFW_E_NOT_CONNECTED;
        bound = m_queueBound;
        // Only a pool with a prefix byte can carry the mark of a multi-size carrier.
        multi = m_multi && CMultiMediaSample::has_prefix(input().allocator_in_use());
        const REFERENCE_TIME frameTime = kaze::ds_framerate(input().connection_type());

        Hold queue(m_queueLock, kInfinite);
        m_lastStart = start;
        const std::size_t n = m_queue.size();
        const double span = n < 2 ? 0.0 : std::max(0.0, seconds(m_queue.back().start - m_queue.front().start));
        const std::size_t max = limit(start, frameTime);
        const bool full = n >= max;
        if (full && n > 0) {
            const std::size_t at = m_chooser(n) % n;
            dropped = m_queue[at];
            m_queue.erase(m_queue.begin() + std::ptrdiff_t(at));
            m_log.LogString("Device Video Dropped: st=%.6f et=%.6f , Encoder busy[QueueSize=%d, QueueLen=%.3f, MaxQueueSize=%d].",
                            seconds(dropped.start), seconds(dropped.stop), int(n), span, int(max));
            ++m_framesDropped;
        }
        // A numbered frame after a gap in the numbers: the device skipped the frames between.
        unsigned long long skipped = 0;
        if (number >= 0) {
            if (m_lastNumber >= 0 && number > m_lastNumber + 1) skipped = (unsigned long long)(number - m_lastNumber - 1);
            m_lastNumber = number;
        }
        if (skipped) {
            m_log.LogString("Device Video Skipped: %llu frames before st=%.6f.", skipped, seconds(start));
            m_framesDropped += skipped;
        }
        m_droppedInWindow = (unsigned long long)(m_droppedWindow.add(start, int((full ? 1 : 0) + skipped)));
        m_log.LogString("Device Video In: st=%.6f et=%.6f Added in queue[QueueSize=%d, QueueLen=%.3f, MaxQueueSize=%d].",
                        seconds(start), seconds(stop), int(n), span, int(max));
    }
    // Given back before a new buffer is taken, so a full pool gets one free.
    if (dropped.frame) let_go(dropped);

    Queued q{nullptr, false, start, stop};
    if (multi) {
        CMultiMediaSample record;
        const HRESULT hr = CMultiMediaSample::read_from(in, record);
        KAZE_CHECK_TEXT(hr == S_OK, "FALSE");
        if (hr == S_OK) {
            record.AddRefAll();
            q.carrier = true;
        }
        in->AddRef();
        q.frame = in;
    } else {
        const LONG len = in->GetActualDataLength();
        KAZE_CHECK_TEXT(len, "len");
        BYTE* src = nullptr;
        const HRESULT got = in->GetPointer(&src);
        KAZE_CHECK_TEXT(SUCCEEDED(got) && src, "pInBuffer");
        if (FAILED(got) || !src) return E_POINTER;
        // A length beyond its own buffer is refused rather than read past the end downstream.
        if (len < 0 || len > in->GetSize()) return E_FAIL;
        // Stamped as a copy would be; the bytes stay where they are.
        const HRESULT hr = kaze::DS::SampleView::make(in, &q.frame);
        if (FAILED(hr)) return hr;
    }
    reserve_for(q, bound);
    bool refused = false;
    {
        Hold hold(lock(), kInfinite);
        refused = !m_open;
        if (!refused) {
            Hold queue(m_queueLock, kInfinite);
            m_queue.push_back(q);
            ++m_framesReceived;
            m_sourceRate = double(m_sourceWindow.add(start, 1));
        }
    }
    if (refused) {
        let_go(q);
        return VFW_E_WRONG_STATE;
    }
    m_thread.wake();
    m_log.LogString("Device Video In: End.");
    return S_OK;
}

HRESULT FilterFpsController::get_SourceFramerateCurr(double& v) {
    v = m_sourceRate.load();
    return S_OK;
}

HRESULT FilterFpsController::get_SourceFramerateAvg(double& v) {
    const double t = seconds(m_lastStart.load());
    v = t > 0.0 ? double(m_framesReceived.load()) / t : 0.0;
    return S_OK;
}

HRESULT FilterFpsController::get_SourceDroppedFrameCurr(double& v) {
    v = double(m_droppedInWindow.load());
    return S_OK;
}

HRESULT FilterFpsController::get_SourceDroppedFrameAvg(double& v) {
    v = double(m_framesDropped.load());
    return S_OK;
}

HRESULT FilterFpsController::set_MultiMediaSampleSupport(bool on) {
    m_multi = on;
    return S_OK;
}

HRESULT FilterFpsController::set_LogFilesName(const wchar_t* name) {
    Hold hold(lock(), kInfinite);
    m_logName = name ? name : L"";
    return S_OK;
}

HRESULT FilterFpsController::SetCallbackToCore(std::function<void(bool)> f) {
    Hold hold(m_callbackLock, kInfinite);
    m_firstFrame = std::move(f);
    return S_OK;
}

void FilterFpsController::set_drop_chooser(DropChooser chooser) {
    if (!chooser) return;
    Hold hold(m_queueLock, kInfinite);
    m_chooser = std::move(chooser);
}

std::size_t FilterFpsController::queued() const {
    Hold hold(m_queueLock, kInfinite);
    return m_queue.size();
}

HRESULT CreateInstanceFpsController(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return create_transform<FilterFpsController>(lockCounter, outer, iid, out);
}

}  // namespace brixds
