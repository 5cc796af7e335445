// The sample pool: sizing, commit and decommit, handing out and taking back samples, auto-grow.
#include "graph/allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <vector>

#include "graph/check.h"
#include "graph/media_type.h"
#include "graph/pool_limits.h"

namespace BrixFlvSDK {

namespace {
constexpr ULONG kNoMediaType = 0xFFFFFFFF;
std::atomic<std::uint64_t> g_sample_ids{0};  // numbers every sample made in the process
}  // namespace

std::atomic<unsigned int> Allocator::m_uAllocatorCount{0};

// ---- Sample -------------------------------------------------------------------------------

ULONG Allocator::Sample::AddRef() { return ULONG(InterlockedIncrement(&m_refcount)); }

ULONG Allocator::Sample::Release() {
    // Released to zero the sample goes back to its allocator, never twice.
    return kaze::release_reference(m_refcount, "m_refcount > 0", [this] { m_allocator->ReleaseBuffer(this); });
}

HRESULT Allocator::Sample::GetPointer(BYTE** pp) {
    if (!pp) return E_POINTER;
    // The layout this sample was made with (the allocator's properties may have moved on since).
    const ALLOCATOR_PROPERTIES& props = m_props;
    BYTE* p = m_buf + m_off;
    KAZE_CHECK(m_buf);
    KAZE_CHECK(m_off >= 0);
    KAZE_CHECK(props.cbAlign >= 1);
    KAZE_CHECK(props.cbPrefix >= 0);
    if (props.cbAlign >= 1) KAZE_CHECK(intptr_t(p - props.cbPrefix) % props.cbAlign == 0);
    *pp = p;
    return S_OK;
}

LONG Allocator::Sample::GetSize() {
    KAZE_CHECK(m_off <= m_buflen);
    return m_buflen - m_off;
}

// ---- SampleProperties ---------------------------------------------------------------------

HRESULT SampleProperties::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

SampleProperties::SampleProperties() { m_mt.cbFormat = kNoMediaType; }

SampleProperties::~SampleProperties() { std::free(m_mt.pbFormat); }

void SampleProperties::reset_properties() {
    m_sync = m_preroll = m_discontinuity = false;
    m_actual = 0;
    m_start = m_stop = kNotSet;
    m_mediaStart = m_mediaStop = kNotSet;
    detach_media_type();
}

bool SampleProperties::has_media_type() const { return !(m_mt.cbFormat == kNoMediaType && !m_mt.pbFormat); }

HRESULT SampleProperties::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (m_start == kNotSet) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (start) *start = m_start;
    if (m_stop != kNotSet) {
        if (stop) *stop = m_stop;
        return S_OK;
    }
    if (stop) *stop = m_start + 1;
    return VFW_S_NO_STOP_TIME;
}

HRESULT SampleProperties::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    m_start = start ? *start : kNotSet;
    m_stop = stop ? *stop : kNotSet;
    return S_OK;
}

HRESULT SampleProperties::IsSyncPoint() { return m_sync ? S_OK : S_FALSE; }
HRESULT SampleProperties::SetSyncPoint(BOOL b) {
    m_sync = b != 0;
    return S_OK;
}
HRESULT SampleProperties::IsPreroll() { return m_preroll ? S_OK : S_FALSE; }
HRESULT SampleProperties::SetPreroll(BOOL b) {
    m_preroll = b != 0;
    return S_OK;
}
HRESULT SampleProperties::IsDiscontinuity() { return m_discontinuity ? S_OK : S_FALSE; }
HRESULT SampleProperties::SetDiscontinuity(BOOL b) {
    m_discontinuity = b != 0;
    return S_OK;
}
LONG SampleProperties::GetActualDataLength() { return m_actual; }
HRESULT SampleProperties::SetActualDataLength(LONG len) {
    m_actual = len;
    return S_OK;
}

HRESULT SampleProperties::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
    if (m_mediaStart == kNotSet) return VFW_E_MEDIA_TIME_NOT_SET;
    if (start) *start = m_mediaStart;
    if (stop) *stop = m_mediaStop != kNotSet ? m_mediaStop : m_mediaStart + 1;
    return S_OK;
}

HRESULT SampleProperties::SetMediaTime(LONGLONG* start, LONGLONG* stop) {
    m_mediaStart = start ? *start : kNotSet;
    m_mediaStop = stop ? *stop : kNotSet;
    return S_OK;
}

