// Input stage: RGB, packed and planar YUV bitmaps into the encoder's padded planar 4:2:0 picture.
#include "vp6/encoder/input_stage.h"

#include <cstring>

#include "vp6/common/brix_mem.h"
#include "vp6/encoder/color_convert.h"

namespace {

// Turns a caller's bitmap into the padded planar picture that the encoder reads. YV12Source_Resize
// must come first: it sizes the buffer held in the state and records the flip flag.
// YV12Source_Convert then lays the picture over that buffer, picks a path by format, and finishes
// with YV12Source_extend to fill the padding. Planar 4:2:0 input that already has the padded size
// takes a shortcut in which the picture points straight into the caller's pixels.
constexpr uint32_t kBI_RGB = 0;
constexpr uint32_t kDIB = MakeFourCC('D', 'I', 'B', ' ');
constexpr uint32_t kI420 = MakeFourCC('I', '4', '2', '0');
constexpr uint32_t kYV12 = MakeFourCC('Y', 'V', '1', '2');
constexpr uint32_t kY12I = MakeFourCC('Y', '1', '2', 'I');
constexpr uint32_t kYV16 = MakeFourCC('Y', 'V', '1', '6');
constexpr uint32_t kYVU9 = MakeFourCC('Y', 'V', 'U', '9');
constexpr uint32_t kYUY2 = MakeFourCC('Y', 'U', 'Y', '2');
constexpr uint32_t kYVYU = MakeFourCC('Y', 'V', 'Y', 'U');
constexpr uint32_t kUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr uint32_t kQZYA = MakeFourCC('Q', 'Z', 'Y', 'A');

// Rounds up to a multiple of 16: 17 becomes 32 and 16 stays 16.
int32_t Pad16(int32_t v) { return (v + 15) & ~15; }

bool IsRgb(uint32_t compression) { return compression == kBI_RGB || compression == kDIB; }

// The picture laid over the planar buffer: alpha, luma, U, V.
void Describe(VP6Picture* p, const YV12SourceState* s, bool alpha) {
  // The alpha plane always has its place at the front, even when unused, so the other offsets do
  // not depend on the format. For 16x16, luma starts at 256, U at 512 and V at 576, and the end is
  // 640, the 5/2 factor of YV12Source_Resize.
  const int32_t w16 = Pad16(s->width), h16 = Pad16(s->height);
  p->lumaWidth = p->lumaStride = w16;
  p->lumaHeight = h16;
  p->chromaWidth = p->chromaStride = w16 / 2;
  p->chromaHeight = h16 / 2;
  p->alpha = alpha ? s->planar : nullptr;
  p->y = s->planar + static_cast<size_t>(w16) * h16;
  p->u = s->planar + 2 * static_cast<size_t>(w16) * h16;
  p->v = p->u + static_cast<size_t>(w16 / 2) * (h16 / 2);
}

// Memory row of picture row r in a plane of `rows` rows read from its last row upwards
// (`reversed`) or from its first row down.
const unsigned char* SourceRow(const unsigned char* plane, int32_t stride, int32_t rows, int32_t r, bool reversed) {
  // With four rows and reversed set, picture row 0 is memory row 3.
  return plane + static_cast<size_t>(reversed ? rows - 1 - r : r) * stride;
}

void CopyPlane(const unsigned char* src, int32_t src_stride, int32_t width, int32_t rows, bool reversed,
               unsigned char* dst, int32_t dst_stride) {
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dst_stride, SourceRow(src, src_stride, rows, r, reversed), width);
}

// Columns are filled first, so the copies of the last row below already carry their right padding
// and the corner needs no step of its own. Width and rows must be at least 1.
void ExtendPlane(unsigned char* plane, int32_t stride, int32_t width, int32_t rows, int32_t full_width,
                 int32_t full_rows) {
  for (int32_t r = 0; r < rows; ++r) {
    unsigned char* row = plane + static_cast<size_t>(r) * stride;
    std::memset(row + width, row[width - 1], full_width - width);
  }
  for (int32_t r = rows; r < full_rows; ++r)
    std::memcpy(plane + static_cast<size_t>(r) * stride, plane + static_cast<size_t>(rows - 1) * stride, full_width);
}

}  // namespace

