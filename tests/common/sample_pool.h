// A pool of samples outside any filter, for feeding filters by hand; with a prefix its samples can
// carry multi-size carriers.
#pragma once

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/com_ptr.h"

namespace test_support {

class LoosePool final : private BrixFlvSDK::Allocator::pin_t {
public:
    explicit LoosePool(LONG bytes, LONG count = 4, LONG prefix = 0, LONG align = 1) : pool(this) {
        ALLOCATOR_PROPERTIES want{count, bytes, align, prefix}, got{};
        pool.SetProperties(&want, &got);
        pool.Commit();
    }
    ~LoosePool() { pool.Decommit(); }
    kaze::com_ptr<IMediaSample> take() {
        kaze::com_ptr<IMediaSample> s;
        pool.GetBuffer(s.out(), nullptr, nullptr, 0);
        return s;
    }
    BrixFlvSDK::Allocator pool;

private:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    kaze::OS::Mutex& mutex() const override { return m_lock; }
    mutable kaze::OS::Mutex m_lock;
};

}  // namespace test_support
