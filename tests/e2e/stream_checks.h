// Checks shared by the end-to-end tests that write and publish: waiting on a condition or for the
// first tag of a file, nginx's recordings (whole once nginx logged the publish), and H.264 with AAC
// read by ffprobe and decoded by ffmpeg. Never for VP6 (media_probe refuses it): our own walker and
// decoder read those.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "mux/flv_reader.h"
#include "mux/media_probe.h"
#include "peers/peer_process.h"

namespace stream_checks {

// Polls `done` until it holds or `limit` passed; true when it held.
template <class Predicate>
bool WaitFor(Predicate done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits (generously) until the FLV file at `path` holds its header and at least one whole tag, as a
// user sees writing begin: a session stopped or paused before its first packet has no file to check.
inline bool WaitForTag(const std::filesystem::path& path) {
    return WaitFor([&] { return !flv_test::readFlv(path.string()).tags.empty(); });
}

inline uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

inline std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// nginx writes a publish's access-log line when the connection ends; its recordings are whole then.
inline bool WaitForNginxPublishEnd(const halvane::peers::PeerProcess& nginx) {
    return WaitFor([&] { return Slurp(nginx.value("prefix") + "/access.log").find("PUBLISH") != std::string::npos; });
}

inline std::string NginxRecording(const halvane::peers::PeerProcess& nginx, const std::string& stream) {
    return nginx.value("prefix") + "/rec/" + stream + ".flv";
}

// ffprobe reads H.264 and stereo AAC at the stream's size, and ffmpeg decodes it to its end.
inline void ExpectH264WithAAC(const std::string& path, int width, int height, const std::string& scratch) {
    SCOPED_TRACE(path);
    const media_probe::Probe probe = media_probe::RunFfprobe(path, scratch);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe.codec("video"), "h264");
    EXPECT_EQ(probe.codec("audio"), "aac");
    EXPECT_EQ(probe.stream("video").value("width", 0), width);
    EXPECT_EQ(probe.stream("video").value("height", 0), height);
    EXPECT_EQ(probe.stream("audio").value("channels", 0), 2);
    EXPECT_GT(probe.packets("video").size(), 30u);
    std::string log;
    EXPECT_EQ(media_probe::RunFfmpegDecode(path, scratch, log), 0) << log;
}

}  // namespace stream_checks
