// The VP6 decoder joined to the image framework ("VP60", "VP61", "VP62"), and the decompression
// interface the codec driver uses: begin, query, get-format, decompress, end, and the reference
// picture call that draws the last decoded (or attached) picture in a requested output format.
//
// Contract: vp60_Init registers the algorithm once per process (the driver's first load) and
// vp60_Exit removes it (the last free). A DXV_CONTEXT is owned by one driver instance from
// dxv_DecodeInit to dxv_DecodeDelete and used by its one thread; it owns its images and screens.
// A playback instance attached through parameter 4 stays owned by whoever attached it (the
// encoder), which must keep it alive until the context ends decoding. Nothing blocks.
#pragma once

#include <cstdint>

#include "vp6/output/blitters.h"
#include "vp6/decoder/decoder.h"
#include "vp6/driver/vfw_codec.h"
#include "vp6/output/vscreen.h"
#include "vp6/output/ximage.h"

// Private record of a VP6 image.
struct VP60Record {
  BlitConfig blit;
  PB_INSTANCE* pbi;
  int32_t started;       // this record owns a running decoder
  int32_t framePresent;  // a frame was decoded since the start
  VPX_Blitter blitter;   // null: the registry has none for the key
  int32_t postProc;
  uint32_t key;
};

extern const uint32_t g_VP6_PreferredOutputFormatList[9];

int vp60_Init();
int vp60_Exit();
void* VP60_XIMAGECreate(XImageHandle* handle);
int VP60_XIMAGEStartDecode(XImageHandle* handle);
int VP60_XIMAGEStopDecode(XImageHandle* handle);
void VP60_XIMAGEDestroy(XImageHandle* handle);
int vp60_setOutputFormat(XImageHandle* handle, uint32_t key);
int vp60_getOutputFormat(XImageHandle* handle, uint32_t* key);
int vp60_setPostProc(XImageHandle* handle, int32_t level);
int vp60_getPostProc(XImageHandle* handle, int32_t* level);
// Id 4 attaches the playback instance given as value (not owned); others go to VP6_SetPbParam.
int vp60_SetParameter(XImageHandle* handle, int32_t id, intptr_t value);
int VP60_GetOutputList(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size);
int vp60_decompress(XImageHandle* handle, VScreen* screen);
int vp60_blit(XImageHandle* handle, VScreen* screen, VP60Record* record, int32_t x, int32_t y);

struct DXV_CONTEXT {
  int32_t clampLow;
  int32_t clampHigh;
  int32_t whiteDots;
  int32_t postProcLevel;
  int32_t addNoise;
  int32_t cpuFree;
  int32_t pendingId;
  intptr_t pendingValue;
  uint32_t lastKey;
  VScreen* screen;
  XImageHandle* image;
  int32_t alphaEncoded;
  XImageHandle* alphaImage;
  VScreen* alphaScreen;
  unsigned char* alphaPlane;
  int32_t alphaWidth;
  int32_t alphaHeight;
  // The geometry the output screen was made for; a different one gets a new screen.
  int32_t screenWidth, screenHeight, screenPitch;
};

// Every dxv_ call taking a context answers -100 for a null one.
int dxv_DecodeInit(DXV_CONTEXT** out);
int dxv_DecodeDelete(DXV_CONTEXT* context);
int dxv_setpostProcessingLevel(DXV_CONTEXT* context, int32_t level);
int dxv_setAddNoise(DXV_CONTEXT* context, int32_t value);
int dxv_setcpuFree(DXV_CONTEXT* context, int32_t value);
int dxv_setClamp(DXV_CONTEXT* context, int32_t low, int32_t high);
int dxv_setWhiteDots(DXV_CONTEXT* context, int32_t value);
int dxv_setAlphaEncoded(DXV_CONTEXT* context, int32_t value);
int dxv_getpostProcessingLevel(DXV_CONTEXT* context);
int dxv_getcpuFree(DXV_CONTEXT* context);
int dxv_dxSetParameter(DXV_CONTEXT* context, int32_t id, intptr_t value);
int dxv_dxQueryFmt(const BITMAPINFOHEADER* input);
int dxv_dxQuery(DXV_CONTEXT* context, const ICDECOMPRESSEX* request);
int dxv_dxGetFormat(DXV_CONTEXT* context, const BITMAPINFOHEADER* input, BITMAPINFOHEADER* output);
int dxv_dxBegin(DXV_CONTEXT* context, const ICDECOMPRESSEX* request);
int dxv_dx(DXV_CONTEXT* context, const ICDECOMPRESSEX* request);
int dxv_dx_getref(DXV_CONTEXT* context, const ICDECOMPRESSEX* request);
int dxv_dxEnd(DXV_CONTEXT* context);
uint32_t dxv_getDepth(const BITMAPINFOHEADER* header);
