// Independent checks of a written media file: ffprobe's view of its streams, packets and format as
// JSON, and whether ffmpeg decodes it to its end without an error. Neither is ever pointed at VP6:
// an FLV file holding a VP6 video tag is refused here, before any program runs (our own walker
// and decoder check those files).
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "common/run_program.h"
#include "mux/flv_reader.h"

namespace media_probe {

inline bool Available() {
    return test_support::ProgramAvailable("ffprobe") && test_support::ProgramAvailable("ffmpeg");
}

// Empty when the file may be handed to ffprobe and ffmpeg; else why not.
inline std::string RefuseVp6(const std::string& path) {
    const std::vector<uint8_t> head = flv_test::readBytes(path);
    if (head.size() < 3 || head[0] != 'F' || head[1] != 'L' || head[2] != 'V') {
        // An MP4-family file announces VP6 by its sample entry's type.
        for (const char* type : {"VP6F", "VP6A"})
            if (std::search(head.begin(), head.end(), type, type + 4) != head.end())
                return path + " holds VP6: check it with our own reader";
        return "";
    }
    const flv_test::File f = flv_test::parseFlv(head);
    for (const flv_test::Tag& t : f.tags)
        if (t.videoCodec() == 4 || t.videoCodec() == 5) return path + " holds VP6: check it with our own walker";
    return "";
}

struct Probe {
    nlohmann::json json;  // "streams", "packets", "format"
    std::string error;    // empty on success

    // The packets of one stream kind ("video", "audio") in file order.
    std::vector<nlohmann::json> packets(const std::string& codecType) const {
        std::vector<nlohmann::json> out;
        int index = -1;
        for (const auto& s : json["streams"])
            if (s.value("codec_type", "") == codecType) index = s.value("index", -1);
        for (const auto& p : json["packets"])
            if (p.value("stream_index", -2) == index) out.push_back(p);
        return out;
    }
    // The first stream of a kind ("video", "audio"; onFI tags show as "subtitle"), or null.
    nlohmann::json stream(const std::string& codecType) const {
        for (const auto& s : json["streams"])
            if (s.value("codec_type", "") == codecType) return s;
        return nullptr;
    }
    std::string codec(const std::string& codecType) const {
        const nlohmann::json s = stream(codecType);
        return s.is_null() ? "" : s.value("codec_name", "");
    }
    double duration() const {
        const auto& f = json["format"];
        return f.contains("duration") ? std::stod(f["duration"].get<std::string>()) : -1.0;
    }
};

// ffprobe -show_streams -show_packets -show_format as JSON. Scratch files go in `scratch`.
inline Probe RunFfprobe(const std::string& path, const std::string& scratch) {
    Probe p;
    p.error = RefuseVp6(path);
    if (!p.error.empty()) return p;
    std::string out, err;
    const int rc = test_support::RunProgram({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                                             "-show_packets", "-show_format", path},
                                            scratch + "/ffprobe.json", out, scratch + "/ffprobe.err", err);
    unlink((scratch + "/ffprobe.json").c_str());
    unlink((scratch + "/ffprobe.err").c_str());
    if (rc != 0) {
        p.error = "ffprobe exited " + std::to_string(rc) + ": " + err;
        return p;
    }
    p.json = nlohmann::json::parse(out, nullptr, false);
    if (p.json.is_discarded()) p.error = "ffprobe printed no JSON";
    return p;
}

// `ffmpeg -v error -xerror -i FILE -f null -`: 0 when the file decodes to its end without an
// error; `log` holds what ffmpeg printed (or why it was not run).
inline int RunFfmpegDecode(const std::string& path, const std::string& scratch, std::string& log) {
    log = RefuseVp6(path);
    if (!log.empty()) return -1;
    const int rc = test_support::RunProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, scratch + "/ffmpeg.txt", log);
    unlink((scratch + "/ffmpeg.txt").c_str());
    return rc;
}

}  // namespace media_probe
