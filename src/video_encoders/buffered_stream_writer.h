// The buffered-stream writer: a kit output stream that passes every confirmed chunk straight to a
// callback instead of writing a file.
//
// Contract:
// - `open_file_buf_write` makes the record and its state; the opener ends its life with
//   `record->done(record, 0)` then `record->free(record)` (or `free` alone, which calls `done`).
// - The name is a label only: the writer never creates or opens a file.
// - One writer belongs to one kit encoder and is called from that encoder's thread; it has no lock.
//   The callback runs on that thread, during `confirm`, and must not keep the chunk pointer: the
//   kit writes over the buffer afterwards.
// - The buffer has the size given at open and is reused from its start once a request no longer
//   fits behind the bytes already passed on; a request or a confirm larger than the room there is
//   refused, so nothing is ever written or passed on past the buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/h264_kit/bufstream.h"
#include "platform/h264_kit/h264_kit.h"

// One chunk as the callback receives it.
struct tCallbackInfo {
    uint8_t* pData = nullptr;  // inside the writer's buffer; valid only during the call
    uint32_t length = 0;
    uint8_t flag = 0;
    int32_t user = 0;
    // The times the kit announced for the picture this chunk belongs to (H264_AUX_PICTURE_TIMES);
    // `timed` false when it announced none.
    bool timed = false;
    h264_picture_times times{};
};

using tBufStreamCallback = std::function<void(tCallbackInfo)>;

// Auxiliary-information codes the writer answers.
inline constexpr uint32_t BS_AUX_FLAG_ON = 440;
inline constexpr uint32_t BS_AUX_TOTAL_BYTES = 0xF0010;
inline constexpr uint32_t BS_AUX_FLUSH = 0xF0020;
inline constexpr uint32_t BS_AUX_SPLIT = 0xF0040;
inline constexpr uint32_t BS_AUX_PIECE_NUMBER = 0xF00001;
inline constexpr uint32_t BS_AUX_FILE_NAME = 0xF00002;

inline constexpr size_t kBufStreamNameSize = 2048;

struct bufstream_state {
    FILE* file = nullptr;  // always null: this writer has no file
    uint8_t* buffer = nullptr;
    uint32_t used = 0;         // bytes confirmed since the buffer last restarted
    uint32_t chunk_start = 0;  // offset of the next chunk to pass on
    uint32_t buffer_size = 0;
    uint32_t chunk_size = 0;
    uint64_t total = 0;  // bytes confirmed since open
    uint32_t piece = 0;
    char name[kBufStreamNameSize] = {};
    uint8_t flag = 0;
    int32_t user = 0;
    bool timed = false;  // the last picture times announced, passed with every chunk after them
    h264_picture_times times{};
    tBufStreamCallback callback;
};

// A new writer with a buffer of `size` bytes, or null (allocation failure, a name of 2048
// characters or more, a size of 0). `error` (may be null) receives allocation failure messages.
bufstream* open_file_buf_write(const char* name, uint32_t size, void (*error)(char*),
                               tBufStreamCallback callback, int32_t user);

// The steps of `open_file_buf_write` on a record the caller allocated; false on failure, with the
// state released again.
bool init_file_buf_write(bufstream* bs, const char* name, uint32_t size, void (*error)(char*),
                         tBufStreamCallback callback, int32_t user);
bool init_write_common(bufstream* bs, uint32_t size, tBufStreamCallback callback, int32_t user);

// The function table.
uint32_t fw_usable_bytes(bufstream* bs);
uint8_t* fw_request(bufstream* bs, uint32_t n);
uint32_t fw_confirm(bufstream* bs, uint32_t n);
uint32_t fw_copybytes(bufstream* bs, uint8_t* data, uint32_t n);
uint32_t fw_chunksize(bufstream* bs);
int32_t fw_auxinfo(bufstream* bs, uint32_t offset, uint32_t code, void* info, uint32_t size);
uint32_t fw_split(bufstream* bs);
void fw_done(bufstream* bs, int32_t abort);
void fw_free(bufstream* bs);
