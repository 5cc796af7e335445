// VP6 decoder plug-in of the image framework, and the driver's decompression interface over it.
#include "vp6/driver/decoder_plugin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vp6/common/brix_mem.h"
#include "vp6/common/processor.h"
#include "vp6/postproc/yuv_config.h"

namespace {

// Packs four characters with the first in the lowest byte, so 'V','P','6','0' gives 0x30365056.
// The uint8_t casts keep a negative char from sign-extending over the other bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kVP60 = FourCC('V', 'P', '6', '0');
constexpr uint32_t kVP61 = FourCC('V', 'P', '6', '1');
constexpr uint32_t kVP62 = FourCC('V', 'P', '6', '2');

// Gives null both for a null handle and for an image without a record; the callbacks below turn
// that null into -12, or into a plain return when destroying.
VP60Record* Record(XImageHandle* handle) {
  return handle ? static_cast<VP60Record*>(BrixDxv_GetAlgorithmBasePtr(handle)) : nullptr;
}

// The walk ends at the list's zero entry, so key 0 is refused like an unknown key.
bool Preferred(uint32_t key) {
  for (const uint32_t* k = g_VP6_PreferredOutputFormatList; *k; ++k)
    if (*k == key) return true;
  return false;
}

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Eight keys and a closing zero. The loops in this file stop at the zero, so a new key goes before
// it and the array size grows in both the header and here. VP60_GetOutputList reports keys in this
// order.
const uint32_t g_VP6_PreferredOutputFormatList[9] = {
    VPX_KEY_YV12, VPX_KEY_I420, VPX_KEY_YUY2, VPX_KEY_UYVY, VPX_KEY_RGB32, VPX_KEY_RGB24, VPX_KEY_RGB555,
    VPX_KEY_RGB565, 0};

// ---- Algorithm side -----------------------------------------------------------------------------

int vp60_Init() {
  VPX_SetBlit();
  const uint32_t fourccs[3] = {kVP60, kVP61, kVP62};
  // Registers one algorithm under three codes. If the third registration fails, i is 2 and the
  // loop below removes entries 1 and 0, so a failed init leaves none of the three behind.
  for (int i = 0; i < 3; ++i) {
    const int rc = BrixDxv_RegisterXImage_v(VP60_XIMAGECreate, VP60_GetOutputList, fourccs[i], kXImageTag);
    if (rc != 0) {
      while (--i >= 0) BrixDxv_UnRegisterXImage_v(fourccs[i], kXImageTag);
      return rc;
    }
  }
  // Runs after all three registrations have succeeded, so the early return above has no library
  // initialisation to undo.
  VP6_VPInitLibrary();
  return 0;
}

// Undoes vp60_Init in reverse: the library first, then the registrations from last to first.
int vp60_Exit() {
  VP6_VPDeInitLibrary();
  for (uint32_t f : {kVP62, kVP61, kVP60}) BrixDxv_UnRegisterXImage_v(f, kXImageTag);
  return 0;
}

// The zeroed record means no playback instance, no owned decoder, no decoded frame and no blitter,
// which are the states the callbacks test for. Decoding starts later, in VP60_XIMAGEStartDecode.
void* VP60_XIMAGECreate(XImageHandle* handle) {
  auto* r = static_cast<VP60Record*>(brix_calloc(1, sizeof(VP60Record)));
  if (!r) return nullptr;
  BrixDxv_RegisterXImageStartDecode(handle, VP60_XIMAGEStartDecode);
  BrixDxv_RegisterXImageStopDecode(handle, VP60_XIMAGEStopDecode);
  BrixDxv_RegisterXImageDestroy(handle, VP60_XIMAGEDestroy);
  BrixDxv_RegisterXImageDx(handle, vp60_decompress);
  BrixDxv_RegisterXImageSetParameter(handle, vp60_SetParameter);
  BrixDxv_RegisterXImageOutputFormatFunc(handle, vp60_getOutputFormat, vp60_setOutputFormat);
  BrixDxv_RegisterXImagePostProcLevelFunc(handle, vp60_getPostProc, vp60_setPostProc);
  return r;
}

int VP60_XIMAGEStartDecode(XImageHandle* handle) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  const XImageInfo* info = BrixDxv_GetXImageInfo(handle);
  // A restart stops the decoder this record owns first. The flag is cleared before the new start,
  // so a start that fails leaves nothing marked as owned.
  if (r->started) VP6_StopDecoder(&r->pbi);
  r->started = 0;
  // Without image information the decoder is started with a size of 0 by 0.
  const int rc = VP6_StartDecoder(&r->pbi, info ? info->width : 0, info ? info->height : 0);
  if (rc != 0) {
    if (r->pbi) VP6_StopDecoder(&r->pbi);
    r->pbi = nullptr;
    return -11;
  }
  r->started = 1;
  // Until a frame has been decoded, vp60_decompress answers -6 to an empty frame instead of
  // drawing an unfilled picture.
  r->framePresent = 0;
  return 0;
}

