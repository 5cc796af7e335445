// The crop filter: derived output sizes, the bytes each format keeps, the types and margins it
// refuses, its settings and their persistence.
#include "filters/crop.h"

#include <climits>

#include "video_rig.h"

namespace {

using namespace filters_test;
using brixds::ICrop;
using brixds::tagRECT;

com_ptr<IBaseFilter> make_crop() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::CreateInstanceCrop(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
    return f;
}

// VideoRig is built first, so the filter already exists when the body asks it for ICrop. The crop
// reference is a member of the derived rig and is therefore released before VideoRig's own
// destructor runs.
struct CropRig : VideoRig {
    CropRig() : VideoRig(make_crop()) { EXPECT_EQ(filter.QueryInterface(crop), S_OK); }
    com_ptr<ICrop> crop;
};

// Each byte is computed from its offset, so a test can work out the expected output by index
// arithmetic on the same buffer it fed in.
std::vector<BYTE> frame(std::size_t n) {
    std::vector<BYTE> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = pattern(i);
    return v;
}

// YV12 at 640 x 480 has 307200 luma bytes, then two chroma planes of 320 x 240 starting at 307200
// and 384000. Margins of 8 and 4 leave 640 - 16 = 624 by 480 - 8 = 472; the chroma planes take
// half of each margin, which leaves 312 x 236.
TEST(Crop, PlanarFrameKeepsTheInnerRectangleOfEachPlane) {
    CropRig rig;
    // Margins have to be set before connecting, because set_crop is refused once the output is
    // connected.
    ASSERT_EQ(rig.crop->set_crop(tagRECT{8, 4, 8, 4}), S_OK);
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_YV12, 640, 480, 400000)), S_OK);
    const kaze::DS::MediaType outType = rig.output_type();
    EXPECT_EQ(kaze::ds_width(outType), 624);
    EXPECT_EQ(kaze::ds_height(outType), 472);
    EXPECT_EQ(kaze::ds_framerate(outType), 400000);

    const std::vector<BYTE> in = frame(640 * 480 * 3 / 2);
    std::vector<BYTE> out;
    ASSERT_EQ(rig.run(in, out), S_OK);
    ASSERT_EQ(out.size(), 624u * 472 * 3 / 2);
    std::vector<BYTE> expected;
    for (int y = 0; y < 472; ++y)
        for (int x = 0; x < 624; ++x) expected.push_back(in[(4 + y) * 640 + 8 + x]);
    for (std::size_t plane : {std::size_t(307200), std::size_t(384000)})
        for (int y = 0; y < 236; ++y)
            for (int x = 0; x < 312; ++x) expected.push_back(in[plane + (2 + y) * 320 + 4 + x]);
    EXPECT_EQ(out, expected);
    // These literal offsets check the loops above independently: two chroma rows and four bytes
    // into the first plane is 307200 + 2 * 320 + 4 = 307844, and the same step into the second
    // gives 384644.
    EXPECT_EQ(out[624 * 472], in[307844]);  // the first chroma byte kept
    EXPECT_EQ(out[624 * 472 + 312 * 236], in[384644]);
    EXPECT_FALSE(rig.preroll_out);
    EXPECT_TRUE(rig.sync_out);
}

