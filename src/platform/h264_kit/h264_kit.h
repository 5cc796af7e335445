// The H.264 encoder kit: a settings record, two presets, a settings check and an encoder that
// writes Annex B NAL units into a caller-supplied buffered stream.
//
// Contract:
// - `h264OutVideoDefaults` fills a settings record from a preset; `h264OutVideoChkSettings` checks
//   one and may adjust fields in place (it says so by answering H264ERROR_PARAM_ADJUSTED).
// - `h264OutVideoNew` makes an encoder from a copy of the settings; the caller owns it and ends its
//   life with `h264OutVideoDone` then `h264OutVideoFree`. `h264OutVideoInit` hands it the stream it
//   writes to; the stream must outlive the encoder's `h264OutVideoDone`.
// - One encoder is driven by one thread at a time. `h264OutVideoPutFrame` and `h264OutVideoDone`
//   block while they encode and call the stream's functions on the calling thread.
// - What the caller may rely on: coded pictures reach the stream in coding order, one NAL unit per
//   request/confirm cycle, each NAL unit led by the four bytes 00 00 00 01, the units of each
//   picture announced first by the stream's auxinfo with H264_AUX_PICTURE_TIMES; one slice per picture;
//   every intra picture is an IDR picture; an encoder that never received a picture writes nothing;
//   parameter sets are served from a copy taken when the encoder was made; the reconstructed
//   picture of each frame is written into the preview record handed over with that frame, and the
//   records are marked complete in the order they were handed over, at most
//   H264_MAX_PREVIEW_DELAY frames later.
#pragma once

#include <cstdint>

#include "platform/h264_kit/bufstream.h"

// Results of the kit's calls.
inline constexpr int32_t H264ERROR_NONE = 0;
inline constexpr int32_t H264ERROR_FAILED = 1;          // the encoder could not do what was asked
inline constexpr int32_t H264ERROR_PARAM_INVALID = 2;   // a setting has no usable value
inline constexpr int32_t H264ERROR_MEMORY = 3;          // out of memory
inline constexpr int32_t H264ERROR_PARAM_ADJUSTED = 4;  // valid after fields were adjusted in place

// Presets of `h264OutVideoDefaults`.
inline constexpr int32_t H264_PRESET_BASELINE = 0;
inline constexpr int32_t H264_PRESET_MAIN = 2;

// `profile_id` values.
inline constexpr int32_t H264_PROFILE_BASELINE = 0;
inline constexpr int32_t H264_PROFILE_MAIN = 1;

// `level_id` of level 1b; every other level is ten times the level number (10 ... 51).
inline constexpr int32_t H264_LEVEL_1B = 16;

// `bit_rate_mode`: the only mode, a constant bit rate held by a one-second rate buffer.
inline constexpr int32_t H264_CBR = 0;

// `me_subpel_mode`: motion-search precision.
inline constexpr int32_t H264_SUBPEL_FULL = 0;
inline constexpr int32_t H264_SUBPEL_HALF = 1;
inline constexpr int32_t H264_SUBPEL_QUARTER = 2;

// `hrd_mode`: hypothetical-reference-decoder signalling in the stream.
inline constexpr int32_t H264_HRD_NONE = 0;
inline constexpr int32_t H264_HRD_VBR = 1;
inline constexpr int32_t H264_HRD_CBR = 2;

// `options` of `h264OutVideoPutFrame`: ext_info[0] points at a preview record.
inline constexpr uint32_t H264_OPT_PREVIEW = 0x2000;

// Flags of a preview record, both set once a reconstructed picture is in its planes.
inline constexpr uint32_t H264_PREVIEW_WRITTEN = 0x20;
inline constexpr uint32_t H264_PREVIEW_COMPLETE = 0x100;

// `auxinfo` code with which the encoder tells its stream, just before the NAL units of each coded
// picture, that picture's times (an h264_picture_times record; offset 0).
inline constexpr uint32_t H264_AUX_PICTURE_TIMES = 0xF0100;

// A coded picture's times, in pictures handed to the encoder: `pts` is the place of the picture it
// shows among them (the first is 0); `dts` is when it must be decoded on the same scale, at most
// pts, and below 0 for the first pictures while the encoder holds pictures back to reorder them.
struct h264_picture_times {
    int64_t pts;
    int64_t dts;
};

// The most frames the kit holds before a picture's reconstruction reaches its preview record.
inline constexpr int H264_MAX_PREVIEW_DELAY = 8;

