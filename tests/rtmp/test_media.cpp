// Test media from the H.264 and MP3 kits, and recordings checked with ffprobe and ffmpeg.
#include "test_media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/run_program.h"
#include "platform/h264_kit/h264_kit.h"
#include "platform/mp3_kit/mp3_kit.h"
#include "platform/mp3_kit/mpeg_audio_header.h"

namespace rtmp_test {
namespace {

// Builds short H.264 and MP3 clips as FLV tag bodies and checks the files recorded from them.
// Pictures go through the encoder into a NalCollector, are cut at their start codes and become
// length-prefixed tags behind one sequence header, while sound is encoded into one run of bytes
// and cut at its frame headers. MakeMedia merges the two lists by time. ExpectNginxRecording waits
// for the log line, has ProbeRecording read the file, and compares packet counts with the same tag
// list, so one tag has to stand for one packet.
constexpr int kWidth = 320, kHeight = 240, kFps = 30;

// Collects one NAL unit per request/confirm cycle.
struct NalCollector {
    // Has to stay the first member: the callbacks get only the bufstream pointer and cast it back
    // to the collector, which works only while both share one address.
    bufstream bs{};
    // Scratch space for the unit being written. The next request may resize it and move its
    // storage, so confirm copies the bytes out.
    std::vector<uint8_t> room;
    std::vector<std::vector<uint8_t>> nals;
    NalCollector() {
        bs.request = [](bufstream* b, uint32_t n) {
            auto* self = reinterpret_cast<NalCollector*>(b);
            self->room.resize(n);
            return self->room.data();
        };
        // The confirmed length may be shorter than the requested one, so only the first n bytes of
        // the room are kept.
        bs.confirm = [](bufstream* b, uint32_t n) {
            auto* self = reinterpret_cast<NalCollector*>(b);
            self->nals.emplace_back(self->room.begin(), self->room.begin() + n);
            return n;
        };
        // Free space is a constant, whatever has been collected so far, because the vectors grow
        // as needed.
        bs.usable_bytes = [](bufstream*) { return 1u << 20; };
        bs.chunksize = [](bufstream*) { return 1u << 20; };
        bs.copybytes = [](bufstream*, uint8_t*, uint32_t) { return 0u; };
        bs.auxinfo = [](bufstream*, uint32_t, uint32_t, void*, uint32_t) { return 0; };
        bs.split = [](bufstream*) { return 0u; };
        bs.done = [](bufstream*, int32_t) {};
        bs.free = [](bufstream*) {};
    }
};
static_assert(offsetof(NalCollector, bs) == 0);

// Draws one I420 picture: 76800 luma bytes, then 38400 for both chroma planes. A bright bar 48
// pixels wide moves 4 pixels a frame over a diagonal ramp of 32 to 191, is clipped at the right
// edge and starts again from the left after 80 frames.
std::vector<uint8_t> Picture(int frame) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3 / 2);
    uint8_t* y = p.data();
    const int bx = (frame * 4) % kWidth;
    for (int r = 0; r < kHeight; ++r)
        for (int c = 0; c < kWidth; ++c) y[r * kWidth + c] = (c >= bx && c < bx + 48) ? 220 : uint8_t(32 + (c + r) % 160);
    // Chroma of 128 is neutral, so the picture is grey.
    std::fill(p.begin() + kWidth * kHeight, p.end(), 128);
    return p;
}

// The NAL units between the start codes of an Annex B buffer.
std::vector<std::vector<uint8_t>> SplitAnnexB(const uint8_t* p, size_t n) {
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0, start = 0;
    bool open = false;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (open) {
                // A four-byte start code leaves its extra zero at the end of the unit before it,
                // so zeros are trimmed here. The result can be empty, which the callers skip.
                size_t end = i;
                while (end > start && p[end - 1] == 0) --end;
                out.emplace_back(p + start, p + end);
            }
            i += 3;
            start = i;
            open = true;
        } else {
            ++i;
        }
    }
    if (open && start < n) out.emplace_back(p + start, p + n);
    return out;
}

