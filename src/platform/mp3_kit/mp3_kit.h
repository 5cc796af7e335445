// The MP3 encoder kit: an encoder instance that turns interleaved float PCM into MPEG audio
// Layer III frames at a constant bit rate, offered through the IIS_Mp3sEnc_* calls over LAME.
//
// Contract
// - IIS_Mp3sEnc_Open makes an instance owned by the caller; IIS_Mp3sEnc_Free ends it (a null
//   handle is ignored). IIS_Mp3sEnc_Init must run once before the first EncodeFrame.
// - One instance is driven by one thread at a time; different instances are independent. No call
//   blocks beyond the encoding work it does.
// - What callers may rely on:
//   - the output sample rate equals the input rate (GetInfo.nSampleRate); rates that are not one of
//     the nine MPEG audio rates are refused at Open;
//   - the stream starts with audio: no informational header frame, no tag;
//   - constant bit rate: every frame carries the bit rate Open settled on. A requested rate that
//     is not a Layer III rate of the input rate's MPEG version becomes the nearest legal one (ties
//     go to the lower), reported in GetInfo.nBitRate;
//   - EncodeFrame takes every value it is given (*pnInputLeft is 0 on return) and writes only
//     whole frames, as many as fit the output buffer; frames that do not fit, and a frame not yet
//     complete, stay inside and come out of later calls in order;
//   - *pnSamplesNext is the number of values that completes the frame being filled (the frame
//     size, in values of all channels, when the input ends on a frame boundary);
//   - sound still inside the instance when it is freed is lost (about two frames).
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the kit's calls.
inline constexpr int32_t IIS_MP3S_ENC_OK = 0;
inline constexpr int32_t IIS_MP3S_ENC_E_ARGUMENT = 1;     // a null pointer or an out-of-range value
inline constexpr int32_t IIS_MP3S_ENC_E_UNSUPPORTED = 2;  // rate, channels or mode not encodable
inline constexpr int32_t IIS_MP3S_ENC_E_MEMORY = 3;       // out of memory
inline constexpr int32_t IIS_MP3S_ENC_E_STATE = 4;        // Init missing or repeated
inline constexpr int32_t IIS_MP3S_ENC_E_ENCODER = 5;      // the encoder failed inside

// The smallest output buffer EncodeFrame takes: the longest Layer III frame.
inline constexpr uint32_t IIS_MP3S_ENC_MIN_OUTPUT = 1441;

struct IIS_Mp3sEnc;
using IIS_MP3S_ENC_HANDLE = IIS_Mp3sEnc*;

// Library identification: two zero-terminated texts.
struct IIS_MP3S_LIBRARY_INFO {
    char date[20];     // build date of the kit
    char version[20];  // version of the kit and of the encoder below it
};
static_assert(sizeof(IIS_MP3S_LIBRARY_INFO) == 40);

// What an opened instance encodes.
struct IIS_MP3S_ENC_INFO {
    uint32_t nChannels;     // 1 or 2
    uint32_t nSampleRate;   // output rate in Hz, always the input rate
    uint32_t nBitRate;      // bit/s, a legal Layer III rate
    uint32_t nFrameValues;  // PCM values (all channels) per frame
    uint32_t nMpegVersion;  // 1 MPEG-1, 2 MPEG-2, 25 MPEG-2.5
    uint32_t nDelay;        // values per channel the encoder holds back before its first frame
};
static_assert(sizeof(IIS_MP3S_ENC_INFO) == 24);
static_assert(offsetof(IIS_MP3S_ENC_INFO, nSampleRate) == 4);

int32_t IIS_Mp3sEnc_GetLibraryInfo(IIS_MP3S_LIBRARY_INFO* info);

// sampleRate: one of 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000. bitRate: bit/s,
// above 0. channels: 1 or 2. flags: must be 0. preset: must be 0 (the bit rate is always given).
int32_t IIS_Mp3sEnc_Open(IIS_MP3S_ENC_HANDLE* handle, uint32_t sampleRate, uint32_t bitRate, uint32_t channels,
                         uint32_t flags, uint32_t preset);

// Readies the instance and gives the number of values the first EncodeFrame wants: one frame.
int32_t IIS_Mp3sEnc_Init(IIS_MP3S_ENC_HANDLE handle, uint32_t* pnSamplesFirst);

// Null for a null handle.
const IIS_MP3S_ENC_INFO* IIS_Mp3sEnc_GetInfo(IIS_MP3S_ENC_HANDLE handle);

// input: *pnInputLeft interleaved values in -1 .. +1 (may be null when the count is 0). On return
// *pnInputLeft is 0, *pnSamplesNext the values wanted next and *pnOutputBytes the bytes of whole
// frames written to output (outputSize at least IIS_MP3S_ENC_MIN_OUTPUT).
int32_t IIS_Mp3sEnc_EncodeFrame(IIS_MP3S_ENC_HANDLE handle, const float* input, uint32_t* pnInputLeft,
                                uint32_t* pnSamplesNext, uint32_t outputSize, uint8_t* output,
                                uint32_t* pnOutputBytes);

int32_t IIS_Mp3sEnc_Free(IIS_MP3S_ENC_HANDLE handle);
