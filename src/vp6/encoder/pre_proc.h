// Temporal denoise of the encoder's source picture before coding.
//
// Contract: a PreProcInstance lives inside the encoder instance; InitPreProc allocates its history
// and reciprocal table from the codec memory layer, DeletePreProc releases them (the encoder calls
// it when it is deleted). The encoder's one thread calls everything here; nothing blocks.
// `tempFilter` is the state's routine slot, bound by InitPreProc from the processor flags.
#pragma once

#include <cstdint>

struct PreProcInstance;
using TempFilterFunc = void (*)(PreProcInstance* state, const unsigned char* source, unsigned char* destination,
                                int length, int strength);

struct PreProcInstance {
  unsigned char* frameBuffer;  // 7 history bytes per pixel, 32-byte aligned
  int32_t* fixedDivide;        // entry n = 65536 / n for n = 1..254, 32-byte aligned
  uint32_t frame;              // pictures filtered since the last restart; 0 restarts the history
  int32_t size;                // pixels the history holds
  void* frameBufferAlloc;
  void* fixedDivideAlloc;
  TempFilterFunc tempFilter;
};

// 1 on success, 0 when memory is short (then nothing stays allocated and tempFilter only copies).
int InitPreProc(PreProcInstance* state, int size);
int DeletePreProc(PreProcInstance* state);
void PreProc_MachineSpecificConfig(PreProcInstance* state);

// Filters `length` bytes; source and destination may be the same buffer. Without a set-up history
// (or a length beyond it) the picture passes through unchanged rather than being lost.
void tempFilter_c(PreProcInstance* state, const unsigned char* source, unsigned char* destination, int length,
                  int strength);
