// The decoder half of the codec: the playback instance and the decoding of one frame into its
// reconstructed YV12 frames.
//
// Contract: VP6_StartDecoder creates a PB_INSTANCE (from the codec memory layer) and
// VP6_StopDecoder releases it with everything it owns (frame state, quantiser, level buffers,
// post-processing instance). One thread drives an instance at a time; nothing is locked and
// nothing blocks. The input frame is untrusted: every read stays inside the given bytes, vectors
// are clamped to the frame allocation, and a damaged frame is refused with the instance left as it
// was, so the following frames (at the latest the next key frame) decode again.
#pragma once

#include <cstdint>

#include "vp6/common/frame_state.h"
#include "vp6/postproc/postproc.h"
#include "vp6/common/quantizer.h"

// DC prediction record of a neighbouring block: the reference-frame class of the last block stored
// there (4 none) and its reconstructed DC level.
struct VP6DcRecord {
  uint8_t frame;
  int16_t level;
};

inline constexpr int kDcAboveRecords = 520;  // block columns of the widest frame plus slack

struct PB_INSTANCE {
  VP6FrameState fs;  // geometry, reference frames, probabilities, header: shared with the encoder
  QUANTIZER* quantizer;
  PostProcInstance* postProc;
  int32_t displayWidth;
  int32_t displayHeight;

  // Levels of every block of the frame being decoded (six per macroblock, 64 each) and the
  // last-position entry of each block.
  int16_t* levels;
  uint8_t* lastPositions;
  int32_t levelBlocks;

  // DC prediction: above records per plane and block column, left records (two luma rows, U, V),
  // and the last DC level per plane and reference-frame class.
  VP6DcRecord aboveDc[3][kDcAboveRecords];
  VP6DcRecord leftDc[4];
  int16_t lastDc[3][3];

  int16_t residual[6][64];
  int16_t prediction[64];
  unsigned char window[12 * 16];

  int32_t avgQIndex;
  uint32_t decodeTime;
  uint32_t avgDecodeTime;
  uint64_t CPUFrequency;  // processor ticks per microsecond
  int32_t cpuFreePercent;
  int32_t postProcLevel;
  int32_t autoPostProc;     // 1 while the level follows the processor-free percentage
  intptr_t pbParams[10];    // playback settings 5, 6 and 9 as given
  int32_t haveKeyFrame;  // 0 until a key frame decoded: inter frames are refused before it
};

// Frames decoded by every instance of the process.
extern uint32_t CurrentFrame;

PB_INSTANCE* VP6_CreatePBInstance();
void VP6_DeletePBInstance(PB_INSTANCE** instance);

// 0; -1 no instance; -2 frame details failed (the instance is destroyed); -3 post-processing
// instance failed (the instance stays for the caller to stop).
int VP6_StartDecoder(PB_INSTANCE** out, int width, int height);
int VP6_StopDecoder(PB_INSTANCE** instance);

// Decodes `size` bytes of one frame into fs.lastFrame (and fs.goldenFrame on a key frame or a
// golden refresh). 0 on success; -1 when the frame is refused (header, size or damaged data).
int VP6_DecodeFrameToYUV(PB_INSTANCE* pbi, const unsigned char* data, int32_t size);

// Playback settings: 0 post-processing level (9: automatic, as 1 with 70), 1 processor-free
// percentage (chooses the level from the picture size), 5, 6 and 9 stored, 7 a BrixYV12Buffer*
// of the coded size copied into the last and golden frames; others ignored. Answers 0, or -1 for
// a picture of another size.
int VP6_SetPbParam(PB_INSTANCE* pbi, int parameter, intptr_t value);

void VP6_VPInitLibrary();
void VP6_VPDeInitLibrary();
const char* VP60D_GetVersionNumber();
void VP6_GetPbParam();
void VP6_ErrorTrap();

// DC prediction for the six blocks of one macroblock whose levels are at `levels` (natural DC at
// index 0 of each block): adds the prediction to each DC level and updates the records.
void VP6_PredictDC_MB(PB_INSTANCE* pbi, int mbColumn, int mode, int16_t* levels);
void VP6_ResetDcAboveContext(PB_INSTANCE* pbi);
void VP6_ResetDcLeftContext(PB_INSTANCE* pbi);