int VP60_XIMAGEStopDecode(XImageHandle* handle) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  // An instance attached through parameter 4 has started at 0 and is left running for its owner.
  if (r->started) VP6_StopDecoder(&r->pbi);
  r->started = 0;
  return 0;
}

void VP60_XIMAGEDestroy(XImageHandle* handle) {
  VP60Record* r = Record(handle);
  if (!r) return;
  if (r->started) VP6_StopDecoder(&r->pbi);
  brix_free(r);
  // Clearing the handle's pointer after the free keeps it from leading back to the released
  // record.
  handle->algorithm = nullptr;
}

// Key and blitter change together, and a refused key leaves the earlier pair in place. The
// registry may have no blitter for an accepted key; vp60_blit then answers -7.
int vp60_setOutputFormat(XImageHandle* handle, uint32_t key) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  if (!Preferred(key)) return -7;
  r->key = key;
  r->blitter = VPX_GetBlitter(key);
  return 0;
}

int vp60_getOutputFormat(XImageHandle* handle, uint32_t* key) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  if (key) *key = r->key;
  return 0;
}

// The level is kept in the record even without a playback instance, so vp60_getPostProc can report
// it; with one it is also passed on as parameter 0.
int vp60_setPostProc(XImageHandle* handle, int32_t level) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  r->postProc = level;
  if (r->pbi) VP6_SetPbParam(r->pbi, 0, level);
  return 0;
}

int vp60_getPostProc(XImageHandle* handle, int32_t* level) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  if (level) *level = r->postProc;
  return 0;
}

int vp60_SetParameter(XImageHandle* handle, int32_t id, intptr_t value) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  // Swaps the record's own decoder for the caller's instance. With started at 0, neither stop nor
  // destroy will touch the attached instance, and vp60_decompress will draw from it without having
  // decoded a frame here.
  if (id == 4) {
    if (r->started) VP6_StopDecoder(&r->pbi);
    r->started = 0;
    r->pbi = reinterpret_cast<PB_INSTANCE*>(value);
    return 0;
  }
  // With no playback instance the parameter is dropped and the answer is still 0.
  return r->pbi ? VP6_SetPbParam(r->pbi, id, value) : 0;
}

// Works in two calls. A null buffer asks for the byte size, four bytes for each key with a blitter
// plus four for the closing zero: five such keys give 24. The second call must bring exactly that
// size.
int VP60_GetOutputList(const uint32_t*, uint32_t* buffer, uint32_t* size) {
  if (!size) return -10;
  uint32_t count = 0;
  for (const uint32_t* k = g_VP6_PreferredOutputFormatList; *k; ++k)
    if (VPX_GetBlitter(*k)) ++count;
  if (!buffer) {
    *size = 4 * count + 4;
    return 0;
  }
  if (count > 0 && *size == 4 * count + 4) {
    uint32_t n = 0;
    for (const uint32_t* k = g_VP6_PreferredOutputFormatList; *k; ++k)
      if (VPX_GetBlitter(*k)) buffer[n++] = *k;
    buffer[n] = 0;
    return 0;
  }
  // A wrong size, or a registry with no usable blitter, yields an empty list and -10. The buffer
  // needs room for one entry even then.
  buffer[0] = 0;
  return -10;
}

