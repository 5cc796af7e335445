// Codec memory layer and diagnostic log hook.
//
// Every block the codec and its support routines use comes from brix_memalign/brix_malloc and
// goes back through brix_free; the caller owns each block it received. Alignment is any power of
// two. The allocator is as thread-safe as the C library's. The log hook is process-wide, set
// once by the host before any codec runs (BRIXSetLogger); BRIX_Log may then be called from any
// thread. Nothing here blocks beyond the C library allocator.
#pragma once

#include <cstdarg>
#include <cstddef>

using BrixLogCallback = void (*)(const char* format, va_list args);

void* brix_memalign(size_t alignment, size_t size);
void* brix_malloc(size_t size);
void* brix_calloc(size_t count, size_t size);
void brix_free(void* block);
// Only blocks of alignment 1 (brix_malloc, brix_calloc, brix_realloc) may be re-allocated.
void* brix_realloc(void* block, size_t size);

void* brix_memcpy(void* dst, const void* src, size_t n);
void* brix_memset(void* dst, int value, size_t n);
void* brix_memmove(void* dst, const void* src, size_t n);

int brix_mem_get_version();
int brix_mem_set_heap_size();
int brix_mem_set_functions();
int brix_mem_unset_functions();
int brix_mem_alloc();
void brix_mem_free();

void BRIXSetLogger(BrixLogCallback callback);
void BRIX_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void BRIX_LogV(const char* format, va_list args);
const char* BrixGetVersion();
