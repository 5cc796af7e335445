// What a VP6 with MP3 FLV written by a session must be: our walker reads it whole, the first video
// tag is a key frame, every video tag decodes with our own VP6 decoder, and the sound is MP3.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "mux/flv_reader.h"
#include "vp6/decoder/decoder.h"

namespace test_support {

struct FlvCounts {
    int video = 0;
    int audio = 0;
    uint32_t lastTime = 0;  // of the last sound or picture, milliseconds
};

inline FlvCounts CheckVp6Mp3Flv(const std::string& path, int width, int height) {
    SCOPED_TRACE(path);
    FlvCounts counts;
    const flv_test::File file = flv_test::readFlv(path);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.flags, 0x05);
    PB_INSTANCE* decoder = nullptr;
    EXPECT_EQ(VP6_StartDecoder(&decoder, width, height), 0);
    if (!decoder) return counts;
    for (const flv_test::Tag& t : file.tags) {
        if (t.type == 8) {
            EXPECT_EQ(t.soundFormat(), 2);
            ++counts.audio;
        }
        if (t.type == 8 || t.type == 9) counts.lastTime = std::max(counts.lastTime, t.time);
        if (t.type != 9) continue;
        EXPECT_EQ(t.videoCodec(), 4);
        if (counts.video == 0) {
            EXPECT_EQ(t.frameType(), 1) << "a file starts with a key frame";
        }
        if (t.body.size() < 2) {
            ADD_FAILURE() << "video tag " << counts.video << " has no picture";
            break;
        }
        EXPECT_EQ(VP6_DecodeFrameToYUV(decoder, const_cast<unsigned char*>(t.body.data()) + 2, int32_t(t.body.size() - 2)),
                  0)
            << "video tag " << counts.video;
        ++counts.video;
    }
    VP6_StopDecoder(&decoder);
    return counts;
}

}  // namespace test_support