int vp60_decompress(XImageHandle* handle, VScreen* screen) {
  VP60Record* r = Record(handle);
  if (!r) return -12;
  const uint8_t* data = BrixDxv_GetXImageCDataAddr(handle);
  const uint32_t size = BrixDxv_GetXImageCSize(handle);
  // A frame whose first three bytes are zero, or that has no data, means that the last picture is
  // to be drawn again. 00 00 05 is decoded, 00 00 00 07 is not; a shorter buffer is judged by the
  // bytes it has.
  bool frame = false;
  if (data && size > 0)
    for (uint32_t i = 0; i < 3 && i < size; ++i) frame = frame || data[i] != 0;
  if (frame) {
    if (!r->pbi) return -6;
    const int rc = VP6_DecodeFrameToYUV(r->pbi, data, static_cast<int32_t>(size));
    // The decoder's -1 keeps a result of its own, -9, while other failures become -6. Neither
    // reaches the blit, and framePresent keeps its earlier value.
    if (rc == -1) return -9;
    if (rc != 0) return -6;
    r->framePresent = 1;
  } else if ((r->started && !r->framePresent) || !r->pbi) {
    return -6;  // nothing decoded yet that could be drawn again
  }
  int32_t x = 0, y = 0;
  // Just the position is wanted; the picture size comes from the playback instance in vp60_blit.
  BrixDxv_GetXImageXYWH(handle, &x, &y, nullptr, nullptr);
  return vp60_blit(handle, screen, r, x, y);
}

