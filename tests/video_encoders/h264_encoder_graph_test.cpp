// The H.264 encoder filter with the real kit: three sizes encoded from one multi-size input, each
// stream written as an Annex B file that the system's decoder plays without an error, at its size,
// with composition offsets that put the pictures back in source order at unique times, although
// the input times are uneven (skipped frames, a short interval).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "filters/renderer.h"
#include "h264_filter_rig.h"
#include "h264_test_support.h"

namespace {

using h264filter_test::H264Rig;
using kaze::com_ptr;
using h264filter_test::Packet;
using h264filter_test::packet;

constexpr REFERENCE_TIME kFrame = 333333;
constexpr int kFrames = 30;

// Input times as a loaded machine's camera gives them: frames skipped after the 5th and the 17th
// (doubled intervals) and a short interval after the 10th.
REFERENCE_TIME input_time(int k) {
    REFERENCE_TIME t = 0;
    for (int j = 0; j < k; ++j) t += j == 5 || j == 17 ? 2 * kFrame : j == 10 ? kFrame / 3 : kFrame;
    return t;
}

// The parameter sets of an AVC decoder configuration record, each led by a start code.
std::vector<uint8_t> parameter_sets(const std::vector<uint8_t>& record) {
    std::vector<uint8_t> out;
    std::size_t at = 5;
    auto take = [&](int count) {
        for (int k = 0; k < count && at + 2 <= record.size(); ++k) {
            const std::size_t n = std::size_t(record[at]) << 8 | record[at + 1];
            at += 2;
            EXPECT_LE(at + n, record.size());
            if (at + n > record.size()) return;
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), record.begin() + long(at), record.begin() + long(at + n));
            at += n;
        }
    };
    if (record.size() < 6) return out;
    take(record[at++] & 0x1F);
    if (at < record.size()) take(record[at++]);
    return out;
}

class H264Graph : public ::testing::TestWithParam<H264Profiles> {};

