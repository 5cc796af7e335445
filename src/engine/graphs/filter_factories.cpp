// The filter factories and their default table.
#include "engine/graphs/filter_factories.h"

#include "audio_encoders/aac_filter.h"
#include "audio_encoders/mp3_filter.h"
#include "audio_encoders/nellymoser_filter.h"
#include "audio_encoders/resampler.h"
#include "filters/audio_level.h"
#include "filters/crop.h"
#include "filters/deinterlace.h"
#include "filters/fps_controller.h"
#include "filters/inf_tee.h"
#include "filters/renderer.h"
#include "filters/resize.h"
#include "filters/yuv12.h"
#include "filters/yuv12_conversion.h"
#include "mux/flv_mux_filter.h"
#include "video_encoders/h264_encoder_filter.h"
#include "video_encoders/vp6_encoder_filter.h"

namespace BrixFlvSDK {

// Adapts the creation functions of the filter classes, which take an extra leading argument, to
// the shorter signature the engine's table stores. Each adapter passes null for that argument and
// hands the result back untouched, so errors and reference counts are those of the class's own
// function. DefaultFilterFactories gathers these adapters, and entry points that already have the
// right signature, into one shared constant table.
HRESULT FlvEncH264CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceH264Compressor(nullptr, outer, iid, out);
}

HRESULT FlvEncVP6CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceVP62Glint8E(nullptr, outer, iid, out);
}

HRESULT CreateInstance_AudioLevel(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceAudioLevel(nullptr, outer, iid, out);
}

HRESULT CreateInstance_FpsController(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceFpsController(nullptr, outer, iid, out);
}

HRESULT CreateInstance_Crop(IUnknown* outer, REFIID iid, void** out) {
    // Guarantees a null result pointer after a failure whatever the creation function does with
    // it; the test lets a null out address pass through to that function.
    if (out) *out = nullptr;
    return brixds::CreateInstanceCrop(nullptr, outer, iid, out);
}

HRESULT CreateInstance_YUV12Conversion(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceYUV12Conversion(nullptr, outer, iid, out);
}

HRESULT CreateInstance_Resize(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceResize(nullptr, outer, iid, out);
}

HRESULT CreateInstance_YUV12(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceYUV12(nullptr, outer, iid, out);
}

HRESULT CreateInstance_Deinterlace(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceDeinterlace(nullptr, outer, iid, out);
}

HRESULT CreateInstance_InfTee(IUnknown* outer, REFIID iid, void** out) {
    return brixds::CreateInstanceInfTee(nullptr, outer, iid, out);
}

// Takes the argument list of CoCreateInstance to match RendererFactory; the two unnamed parameters
// are accepted and dropped.
HRESULT CreateInstance_NullRenderer(REFCLSID, IUnknown* outer, DWORD, REFIID iid, void** out) {
    return brixds::CreateInstanceRenderer(nullptr, outer, iid, out);
}

}  // namespace BrixFlvSDK

namespace TWCore {

const tFilterFactories& DefaultFilterFactories() {
    // Filled by position, so the order must follow the fields of tFilterFactories: the second
    // entry lands in vp6Encoder and the third in h264Encoder, although the functions above are
    // defined the other way round. All entries but the last share one type, so swapping crop and
    // resize would still compile and build the wrong filter. A new field needs its entry at the
    // same place.
    static const tFilterFactories table = {
        BrixFlvSDK::FlvMuxCreateInstance,
        BrixFlvSDK::FlvEncVP6CreateInstance,
        BrixFlvSDK::FlvEncH264CreateInstance,
        BrixFlvSDK::FlvEncNMCreateInstance,
        BrixFlvSDK::MP3TransCreateInstance,
        BrixFlvSDK::AACTransCreateInstance,
        BrixFlvSDK::CreateInstance_AudioResampler,
        BrixFlvSDK::CreateInstance_Crop,
        BrixFlvSDK::CreateInstance_YUV12Conversion,
        BrixFlvSDK::CreateInstance_Resize,
        BrixFlvSDK::CreateInstance_YUV12,
        BrixFlvSDK::CreateInstance_AudioLevel,
        BrixFlvSDK::CreateInstance_Deinterlace,
        BrixFlvSDK::CreateInstance_InfTee,
        BrixFlvSDK::CreateInstance_FpsController,
        BrixFlvSDK::CreateInstance_NullRenderer,
    };
    // The table is static, so the reference stays valid after the call and every caller sees the
    // same one.
    return table;
}

}  // namespace TWCore