TEST(Crop, InterleavedFramesKeepTheirStoredRows) {
    struct Case {
        GUID sub;
        int w, h;
        tagRECT m;
    };
    // The small odd widths make the row padding matter. RGB24 at 5 x 3 with margins 1, 1, 1, 0 has
    // 15 byte rows stored as 16, and the 3 pixels kept take 9 bytes stored as 12.
    for (const Case& c : {Case{MEDIASUBTYPE_RGB24, 5, 3, {1, 1, 1, 0}}, Case{MEDIASUBTYPE_RGB32, 4, 4, {0, 0, 0, 0}},
                          Case{MEDIASUBTYPE_YUY2, 6, 2, {2, 0, 2, 1}}, Case{MEDIASUBTYPE_RGB565, 3, 3, {1, 1, 0, 0}},
                          Case{MEDIASUBTYPE_RGB8, 7, 2, {3, 0, 0, 0}}}) {
        SCOPED_TRACE(c.w * 100 + c.h);
        CropRig rig;
        // With the input flag cleared, the TRUE expected at the end of the loop cannot be a copy
        // of the input's flag.
        rig.sync_in = FALSE;
        ASSERT_EQ(rig.crop->set_crop(c.m), S_OK);
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(c.sub, c.w, c.h, 0)), S_OK);
        const int wOut = c.w - c.m.left - c.m.right, hOut = c.h - c.m.top - c.m.bottom;
        const int bytes = kaze::ds_bits_per_pixel(c.sub) / 8;
        const bool rgb = kaze::rgb(c.sub);
        // RGB rows are rounded up to a multiple of 4 bytes, while YUY2 rows are taken as packed
        // without padding.
        const int rowIn = rgb ? (c.w * bytes + 3) / 4 * 4 : c.w * bytes;
        const int rowOut = rgb ? (wOut * bytes + 3) / 4 * 4 : wOut * bytes;
        const std::vector<BYTE> in = frame(std::size_t(rowIn * c.h));
        std::vector<BYTE> out;
        ASSERT_EQ(rig.run(in, out), S_OK);
        ASSERT_EQ(out.size(), std::size_t(rowOut * hOut));
        // The top margin skips rows in memory order for RGB and YUV alike, with no flip for
        // bottom-up pictures. Only the pixel bytes are compared; the padding at the end of a row
        // may hold anything.
        for (int y = 0; y < hOut; ++y)
            for (int x = 0; x < wOut * bytes; ++x)
                ASSERT_EQ(out[y * rowOut + x], in[(c.m.top + y) * rowIn + c.m.left * bytes + x]) << y << "," << x;
        EXPECT_TRUE(rig.sync_out);  // every cropped frame is a sync point
    }
}

// Margins 3 and 5 leave 8 of 16 pixels, so an output row is one byte padded to 4, and two rows
// make 8 bytes. In row 0, pixels 3 to 7 are 10011 and pixels 8 to 10 are 010, which join to
// 10011010 across the byte boundary.
TEST(Crop, SubBytePixelsAreMovedBitByBit) {
    CropRig rig;
    ASSERT_EQ(rig.crop->set_crop(tagRECT{3, 0, 5, 1}), S_OK);
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB1, 16, 3, 0)), S_OK);
    // Rows of 4 bytes (16 pixels rounded up to 32 bits); keep pixels 3..10 of rows 0 and 1.
    const std::vector<BYTE> in{0b10110011, 0b01011100, 0, 0, 0b00011111, 0b11100000, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<BYTE> out;
    ASSERT_EQ(rig.run(in, out), S_OK);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], BYTE(0b10011010));
    EXPECT_EQ(out[4], BYTE(0b11111111));
}

// IEnumMediaTypes::Next gives each type to the caller, so it is freed with ds_delete once the list
// has its entry.
std::vector<kaze::DS::MediaType> offered(IPin* pin) {
    com_ptr<IEnumMediaTypes> e;
    EXPECT_EQ(pin->EnumMediaTypes(e.out()), S_OK);
    std::vector<kaze::DS::MediaType> list;
    AM_MEDIA_TYPE* mt = nullptr;
    while (e->Next(1, &mt, nullptr) == S_OK) {
        list.emplace_back(*mt);
        kaze::ds_delete(mt);
    }
    return list;
}

TEST(Crop, PinsOfferTheirListThenTheirConnection) {
    CropRig rig;
    const auto unconnected = offered(rig.in);
    ASSERT_EQ(unconnected.size(), 16u);
    EXPECT_EQ(unconnected.front().subtype, MEDIASUBTYPE_YV12);
    EXPECT_EQ(unconnected.back().subtype, MEDIASUBTYPE_RGB1);
    EXPECT_EQ(kaze::ds_bitmapinfoheader(unconnected.front())->biBitCount, 12);
    EXPECT_EQ(offered(rig.out).size(), 16u);
    ASSERT_EQ(rig.crop->set_crop(tagRECT{2, 2, 2, 2}), S_OK);
    rig.src->out()->set_types({kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 16, 8, 0)});
    ASSERT_EQ(rig.graph->ConnectDirect(rig.src->out(), rig.in, nullptr), S_OK);
    // An input that is already connected turns down a second connection even when the type is the
    // same.
    kaze::DS::MediaType again(MEDIASUBTYPE_RGB32, 16, 8, 0);
    EXPECT_EQ(rig.in->ReceiveConnection(rig.src->out(), &again), E_NOTIMPL);
    auto out = offered(rig.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(kaze::ds_width(out[0]), 16);  // the input's type, uncropped, until the output connects
    ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, nullptr), S_OK);
    out = offered(rig.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(kaze::ds_width(out[0]), 12);
    EXPECT_EQ(kaze::ds_height(out[0]), 4);
}

