// The whole video road of a live session in one graph: the built-in test pattern through the tee,
// the frame-rate controller, the YV12 converter, crop, deinterlace, resize to four sizes (one the
// cropped input's, passed on uncopied) and the multi-size frame-rate controller into the VP6 or the
// H.264 encoder, with the input preview and the encoder's preview on renderers. It runs, stops and
// runs again; every stream of each run decodes (VP6 with our decoder, H.264 with the system's), its
// times rise, and the frame number burned into the pattern reads back strictly rising from the
// decoded pictures of every stream.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "capture/video_source_filter.h"
#include "filters/crop.h"
#include "filters/deinterlace.h"
#include "filters/fps_controller.h"
#include "filters/inf_tee.h"
#include "filters/renderer.h"
#include "filters/resize.h"
#include "filters/yuv12.h"
#include "filters/yuv12_conversion.h"
#include "h264_filter_rig.h"
#include "h264_test_support.h"
#include "platform/capture_devices/synthetic_devices.h"
#include "platform/capture_devices/test_pattern.h"
#include "platform/h264_kit/h264_kit.h"

namespace {

using kaze::com_ptr;
using vp6filter_test::Got;
using vp6filter_test::StreamSink;

constexpr int kCaptureWidth = 640, kCaptureHeight = 480;
constexpr int kCropBottom = 16;  // the top left corner, where the frame number is, stays
constexpr REFERENCE_TIME kFrame = 333333;
constexpr int kStreams = 4;
const brixds::IResize::tSize kSizes[kStreams] = {
    {kCaptureWidth, kCaptureHeight - kCropBottom}, {480, 360}, {320, 240}, {160, 120}};

enum class Codec { vp6, h264_baseline, h264_main };

template <class Make>
com_ptr<IBaseFilter> make(Make m) {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(m(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

com_ptr<IPin> pin(IBaseFilter* f, const wchar_t* id) {
    com_ptr<IPin> p;
    EXPECT_EQ(f->FindPin(id, p.out()), S_OK) << std::string(id, id + std::wcslen(id));
    return p;
}

// The frame numbers read from decoded luma planes, in display order.
int64_t frame_number(const uint8_t* luma, int stride, int w, int h) {
    return capdev::ReadFrameNumberFromLuma(luma, stride, w, h, kCaptureWidth, kCaptureHeight - kCropBottom,
                                           kCaptureWidth, kCaptureHeight);
}

std::vector<int64_t> vp6_numbers(const std::vector<Got>& got, int w, int h) {
    std::vector<int64_t> numbers;
    PB_INSTANCE* pbi = nullptr;
    EXPECT_EQ(VP6_StartDecoder(&pbi, w, h), 0);
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(VP6_DecodeFrameToYUV(pbi, got[k].bytes.data(), int32_t(got[k].bytes.size())), 0) << "frame " << k;
        const BrixYV12Buffer& d = pbi->fs.lastFrame;
        numbers.push_back(frame_number(d.lumaStart, d.lumaStride, w, h));
    }
    VP6_StopDecoder(&pbi);
    return numbers;
}

std::vector<int64_t> h264_numbers(const std::vector<Got>& got, int w, int h, const std::string& dir, int stream) {
    std::vector<int64_t> numbers;
    std::vector<uint8_t> file;
    for (const Got& g : got) {
        const h264filter_test::Packet p = h264filter_test::packet(g);
        if (p.type == 0) {
            // The parameter sets from the record, each after a start code.
            const std::vector<uint8_t>& r = p.body;
            std::size_t at = 5;
            for (int group = 0; group < 2 && at < r.size(); ++group) {
                const int count = group == 0 ? (r[at++] & 0x1F) : r[at++];
                for (int k = 0; k < count && at + 2 <= r.size(); ++k) {
                    const std::size_t n = std::size_t(r[at]) << 8 | r[at + 1];
                    at += 2;
                    file.insert(file.end(), {0, 0, 0, 1});
                    file.insert(file.end(), r.begin() + long(at), r.begin() + long(std::min(r.size(), at + n)));
                    at += n;
                }
            }
        } else {
            file.insert(file.end(), {0, 0, 0, 1});
            file.insert(file.end(), p.body.begin(), p.body.end());
        }
    }
    const std::string path = dir + "/stream" + std::to_string(stream) + ".264";
    const std::string raw = dir + "/stream" + std::to_string(stream) + ".gray";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    std::string log;
    EXPECT_EQ(h264test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-y", "-i", path, "-fps_mode",
                                    "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", raw},
                                   dir + "/ffmpeg.txt", log),
              0)
        << log;
    EXPECT_EQ(log, "");
    std::ifstream in(raw, std::ios::binary);
    std::vector<uint8_t> luma(std::size_t(w) * h);
    while (in.read(reinterpret_cast<char*>(luma.data()), std::streamsize(luma.size())))
        numbers.push_back(frame_number(luma.data(), w, w, h));
    std::remove(path.c_str());
    std::remove(raw.c_str());
    std::remove((dir + "/ffmpeg.txt").c_str());
    return numbers;
}

class EncodingBranch : public ::testing::TestWithParam<Codec> {};

TEST_P(EncodingBranch, RunsStopsAndRunsAgainWithEveryFrameInOrder) {
    const Codec codec = GetParam();
    if (codec != Codec::vp6 && (!h264test::ProgramAvailable("ffmpeg")))
        GTEST_SKIP() << "ffmpeg not installed: cannot check that the H.264 streams decode";
    // The most samples one input picture can give one stream in one hand-over. The VP6 encoder
    // codes each input picture for every stream and hands each stream its one sample in turn. The
    // H.264 encoder's worker, woken after every input picture, hands each stream the samples whose
    // showing times are known: a reference picture waits until its input has come, and the B
    // pictures coded after it (as many as the kit's preset for the profile puts between
    // references) then go out with it. (The decoder configuration goes out with a run's first
    // picture, long before the stop.)
    h264_v_settings preset{};
    ASSERT_EQ(h264OutVideoDefaults(&preset, codec == Codec::h264_main ? H264_PRESET_MAIN : H264_PRESET_BASELINE, 0),
              H264ERROR_NONE);
    const std::size_t perPicture = codec == Codec::vp6 ? 1 : 1 + std::size_t(preset.num_b_frames);

    com_ptr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstanceFilterGraphManager(IID_IGraphBuilder, reinterpret_cast<void**>(graph.out())), S_OK);
    auto* source = new CVideoSourceFilter(eSourceVideo);
    ASSERT_EQ(source->SetSourceName(capdev::kTestPatternName), S_OK);
    kaze::DS::MediaType captured(MEDIASUBTYPE_RGB32, kCaptureWidth, kCaptureHeight, kFrame);
    ASSERT_EQ(source->VideoPin()->SetFormat(&captured), S_OK);

