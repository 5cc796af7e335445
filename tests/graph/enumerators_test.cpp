// Enumerators: Next/Skip/Clone over a snapshot, the out-of-sync rules, and owner lifetime.
#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

using namespace graph_test;

// Checks the pin and media type enumerators through filters whose contents the tests can change
// underneath them. The fixture takes its enumerator after three pins were added, so it starts in
// sync with a snapshot of three. Every pin that Next stores carries a reference the test must
// release, and every media type must go to ds_delete. A version change puts an enumerator out of
// sync until Reset, while an element that is missing without one is noticed only when Next reaches
// it.
struct ThreePins : ::testing::Test {
    TestFilter* filter = new TestFilter(nullptr, L"F");
    com_ptr<IEnumPins> e;
    void SetUp() override {
        filter->add_input(L"A");
        filter->add_output(L"B");
        filter->add_output(L"C");
        ASSERT_EQ(filter->EnumPins(e.out()), S_OK);
    }
    void TearDown() override {
        e.reset();
        filter->Release();
    }
    static void release(IPin** pins, ULONG n) {
        for (ULONG i = 0; i < n; ++i) pins[i]->Release();
    }
};

TEST_F(ThreePins, NextInPairs) {
    IPin* pins[2] = {};
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(2, pins, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(pins[0], filter->pin(0));
    release(pins, fetched);
    // Only one of the three pins is left, so the second slot still holds the old, already released
    // pointer. That is why release goes by fetched and not by the array size.
    EXPECT_EQ(e->Next(2, pins, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(pins[0], filter->pin(2));
    release(pins, fetched);
    EXPECT_EQ(e->Next(2, pins, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

TEST_F(ThreePins, NextArgumentRules) {
    IPin* pins[2] = {};
    // The count may be left out only when at most one element is requested: two is refused, while
    // zero and one pass below.
    EXPECT_EQ(e->Next(2, pins, nullptr), E_INVALIDARG);
    EXPECT_EQ(e->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(e->Next(0, pins, nullptr), S_OK);
    EXPECT_EQ(e->Next(1, pins, nullptr), S_OK);
    pins[0]->Release();
}

TEST_F(ThreePins, SkipPositions) {
    // Skip succeeds only if it stops on an element. With three pins, skipping 2 leaves one to
    // read, but skipping 3 lands exactly on the end and already gives S_FALSE.
    struct Row {
        ULONG skip;
        HRESULT result;
        HRESULT nextResult;
    } rows[] = {{3, S_FALSE, S_FALSE}, {2, S_OK, S_OK}, {5, S_FALSE, S_FALSE}, {0, S_OK, S_OK}};
    for (const auto& r : rows) {
        e->Reset();
        EXPECT_EQ(e->Skip(r.skip), r.result) << r.skip;
        IPin* pin = nullptr;
        ULONG fetched = 0;
        EXPECT_EQ(e->Next(1, &pin, &fetched), r.nextResult) << r.skip;
        // With fetched at 0 the loop does not run, so the null pin is not touched.
        release(&pin, fetched);
    }
}

TEST_F(ThreePins, OutOfSyncUntilReset) {
    com_ptr<IEnumPins> clone;
    filter->add_input(L"D");
    IPin* pin = nullptr;
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(1, &pin, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    // A non-null start value proves that a failing Clone still clears its output.
    IEnumPins* raw = reinterpret_cast<IEnumPins*>(0x1);
    EXPECT_EQ(e->Clone(&raw), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(e->Reset(), S_OK);
    // The same Skip(3) that fails with three pins succeeds here, since Reset picked up the fourth.
    EXPECT_EQ(e->Skip(3), S_OK);  // four pins now
    EXPECT_EQ(e->Next(1, &pin, &fetched), S_OK);
    EXPECT_EQ(pin, filter->pin(3));
    pin->Release();
}

TEST_F(ThreePins, CloneKeepsPosition) {
    e->Skip(1);
    com_ptr<IEnumPins> clone;
    ASSERT_EQ(e->Clone(clone.out()), S_OK);
    IPin* pin = nullptr;
    ULONG fetched = 0;
    // The clone starts at index 1, where the original stood when it was copied.
    ASSERT_EQ(clone->Next(1, &pin, &fetched), S_OK);
    EXPECT_EQ(pin, filter->pin(1));
    pin->Release();
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

// A pin that vanished without a version change stops Next at its position.
TEST_F(ThreePins, MissingElementWithoutVersionChange) {
    filter->remove_last_pin_quietly();
    IPin* pins[3] = {};
    ULONG fetched = 77;
    // Indices 0 and 1 are stored before index 2 turns out to be missing.
    EXPECT_EQ(e->Next(3, pins, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 77u);  // not written
    release(pins, 2);         // the two already stored keep their references
}

// Declares more types than it can give: the enumerator stops at the first one that fails.
class ShortPin : public TestInputPin {
public:
    using TestInputPin::TestInputPin;
    int mediatypes() const override { return 3; }
};

TEST(EnumMediaTypes, StopsAtFirstMissingType) {
    auto* filter = new TestFilter(nullptr, L"F");
    auto* pin = new ShortPin(filter, L"In");
    // Put into the list directly, because add_input takes just a name and cannot be told to build
    // this class.
    filter->m_pins.push_back(pin);
    pin->m_offered.emplace_back(MEDIASUBTYPE_YV12, 16, 16, 0);
    com_ptr<IEnumMediaTypes> e;
    ASSERT_EQ(pin->EnumMediaTypes(e.out()), S_OK);
    AM_MEDIA_TYPE* types[3] = {};
    ULONG fetched = 0;
    // Three types are claimed but one is offered. Unlike a missing pin, this ends as a short read
    // with a valid count, not as an out-of-sync error.
    EXPECT_EQ(e->Next(3, types, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(types[0]->subtype == MEDIASUBTYPE_YV12);
    EXPECT_EQ(types[0]->cbFormat, sizeof(VIDEOINFOHEADER));
    kaze::ds_delete(types[0]);
    pin->increment_mediatypes_version();
    EXPECT_EQ(e->Next(1, types, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    e.reset();
    filter->Release();
}

// An open enumerator keeps its owner alive; for a pin that owner is the filter.
TEST(EnumeratorLifetime, KeepsFilterAlive) {
    struct Watched : TestFilter {
        bool* gone;
        Watched(bool* g) : TestFilter(nullptr, L"W"), gone(g) {}
        ~Watched() override { *gone = true; }
    };
    bool gone = false;
    auto* filter = new Watched(&gone);
    TestInputPin* in = filter->add_input(L"In");
    IEnumPins* pins = nullptr;
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    ASSERT_EQ(in->EnumMediaTypes(&types), S_OK);
    // Drops the creation reference, leaving the two enumerators as the only holders. Either one is
    // enough, so the filter goes only with the second release.
    filter->Release();
    EXPECT_FALSE(gone);
    pins->Release();
    EXPECT_FALSE(gone);
    types->Release();
    EXPECT_TRUE(gone);
}

}  // namespace