int YV12SourceInit(YV12SourceState** out) {
  // The zeroed state has no planar buffer and width 0, so YV12Source_Convert refuses it until
  // YV12Source_Resize has run.
  if (!out) return -1;
  *out = static_cast<YV12SourceState*>(brix_calloc(1, sizeof(YV12SourceState)));
  return *out ? 0 : -1;
}

int YV12SourceDelete(YV12SourceState* state) {
  // Deleting a null state succeeds and does nothing.
  if (!state) return 0;
  brix_free(state->planar);
  brix_free(state->temporary);
  brix_free(state);
  return 0;
}

// The bit count matters for RGB alone; for the YUV codes it is ignored.
int YV12Source_CanConvert(uint32_t compression, int32_t bit_count) {
  if (IsRgb(compression)) return bit_count == 24 || bit_count == 32;
  switch (compression) {
    case kI420:
    case kYV12:
    case kY12I:
    case kYV16:
    case kYVU9:
    case kYUY2:
    case kYVYU:
    case kUYVY:
    case kQZYA:
      return 1;
    default:
      return 0;
  }
}

size_t YV12Source_InputSize(uint32_t compression, int32_t bit_count, int32_t width, int32_t height) {
  if (!YV12Source_CanConvert(compression, bit_count)) return 0;
  if (height < 0) height = -height;
  // The 4:2:0 chroma and the two-row converters need even sizes; the header carries at most 255
  // macroblocks a side.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > 4080 || height > 4080) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  // Rows of 24-bit RGB are padded to 4 bytes: width 2 needs 6 bytes and takes 8. Rows of 32-bit
  // RGB are aligned by nature.
  if (IsRgb(compression)) return bit_count == 24 ? ((w * 3 + 3) & ~size_t{3}) * h : w * 4 * h;
  switch (compression) {
    case kYVU9:
      // Chroma has a quarter of the luma size in each direction, so both sides must divide by 4.
      if ((width & 3) || (height & 3)) return 0;
      return w * h + 2 * (w / 4) * (h / 4);
    case kYV16:
    case kYUY2:
    case kYVYU:
    case kUYVY:
      return w * h * 2;
    case kQZYA:
      // One full plane of alpha and one of luma, plus two quarter planes of chroma.
      return w * h * 5 / 2;
    default:
      return w * h * 3 / 2;
  }
}

int YV12Source_Resize(int32_t width, int32_t height, VP6Picture* picture, YV12SourceState* state) {
  if (!state || !picture) return -1;
  state->flip = height < 0;
  if (height < 0) height = -height;
  const size_t size = static_cast<size_t>(Pad16(width)) * Pad16(height) * 5 / 2;
  // The buffer is kept while the padded size stays the same, so 30x16 and 32x16 share one
  // allocation.
  if (size != state->planarSize || !state->planar) {
    brix_free(state->planar);
    state->planarSize = 0;
    state->planar = static_cast<unsigned char*>(brix_memalign(32, size ? size : 32));
    if (!state->planar) {
      // After a failed allocation the size is cleared too, so the state does not describe a buffer
      // it lacks.
      state->width = state->height = 0;
      return -1;
    }
    std::memset(state->planar, 0, size);
    state->planarSize = size;
  }
  state->width = width;
  state->height = height;
  Describe(picture, state, false);
  return 0;
}

