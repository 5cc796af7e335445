// Allocator and samples: sizing, commit, blocking/no-wait/auto-grow (with its bound), sample times and
// layout, orphaned samples across a recommit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "graph/allocator.h"
#include "graph/media_type.h"
#include "graph/pool_limits.h"

namespace {

using BrixFlvSDK::Allocator;

// Owner pin stand-in: counts references and notifications; wait() lets a test see that a
// GetBuffer on another thread has started waiting.
class Owner : public Allocator::pin_t {
public:
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    kaze::OS::Mutex& mutex() const override { return m_mutex; }
    void notify_wait(long) override {
        std::lock_guard<std::mutex> lock(m);
        ++waits;
        cv.notify_all();
    }
    void notify_postwait() override { ++postwaits; }
    void notify_timeout() override { ++timeouts; }
    void notify_max_buffers(long active, long) override { peaks.push_back(active); }
    void notify_autogrow(long cBuffers) override { grows.push_back(cBuffers); }
    bool wait_for_waiter(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waits >= n; });
    }

    std::atomic<int> refs{1};
    int waits = 0;  // guarded by m
    std::atomic<int> postwaits{0};
    std::atomic<int> timeouts{0};
    std::vector<long> peaks, grows;
    std::mutex m;
    std::condition_variable cv;

private:
    mutable kaze::OS::Mutex m_mutex;
};

struct Fixture : ::testing::Test {
    Owner owner;
    Allocator alloc{&owner};
    void size(LONG buffers, LONG bytes = 100, LONG align = 1, LONG prefix = 0) {
        ALLOCATOR_PROPERTIES p{buffers, bytes, align, prefix};
        ASSERT_EQ(alloc.SetProperties(&p, nullptr), S_OK);
    }
    void TearDown() override { alloc.Decommit(); }
};

TEST_F(Fixture, SetPropertiesClampsAndChecks) {
    ALLOCATOR_PROPERTIES p{0, 10, 0, -1}, actual{};
    ASSERT_EQ(alloc.SetProperties(&p, &actual), S_OK);
    EXPECT_EQ(actual.cBuffers, 1);
    EXPECT_EQ(actual.cbAlign, 1);
    EXPECT_EQ(actual.cbPrefix, 0);
    ALLOCATOR_PROPERTIES bad{1, 0, 1, 0};
    EXPECT_EQ(alloc.SetProperties(&bad, nullptr), E_INVALIDARG);
    EXPECT_EQ(alloc.SetProperties(nullptr, nullptr), E_POINTER);
    ALLOCATOR_PROPERTIES got{};
    ASSERT_EQ(alloc.GetProperties(&got), S_OK);
    EXPECT_EQ(got.cbBuffer, 10);
}

TEST_F(Fixture, CommitNeedsSizeAndHappensOnce) {
    EXPECT_EQ(alloc.Commit(), VFW_E_SIZENOTSET);
    ALLOCATOR_PROPERTIES got{};
    EXPECT_EQ(alloc.GetProperties(&got), VFW_E_SIZENOTSET);
    size(2);
    EXPECT_EQ(alloc.Commit(), S_OK);
    EXPECT_EQ(alloc.Commit(), hresult(0x8004020F));
    ALLOCATOR_PROPERTIES p{2, 100, 1, 0};
    EXPECT_EQ(alloc.SetProperties(&p, nullptr), VFW_E_ALREADY_COMMITTED);
}

