// The kit's two presets and its settings check.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "platform/h264_kit/h264_kit.h"

namespace {

// Both presets aim at live encoding on an ordinary desktop: every picture must be coded within
// one frame time at the sizes people stream (up to 1280x720 at 30 frames per second), so neither
// spends effort where it buys little per cycle (no exhaustive search, no trellis, no
// rate-distortion mode decision, no look-ahead), and the rate is held by a one-second buffer so a
// server link sees a steady rate.
//
// Baseline: for decoders that only play the constrained baseline profile (phones, set-top boxes)
// and for machines short of processor time. One reference picture, no B pictures (the profile has
// none), CAVLC, a hexagon search with a light quarter-pel refinement.
//
// Main: better pictures for the same rate where decoders play main. CABAC (about a tenth fewer
// bits), two reference pictures, one B picture between references (compression without the
// latency and reordering of longer groups; one B picture also keeps the filter's composition-time
// bookkeeping short), and a more thorough quarter-pel refinement.
//
// Both start at level 3.1 (which covers 1280x720 at 30 frames per second), 320x240 at 30 frames
// per second, 400 kbit/s and an IDR picture every two seconds, and both ask for CBR signalling in
// the stream, which callers that do their own rate signalling switch off.
void fill_common(h264_v_settings& s) {
    std::memset(&s, 0, sizeof s);
    s.level_id = 31;
    s.idr_interval = 60;
    s.def_horizontal_size = 320;
    s.def_vertical_size = 240;
    s.frame_rate = 30.0;
    s.me_method = 1;
    s.me_search_range = 16;
    s.deblocking = 1;
    s.adaptive_quant = 1;
    s.bit_rate_mode = H264_CBR;
    s.bit_rate = 400000;
    s.max_bit_rate = 400000;
    s.hrd_mode = H264_HRD_CBR;
    s.me_subpel_mode = H264_SUBPEL_QUARTER;
}

bool valid_level(int32_t level) {
    static constexpr int32_t kLevels[] = {10, 11, 12, 13, H264_LEVEL_1B, 20, 21, 22,
                                          30, 31, 32, 40, 41, 42, 50, 51};
    return std::find(std::begin(kLevels), std::end(kLevels), level) != std::end(kLevels);
}

// Moves a field to `value` and remembers that something was adjusted.
template <typename T>
void adjust(T& field, T value, bool& adjusted) {
    if (field != value) {
        field = value;
        adjusted = true;
    }
}

}  // namespace

int32_t h264OutVideoDefaults(h264_v_settings* settings, int32_t preset, int32_t /*reserved*/) {
    if (!settings) return H264ERROR_PARAM_INVALID;
    switch (preset) {
    case H264_PRESET_BASELINE:
        fill_common(*settings);
        settings->profile_id = H264_PROFILE_BASELINE;
        settings->num_b_frames = 0;
        settings->num_reference_frames = 1;
        settings->entropy_coding_mode = 0;
        settings->subpel_refine = 2;
        return H264ERROR_NONE;
    case H264_PRESET_MAIN:
        fill_common(*settings);
        settings->profile_id = H264_PROFILE_MAIN;
        settings->num_b_frames = 1;
        settings->num_reference_frames = 2;
        settings->entropy_coding_mode = 1;
        settings->subpel_refine = 4;
        return H264ERROR_NONE;
    default:
        return H264ERROR_PARAM_INVALID;
    }
}

// The encoder underneath has no check-only call, so the record is checked here against what the
// encoder is then given. A field is adjusted only when it has one obvious nearest legal value;
// fields that have none (profile, level, a size or rate of zero) refuse the record untouched.
int32_t h264OutVideoChkSettings(h264_get_rc_t /*get_rc*/, h264_v_settings* settings,
                                uint32_t /*options*/, uint32_t /*reserved*/) {
    if (!settings) return H264ERROR_PARAM_INVALID;
    const h264_v_settings& in = *settings;
    if (in.profile_id != H264_PROFILE_BASELINE && in.profile_id != H264_PROFILE_MAIN)
        return H264ERROR_PARAM_INVALID;
    if (!valid_level(in.level_id)) return H264ERROR_PARAM_INVALID;
    if (in.def_horizontal_size < 2 || in.def_vertical_size < 2 || in.def_horizontal_size > 8192 ||
        in.def_vertical_size > 8192)
        return H264ERROR_PARAM_INVALID;
    if (!(in.frame_rate > 0.0) || !std::isfinite(in.frame_rate)) return H264ERROR_PARAM_INVALID;
    if (in.idr_interval < 1 || in.bit_rate < 1) return H264ERROR_PARAM_INVALID;

    h264_v_settings& s = *settings;
    bool adjusted = false;
    const bool main = s.profile_id == H264_PROFILE_MAIN;
    // 4:2:0 pictures have whole chroma samples only at even sizes.
    adjust(s.def_horizontal_size, s.def_horizontal_size & ~1, adjusted);
    adjust(s.def_vertical_size, s.def_vertical_size & ~1, adjusted);
    adjust(s.frame_rate, std::min(s.frame_rate, 1000.0), adjusted);
    adjust(s.bit_rate_mode, H264_CBR, adjusted);
    adjust(s.bit_rate, std::max(s.bit_rate, 1000), adjusted);  // the encoder counts whole kbit/s
    adjust(s.max_bit_rate, std::max(s.max_bit_rate, s.bit_rate), adjusted);
    if (s.hrd_mode < H264_HRD_NONE || s.hrd_mode > H264_HRD_CBR) adjust(s.hrd_mode, H264_HRD_NONE, adjusted);
    adjust(s.num_b_frames, main ? std::clamp(s.num_b_frames, 0, 2) : 0, adjusted);
    adjust(s.num_reference_frames, std::clamp(s.num_reference_frames, 1, 16), adjusted);
    if (!main || (s.entropy_coding_mode != 0 && s.entropy_coding_mode != 1))
        adjust(s.entropy_coding_mode, 0, adjusted);
    // B pictures as references or in a pyramid need two B pictures in a row.
    if (s.b_slice_reference != 0 && (s.b_slice_reference != 1 || s.num_b_frames < 2))
        adjust(s.b_slice_reference, 0, adjusted);
    if (s.b_slice_pyramid != 0 && (s.b_slice_pyramid != 1 || s.num_b_frames < 2))
        adjust(s.b_slice_pyramid, 0, adjusted);
    if (s.me_subpel_mode < H264_SUBPEL_FULL || s.me_subpel_mode > H264_SUBPEL_QUARTER)
        adjust(s.me_subpel_mode, H264_SUBPEL_QUARTER, adjusted);
    if (s.me_method < 0 || s.me_method > 2) adjust(s.me_method, 1, adjusted);
    adjust(s.me_search_range, std::clamp(s.me_search_range, 4, 64), adjusted);
    adjust(s.subpel_refine, std::clamp(s.subpel_refine, 1, 7), adjusted);
    return adjusted ? H264ERROR_PARAM_ADJUSTED : H264ERROR_NONE;
}
