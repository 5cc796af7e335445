// Media types: initialisers, sizes, matching, deep copies, classifiers and identifier printing.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "graph/media_type.h"

using kaze::DS::MediaType;

namespace {

// A counted object to watch pUnk references.
class Counted : public IUnknown {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count never deletes the object, so a Counted can live on the stack and its refs can
    // still be read after the last user lets go. It starts at 1 for the test itself.
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    LONG refs = 1;
};

// One format with the numbers expected for it: row is bytes per line, sample is bytes per picture.
struct VideoRow {
    const char* name;
    GUID sub;
    int width, height;
    int row;
    unsigned long sample;
    int bits;
    DWORD compression;
};

// Catches unaligned RGB rows, aligned YUV rows and wrong bit counts.
TEST(MediaType, VideoRowAndSampleSizes) {
    // RGB rows are padded to 4 bytes: 321 * 3 = 963 becomes 964, and 33 one-bit pixels take 5
    // bytes, padded to 8. YUV rows are not padded: 321 * 2 stays 642. Planar formats use their
    // average bits, so YV12 gives 320 * 12 / 8 = 480 per row, and 480 * 240 = 115200. A negative
    // height counts by its magnitude: 264 * 144 = 38016.
    const VideoRow rows[] = {
        {"YV12", MEDIASUBTYPE_YV12, 320, 240, 480, 115200, 12, kaze::fourcc_code("YV12")},
        {"RGB24 odd width", MEDIASUBTYPE_RGB24, 321, 2, 964, 1928, 24, 0},
        {"YUY2 odd width", MEDIASUBTYPE_YUY2, 321, 2, 642, 1284, 16, kaze::fourcc_code("YUY2")},
        {"RGB32", MEDIASUBTYPE_RGB32, 320, 240, 1280, 307200, 32, 0},
        {"RGB565 tiny", MEDIASUBTYPE_RGB565, 3, 1, 8, 8, 16, 0},
        {"RGB1", MEDIASUBTYPE_RGB1, 33, 2, 8, 16, 1, 0},
        {"YVU9", MEDIASUBTYPE_YVU9, 8, 8, 9, 72, 9, kaze::fourcc_code("YVU9")},
        {"I420 negative height", MEDIASUBTYPE_I420, 176, -144, 264, 38016, 12, kaze::fourcc_code("I420")},
        {"VP62", MEDIASUBTYPE_VP62, 320, 240, 480, 115200, 12, kaze::fourcc_code("VP62")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        MediaType mt(r.sub, r.width, r.height, 666666);
        ASSERT_NE(mt.pbFormat, nullptr);
        EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
        EXPECT_EQ(kaze::ds_row_size(mt), r.row);
        EXPECT_EQ(kaze::ds_sample_size(mt), r.sample);
        // The same size has to appear in three places: computed from the type, in lSampleSize and
        // in biSizeImage.
        EXPECT_EQ(mt.lSampleSize, r.sample);
        const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(mt);
        EXPECT_EQ(bih->biSizeImage, r.sample);
        EXPECT_EQ(bih->biSize, 40u);
        EXPECT_EQ(bih->biPlanes, 1);
        EXPECT_EQ(bih->biBitCount, r.bits);
        EXPECT_EQ(bih->biCompression, r.compression);
        EXPECT_EQ(bih->biHeight, r.height);  // stored unchanged
        EXPECT_EQ(kaze::ds_framerate(mt), 666666);
        // A compressed type still gets a computed size, as the VP62 row shows, but must not claim
        // that its samples are of fixed size.
        EXPECT_EQ(bool(mt.bFixedSizeSamples), !kaze::compressed(r.sub));
    }
}

// Block align is channels * bits / 8 and the byte rate is that times the sample rate: 44100 Hz
// stereo at 16 bits gives 4 and 176400. The sample size of the type is one block.
TEST(MediaType, PcmBlockAlignAndByteRate) {
    struct Row {
        int rate, channels, bits;
        WORD align;
        DWORD bytesPerSec;
    } rows[] = {{44100, 2, 16, 4, 176400}, {8000, 1, 8, 1, 8000}, {22050, 1, 16, 2, 44100}, {48000, 2, 8, 2, 96000}};
    for (const auto& r : rows) {
        MediaType mt(r.rate, r.channels, r.bits);
        const WAVEFORMATEX* w = kaze::ds_waveformatex(mt);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(mt.cbFormat, sizeof(WAVEFORMATEX));
        EXPECT_EQ(w->wFormatTag, 1);
        EXPECT_EQ(w->nBlockAlign, r.align);
        EXPECT_EQ(w->nAvgBytesPerSec, r.bytesPerSec);
        EXPECT_EQ(w->cbSize, 0);
        EXPECT_EQ(mt.lSampleSize, r.align);
        EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM);
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
    }
}

// A GUID_NULL in the pattern matches whatever the target has in that field. The two video info
// formats stand in for each other in both directions, while another format type does not. The
// format block plays no part: a 640x480 pattern matches a 320x240 target.
TEST(MediaType, WildcardMatching) {
    MediaType yv12(MEDIASUBTYPE_YV12, 320, 240, 0);
    MediaType yv12v2(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), true);
    MediaType pcm(44100, 2, 16);
    struct Row {
        const char* name;
        MediaType pattern;
        // A reference, so the three types above must outlive the table.
        const AM_MEDIA_TYPE& target;
        bool match;
    } rows[] = {
        {"all wildcards", MediaType(GUID_NULL, GUID_NULL, GUID_NULL, 0, false), pcm, true},
        {"all wildcards video", MediaType(GUID_NULL, GUID_NULL, GUID_NULL, 0, false), yv12, true},
        {"major only", MediaType(MEDIATYPE_Video, GUID_NULL, GUID_NULL, 0, false), yv12, true},
        {"wrong major", MediaType(MEDIATYPE_Audio, GUID_NULL, GUID_NULL, 0, false), yv12, false},
        {"wrong subtype", MediaType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, 0, false), yv12, false},
        {"VideoInfo accepts VideoInfo2", MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 0, false), yv12v2, true},
        {"VideoInfo2 accepts VideoInfo", MediaType(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, 0, false), yv12, true},
        {"other format differs", MediaType(MEDIATYPE_Video, GUID_NULL, FORMAT_MPEGVideo, 0, false), yv12, false},
        {"blocks ignored", MediaType(MEDIASUBTYPE_YV12, 640, 480, 0), yv12, true},
    };
    for (const auto& r : rows) EXPECT_EQ(r.pattern.matches(r.target), r.match) << r.name;
}