int YV12Source_Convert(uint32_t compression, int32_t bit_count, const unsigned char* pixels, VP6Picture* picture,
                       YV12SourceState* state) {
  // The format is tested before the state, so an unknown format answers 1 even when the stage was
  // never sized.
  if (!YV12Source_CanConvert(compression, bit_count)) return 1;
  if (!state || !state->planar || !picture || !pixels || state->width <= 0) return -1;
  const int32_t w = state->width, h = state->height;
  if ((w & 1) || (h & 1)) return -1;  // 4:2:0 needs even sizes; the driver refuses odd ones first
  // The picture's first row is the first stored row of an RGB bitmap and the last stored row of a
  // YUV one (their storage conventions both put the bottom of the picture there); the flip flag of
  // a negative height reverses either.
  const bool flip = IsRgb(compression) ? state->flip != 0 : state->flip == 0;
  const bool alpha = (IsRgb(compression) && bit_count == 32) || compression == kQZYA;
  // Laid out afresh on every call, because the shortcut for padded input may have left the picture
  // pointing into an earlier caller's pixels with negative strides.
  Describe(picture, state, alpha);
  const int32_t w16 = picture->lumaStride, c16 = picture->chromaStride;
  const size_t lumaSize = static_cast<size_t>(w) * h, quarter = lumaSize / 4;

  if (IsRgb(compression)) {
    const int32_t bpp = bit_count / 8;
    const int32_t row = bit_count == 24 ? (w * 3 + 3) & ~3 : w * 4;
    // A reversed source is walked from its last stored row with a negative step: with 4 rows of 8
    // bytes, reading starts at offset 24 and moves by -8.
    const unsigned char* first = flip ? pixels + static_cast<size_t>(h - 1) * row : pixels;
    const int32_t step = flip ? -row : row;
    (bpp == 3 ? RGB24toYV12 : RGB32toYV12)(first, w, h, picture->y, picture->u, picture->v, step, w16);
    if (alpha)
      for (int32_t r = 0; r < h; ++r) {
        // Alpha is the fourth byte of each 32-bit pixel and is gathered separately, as the
        // converter call is given only the Y, U and V planes.
        const unsigned char* src = first + static_cast<ptrdiff_t>(r) * step + 3;
        unsigned char* dst = picture->alpha + static_cast<size_t>(r) * w16;
        for (int32_t c = 0; c < w; ++c) dst[c] = src[4 * c];
      }
  } else if (compression == kYUY2 || compression == kYVYU || compression == kUYVY) {
    const int32_t row = w * 2;
    const unsigned char* first = flip ? pixels + static_cast<size_t>(h - 1) * row : pixels;
    const CCConvertFunc f = compression == kYUY2 ? YUY2toYV12 : compression == kYVYU ? YVYUtoYV12 : UYVYtoYV12;
    f(first, w, h, picture->y, picture->u, picture->v, flip ? -row : row, w16);
  } else if (compression == kYVU9) {
    CopyPlane(pixels, w, w, h, flip, picture->y, w16);
    const int32_t qw = w / 4, qh = h / 4;
    // The V plane is stored before U.
    const unsigned char* vq = pixels + lumaSize;
    const unsigned char* uq = vq + static_cast<size_t>(qw) * qh;
    for (int32_t r = 0; r < qh; ++r) {
      const unsigned char* vs = SourceRow(vq, qw, qh, r, flip);
      const unsigned char* us = SourceRow(uq, qw, qh, r, flip);
      // Each chroma sample is repeated over 2x2 output samples to get from quarter to half
      // resolution: an 8x8 picture has 2x2 chroma samples, which become 4x4.
      for (int32_t dy = 0; dy < 2; ++dy) {
        unsigned char* ud = picture->u + static_cast<size_t>(2 * r + dy) * c16;
        unsigned char* vd = picture->v + static_cast<size_t>(2 * r + dy) * c16;
        for (int32_t c = 0; c < qw; ++c) {
          ud[2 * c] = ud[2 * c + 1] = us[c];
          vd[2 * c] = vd[2 * c + 1] = vs[c];
        }
      }
    }
  } else if (compression == kYV16) {
    CopyPlane(pixels, w, w, h, flip, picture->y, w16);
    // V comes first here as well, and each chroma plane is half the size of luma.
    const unsigned char* vp = pixels + lumaSize;
    const unsigned char* up = vp + lumaSize / 2;
    // Every second row of the 4:2:2 chroma planes, counted from the top of the picture.
    for (int32_t r = 0; r < h / 2; ++r) {
      std::memcpy(picture->v + static_cast<size_t>(r) * c16, SourceRow(vp, w / 2, h, 2 * r, flip), w / 2);
      std::memcpy(picture->u + static_cast<size_t>(r) * c16, SourceRow(up, w / 2, h, 2 * r, flip), w / 2);
    }
  } else {
    // Planar 4:2:0: "I420" is Y, U, V; "YV12" and "Y12I" Y, V, U; "QZYA" alpha, Y, V, U.
    const unsigned char* a = compression == kQZYA ? pixels : nullptr;
    const unsigned char* y = a ? pixels + lumaSize : pixels;
    const unsigned char* first = y + lumaSize;
    const unsigned char* second = first + quarter;
    const unsigned char* u = compression == kI420 ? first : second;
    const unsigned char* v = compression == kI420 ? second : first;
    if (w == w16 && h == picture->lumaHeight) {
      // Already the padded size: the picture reads the caller's planes where they are.
      auto at = [&](const unsigned char* plane, int32_t stride, int32_t rows) {
        // A reversed plane is described by its last row and a negative stride, so no byte is
        // copied. The const_cast is there because the picture holds non-const pointers.
        return const_cast<unsigned char*>(flip ? plane + static_cast<size_t>(rows - 1) * stride : plane);
      };
      picture->y = at(y, w, h);
      picture->u = at(u, w / 2, h / 2);
      picture->v = at(v, w / 2, h / 2);
      picture->alpha = a ? at(a, w, h) : nullptr;
      picture->lumaStride = flip ? -w : w;
      picture->chromaStride = flip ? -(w / 2) : w / 2;
      // Returning here skips the extension step, which has nothing to fill at the padded size.
      return 0;
    }
    CopyPlane(y, w, w, h, flip, picture->y, w16);
    CopyPlane(u, w / 2, w / 2, h / 2, flip, picture->u, c16);
    CopyPlane(v, w / 2, w / 2, h / 2, flip, picture->v, c16);
    if (a) CopyPlane(a, w, w, h, flip, picture->alpha, w16);
  }
  YV12Source_extend(picture, state);
  return 0;
}