// Returns an empty list if the encoder cannot be created or gives no usable parameter sets;
// otherwise the sequence header is first, followed by one tag per picture.
std::vector<MediaTag> MakeVideo(int seconds) {
    std::vector<MediaTag> tags;
    h264_v_settings s;
    h264OutVideoDefaults(&s, H264_PRESET_BASELINE, 0);
    s.def_horizontal_size = kWidth;
    s.def_vertical_size = kHeight;
    s.frame_rate = kFps;
    // Interval equal to the frame rate: one IDR picture for each second of video.
    s.idr_interval = kFps;
    s.hrd_mode = H264_HRD_NONE;
    h264venc_tt* enc = h264OutVideoNew(nullptr, &s, 0, 0xFFFFFFFF, 0, 0);
    if (!enc) return tags;
    NalCollector out;
    h264OutVideoInit(enc, &out.bs, 0, 0);
    const int frames = seconds * kFps;
    for (int f = 0; f < frames; ++f) {
        auto pic = Picture(f);
        h264OutVideoPutFrame(enc, pic.data(), kWidth, kWidth, kHeight, h264_fourcc('I', '4', '2', '0'), 0, nullptr);
    }
    h264OutVideoDone(enc, 0);
    uint8_t sets[1024];
    // Goes in as the capacity of the buffer and is read afterwards as the length of the parameter
    // sets.
    int32_t setsLength = sizeof sets;
    h264OutVideoGetParSets(enc, &s, sets, &setsLength);
    // The encoder can go now, since the collector and the sets buffer hold their own copies.
    h264OutVideoFree(enc);

    std::vector<uint8_t> sps, pps;
    for (auto& nal : SplitAnnexB(sets, static_cast<size_t>(setsLength))) {
        if (nal.empty()) continue;
        // The low five bits of the first byte are the NAL type: 0x67 gives 7, a sequence parameter
        // set, and 0x68 gives 8, a picture parameter set.
        if ((nal[0] & 0x1F) == 7) sps = nal;
        if ((nal[0] & 0x1F) == 8) pps = nal;
    }
    // The header below reads bytes 1 to 3 of the SPS, so a shorter one cannot be used.
    if (sps.size() < 4 || pps.empty()) return tags;
    // 0x17 marks a key frame in AVC, and the next 0 a sequence header. The configuration record
    // starts at the 1, with profile, compatibility and level taken from the SPS. The low bits of
    // 0xFF announce four-byte NAL lengths, which the picture tags must then use, and 0xE1
    // announces one SPS.
    MediaTag header{9, 0, {0x17, 0, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1}};
    header.body.push_back(static_cast<uint8_t>(sps.size() >> 8));
    header.body.push_back(static_cast<uint8_t>(sps.size()));
    header.body.insert(header.body.end(), sps.begin(), sps.end());
    header.body.push_back(1);
    header.body.push_back(static_cast<uint8_t>(pps.size() >> 8));
    header.body.push_back(static_cast<uint8_t>(pps.size()));
    header.body.insert(header.body.end(), pps.begin(), pps.end());
    tags.push_back(header);

    int picture = 0;
    for (const auto& chunk : out.nals) {
        for (auto& nal : SplitAnnexB(chunk.data(), chunk.size())) {
            if (nal.empty()) continue;
            int type = nal[0] & 0x1F;
            if (type != 1 && type != 5) continue;  // one slice per picture; parameter sets are in the header
            // Multiplying before dividing keeps rounding from adding up: pictures 0 to 3 get 0,
            // 33, 66 and 100 ms. Only IDR slices are marked as key frames.
            MediaTag tag{9, static_cast<uint32_t>(picture * 1000 / kFps), {uint8_t(type == 5 ? 0x17 : 0x27), 1, 0, 0, 0}};
            uint32_t n = static_cast<uint32_t>(nal.size());
            // The length goes in big-endian order in place of the start code: 300 bytes become 00
            // 00 01 2C.
            for (int shift : {24, 16, 8, 0}) tag.body.push_back(static_cast<uint8_t>(n >> shift));
            tag.body.insert(tag.body.end(), nal.begin(), nal.end());
            tags.push_back(std::move(tag));
            ++picture;
        }
    }
    return tags;
}

std::vector<MediaTag> MakeSound(int seconds) {
    std::vector<MediaTag> tags;
    IIS_MP3S_ENC_HANDLE h = nullptr;
    if (IIS_Mp3sEnc_Open(&h, 44100, 64000, 1, 0, 0) != IIS_MP3S_ENC_OK) return tags;
    uint32_t want = 0;
    IIS_Mp3sEnc_Init(h, &want);
    std::vector<uint8_t> bytes;
    std::vector<float> silence(1152, 0.0f);
    uint8_t out[8192];
    // The four extra rounds allow for the rounded division and for output that lags behind the
    // input. For 2 seconds that is 76 + 4 = 80 rounds; the time limit below cuts off any surplus.
    for (int i = 0; i < seconds * 44100 / 1152 + 4; ++i) {
        uint32_t left = static_cast<uint32_t>(silence.size()), next = 0, written = 0;
        IIS_Mp3sEnc_EncodeFrame(h, silence.data(), &left, &next, sizeof out, out, &written);
        bytes.insert(bytes.end(), out, out + written);
    }
    IIS_Mp3sEnc_Free(h);
    size_t pos = 0;
    int frame = 0;
    const uint32_t limit = static_cast<uint32_t>(seconds) * 1000;
    while (pos + 4 <= bytes.size()) {
        mpeg_audio::Header hdr;
        if (!mpeg_audio::read_header(bytes.data() + pos, bytes.size() - pos, hdr)) break;
        int len = mpeg_audio::frame_length(hdr);
        // A length of zero or less would keep the loop from advancing, and a frame cut short at
        // the end is left out.
        if (len <= 0 || pos + static_cast<size_t>(len) > bytes.size()) break;
        // The product is 64 bits wide because it would pass the int range from frame 1865 on, at
        // about 49 seconds.
        uint32_t time = static_cast<uint32_t>(int64_t(frame) * 1152 * 1000 / 44100);
        if (time >= limit) break;
        MediaTag tag{8, time, {0x2E}};  // MP3, 44 kHz, 16-bit, mono
        tag.body.insert(tag.body.end(), bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos) + len);
        tags.push_back(std::move(tag));
        pos += static_cast<size_t>(len);
        ++frame;
    }
    return tags;
}

}  // namespace

