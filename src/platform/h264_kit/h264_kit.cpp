// The kit's encoder over libx264: settings mapping, picture input, NAL output and previews.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>  // before the encoder's header, which needs the fixed-width types
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <numeric>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "platform/h264_kit/h264_kit.h"
#include "platform/h264_kit/preview_writer.h"

namespace {

constexpr uint32_t kYV12 = h264_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kI420 = h264_fourcc('I', '4', '2', '0');
constexpr uint32_t kYUYV = h264_fourcc('Y', 'U', 'Y', 'V');

// Frame threads speed up large pictures, but each one delays output by a frame and holds a picture
// and analysis buffers of its own (about 8 MB at 1280x720). A stream gets the threads it needs to
// code every picture within a frame time on a machine half as fast as the one these figures come
// from (one thread codes about 120,000 macroblocks a second there): one per 60,000 macroblocks a
// second, so 640x360 at 30 frames a second codes on one, 1280x720 on two, 1920x1080 on four. The
// bound keeps the delay (B pictures + threads - 1) within H264_MAX_PREVIEW_DELAY.
constexpr int kMaxThreads = 4;
constexpr double kMacroblocksPerThread = 60000;
static_assert(2 + kMaxThreads - 1 <= H264_MAX_PREVIEW_DELAY);

using malloc_t = void* (*)(size_t);
using free_t = void (*)(void*);

struct PendingPreview {
    int64_t pts;
    h264_preview_frame* record;
    bool written;
};

}  // namespace

struct h264venc_tt {
    h264_v_settings settings{};
    x264_t* x264 = nullptr;
    bufstream* stream = nullptr;
    free_t release = nullptr;
    h264_printf_t err_printf = nullptr;
    h264_printf_t wrn_printf = nullptr;
    bool done = false;
    int64_t next_pts = 0;
    std::vector<uint8_t> parameter_sets;  // SPS then PPS, each with a four-byte start code
    std::vector<uint8_t> banner_sei;      // the encoder's self-description, kept out of the stream
    std::vector<uint8_t> converted;       // a packed 4:2:2 picture turned into 4:2:0
    std::deque<PendingPreview> previews;  // in the order the records were handed over
};

namespace {

// The encoder's messages go to the caller's hooks, formatted here because a va_list cannot be
// passed on to a printf-like function.
void forward_log(void* priv, int level, const char* format, va_list args) {
    auto* enc = static_cast<h264venc_tt*>(priv);
    h264_printf_t hook = level <= X264_LOG_ERROR ? enc->err_printf : enc->wrn_printf;
    if (!hook) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    hook("%s", text);
}

int processor_count() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : int(n);
}

int frame_threads(const h264_v_settings& s) {
    const double macroblocks = double((s.def_horizontal_size + 15) / 16) * ((s.def_vertical_size + 15) / 16);
    const int wanted = int(std::ceil(macroblocks * s.frame_rate / kMacroblocksPerThread));
    return std::clamp(wanted, 1, std::min(processor_count(), kMaxThreads));
}

// Frame rate as a fraction with a denominator of 1000, reduced; enough for 29.97 and 23.976.
void frame_rate_fraction(double fps, uint32_t& num, uint32_t& den) {
    uint64_t n = uint64_t(fps * 1000.0 + 0.5);
    uint64_t d = 1000;
    if (n == 0) n = 1;
    uint64_t g = std::gcd(n, d);
    num = uint32_t(n / g);
    den = uint32_t(d / g);
}