void YV12Source_Flip(VP6Picture* p) {
  // The pointers move before the strides are negated, since the offset needs the old sign. A
  // second call therefore undoes the first: stride 16 and height 16 move y by 240, then by -240.
  p->y += static_cast<ptrdiff_t>(p->lumaHeight - 1) * p->lumaStride;
  if (p->alpha) p->alpha += static_cast<ptrdiff_t>(p->lumaHeight - 1) * p->lumaStride;
  p->u += static_cast<ptrdiff_t>(p->chromaHeight - 1) * p->chromaStride;
  p->v += static_cast<ptrdiff_t>(p->chromaHeight - 1) * p->chromaStride;
  p->lumaStride = -p->lumaStride;
  p->chromaStride = -p->chromaStride;
}

void YV12Source_extend(VP6Picture* p, YV12SourceState* s) {
  const int32_t w = s->width, h = s->height;
  // A picture with negative stride is left alone, because ExtendPlane addresses rows downward from
  // the plane's start.
  if (w <= 0 || h <= 0 || p->lumaStride <= 0) return;
  if (w == p->lumaWidth && h == p->lumaHeight) return;
  ExtendPlane(p->y, p->lumaStride, w, h, p->lumaWidth, p->lumaHeight);
  if (p->alpha) ExtendPlane(p->alpha, p->lumaStride, w, h, p->lumaWidth, p->lumaHeight);
  // Source sizes are even, so halving them gives the exact chroma extent.
  ExtendPlane(p->u, p->chromaStride, w / 2, h / 2, p->chromaWidth, p->chromaHeight);
  ExtendPlane(p->v, p->chromaStride, w / 2, h / 2, p->chromaWidth, p->chromaHeight);
}
