// Portable prediction loop filter and its strength table.
#include "vp6/common/loop_filter.h"

// Softens block edges by moving the two pixels beside an edge towards each other, using one pixel
// further out on each side to judge the step. The quantiser index picks a limit from this table,
// and both 12-position filters pass it to the same edge routine, differing only in the direction
// they step.
const int32_t VP6_LoopFilterLimitValues[64] = {
    14, 14, 13, 13, 12, 12, 10, 10, 10, 10, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 6, 6,
    6,  6,  6,  6,  5,  5,  5,  5,  4,  4,  4, 4, 4, 4, 4, 3, 3, 3, 3, 2};

namespace {

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One position across the edge: p[-2 step] a, p[-step] b, p[0] c, p[step] d.
inline void FilterEdge(uint8_t* p, int32_t step, int32_t limit) {
  const int32_t a = p[-2 * step], b = p[-step], c = p[0], d = p[step];
  const int32_t v = (3 * (c - b) + (a - d) + 4) >> 3;
  const int32_t mag = v < 0 ? -v : v;
  int32_t f = 0;
  // Small steps get the full correction, larger ones a shrinking one, and real picture edges none:
  // with limit 8, a magnitude of 6 gives 6, 10 gives 6, and 16 gives 0.
  if (mag <= limit) {
    f = v;
  } else if (mag < 2 * limit) {
    f = v < 0 ? -(2 * limit - mag) : 2 * limit - mag;
  }
  p[-step] = Clamp255(b + f);
  p[0] = Clamp255(c - f);
}

inline int32_t Limit(int32_t q_index) {
  return VP6_LoopFilterLimitValues[q_index < 0 ? 0 : (q_index > 63 ? 63 : q_index)];
}

}  // namespace

void VP6_FilteringHoriz_12_C(int32_t q_index, uint8_t* src, int32_t stride) {
  const int32_t limit = Limit(q_index);
  for (int row = 0; row < 12; ++row) FilterEdge(src + row * stride, 1, limit);
}

void VP6_FilteringVert_12_C(int32_t q_index, uint8_t* src, int32_t stride) {
  const int32_t limit = Limit(q_index);
  for (int col = 0; col < 12; ++col) FilterEdge(src + col, stride, limit);
}

LoopFilterFunc VP6_FilteringHoriz_12 = VP6_FilteringHoriz_12_C;
LoopFilterFunc VP6_FilteringVert_12 = VP6_FilteringVert_12_C;