bool fill_x264_params(const h264_v_settings& s, uint32_t cpu_mask, h264venc_tt* enc, x264_param_t& p) {
    x264_param_default(&p);
    p.cpu &= cpu_mask;
    p.i_threads = frame_threads(s);
    // The low-latency choices of the encoder's zero-latency tuning, taken one by one: its sliced
    // threads would cut every picture into several slices, and the system needs one per picture.
    p.b_sliced_threads = 0;
    p.i_sync_lookahead = 0;
    p.rc.i_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.b_vfr_input = 0;
    p.b_deterministic = 1;

    p.i_width = s.def_horizontal_size;
    p.i_height = s.def_vertical_size;
    p.i_csp = X264_CSP_I420;
    p.i_level_idc = s.level_id == H264_LEVEL_1B ? 9 : s.level_id;  // the encoder's code for 1b
    frame_rate_fraction(s.frame_rate, p.i_fps_num, p.i_fps_den);
    p.i_timebase_num = p.i_fps_den;
    p.i_timebase_den = p.i_fps_num;

    // Intra pictures only at the interval, every one an IDR picture.
    p.i_keyint_max = s.idr_interval;
    p.i_keyint_min = 1;
    p.i_scenecut_threshold = 0;
    p.b_intra_refresh = 0;
    p.b_open_gop = 0;

    p.i_frame_reference = s.num_reference_frames;
    p.i_bframe = s.num_b_frames;
    p.i_bframe_adaptive = X264_B_ADAPT_NONE;
    p.i_bframe_pyramid = s.b_slice_pyramid   ? X264_B_PYRAMID_NORMAL
                         : s.b_slice_reference ? X264_B_PYRAMID_STRICT
                                               : X264_B_PYRAMID_NONE;
    p.b_cabac = s.entropy_coding_mode;
    p.b_deblocking_filter = s.deblocking != 0;
    p.b_interlaced = 0;

    p.analyse.i_me_method = s.me_method == 0 ? X264_ME_DIA : s.me_method == 1 ? X264_ME_HEX : X264_ME_UMH;
    p.analyse.i_me_range = s.me_search_range;
    // Full-pel precision is the encoder's level 0; half-pel has no level of its own, its
    // lightest sub-pel level is the nearest.
    p.analyse.i_subpel_refine = s.me_subpel_mode == H264_SUBPEL_FULL   ? 0
                                : s.me_subpel_mode == H264_SUBPEL_HALF ? 1
                                                                       : s.subpel_refine;
    p.analyse.b_transform_8x8 = 0;
    p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
    p.analyse.i_trellis = 0;
    p.analyse.b_psnr = 0;
    p.analyse.b_ssim = 0;

    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = s.bit_rate / 1000;
    p.rc.i_vbv_max_bitrate = s.max_bit_rate / 1000;
    p.rc.i_vbv_buffer_size = s.max_bit_rate / 1000;  // one second
    p.rc.i_aq_mode = s.adaptive_quant ? X264_AQ_VARIANCE : X264_AQ_NONE;
    p.i_nal_hrd = s.hrd_mode;

    p.b_annexb = 1;
    p.b_repeat_headers = 1;  // parameter sets before every IDR picture, so any IDR starts a stream
    p.b_aud = 0;
    p.b_full_recon = 1;      // previews need deblocked pictures even where nothing refers to them

    p.pf_log = forward_log;
    p.p_log_private = enc;
    p.i_log_level = X264_LOG_WARNING;
    return x264_param_apply_profile(&p, s.profile_id == H264_PROFILE_MAIN ? "main" : "baseline") == 0;
}

// One NAL unit, always behind a four-byte start code, in one request/confirm cycle.
int32_t write_nal(h264venc_tt* enc, const x264_nal_t& nal) {
    const uint8_t* body = nal.p_payload + (nal.b_long_startcode ? 4 : 3);
    const uint32_t body_size = uint32_t(nal.i_payload - (nal.b_long_startcode ? 4 : 3));
    if (nal.i_type == NAL_SEI && enc->banner_sei.size() == body_size &&
        std::memcmp(enc->banner_sei.data(), body, body_size) == 0)
        return H264ERROR_NONE;
    const uint32_t size = body_size + 4;
    uint8_t* dst = enc->stream->request(enc->stream, size);
    if (!dst) return H264ERROR_FAILED;
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    std::memcpy(dst, kStartCode, 4);
    std::memcpy(dst + 4, body, body_size);
    enc->stream->confirm(enc->stream, size);
    return H264ERROR_NONE;
}

// The encoder hands pictures back in coding order; each one's reconstruction goes to the record
// handed over with that picture, and records are marked complete strictly in their own order.
void deliver_preview(h264venc_tt* enc, const x264_picture_t& out) {
    auto it = std::find_if(enc->previews.begin(), enc->previews.end(),
                           [&](const PendingPreview& p) { return p.pts == out.i_pts; });
    if (it != enc->previews.end()) {
        const x264_image_t& img = out.img;
        h264kit::Yuv420View view;
        view.width = enc->settings.def_horizontal_size;
        view.height = enc->settings.def_vertical_size;
        view.y = img.plane[0];
        view.y_stride = img.i_stride[0];
        if ((img.i_csp & X264_CSP_MASK) == X264_CSP_NV12) {
            view.u = img.plane[1];
            view.v = img.plane[1] + 1;
            view.chroma_stride = img.i_stride[1];
            view.chroma_step = 2;
        } else {
            view.u = img.plane[1];
            view.v = img.plane[2];
            view.chroma_stride = img.i_stride[1];
        }
        if (view.y && view.u) h264kit::write_preview(view, *it->record);
        it->written = true;
    }
    while (!enc->previews.empty() && enc->previews.front().written) {
        enc->previews.front().record->flags |= H264_PREVIEW_WRITTEN | H264_PREVIEW_COMPLETE;
        enc->previews.pop_front();
    }
}