int vp60_blit(XImageHandle*, VScreen* screen, VP60Record* r, int32_t x, int32_t y) {
  uint8_t* address = nullptr;
  int32_t sw = 0, sh = 0, pitch = 0;
  // A missing screen counts as success: dxv_dx passes null to decode without drawing.
  if (!screen || BrixDxv_GetVScreenAttributes(screen, &address, &sw, &sh, &pitch) != 0 || !address) return 0;
  int32_t vx = 0, vy = 0, vw = 0, vh = 0;
  BrixDxv_GetVScreenView(screen, &vx, &vy, &vw, &vh);
  if (!r->pbi) return -6;
  const uint64_t start = BRIX_ReadTSC();
  BlitConfig& b = r->blit;
  // The record's blit settings outlive the call, and the code below clips sizes, moves plane
  // pointers and flips steps in place. They are therefore fetched again for each picture before
  // anything is changed.
  VP6_GetYUVConfig(r->pbi, &b);
  if (b.width > vw) b.width = vw;
  if (b.height > sh) b.height = sh;
  // A view reaching past the screen's edge draws only what the screen holds.
  b.width = std::min(b.width, sw - (x + vx));
  // With a 320-wide screen and x + vx at 300, at most 20 columns remain. An offset beyond the edge
  // gives a size of zero or less, and the next line leaves without drawing.
  b.height = std::min(b.height, sh - (y + vy));
  if (b.width <= 0 || b.height <= 0) return 0;
  // Chroma sizes come from the clipped luma size and round up, so 5 columns of luma keep 3 of
  // chroma. They must be set before the chroma pointers are moved to their last row.
  b.chromaWidth = (b.width + 1) / 2;
  b.chromaHeight = (b.height + 1) / 2;
  if (pitch > 0) {
    // A bottom-up screen: start from the last rows and walk upwards.
    b.yBuffer += static_cast<ptrdiff_t>(b.height - 1) * b.lumaStep;
    b.uBuffer += static_cast<ptrdiff_t>(b.chromaHeight - 1) * b.chromaStep;
    b.vBuffer += static_cast<ptrdiff_t>(b.chromaHeight - 1) * b.chromaStep;
  } else {
    // The sign rule for the source is that a positive step moves upwards. Here the pointers stay
    // on the first row, so negated steps make the blitter go down.
    b.lumaStep = -b.lumaStep;
    b.chromaStep = -b.chromaStep;
  }
  // Destination rows are addressed with a positive pitch whatever the orientation; the direction
  // is carried by the source pointers and steps alone.
  const int32_t p = Abs(pitch);
  const int bpp = VPX_GetSizeOfPixel(r->key);
  if (bpp <= 0 || !r->blitter) return -7;
  // With 4 bytes a pixel, a pitch of 1280, column 10 and row 2, the first pixel lies 40 + 2560 =
  // 2600 bytes into the screen.
  uint8_t* dest = address + static_cast<ptrdiff_t>(x + vx) * bpp + static_cast<ptrdiff_t>(y + vy) * p;
  if (r->key == VPX_KEY_YV12 || r->key == VPX_KEY_I420) {
    // The chroma planes follow sh rows of luma and have half its pitch. For row 4 and pitch 320
    // the last term is 320 * 2 / 2 = 320, two chroma rows of 160 bytes.
    b.chromaDest = address + static_cast<ptrdiff_t>(sh) * p + static_cast<ptrdiff_t>((x + vx) / 2) * bpp +
                   static_cast<ptrdiff_t>(p) * ((y + vy) / 2) / 2;
    // Distance between the chroma planes, taken from the whole screen rather than the clipped
    // picture: 240 rows at pitch 320 give 120 * 160 = 19200.
    b.secondPlaneOffset = ((sh + 1) / 2) * ((p + 1) / 2);
    b.chromaPlaneSize = ((p + 1) / 2) * b.chromaHeight;
  }
  r->blitter(dest, p, &b);
  // Folds the blit's duration into the post-processor's running time. A CPUFrequency of zero
  // leaves the raw tick count instead of dividing by it.
  if (r->pbi->postProc) {
    const uint64_t ticks = BRIX_ReadTSC() - start;
    const uint64_t f = r->pbi->CPUFrequency;
    auto& t = r->pbi->postProc->timing.blitTime;
    t = VP6_SmoothTime(t, static_cast<uint32_t>(f ? ticks / f : ticks));
  }
  return 0;
}

// ---- Driver side --------------------------------------------------------------------------------

int dxv_DecodeInit(DXV_CONTEXT** out) {
  if (!out) return -1;
  auto* c = static_cast<DXV_CONTEXT*>(brix_calloc(1, sizeof(DXV_CONTEXT)));
  *out = c;
  if (!c) return -1;
  c->postProcLevel = 6;
  c->cpuFree = 70;
  // 0 is a real parameter id, so "nothing pending" needs -1 rather than the zero calloc leaves.
  c->pendingId = -1;
  return 0;
}

int dxv_DecodeDelete(DXV_CONTEXT* c) {
  if (!c) return -100;
  // The context owns its images, screens and alpha plane; they must go before the record that
  // points to them.
  dxv_dxEnd(c);
  brix_free(c);
  return 0;
}

// Kept for the next dxv_dxBegin and also sent to a running image at once. At begin the level is
// sent only when cpuFree is 0.
int dxv_setpostProcessingLevel(DXV_CONTEXT* c, int32_t level) {
  if (!c) return -100;
  c->postProcLevel = level;
  if (c->image) BrixDxv_SetParameter(c->image, 0, level);
  return 0;
}

int dxv_setAddNoise(DXV_CONTEXT* c, int32_t value) {
  if (!c) return -100;
  c->addNoise = value;
  if (c->image) BrixDxv_SetParameter(c->image, 9, value);
  return 0;
}

// Takes effect at the next dxv_dxBegin; a running image is not told.
int dxv_setcpuFree(DXV_CONTEXT* c, int32_t value) {
  if (!c) return -100;
  c->cpuFree = value;
  return 0;
}

