// Virtual screen: the record that describes a destination surface to the decoder's image path.
//
// Contract: created by BrixDxv_CreateVScreen_v (owned by the codec, released by
// BrixDxv_DestroyVScreen) and used only by the image that created it; no locks. Results: 0 success,
// -3 null record, -2 record no longer valid, -5 no memory, -9 wrong version tag.
#pragma once

#include <cstdint>

struct VScreen {
    uint32_t tag;
    uint8_t* address;
    int32_t width;
    int32_t height;
    int32_t pitch;  // positive: the surface is stored bottom-up
    int32_t viewX;  // view fields hold sign-extended 16-bit values
    int32_t viewY;
    int32_t viewWidth;
    int32_t viewHeight;
    uint32_t flags;
};

enum : uint32_t {
    VSCREEN_VALID = 1u << 0,
    VSCREEN_OWNED = 1u << 3,
    VSCREEN_TAG = 0x06000104,  // the tag every caller passes
};

int BrixDxv_CreateVScreen_v(VScreen** out, uint8_t* address, int32_t width, int32_t height, int32_t pitch,
                            uint32_t tag);
int BrixDxv_CreateVScreen(VScreen** out, uint8_t* address, int32_t width, int32_t height, int32_t pitch);
int BrixDxv_AlterVScreenView(VScreen* vs, int32_t x, int32_t y, int32_t w, int32_t h);
int BrixDxv_AlterVScreenAddr(VScreen* vs, uint8_t* address);
int BrixDxv_GetVScreenAttributes(const VScreen* vs, uint8_t** address, int32_t* width, int32_t* height,
                                 int32_t* pitch);
int BrixDxv_GetVScreenView(const VScreen* vs, int32_t* x, int32_t* y, int32_t* w, int32_t* h);
int BrixDxv_DestroyVScreen(VScreen* vs);
