// The buffered output stream through which the H.264 encoder kit hands out its coded bytes.
//
// Contract: the caller of the kit (the buffered-stream writer) fills the function table and owns
// the record; the kit only calls through the table, always with the record as first argument,
// and only from the thread that drives the encoder the stream was given to. The kit's write cycle
// is request(n) for room, writing at most n bytes there, then confirm(m) with the bytes written.
// Nothing here blocks. The record holds pointers, so its size is whatever the platform makes it.
#pragma once

#include <cstdint>

struct bufstream;
struct bufstream_state;  // the writer's own state, opaque to the kit

struct bufstream {
    uint32_t (*usable_bytes)(bufstream* bs);
    uint8_t* (*request)(bufstream* bs, uint32_t num_bytes);
    uint32_t (*confirm)(bufstream* bs, uint32_t num_bytes);
    uint32_t (*copybytes)(bufstream* bs, uint8_t* data, uint32_t num_bytes);
    uint32_t (*chunksize)(bufstream* bs);
    int32_t (*auxinfo)(bufstream* bs, uint32_t offset, uint32_t code, void* info, uint32_t size);
    uint32_t (*split)(bufstream* bs);
    void (*done)(bufstream* bs, int32_t abort);
    void (*free)(bufstream* bs);
    uint32_t words[4];  // 0, 0, 1, 0 as the writer sets them; the kit does not read them
    bufstream_state* Buf_IO_struct;
};
