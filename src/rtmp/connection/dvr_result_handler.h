// DVRGetInfoResultHandler: reads a server's answer to "DVRGetStreamInfo" and reports it, as a
// readable description or as the call's failure, through its server connection.
//
// Contract
// - Each server connection owns one and gives it to every "DVRGetStreamInfo" call; the sink (the
//   server connection) outlives it.
// - onResult and onError run on the RTMP session's read thread and report only through the sink;
//   they touch no shared state. CreateDesc is a pure function (local time through localtime_r).
#pragma once

#include <cstdint>
#include <string>

#include "rtmp/net/net_connection.h"

class IVRNInfoSink;

class DVRGetInfoResultHandler : public OnResultHandler {
public:
    struct tDVRStats {
        std::string streamName;
        bool recording = false;
        double currentLength = 0;  // seconds
        int64_t callTime = -1;     // seconds since 1970; −1: not available
    };

    explicit DVRGetInfoResultHandler(IVRNInfoSink* sink) : m_sink(sink) {}

    void onResult(const unsigned char* data, unsigned len) override;
    void onError(const char* code, const char* level, const char* description) override;

    static std::string CreateDesc(const tDVRStats& stats);

private:
    IVRNInfoSink* m_sink;
};
