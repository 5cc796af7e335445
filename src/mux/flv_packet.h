// BrixFlvSDK::tPacket: the unit that leaves an FLV multiplexer, with its kinds and codec codes.
//
// Contract: a plain record. A packet and the bytes it points at belong to whoever calls the output
// channel and are valid only during that call; a receiver that keeps anything copies it. The
// multiplexer makes the call while it holds its filter lock, so a receiver must not call back into
// the multiplexer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BrixFlvSDK {

// What a packet carries (also the `kind` of IFileWriter::FWWrite).
enum tPacketKind : int32_t {
    kPacketAudio = 1,          // an FLV audio tag body
    kPacketVideo = 2,          // an FLV video tag body, sequence header and end of sequence included
    kPacketScript = 3,         // an FLV script-data body ("onFI")
    kPacketFinalMetadata = 4,  // the final "onMetaData" body of a file, written over the reserved one
    kPacketMetadataPair = 5,   // `data` points at two C-string pointers, key then value
    kPacketMetadataSize = 6,   // no data; `length` is the size of the onMetaData body to reserve
};

// The stream a packet belongs to.
enum tCodec : int32_t {
    kCodecUndefined = 0,
    kCodecH264 = 1,        // FLV video codec 7, and the onFI packets of such a stream
    kCodecFlvVideo = 2,    // every other FLV video codec, and the onFI packets of such a stream
    kCodecNellymoser = 3,
    kCodecMP3 = 4,
    kCodecAAC = 5,
};

struct tPacket {
    int32_t kind;
    int32_t codec;
    // The body for kinds 1 to 4; for kind 5 two C-string pointers (recognise it by its kind, never
    // by its length, which is the size of the two pointers); null for kind 6.
    unsigned char* data;
    uint32_t length;
    uint32_t timestamp;  // milliseconds
};
// The natural layout of this platform: the pointer is never squeezed into 32 bits.
static_assert(offsetof(tPacket, data) == 8 && sizeof(tPacket::data) == sizeof(void*));
static_assert(sizeof(tPacket) == 16 + sizeof(void*));

}  // namespace BrixFlvSDK
