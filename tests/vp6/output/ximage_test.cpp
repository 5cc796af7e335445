// Image framework: registry rules, version tags, the started state and callback dispatch.
#include "vp6/output/ximage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The first character lands in the lowest byte: "YV12" gives 0x32315659. Going through uint8_t
// keeps a negative char from sign-extending over the other bytes.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// A test algorithm that records what the framework calls.
struct FakeAlgorithm {
    int starts = 0, stops = 0, draws = 0;
    VScreen* lastScreen = nullptr;
    int32_t level = 0;
    uint32_t key = 0;
    int32_t lastParam = -1;
    bool destroyed = false;
};
// The fixture owns the algorithms, not the image handle, so a test can still read their records
// after the handle is destroyed.
std::vector<FakeAlgorithm*> g_live;
bool g_failCreate = false;

// Works in two calls: a null buffer asks for the size in bytes, then a buffer of exactly that size
// is filled. Two formats and a closing zero make 3 * 4 = 12; another size gives -10.
int FakeOutputList(const uint32_t*, uint32_t* buffer, uint32_t* size) {
    static const uint32_t formats[] = {FourCC("YV12"), 0x8888};
    if (!buffer) {
        *size = 12;
        return 0;
    }
    if (*size != 12) return -10;
    buffer[0] = formats[0];
    buffer[1] = formats[1];
    buffer[2] = 0;
    return 0;
}

// The base pointer is what the create function returned, so this is usable only once FakeCreate
// has returned, not inside it.
FakeAlgorithm* Alg(XImageHandle* h) { return static_cast<FakeAlgorithm*>(BrixDxv_GetAlgorithmBasePtr(h)); }

void* FakeCreate(XImageHandle* h) {
    if (g_failCreate) return nullptr;
    auto* a = new FakeAlgorithm;
    g_live.push_back(a);
    // The lambdas capture nothing and reach their counters through the handle. The comma
    // expression counts the call, then returns 0 for success.
    BrixDxv_RegisterXImageStartDecode(h, [](XImageHandle* x) { return ++Alg(x)->starts, 0; });
    BrixDxv_RegisterXImageStopDecode(h, [](XImageHandle* x) { return ++Alg(x)->stops, 0; });
    // Only sets a mark. Deleting here would leave g_live with a dangling pointer and break the
    // check made after destruction.
    BrixDxv_RegisterXImageDestroy(h, [](XImageHandle* x) { Alg(x)->destroyed = true; });
    BrixDxv_RegisterXImageDx(h, [](XImageHandle* x, VScreen* s) {
        ++Alg(x)->draws;
        Alg(x)->lastScreen = s;
        return 0;
    });
    BrixDxv_RegisterXImageSetParameter(h, [](XImageHandle* x, int32_t id, intptr_t) {
        Alg(x)->lastParam = id;
        return -77;  // ignored by the framework
    });
    BrixDxv_RegisterXImagePostProcLevelFunc(
        h, [](XImageHandle* x, int32_t* l) { return *l = Alg(x)->level, 0; },
        [](XImageHandle* x, int32_t l) { return Alg(x)->level = l, 0; });
    return a;
}

// A bare algorithm with no callbacks at all.
void* BareCreate(XImageHandle*) {
    // Creation needs a non-null result, and a static address provides one with nothing to free.
    static int token;
    return &token;
}

class XImageTest : public ::testing::Test {
protected:
    // The registry outlives a single test, so every code used here is removed; codes that were not
    // registered just return an error, which is ignored. Tests destroy their handles themselves,
    // before the algorithms are deleted here.
    void TearDown() override {
        for (uint32_t f : {FourCC("TEST"), FourCC("BARE"), FourCC("ABCD"), FourCC("WXYZ")})
            BrixDxv_UnRegisterXImage_v(f, kXImageTag);
        for (auto* a : g_live) delete a;
        g_live.clear();
        g_failCreate = false;
    }
};