// Also read at begin, where two zeros mean that no clamp is sent.
int dxv_setClamp(DXV_CONTEXT* c, int32_t low, int32_t high) {
  if (!c) return -100;
  c->clampLow = low;
  c->clampHigh = high;
  return 0;
}

int dxv_setWhiteDots(DXV_CONTEXT* c, int32_t value) {
  if (!c) return -100;
  c->whiteDots = value;
  return 0;
}

// Set this before dxv_dxBegin, which creates the second image for alpha. Without that image dxv_dx
// treats the data as a plain frame.
int dxv_setAlphaEncoded(DXV_CONTEXT* c, int32_t value) {
  if (!c) return -100;
  c->alphaEncoded = value;
  return 0;
}

int dxv_getpostProcessingLevel(DXV_CONTEXT* c) { return c ? c->postProcLevel : -100; }

int dxv_getcpuFree(DXV_CONTEXT* c) { return c ? c->cpuFree : -100; }

int dxv_dxSetParameter(DXV_CONTEXT* c, int32_t id, intptr_t value) {
  if (!c) return -100;
  // There is one slot: a later parameter replaces the earlier one. It is not cleared after use, so
  // each dxv_dxBegin sends it again. Where the value is a pointer, its target must live as long.
  c->pendingId = id;
  c->pendingValue = value;
  if (c->image) BrixDxv_SetParameter(c->image, id, value);
  return 0;
}

// Turns a bitmap header into an output key, with 0 for a format that cannot be drawn. In the
// bit-field case the three masks are read from behind the header, so the caller's memory must
// reach that far.
uint32_t dxv_getDepth(const BITMAPINFOHEADER* h) {
  if (!h) return 0;
  if (h->biCompression == 0) {
    switch (h->biBitCount) {
      case 16:
        return VPX_KEY_RGB555;
      case 24:
        return VPX_KEY_RGB24;
      case 32:
        return VPX_KEY_RGB32;
      default:
        return 0;
    }
  }
  if (h->biCompression == 3 && h->biBitCount == 16) {
    // Bit fields: the three masks follow the header.
    const auto* masks = reinterpret_cast<const uint32_t*>(h + 1);
    // 5-5-5 and 5-6-5 layouts share the blue mask 0x1F and differ in red and green; other masks
    // are refused.
    if (masks[2] == 0x1F && masks[0] == 0x7C00 && masks[1] == 0x3E0) return VPX_KEY_RGB555;
    if (masks[2] == 0x1F && masks[0] == 0xF800 && masks[1] == 0x7E0) return VPX_KEY_RGB565;
    return 0;
  }
  switch (h->biCompression) {
    case FourCC('I', '4', '2', '0'):
    case FourCC('Y', 'V', '1', '2'):
    case FourCC('Y', 'U', 'Y', '2'):
    case FourCC('Y', 'V', 'U', '9'):
    case FourCC('U', 'Y', 'V', 'Y'):
      return h->biCompression;
    default:
      return 0;
  }
}

int dxv_dxQueryFmt(const BITMAPINFOHEADER* input) {
  if (!input) return -2;
  return BrixDxv_QueryFourCC(input->biCompression) == 0 ? 0 : -2;
}

int dxv_dxQuery(DXV_CONTEXT* c, const ICDECOMPRESSEX* q) {
  if (!c) return -100;
  if (!q) return -2;
  if (int rc = dxv_dxQueryFmt(q->lpbiSrc)) return rc;
  // Without a destination the question is just whether the input can be decoded.
  if (!q->lpbiDst) return 0;
  const BITMAPINFOHEADER& in = *q->lpbiSrc;
  // The whole source must be asked for and no scaling is done: 320x240 to 320x240 passes, 320x240
  // to 160x120 gives -6. The destination height may differ in sign.
  if (q->xSrc != 0 || q->ySrc != 0 || q->dxSrc != in.biWidth || q->dxSrc != q->dxDst || q->dySrc != in.biHeight ||
      Abs(q->dySrc) != Abs(q->dyDst))
    return -6;
  const uint32_t fourcc = in.biCompression;
  if (BrixDxv_QueryOutputFormatList_v(&fourcc, dxv_getDepth(q->lpbiDst), kXImageTag) != 0) return -6;
  return 0;
}

