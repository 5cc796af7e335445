// The connection manager's statistics records: per server its connection state and, per stream, the
// state and the send-queue figures. The engine, auto-adjust and the statistics panels read copies.
//
// Contract: plain value records, copied whole; no lock of their own (the connection manager fills
// them under its statistics lock and hands out copies).
#pragma once

#include <map>
#include <string>

namespace ConnectionModule {

// Connection states: 0 not connected, 1 connected, 2 waiting for reconnection.
enum : int { kNotConnected = 0, kConnected = 1, kWaitingForReconnection = 2 };
// Stream statuses: 0 published on the server connection, 1 not published.
enum : int { kStreamPublished = 0, kStreamNotPublished = 1 };

struct tStreamStatisticsInfo {
    int streamStatus = kStreamNotPublished;
    double bufferLength = 0.0;  // seconds of video queued
    long bufferedBytes = 0;
    int bufferRateOfIncrease = 0;
    unsigned int upstreamBandwidth = 0;  // bytes per second
    int framesDropped = 0;
};

struct tConnectionStatistics {
    int connectionState = kNotConnected;
    std::map<std::string, tStreamStatisticsInfo> streams;  // by stream name
};

// Server URL (UTF-8) to its statistics.
using ConnectionStatisticsMap = std::map<std::string, tConnectionStatistics>;

}  // namespace ConnectionModule