// A target rectangle that is not empty decides the size; otherwise the bitmap header does. Heights
// come back positive even when the header stores a negative one.
TEST(MediaType, WidthAndHeightFromTargetRectOrBitmap) {
    MediaType mt(MEDIASUBTYPE_RGB32, 320, -240, 0);
    EXPECT_EQ(kaze::ds_width(mt), 320);
    EXPECT_EQ(kaze::ds_height(mt), 240);
    VIDEOINFOHEADER* vih = kaze::ds_videoinfoheader(mt);
    // The size is the difference of the edges, not the right and bottom values: 490 - 10 = 480.
    vih->rcTarget = RECT{0, 10, 640, 490};
    EXPECT_EQ(kaze::ds_width(mt), 640);
    EXPECT_EQ(kaze::ds_height(mt), 480);
    vih->rcTarget = RECT{5, 7, 5, 7};  // empty again, but not at zero
    EXPECT_EQ(kaze::ds_width(mt), 320);
    EXPECT_EQ(kaze::ds_height(mt), 240);

    // The second header layout keeps its bitmap header at another offset, so the same helpers must
    // go by the format type.
    MediaType v2(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2), true);
    VIDEOINFOHEADER2* h2 = kaze::ds_videoinfoheader2(v2);
    h2->bmiHeader.biWidth = 176;
    h2->bmiHeader.biHeight = 144;
    EXPECT_EQ(kaze::ds_width(v2), 176);
    EXPECT_EQ(kaze::ds_height(v2), 144);
    EXPECT_EQ(kaze::ds_sample_size(v2), 176u * 144u * 3u / 2u);

    MediaType pcm(44100, 2, 16);
    // Sound has no picture, so the size helpers answer 0 instead of reading its block as a video
    // header.
    EXPECT_EQ(kaze::ds_width(pcm), 0);
    EXPECT_EQ(kaze::ds_row_size(pcm), 0);
}

