// Image framework: decoder algorithms registered by FOURCC, and images that a caller starts, feeds
// with compressed data and draws into a VScreen without knowing the codec behind them.
//
// Contract: an algorithm registers once per process (BrixDxv_RegisterXImage_v) and unregisters at
// exit; the list is changed only then, so lookups need no lock. An image is owned by its creator
// from BrixDxv_CreateXImage_v to BrixDxv_DestroyXImage and used by one caller at a time; the
// algorithm's private record is released by its destroy callback. Nothing here blocks.
// Results: 0 success, -2 image not valid (drawing: not started or no draw callback), -3 null
// handle or missing parameter callback, -5 no memory, -9 version tag rejected, -10 missing
// callback or list mismatch, -12 handle without record, -13 no such algorithm, -14 FOURCC already
// registered, -15 missing post-processing callback. Callbacks' own codes pass through.
#pragma once

#include <cstdint>

#include "vp6/output/vscreen.h"

struct XImageHandle;

// Copied at the start of decoding.
struct XImageInfo {
    uint32_t fourcc;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
};

using XImageCreateFunc = void* (*)(XImageHandle* handle);
// With a null buffer writes the needed size (4 per format plus 4 for the closing 0); with a
// buffer of exactly that size fills in the formats.
using XImageOutputListFunc = int (*)(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size);

using XImageStartFunc = int (*)(XImageHandle* handle);
using XImageStopFunc = int (*)(XImageHandle* handle);
using XImageDestroyFunc = void (*)(XImageHandle* handle);
using XImageSeedFunc = int (*)(XImageHandle* handle, const uint8_t* data, uint32_t size);
using XImageVideoMessageFunc = int (*)(XImageHandle* handle, int32_t message, intptr_t value);
using XImageDrawFunc = int (*)(XImageHandle* handle, VScreen* screen);
using XImageSetParameterFunc = int (*)(XImageHandle* handle, int32_t id, intptr_t value);
using XImageGetParameterFunc = int (*)(XImageHandle* handle, int32_t id, intptr_t* value);
using XImageGetLevelFunc = int (*)(XImageHandle* handle, int32_t* level);
using XImageSetLevelFunc = int (*)(XImageHandle* handle, int32_t level);
using XImageGetFormatFunc = int (*)(XImageHandle* handle, uint32_t* key);
using XImageSetFormatFunc = int (*)(XImageHandle* handle, uint32_t key);

enum : uint8_t {
    XIMAGE_FLAG_VALID = 1u << 0,
    XIMAGE_FLAG_DATA_SEEN = 1u << 1,  // cleared whenever new data is attached
    XIMAGE_STATE_STARTED = 1u << 0,
};

struct XImageRecord {
    uint8_t flags;
    uint8_t state;
    int32_t x;
    int32_t y;
    const uint8_t* data;
    XImageInfo info;
    uint32_t fourcc;  // upper case
    uint32_t size;
    XImageStartFunc startDecode;
    XImageStopFunc stopDecode;
    XImageDestroyFunc destroy;
    XImageSeedFunc seedData;
    XImageVideoMessageFunc sendVideoMessage;
    XImageDrawFunc draw;
    XImageSetParameterFunc setParameter;
    XImageGetParameterFunc getParameter;
    XImageGetLevelFunc getPostProc;
    XImageSetLevelFunc setPostProc;
    XImageGetFormatFunc getOutputFormat;
    XImageSetFormatFunc setOutputFormat;
};

struct XImageHandle {
    uint32_t tag;
    XImageRecord* record;
    void* algorithm;  // what the algorithm's create function answered
};

inline constexpr uint32_t kXImageTag = 0x06000104;

// The FOURCC with each of its four bytes upper-cased.
uint32_t toUpperFOURCC(uint32_t fourcc);

// Registry.
int BrixDxv_RegisterXImage_v(XImageCreateFunc create, XImageOutputListFunc output_list, uint32_t fourcc,
                             uint32_t tag);
