// TWCore::tEncodingStats: the encoding statistics of a session, per output stream, as the front ends
// display them and hand them to the usage report.
//
// Contract: a plain value record; the engine keeps one under its statistics lock and hands out
// copies. Only the first nStreams entries of each array are meaningful.
#pragma once

#include <cstdint>

namespace TWCore {

inline constexpr int kMaxStreams = 10;

struct tStreamStats {
    int32_t videoTimeEncoded = 0;  // ms
    int32_t videoBitrate = 0;      // kbit/s
    double inputFrameRate = 0.0;
    int32_t inputFramesDropped = 0;
    double outputFrameRate = 0.0;
    int32_t outputFramesDropped = 0;
    int32_t audioTimeEncoded = 0;
    int32_t audioBitrate = 0;
    int32_t audioSamplesDropped = 0;
    int32_t timeEncoded = 0;
    int32_t totalBitrate = 0;
};

struct tEncodingStats {
    int32_t nStreams = 0;
    tStreamStats current[kMaxStreams];
    tStreamStats average[kMaxStreams];
};

}  // namespace TWCore