HRESULT SampleProperties::GetMediaType(AM_MEDIA_TYPE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!has_media_type()) return S_FALSE;
    auto* rec = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!rec) return E_OUTOFMEMORY;
    *rec = m_mt;
    rec->pUnk = nullptr;
    rec->pbFormat = nullptr;
    rec->cbFormat = 0;
    if (m_mt.pbFormat && m_mt.cbFormat > 0) {
        rec->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(m_mt.cbFormat));
        if (!rec->pbFormat) {
            CoTaskMemFree(rec);
            return E_OUTOFMEMORY;
        }
        std::memcpy(rec->pbFormat, m_mt.pbFormat, m_mt.cbFormat);
        rec->cbFormat = m_mt.cbFormat;
    }
    *out = rec;
    return S_OK;
}

void SampleProperties::detach_media_type() {
    std::free(m_mt.pbFormat);
    std::memset(static_cast<void*>(&m_mt), 0, sizeof m_mt);
    m_mt.cbFormat = kNoMediaType;
}

HRESULT SampleProperties::SetMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) {
        detach_media_type();
        return S_OK;
    }
    if (mt->pUnk || (mt->cbFormat != 0 && !mt->pbFormat)) return E_INVALIDARG;
    std::free(m_mt.pbFormat);
    m_mt = *mt;
    m_mt.pbFormat = nullptr;
    m_mt.cbFormat = 0;
    if (mt->cbFormat > 0) {
        m_mt.pbFormat = static_cast<BYTE*>(std::malloc(mt->cbFormat));
        if (!m_mt.pbFormat) return E_OUTOFMEMORY;
        std::memcpy(m_mt.pbFormat, mt->pbFormat, mt->cbFormat);
        m_mt.cbFormat = mt->cbFormat;
    }
    return S_OK;
}

HRESULT SampleProperties::GetProperties(DWORD cbProperties, BYTE* pbProperties) {
    if (!pbProperties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    p.cbData = std::min<DWORD>(cbProperties, sizeof p);
    p.dwSampleFlags = (m_sync ? AM_SAMPLE_SPLICEPOINT : 0) | (m_preroll ? AM_SAMPLE_PREROLL : 0) |
                      (m_discontinuity ? AM_SAMPLE_DATADISCONTINUITY : 0) |
                      (m_start != kNotSet ? AM_SAMPLE_TIMEVALID : 0) | (m_stop != kNotSet ? AM_SAMPLE_STOPVALID : 0);
    p.lActual = m_actual;
    p.tStart = m_start;
    p.tStop = m_stop;
    p.pMediaType = has_media_type() ? &m_mt : nullptr;
    BYTE* buffer = nullptr;
    if (SUCCEEDED(GetPointer(&buffer))) p.pbBuffer = buffer;
    p.cbBuffer = GetSize();
    std::memcpy(pbProperties, &p, p.cbData);
    return S_OK;
}

HRESULT SampleProperties::SetProperties(DWORD cbProperties, const BYTE* pbProperties) {
    if (!pbProperties) return E_POINTER;
    AM_SAMPLE2_PROPERTIES p{};
    const DWORD n = std::min<DWORD>(cbProperties, sizeof p);
    std::memcpy(&p, pbProperties, n);
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, dwSampleFlags) + sizeof(DWORD)) {
        m_sync = p.dwSampleFlags & AM_SAMPLE_SPLICEPOINT;
        m_preroll = p.dwSampleFlags & AM_SAMPLE_PREROLL;
        m_discontinuity = p.dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY;
    }
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, lActual) + sizeof(LONG)) m_actual = p.lActual;
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, tStop) + sizeof(REFERENCE_TIME)) {
        m_start = (p.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? p.tStart : kNotSet;
        m_stop = (p.dwSampleFlags & AM_SAMPLE_STOPVALID) ? p.tStop : kNotSet;
    }
    if (n >= offsetof(AM_SAMPLE2_PROPERTIES, pMediaType) + sizeof(void*) && (p.dwSampleFlags & AM_SAMPLE_TYPECHANGED))
        return SetMediaType(p.pMediaType);
    return S_OK;
}

// ---- Allocator ----------------------------------------------------------------------------

Allocator::Allocator(pin_t* owner)
    : m_owner(owner), m_grow_extra(kaze::DS::pool_limits::kGrowSamples), m_grow_max_bytes(kaze::DS::pool_limits::kGrowBytes) {}

