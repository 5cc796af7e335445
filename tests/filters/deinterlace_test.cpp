// The deinterlace filter: the 1-2-1 blend of every plane against a reference, short planes, the
// types and proposals it refuses, the mode and its persistence, and the flags it copies.
#include "filters/deinterlace.h"

#include "video_rig.h"

namespace {

using namespace filters_test;
using brixds::IDeinterlace;

// Checks the deinterlace filter by pushing frames through a connected rig and comparing the bytes
// that come out. Each test builds its own DeinterlaceRig around a fresh filter, connects it with a
// media type, and then either runs one frame or probes what the pins refuse. The larger formats
// are compared with a plain blend computed here, the small ones with expected bytes built by hand.
// The last test leaves single frames behind and runs the whole graph from its source.
com_ptr<IBaseFilter> make_deinterlace() {
    com_ptr<IBaseFilter> f;
    EXPECT_EQ(brixds::CreateInstanceDeinterlace(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())),
              S_OK);
    return f;
}

// Adds the filter's own interface to the rig, so a test can set the mode before it connects.
struct DeinterlaceRig : VideoRig {
    DeinterlaceRig() : VideoRig(make_deinterlace()) { EXPECT_EQ(filter.QueryInterface(deinterlace), S_OK); }
    com_ptr<IDeinterlace> deinterlace;
};

// The blend written out plainly: one plane of `rows` rows of `bytes` bytes at `offset`.
void reference_blend(const std::vector<BYTE>& in, std::vector<BYTE>& out, std::size_t offset, int bytes, int rows,
                     int stride) {
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < bytes; ++x) {
            // Neighbours are read from the input, never from the output, so a row already blended
            // does not leak into the next one.
            auto at = [&](int yy) { return int(in[offset + std::size_t(yy * stride + x)]); };
            const bool edge = y == 0 || y == rows - 1;
            // The first and last rows lack a neighbour and are copied. Elsewhere the 2 added
            // before the division by 4 rounds to nearest: rows 100, 200, 40 give (100 + 400 + 40 +
            // 2) / 4 = 135.
            out[offset + std::size_t(y * stride + x)] = BYTE(edge ? at(y) : (at(y - 1) + 2 * at(y) + at(y + 1) + 2) / 4);
        }
}

TEST(Deinterlace, SmallPlanarFrameBlendsLumaAndCopiesTwoRowChroma) {
    DeinterlaceRig rig;
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_YV12, 4, 4, 0)), S_OK);
    std::vector<BYTE> in;
    for (BYTE v : {0, 100, 200, 40}) in.insert(in.end(), 4, v);
    // Eight chroma bytes make two planes of 2x2. Both rows of each are edge rows, so they must
    // come out unchanged.
    for (int i = 0; i < 8; ++i) in.push_back(BYTE(10 * i + 1));
    std::vector<BYTE> out;
    ASSERT_EQ(rig.run(in, out), S_OK);
    std::vector<BYTE> expected;
    // Row 1 stays at 100 because (0 + 200 + 200 + 2) / 4 is 100 after truncation; only row 2
    // visibly changes, from 200 to 135.
    for (BYTE v : {0, 100, 135, 40}) expected.insert(expected.end(), 4, v);
    expected.insert(expected.end(), in.begin() + 16, in.end());
    EXPECT_EQ(out, expected);
}

