// The 4:2:0 conversion filter: bottom-up RGB32 for a preview renderer, both source plane orders,
// the blit of a type an output sample carries, empty samples, and how its output type is agreed.
#include "filters/yuv12_conversion.h"

#include "filters/renderer.h"
#include "video_rig.h"

namespace {

using namespace filters_test;
using brixds::IYUV12Conversion;

com_ptr<IBaseFilter> make_conversion() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::CreateInstanceYUV12Conversion(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())),
              S_OK);
    return f;
}

struct ConversionRig : VideoRig {
    ConversionRig() : VideoRig(make_conversion()) { EXPECT_EQ(filter.QueryInterface(conversion), S_OK); }
    com_ptr<IYUV12Conversion> conversion;
};

// A 4:2:0 frame in YV12 (V first) or I420 (U first) order: luma row 0 white, the rest black, and
// nearly grey chroma planes of distinct bytes, the same U and V data in either order.
std::vector<BYTE> planar_frame(int w, int h, bool uFirst) {
    const std::size_t luma = std::size_t(w) * h, chroma = luma / 4;
    std::vector<BYTE> f(luma + 2 * chroma, 16);
    std::fill_n(f.begin(), w, BYTE(235));
    for (std::size_t i = 0; i < chroma; ++i) {
        const BYTE u = BYTE(120 + i % 16), v = BYTE(136 - i % 13);
        f[luma + (uFirst ? 0 : chroma) + i] = u;
        f[luma + (uFirst ? chroma : 0) + i] = v;
    }
    return f;
}

// Catches: a preview that comes out upside down or at the wrong size, or a connection that is not
// the RGB32 bottom-up type the renderer ends up with when nobody names one.
TEST(Yuv12Conversion, Yv12ReachesARendererAsBottomUpRgb32) {
    com_ptr<IBaseFilter> renderer;
    ASSERT_EQ(brixds::CreateInstanceRenderer(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(renderer.out())),
              S_OK);
    ConversionRig rig;
    rig.graph->AddFilter(renderer, L"Input Video Renderer");
    com_ptr<IPin> rendererIn;
    renderer->FindPin(L"Input", rendererIn.out());
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_YV12, 320, 240, 333333)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rendererIn, nullptr), S_OK);

    const kaze::DS::MediaType type = rig.output_type();
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(kaze::ds_width(type), 320);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(type)->biHeight, 240);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(type)->biCompression, 0u);
    EXPECT_EQ(kaze::ds_sample_size(type), 307200u);
    EXPECT_EQ(kaze::ds_framerate(type), 333333);

    std::vector<BYTE> shown;
    com_ptr<IVideoWindow> window;
    ASSERT_EQ(renderer.QueryInterface(window), S_OK);
    window->SetDisplayCallback(true, {}, [&](IMediaSample* s) {
        BYTE* p = nullptr;
        s->GetPointer(&p);
        shown.assign(p, p + s->GetActualDataLength());
    });
    ASSERT_EQ(renderer->Run(0), S_OK);
    ASSERT_EQ(rig.filter->Run(0), S_OK);
    const std::vector<BYTE> in = planar_frame(320, 240, false);
    LoosePool pool(LONG(in.size()));
    com_ptr<IMediaSample> s = pool.take();
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::copy(in.begin(), in.end(), p);
    s->SetActualDataLength(LONG(in.size()));
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(rig.in.QueryInterface(input), S_OK);
    ASSERT_EQ(input->Receive(s), S_OK);

    ASSERT_EQ(shown.size(), 307200u);
    // The picture's white top row is the last stored row; every other row is dark.
    const std::size_t last = 239 * 1280;
    for (std::size_t x = 0; x < 1280; x += 4) {
        ASSERT_GT(shown[last + x + 1], 200) << x;
        ASSERT_LT(shown[x + 1], 60) << x;
        ASSERT_LT(shown[last - 1280 + x + 1], 60) << x;
    }
    renderer->Stop();
    rig.filter->Stop();
    rig.out->Disconnect();
    rendererIn->Disconnect();
}

// Catches: the chroma planes of I420 and YV12 read from each other's places.
TEST(Yuv12Conversion, I420AndYv12WithTheSamePlanesGiveTheSamePicture) {
    std::vector<BYTE> pictures[3];
    const GUID subs[3] = {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV};
    for (int i = 0; i < 3; ++i) {
        ConversionRig rig;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(subs[i], 64, 32, 400000)), S_OK);
        ASSERT_EQ(rig.run(planar_frame(64, 32, subs[i] != MEDIASUBTYPE_YV12), pictures[i]), S_OK);
        ASSERT_EQ(pictures[i].size(), 64u * 32 * 4);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_EQ(pictures[1], pictures[2]);
    // The same frame read in the other order is another picture: the test sees the chroma.
    ConversionRig rig;
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_YV12, 64, 32, 400000)), S_OK);
    std::vector<BYTE> swapped;
    ASSERT_EQ(rig.run(planar_frame(64, 32, true), swapped), S_OK);
    EXPECT_NE(swapped, pictures[0]);
}

