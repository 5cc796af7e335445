// Over the fake kit, whose packets hold the first and last of their 256 samples: the encoder hands
// the kit the samples in stream order, carried ones first, and none twice.
#include <gtest/gtest.h>

#include <cstring>

#include "audio_encoders/nellymoser_filter.h"
#include "pcm_graph.h"

namespace {

TEST(NellymoserFakeKit, PacketsHoldTheStreamInOrder) {
    audio_test::AudioGraph g(audio_test::nellymoser_case(11025));
    ASSERT_EQ(g.control->Run(), S_OK);
    short next = 0;
    const int sizes[] = {300, 300, 100, 1000, 3};
    REFERENCE_TIME t = 0;
    for (int n : sizes) {
        std::vector<short> v(static_cast<size_t>(n));
        for (short& x : v) x = next++;
        ASSERT_EQ(g.source->push(v, t, t + n * 10000000LL / 11025), S_OK);
        t += n * 10000000LL / 11025;
    }
    ASSERT_EQ(g.sink->got.size(), size_t(1703 / 256));
    for (size_t k = 0; k < g.sink->got.size(); ++k) {
        short first = -1, last = -1;
        std::memcpy(&first, g.sink->got[k].data.data(), 2);
        std::memcpy(&last, g.sink->got[k].data.data() + 2, 2);
        EXPECT_EQ(first, short(k * 256)) << k;
        EXPECT_EQ(last, short(k * 256 + 255)) << k;
        if (k) {
            EXPECT_EQ(g.sink->got[k].start, g.sink->got[k - 1].stop) << k;  // no gaps, no overlaps
        }
    }
}

}  // namespace