TEST(Deinterlace, EveryFormatMatchesTheReferenceBlend) {
    struct Case {
        GUID sub;
        int w, h;
    };
    for (const Case& c : {Case{MEDIASUBTYPE_YUY2, 8, 6}, Case{MEDIASUBTYPE_RGB24, 5, 6}, Case{MEDIASUBTYPE_RGB32, 3, 4},
                          Case{MEDIASUBTYPE_I420, 8, 12}, Case{MEDIASUBTYPE_YVU9, 16, 16}, Case{MEDIASUBTYPE_RGB1, 9, 4}}) {
        SCOPED_TRACE(c.w * 100 + c.h);
        DeinterlaceRig rig;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(c.sub, c.w, c.h, 0)), S_OK);
        const std::size_t size = kaze::ds_sample_size(rig.output_type());
        std::vector<BYTE> in(size);
        for (std::size_t i = 0; i < size; ++i) in[i] = pattern(i * 31);
        // The 0xEE fill makes a byte that the reference planes fail to cover show up as a
        // mismatch, instead of passing as zero.
        std::vector<BYTE> expected(size, 0xEE), out;
        if (kaze::yuv_planar(c.sub)) {
            // Chroma is a quarter of the size in each direction for YVU9 and half for I420. At
            // 16x16, YVU9 has 4x4 planes at offsets 256 and 272.
            const int k = c.sub == MEDIASUBTYPE_YVU9 ? 4 : 2, cw = c.w / k, ch = c.h / k;
            reference_blend(in, expected, 0, c.w, c.h, c.w);
            reference_blend(in, expected, std::size_t(c.w * c.h), cw, ch, cw);
            reference_blend(in, expected, std::size_t(c.w * c.h + cw * ch), cw, ch, cw);
        } else {
            // Dividing the sample size by the height gives the full stride, so any row padding is
            // blended too. Packed formats, even RGB1, are blended byte by byte, not pixel by
            // pixel.
            const int row = int(size) / c.h;
            reference_blend(in, expected, 0, row, c.h, row);
        }
        ASSERT_EQ(rig.run(in, out), S_OK);
        EXPECT_EQ(out, expected);
    }
}

TEST(Deinterlace, BrightRowsStayBrightAndShortPlanesAreCopied) {
    {
        DeinterlaceRig rig;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB24, 4, 3, 0)), S_OK);  // odd height: derived type
        std::vector<BYTE> out;
        // For the middle row the weighted sum reaches 4 * 255 + 2 = 1022, which must not be cut to
        // a byte before the division.
        ASSERT_EQ(rig.run(std::vector<BYTE>(36, 255), out), S_OK);
        EXPECT_EQ(out, std::vector<BYTE>(36, 255));
    }
    // With one or two rows, each row is an edge row, so the frame passes through unchanged.
    for (int h : {1, 2}) {
        DeinterlaceRig rig;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 2, h, 0)), S_OK);
        std::vector<BYTE> in(std::size_t(8 * h)), out;
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = pattern(i);
        ASSERT_EQ(rig.run(in, out), S_OK);
        EXPECT_EQ(out, in);
    }
    DeinterlaceRig yv12;  // chroma planes of one row
    ASSERT_EQ(yv12.connect(kaze::DS::MediaType(MEDIASUBTYPE_YV12, 4, 2, 0)), S_OK);
    // Eight luma bytes in two rows, then two chroma planes of two bytes each.
    std::vector<BYTE> in(12), out;
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = pattern(i);
    ASSERT_EQ(yv12.run(in, out), S_OK);
    EXPECT_EQ(out, in);
}

