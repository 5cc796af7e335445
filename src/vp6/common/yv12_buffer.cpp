// Allocation, blackening, copying and border extension of bordered YV12 frame buffers.
#include "vp6/common/yv12_buffer.h"

#include <cstring>

#include "vp6/common/brix_mem.h"

// Lays out one block of memory as bordered Y, U and V planes and keeps the borders filled from the
// edge samples. Allocation sets the geometry and plane pointers the other routines work from, so
// it comes first, on a record whose allocation is either null or owned. The copy routines move
// only visible pixels and then rebuild the destination's borders from them.
int BrixYV12_AllocFrameBuffer(BrixYV12Buffer* record, int width, int height, int border) {
  if (!record) return -2;
  BrixYV12_DeAllocFrameBuffer(record);
  record->lumaWidth = width;
  record->lumaHeight = height;
  record->lumaStride = width + 2 * border;
  record->chromaWidth = width / 2;
  record->chromaHeight = height / 2;
  record->chromaStride = width / 2 + border;
  record->border = border;
  record->frameSize = record->lumaStride * (height + 2 * border) * 3 / 2;
  // Cleared before the result is checked, so a failed request leaves null plane pointers, although
  // the new geometry stays in the record.
  record->lumaStart = record->uStart = record->vStart = nullptr;
  auto* block = static_cast<unsigned char*>(
      brix_memalign(32, static_cast<size_t>(record->frameSize) + 2 * static_cast<size_t>(record->lumaStride)));
  if (!block) return -1;
  record->allocation = block;
  record->lumaStart = block + border * record->lumaStride + border;
  unsigned char* uPlane = block + record->lumaStride * (height + 2 * border);
  record->uStart = uPlane + (border / 2) * record->chromaStride + border / 2;
  // U and V are chromaHeight rows plus two borders of border / 2 apart. For 64x48 with border 32
  // the strides are 128 and 64, lumaStart is at 4128, uStart at 15376 and vStart at 15376 + 64 *
  // 56 = 18960.
  record->vStart = record->uStart + record->chromaStride * (record->chromaHeight + border);
  return 0;
}

int BrixYV12_DeAllocFrameBuffer(BrixYV12Buffer* record) {
  if (!record) return -1;
  if (record->allocation) brix_free(record->allocation);
  record->allocation = nullptr;
  return 0;
}

int BrixYV12_BlackFrameBuffer(BrixYV12Buffer* record) {
  if (!record) return -1;
  if (!record->allocation) return 0;
  // Each fill runs stride * height bytes from the first visible pixel, so it crosses the side
  // borders between rows; the rows above the picture keep their old samples. Luma 0 needs chroma
  // 128, the neutral value, to show as black.
  std::memset(record->lumaStart, 0, static_cast<size_t>(record->lumaStride) * record->lumaHeight);
  std::memset(record->uStart, 128, static_cast<size_t>(record->chromaStride) * record->chromaHeight);
  std::memset(record->vStart, 128, static_cast<size_t>(record->chromaStride) * record->chromaHeight);
  return 0;
}

namespace {

void CopyPlane(const unsigned char* src, int srcStride, unsigned char* dst, int dstStride, int width,
               int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, width);
}

}  // namespace

// The source gives the sizes, so the destination planes must be at least as large, and memcpy
// needs the two buffers to be distinct.
void BrixYV12_CopyFrame(const BrixYV12Buffer* source, BrixYV12Buffer* destination) {
  CopyPlane(source->lumaStart, source->lumaStride, destination->lumaStart, destination->lumaStride,
            source->lumaWidth, source->lumaHeight);
  CopyPlane(source->uStart, source->chromaStride, destination->uStart, destination->chromaStride,
            source->chromaWidth, source->chromaHeight);
  CopyPlane(source->vStart, source->chromaStride, destination->vStart, destination->chromaStride,
            source->chromaWidth, source->chromaHeight);
  BrixYV12_ExtendFrameBorders(destination);
}

void BrixYV12_CopyFrameYOnly(const BrixYV12Buffer* source, BrixYV12Buffer* destination) {
  CopyPlane(source->lumaStart, source->lumaStride, destination->lumaStart, destination->lumaStride,
            source->lumaWidth, source->lumaHeight);
  BrixYV12_ExtendFrameBordersYOnly(destination);
}

void BrixYV12_ExtendPlane(unsigned char* start, int width, int height, int stride, int border) {
  for (int y = 0; y < height; ++y) {
    unsigned char* row = start + y * stride;
    std::memset(row - border, row[0], border);
    std::memset(row + width, row[width - 1], border);
  }
  // The side borders must be filled by now: whole strides are copied up and down, which also gives
  // the corners their values. This relies on stride being width + 2 * border and on at least one
  // row.
  unsigned char* first = start - border;
  unsigned char* last = start + (height - 1) * stride - border;
  for (int i = 1; i <= border; ++i) {
    std::memcpy(first - i * stride, first, stride);
    std::memcpy(last + i * stride, last, stride);
  }
}

void BrixYV12_ExtendFrameBorders(BrixYV12Buffer* record) {
  BrixYV12_ExtendFrameBordersYOnly(record);
  // Chroma geometry comes from the luma fields and the border, as the blitters expect.
  int w = record->lumaWidth / 2, h = record->lumaHeight / 2, s = record->lumaStride / 2, b = record->border / 2;
  // Half the luma stride equals chromaStride, as (width + 2 * border) / 2 is width / 2 + border.
  BrixYV12_ExtendPlane(record->uStart, w, h, s, b);
  BrixYV12_ExtendPlane(record->vStart, w, h, s, b);
}

void BrixYV12_ExtendFrameBordersYOnly(BrixYV12Buffer* record) {
  BrixYV12_ExtendPlane(record->lumaStart, record->lumaWidth, record->lumaHeight, record->lumaStride,
                       record->border);
}