Allocator::~Allocator() {
    KAZE_CHECK(m_active_samples == 0);
    KAZE_CHECK(m_sample_pool == 0);
    KAZE_CHECK(!m_committed);
    while (Sample* p = m_sample_pool) {
        m_sample_pool = p->m_next;
        destroy_sample(p);
    }
    for (auto& [id, p] : m_used_samples_map) destroy_sample(p);
    m_used_samples_map.clear();
}

HRESULT Allocator::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Allocator::AddRef() { return m_owner->AddRef(); }
ULONG Allocator::Release() { return m_owner->Release(); }

Allocator::Sample* Allocator::make_sample() {
    auto* p = new (std::nothrow) Sample;
    KAZE_CHECK(p);
    if (!p) return nullptr;
    const long long size = (long long)m_props.cbAlign + m_props.cbPrefix + m_props.cbBuffer - 1;
    BYTE* buf = nullptr;
    const bool mapped = size >= kaze::DS::pool_limits::kMappedBufferBytes && size <= 0x7FFFFFFF;
    if (mapped) {
        void* m = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        buf = m == MAP_FAILED ? nullptr : static_cast<BYTE*>(m);
    } else if (size > 0 && size <= 0x7FFFFFFF) {
        buf = new (std::nothrow) BYTE[size_t(size)];
    }
    KAZE_CHECK(buf);
    if (!buf) {
        delete p;
        return nullptr;
    }
    const auto addr = reinterpret_cast<std::uintptr_t>(buf);
    const auto align = std::uintptr_t(m_props.cbAlign);
    p->m_allocator = this;
    p->m_props = m_props;
    p->m_buf = buf;
    p->m_mapped = mapped;
    p->m_buflen = LONG(size);
    p->m_off = LONG((align - addr % align) % align) + m_props.cbPrefix;
    p->m_id = ++g_sample_ids;
    p->m_next = m_sample_pool;
    m_sample_pool = p;
    ++m_free_samples;
    return p;
}

void Allocator::destroy_sample(Sample* p) {
    if (p->m_mapped)
        munmap(p->m_buf, size_t(p->m_buflen));
    else
        delete[] p->m_buf;
    delete p;
}

LONG Allocator::need() const { return std::max({m_committed_buffers, m_window_peak, m_last_window_peak}); }

// Samples still held downstream stay valid: they leave the books and are freed on their last
// release, each still holding the owner reference it took in GetBuffer.
void Allocator::orphan_samples_out() {
    if (m_active_samples == 0 && m_used_samples_map.empty()) return;
    KAZE_CHECK(m_used_samples_map.size() == size_t(m_active_samples));
    for (auto& [id, p] : m_used_samples_map) p->m_orphan = true;
    m_used_samples_map.clear();
    m_active_samples = 0;
}

HRESULT Allocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request) return E_POINTER;
    if (request->cbBuffer < 1) return E_INVALIDARG;
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    orphan_samples_out();
    m_props = *request;
    m_props.cBuffers = std::max<LONG>(m_props.cBuffers, 1);
    m_props.cbAlign = std::max<LONG>(m_props.cbAlign, 1);
    m_props.cbPrefix = std::max<LONG>(m_props.cbPrefix, 0);
    m_negotiated_buffers = m_props.cBuffers;
    if (actual) *actual = m_props;
    return S_OK;
}

HRESULT Allocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    if (m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    *props = m_props;
    return S_OK;
}