// Catches: a carried output type blitted with the connection's pitch or plane places, and a key
// without a blitter called anyway.
TEST(Yuv12Conversion, TypeCarriedByTheOutputSampleChoosesTheBlit) {
    ConversionRig rig;
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_I420, 320, 240, 400000)), S_OK);
    ASSERT_EQ(rig.filter->Pause(), S_OK);
    const std::vector<BYTE> in = planar_frame(320, 240, true);
    LoosePool inPool(LONG(in.size())), outPool(307200);
    com_ptr<IMediaSample> s = inPool.take();
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::copy(in.begin(), in.end(), p);
    REFERENCE_TIME t0 = 0, t1 = 1;
    s->SetTime(&t0, &t1);

    struct Case {
        GUID carried;
        HRESULT result;
    } cases[] = {{MEDIASUBTYPE_YV12, S_OK}, {MEDIASUBTYPE_YVYU, VFW_E_INVALIDMEDIATYPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.carried);
        com_ptr<IMediaSample> o = outPool.take();
        BYTE* q = nullptr;
        o->GetPointer(&q);
        std::fill_n(q, 307200, BYTE(0xEE));
        kaze::DS::MediaType carried(c.carried, 320, 240, 400000);
        ASSERT_EQ(o->SetMediaType(&carried), S_OK);
        EXPECT_EQ(rig.impl().transform(s, o), c.result);
        if (c.result != S_OK) {
            EXPECT_TRUE(std::all_of(q, q + 307200, [](BYTE b) { return b == 0xEE; }));
            continue;
        }
        // Pitch 320: luma as it was, then V at 76,800 and U 19,200 bytes after it.
        EXPECT_TRUE(std::equal(in.begin(), in.begin() + 76800, q));
        EXPECT_TRUE(std::equal(in.begin() + 96000, in.end(), q + 76800));
        EXPECT_TRUE(std::equal(in.begin() + 76800, in.begin() + 96000, q + 96000));
        EXPECT_EQ(o->GetActualDataLength(), 115200);
    }
}

// Catches: an empty sample converted or delivered, and a refusal reported upstream for it.
TEST(Yuv12Conversion, EmptySamplesAreDropped) {
    ConversionRig rig;
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_YV12, 64, 32, 400000)), S_OK);
    ASSERT_EQ(rig.filter->Run(0), S_OK);
    ASSERT_EQ(rig.sink->Run(0), S_OK);
    LoosePool pool(64 * 32 * 3 / 2);
    com_ptr<IMemInputPin> input;
    ASSERT_EQ(rig.in.QueryInterface(input), S_OK);
    com_ptr<IMediaSample> s = pool.take();
    REFERENCE_TIME t0 = 0, t1 = 1;
    s->SetTime(&t0, &t1);
    s->SetActualDataLength(0);
    EXPECT_EQ(input->Receive(s), S_OK);
    EXPECT_TRUE(rig.sink->got().empty());
    s->SetActualDataLength(64 * 32 * 3 / 2);
    EXPECT_EQ(input->Receive(s), S_OK);
    EXPECT_EQ(rig.sink->got().size(), 1u);
    rig.sink->Stop();
}

// Catches: a proposal the filter cannot blit accepted, a failed agreement leaving the pin half
// connected, and a receiving pin's type of another size taken over the filter's own.
TEST(Yuv12Conversion, OutputTypeAgreement) {
    ConversionRig rig;
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_YV12, 320, 240, 333333)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);

    const kaze::DS::MediaType rgb24(MEDIASUBTYPE_RGB24, 320, 240, 333333);
    EXPECT_EQ(rig.out->Connect(rig.sink->in, &rgb24), VFW_E_TYPE_NOT_ACCEPTED);

    rig.sink->in->m_accept = kaze::DS::MediaType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL, 0, false);
    EXPECT_EQ(rig.out->Connect(rig.sink->in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    com_ptr<IPin> peer;
    EXPECT_EQ(rig.out->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(rig.out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);

    rig.sink->in->m_accept = kaze::DS::MediaType();
    rig.sink->in->m_offered = {kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 640, 480, 333333)};
    ASSERT_EQ(rig.out->Connect(rig.sink->in, nullptr), S_OK);
    EXPECT_EQ(kaze::ds_width(rig.output_type()), 320);
    EXPECT_EQ(kaze::ds_width(rig.sink->in->m_mt), 320);

    std::vector<kaze::DS::MediaType> formats;
    ASSERT_EQ(rig.conversion->get_formats(&formats), S_OK);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(kaze::ds_width(formats[0]), 320);
}

}  // namespace