int32_t encode(h264venc_tt* enc, x264_picture_t* in) {
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    x264_picture_init(&out);
    const int bytes = x264_encoder_encode(enc->x264, &nals, &count, in, &out);
    if (bytes < 0) return H264ERROR_FAILED;
    if (bytes == 0) return H264ERROR_NONE;
    deliver_preview(enc, out);
    // Pictures are numbered by input (pts) and the time base is one frame, so the encoder's
    // decoding time is on the same scale.
    h264_picture_times times{out.i_pts, out.i_dts};
    enc->stream->auxinfo(enc->stream, 0, H264_AUX_PICTURE_TIMES, &times, sizeof times);
    int32_t result = H264ERROR_NONE;
    for (int i = 0; i < count; ++i) {
        if (write_nal(enc, nals[i]) != H264ERROR_NONE) result = H264ERROR_FAILED;
    }
    return result;
}

void close_encoder(h264venc_tt* enc) {
    if (enc->x264) x264_encoder_close(enc->x264);
    enc->x264 = nullptr;
    enc->previews.clear();
    enc->done = true;
}

// Packed 4:2:2 to planar 4:2:0: chroma of each line pair averaged.
void yuyv_to_i420(const uint8_t* src, int line_size, int w, int h, uint8_t* dst) {
    uint8_t* y = dst;
    uint8_t* u = dst + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    for (int row = 0; row < h; ++row) {
        const uint8_t* s = src + row * line_size;
        for (int x = 0; x < w; ++x) y[row * w + x] = s[2 * x];
    }
    for (int row = 0; row < h / 2; ++row) {
        const uint8_t* a = src + (2 * row) * line_size;
        const uint8_t* b = a + line_size;
        for (int x = 0; x < w / 2; ++x) {
            u[row * (w / 2) + x] = uint8_t((a[4 * x + 1] + b[4 * x + 1] + 1) / 2);
            v[row * (w / 2) + x] = uint8_t((a[4 * x + 3] + b[4 * x + 3] + 1) / 2);
        }
    }
}

}  // namespace

h264venc_tt* h264OutVideoNew(h264_get_rc_t get_rc, const h264_v_settings* settings, uint32_t /*options*/,
                             uint32_t cpu_mask, uint32_t /*reserved1*/, uint32_t /*reserved2*/) {
    if (!settings) return nullptr;
    h264_v_settings checked = *settings;
    if (h264OutVideoChkSettings(get_rc, &checked, 0, 0) != H264ERROR_NONE) return nullptr;

    malloc_t alloc = get_rc ? reinterpret_cast<malloc_t>(get_rc("malloc")) : nullptr;
    free_t release = get_rc ? reinterpret_cast<free_t>(get_rc("free")) : nullptr;
    if (!alloc || !release) {
        alloc = std::malloc;
        release = std::free;
    }
    void* memory = alloc(sizeof(h264venc_tt));
    if (!memory) return nullptr;
    auto* enc = new (memory) h264venc_tt;
    enc->release = release;
    enc->settings = checked;
    if (get_rc) {
        enc->err_printf = reinterpret_cast<h264_printf_t>(get_rc("err_printf"));
        enc->wrn_printf = reinterpret_cast<h264_printf_t>(get_rc("wrn_printf"));
    }

    x264_param_t params;
    if (fill_x264_params(checked, cpu_mask, enc, params)) enc->x264 = x264_encoder_open(&params);
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (!enc->x264 || x264_encoder_headers(enc->x264, &nals, &count) < 0) {
        h264OutVideoFree(enc);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        const int skip = nals[i].b_long_startcode ? 4 : 3;
        const uint8_t* body = nals[i].p_payload + skip;
        const size_t size = size_t(nals[i].i_payload - skip);
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS) {
            static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
            enc->parameter_sets.insert(enc->parameter_sets.end(), kStartCode, kStartCode + 4);
            enc->parameter_sets.insert(enc->parameter_sets.end(), body, body + size);
        } else if (nals[i].i_type == NAL_SEI) {
            enc->banner_sei.assign(body, body + size);
        }
    }
    return enc;
}