TEST(MediaType, SampleSizeFallsBackToLSampleSize) {
    // The block is 8 bytes longer than the plain header. The answer must then be lSampleSize,
    // 1234, and not the 115200 that 320 * 240 * 3 / 2 would give.
    MediaType big(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 8, true);
    kaze::ds_bitmapinfoheader(big)->biWidth = 320;
    kaze::ds_bitmapinfoheader(big)->biHeight = 240;
    big.lSampleSize = 1234;
    EXPECT_EQ(kaze::ds_sample_size(big), 1234u);

    // A video format without a usable block reads as nothing rather than out of bounds.
    MediaType bare(MEDIATYPE_Video, MEDIASUBTYPE_YV12, FORMAT_VideoInfo, 0, true);
    bare.lSampleSize = 77;
    EXPECT_EQ(kaze::ds_width(bare), 0);
    EXPECT_EQ(kaze::ds_sample_size(bare), 77u);
}

// The blocks are compared by content, not by address: the copy has its own block and is still
// equal until one field changes from 320 to 321. A different format type alone is enough to make
// two types unequal.
TEST(MediaType, EqualityIgnoresSizeFlagsAndUnk) {
    MediaType a(MEDIASUBTYPE_YV12, 320, 240, 0);
    MediaType b(a);
    b.lSampleSize = 1;
    b.bFixedSizeSamples = FALSE;
    EXPECT_TRUE(a == b);
    kaze::ds_bitmapinfoheader(b)->biWidth = 321;
    EXPECT_TRUE(a != b);
    MediaType c(MEDIASUBTYPE_YV12, 320, 240, 0);
    c.formattype = FORMAT_VideoInfo2;
    EXPECT_TRUE(a != c);
}

