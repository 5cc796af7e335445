// Output blitters: planar YUV 4:2:0 to YV12, I420, UYVY, YUY2 and RGB 15/16/24/32, and the
// process-wide registry that maps an output-format key to its routine.
//
// Contract: `VPX_SetBlit` fills the registry once at program start (a static initialiser) and again
// when the decoder plug-in initialises; it writes the same values each time, so lookups from any
// thread stay valid. Blitters only read the colour tables and the `BlitConfig`; they take no locks.
// A blitter writes `height` rows of `width` pixels from `dest`, advancing by `pitch` bytes per row.
#pragma once

#include <cstdint>


// Output-format keys: FOURCCs as little-endian values, and the RGB depth codes.
enum : uint32_t {
    VPX_KEY_YV12 = 0x32315659,
    VPX_KEY_I420 = 0x30323449,
    VPX_KEY_UYVY = 0x59565955,
    VPX_KEY_YUY2 = 0x32595559,
    VPX_KEY_YVYU = 0x55595659,
    VPX_KEY_RGB555 = 0x555,
    VPX_KEY_RGB565 = 0x565,
    VPX_KEY_RGB24 = 0x888,
    VPX_KEY_RGB32 = 0x8888,
};

// What a blitter reads. The first nine fields follow the YV12 frame-buffer record. The luma source
// pointer moves by minus `lumaStep` after each output row: a positive step from the last stored row
// walks upward (vertical flip), a negative step from the first row walks downward.
struct BlitConfig {
    int32_t width;
    int32_t height;
    int32_t lumaStep;
    int32_t chromaWidth;
    int32_t chromaHeight;
    int32_t chromaStep;
    const uint8_t* yBuffer;
    const uint8_t* uBuffer;
    const uint8_t* vBuffer;
    uint8_t* chromaDest;        // planar outputs: first chroma plane of the destination
    int32_t secondPlaneOffset;  // planar outputs: bytes from chromaDest to the second chroma plane
    int32_t chromaPlaneSize;    // filled by callers, read by no blitter
};

using VPX_Blitter = void (*)(uint8_t* dest, int32_t pitch, const BlitConfig* config);

// Registry. Lookups of a key that was never registered answer null. VPX_SetBlit registers, for
// each key, the member VPX_BlitterForLevel gives at the detected routine level (BrixRoutineLevel):
// the portable ones, the processor-level ones from MMX up, and SSE2 members beside them (for RGB32
// also an AVX2 one).
void VPX_SetBlit();
VPX_Blitter VPX_BlitterForLevel(uint32_t key, int level);
int VPX_RegisterBlitter(uint32_t key, VPX_Blitter routine);
VPX_Blitter VPX_GetBlitter(uint32_t key);
int VPX_GetSizeOfPixel(uint32_t key);
int VPX_RegisteredBlitterCount();
void VPX_CleanupBlitter();

// Colour tables, built by BuildYUY2toRGB (which builds the clamp tables first).
void BuildClampTables();
void BuildYUY2toRGB();
extern int32_t WK_YforY[256];
extern int32_t WK_UforBG[256][2];  // (blue term, green term) of Cb
extern int32_t WK_VforRG[256][2];  // (red term, green term) of Cr
// Clamp tables addressed from their origin, valid for indexes -280..542.
extern const uint32_t* const WK_ClampOriginR;
extern const uint32_t* const WK_ClampOriginG;
extern const uint32_t* const WK_ClampOriginB;
extern const uint32_t* const WK_ClampOriginR555;
extern const uint32_t* const WK_ClampOriginG555;
extern const uint32_t* const WK_ClampOriginB555;
extern const uint32_t* const WK_ClampOriginR565;
extern const uint32_t* const WK_ClampOriginG565;
extern const uint32_t* const WK_ClampOriginB565;
// Ordered dither for 15- and 16-bit output: one word per row, the first pixel in the top byte.
extern const uint32_t xditherPats[4];

// Portable members: groups of four pixels for RGB (the rest of a row is left as it was), pixel
// pairs with the current chroma row for packed YUV.
void bct00_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcf00_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcs00_565_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcs00_555_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcu00_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcy00_c(uint8_t* dest, int32_t pitch, const BlitConfig* config);

// Processor-level members (selected whenever MMX, SSE or SSE2 is present, so always on x86_64,
// where RGB32 takes the SSE2 or AVX2 member that writes the same):
// saturating arithmetic, every pixel of a row written, vertical chroma interpolation for packed
// YUV, planar copies for YV12 and I420. Written in portable C++; the results are the contract.
void bct00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcf00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcs00_565_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcs00_555_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcu00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcy00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcc00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
void bcd00_MMX(uint8_t* dest, int32_t pitch, const BlitConfig* config);
