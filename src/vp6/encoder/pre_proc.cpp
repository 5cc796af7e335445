// Temporal denoise: each pixel becomes a weighted mean of its last seven values.
#include "vp6/encoder/pre_proc.h"

#include <cstdint>
#include <cstring>

#include "vp6/common/brix_mem.h"

namespace {

// Also the spacing of the history: pixel i owns the seven consecutive bytes from 7 * i.
constexpr int kHistory = 7;
constexpr int kReciprocals = 255;  // entries 0..254; 0 is never used

// Rounds up to a multiple of 32, so 100 becomes 128. Up to 31 bytes are skipped, which the extra
// 32 in each allocation covers; the unaligned pointer must be kept for freeing.
template <typename T>
T* Align32(void* p) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t{31});
}

}  // namespace

int DeletePreProc(PreProcInstance* state) {
  brix_free(state->frameBufferAlloc);
  brix_free(state->fixedDivideAlloc);
  state->frameBufferAlloc = state->fixedDivideAlloc = nullptr;
  state->frameBuffer = nullptr;
  state->fixedDivide = nullptr;
  state->size = 0;
  return 0;
}

void PreProc_MachineSpecificConfig(PreProcInstance* state) {
  // Only the portable member is written, so every processor level binds it.
  state->tempFilter = tempFilter_c;
}

// Releases earlier buffers first, so the two allocation pointers must be null or valid on entry.
// The filter is bound before any failure can return.
int InitPreProc(PreProcInstance* state, int size) {
  PreProc_MachineSpecificConfig(state);
  DeletePreProc(state);
  if (size <= 0) return 0;
  state->frameBufferAlloc = brix_malloc(static_cast<size_t>(kHistory) * size + 32);
  state->fixedDivideAlloc = brix_malloc(kReciprocals * sizeof(int32_t) + 32);
  if (!state->frameBufferAlloc || !state->fixedDivideAlloc) {
    DeletePreProc(state);
    return 0;
  }
  state->frameBuffer = Align32<unsigned char>(state->frameBufferAlloc);
  state->fixedDivide = Align32<int32_t>(state->fixedDivideAlloc);
  state->fixedDivide[0] = 0;
  for (int n = 1; n < kReciprocals; ++n) state->fixedDivide[n] = 65536 / n;
  state->size = size;
  state->frame = 0;
  return 1;
}

void tempFilter_c(PreProcInstance* state, const unsigned char* source, unsigned char* destination, int length,
                  int strength) {
  if (length <= 0) return;
  if (!state->frameBuffer || length > state->size) {
    if (destination != source) std::memmove(destination, source, length);
    return;
  }
  // d * d is below 2^16, so any strength of 16 or more gives every value the full weight.
  const int shift = strength < 0 ? 0 : (strength > 16 ? 16 : strength);
  unsigned char* history = state->frameBuffer;
  if (state->frame == 0) {
    for (int i = 0; i < length; ++i) {
      std::memset(history + kHistory * i, source[i], kHistory);
      destination[i] = source[i];
    }
  } else {
    // The newest picture replaces the oldest; the seeding picture fills all slots and frame 1 goes
    // to slot 1.
    const int slot = static_cast<int>(state->frame % kHistory);
    for (int i = 0; i < length; ++i) {
      unsigned char* h = history + kHistory * i;
      const int c = source[i];
      h[slot] = static_cast<unsigned char>(c);
      uint32_t total_weight = 0, sum = 0;
      for (int k = 0; k < kHistory; ++k) {
        const int d = c - h[k];
        // At strength 4, a difference of 6 gives 36 >> 4 = 2 and weight 16 - 6 = 10, while 10
        // gives 6 and weight 0.
        const int m = 3 * ((d * d) >> shift);
        const uint32_t w = m < 16 ? 16 - m : 0;
        total_weight += w;
        sum += h[k] * w;
      }
      // The current pixel always weighs 16, so the total runs from 16 to 112, within the
      // reciprocal table and never zero. Seven values of 100 give (11200 + 56) * 585 >> 16 = 100.
      destination[i] = static_cast<unsigned char>(
          ((sum + total_weight / 2) * static_cast<uint32_t>(state->fixedDivide[total_weight])) >> 16);
    }
  }
  ++state->frame;
}
