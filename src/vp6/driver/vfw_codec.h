// The Video for Windows codec-driver records and constants that DriverProcVP6 and the decoder
// plug-in exchange with their callers, declared natively: fixed-width fields, 64-bit pointers.
//
// Contract: plain records owned by the caller of each message; the codec reads and writes only
// the fields its messages name, on the calling thread. Message parameters that carry a record
// carry its address as an intptr_t.
#pragma once

#include <cstdint>

#include "base/formats/bitmap_info.h"

struct ICOPEN {
  uint32_t dwSize;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwVersion;
  uint32_t dwFlags;  // ICMODE_COMPRESS 1, ICMODE_DECOMPRESS 2
  int32_t dwError;
  void* pV1Reserved;
  void* pV2Reserved;
  uint32_t dnDevNode;
};

struct ICINFO {
  uint32_t dwSize;
  uint32_t fccType;
  uint32_t fccHandler;
  uint32_t dwFlags;
  uint32_t dwVersion;
  uint32_t dwVersionICM;
  char16_t szName[16];
  char16_t szDescription[128];
  char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568);

struct ICCOMPRESS {
  uint32_t dwFlags;  // ICCOMPRESS_KEYFRAME 1
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  BITMAPINFOHEADER* lpbiInput;
  const void* lpInput;
  uint32_t* lpckid;
  uint32_t* lpdwFlags;  // in: 0x10 asks for a key frame; out: 0x10 for a key frame, else 0
  int32_t lFrameNum;
  uint32_t dwFrameSize;
  uint32_t dwQuality;
  BITMAPINFOHEADER* lpbiPrev;
  void* lpPrev;
};

struct ICCOMPRESSFRAMES {
  uint32_t dwFlags;
  BITMAPINFOHEADER* lpbiOutput;
  intptr_t lOutput;
  BITMAPINFOHEADER* lpbiInput;
  intptr_t lInput;
  int32_t lStartFrame;
  int32_t lFrameCount;
  int32_t lQuality;
  int32_t lDataRate;  // bytes per second
  int32_t lKeyRate;
  uint32_t dwRate;
  uint32_t dwScale;
  uint32_t dwOverheadPerFrame;
  uint32_t dwReserved2;
  void* GetData;
  void* PutData;
};

struct ICDECOMPRESS {
  uint32_t dwFlags;
  BITMAPINFOHEADER* lpbiInput;
  const void* lpInput;
  BITMAPINFOHEADER* lpbiOutput;
  void* lpOutput;
  uint32_t ckid;
};

struct ICDECOMPRESSEX {
  uint32_t dwFlags;  // any of the top three bits: decode without drawing
  BITMAPINFOHEADER* lpbiSrc;
  const void* lpSrc;
  BITMAPINFOHEADER* lpbiDst;
  void* lpDst;
  int32_t xDst, yDst, dxDst, dyDst;
  int32_t xSrc, ySrc, dxSrc, dySrc;
};

// Driver results.
enum : int32_t {
  ICERR_OK = 0,
  ICERR_UNSUPPORTED = -1,
  ICERR_BADFORMAT = -2,
  ICERR_MEMORY = -3,
  ICERR_BADPARAM = -6,
  ICERR_BADSIZE = -7,
  ICERR_ERROR = -100,
};

// Messages.
enum : uint32_t {
  DRV_LOAD = 1,
  DRV_OPEN = 3,
  DRV_CLOSE = 4,
  DRV_FREE = 6,
  ICM_COMPRESS_GET_FORMAT = 0x4004,
  ICM_COMPRESS_GET_SIZE = 0x4005,
  ICM_COMPRESS_QUERY = 0x4006,
  ICM_COMPRESS_BEGIN = 0x4007,
  ICM_COMPRESS = 0x4008,
  ICM_COMPRESS_END = 0x4009,
  ICM_DECOMPRESS_GET_FORMAT = 0x400A,
  ICM_DECOMPRESS_QUERY = 0x400B,
  ICM_DECOMPRESS_BEGIN = 0x400C,
  ICM_DECOMPRESS = 0x400D,
  ICM_DECOMPRESS_END = 0x400E,
  ICM_DECOMPRESSEX_BEGIN = 0x403C,
  ICM_DECOMPRESSEX_QUERY = 0x403D,
  ICM_DECOMPRESSEX = 0x403E,
  ICM_DECOMPRESSEX_END = 0x403F,
  ICM_COMPRESS_FRAMES_INFO = 0x4046,
  ICM_GETSTATE = 0x5000,
  ICM_SETSTATE = 0x5001,
  ICM_GETINFO = 0x5002,
  ICM_ABOUT = 0x500B,
};

enum : uint32_t {
  ICMODE_COMPRESS = 1,
  ICMODE_DECOMPRESS = 2,
  ICCOMPRESS_KEYFRAME = 1,
  AVIIF_KEYFRAME = 0x10,
};
