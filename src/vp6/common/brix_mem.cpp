// Aligned codec allocator over malloc, with the pointer to the real block kept just below each block.
#include "vp6/common/brix_mem.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A whole pointer sits below every block: a narrower slot would lose the upper half of a
// 64-bit address.
constexpr size_t kHeader = sizeof(void*);

// Hands out aligned blocks cut from larger malloc blocks, and passes log messages to a callback
// set by the host. Each block is preceded by the address malloc returned, which brix_free and
// brix_realloc need, so blocks from elsewhere must not be given to them. Without a callback,
// BRIX_Log drops its messages.
BrixLogCallback g_formatCallback = nullptr;
BrixLogCallback g_logger = nullptr;

void*& StartSlot(void* block) {
  return *reinterpret_cast<void**>(static_cast<unsigned char*>(block) - kHeader);
}

}  // namespace

void* brix_memalign(size_t alignment, size_t size) {
  if (alignment == 0) alignment = 1;
  if ((alignment & (alignment - 1)) != 0) return nullptr;
  // Keeps the sum on the next line from wrapping round to a small allocation.
  if (size > SIZE_MAX - alignment - kHeader) return nullptr;
  void* start = std::malloc(size + alignment + kHeader);
  if (!start) return nullptr;
  // Skips the slot, then rounds up. With an 8-byte slot and alignment 32, a start of 0x1010 gives
  // a block at 0x1020 and its slot at 0x1018.
  uintptr_t a = (reinterpret_cast<uintptr_t>(start) + kHeader + alignment - 1) & ~(uintptr_t)(alignment - 1);
  void* block = reinterpret_cast<void*>(a);
  StartSlot(block) = start;
  return block;
}

void* brix_malloc(size_t size) { return brix_memalign(1, size); }

void* brix_calloc(size_t count, size_t size) {
  // Refuses a product that would wrap; the test for zero guards the division.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = brix_memalign(1, count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void brix_free(void* block) {
  if (!block) return;
  std::free(StartSlot(block));
}

void* brix_realloc(void* block, size_t size) {
  if (!block) return brix_malloc(size);
  if (size == 0) {
    brix_free(block);
    return nullptr;
  }
  if (size > SIZE_MAX - kHeader - 1) return nullptr;
  // On failure the old block stays valid and still belongs to the caller. At alignment 1 the data
  // begins right after the slot, so realloc carries it over at the right offset.
  void* start = std::realloc(StartSlot(block), size + kHeader + 1);
  if (!start) return nullptr;
  *static_cast<void**>(start) = start;
  return static_cast<unsigned char*>(start) + kHeader;
}

void* brix_memcpy(void* dst, const void* src, size_t n) { return std::memcpy(dst, src, n); }
void* brix_memset(void* dst, int value, size_t n) { return std::memset(dst, value, n); }
void* brix_memmove(void* dst, const void* src, size_t n) { return std::memmove(dst, src, n); }

int brix_mem_get_version() { return 33685762; }
int brix_mem_set_heap_size() { return -1; }
int brix_mem_set_functions() { return -1; }
int brix_mem_unset_functions() { return 0; }
int brix_mem_alloc() { return 0; }
void brix_mem_free() {}

const char* BrixGetVersion() { return "Codecs Version : 6.2.9.24"; }

void BRIXSetLogger(BrixLogCallback callback) {
  g_formatCallback = callback;
  g_logger = callback;
  // Sent after the callback is stored, so the new callback gets the version as its first message.
  BRIX_Log("%s\n", BrixGetVersion());
}

void BRIX_Log(const char* format, ...) {
  if (!g_formatCallback) return;
  va_list args;
  va_start(args, format);
  // The callback must finish with args before it returns, because va_end follows.
  g_formatCallback(format, args);
  va_end(args);
}

// Prints to standard output whether or not a callback is set.
void BRIX_LogV(const char* format, va_list args) { std::vprintf(format, args); }