TEST(MediaType, DeepCopiesOwnTheirBlockAndUnk) {
    Counted unk;
    MediaType a(MEDIASUBTYPE_RGB24, 16, 16, 0);
    a.pUnk = &unk;
    unk.AddRef();  // the reference a now owns
    {
        MediaType b(a);
        EXPECT_NE(b.pbFormat, a.pbFormat);
        // One reference for the test, one for a and one for b. When b leaves the scope the count
        // must drop back to 2.
        EXPECT_EQ(unk.refs, 3);
        // A write to the copy must not show in the original, which a shared block would let
        // through.
        kaze::ds_bitmapinfoheader(b)->biWidth = 99;
        EXPECT_EQ(kaze::ds_bitmapinfoheader(a)->biWidth, 16);
    }
    EXPECT_EQ(unk.refs, 2);

    AM_MEDIA_TYPE* out = nullptr;
    a.copy(out, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(unk.refs, 3);
    EXPECT_EQ(out->cbFormat, sizeof(VIDEOINFOHEADER));
    // Frees the block and the structure, gives back the reference to pUnk and sets the caller's
    // pointer to null.
    kaze::ds_delete(out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(unk.refs, 2);
    // The reference is given back by hand and the pointer cleared, so that the destructor of a
    // does not release it a second time.
    a.pUnk->Release();
    a.pUnk = nullptr;
}

// Overwriting a target whose block has the same size keeps the block; its pUnk must still be
// released, or every such copy leaks a reference.
TEST(MediaType, OverwriteReleasesTheTargetsUnk) {
    // Both counters go to 2 below: one for the test and one for the type that holds them. After
    // the assignment the old one must be at 1, and the new one at 3, since src and dst each hold
    // it.
    Counted oldUnk, newUnk;
    MediaType src(MEDIASUBTYPE_YV12, 320, 240, 0);
    MediaType dst(MEDIASUBTYPE_RGB24, 64, 64, 0);
    dst.pUnk = &oldUnk;
    oldUnk.AddRef();
    src.pUnk = &newUnk;
    newUnk.AddRef();
    // Both types carry a plain video header, so the sizes are equal and the assignment can copy
    // into the existing block.
    BYTE* keptBlock = dst.pbFormat;

    dst = src;
    EXPECT_EQ(dst.pbFormat, keptBlock);
    EXPECT_EQ(oldUnk.refs, 1);
    EXPECT_EQ(newUnk.refs, 3);
    EXPECT_TRUE(dst == src);

    // Dropping the target's contents before copying would destroy the source here, because they
    // are the same object.
    dst = static_cast<const AM_MEDIA_TYPE&>(dst);  // self-assignment changes nothing
    EXPECT_EQ(newUnk.refs, 3);

    MediaType pcm(44100, 2, 16);  // different block size: the block is replaced
    dst = pcm;
    // The sound type has no pUnk, so dst gives up its reference without taking another: 3 becomes
    // 2, the test's and src's.
    EXPECT_EQ(newUnk.refs, 2);
    EXPECT_EQ(dst.cbFormat, sizeof(WAVEFORMATEX));
    src.pUnk->Release();
    src.pUnk = nullptr;
}

// Asking for the size that is already there must neither reallocate nor clear. Asking for 0 frees
// the block and resets both the pointer and the length.
TEST(MediaType, AllocFormatKeepsOrReplaces) {
    MediaType mt;
    kaze::ds_alloc_format(mt, 8, true);
    ASSERT_NE(mt.pbFormat, nullptr);
    mt.pbFormat[0] = 42;
    kaze::ds_alloc_format(mt, 8, true);
    EXPECT_EQ(mt.pbFormat[0], 42);  // same size stays, with its contents
    kaze::ds_alloc_format(mt, 0, true);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_TRUE(mt.partial());
}

// Null and PCM fall in none of the four classes. A type that is neither of these, nor RGB or a
// listed YUV format, counts as compressed even if its bits are unknown, as FLV1 and HDYC show with
// 0 bits. The RGB rows give the code 0, while types without a known code share one filler value.
TEST(MediaTypeHelpers, ClassifiersAndFourcc) {
    struct Row {
        const char* name;
        GUID sub;
        bool rgb, packed, planar, compressed;
        int bits;
        DWORD fourcc;
    } rows[] = {
        {"null", GUID_NULL, false, false, false, false, 0, 0x20202020},
        {"ARGB32", MEDIASUBTYPE_ARGB32, true, false, false, false, 32, 0},
        {"RGB555", MEDIASUBTYPE_RGB555, true, false, false, false, 16, 0},
        {"RGB4", MEDIASUBTYPE_RGB4, true, false, false, false, 4, 0},
        {"UYVY", MEDIASUBTYPE_UYVY, false, true, false, false, 16, kaze::fourcc_code("UYVY")},
        {"Y12I", MEDIASUBTYPE_Y12I, false, false, true, false, 12, kaze::fourcc_code("Y12I")},
        {"PCM", MEDIASUBTYPE_PCM, false, false, false, false, 0, 0x20202020},
        {"FLV4", MEDIASUBTYPE_FLV4, false, false, false, true, 12, kaze::fourcc_code("FLV4")},
        {"FLV1 is other", MEDIASUBTYPE_FLV1, false, false, false, true, 0, 0x20202020},
        {"HDYC is other", MEDIASUBTYPE_HDYC, false, false, false, true, 0, 0x20202020},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(kaze::rgb(r.sub), r.rgb);
        EXPECT_EQ(kaze::yuv_packed(r.sub), r.packed);
        EXPECT_EQ(kaze::yuv_planar(r.sub), r.planar);
        EXPECT_EQ(kaze::compressed(r.sub), r.compressed);
        EXPECT_EQ(kaze::ds_bits_per_pixel(r.sub), r.bits);
        EXPECT_EQ(kaze::ds_fourcc(r.sub), r.fourcc);
    }
    // The overload without a GUID follows the same padding rule: code 0 means RGB and pads 963 to
    // 964, a YUV code leaves 642 alone.
    EXPECT_EQ(kaze::ds_row_size(0u, 321, 24), 964);
    EXPECT_EQ(kaze::ds_row_size(kaze::fourcc_code("YUY2"), 321, 16), 642);
}

// With compression 0 the bit count alone picks the RGB type. With 3 the masks decide, and the
// alpha mask separates RGB32 from ARGB32. Depths or masks that fit no known type fall through to a
// GUID built from the compression value itself, as in the rows with 2 bits and with alpha 0x1.
// Values 1 and 5 give GUID_NULL.
TEST(MediaTypeHelpers, GuidFromBitmapDescription) {
    struct Row {
        DWORD compression;
        int bits;
        DWORD r, g, b, a;
        GUID want;
    } rows[] = {
        {0, 1, 0, 0, 0, 0, MEDIASUBTYPE_RGB1},
        {0, 16, 0, 0, 0, 0, MEDIASUBTYPE_RGB555},
        {0, 32, 0, 0, 0, 0, MEDIASUBTYPE_RGB32},
        {0, 2, 0, 0, 0, 0, kaze::fourcc_guid(0)},
        {1, 8, 0, 0, 0, 0, GUID_NULL},
        {5, 32, 0, 0, 0, 0, GUID_NULL},
        {3, 32, 0xFF0000, 0xFF00, 0xFF, 0, MEDIASUBTYPE_RGB32},
        {3, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, MEDIASUBTYPE_ARGB32},
        {3, 24, 0xFF0000, 0xFF00, 0xFF, 0, MEDIASUBTYPE_RGB24},
        {3, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, MEDIASUBTYPE_ARGB1555},
        {3, 16, 0xF800, 0x7E0, 0x1F, 0, MEDIASUBTYPE_RGB565},
        {3, 16, 0xF800, 0x7E0, 0x1F, 0x1, kaze::fourcc_guid(3)},
        {kaze::fourcc_code("VP62"), 12, 0, 0, 0, 0, MEDIASUBTYPE_VP62},
    };
    for (const auto& r : rows) EXPECT_TRUE(kaze::ds_guid(r.compression, r.bits, r.r, r.g, r.b, r.a) == r.want) << r.compression << "/" << r.bits;
}

// RGB types print a descriptive name, four-character codes print as their letters, and other GUIDs
// print in braces as lower-case hex with leading zeros, so 0xA becomes 0000000a.
TEST(MediaTypeHelpers, GuidPrinting) {
    struct Row {
        GUID g;
        const char* text;
    } rows[] = {
        {MEDIASUBTYPE_RGB24, "RGB 24"},
        {MEDIASUBTYPE_ARGB1555, "ARGB 16"},
        {MEDIASUBTYPE_RGB565, "RGB 16 (565)"},
        {MEDIASUBTYPE_VP62, "VP62"},
        {MEDIATYPE_Video, "vids"},
        {IID_IPin, "{56a86891-0ad4-11ce-b03a-0020af0ba770}"},
        {GUID{0xA, 0xB, 0xC, {0, 1, 2, 3, 4, 5, 6, 7}}, "{0000000a-000b-000c-0001-020304050607}"},
    };
    for (const auto& r : rows) {
        std::ostringstream os;
        // The stream is put in hex beforehand, so the trailing 10 would read "a" if printing a
        // GUID left that setting on.
        os << std::hex << r.g << ' ' << 10;
        EXPECT_EQ(os.str(), std::string(r.text) + " 10");  // and the stream is back in decimal
        std::wostringstream wos;
        wos << r.g;
        const std::string s(r.text);
        // The expected texts are plain ASCII, so widening them character by character is enough.
        EXPECT_EQ(wos.str(), std::wstring(s.begin(), s.end()));
    }
}

// A code can be given as text or as a number and must lead to the same GUID. is_fcc tells such
// GUIDs from those like RGB24 that are not built from a code.
TEST(MediaTypeHelpers, FourccIdentifiers) {
    EXPECT_TRUE(BrixFlvSDK::FourCCGUID("VP62") == MEDIASUBTYPE_VP62);
    EXPECT_TRUE(BrixFlvSDK::FourCCGUID(kaze::fourcc_code("FLV7")) == MEDIASUBTYPE_FLV7);
    EXPECT_TRUE(BrixFlvSDK::FourCCGUID::is_fcc(MEDIASUBTYPE_YV12));
    EXPECT_FALSE(BrixFlvSDK::FourCCGUID::is_fcc(MEDIASUBTYPE_RGB24));
    FOURCCMap map(&MEDIASUBTYPE_I420);
    EXPECT_TRUE(map == MEDIASUBTYPE_I420);
    // Replaces the code inside an existing map, so nothing of the earlier I420 may remain.
    map.SetFOURCC(&MEDIASUBTYPE_YV12);
    EXPECT_TRUE(map == MEDIASUBTYPE_YV12);
    // A code need not be four letters: one with all bits set must also give the matching GUID.
    EXPECT_TRUE(MEDIASUBTYPE_NellyMoser == kaze::fourcc_guid(0xFFFFFFFF));
}

}  // namespace
