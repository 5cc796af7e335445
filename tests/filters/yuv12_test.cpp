// The YV12 converter: RGB frames flipped by their row order, packed 4:2:2 frames through the plain
// and processor-level routines, the YV12 and I420 plane orders, and the formats it offers.
#include "filters/yuv12.h"

#include "video_rig.h"

namespace {

using namespace filters_test;
using brixds::IYUV12;

com_ptr<IBaseFilter> make_yuv12() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::CreateInstanceYUV12(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

struct Yuv12Rig : VideoRig {
    Yuv12Rig() : VideoRig(make_yuv12()) { EXPECT_EQ(filter.QueryInterface(yuv), S_OK); }
    com_ptr<IYUV12> yuv;
};

struct Yuv {
    BYTE y, u, v;
};

// A 2 x 2 block, its upper row of one colour (blue, green, red) and its lower row of another,
// through the plain codec converter: the upper luma and the block's chroma, which the filter must
// give for every such block.
Yuv reference(const BYTE (&upper)[3], const BYTE (&lower)[3]) {
    const BYTE block[16] = {upper[0], upper[1], upper[2], 0, upper[0], upper[1], upper[2], 0,
                            lower[0], lower[1], lower[2], 0, lower[0], lower[1], lower[2], 0};
    BYTE y[4], u, v;
    CC_RGB32toYV12_C(block, 2, 2, y, &u, &v, 8, 2);
    return {y[0], u, v};
}

constexpr BYTE kRed[3] = {0, 0, 255}, kBlue[3] = {255, 0, 0};

// A frame whose first stored row is red and the rest blue.
std::vector<BYTE> red_then_blue(int w, int h, int bytesPerPixel) {
    const int stride = (w * bytesPerPixel + 3) / 4 * 4;
    std::vector<BYTE> frame(std::size_t(stride) * h, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) std::copy_n(row == 0 ? kRed : kBlue, 3, &frame[std::size_t(row) * stride + std::size_t(x) * bytesPerPixel]);
    return frame;
}

// Catches: a bottom-up frame left upside down, a top-down one flipped, chroma rows flipped apart
// from luma, and the U and V planes exchanged in either order.
TEST(Yuv12, RgbFramesLandTopDownInTheChosenPlaneOrder) {
    struct Case {
        GUID sub;
        int bytesPerPixel;
        bool bottomUp;
        GUID format;
        std::size_t uAt, vAt;
    } cases[] = {
        {MEDIASUBTYPE_RGB24, 3, true, MEDIASUBTYPE_YV12, 96000, 76800},
        {MEDIASUBTYPE_RGB32, 4, false, MEDIASUBTYPE_YV12, 96000, 76800},
        {MEDIASUBTYPE_RGB32, 4, true, MEDIASUBTYPE_I420, 76800, 96000},
        {MEDIASUBTYPE_RGB24, 3, false, MEDIASUBTYPE_IYUV, 76800, 96000},
    };
    const Yuv red = reference(kRed, kBlue), blue = reference(kBlue, kBlue);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sub << (c.bottomUp ? " bottom-up" : " top-down"));
        Yuv12Rig rig;
        ASSERT_EQ(rig.yuv->set_format(c.format), S_OK);
        kaze::DS::MediaType type(c.sub, 320, 240, 333333);
        if (!c.bottomUp) kaze::ds_bitmapinfoheader(type)->biHeight = -240;
        ASSERT_EQ(rig.connect(type), S_OK);
        EXPECT_EQ(rig.output_type().subtype, c.format);

        std::vector<BYTE> out;
        ASSERT_EQ(rig.run(red_then_blue(320, 240, c.bytesPerPixel), out), S_OK);
        ASSERT_EQ(out.size(), 115200u);
        // The first stored row is the picture's bottom row when the frame is bottom-up.
        const int redRow = c.bottomUp ? 239 : 0;
        for (int row = 0; row < 240; ++row) {
            const BYTE want = row == redRow ? red.y : blue.y;
            ASSERT_EQ(out[std::size_t(row) * 320], want) << "luma row " << row;
            ASSERT_EQ(out[std::size_t(row) * 320 + 319], want) << "luma row " << row;
        }
        for (int row = 0; row < 120; ++row) {
            const bool mixed = row == redRow / 2;
            ASSERT_EQ(out[c.uAt + std::size_t(row) * 160], mixed ? red.u : blue.u) << "U row " << row;
            ASSERT_EQ(out[c.vAt + std::size_t(row) * 160 + 159], mixed ? red.v : blue.v) << "V row " << row;
        }
    }
}