int32_t h264OutVideoInit(h264venc_tt* encoder, bufstream* stream, uint32_t, uint32_t) {
    if (!encoder || !stream || !encoder->x264) return H264ERROR_FAILED;
    encoder->stream = stream;
    return H264ERROR_NONE;
}

int32_t h264OutVideoPutFrame(h264venc_tt* enc, uint8_t* data, int32_t line_size, int32_t width,
                             int32_t height, uint32_t fourcc, uint32_t options, void** ext_info) {
    if (!enc || !enc->x264 || !enc->stream || !data) return H264ERROR_FAILED;
    if (width != enc->settings.def_horizontal_size || height != enc->settings.def_vertical_size)
        return H264ERROR_PARAM_INVALID;

    x264_picture_t pic;
    x264_picture_init(&pic);
    pic.img.i_csp = X264_CSP_I420;
    pic.img.i_plane = 3;
    if (fourcc == kYV12 || fourcc == kI420) {
        if (line_size < width) return H264ERROR_PARAM_INVALID;
        uint8_t* chroma1 = data + size_t(line_size) * height;
        uint8_t* chroma2 = chroma1 + size_t(line_size / 2) * (height / 2);
        pic.img.plane[0] = data;
        pic.img.plane[1] = fourcc == kI420 ? chroma1 : chroma2;
        pic.img.plane[2] = fourcc == kI420 ? chroma2 : chroma1;
        pic.img.i_stride[0] = line_size;
        pic.img.i_stride[1] = pic.img.i_stride[2] = line_size / 2;
    } else if (fourcc == kYUYV) {
        if (line_size < 2 * width) return H264ERROR_PARAM_INVALID;
        enc->converted.resize(size_t(width) * height * 3 / 2);
        yuyv_to_i420(data, line_size, width, height, enc->converted.data());
        pic.img.plane[0] = enc->converted.data();
        pic.img.plane[1] = pic.img.plane[0] + width * height;
        pic.img.plane[2] = pic.img.plane[1] + (width / 2) * (height / 2);
        pic.img.i_stride[0] = width;
        pic.img.i_stride[1] = pic.img.i_stride[2] = width / 2;
    } else {
        return H264ERROR_PARAM_INVALID;
    }
    pic.i_pts = enc->next_pts++;

    if ((options & H264_OPT_PREVIEW) && ext_info && ext_info[0]) {
        auto* record = static_cast<h264_preview_frame*>(ext_info[0]);
        if (h264kit::preview_accepts(*record, width, height))
            enc->previews.push_back({pic.i_pts, record, false});
    }
    return encode(enc, &pic);
}

int32_t h264OutVideoGetParSets(h264venc_tt* enc, const h264_v_settings*, uint8_t* buffer, int32_t* length) {
    if (!enc || !length || enc->parameter_sets.empty()) return H264ERROR_FAILED;
    const int32_t needed = int32_t(enc->parameter_sets.size());
    if (!buffer || *length < needed) {
        *length = needed;
        return H264ERROR_FAILED;
    }
    std::memcpy(buffer, enc->parameter_sets.data(), enc->parameter_sets.size());
    *length = needed;
    return H264ERROR_NONE;
}

int32_t h264OutVideoDone(h264venc_tt* enc, int32_t abort) {
    if (!enc) return H264ERROR_FAILED;
    if (enc->done) return H264ERROR_NONE;
    int32_t result = H264ERROR_NONE;
    if (!abort && enc->x264 && enc->stream) {
        // With frame threads a flush call may come back empty while pictures are still in
        // flight, so only a failure ends the flush early; the bound is a guard, never reached.
        int calls = 64 * (x264_encoder_maximum_delayed_frames(enc->x264) + kMaxThreads + 1);
        while (x264_encoder_delayed_frames(enc->x264) > 0 && calls-- > 0) {
            if (encode(enc, nullptr) != H264ERROR_NONE) {
                result = H264ERROR_FAILED;
                break;
            }
        }
    }
    close_encoder(enc);
    return result;
}

void h264OutVideoFree(h264venc_tt* enc) {
    if (!enc) return;
    close_encoder(enc);
    free_t release = enc->release;
    enc->~h264venc_tt();
    release(enc);
}
