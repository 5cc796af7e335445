// Virtual screens: version tag check, view changes, validity.
#include "vp6/output/vscreen.h"

#include <gtest/gtest.h>

namespace {

TEST(VScreen, CreateChecksTagAndSetsFullView) {
    VScreen* vs = nullptr;
    uint8_t surface[16];
    EXPECT_EQ(BrixDxv_CreateVScreen(&vs, surface, 4, 4, 4), -9);  // tag 0 is never accepted
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(BrixDxv_CreateVScreen_v(&vs, surface, 4, 4, 4, 0x06020104), -9);
    EXPECT_EQ(BrixDxv_CreateVScreen_v(&vs, surface, 4, 4, 4, 0x06000204), -9);
    // The view is 320x240 but the array holds 16 bytes. That works because the test only compares
    // the address and touches no pixels, so nothing may be drawn through this screen.
    ASSERT_EQ(BrixDxv_CreateVScreen_v(&vs, surface, 320, 240, -320, VSCREEN_TAG), 0);
    int32_t x, y, w, h;
    ASSERT_EQ(BrixDxv_GetVScreenView(vs, &x, &y, &w, &h), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // Negative arguments leave their field alone.
    EXPECT_EQ(BrixDxv_AlterVScreenView(vs, -1, -1, 100, -1), 0);
    BrixDxv_GetVScreenView(vs, &x, &y, &w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(x, 0);

    uint8_t* addr = nullptr;
    int32_t pitch = 0;
    // The two size outputs are null and the call still succeeds, so a caller can ask for just the
    // address and pitch.
    EXPECT_EQ(BrixDxv_GetVScreenAttributes(vs, &addr, nullptr, nullptr, &pitch), 0);
    EXPECT_EQ(addr, surface);
    EXPECT_EQ(pitch, -320);
    EXPECT_EQ(BrixDxv_DestroyVScreen(vs), 0);
}

TEST(VScreen, NullAndInvalidRecords) {
    EXPECT_EQ(BrixDxv_AlterVScreenAddr(nullptr, nullptr), -3);
    EXPECT_EQ(BrixDxv_DestroyVScreen(nullptr), -3);
    // Its zeroed state yields -2, where a null pointer yields -3. Destroying it still returns 0
    // and must not free it, since it lives on the stack.
    VScreen borrowed{};  // not valid, not owned
    EXPECT_EQ(BrixDxv_AlterVScreenView(&borrowed, 1, 1, 1, 1), -2);
    EXPECT_EQ(BrixDxv_GetVScreenView(&borrowed, nullptr, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(BrixDxv_DestroyVScreen(&borrowed), 0);
}

}  // namespace