    com_ptr<IBaseFilter> tee = make(brixds::CreateInstanceInfTee);
    com_ptr<IBaseFilter> pace = make(brixds::CreateInstanceFpsController);
    com_ptr<IBaseFilter> toYV12 = make(brixds::CreateInstanceYUV12);
    com_ptr<IBaseFilter> crop = make(brixds::CreateInstanceCrop);
    com_ptr<IBaseFilter> deinterlace = make(brixds::CreateInstanceDeinterlace);
    com_ptr<IBaseFilter> resize = make(brixds::CreateInstanceResize);
    com_ptr<IBaseFilter> multiPace = make(brixds::CreateInstanceFpsController);
    com_ptr<IBaseFilter> previewYV12 = make(brixds::CreateInstanceYUV12);
    com_ptr<IBaseFilter> toRGB = make(brixds::CreateInstanceYUV12Conversion);
    com_ptr<IBaseFilter> inputRenderer = make(brixds::CreateInstanceRenderer);
    com_ptr<IBaseFilter> outputRenderer = make(brixds::CreateInstanceRenderer);
    com_ptr<IBaseFilter> encoder = codec == Codec::vp6 ? make(brixds::CreateInstanceVP62Glint8E)
                                                       : make(brixds::CreateInstanceH264Compressor);
    const wchar_t* const names[kStreams] = {L"S1", L"S2", L"S3", L"S4"};
    StreamSink* sinks[kStreams];
    std::atomic<long> arrivals{0};
    for (int s = 0; s < kStreams; ++s) {
        sinks[s] = new StreamSink(names[s]);
        sinks[s]->arrivals = &arrivals;
    }

    ASSERT_EQ(graph->AddFilter(source, L"SOURCE"), S_OK);
    graph->AddFilter(tee, L"Infinite Tee");
    graph->AddFilter(pace, L"FPS Controller");
    graph->AddFilter(toYV12, L"YV12 Converter");
    graph->AddFilter(crop, L"Crop");
    graph->AddFilter(deinterlace, L"Deinterlace");
    graph->AddFilter(resize, L"Resize");
    graph->AddFilter(multiPace, L"Multi FPS Controller");
    graph->AddFilter(previewYV12, L"Preview YV12");
    graph->AddFilter(toRGB, L"YUV To RGB");
    graph->AddFilter(inputRenderer, L"Input Preview");
    graph->AddFilter(outputRenderer, L"Output Preview");
    graph->AddFilter(encoder, codec == Codec::vp6 ? L"VP62_GL8 Compressor" : L"H264 Compressor");
    for (int s = 0; s < kStreams; ++s) graph->AddFilter(sinks[s], names[s]);

