// The type agreement of a connecting output pin: which types are offered, in which order, and what
// a failed agreement reports.
#include "graph/type_agreement.h"

#include <gtest/gtest.h>

#include "test_filters.h"

namespace {

using graph_test::TestFilter;
using kaze::DS::MediaType;

struct Agreement : ::testing::Test {
    Agreement() {
        peer = owner->add_input(L"In");
        self = owner->add_output(L"Out");
    }
    ~Agreement() override { owner->Release(); }

    // Offers recorded by subtype; each answers from `answers` (plain refusal by default).
    HRESULT agree(const AM_MEDIA_TYPE* mt) {
        return kaze::DS::agree_media_type(self, peer, mt, [&](const MediaType& t) {
            offered.push_back(t.subtype);
            for (auto& [sub, hr] : answers)
                if (sub == t.subtype) return hr;
            return VFW_E_TYPE_NOT_ACCEPTED;
        });
    }

    TestFilter* owner = new TestFilter(nullptr, L"Owner");
    graph_test::TestInputPin* peer;
    graph_test::TestOutputPin* self;
    std::vector<std::pair<GUID, HRESULT>> answers;
    std::vector<GUID> offered;
};

// Catches: the connecting pin's own types tried before the receiving pin's, or the search going on
// after a connection was made.
TEST_F(Agreement, ReceivingPinsTypesComeFirstAndTheFirstSuccessEnds) {
    peer->m_offered = {MediaType(MEDIASUBTYPE_RGB24, 8, 8, 0), MediaType(MEDIASUBTYPE_RGB32, 8, 8, 0)};
    self->m_offered = {MediaType(MEDIASUBTYPE_RGB565, 8, 8, 0), MediaType(MEDIASUBTYPE_RGB555, 8, 8, 0)};
    answers = {{MEDIASUBTYPE_RGB565, S_OK}};
    EXPECT_EQ(agree(nullptr), S_OK);
    EXPECT_EQ(offered, (std::vector<GUID>{MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565}));
}

// Catches: a complete type mixed with enumerated ones, and a partial one not used as a filter.
TEST_F(Agreement, AGivenTypeIsOfferedAloneOrFiltersTheCandidates) {
    peer->m_offered = {MediaType(MEDIASUBTYPE_RGB24, 8, 8, 0), MediaType(MEDIASUBTYPE_RGB32, 8, 8, 0)};
    self->m_offered = {MediaType(MEDIASUBTYPE_RGB32, 16, 16, 0)};
    const MediaType complete(MEDIASUBTYPE_YV12, 8, 8, 0);
    answers = {{MEDIASUBTYPE_YV12, E_OUTOFMEMORY}};
    EXPECT_EQ(agree(&complete), E_OUTOFMEMORY);
    EXPECT_EQ(offered, (std::vector<GUID>{MEDIASUBTYPE_YV12}));

    offered.clear();
    const MediaType rgb32Only(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, GUID_NULL, 0, false);
    EXPECT_EQ(agree(&rgb32Only), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(offered, (std::vector<GUID>{MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB32}));
}

// Catches: a telling failure hidden behind the generic answer, or plain refusals reported as one.
TEST_F(Agreement, ATellingFailureOutranksPlainRefusals) {
    peer->m_offered = {MediaType(MEDIASUBTYPE_RGB24, 8, 8, 0), MediaType(MEDIASUBTYPE_RGB32, 8, 8, 0)};
    self->m_offered = {MediaType(MEDIASUBTYPE_RGB565, 8, 8, 0)};
    answers = {{MEDIASUBTYPE_RGB24, E_FAIL}, {MEDIASUBTYPE_RGB32, E_INVALIDARG}};
    EXPECT_EQ(agree(nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(offered.size(), 3u);

    answers = {{MEDIASUBTYPE_RGB32, VFW_E_NOT_STOPPED}};
    EXPECT_EQ(agree(nullptr), VFW_E_NOT_STOPPED);

    // Nothing to enumerate at all.
    peer->m_offered.clear();
    self->m_offered.clear();
    offered.clear();
    EXPECT_EQ(agree(nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_TRUE(offered.empty());
}

}  // namespace