int dxv_dxGetFormat(DXV_CONTEXT* c, const BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  if (!c) return -100;
  if (int rc = dxv_dxQueryFmt(in)) return rc;
  // A null output asks for the format's size: 40 bytes of header plus 4 for each palette entry.
  if (!out) return static_cast<int>(40 + 4 * in->biClrUsed);
  std::memcpy(out, in, sizeof(BITMAPINFOHEADER));
  out->biSize = 40;
  out->biPlanes = 1;
  out->biBitCount = 24;
  out->biCompression = 0;
  out->biSizeImage = static_cast<uint32_t>(Abs(out->biWidth)) * static_cast<uint32_t>(Abs(out->biHeight)) * 3;
  return 0;
}

// Each pointer is cleared once released, so this may run on a half-built context, as the failure
// paths of dxv_dxBegin do, or twice in a row. The settings and the pending parameter survive for
// the next begin.
int dxv_dxEnd(DXV_CONTEXT* c) {
  if (!c) return -100;
  for (XImageHandle** image : {&c->image, &c->alphaImage})
    if (*image) {
      BrixDxv_StopXImageDecode(*image);
      BrixDxv_DestroyXImage(*image);
      *image = nullptr;
    }
  brix_free(c->alphaPlane);
  c->alphaPlane = nullptr;
  for (VScreen** screen : {&c->alphaScreen, &c->screen})
    if (*screen) {
      BrixDxv_DestroyVScreen(*screen);
      *screen = nullptr;
    }
  c->lastKey = 0;
  return 0;
}

namespace {

// Creates and starts an image for the request's input and attaches its data.
int StartImage(const ICDECOMPRESSEX* q, XImageHandle** out) {
  const BITMAPINFOHEADER& in = *q->lpbiSrc;
  // On failure the image may already exist in *out. It is left there because the callers pass a
  // context field, which dxv_dxEnd then releases.
  if (BrixDxv_CreateXImage_v(out, in.biCompression, kXImageTag) != 0) return -100;
  const XImageInfo info{in.biCompression, Abs(in.biWidth), Abs(in.biHeight), in.biBitCount};
  const auto* data = static_cast<const uint8_t*>(q->lpSrc);
  if (BrixDxv_StartXImageDecode(*out, data, &info) != 0) return -100;
  BrixDxv_AlterXImageData(*out, data, data ? in.biSizeImage : 0);
  return 0;
}

}  // namespace

int dxv_dxBegin(DXV_CONTEXT* c, const ICDECOMPRESSEX* q) {
  if (!c) return -100;
  if (int rc = dxv_dxQuery(c, q)) return rc;
  // The previous run is ended after the query has passed, so a refused request leaves it working.
  dxv_dxEnd(c);
  if (StartImage(q, &c->image) != 0) {
    dxv_dxEnd(c);
    return -100;
  }
  // The two controls exclude each other: a nonzero cpuFree goes out as parameter 1, and only a
  // zero one lets the fixed level through as parameter 0.
  if (c->cpuFree != 0)
    BrixDxv_SetParameter(c->image, 1, c->cpuFree);
  else
    BrixDxv_SetParameter(c->image, 0, c->postProcLevel);
  BrixDxv_SetParameter(c->image, 9, c->addNoise);
  if (c->clampLow || c->clampHigh) {
    BrixDxv_SetParameter(c->image, 5, c->clampLow);
    BrixDxv_SetParameter(c->image, 6, c->clampHigh);
  }
  // Needs the image started above. When the id is 4, vp60_SetParameter stops the decoder
  // StartImage has just started and uses the attached instance in its place.
  if (c->pendingId != -1) BrixDxv_SetParameter(c->image, c->pendingId, c->pendingValue);
  if (c->alphaEncoded) {
    const int32_t w = Abs(q->lpbiSrc->biWidth), h = Abs(q->lpbiSrc->biHeight);
    if (StartImage(q, &c->alphaImage) != 0) {
      dxv_dxEnd(c);
      return -100;
    }
    if (c->pendingId != -1) BrixDxv_SetParameter(c->alphaImage, c->pendingId, c->pendingValue);
    // Room for a packed 4:2:0 picture plus 32 bytes: 320x240 takes 115200 + 32. The positive pitch
    // w makes the screen bottom-up, which the row lookup in dxv_dx depends on.
    c->alphaPlane = static_cast<unsigned char*>(brix_memalign(32, static_cast<size_t>(w) * h * 3 / 2 + 32));
    if (!c->alphaPlane ||
        BrixDxv_CreateVScreen_v(&c->alphaScreen, c->alphaPlane, w, h, w, VSCREEN_TAG) != 0) {
      dxv_dxEnd(c);
      return -100;
    }
    c->alphaWidth = w;
    c->alphaHeight = h;
  }
  return 0;
}