// Chroma sharing sets the size rules: YUY2 needs an even width but takes any height, YV12 at an
// odd height is refused, and YVU9 needs both sides divisible by 4. A height of INT_MIN has no
// positive counterpart in an int, so its row count cannot be formed by negation.
TEST(Crop, RefusesTypesItCannotCutSafely) {
    CropRig rig;
    struct Case {
        kaze::DS::MediaType mt;
        HRESULT expected;
    };
    kaze::DS::MediaType tooHigh = video_type(MEDIASUBTYPE_RGB32, 4, 4);
    kaze::ds_bitmapinfoheader(tooHigh)->biHeight = INT_MIN;
    const Case cases[] = {
        {video_type(MEDIASUBTYPE_YUY2, 5, 4), S_FALSE},         {video_type(MEDIASUBTYPE_YUY2, 6, 3), S_OK},
        {video_type(MEDIASUBTYPE_YVU9, 6, 4), S_FALSE},         {video_type(MEDIASUBTYPE_YVU9, 8, 6), S_FALSE},
        {video_type(MEDIASUBTYPE_YVU9, 8, 8), S_OK},            {video_type(MEDIASUBTYPE_YV12, 4, 3), S_FALSE},
        {video_type(MEDIASUBTYPE_RGB24, 3, 1), S_OK},           {video_type(MEDIASUBTYPE_RGB24, 0, 4), S_FALSE},
        {video_type(MEDIASUBTYPE_RGB24, 8, 8, {6, 0, 2, 8}), S_FALSE},  // target rectangle upside down
        {video_type(MEDIASUBTYPE_RGB24, 8, 8, {0, 0, INT_MAX, 8}), S_FALSE},
        {video_type(MEDIASUBTYPE_RGB32, 1 << 20, 4), S_FALSE},  {tooHigh, S_FALSE},
        {video_type(MEDIASUBTYPE_FLV4, 8, 8), S_FALSE},         {kaze::DS::MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo, 40, true), S_FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(rig.in->QueryAccept(&c.mt), c.expected);
        // Only refused types are tried as real connections, which leaves the input pin free for
        // the next case.
        if (c.expected == S_FALSE) {
            EXPECT_EQ(rig.in->ReceiveConnection(rig.src->out(), &c.mt), VFW_E_TYPE_NOT_ACCEPTED);
        }
    }
}

TEST(Crop, MarginParityDecidesOnlyAProposedType) {
    CropRig yv12;
    ASSERT_EQ(yv12.crop->set_crop(tagRECT{1, 0, 0, 0}), S_OK);
    kaze::DS::MediaType in(MEDIASUBTYPE_YV12, 640, 480, 0);
    // The width of 638 is even and a proposal's size is not compared with the crop, so the odd
    // left margin is what gets this type refused.
    kaze::DS::MediaType proposal(MEDIASUBTYPE_YV12, 638, 480, 0);
    EXPECT_EQ(yv12.connect(in, &proposal), VFW_E_TYPE_NOT_ACCEPTED);
    // The failed call left the input connected, so only the output is connected here. With no
    // proposal the type is derived as 640 - 1 = 639 wide, and parity is not checked.
    ASSERT_EQ(yv12.graph->ConnectDirect(yv12.out, yv12.sink->in, nullptr), S_OK);  // derived, odd width
    EXPECT_EQ(kaze::ds_width(yv12.output_type()), 639);
    std::vector<BYTE> out;
    EXPECT_EQ(yv12.run(frame(640 * 480 * 3 / 2), out), S_OK);

    CropRig yuy2;
    ASSERT_EQ(yuy2.crop->set_crop(tagRECT{0, 1, 0, 1}), S_OK);  // rows may be odd for packed YUV
    kaze::DS::MediaType p2(MEDIASUBTYPE_YUY2, 8, 2, 0);
    EXPECT_EQ(yuy2.connect(kaze::DS::MediaType(MEDIASUBTYPE_YUY2, 8, 4, 0), &p2), S_OK);
}