std::vector<MediaTag> MakeMedia(int seconds) {
    auto video = MakeVideo(seconds);
    auto sound = MakeSound(seconds);
    std::vector<MediaTag> all;
    size_t v = 0, a = 0;
    // The sequence header goes first whatever its time.
    if (!video.empty()) all.push_back(video[v++]);
    while (v < video.size() || a < sound.size()) {
        // The bounds are tested before either list is indexed, and once one runs out the rest of
        // the other follows. A clip starts with the header, sound 0, picture 0, sound 26, picture
        // 33.
        bool takeSound = a < sound.size() && (v >= video.size() || sound[a].time <= video[v].time);
        all.push_back(takeSound ? sound[a++] : video[v++]);
    }
    return all;
}

int CountType(const std::vector<MediaTag>& tags, int type) {
    return static_cast<int>(std::count_if(tags.begin(), tags.end(), [&](const MediaTag& t) { return t.type == type; }));
}

ProbeResult ProbeRecording(const std::string& path) {
    ProbeResult r;
    std::string out, err;
    int rc = test_support::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name", "-of", "csv=p=0", path},
                                      path + ".streams", out, path + ".err", err);
    if (rc != 0) {
        r.error = "ffprobe failed: " + err;
        return r;
    }
    std::istringstream streams(out);
    for (std::string line; std::getline(streams, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        // Each line has the codec name before the stream type, as in "h264,video". Any type but
        // video is taken as the sound.
        std::string name = line.substr(0, comma), type = line.substr(comma + 1);
        (type == "video" ? r.videoCodec : r.audioCodec) = name;
    }
    rc = test_support::RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts", "-of", "csv=p=0", path},
                                  path + ".packets", out, path + ".err", err);
    if (rc != 0) {
        r.error = "ffprobe packets failed: " + err;
        return r;
    }
    // Starts below zero so that a first packet at time 0 counts as rising; after that, equal times
    // fail too.
    long lastVideo = -1, lastAudio = -1;
    std::istringstream packets(out);
    for (std::string line; std::getline(packets, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::string type = line.substr(0, comma);
        long pts = std::strtol(line.c_str() + comma + 1, nullptr, 10);
        if (type == "video") {
            ++r.videoPackets;
            if (pts <= lastVideo) r.videoTimesRise = false;
            lastVideo = pts;
        } else if (type == "audio") {
            ++r.audioPackets;
            if (pts <= lastAudio) r.audioTimesRise = false;
            lastAudio = pts;
        }
    }
    rc = test_support::RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, path + ".decode", out);
    r.decodes = rc == 0 && out.empty();
    if (!r.decodes) r.error = "ffmpeg: " + out;
    // Set only after both ffprobe runs succeeded. A failed decode still counts as run and shows in
    // decodes and error.
    r.ran = true;
    std::remove((path + ".streams").c_str());
    std::remove((path + ".packets").c_str());
    std::remove((path + ".err").c_str());
    std::remove((path + ".decode").c_str());
    return r;
}

void ExpectNginxRecording(const std::string& prefix, const std::string& name, const std::vector<MediaTag>& media) {
    SCOPED_TRACE(name);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Opened anew each turn to read the whole log; a log that does not exist yet gives empty
        // text and another try.
        std::ifstream log(prefix + "/access.log");
        std::stringstream text;
        text << log.rdbuf();
        if (text.str().find("PUBLISH") != std::string::npos) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nginx never ended the publishing session";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ProbeResult probe = ProbeRecording(prefix + "/rec/" + name + ".flv");
    ASSERT_TRUE(probe.ran) << probe.error;
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.audioCodec, "mp3");
    EXPECT_EQ(probe.videoPackets, CountType(media, 9) - 1);  // the sequence header is no packet
    EXPECT_EQ(probe.audioPackets, CountType(media, 8));
    EXPECT_TRUE(probe.videoTimesRise);
    EXPECT_TRUE(probe.audioTimesRise);
    EXPECT_TRUE(probe.decodes) << probe.error;
}

}  // namespace rtmp_test
