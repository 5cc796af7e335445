// Recursive locks: time-outs, try-locks, recursion and the scoped Lock.
#include "base/threads/sync_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

using kaze::OS::CriticalSection;
using kaze::OS::Lock;
using kaze::OS::Mutex;
using kaze::OS::SyncObject;

namespace {

// Holds `object` on another thread from construction until release().
class Holder {
public:
    explicit Holder(SyncObject& object) : m_thread([this, &object] {
        object.lock(kaze::OS::kInfinite);
        m_held.count_down();
        m_release.wait();
        object.unlock();
    }) {
        m_held.wait();
    }
    void release() { std::call_once(m_once, [this] { m_release.count_down(); }); }
    ~Holder() {
        release();
        m_thread.join();
    }

private:
    std::once_flag m_once;
    std::latch m_held{1};
    std::latch m_release{1};
    std::thread m_thread;
};

}  // namespace

// Catches: a Lock that unlocks what it never obtained, or a try-lock that waits.
TEST(SyncObjectTest, MutexTryLockOnHeldMutexTimesOut) {
    Mutex m;
    ASSERT_TRUE(static_cast<bool>(m));
    Holder holder(m);
    {
        Lock lock(m, 0);
        EXPECT_TRUE(lock.timeout());
    }
    EXPECT_TRUE(m.lock(0));  // still held by the holder: the Lock above did not unlock it
    holder.release();
}

TEST(SyncObjectTest, MutexWaitsUntilItsDeadline) {
    Mutex m;
    Holder holder(m);
    const auto start = std::chrono::steady_clock::now();
    Lock lock(m, 50);
    EXPECT_TRUE(lock.timeout());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(SyncObjectTest, MutexObtainedOnceReleased) {
    Mutex m;
    Holder holder(m);
    std::thread releaser([&] { holder.release(); });
    Lock lock(m, kaze::OS::kInfinite);
    EXPECT_FALSE(lock.timeout());
    releaser.join();
}

// Catches: a critical section that honours the time-out and reports a failure callers never test.
TEST(SyncObjectTest, CriticalSectionIgnoresTimeout) {
    CriticalSection cs;
    Holder holder(cs);
    std::atomic<bool> obtained{false};
    std::atomic<bool> timed_out{true};
    std::thread waiter([&] {
        Lock lock(cs, 0);
        timed_out = lock.timeout();
        obtained = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(obtained);  // still waiting: a time-out of 0 did not make it give up
    holder.release();
    waiter.join();
    EXPECT_TRUE(obtained);
    EXPECT_FALSE(timed_out);
}

TEST(SyncObjectTest, BothLocksAreRecursive) {
    Mutex m;
    CriticalSection cs;
    SyncObject* objects[] = {&m, &cs};
    for (SyncObject* object : objects) {
        EXPECT_FALSE(object->lock(0));
        EXPECT_FALSE(object->lock(0));
        object->unlock();
        bool other_got_it = true;
        std::thread([&] { other_got_it = !(dynamic_cast<Mutex*>(object) ? object->lock(0) : true); }).join();
        EXPECT_FALSE(other_got_it);  // one level still held
        object->unlock();
        std::thread([&] {
            EXPECT_FALSE(object->lock(0));
            object->unlock();
        }).join();
    }
}

TEST(SyncObjectTest, MutexRepServesConditionWaits) {
    Mutex m;
    std::condition_variable_any cv;
    bool ready = false;
    std::thread producer([&] {
        Lock lock(m, kaze::OS::kInfinite);
        ready = true;
        cv.notify_one();
    });
    {
        std::unique_lock<std::recursive_timed_mutex> guard(m.rep());
        cv.wait(guard, [&] { return ready; });
        EXPECT_TRUE(ready);
    }
    producer.join();
}