// Catches a duplicate check that only looks at the head of the list or compares case-sensitively.
TEST_F(XImageTest, RegistryRefusesDuplicatesInAnyCaseAndAnyPosition) {
    EXPECT_EQ(BrixDxv_QueryFourCC(FourCC("TEST")), -13);  // empty list
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("ABCD"), kXImageTag), 0);
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("TEST"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("abcd"), kXImageTag), -14);  // first
    EXPECT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("tEsT"), kXImageTag), -14);  // second
    EXPECT_EQ(BrixDxv_RegisterXImage(FakeCreate, FakeOutputList, FourCC("WXYZ")), -9);
    EXPECT_EQ(BrixDxv_QueryFourCC(FourCC("test")), 0);
    EXPECT_EQ(BrixDxv_QueryFourCC(FourCC("WXYZ")), -13);
    // Removal ignores case as well; the second attempt finds nothing, which shows the entry has
    // gone.
    EXPECT_EQ(BrixDxv_UnRegisterXImage_v(FourCC("abcd"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_UnRegisterXImage_v(FourCC("ABCD"), kXImageTag), -13);
    EXPECT_EQ(BrixDxv_QueryFourCC(FourCC("TEST")), 0);  // unlinking the head keeps the rest
}

TEST_F(XImageTest, VersionTags) {
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("TEST"), kXImageTag), 0);
    // A non-null dummy that is never dereferenced: it lets the loop prove that a refused create
    // clears the output.
    XImageHandle* h = reinterpret_cast<XImageHandle*>(1);
    // The unregistered codes also give -9 rather than -13, so the tag is checked before the
    // registry is searched.
    for (uint32_t fourcc : {FourCC("TEST"), FourCC("WXYZ"), 0u}) {
        EXPECT_EQ(BrixDxv_CreateXImage(&h, fourcc), -9);
        EXPECT_EQ(h, nullptr);
    }
    const struct {
        uint32_t tag;
        int rc;
    } cases[] = {{0x06000104, 0}, {0x06000004, 0}, {0x06000204, -9}, {0x06010104, -9}, {0x05000104, -9}};
    for (const auto& c : cases) {
        EXPECT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("TEST"), c.tag), c.rc) << std::hex << c.tag;
        // This relies on a failed create setting h to null. Otherwise the handle destroyed in the
        // previous round would be destroyed again.
        if (h) BrixDxv_DestroyXImage(h);
    }
}

TEST_F(XImageTest, CreateFailuresLeaveNothing) {
    XImageHandle* h = nullptr;
    EXPECT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("TEST"), kXImageTag), -13);  // nothing registered
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("TEST"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("WXYZ"), kXImageTag), -13);
    EXPECT_EQ(h, nullptr);
    // The code is now found but its create function returns null, which has its own result, -5,
    // apart from -13 for an unknown code.
    g_failCreate = true;
    EXPECT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("TEST"), kXImageTag), -5);
    EXPECT_EQ(h, nullptr);
}

TEST_F(XImageTest, DrawingNeedsStartAndPassesTheScreen) {
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("TEST"), kXImageTag), 0);
    XImageHandle* h = nullptr;
    // The lower-case request finds the upper-case entry, and the handle then reports the code as
    // registered.
    ASSERT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("test"), kXImageTag), 0);
    uint32_t fourcc = 0;
    EXPECT_EQ(BrixDxv_GetXImageFOURCC(h, &fourcc), 0);
    EXPECT_EQ(fourcc, FourCC("TEST"));

    VScreen screen{};
    EXPECT_EQ(BrixDxv_dxImageToVScreen(h, &screen), -2);  // created, not started
    const uint8_t data[4] = {1, 2, 3, 4};
    const XImageInfo info{FourCC("TEST"), 64, 48, 24};
    ASSERT_EQ(BrixDxv_StartXImageDecode(h, data, &info), 0);
    EXPECT_EQ(Alg(h)->starts, 1);
    EXPECT_EQ(BrixDxv_GetXImageInfo(h)->height, 48);
    EXPECT_EQ(BrixDxv_AlterXImageData(h, data, 4), 0);  // no seed callback: 0
    EXPECT_EQ(BrixDxv_GetXImageCSize(h), 4u);
    // The caller's own pointer comes back, not a copy, so the buffer must outlive its use by the
    // handle.
    EXPECT_EQ(BrixDxv_GetXImageCDataAddr(h), data);
    EXPECT_EQ(BrixDxv_dxImageToVScreen(h, &screen), 0);
    EXPECT_EQ(Alg(h)->lastScreen, &screen);
    EXPECT_EQ(BrixDxv_dxImageToVScreen(h, nullptr), 0);  // decode without drawing
    // The null screen reached the callback too, so an algorithm must accept null there.
    EXPECT_EQ(Alg(h)->draws, 2);
    ASSERT_EQ(BrixDxv_StopXImageDecode(h), 0);
    EXPECT_EQ(BrixDxv_dxImageToVScreen(h, &screen), -2);

    // Dispatch of the optional callbacks.
    EXPECT_EQ(BrixDxv_SetParameter(h, 9, 1), 0);  // the callback's -77 is not passed on
    EXPECT_EQ(Alg(h)->lastParam, 9);
    intptr_t v;
    // FakeCreate registers no callback for this call, for the output format or for video messages.
    // The answers differ: -3, -10 and 0.
    EXPECT_EQ(BrixDxv_GetParameter(h, 1, &v), -3);
    EXPECT_EQ(BrixDxv_SetPostProcess(h, 5), 0);
    int32_t level = 0;
    EXPECT_EQ(BrixDxv_GetPostProcess(h, &level), 0);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(BrixDxv_SetOutputFormat(h, 0x8888), -10);
    EXPECT_EQ(BrixDxv_SendVideoMessage(h, 1, 0), 0);

    // Fetched before the destroy call, because the handle cannot be used to look it up afterwards.
    FakeAlgorithm* a = Alg(h);
    EXPECT_EQ(BrixDxv_DestroyXImage(h), 0);
    EXPECT_TRUE(a->destroyed);
}