TEST_P(H264Graph, ThreeSizesDecodeInSourceOrder) {
    if (!h264test::ProgramAvailable("ffmpeg") || !h264test::ProgramAvailable("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe not installed: cannot check that the streams decode";
    H264Rig rig(false);
    H264Profiles profiles[3] = {GetParam(), GetParam(), GetParam()};
    int kbps[3] = {800, 400, 150};
    ASSERT_EQ(rig.h264->set_OutputStreams(3), S_OK);
    ASSERT_EQ(rig.h264->set_Profiles(3, profiles), S_OK);
    ASSERT_EQ(rig.h264->set_TargetBitRates(3, kbps), S_OK);
    ASSERT_EQ(rig.connect({{640, 480}, {320, 240}, {160, 120}}, MEDIASUBTYPE_YV12, kFrame), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    for (int k = 0; k < kFrames; ++k) ASSERT_EQ(rig.push(input_time(k), input_time(k + 1), k), S_OK);

    // Everything ready leaves in one pass of the worker; wait until the last stream stops growing.
    std::size_t last = 0;
    auto steady = std::chrono::steady_clock::now();
    const auto until = steady + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const std::size_t n = rig.sinks[2]->got().size();
        if (n != last) last = n, steady = std::chrono::steady_clock::now();
        if (n > 20 && std::chrono::steady_clock::now() - steady > std::chrono::milliseconds(300)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rig.stop();

    const std::string dir = h264test::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::size_t delivered = 0;
    for (std::size_t s = 0; s < 3; ++s) {
        const auto got = rig.sinks[s]->got();
        if (s == 0) delivered = got.size();
        EXPECT_EQ(got.size(), delivered) << "streams leave in step";
        ASSERT_GT(got.size(), 20u);
        const Packet config = packet(got[0]);
        ASSERT_EQ(config.type, 0);
        EXPECT_EQ(config.body[1], GetParam() == H264_MAIN ? 77 : 66);  // profile

        // The same record as the filter builds on request.
        unsigned char* record = nullptr;
        int length = 0;
        ASSERT_EQ(rig.h264->get_AVCDecoderConfig(int(s), &record, &length), S_OK);
        EXPECT_EQ(std::vector<uint8_t>(record, record + length), config.body);
        delete[] record;

        // Annex B: the parameter sets, then every picture; where each picture starts.
        std::vector<uint8_t> file = parameter_sets(config.body);
        std::vector<std::size_t> starts;
        std::vector<int64_t> presentation;
        for (std::size_t k = 1; k < got.size(); ++k) {
            const Packet p = packet(got[k]);
            ASSERT_EQ(p.type, 1);
            EXPECT_EQ(got[k].start, input_time(int(k) - 1));
            EXPECT_EQ(got[k].sync, (p.body[0] & 0x1F) == 5);
            starts.push_back(file.size());
            presentation.push_back(got[k].start / 10000 + p.offset);
            file.insert(file.end(), {0, 0, 0, 1});
            file.insert(file.end(), p.body.begin(), p.body.end());
        }
        const std::string path = dir + "/stream" + std::to_string(s) + ".264";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

        std::string log;
        EXPECT_EQ(h264test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"},
                                       dir + "/ffmpeg.txt", log),
                  0)
            << log;
        EXPECT_EQ(log, "");
        std::string probe;
        ASSERT_EQ(h264test::RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=width,height,nb_read_frames", "-of", "csv=p=0", path},
                                       dir + "/ffprobe.txt", probe),
                  0)
            << probe;
        EXPECT_EQ(probe, std::to_string(rig.sizes[s].width) + "," + std::to_string(rig.sizes[s].height) + "," +
                             std::to_string(starts.size()) + "\n");

        // The decoder's output order, by where each shown picture starts in the file: presentation
        // times rise strictly along it, each the time of the input after the one the picture
        // shows (the last B picture may still have been in the kit at the stop).
        std::string frames;
        ASSERT_EQ(h264test::RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=pkt_pos", "-of", "csv=p=0", path},
                                       dir + "/frames.txt", frames),
                  0)
            << frames;
        std::istringstream lines(frames);
        std::string line;
        std::vector<int64_t> shown;
        while (std::getline(lines, line)) {
            if (line.empty()) continue;
            const std::size_t pos = std::stoul(line);
            std::size_t k = 0;
            while (k + 1 < starts.size() && starts[k + 1] <= pos) ++k;
            shown.push_back(presentation[k]);
        }
        ASSERT_EQ(shown.size(), starts.size());
        std::set<int64_t> inputs;
        for (int k = 1; k <= kFrames; ++k) inputs.insert(input_time(k) / 10000);
        for (std::size_t k = 0; k < shown.size(); ++k) {
            EXPECT_TRUE(inputs.count(shown[k])) << "stream " << s << " shown picture " << k << " at " << shown[k];
            if (k) {
                EXPECT_GT(shown[k], shown[k - 1]) << "stream " << s << " shown picture " << k;
            }
            if (k + 1 < shown.size()) {
                EXPECT_EQ(shown[k], input_time(int(k) + 1) / 10000) << "stream " << s << " shown picture " << k;
            }
        }
        std::remove(path.c_str());
    }
    std::remove((dir + "/ffmpeg.txt").c_str());
    std::remove((dir + "/ffprobe.txt").c_str());
    std::remove((dir + "/frames.txt").c_str());
    rmdir(dir.c_str());
}

// The kit's reconstructed pictures of the chosen stream reach the preview renderer as RGB32, and
// follow a change of the chosen stream while running.
TEST(H264GraphPreview, PreviewShowsTheChosenStream) {
    H264Rig rig(false);
    ASSERT_EQ(rig.connect({{320, 240}, {160, 120}}, MEDIASUBTYPE_YV12, kFrame), S_OK);
    com_ptr<IBaseFilter> renderer;
    const com_ptr<IVideoWindow> window = rig.connect_renderer(renderer);
    ASSERT_TRUE(window);
    std::mutex m;
    std::vector<int> sizes;
    auto count = [&] {
        std::lock_guard<std::mutex> hold(m);
        return sizes.size();
    };
    window->SetDisplayCallback(true, nullptr, [&](IMediaSample* s) {
        std::lock_guard<std::mutex> hold(m);
        sizes.push_back(s->GetActualDataLength());
    });
    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(rig.run(), S_OK);
    int frame = 0;
    // Pictures leave on the preview pin's own thread: frames go on until enough arrived.
    auto push_until = [&](std::size_t pictures) {
        while (count() < pictures) {
            ASSERT_LT(frame, 400) << "no preview picture";
            ASSERT_EQ(rig.push(frame * kFrame, (frame + 1) * kFrame, frame), S_OK);
            ++frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    push_until(2);
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_EQ(sizes.front(), 320 * 240 * 4);
    }
    ASSERT_EQ(rig.h264->set_PreviewIndex(1), S_OK);
    const std::size_t before = count();
    push_until(before + 4);
    {
        std::lock_guard<std::mutex> hold(m);
        EXPECT_EQ(sizes.back(), 160 * 120 * 4);
    }
    rig.stop();
    renderer->Stop();
    rig.graph->RemoveFilter(renderer);
}

INSTANTIATE_TEST_SUITE_P(Profiles, H264Graph, ::testing::Values(H264_BASELINE, H264_MAIN),
                         [](const ::testing::TestParamInfo<H264Profiles>& i) {
                             return std::string(i.param == H264_MAIN ? "main" : "baseline");
                         });

}  // namespace
