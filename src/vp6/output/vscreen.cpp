// Virtual screens of the decoder's image path.
#include "vp6/output/vscreen.h"

#include "vp6/common/brix_mem.h"

namespace {

// Creates, edits, reads and releases the record that describes a drawing surface; the pixel memory
// is only pointed to, not allocated or freed here. Creation tests the version tag, then sets the
// view to the whole surface. The calls that edit or read a record first go through one shared
// validity check. View values keep their low 16 bits, sign-extended, so 40000 is stored as -25536.
int32_t view_value(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

int check(const VScreen* vs) {
    if (!vs) return -3;
    if (!(vs->flags & VSCREEN_VALID)) return -2;
    return 0;
}

}  // namespace

int BrixDxv_CreateVScreen_v(VScreen** out, uint8_t* address, int32_t width, int32_t height, int32_t pitch,
                            uint32_t tag) {
    const uint32_t third = (tag >> 8) & 0xFF;
    // The lowest byte of the tag is ignored: 0x06000104 passes on the 6, 0 and 1 in its upper
    // three bytes.
    if ((tag >> 24) != 6 || ((tag >> 16) & 0xFF) != 0 || third > 1) return -9;
    auto* vs = static_cast<VScreen*>(brix_calloc(1, sizeof(VScreen)));
    if (!vs) return -5;
    vs->flags = VSCREEN_VALID | VSCREEN_OWNED;
    vs->address = address;
    vs->width = width;
    vs->height = height;
    vs->pitch = pitch;
    vs->tag = tag;
    vs->viewX = 0;
    vs->viewY = 0;
    vs->viewWidth = view_value(width);
    vs->viewHeight = view_value(height);
    *out = vs;
    return 0;
}

int BrixDxv_CreateVScreen(VScreen** out, uint8_t* address, int32_t width, int32_t height, int32_t pitch) {
    return BrixDxv_CreateVScreen_v(out, address, width, height, pitch, 0);
}

int BrixDxv_AlterVScreenView(VScreen* vs, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (int rc = check(vs)) return rc;
    // A negative argument leaves its field as it was. The sign is tested before the cut to 16
    // bits, so 32768 is accepted and stored as -32768.
    if (x >= 0) vs->viewX = view_value(x);
    if (y >= 0) vs->viewY = view_value(y);
    if (w >= 0) vs->viewWidth = view_value(w);
    if (h >= 0) vs->viewHeight = view_value(h);
    return 0;
}

int BrixDxv_AlterVScreenAddr(VScreen* vs, uint8_t* address) {
    if (int rc = check(vs)) return rc;
    vs->address = address;
    return 0;
}

int BrixDxv_GetVScreenAttributes(const VScreen* vs, uint8_t** address, int32_t* width, int32_t* height,
                                 int32_t* pitch) {
    if (int rc = check(vs)) return rc;
    if (address) *address = vs->address;
    if (width) *width = vs->width;
    if (height) *height = vs->height;
    if (pitch) *pitch = vs->pitch;
    return 0;
}

int BrixDxv_GetVScreenView(const VScreen* vs, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (int rc = check(vs)) return rc;
    if (x) *x = vs->viewX;
    if (y) *y = vs->viewY;
    if (w) *w = vs->viewWidth;
    if (h) *h = vs->viewHeight;
    return 0;
}

int BrixDxv_DestroyVScreen(VScreen* vs) {
    if (!vs) return -3;
    vs->address = nullptr;
    vs->flags &= ~VSCREEN_VALID;
    // Clearing VALID leaves the OWNED bit in place, so this test still decides whether the record
    // itself is freed.
    if (vs->flags & VSCREEN_OWNED) brix_free(vs);
    return 0;
}
