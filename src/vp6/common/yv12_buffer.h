// Planar 4:2:0 frame buffers with a border of replicated edge samples around each plane.
//
// A BrixYV12Buffer owns its allocation (from brix_memalign): BrixYV12_DeAllocFrameBuffer or a
// re-allocation releases it, nothing else does. The record is plain data; whoever holds it (an
// encoder or decoder instance) calls these from its one thread. Nothing blocks.
#pragma once

#include <cstdint>

// The first nine fields are read in this order by the output blitters.
struct BrixYV12Buffer {
  int32_t lumaWidth;
  int32_t lumaHeight;
  int32_t lumaStride;
  int32_t chromaWidth;
  int32_t chromaHeight;
  int32_t chromaStride;
  unsigned char* lumaStart;
  unsigned char* uStart;
  unsigned char* vStart;
  unsigned char* allocation;  // null when the record owns no buffer
  int32_t border;             // luma border; chroma border is border / 2
  int32_t frameSize;          // lumaStride * (height + 2 * border) * 3 / 2
};

int BrixYV12_AllocFrameBuffer(BrixYV12Buffer* record, int width, int height, int border);
int BrixYV12_DeAllocFrameBuffer(BrixYV12Buffer* record);
int BrixYV12_BlackFrameBuffer(BrixYV12Buffer* record);
void BrixYV12_CopyFrame(const BrixYV12Buffer* source, BrixYV12Buffer* destination);
void BrixYV12_CopyFrameYOnly(const BrixYV12Buffer* source, BrixYV12Buffer* destination);
void BrixYV12_ExtendFrameBorders(BrixYV12Buffer* record);
void BrixYV12_ExtendFrameBordersYOnly(BrixYV12Buffer* record);
// One plane: every border sample takes the value of its nearest edge sample.
void BrixYV12_ExtendPlane(unsigned char* start, int width, int height, int stride, int border);
