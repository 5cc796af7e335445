// The buffered-stream writer: kit output passed chunk by chunk to a callback, no file involved.
#include "video_encoders/buffered_stream_writer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Hands encoder output to a callback in chunks through one reusable memory buffer. A bufstream
// holds function pointers and a separately allocated state; the caller asks for room with request,
// writes there, then calls confirm, which passes the bytes on at once. Done releases the state,
// after which the calls that look it up here return null or 0, and free also releases the
// bufstream.
bufstream_state* state_of(bufstream* bs) { return bs ? bs->Buf_IO_struct : nullptr; }

// The state was built by placement new in malloc memory, so its destructor is called by hand
// before free; otherwise what the callback holds would leak.
void release_state(bufstream* bs) {
    bufstream_state* st = bs->Buf_IO_struct;
    if (!st) return;
    std::free(st->buffer);
    st->~bufstream_state();
    std::free(st);
    bs->Buf_IO_struct = nullptr;
}

}  // namespace

bufstream* open_file_buf_write(const char* name, uint32_t size, void (*error)(char*),
                               tBufStreamCallback callback, int32_t user) {
    auto* bs = static_cast<bufstream*>(std::calloc(1, sizeof(bufstream)));
    if (!bs) return nullptr;
    if (!init_file_buf_write(bs, name, size, error, std::move(callback), user)) {
        // A failed init leaves no state behind, so only the outer object is freed.
        std::free(bs);
        return nullptr;
    }
    return bs;
}

bool init_file_buf_write(bufstream* bs, const char* name, uint32_t size, void (*error)(char*),
                         tBufStreamCallback callback, int32_t user) {
    // The length must be below the limit to leave room for the terminator that strcpy writes. The
    // state pointer is overwritten further down, so bs must not already own one.
    if (!bs || !name || std::strlen(name) >= kBufStreamNameSize) return false;
    void* memory = std::malloc(sizeof(bufstream_state));
    if (!memory) {
        if (error) {
            char text[128];
            std::snprintf(text, sizeof text, "BUFSTRM:Unable to allocate %d bytes for bufstream object",
                          int(sizeof(bufstream_state)));
            error(text);
        }
        return false;
    }
    bs->Buf_IO_struct = new (memory) bufstream_state;
    std::strcpy(bs->Buf_IO_struct->name, name);
    return init_write_common(bs, size, std::move(callback), user);
}

bool init_write_common(bufstream* bs, uint32_t size, tBufStreamCallback callback, int32_t user) {
    bufstream_state* st = state_of(bs);
    if (!st) return false;
    // Size 0 is turned into a null buffer because malloc(0) may return a non-null pointer; both
    // cases then fail alike.
    st->buffer = size ? static_cast<uint8_t*>(std::malloc(size)) : nullptr;
    if (!st->buffer) {
        release_state(bs);
        return false;
    }
    st->used = st->chunk_start = 0;
    st->total = 0;
    st->piece = 0;
    st->flag = 0;
    st->timed = false;
    st->buffer_size = st->chunk_size = size;
    st->callback = std::move(callback);
    st->user = user;

    bs->usable_bytes = fw_usable_bytes;
    bs->request = fw_request;
    bs->confirm = fw_confirm;
    bs->copybytes = fw_copybytes;
    bs->chunksize = fw_chunksize;
    bs->auxinfo = fw_auxinfo;
    bs->split = fw_split;
    bs->done = fw_done;
    bs->free = fw_free;
    bs->words[0] = 0;
    bs->words[1] = 0;
    bs->words[2] = 1;
    bs->words[3] = 0;
    return true;
}

uint32_t fw_usable_bytes(bufstream* bs) {
    bufstream_state* st = state_of(bs);
    return st ? st->buffer_size - st->used : 0;
}

// Everything before `used` has already gone to the callback, so a request that does not fit
// behind it simply starts the buffer again.
uint8_t* fw_request(bufstream* bs, uint32_t n) {
    bufstream_state* st = state_of(bs);
    if (!st || n > st->buffer_size) return nullptr;
    // With a 100-byte buffer and 80 used, a request for 30 starts again at 0 and overwrites
    // earlier chunks, so a callback must not keep their pointers. Nothing is reserved until
    // confirm.
    if (n > st->buffer_size - st->used) st->used = st->chunk_start = 0;
    return st->buffer + st->used;
}

uint32_t fw_confirm(bufstream* bs, uint32_t n) {
    bufstream_state* st = state_of(bs);
    // A confirm beyond the room behind `used` would pass on bytes past the buffer's end.
    if (!st || n > st->buffer_size - st->used) return 0;
    // The counters move before the callback, which can then read a total that includes this chunk;
    // chunk_start moves after it, because it still marks where the chunk begins.
    st->used += n;
    st->total += n;
    if (st->callback && n > 0)
        st->callback(tCallbackInfo{st->buffer + st->chunk_start, n, st->flag, st->user, st->timed, st->times});
    st->chunk_start += n;
    return n;
}

// The writer has no file to copy into or split, and the kit writes through request and confirm,
// so both are refused.
uint32_t fw_copybytes(bufstream*, uint8_t*, uint32_t) { return 0; }
uint32_t fw_split(bufstream*) { return 0; }

uint32_t fw_chunksize(bufstream* bs) {
    bufstream_state* st = state_of(bs);
    return st ? st->chunk_size : 0;
}

// Unknown codes return 0, as do total and piece queries of the wrong size, which leave info
// untouched. Only picture times and the file name report a mismatch with -1.
int32_t fw_auxinfo(bufstream* bs, uint32_t, uint32_t code, void* info, uint32_t size) {
    bufstream_state* st = state_of(bs);
    if (!st) return 0;
    switch (code) {
    case BS_AUX_FLAG_ON:
        st->flag = 1;
        return 0;
    case BS_AUX_TOTAL_BYTES:
        if (info && size == sizeof(uint64_t)) std::memcpy(info, &st->total, sizeof(uint64_t));
        return 0;
    case H264_AUX_PICTURE_TIMES:
        if (!info || size != sizeof(h264_picture_times)) return -1;
        // Copied, so the caller's structure may go away. The times accompany later chunks until
        // new ones replace them.
        std::memcpy(&st->times, info, sizeof st->times);
        st->timed = true;
        return 0;
    case BS_AUX_FLUSH:
        std::fflush(nullptr);
        return 0;
    case BS_AUX_SPLIT:
        bs->split(bs);
        return 0;
    case BS_AUX_PIECE_NUMBER:
        if (info && size == sizeof(uint32_t)) std::memcpy(info, &st->piece, sizeof(uint32_t));
        return 0;
    case BS_AUX_FILE_NAME: {
        // Counts the terminator, so a buffer that holds only the letters is refused.
        const size_t length = std::strlen(st->name) + 1;
        if (!info || length > size) return -1;
        std::memcpy(info, st->name, length);
        return 0;
    }
    default:
        return 0;
    }
}

// Every confirmed byte has already gone to the callback: there is nothing left to write.
void fw_done(bufstream* bs, int32_t) {
    bufstream_state* st = state_of(bs);
    // Makes a second call harmless, since the first one cleared the state pointer.
    if (!st) return;
    st->flag = 0;
    release_state(bs);
}

// Frees bs itself, so it must come from the heap, as open_file_buf_write provides; an object
// placed elsewhere and set up by init_file_buf_write is ended with fw_done.
void fw_free(bufstream* bs) {
    if (!bs) return;
    if (bs->Buf_IO_struct) fw_done(bs, 0);
    std::free(bs);
}