TEST(Deinterlace, RefusesOtherSizesOddHeightsAndUnlistedTypes) {
    DeinterlaceRig rig;
    kaze::DS::MediaType iyuv(MEDIASUBTYPE_IYUV, 8, 8, 0);
    EXPECT_EQ(rig.in->QueryAccept(&iyuv), S_FALSE);
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 8, 8, 0), &iyuv), VFW_E_TYPE_NOT_ACCEPTED);
    // The proposals differ from the 8x8 RGB32 input in width, height and subtype in turn. They
    // come before the matching type because once that connects, the output is no longer free to
    // try others.
    for (const kaze::DS::MediaType& p : {kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 6, 8, 0),
                                          kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 8, 6, 0),
                                          kaze::DS::MediaType(MEDIASUBTYPE_RGB24, 8, 8, 0)}) {
        EXPECT_EQ(rig.out->QueryAccept(&p), S_FALSE);
        EXPECT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, &p), VFW_E_TYPE_NOT_ACCEPTED);
    }
    kaze::DS::MediaType same(MEDIASUBTYPE_RGB32, 8, 8, 0);
    EXPECT_EQ(rig.graph->ConnectDirect(rig.out, rig.sink->in, &same), S_OK);

    DeinterlaceRig odd;
    // An odd height is refused when proposed explicitly, although the 4x3 frame above connects
    // without a proposal.
    kaze::DS::MediaType oddType(MEDIASUBTYPE_RGB32, 8, 7, 0);
    EXPECT_EQ(odd.connect(oddType, &oddType), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(Deinterlace, ModeIsKeptAndSavedButChangesNothing) {
    std::vector<BYTE> outs[2];
    for (int mode : {0, 5}) {
        DeinterlaceRig rig;
        com_ptr<IPersistStream> persist;
        ASSERT_EQ(rig.filter.QueryInterface(persist), S_OK);
        ASSERT_EQ(rig.deinterlace->set_mode(mode), S_OK);
        // Setting 0 leaves the filter clean, since that is already its mode; only a real change
        // marks it dirty.
        EXPECT_EQ(persist->IsDirty(), mode ? S_OK : S_FALSE);
        int m = -1;
        ASSERT_EQ(rig.deinterlace->get_mode(&m), S_OK);
        EXPECT_EQ(m, mode);
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_YUY2, 4, 4, 0)), S_OK);
        // Once the filter is connected the mode is locked, so even a different value is refused.
        EXPECT_EQ(rig.deinterlace->set_mode(mode + 1), E_UNEXPECTED);
        std::vector<BYTE> in(32);
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = pattern(i);
        ASSERT_EQ(rig.run(in, outs[mode ? 1 : 0]), S_OK);
        if (mode) {
            MemoryStream stream;
            ASSERT_EQ(persist->Save(&stream, TRUE), S_OK);
            // The saved block is the mode alone, as a four-byte little-endian integer.
            EXPECT_EQ(stream.bytes, (std::vector<BYTE>{5, 0, 0, 0}));
            DeinterlaceRig other;
            com_ptr<IPersistStream> persist2;
            ASSERT_EQ(other.filter.QueryInterface(persist2), S_OK);
            ASSERT_EQ(persist2->Load(&stream), S_OK);
            ASSERT_EQ(other.deinterlace->get_mode(&m), S_OK);
            EXPECT_EQ(m, 5);
            // Loading counts as a change, so the second filter is dirty although it matches the
            // stream.
            EXPECT_EQ(persist2->IsDirty(), S_OK);
        }
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(Deinterlace, SyncPointAndPrerollFollowTheInput) {
    for (BOOL sync : {TRUE, FALSE}) {
        DeinterlaceRig rig;
        rig.sync_in = sync;
        ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 2, 2, 0)), S_OK);
        std::vector<BYTE> out;
        ASSERT_EQ(rig.run(std::vector<BYTE>(16, 1), out), S_OK);
        EXPECT_EQ(rig.sync_out, sync == TRUE);
        EXPECT_FALSE(rig.preroll_out);
    }
}

TEST(Deinterlace, RunsInAGraphOnThePushingThread) {
    DeinterlaceRig rig;
    ASSERT_EQ(rig.connect(kaze::DS::MediaType(MEDIASUBTYPE_RGB32, 4, 2, 400000)), S_OK);
    // The limit ends the source after 20 frames, which lets the count below be exact; the wait has
    // to come before Stop so that none are cut off.
    rig.src->out()->limit = 20;
    com_ptr<IMediaControl> control;
    ASSERT_EQ(rig.graph.QueryInterface(control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(rig.sink->wait_for(20));
    control->Stop();
    const auto got = rig.sink->got();
    ASSERT_EQ(got.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(got[i].number, i);  // two rows: copied unchanged
        EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * graph_test::CountingPin::kFrame);
        EXPECT_TRUE(got[i].sync);
    }
}

}  // namespace
