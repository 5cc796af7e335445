// Cost of handing out and taking back samples: the per-frame path of every pin.
#include <benchmark/benchmark.h>

#include "graph/allocator.h"

namespace {

class Owner : public BrixFlvSDK::Allocator::pin_t {
public:
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    kaze::OS::Mutex& mutex() const override { return m_mutex; }

private:
    mutable kaze::OS::Mutex m_mutex;
};

// One sample out and back, as a source pin does per frame.
void BM_GetBufferRelease(benchmark::State& state) {
    Owner owner;
    BrixFlvSDK::Allocator alloc(&owner);
    ALLOCATOR_PROPERTIES p{LONG(state.range(0)), 640 * 480 * 3 / 2, 16, 0};
    alloc.SetProperties(&p, nullptr);
    alloc.Commit();
    for (auto _ : state) {
        IMediaSample* s = nullptr;
        alloc.GetBuffer(&s, nullptr, nullptr, 0);
        s->SetActualDataLength(100);
        s->Release();
    }
    alloc.Decommit();
}
BENCHMARK(BM_GetBufferRelease)->Arg(2)->Arg(16);

// Several samples held at once (a queue downstream), then all returned.
void BM_HoldEightThenRelease(benchmark::State& state) {
    Owner owner;
    BrixFlvSDK::Allocator alloc(&owner);
    ALLOCATOR_PROPERTIES p{8, 4096, 1, 0};
    alloc.SetProperties(&p, nullptr);
    alloc.Commit();
    IMediaSample* held[8];
    for (auto _ : state) {
        for (auto& s : held) alloc.GetBuffer(&s, nullptr, nullptr, 0);
        for (auto* s : held) s->Release();
    }
    alloc.Decommit();
}
BENCHMARK(BM_HoldEightThenRelease);

}  // namespace