int BrixDxv_RegisterXImage(XImageCreateFunc create, XImageOutputListFunc output_list, uint32_t fourcc);
int BrixDxv_UnRegisterXImage_v(uint32_t fourcc, uint32_t tag);
int BrixDxv_UnRegisterXImage(uint32_t fourcc);
int BrixDxv_QueryFourCC(uint32_t fourcc);
int BrixDxv_GetSupportedOutputList_v(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size, uint32_t tag);
int BrixDxv_GetSupportedOutputList(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size);
int BrixDxv_QueryOutputFormatList_v(const uint32_t* fourcc, uint32_t key, uint32_t tag);
int BrixDxv_QueryOutputFormatList(const uint32_t* fourcc, uint32_t key);

// Images.
int BrixDxv_CreateXImage_v(XImageHandle** out, uint32_t fourcc, uint32_t tag);
int BrixDxv_CreateXImage(XImageHandle** out, uint32_t fourcc);
int BrixDxv_DestroyXImage(XImageHandle* handle);
int BrixDxv_StartXImageDecode(XImageHandle* handle, const uint8_t* data, const XImageInfo* info);
int BrixDxv_StopXImageDecode(XImageHandle* handle);
int BrixDxv_AlterXImageData(XImageHandle* handle, const uint8_t* data, uint32_t size);
int BrixDxv_MoveXImage(XImageHandle* handle, int32_t mode, int32_t dx, int32_t dy);
// A null screen decodes without drawing.
int BrixDxv_dxImageToVScreen(XImageHandle* handle, VScreen* screen);
int BrixDxv_SetOutputFormat(XImageHandle* handle, uint32_t key);
int BrixDxv_GetOutputFormat(XImageHandle* handle, uint32_t* key);
int BrixDxv_SetPostProcess(XImageHandle* handle, int32_t level);
int BrixDxv_GetPostProcess(XImageHandle* handle, int32_t* level);
int BrixDxv_SetParameter(XImageHandle* handle, int32_t id, intptr_t value);
int BrixDxv_GetParameter(XImageHandle* handle, int32_t id, intptr_t* value);
int BrixDxv_SendVideoMessage(XImageHandle* handle, int32_t message, intptr_t value);

// Accessors for algorithms.
XImageInfo* BrixDxv_GetXImageInfo(XImageHandle* handle);
void* BrixDxv_GetAlgorithmBasePtr(XImageHandle* handle);
const uint8_t* BrixDxv_GetXImageCDataAddr(XImageHandle* handle);
uint32_t BrixDxv_GetXImageCSize(XImageHandle* handle);
int BrixDxv_GetXImageFOURCC(XImageHandle* handle, uint32_t* fourcc);
int BrixDxv_GetXImageXYWH(XImageHandle* handle, int32_t* x, int32_t* y, int32_t* w, int32_t* h);

// Callback registration, for an algorithm's create function.
int BrixDxv_RegisterXImageStartDecode(XImageHandle* handle, XImageStartFunc f);
int BrixDxv_RegisterXImageStopDecode(XImageHandle* handle, XImageStopFunc f);
int BrixDxv_RegisterXImageDestroy(XImageHandle* handle, XImageDestroyFunc f);
int BrixDxv_RegisterXImageSeedData(XImageHandle* handle, XImageSeedFunc f);
int BrixDxv_RegisterXImageSendVideoMessage(XImageHandle* handle, XImageVideoMessageFunc f);
int BrixDxv_RegisterXImageDx(XImageHandle* handle, XImageDrawFunc f);
int BrixDxv_RegisterXImageSetParameter(XImageHandle* handle, XImageSetParameterFunc f);
int BrixDxv_RegisterXImageGetParameter(XImageHandle* handle, XImageGetParameterFunc f);
int BrixDxv_RegisterXImagePostProcLevelFunc(XImageHandle* handle, XImageGetLevelFunc get, XImageSetLevelFunc set);
int BrixDxv_RegisterXImageOutputFormatFunc(XImageHandle* handle, XImageGetFormatFunc get, XImageSetFormatFunc set);
