// Non-zero-DC neighbour flags of the blocks around the one being coded, for the DC token context.
//
// Plain data held by whoever walks a frame's macroblocks (encoder or decoder), on its thread.
#pragma once

#include <cstdint>
#include <cstring>

struct VP6NonZeroContext {
  uint8_t above[3][512];  // per plane, per block column (luma up to 4080 pixels wide)
  uint8_t left[3][2];     // per plane, per block row of the current macroblock

  void ResetAbove() { std::memset(above, 0, sizeof above); }
  void ResetLeft() { std::memset(left, 0, sizeof left); }
  // Block 0..3 luma (raster in the macroblock), 4 U, 5 V.
  static int Plane(int block) { return block < 4 ? 0 : block - 3; }
  int Column(int mbColumn, int block) const { return block < 4 ? 2 * mbColumn + (block & 1) : mbColumn; }
  static int Row(int block) { return block < 4 ? block >> 1 : 0; }
  int LeftFlag(int block) const { return left[Plane(block)][Row(block)]; }
  int AboveFlag(int mbColumn, int block) const { return above[Plane(block)][Column(mbColumn, block)]; }
  void Set(int mbColumn, int block, int nonZero) {
    above[Plane(block)][Column(mbColumn, block)] = static_cast<uint8_t>(nonZero ? 1 : 0);
    left[Plane(block)][Row(block)] = static_cast<uint8_t>(nonZero ? 1 : 0);
  }
};