HRESULT Allocator::Commit() {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    if (m_committed) return VFW_E_ALREADY_COMMITTED;
    if (m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    orphan_samples_out();
    KAZE_CHECK(m_props.cBuffers > 0);
    KAZE_CHECK(m_sample_pool == 0);
    KAZE_CHECK(m_free_samples == 0);
    for (LONG i = 0; i < m_props.cBuffers; ++i) make_sample();
    m_committed = true;
    m_peak_active = 0;
    m_committed_buffers = m_props.cBuffers;
    m_window_handouts = 0;
    m_window_peak = 0;
    m_last_window_peak = 0;
    const unsigned int number = ++m_uAllocatorCount;
    wchar_t folder[64];
    std::swprintf(folder, 64, L"Allocator/Alloc[%d]", int(number));
    m_log.init("allocator.txt", folder, false);
    return S_OK;
}

HRESULT Allocator::Decommit() {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    m_committed = false;
    while (Sample* p = m_sample_pool) {
        m_sample_pool = p->m_next;
        destroy_sample(p);
    }
    m_free_samples = 0;
    // What a run grew goes with it: the next commit starts from the agreed count, and so does the
    // bound of its growth.
    if (m_negotiated_buffers > 0) m_props.cBuffers = m_negotiated_buffers;
    ++m_wake_generation;
    m_wake.notify_all();
    return S_OK;
}

bool Allocator::may_grow() const {
    if (m_props.cBuffers - m_committed_buffers >= m_grow_extra + m_reserved) return false;
    const long long perSample = (long long)m_props.cbAlign + m_props.cbPrefix + m_props.cbBuffer - 1;
    const long long reservedBytes = (long long)m_reserved * perSample;
    const long long maxBytes = m_grow_max_bytes > std::numeric_limits<long long>::max() - reservedBytes
                                   ? std::numeric_limits<long long>::max()
                                   : m_grow_max_bytes + reservedBytes;
    return (long long)(m_props.cBuffers + 1) * perSample <= maxBytes;
}

HRESULT Allocator::ReserveGrowth(long samples) {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    m_reserved = std::max(0L, m_reserved + samples);
    // A sender already waiting at the old bound may grow now.
    ++m_wake_generation;
    m_wake.notify_all();
    return S_OK;
}

Allocator* Allocator::pool_of(IMediaSample* sample) {
    auto* ours = dynamic_cast<Sample*>(sample);
    return ours ? ours->m_allocator : nullptr;
}

std::uint64_t Allocator::sample_id(IMediaSample* sample) {
    const auto* ours = dynamic_cast<const Sample*>(sample);
    return ours ? ours->m_id : 0;
}

LONG Allocator::prefix_of(IMediaSample* sample) {
    const auto* ours = dynamic_cast<const Sample*>(sample);
    return ours && ours->m_off >= ours->m_props.cbPrefix ? ours->m_props.cbPrefix : 0;
}

bool Allocator::dry_at_bound(IMediaSample* sample, LONG* active) {
    auto* ours = dynamic_cast<Sample*>(sample);
    if (!ours) return false;
    Allocator& pool = *ours->m_allocator;
    kaze::OS::Lock lock(pool.m_owner->mutex(), kaze::OS::kInfinite);
    // A pool kept at its size on purpose (no auto-grow, or no wait) is not at a bound; an orphan
    // belongs to a commit that is over.
    if (ours->m_orphan || !pool.m_committed || pool.m_no_wait || !pool.m_auto_grow || pool.m_sample_pool ||
        pool.may_grow())
        return false;
    if (active) *active = pool.m_active_samples;
    return true;
}

HRESULT Allocator::SetAutoGrowLimit(long extraSamples, long long maxBytes) {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    m_grow_extra = std::max(0L, extraSamples);
    m_grow_max_bytes = std::max(0LL, maxBytes);
    return S_OK;
}

HRESULT Allocator::GetBuffer(IMediaSample** out, REFERENCE_TIME*, REFERENCE_TIME*, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    if (flags & AM_GBF_NOWAIT) {
        m_log.LogString("GetBuffer :Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Wa.i",
                        m_active_samples, m_free_samples, m_props.cBuffers);
        if (!m_committed) return VFW_E_NOT_COMMITTED;
        if (!m_sample_pool) {
            m_owner->notify_timeout();
            return VFW_E_TIMEOUT;
        }
    } else {
        bool waited = false;
        bool limitLogged = false;
        for (;;) {
            if (!m_committed) return VFW_E_NOT_COMMITTED;
            if (m_sample_pool) {
                if (waited) m_owner->notify_postwait();
                break;
            }
            if (m_no_wait) {
                m_owner->notify_timeout();
                return VFW_E_TIMEOUT;
            }
            if (m_auto_grow && may_grow()) {
                KAZE_CHECK(m_sample_pool == 0);
                ++m_props.cBuffers;
                if (!make_sample()) --m_props.cBuffers;
                m_log.LogString("GetBuffer :Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Allocated New.",
                                m_active_samples, m_free_samples, m_props.cBuffers);
                m_owner->notify_autogrow(m_props.cBuffers);
                if (m_sample_pool) break;
            }
            if (m_auto_grow && !limitLogged) {
                m_log.LogString("GetBuffer :Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Growth limit.",
                                m_active_samples, m_free_samples, m_props.cBuffers);
                limitLogged = true;
            }
            if (!waited) {
                m_owner->notify_wait(m_active_samples);
                waited = true;
            }
            const unsigned long long generation = m_wake_generation;
            m_wake.wait(m_owner->mutex().rep(), [&] { return m_wake_generation != generation; });
        }
    }
    Sample* p = m_sample_pool;
    KAZE_CHECK(m_active_samples < m_props.cBuffers);
    KAZE_CHECK(p);
    KAZE_CHECK(p->m_refcount == 0);
    KAZE_CHECK(p->m_buf);
    KAZE_CHECK(p->m_allocator == this);
    KAZE_CHECK(!p->has_media_type());
    m_sample_pool = p->m_next;
    p->m_next = nullptr;
    --m_free_samples;
    p->reset_properties();
    // A prefix marked by an earlier user (a carrier's mark) must not follow the sample to its next.
    std::memset(p->m_buf + p->m_off - p->m_props.cbPrefix, 0, std::size_t(p->m_props.cbPrefix));
    p->m_refcount = 1;
    ++m_active_samples;
    m_used_samples_map[p->m_id] = p;
    if (m_active_samples > m_peak_active) {
        m_peak_active = m_active_samples;
        m_owner->notify_max_buffers(m_active_samples, m_props.cBuffers);
    }
    m_window_peak = std::max(m_window_peak, m_active_samples);
    if (++m_window_handouts >= kaze::DS::pool_limits::kTrimWindow) {
        m_last_window_peak = m_window_peak;
        m_window_peak = m_active_samples;
        m_window_handouts = 0;
        // Free samples nobody needed for two windows go now; the others as they come back.
        while (m_sample_pool && m_active_samples + m_free_samples > need()) {
            Sample* spare = m_sample_pool;
            m_sample_pool = spare->m_next;
            --m_free_samples;
            --m_props.cBuffers;
            destroy_sample(spare);
        }
    }
    AddRef();
    *out = p;
    return S_OK;
}

HRESULT Allocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    auto* p = static_cast<Sample*>(sample);
    KAZE_CHECK(p->m_refcount == 0);
    KAZE_CHECK(p->m_allocator == this);
    {
        kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
        if (p->m_orphan) {
            destroy_sample(p);
        } else {
            KAZE_CHECK(m_active_samples > 0);
            --m_active_samples;
            m_used_samples_map.erase(p->m_id);
            if (m_committed && m_active_samples + m_free_samples + 1 > need()) {
                // Grown in a burst that is over: the memory goes back.
                m_log.LogString("Release Buffer: Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Given back.",
                                m_active_samples, m_free_samples, m_props.cBuffers);
                --m_props.cBuffers;
                destroy_sample(p);
            } else if (m_committed) {
                if (m_free_samples <= m_free_limit) {
                    m_log.LogString("Release Buffer: Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Enqueued.",
                                    m_active_samples, m_free_samples, m_props.cBuffers);
                    p->detach_media_type();
                    p->m_next = m_sample_pool;
                    m_sample_pool = p;
                    ++m_free_samples;
                } else {
                    m_log.LogString("Release Buffer: Active Samples =%d\tFree Samples =%d m_props.cBuffers = %d, Deleted.",
                                    m_active_samples, m_free_samples, m_props.cBuffers);
                    destroy_sample(p);
                }
            } else {
                destroy_sample(p);
            }
        }
        ++m_wake_generation;
        m_wake.notify_all();
    }
    // Outside the lock: this may be the last reference to the owner, which holds the lock.
    Release();
    return S_OK;
}

HRESULT Allocator::SetNoWait(BOOL noWait) {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    m_no_wait = noWait != 0;
    return S_OK;
}

HRESULT Allocator::GetNoWait(BOOL* noWait) {
    if (!noWait) return E_POINTER;
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    *noWait = m_no_wait ? TRUE : FALSE;
    return S_OK;
}

HRESULT Allocator::SetAutoGrow(BOOL autoGrow) {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    m_auto_grow = autoGrow != 0;
    return S_OK;
}

HRESULT Allocator::GetAutoGrow(BOOL* autoGrow) {
    if (!autoGrow) return E_POINTER;
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    *autoGrow = m_auto_grow ? TRUE : FALSE;
    return S_OK;
}

HRESULT Allocator::GrowIfFull() {
    kaze::OS::Lock lock(m_owner->mutex(), kaze::OS::kInfinite);
    if (!m_committed) return VFW_E_NOT_COMMITTED;
    if (m_active_samples >= m_props.cBuffers) {
        ++m_props.cBuffers;
        if (!make_sample()) --m_props.cBuffers;
    }
    return S_OK;
}

}  // namespace BrixFlvSDK
