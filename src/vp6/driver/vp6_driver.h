// The VP6 codec's one entry point, DriverProcVP6: a Video for Windows style codec-driver procedure
// with numbered messages, and the driver instance behind it.
//
// Contract: DRV_OPEN creates an instance (returned as the driver id) that DRV_CLOSE deletes; the
// caller owns it in between and drives it from one thread at a time (the codec takes no locks).
// The first DRV_LOAD/DRV_OPEN of the process initialises the colour converters, the encoder and
// the decoder libraries; the last DRV_CLOSE/DRV_FREE releases them; callers open and close
// instances from one thread. Records passed in message parameters stay the caller's. Nothing
// blocks beyond file removal at close (first-pass files).
#pragma once

#include <cstdint>

#include "vp6/encoder/compressor_settings.h"
#include "vp6/driver/decoder_plugin.h"
#include "vp6/encoder/encoder_loop.h"
#include "vp6/encoder/input_stage.h"
#include "vp6/driver/vfw_codec.h"

inline constexpr uint32_t kVP6CompressorKind = 0x160058EE;
inline constexpr uint32_t kVP6DecompressorKind = 0x160058F3;

// Private messages.
enum : uint32_t {
  VP6_SET_REFERENCE = 0x4081,
  VP6_SET_INTERNAL_SIZE = 0x4082,
  VP6_SET_RECOVERY_FRAME = 0x4083,
  VP6_GET_REFERENCE = 0x4084,
  VP6_SET_CPU_FREE = 0x408E,
  VP6_SET_POST_LEVEL = 0x4092,
  VP6_SET_ENCODE_ALPHA = 0x4094,
  VP6_GET_ENCODE_ALPHA = 0x4095,
  VP6_SET_ALPHA_ENCODED = 0x4096,
  VP6_SET_TIMESTAMP = 0x4097,
  VP6_GET_SIMILARITY = 0x4098,
};

struct VP6DriverInstance {
  uint32_t kind;
  VP6Picture input;  // the planar description the input stage fills
  VP6CompressorSettings main;
  VP6Encoder* encoder;
  YV12SourceState* converter;
  int32_t timestamp[2];          // pending: low, high (100 ns)
  int32_t previousTimestamp[2];  // remembered from the previous alpha-mode frame
  uint32_t fourcc;
  int32_t inputWidth;
  int32_t inputHeight;  // keeps its sign
  int32_t lastKind;
  int32_t stateHeaderSize;
  int32_t configSize;
  DXV_CONTEXT* dx;
  int32_t refDecoderBegun;
  int32_t alpha;
  VP6CompressorSettings alphaSettings;
  VP6Encoder* alphaEncoder;

  // The alpha plane is coded from a picture of its own, so the caller's pixels are never written.
  unsigned char* alphaBuffer;
  size_t alphaBufferSize;
  BrixYV12Buffer reference;  // a picture handed to the decoder half (0x4081 without encoder)
};

intptr_t DriverProcVP6(uintptr_t driver_id, uintptr_t driver_handle, uint32_t message, intptr_t param1,
                       intptr_t param2);

// Handlers, reachable for tests; each answers -100 for a null instance where it needs one.
int32_t vp6vfwsDrvLoad();
int32_t vp6vfwsDrvFree();
int32_t vp6vfwsInit(VP6DriverInstance** out, uint32_t flags);
int32_t vp6vfwsOpen(VP6DriverInstance* instance, const ICOPEN* open);
int32_t vp6vfwsDelete(VP6DriverInstance* instance);
int32_t vp6vfwsGetRefCount();
int32_t vp6vfwsSetup(VP6DriverInstance* instance);
int32_t dxSetup(VP6DriverInstance* instance);
int32_t cxQuery(VP6DriverInstance* instance, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
int32_t cxGetFormat(VP6DriverInstance* instance, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
int32_t cxGetSize(const BITMAPINFOHEADER* input);
int32_t cxBegin(VP6DriverInstance* instance, const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
int32_t cx(VP6DriverInstance* instance, ICCOMPRESS* request);
int32_t cxEnd(VP6DriverInstance* instance);
int32_t cxInfo(VP6DriverInstance* instance, const ICCOMPRESSFRAMES* frames);
int32_t getInfo(VP6DriverInstance* instance, ICINFO* info, int32_t size);
int32_t SetReference(VP6DriverInstance* instance, const BITMAPINFOHEADER* header, const void* pixels);
int32_t GetReference(VP6DriverInstance* instance, BITMAPINFOHEADER* header, void* pixels);
int32_t GetReference2(VP6DriverInstance* instance, BITMAPINFOHEADER* header, void* pixels, int32_t cpu_free,
                      int32_t post_level);
int32_t SetInternalSize(VP6DriverInstance* instance, const char* text);
int32_t SetRecoveryFrame(VP6DriverInstance* instance);
int32_t cxSetEncodeAlpha(VP6DriverInstance* instance, int32_t value);
int32_t cxGetEncodeAlpha(VP6DriverInstance* instance, int32_t* out);
int32_t SetAlphaEncoded(VP6DriverInstance* instance, int32_t value);
int32_t cxGetCriticalErr();
void cxSetCriticalErr();
int32_t dxGetCriticalErr();
void dxSetCriticalErr();
int32_t configure(VP6DriverInstance* instance);