// Catches: widths not a multiple of 8 sent to the processor-level YUY2 routine, YVYU chroma left in
// YUY2 places, packed frames flipped by a positive height, and any byte differing from the plain
// codec converters.
TEST(Yuv12, PackedFramesMatchThePlainConverters) {
    struct Case {
        GUID sub;
        int width;
        CCConvertFunc plain;
        bool swap;
        CCConvertFunc chosen;
    } cases[] = {
        {MEDIASUBTYPE_YUY2, 340, CC_YUY2toYV12_C, false, brixds::YUY2toYV12_},
        {MEDIASUBTYPE_YUY2, 352, CC_YUY2toYV12_C, false, YUY2toYV12},
        {MEDIASUBTYPE_YVYU, 352, CC_YUY2toYV12_C, true, YUY2toYV12},
        {MEDIASUBTYPE_YVYU, 340, CC_YUY2toYV12_C, true, brixds::YUY2toYV12_},
        {MEDIASUBTYPE_UYVY, 340, CC_UYVYtoYV12_C, false, UYVYtoYV12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sub << " width " << c.width);
        Yuv12Rig rig;  // binds the converter slots
        const brixds::PackedConversion chosen = brixds::packed_conversion(c.sub, c.width);
        EXPECT_EQ(chosen.routine, c.chosen);
        EXPECT_EQ(chosen.swap_chroma, c.swap);

        const int w = c.width, h = 32;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(c.sub, w, h, 400000)), S_OK);
        std::vector<BYTE> in(std::size_t(w) * 2 * h);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = pattern(i);
        std::vector<BYTE> out;
        ASSERT_EQ(rig.run(in, out), S_OK);

        std::vector<BYTE> want(std::size_t(w) * h * 3 / 2);
        BYTE* y = want.data();
        BYTE* v = y + w * h;  // YV12 order
        BYTE* u = v + w * h / 4;
        c.plain(in.data(), w, h, y, c.swap ? v : u, c.swap ? u : v, w * 2, w);
        EXPECT_EQ(out, want);
    }
}

// Catches: YVYU decoded with the wrong chroma order relative to YUY2 of the same bytes.
TEST(Yuv12, YvyuIsYuy2WithTheChromaPlanesExchanged) {
    const int w = 64, h = 16;
    std::vector<BYTE> in(std::size_t(w) * 2 * h);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = pattern(i);
    std::vector<BYTE> yuy2, yvyu;
    for (auto [sub, out] : {std::pair{MEDIASUBTYPE_YUY2, &yuy2}, std::pair{MEDIASUBTYPE_YVYU, &yvyu}}) {
        Yuv12Rig rig;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(sub, w, h, 400000)), S_OK);
        ASSERT_EQ(rig.run(in, *out), S_OK);
    }
    const std::size_t luma = std::size_t(w) * h, chroma = luma / 4;
    EXPECT_TRUE(std::equal(yuy2.begin(), yuy2.begin() + luma, yvyu.begin()));
    EXPECT_TRUE(std::equal(yuy2.begin() + luma, yuy2.begin() + luma + chroma, yvyu.begin() + luma + chroma));
    EXPECT_TRUE(std::equal(yuy2.begin() + luma + chroma, yuy2.end(), yvyu.begin() + luma));
    EXPECT_FALSE(std::equal(yuy2.begin() + luma, yuy2.begin() + luma + chroma, yuy2.begin() + luma + chroma));
}

// Catches: a proposal at the wrong size or frame time, lists that do not follow the connections, and
// a selected format whose frames would not fit the output buffers.
TEST(Yuv12, OffersTheSelectedPlanarFormatOnly) {
    Yuv12Rig rig;
    std::vector<kaze::DS::MediaType> formats;
    ASSERT_EQ(rig.yuv->get_formats(&formats), S_OK);
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[1].subtype, MEDIASUBTYPE_I420);
    EXPECT_EQ(kaze::ds_width(formats[1]), 0);

    EXPECT_EQ(rig.yuv->set_format(MEDIASUBTYPE_RGB32), E_INVALIDARG);
    EXPECT_EQ(rig.yuv->set_format(MEDIASUBTYPE_YUY2), E_INVALIDARG);
    GUID format{};
    ASSERT_EQ(rig.yuv->get_format(&format), S_OK);
    EXPECT_EQ(format, MEDIASUBTYPE_YV12);

    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_UYVY, 320, 240, 333333)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    ASSERT_EQ(rig.yuv->get_formats(&formats), S_OK);
    ASSERT_EQ(formats.size(), 3u);
    EXPECT_EQ(formats[2].subtype, MEDIASUBTYPE_IYUV);
    EXPECT_EQ(kaze::ds_sample_size(formats[2]), 115200u);
    ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, nullptr), S_OK);
    const kaze::DS::MediaType offered = rig.output_type();
    EXPECT_EQ(offered.subtype, MEDIASUBTYPE_YV12);
    EXPECT_EQ(kaze::ds_width(offered), 320);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(offered)->biHeight, 240);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(offered)->biBitCount, 12);
    EXPECT_EQ(kaze::ds_framerate(offered), 333333);
    EXPECT_EQ(offered.lSampleSize, 115200);
    ASSERT_EQ(rig.yuv->get_formats(&formats), S_OK);
    EXPECT_EQ(formats.size(), 1u);

    // A saved format that names something else is refused at the next connection.
    rig.out->Disconnect();
    rig.sink->in->Disconnect();
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    MemoryStream stream;
    stream.bytes.assign(reinterpret_cast<const BYTE*>(&MEDIASUBTYPE_RGB24), reinterpret_cast<const BYTE*>(&MEDIASUBTYPE_RGB24) + 16);
    ASSERT_EQ(persist->Load(&stream), S_OK);
    EXPECT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
}

}  // namespace