    com_ptr<brixds::ICrop> cropper;
    ASSERT_EQ(crop.QueryInterface(cropper), S_OK);
    ASSERT_EQ(cropper->set_crop(brixds::tagRECT{0, 0, 0, kCropBottom}), S_OK);
    com_ptr<brixds::IResize> sizer;
    ASSERT_EQ(resize.QueryInterface(sizer), S_OK);
    ASSERT_EQ(sizer->set_preserve_aspect_ratio(false), S_OK);
    ASSERT_EQ(sizer->set_size(kStreams, kSizes), S_OK);
    ASSERT_EQ(sizer->set_OutputStreams(kStreams), S_OK);
    com_ptr<brixds::IFpsController> multi;
    ASSERT_EQ(multiPace.QueryInterface(multi), S_OK);
    ASSERT_EQ(multi->set_MultiMediaSampleSupport(true), S_OK);
    int rates[kStreams] = {900, 700, 400, 200};
    if (codec == Codec::vp6) {
        com_ptr<brixds::IVP62Glint8E2> vp6;
        ASSERT_EQ(encoder.QueryInterface(vp6), S_OK);
        brixds::IVP62Glint8E::tSize sizes[kStreams];
        for (int s = 0; s < kStreams; ++s) sizes[s] = {kSizes[s].width, kSizes[s].height};
        ASSERT_EQ(vp6->set_OutputStreams(kStreams), S_OK);
        ASSERT_EQ(vp6->set_OutputVideoSizes(kStreams, sizes), S_OK);
        ASSERT_EQ(vp6->set_MultiTargetBitRate(kStreams, rates), S_OK);
    } else {
        com_ptr<brixds::IH264Compressor> h264;
        ASSERT_EQ(encoder.QueryInterface(h264), S_OK);
        brixds::IH264Compressor::tSize sizes[kStreams];
        H264Profiles profiles[kStreams];
        for (int s = 0; s < kStreams; ++s) {
            sizes[s] = {kSizes[s].width, kSizes[s].height};
            profiles[s] = codec == Codec::h264_main ? H264_MAIN : H264_BASELINE;
        }
        ASSERT_EQ(h264->set_OutputStreams(kStreams), S_OK);
        ASSERT_EQ(h264->set_TargetBitRates(kStreams, rates), S_OK);
        ASSERT_EQ(h264->set_Profiles(kStreams, profiles), S_OK);
        ASSERT_EQ(h264->set_OutputVideoSizes(kStreams, sizes), S_OK);
    }
    std::atomic<int> inputPictures{0}, outputPictures{0};
    com_ptr<IVideoWindow> window;
    ASSERT_EQ(inputRenderer.QueryInterface(window), S_OK);
    window->SetDisplayCallback(true, nullptr, [&](IMediaSample*) { ++inputPictures; });
    ASSERT_EQ(outputRenderer.QueryInterface(window), S_OK);
    window->SetDisplayCallback(true, nullptr, [&](IMediaSample*) { ++outputPictures; });