namespace {

// Sets the output format and (re)makes the screen for the request's destination; answers the
// key, or 0 on failure.
uint32_t PrepareScreen(DXV_CONTEXT* c, XImageHandle* image, const ICDECOMPRESSEX* q, VScreen** screen, bool reuse) {
  const BITMAPINFOHEADER& out = *q->lpbiDst;
  const uint32_t key = dxv_getDepth(&out);
  if (key == 0 || BrixDxv_SetOutputFormat(image, key) != 0) return 0;
  const int bpp = VPX_GetSizeOfPixel(key);
  int32_t row = Abs(out.biWidth) * bpp;
  // Rows of 24-bit pixels are padded to four bytes: 5 pixels take 15 bytes, rounded to 16.
  if (key == VPX_KEY_RGB24) row = (row + 3) & ~3;
  // The signs of biHeight and dyDst combine. With dyDst 240, a biHeight of 240 gives a negative
  // pitch and -240 a positive one.
  const int32_t height = out.biHeight < 0 ? -q->dyDst : q->dyDst;
  const int32_t pitch = height > 0 ? -row : row;
  const int32_t w = Abs(out.biWidth), h = Abs(out.biHeight);
  auto* address = static_cast<uint8_t*>(q->lpDst);
  // Only the address of a screen made for the same format and geometry is replaced.
  if (reuse && *screen && c->lastKey == key && c->screenWidth == w && c->screenHeight == h && c->screenPitch == pitch) {
    BrixDxv_AlterVScreenAddr(*screen, address);
  } else {
    if (*screen) BrixDxv_DestroyVScreen(*screen);
    *screen = nullptr;
    if (BrixDxv_CreateVScreen_v(screen, address, w, h, pitch, VSCREEN_TAG) != 0) return 0;
    // A call without reuse, as from dxv_dx_getref, must not record its geometry, or the context's
    // own screen would seem to match a format it was not made for.
    if (reuse) {
      c->screenWidth = w;
      c->screenHeight = h;
      c->screenPitch = pitch;
    }
  }
  // Set on each call, since the destination rectangle can change while the screen is reused.
  BrixDxv_AlterVScreenView(*screen, q->xDst, q->yDst, q->dxDst, Abs(q->dyDst));
  BRIX_Log("Decoder:BitDepth =%d\n", static_cast<int>(key));
  return key;
}

}  // namespace