TEST(Crop, MarginsThatLeaveNoPictureAreRefusedNotCopied) {
    // On an 8 x 8 picture these leave a width of 0, a height of -1, a width grown to 10, and a
    // vertical sum that overflows an int. set_crop accepts them all; the refusal comes when the
    // output type is derived.
    for (const tagRECT& m : {tagRECT{4, 0, 4, 0}, tagRECT{0, 0, 0, 9}, tagRECT{-2, 0, 0, 0}, tagRECT{0, INT_MAX, 0, 2}}) {
        CropRig rig;
        ASSERT_EQ(rig.crop->set_crop(m), S_OK);
        kaze::DS::MediaType in(MEDIASUBTYPE_RGB32, 8, 8, 0);
        EXPECT_EQ(rig.connect(in), VFW_E_TYPE_NOT_ACCEPTED);
        ASSERT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, &in), S_OK);  // a proposal is not sized
        std::vector<BYTE> out;
        EXPECT_EQ(rig.run(frame(8 * 8 * 4), out), E_FAIL);
        // Bytes still at 0xEE show that the failed run wrote nothing to the output.
        EXPECT_EQ(out, std::vector<BYTE>(out.size(), 0xEE));
    }
}

TEST(Crop, AProposedTypeSmallerThanTheCropIsNeverOverrun) {
    CropRig rig;
    // The proposed picture needs 2 * 1 * 4 = 8 bytes, while the uncropped input has 8 * 4 * 4 =
    // 128. The connection succeeds, so the size has to be caught when a frame is processed.
    kaze::DS::MediaType tiny(MEDIASUBTYPE_RGB32, 2, 1, 0);
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 8, 4, 0), &tiny), S_OK);
    std::vector<BYTE> out;
    EXPECT_EQ(rig.run(frame(8 * 4 * 4), out), E_FAIL);
    EXPECT_EQ(out, std::vector<BYTE>(8, 0xEE));
}

TEST(Crop, SettingsChangeOnlyWhileTheOutputIsFreeAndPersistInOrder) {
    CropRig rig;
    com_ptr<IPersistStream> persist;
    ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
    tagRECT r{};
    EXPECT_EQ(rig.crop->get_crop(nullptr), E_POINTER);
    ASSERT_EQ(rig.crop->get_crop(&r), S_OK);
    EXPECT_EQ(r.left | r.top | r.right | r.bottom, 0);
    EXPECT_EQ(rig.crop->set_crop(tagRECT{0, 0, 0, 0}), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);  // the same margins change nothing
    ASSERT_EQ(rig.crop->set_crop(tagRECT{2, 4, 6, 8}), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);

    MemoryStream stream;
    ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
    // The saved form is four 32-bit little-endian values in the order left, top, right, bottom, 16
    // bytes with no header.
    EXPECT_EQ(stream.bytes, (std::vector<BYTE>{2, 0, 0, 0, 4, 0, 0, 0, 6, 0, 0, 0, 8, 0, 0, 0}));
    CropRig other;
    com_ptr<IPersistStream> persist2;
    ASSERT_EQ(other.filter.QueryInterface(persist2), S_OK);
    ASSERT_EQ(persist2->Load(&stream), S_OK);
    ASSERT_EQ(other.crop->get_crop(&r), S_OK);
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{2, 4, 6, 8}));

    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 32, 32, 0)), S_OK);
    EXPECT_EQ(kaze::ds_width(rig.output_type()), 24);
    // The refused call must leave the old margins in place, so right still reads 6 afterwards.
    EXPECT_EQ(rig.crop->set_crop(tagRECT{0, 0, 0, 0}), E_UNEXPECTED);
    ASSERT_EQ(rig.crop->get_crop(&r), S_OK);
    EXPECT_EQ(r.right, 6);
    CLSID id{};
    ASSERT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_EQ(id, brixds::CLSID_CropTransform);
}

}  // namespace
