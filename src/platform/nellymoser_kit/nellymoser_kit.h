// The Nellymoser codec kit: an encoder that turns 256 mono 16-bit samples into one 64-byte packet,
// and a decoder that turns a 64-byte packet back into 256 samples, offered through the nci*ACFR16
// calls over libavcodec's Nellymoser encoder and decoder.
//
// Contract
// - Init makes a handle owned by the caller; Free ends it and clears the caller's pointer (a null
//   handle is ignored). A handle is used by one thread at a time; handles are independent.
// - What callers may rely on: every nciEncodeACFR16 writes exactly one packet of
//   nciMAX_PACKET_BYTES_ACFR16 bytes for 256 samples, and every nciDecodeACFR16 writes exactly 256
//   samples for one packet and sets wSamplesInPCMBuffer to 256. The packets do not depend on a
//   sample rate (the kit takes none), so one encoder serves every Nellymoser rate. The encoder
//   keeps the overlap of its transform from call to call: a stream's packets follow each other.
// - The exchange record: the caller fills the pointers and sizes below and leaves the rest 0.
#pragma once

#include <cstdint>

inline constexpr int16_t NCI_NO_ERROR = 0;
inline constexpr int16_t NCI_ERR_ARGUMENT = 1;  // a null pointer, or a buffer too small
inline constexpr int16_t NCI_ERR_MEMORY = 2;    // out of memory
inline constexpr int16_t NCI_ERR_CODEC = 3;     // the codec below failed

inline constexpr int nciSAMPLES_ACFR16 = 256;        // samples a packet carries
inline constexpr int nciMAX_PACKET_BYTES_ACFR16 = 64;  // bytes of one packet

struct NCI_IOB_ACFR16 {
    int16_t* pPCMBuffer;           // encode: 256 samples in; decode: room for 256 samples out
    uint16_t wSamplesInPCMBuffer;  // encode: 256; decode: set to the samples written (256)
    uint8_t* pPacketBuffer;        // encode: room for the packet out; decode: the packet in
    uint16_t wPacketBufferBytes;   // encode: room in bytes (at least 64); decode: 64
    uint16_t wFlags;               // reserved, 0
    uint32_t dwReserved;           // reserved, 0
};

using NCI_HANDLE = void*;

int16_t nciInitEncodeACFR16(NCI_HANDLE* handle);
int16_t nciFreeEncodeACFR16(NCI_HANDLE* handle);
int16_t nciInitDecodeACFR16(NCI_HANDLE* handle);
int16_t nciFreeDecodeACFR16(NCI_HANDLE* handle);
int16_t nciEncodeACFR16(NCI_HANDLE handle, NCI_IOB_ACFR16* io);
int16_t nciDecodeACFR16(NCI_HANDLE handle, NCI_IOB_ACFR16* io);
