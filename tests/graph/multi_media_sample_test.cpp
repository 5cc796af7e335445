// The multi-sample record and the carrier rule: references per entry, the record written into and
// read back from a pool sample, what a reader refuses, and a recycled carrier losing its mark.
#include <gtest/gtest.h>

#include <cstring>

#include "graph/allocator.h"

namespace {

using BrixFlvSDK::Allocator;

class Owner : public Allocator::pin_t {
public:
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    kaze::OS::Mutex& mutex() const override { return m_mutex; }
    int refs = 1;

private:
    mutable kaze::OS::Mutex m_mutex;
};

// A committed pool of `count` samples of `bytes` with `prefix` bytes before each buffer.
struct Pool {
    Pool(LONG count, LONG bytes, LONG prefix) {
        ALLOCATOR_PROPERTIES p{count, bytes, 1, prefix};
        alloc.SetProperties(&p, nullptr);
        alloc.Commit();
    }
    ~Pool() { alloc.Decommit(); }
    IMediaSample* take() {
        IMediaSample* s = nullptr;
        EXPECT_EQ(alloc.GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        return s;
    }
    Owner owner;
    Allocator alloc{&owner};
};

BYTE mark_of(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    return p[-1];
}

TEST(MultiMediaSample, AddRefAllCountsEveryEntry) {
    Pool pool(2, 16, 1);
    IMediaSample* a = pool.take();
    IMediaSample* b = pool.take();
    CMultiMediaSample bundle;
    EXPECT_EQ(bundle.count, 0);
    for (auto* s : bundle.samples) EXPECT_EQ(s, nullptr);
    bundle.count = 3;
    bundle.samples[0] = a;
    bundle.samples[1] = b;
    bundle.samples[2] = a;  // shared entries count twice
    EXPECT_EQ(bundle.AddRefAll(), 0);
    EXPECT_EQ(a->AddRef(), 4u);
    a->Release();
    EXPECT_EQ(bundle.ReleaseAll(), 0);
    a->Release();
    b->Release();
    EXPECT_EQ(pool.owner.refs, 1);
}

// Writer and reader agree on the mark, the platform's record length and the entries; a shared
// entry comes back as the same pointer.
TEST(MultiMediaSample, CarrierRoundTrip) {
    static_assert(kCarrierLength == LONG(sizeof(CMultiMediaSample)));
    Pool pool(4, 128, 1);
    IMediaSample* carrier = pool.take();
    IMediaSample* a = pool.take();
    IMediaSample* b = pool.take();
    CMultiMediaSample record;
    record.count = 3;
    record.samples[0] = a;
    record.samples[1] = b;
    record.samples[2] = a;
    ASSERT_EQ(record.write_to(carrier), S_OK);
    EXPECT_EQ(mark_of(carrier), CMultiMediaSample::kBundleMark);
    EXPECT_EQ(carrier->GetActualDataLength(), LONG(sizeof(CMultiMediaSample)));

    CMultiMediaSample back;
    ASSERT_EQ(CMultiMediaSample::read_from(carrier, back), S_OK);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(back.samples[0], a);
    EXPECT_EQ(back.samples[1], b);
    EXPECT_EQ(back.samples[2], a);
    EXPECT_EQ(back.samples[3], nullptr);

    // An empty bundle is a carrier too.
    ASSERT_EQ(CMultiMediaSample().write_to(carrier), S_OK);
    ASSERT_EQ(CMultiMediaSample::read_from(carrier, back), S_OK);
    EXPECT_EQ(back.count, 0);
    for (IMediaSample* s : {carrier, a, b}) s->Release();
}

// Each row breaks the rule one way; the reader answers it and hands out an empty record.
TEST(MultiMediaSample, ReaderRefusesWhatBreaksTheRule) {
    Pool pool(3, 128, 1);
    IMediaSample* carrier = pool.take();
    IMediaSample* entry = pool.take();
    struct Case {
        const char* what;
        BYTE mark;
        LONG length;
        int32_t count;
        int set;  // entries filled from 0
        HRESULT expected;
    };
    const LONG n = kCarrierLength;
    for (const Case& c : {Case{"plain media", 0x00, n, 1, 1, S_FALSE}, Case{"other prefix bits", 0xEF, n, 1, 1, S_FALSE},
                          Case{"mark among other bits", 0xFF, n, 1, 1, S_OK},
                          Case{"32-bit record length", 0x10, 44, 1, 1, E_INVALIDARG},
                          Case{"longer", 0x10, n + 1, 1, 1, E_INVALIDARG},
                          Case{"count above ten", 0x10, n, 11, 10, E_INVALIDARG},
                          Case{"negative count", 0x10, n, -1, 0, E_INVALIDARG},
                          Case{"empty entry below count", 0x10, n, 2, 1, E_INVALIDARG},
                          Case{"entry past count", 0x10, n, 1, 2, E_INVALIDARG}}) {
        SCOPED_TRACE(c.what);
        BYTE* p = nullptr;
        carrier->GetPointer(&p);
        CMultiMediaSample raw;
        raw.count = c.count;
        for (int i = 0; i < c.set; ++i) raw.samples[i] = entry;
        std::memcpy(p, &raw, sizeof raw);
        p[-1] = c.mark;
        carrier->SetActualDataLength(c.length);
        CMultiMediaSample back;
        back.count = 7;
        EXPECT_EQ(CMultiMediaSample::read_from(carrier, back), c.expected);
        EXPECT_EQ(back.count, c.expected == S_OK ? c.count : 0);
    }
    CMultiMediaSample back;
    EXPECT_EQ(CMultiMediaSample::read_from(nullptr, back), E_POINTER);
    carrier->Release();
    entry->Release();
}

TEST(MultiMediaSample, WriterRefusesBadRecordsAndSmallCarriers) {
    Pool small(2, 8, 1);
    IMediaSample* tiny = small.take();
    IMediaSample* entry = small.take();
    CMultiMediaSample record;
    record.count = 1;
    record.samples[0] = entry;
    EXPECT_EQ(record.write_to(tiny), E_OUTOFMEMORY);
    EXPECT_EQ(mark_of(tiny), 0) << "nothing written into a carrier that cannot hold the record";
    EXPECT_EQ(record.write_to(nullptr), E_POINTER);
    record.count = 2;  // entry 1 is empty
    EXPECT_EQ(record.write_to(tiny), E_INVALIDARG);
    tiny->Release();
    entry->Release();
}

// A carrier that goes back to its pool is handed out again unmarked, so a plain frame drawn from
// the same pool is never read as a bundle.
TEST(MultiMediaSample, RecycledCarrierLosesItsMark) {
    Pool pool(1, 128, 1);
    IMediaSample* carrier = pool.take();
    ASSERT_EQ(CMultiMediaSample().write_to(carrier), S_OK);
    carrier->Release();
    IMediaSample* again = pool.take();
    ASSERT_EQ(again, carrier) << "a pool of one sample hands out the same one";
    EXPECT_EQ(mark_of(again), 0);
    CMultiMediaSample back;
    EXPECT_EQ(CMultiMediaSample::read_from(again, back), S_FALSE);
    again->Release();
}

// Catches a mark written before, or read from before, a sample that has no prefix byte for it.
TEST(MultiMediaSample, PrefixOfThePool) {
    Pool with(1, 16, 1), without(1, 16, 0);
    EXPECT_TRUE(CMultiMediaSample::has_prefix(&with.alloc));
    EXPECT_FALSE(CMultiMediaSample::has_prefix(&without.alloc));
    EXPECT_FALSE(CMultiMediaSample::has_prefix(nullptr));

    Pool bare(1, 128, 0);
    IMediaSample* s = bare.take();
    EXPECT_EQ(CMultiMediaSample().write_to(s), E_OUTOFMEMORY);
    CMultiMediaSample back;
    EXPECT_EQ(CMultiMediaSample::read_from(s, back), S_FALSE);
    s->Release();
}

}  // namespace