TEST_F(Fixture, AutoGrowAddsOneSampleAndNotifies) {
    size(2);
    ASSERT_EQ(alloc.Commit(), S_OK);
    IMediaSample* s[3] = {};
    for (auto& x : s) ASSERT_EQ(alloc.GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    ALLOCATOR_PROPERTIES got{};
    alloc.GetProperties(&got);
    EXPECT_EQ(got.cBuffers, 3);
    EXPECT_EQ(owner.grows, std::vector<long>{3});
    EXPECT_EQ(owner.peaks, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(owner.refs, 4);  // every sample out holds the owner
    for (auto* x : s) x->Release();
    EXPECT_EQ(owner.refs, 1);
}

// A stalled consumer must not make auto-grow take all memory: past the bound GetBuffer waits.
TEST_F(Fixture, AutoGrowStopsAtItsBoundAndThenWaits) {
    struct Row {
        long extra;
        long long bytes;
        int expectedBuffers;
    } rows[] = {{2, 1LL << 30, 3}, {100, 250, 2}};  // a count bound, then a byte bound (100 bytes each)
    for (const auto& r : rows) {
        Owner o;
        Allocator a(&o);
        ALLOCATOR_PROPERTIES p{1, 100, 1, 0};
        a.SetProperties(&p, nullptr);
        a.SetAutoGrowLimit(r.extra, r.bytes);
        ASSERT_EQ(a.Commit(), S_OK);
        std::vector<IMediaSample*> out(size_t(r.expectedBuffers));
        for (size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(a.GetBuffer(&out[i], nullptr, nullptr, 0), S_OK);
            // Dry, as any holder of its samples may ask, once the last sample it may make is out.
            EXPECT_EQ(Allocator::dry_at_bound(out[i]), i + 1 == out.size());
        }
        LONG active = 0;
        EXPECT_TRUE(Allocator::dry_at_bound(out[0], &active));
        EXPECT_EQ(active, r.expectedBuffers);
        IMediaSample* late = nullptr;
        HRESULT hr = E_FAIL;
        std::thread t([&] { hr = a.GetBuffer(&late, nullptr, nullptr, 0); });
        ASSERT_TRUE(o.wait_for_waiter(1));
        out[0]->Release();  // one comes back: the waiter takes it
        t.join();
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(late, out[0]);
        EXPECT_EQ(o.postwaits, 1);
        ALLOCATOR_PROPERTIES got{};
        a.GetProperties(&got);
        EXPECT_EQ(got.cBuffers, r.expectedBuffers);
        late->Release();
        for (size_t i = 1; i < out.size(); ++i) out[i]->Release();
        a.Decommit();
    }
}

// Catches: a pool that keeps every sample it grew in a burst for ever (its memory with it), and one
// that gives back samples still needed, which would allocate again on every frame.
TEST_F(Fixture, AGrownPoolGivesBackWhatItNoLongerNeeds) {
    constexpr long kWindow = kaze::DS::pool_limits::kTrimWindow;
    size(2, kaze::DS::pool_limits::kMappedBufferBytes);  // mapped buffers, as frames have
    ASSERT_EQ(alloc.Commit(), S_OK);
    auto buffers = [&] {
        ALLOCATOR_PROPERTIES got{};
        alloc.GetProperties(&got);
        return got.cBuffers;
    };
    // A burst: six out at once.
    std::vector<IMediaSample*> burst(6);
    for (auto& x : burst) ASSERT_EQ(alloc.GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    for (auto* x : burst) x->Release();
    EXPECT_EQ(buffers(), 6);
    // Then two out at a time: the pool keeps six until a whole window of hand-outs has passed after
    // the burst's window.
    auto steady = [&](long handouts) {
        for (long k = 0; k < handouts; k += 2) {
            IMediaSample* a = nullptr;
            IMediaSample* b = nullptr;
            ASSERT_EQ(alloc.GetBuffer(&a, nullptr, nullptr, 0), S_OK);
            ASSERT_EQ(alloc.GetBuffer(&b, nullptr, nullptr, 0), S_OK);
            a->Release();
            b->Release();
        }
    };
    steady(kWindow - 6);
    EXPECT_EQ(buffers(), 6);
    steady(kWindow / 2);
    EXPECT_EQ(buffers(), 6);  // the burst's window is the last one
    steady(kWindow / 2);
    EXPECT_EQ(buffers(), 2);  // back to what was committed and what is in flight
    // A pool never gives back below its commit, and grows again when a burst comes.
    steady(4 * kWindow);
    EXPECT_EQ(buffers(), 2);
    for (auto& x : burst) ASSERT_EQ(alloc.GetBuffer(&x, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(buffers(), 6);
    for (auto* x : burst) x->Release();
}

TEST_F(Fixture, WithoutAutoGrowGetBufferBlocksUntilReleaseOrDecommit) {
    size(1);
    alloc.SetAutoGrow(FALSE);
    ASSERT_EQ(alloc.Commit(), S_OK);
    IMediaSample* first = nullptr;
    ASSERT_EQ(alloc.GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    EXPECT_FALSE(Allocator::dry_at_bound(first));  // kept at its size on purpose: no bound reached

    IMediaSample* second = nullptr;
    HRESULT hr = E_FAIL;
    std::thread t([&] { hr = alloc.GetBuffer(&second, nullptr, nullptr, 0); });
    ASSERT_TRUE(owner.wait_for_waiter(1));
    first->Release();
    t.join();
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(owner.postwaits, 1);

    IMediaSample* third = nullptr;
    std::thread t2([&] { hr = alloc.GetBuffer(&third, nullptr, nullptr, 0); });
    ASSERT_TRUE(owner.wait_for_waiter(2));
    alloc.Decommit();
    t2.join();
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    EXPECT_EQ(third, nullptr);
    second->Release();
    EXPECT_EQ(owner.refs, 1);
}

TEST_F(Fixture, NoWaitGivesTimeoutAtOnce) {
    size(1);
    ASSERT_EQ(alloc.Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    EXPECT_EQ(alloc.GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);  // even with auto-grow
    alloc.SetNoWait(TRUE);
    EXPECT_EQ(alloc.GetBuffer(&none, nullptr, nullptr, 0), VFW_E_TIMEOUT);
    EXPECT_EQ(owner.timeouts, 2);
    BOOL b = FALSE;
    alloc.GetNoWait(&b);
    EXPECT_TRUE(b);
    alloc.Decommit();
    EXPECT_EQ(alloc.GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(alloc.GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
    s->Release();
}

TEST_F(Fixture, SampleLayoutHonoursAlignAndPrefix) {
    struct Row {
        LONG align, prefix, bytes;
    } rows[] = {{1, 0, 1}, {16, 0, 100}, {32, 1, 33}, {64, 2, 4096}, {3, 5, 7}};
    for (const auto& r : rows) {
        Owner o;
        Allocator a(&o);
        ALLOCATOR_PROPERTIES p{2, r.bytes, r.align, r.prefix};
        a.SetProperties(&p, nullptr);
        ASSERT_EQ(a.Commit(), S_OK);
        for (int i = 0; i < 2; ++i) {
            IMediaSample* s = nullptr;
            ASSERT_EQ(a.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            ASSERT_EQ(s->GetPointer(&data), S_OK);
            EXPECT_GE(s->GetSize(), r.bytes);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data - r.prefix) % std::uintptr_t(r.align), 0u);
            std::memset(data - r.prefix, 0x5A, size_t(r.prefix + r.bytes));  // all of it is the sample's
            s->Release();
        }
        a.Decommit();
    }
}

TEST_F(Fixture, SampleTimesFlagsAndInterfaces) {
    size(1);
    ASSERT_EQ(alloc.Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    REFERENCE_TIME a = -1, b = -1;
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(a, -1);
    REFERENCE_TIME t = 1000;
    s->SetTime(&t, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(a, 1000);
    EXPECT_EQ(b, 1001);
    REFERENCE_TIME t2 = 5000;
    s->SetTime(&t, &t2);
    EXPECT_EQ(s->GetTime(&a, &b), S_OK);
    EXPECT_EQ(b, 5000);
    LONGLONG m0 = 0, m1 = 0;
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
    LONGLONG m = 7;
    s->SetMediaTime(&m, nullptr);
    EXPECT_EQ(s->GetMediaTime(&m0, &m1), S_OK);
    EXPECT_EQ(m1, 8);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    s->SetSyncPoint(BOOL(-3));
    EXPECT_EQ(s->IsSyncPoint(), S_OK);

    void* p = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IMediaSample2, &p), E_NOINTERFACE);
    EXPECT_EQ(s->QueryInterface(IID_IMediaSample, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();

    // The media type travels with the sample until it returns to the pool.
    AM_MEDIA_TYPE* got = nullptr;
    EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
    kaze::DS::MediaType yv12(MEDIASUBTYPE_YV12, 8, 8, 0);
    EXPECT_EQ(s->SetMediaType(&yv12), S_OK);
    ASSERT_EQ(s->GetMediaType(&got), S_OK);
    EXPECT_TRUE(kaze::DS::MediaType(*got) == yv12);
    kaze::ds_delete(got);
    AM_MEDIA_TYPE withUnk = yv12;
    withUnk.pUnk = s;
    EXPECT_EQ(s->SetMediaType(&withUnk), E_INVALIDARG);
    s->Release();

    ASSERT_EQ(alloc.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);  // reset on the way out
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
    s->Release();
}

// Samples held downstream across a recommit (or new properties) must stay usable and be freed on
// their last release; destroying them at commit leaves the holder with freed memory.
TEST_F(Fixture, SamplesHeldAcrossRecommitStayValid) {
    for (bool newProperties : {false, true}) {
        size(2, 64);
        ASSERT_EQ(alloc.Commit(), S_OK);
        IMediaSample* held = nullptr;
        ASSERT_EQ(alloc.GetBuffer(&held, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        held->GetPointer(&data);
        std::memset(data, 0x11, 64);
        alloc.Decommit();
        if (newProperties) size(3, 128);
        ASSERT_EQ(alloc.Commit(), S_OK);

        IMediaSample* fresh = nullptr;
        ASSERT_EQ(alloc.GetBuffer(&fresh, nullptr, nullptr, 0), S_OK);
        EXPECT_NE(fresh, held);
        held->GetPointer(&data);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(data[i], 0x11);
        std::memset(data, 0x22, 64);
        held->Release();  // freed, not pooled into the new generation
        fresh->Release();
        EXPECT_EQ(owner.refs, 1);
        alloc.Decommit();
    }
}

TEST_F(Fixture, SampleReleasedAfterDecommitIsDestroyed) {
    size(1);
    ASSERT_EQ(alloc.Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    alloc.Decommit();
    s->Release();
    EXPECT_EQ(owner.refs, 1);
    EXPECT_EQ(alloc.GrowIfFull(), VFW_E_NOT_COMMITTED);
}

}  // namespace