constexpr uint32_t h264_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// The settings record. Fields at fixed offsets; the reserved bytes are zero and not read.
#pragma pack(push, 4)
struct h264_v_settings {
    int32_t profile_id;            // H264_PROFILE_*
    int32_t level_id;              // 10 ... 51, or H264_LEVEL_1B
    int32_t idr_interval;          // frames from one IDR picture to the next, at least 1
    int32_t num_b_frames;          // B pictures between reference pictures, 0 ... 2; main only
    int32_t num_reference_frames;  // 1 ... 16
    int32_t entropy_coding_mode;   // 0 CAVLC, 1 CABAC (main only)
    int32_t def_horizontal_size;   // even, 2 ... 8192
    int32_t def_vertical_size;     // even, 2 ... 8192
    double frame_rate;             // frames per second, above 0 and at most 1000
    int32_t me_method;             // 0 diamond, 1 hexagon, 2 uneven multi-hexagon
    int32_t me_search_range;       // pixels, 4 ... 64
    int32_t subpel_refine;         // effort of the quarter-pel search, 1 ... 7
    int32_t deblocking;            // loop filter on (non-zero) or off
    int32_t adaptive_quant;        // variance-based adaptive quantisation on (non-zero) or off
    int32_t reserved_60[3];
    int32_t bit_rate_mode;         // H264_CBR
    int32_t reserved_76;
    int32_t bit_rate;              // bits per second, at least 1000
    int32_t max_bit_rate;          // bits per second, at least bit_rate
    uint8_t reserved_88[2212 - 88];
    int32_t hrd_mode;              // H264_HRD_*
    uint8_t reserved_2216[2852 - 2216];
    int32_t b_slice_reference;     // B pictures may be references (needs num_b_frames 2)
    int32_t b_slice_pyramid;       // B pictures in a pyramid (needs num_b_frames 2)
    int32_t reserved_2860[2];
    int32_t me_subpel_mode;        // H264_SUBPEL_*
    uint8_t reserved_2872[8316 - 2872];
};
#pragma pack(pop)
static_assert(sizeof(h264_v_settings) == 8316);

// One record of the preview ring: where the reconstructed picture of a frame goes. Planes are in
// the memory order of the FourCC ("YV12": Y, V, U; "I420": Y, U, V); a negative stride makes a
// bottom-up picture. Supported FourCCs: "YV12", "I420", "YUY2", "UYVY", "BGRA", "BGR3".
struct h264_preview_frame {
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    uint32_t flags;  // cleared by the caller before handing over; H264_PREVIEW_* when written
    uint8_t* plane[4];
    int32_t stride[4];
    uint32_t reserved[4];
};

// The kit asks its caller for memory and message functions by name: "malloc", "free",
// "err_printf", "wrn_printf", "inf_printf" (printf-like) and "prg_printf"; null for any it lacks.
using h264_get_rc_t = void* (*)(const char* name);
using h264_printf_t = void (*)(const char* format, ...);

struct h264venc_tt;  // one encoder

// Fills the whole record with a preset's values. An unknown preset gives H264ERROR_PARAM_INVALID
// and leaves the record as it was. `reserved` is not used.
int32_t h264OutVideoDefaults(h264_v_settings* settings, int32_t preset, int32_t reserved);

// Checks the record: H264ERROR_NONE when valid as it stands, H264ERROR_PARAM_ADJUSTED when valid
// after the fields that had a nearest legal value were moved there, H264ERROR_PARAM_INVALID
// (nothing changed) when a field has none. `options` and `reserved` are not used.
int32_t h264OutVideoChkSettings(h264_get_rc_t get_rc, h264_v_settings* settings, uint32_t options,
                                uint32_t reserved);

// A new encoder for a copy of `settings`, which must pass the check unchanged; null on failure.
// `cpu_mask` limits the processor instruction sets the encoder may use (0xFFFFFFFF: all).
// `options`, `reserved1` and `reserved2` are not used.
h264venc_tt* h264OutVideoNew(h264_get_rc_t get_rc, const h264_v_settings* settings, uint32_t options,
                             uint32_t cpu_mask, uint32_t reserved1, uint32_t reserved2);

// Gives the encoder the stream it writes to. `options` and `reserved` are not used.
int32_t h264OutVideoInit(h264venc_tt* encoder, bufstream* stream, uint32_t options, uint32_t reserved);

// Encodes one picture: "YV12" or "I420" planar (luma lines `line_size` bytes apart, chroma lines
// half that), or "YUYV" packed (lines `line_size` bytes apart, at least twice the width). The size
// must be the encoder's. With H264_OPT_PREVIEW, `ext_info[0]` (when not null) is the picture's
// preview record, which must stay valid until it is marked complete or the encoder is done.
int32_t h264OutVideoPutFrame(h264venc_tt* encoder, uint8_t* data, int32_t line_size, int32_t width,
                             int32_t height, uint32_t fourcc, uint32_t options, void** ext_info);

// Writes the sequence and picture parameter sets, each led by 00 00 00 01, into `buffer`;
// `*length` gives the buffer's size and receives the bytes written. A buffer too small gives
// H264ERROR_FAILED with `*length` set to the size needed. `settings` is not read: the sets are the
// encoder's own.
int32_t h264OutVideoGetParSets(h264venc_tt* encoder, const h264_v_settings* settings, uint8_t* buffer,
                               int32_t* length);

// Flushes the pictures the encoder still holds into its stream (unless `abort` is non-zero) and
// closes the encoder. A second call does nothing.
int32_t h264OutVideoDone(h264venc_tt* encoder, int32_t abort);

// Frees the encoder (closing it first, without flushing, when `h264OutVideoDone` was not called).
void h264OutVideoFree(h264venc_tt* encoder);
