// Tests of the codec memory layer and log hook.
#include "vp6/common/brix_mem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Alignment and the full-width pointer below the block: a truncated slot would crash in free.
TEST(BrixMem, AlignedBlocksAreAlignedWritableAndFreed) {
  for (size_t alignment : {1u, 2u, 16u, 32u, 64u, 4096u}) {
    auto* p = static_cast<unsigned char*>(brix_memalign(alignment, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
    // The word just below the block holds the start of the underlying allocation. The bounds keep
    // the padding beyond that word smaller than the alignment: with 8-byte pointers and alignment
    // 16, p lies 8 to 23 bytes above start.
    void* start = *reinterpret_cast<void**>(p - sizeof(void*));
    EXPECT_LE(static_cast<unsigned char*>(start) + sizeof(void*), p);
    EXPECT_LT(p, static_cast<unsigned char*>(start) + sizeof(void*) + alignment);
    for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i);
    brix_free(p);
  }
  EXPECT_EQ(brix_memalign(24, 10), nullptr);  // not a power of two
  // Adding the pointer slot and padding to this size would pass SIZE_MAX; the call must return
  // null, not a block of the wrapped, tiny size.
  EXPECT_EQ(brix_memalign(32, SIZE_MAX - 8), nullptr);
  brix_free(nullptr);
}

TEST(BrixMem, CallocZeroesAndReallocKeepsData) {
  auto* p = static_cast<unsigned char*>(brix_calloc(10, 10));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i + 1);
  p = static_cast<unsigned char*>(brix_realloc(p, 100000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i + 1);
  p[99999] = 7;
  EXPECT_EQ(brix_realloc(p, 0), nullptr);  // frees
  void* fresh = brix_realloc(nullptr, 16);
  ASSERT_NE(fresh, nullptr);
  brix_free(fresh);
  // The product does not fit in size_t, so the request must fail and not be cut down to the
  // wrapped value.
  EXPECT_EQ(brix_calloc(SIZE_MAX / 2, 4), nullptr);
}

std::string g_logged;
void Capture(const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  g_logged += text;
}

TEST(BrixMem, LogHookAndConstants) {
  BRIX_Log("before %d", 1);  // no logger: nothing happens
  EXPECT_TRUE(g_logged.empty());
  // Installing a logger sends it the version line at once, before any BRIX_Log call.
  BRIXSetLogger(Capture);
  EXPECT_EQ(g_logged, "Codecs Version : 6.2.9.24\n");
  BRIX_Log("q=%d", 42);
  EXPECT_EQ(g_logged, "Codecs Version : 6.2.9.24\nq=42");
  // The hook is global, so it is cleared to keep later logging out of g_logged.
  BRIXSetLogger(nullptr);
  EXPECT_EQ(brix_mem_get_version(), 33685762);
  EXPECT_EQ(brix_mem_set_functions(), -1);
  EXPECT_EQ(brix_mem_set_heap_size(), -1);
}

}  // namespace