int dxv_dx(DXV_CONTEXT* c, const ICDECOMPRESSEX* q) {
  if (!c) return -100;
  if (!q || !q->lpbiSrc || !c->image) return -100;
  BITMAPINFOHEADER& in = *q->lpbiSrc;
  const auto* data = static_cast<const uint8_t*>(q->lpSrc);
  uint32_t size = data ? in.biSizeImage : 0;
  if (c->alphaEncoded && c->alphaImage && data) {
    if (size < 3) return -100;
    // The data is a 3-byte length, high byte first, then the colour frame, then the alpha frame.
    // With 1000 bytes and a prefix of 00 01 F4, n is 500 and alpha takes the 497 bytes from offset
    // 503.
    const uint32_t n = uint32_t(data[0]) << 16 | uint32_t(data[1]) << 8 | data[2];
    // The stated colour length must leave room for itself and the 3-byte prefix.
    if (n > size - 3) return -100;
    BrixDxv_AlterXImageData(c->alphaImage, data + 3 + n, size - 3 - n);
    // YV12 puts the luma in a plane of its own, and that plane is the alpha channel read below.
    BrixDxv_SetOutputFormat(c->alphaImage, VPX_KEY_YV12);
    // This writes to the caller's header, which afterwards states the colour part's length alone.
    in.biSizeImage = n;
    data += 3;
    size = n;
  }
  const int attached = BrixDxv_AlterXImageData(c->image, data, size);
  // Decodes without a screen, so no destination is needed and the output format stays as it was.
  if (q->dwFlags & 0xE0000000u) return BrixDxv_dxImageToVScreen(c->image, nullptr);
  if (!q->lpbiDst || !q->lpDst) return -100;
  const uint32_t key = PrepareScreen(c, c->image, q, &c->screen, true);
  if (key == 0) return -100;
  const int drawn = BrixDxv_dxImageToVScreen(c->image, c->screen);
  // Alpha is merged into 32-bit output alone, after the colour picture is drawn. If the alpha
  // picture fails, the colour result still stands.
  if (drawn == 0 && c->alphaEncoded && c->alphaImage && key == VPX_KEY_RGB32 &&
      BrixDxv_dxImageToVScreen(c->alphaImage, c->alphaScreen) == 0) {
    // The alpha picture went into a bottom-up screen: its plane's last row is the picture's first.
    const BITMAPINFOHEADER& out = *q->lpbiDst;
    const int32_t w = std::min(Abs(out.biWidth), c->alphaWidth), h = std::min(Abs(out.biHeight), c->alphaHeight);
    const int32_t pitch = c->screenPitch;
    for (int32_t i = 0; i < h; ++i) {
      // Output memory row i holds picture row i for a top-first screen, row h-1-i otherwise.
      const int32_t pictureRow = pitch < 0 ? i : h - 1 - i;
      // For 240 rows and a negative pitch, output row 0 takes picture row 0, which lies in plane
      // row 239. The + 3 below selects the last byte of each 4-byte pixel.
      const unsigned char* a = c->alphaPlane + static_cast<size_t>(c->alphaHeight - 1 - pictureRow) * c->alphaWidth;
      uint8_t* o = static_cast<uint8_t*>(q->lpDst) + static_cast<size_t>(i) * Abs(pitch) + 3;
      for (int32_t x = 0; x < w; ++x) o[4 * x] = a[x];
    }
  }
  c->lastKey = key;
  // A failed decode or draw is the caller's to know; otherwise the data attachment's answer.
  return drawn != 0 ? drawn : attached;
}

int dxv_dx_getref(DXV_CONTEXT* c, const ICDECOMPRESSEX* q) {
  if (!c || !q || !q->lpbiDst || !q->lpDst || !c->image) return -100;
  // With no source data the size is 0, which makes vp60_decompress draw the last or attached
  // picture again.
  BrixDxv_AlterXImageData(c->image, static_cast<const uint8_t*>(q->lpSrc), q->lpSrc && q->lpbiSrc ? q->lpbiSrc->biSizeImage : 0);
  VScreen* screen = nullptr;
  // Draws through a temporary screen, leaving the context's screen and its recorded geometry
  // alone. The image's output format does change, but dxv_dx sets it again on each drawing call.
  const uint32_t key = PrepareScreen(c, c->image, q, &screen, false);
  int rc = -100;
  if (key != 0) rc = BrixDxv_dxImageToVScreen(c->image, screen) == 0 ? 0 : -100;
  if (screen) BrixDxv_DestroyVScreen(screen);
  return rc;
}