TEST_F(XImageTest, MissingCallbacksAndBadHandles) {
    ASSERT_EQ(BrixDxv_RegisterXImage_v(BareCreate, nullptr, FourCC("BARE"), kXImageTag), 0);
    XImageHandle* h = nullptr;
    ASSERT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("BARE"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_StartXImageDecode(h, nullptr, nullptr), -10);
    EXPECT_EQ(BrixDxv_StopXImageDecode(h), -10);
    EXPECT_EQ(BrixDxv_GetOutputFormat(h, nullptr), -10);
    EXPECT_EQ(BrixDxv_SetPostProcess(h, 1), -15);
    EXPECT_EQ(BrixDxv_SetParameter(h, 1, 1), -3);
    const uint32_t bare = FourCC("BARE");
    uint32_t size = 0;
    // The code is registered but has no list function, hence -10; an unregistered code gives -13.
    EXPECT_EQ(BrixDxv_GetSupportedOutputList_v(&bare, nullptr, &size, kXImageTag), -10);
    EXPECT_EQ(BrixDxv_GetSupportedOutputList_v(nullptr, nullptr, &size, kXImageTag), -10);

    EXPECT_EQ(BrixDxv_MoveXImage(nullptr, 0, 0, 0), -3);
    // Bad handles are told apart: null gives -3, a handle without a record -12, and a record with
    // cleared flags -2.
    XImageHandle orphan{kXImageTag, nullptr, nullptr};
    EXPECT_EQ(BrixDxv_MoveXImage(&orphan, 0, 0, 0), -12);
    h->record->flags = 0;  // no longer valid
    EXPECT_EQ(BrixDxv_MoveXImage(h, 0, 0, 0), -2);
    // Destroying must still work on a record marked invalid, or the handle would leak.
    EXPECT_EQ(BrixDxv_DestroyXImage(h), 0);
    EXPECT_EQ(BrixDxv_GetXImageCSize(nullptr), 0u);
    EXPECT_EQ(BrixDxv_GetXImageInfo(nullptr), nullptr);
}

TEST_F(XImageTest, MoveAddsSigned16BitSteps) {
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, FourCC("TEST"), kXImageTag), 0);
    XImageHandle* h = nullptr;
    ASSERT_EQ(BrixDxv_CreateXImage_v(&h, FourCC("TEST"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_MoveXImage(h, 0, 10, 10), 0);
    EXPECT_EQ(BrixDxv_MoveXImage(h, 1, -1, 2), 0);
    EXPECT_EQ(BrixDxv_MoveXImage(h, 1, 0xFFFF, 2), 0);  // the low 16 bits, sign-extended: -1
    int32_t x, y;
    EXPECT_EQ(BrixDxv_GetXImageXYWH(h, &x, &y, nullptr, nullptr), 0);
    // 10 - 1 - 1 = 8, and y is 10 + 2 + 2 = 14. Without sign extension 0xFFFF would add 65535 and
    // x would be 65544.
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 14);
    BrixDxv_DestroyXImage(h);
}

TEST_F(XImageTest, OutputListQueries) {
    const uint32_t test = FourCC("TEST");
    uint32_t size = 0;
    EXPECT_EQ(BrixDxv_GetSupportedOutputList_v(&test, nullptr, &size, kXImageTag), -13);
    ASSERT_EQ(BrixDxv_RegisterXImage_v(FakeCreate, FakeOutputList, test, kXImageTag), 0);
    EXPECT_EQ(BrixDxv_GetSupportedOutputList_v(&test, nullptr, &size, kXImageTag), 0);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(BrixDxv_QueryOutputFormatList_v(&test, 0x8888, kXImageTag), 0);
    EXPECT_EQ(BrixDxv_QueryOutputFormatList_v(&test, FourCC("YV12"), kXImageTag), 0);
    EXPECT_EQ(BrixDxv_QueryOutputFormatList_v(&test, 0x565, kXImageTag), -10);
    // The format is in the list, yet the call without a tag is refused, as with the other untagged
    // entry points.
    EXPECT_EQ(BrixDxv_QueryOutputFormatList(&test, 0x8888), -9);
}

}  // namespace
