// What the engine thread's running loop reaches outside the engine, so that tests can drive it:
// the clock and the wait between passes, the free space of a folder, and the server connections
// the buffer watchdog and the full-queue restart act on.
//
// Contract
// - Held by the engine (TidewellCore::m_LoopHooks) and set before a graph runs; the loop calls
//   every member on the engine thread only.
// - clock: a steady clock; the loop waits out the rest of each one-second period from it.
// - sleep: waits up to the given time and returns early when a request arrives (the default waits
//   on the engine thread's request channel).
// - freeSpaceMB: the free space, in whole megabytes, of a folder given as UTF-8; false when the
//   query failed.
// - servers: null while the session has no server side; the loop then treats every server as not
//   connected and every republish as failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "rtmp/connection/connection_manager.h"

namespace TWCore {

// The server connections as the loop supervises them. Any thread; the calls may block while a
// connection is served.
struct IServerSupervision {
    virtual ~IServerSupervision() = default;
    // 0 not connected (also for an unknown URL), 1 connected, 2 marked for reconnection.
    virtual int GetConnectionStatus(const std::string& url) = 0;
    virtual void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) = 0;
    // The server's streams unpublished and published again; `restart` starts the new streams at a
    // key frame with the cached decoder configurations. False when it failed.
    virtual bool Republish(const std::string& url, bool restart) = 0;
    virtual bool SetReconnect(const std::string& url) = 0;
};

struct tEventLoopHooks {
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(const std::string& folder, uint64_t& freeMB)> freeSpaceMB;
    IServerSupervision* servers = nullptr;
};

}  // namespace TWCore