    auto connect = [&](IPin* out, IPin* in) { ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK); };
    connect(source->VideoPin(), pin(tee, L"Input"));
    connect(pin(tee, L"Output1"), pin(pace, L"Input"));
    connect(pin(pace, L"Output"), pin(toYV12, L"Input"));
    connect(pin(toYV12, L"Output"), pin(crop, L"Input"));
    connect(pin(crop, L"Output"), pin(deinterlace, L"Input"));
    connect(pin(deinterlace, L"Output"), pin(resize, L"Input"));
    connect(pin(resize, L"Output"), pin(multiPace, L"Input"));
    connect(pin(multiPace, L"Output"), pin(encoder, L"Input"));
    for (int s = 0; s < kStreams; ++s) {
        wchar_t id[20];
        std::swprintf(id, 20, L"Output%d", s + 1);
        connect(pin(encoder, id), sinks[s]->in);
    }
    connect(pin(encoder, L"Preview"), pin(outputRenderer, L"Input"));
    connect(pin(tee, L"Output2"), pin(previewYV12, L"Input"));
    connect(pin(previewYV12, L"Output"), pin(toRGB, L"Input"));
    connect(pin(toRGB, L"Output"), pin(inputRenderer, L"Input"));

    com_ptr<IMediaControl> control;
    ASSERT_EQ(graph.QueryInterface(control), S_OK);
    const std::string dir = h264test::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::size_t seen[kStreams] = {};
    for (int run = 0; run < 2; ++run) {
        const int inputBefore = inputPictures, outputBefore = outputPictures;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(control->Run(), S_OK);
        ASSERT_EQ(source->StartRecord(), S_OK);
        // About two seconds of pictures (more time where the machine is slow), and both previews
        // showing.
        const auto until = began + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until &&
               (std::chrono::steady_clock::now() - began < std::chrono::seconds(2) ||
                sinks[kStreams - 1]->got().size() < seen[kStreams - 1] + 12 || inputPictures == inputBefore ||
                outputPictures == outputBefore))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long stopping = arrivals;
        ASSERT_EQ(control->Stop(), S_OK);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_GT(inputPictures, inputBefore) << "run " << run;
        EXPECT_GT(outputPictures, outputBefore) << "run " << run;

        // Every stream carries the same pictures in the same order: the encoder hands the streams'
        // samples over in step, so the k-th sample of each codes the same input. Where a stream
        // ends is not the encoder's to say: the graph stops the sinks one after another, before the
        // encoder, which goes on delivering to those not yet stopped. So a stream may fall short of
        // the longest, but only by what the stop let through: the samples the longest got once the
        // stop began, and one input picture's hand-over before, which may have been under way then
        // (one thread hands each stream its share in turn): `perPicture` samples at most, however
        // the arrivals fell. A stream that stalled before the stop lacks more. With B pictures
        // a stream that ends on a reference picture lacks the B picture shown before it, so
        // pictures in display order agree only between streams cut at the same sample: each stream
        // is held against as many samples of the longest.
        std::vector<std::vector<Got>> delivered(kStreams);
        std::size_t longest = 0;
        for (int s = 0; s < kStreams; ++s) {
            const std::vector<Got> all = sinks[s]->got();
            delivered[std::size_t(s)].assign(all.begin() + long(seen[s]), all.end());
            seen[s] = all.size();
            if (delivered[std::size_t(s)].size() > delivered[longest].size()) longest = std::size_t(s);
        }
        const auto decode = [&](const std::vector<Got>& got, int s) {
            const int w = kSizes[s].width, h = kSizes[s].height;
            return codec == Codec::vp6 ? vp6_numbers(got, w, h) : h264_numbers(got, w, h, dir, s);
        };
        const std::vector<Got>& reference = delivered[longest];
        const std::vector<int64_t> referenceNumbers = decode(reference, int(longest));
        std::size_t late = 0;
        for (const Got& g : reference) late += g.arrival >= stopping;
        const std::size_t longestBeforeStop = reference.size() - late;
        for (int s = 0; s < kStreams; ++s) {
            const std::vector<Got>& got = delivered[std::size_t(s)];
            EXPECT_LE(reference.size() - got.size(), late + perPicture)
                << "stream " << s << " run " << run << ": " << got.size() << " samples, stream " << longest << " "
                << reference.size() << " (" << longestBeforeStop << " before the stop began, " << late
                << " after); one input picture gives a stream at most " << perPicture;
            // Paced at 30 frames a second: never more than the time allows, and a real run.
            const std::size_t pictures = got.size() - (codec == Codec::vp6 ? 0 : 1);
            EXPECT_GE(pictures, 10u) << "stream " << s << " run " << run;
            EXPECT_LE(double(pictures), seconds * 30 + 3) << "stream " << s << " run " << run;
            for (std::size_t k = 1; k < got.size(); ++k)
                if (codec == Codec::vp6 || k > 1) {
                    EXPECT_GT(got[k].start, got[k - 1].start) << "stream " << s << " sample " << k;
                }
            EXPECT_TRUE(got.front().sync);
            const std::vector<int64_t> numbers = std::size_t(s) == longest ? referenceNumbers : decode(got, s);
            EXPECT_EQ(numbers.size(), pictures) << "stream " << s << " run " << run;
            for (std::size_t k = 0; k < numbers.size(); ++k) {
                EXPECT_GE(numbers[k], 0) << "stream " << s << " run " << run << " picture " << k;
                if (k) {
                    EXPECT_GT(numbers[k], numbers[k - 1]) << "stream " << s << " run " << run << " picture " << k;
                }
            }
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_EQ(got[k].start, reference[k].start) << "stream " << s << " run " << run << " sample " << k;
            const std::vector<int64_t> same =
                got.size() == reference.size()
                    ? referenceNumbers
                    : decode(std::vector<Got>(reference.begin(), reference.begin() + long(got.size())), int(longest));
            EXPECT_EQ(numbers, same) << "stream " << s << " run " << run << " (" << got.size() << " samples, stream "
                                     << longest << " " << reference.size() << ")";
        }
    }
    rmdir(dir.c_str());
    for (auto* s : sinks) graph->RemoveFilter(s);
    graph->RemoveFilter(source);
    graph.reset();
    for (auto* s : sinks) s->Release();
    source->Release();
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncodingBranch,
                         ::testing::Values(Codec::vp6, Codec::h264_baseline, Codec::h264_main),
                         [](const ::testing::TestParamInfo<Codec>& i) {
                             return std::string(i.param == Codec::vp6             ? "vp6"
                                                : i.param == Codec::h264_baseline ? "h264_baseline"
                                                                                  : "h264_main");
                         });

}  // namespace
