// The YV12 converter: its types, the choice of converter and the plane layout of its output.
#include "filters/yuv12.h"

#include "filters/video_frame.h"
#include "graph/check.h"

namespace brixds {

namespace {

constexpr GUID kPlanarOutputs[] = {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV};

}  // namespace

void YUY2toYV12_(const unsigned char* src, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int stride, int step) {
    for (int r = 0; r < height / 2; ++r) {
        const unsigned char* a = src;
        const unsigned char* b = src + stride;
        unsigned char* y2 = y + step;
        for (int j = 0; j < width / 2; ++j, a += 4, b += 4) {
            u[j] = static_cast<unsigned char>((a[1] + b[1]) >> 1);
            v[j] = static_cast<unsigned char>((a[3] + b[3]) >> 1);
            y[2 * j] = a[0];
            y[2 * j + 1] = a[2];
            y2[2 * j] = b[0];
            y2[2 * j + 1] = b[2];
        }
        src += 2 * std::ptrdiff_t(stride);
        y += 2 * std::ptrdiff_t(step);
        u += step / 2;
        v += step / 2;
    }
}

PackedConversion packed_conversion(const GUID& subtype, int width) {
    if (subtype == MEDIASUBTYPE_UYVY) return {UYVYtoYV12, false};
    // YVYU is YUY2 with V where YUY2 has U. The processor-level YUY2 routine wants whole groups
    // of 8 pixels; other widths take the plain one.
    const bool yvyu = subtype == MEDIASUBTYPE_YVYU;
    if (subtype == MEDIASUBTYPE_YUY2 || yvyu) return {width % 8 == 0 ? YUY2toYV12 : YUY2toYV12_, yvyu};
    return {nullptr, false};
}

void FilterYUV12::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,
                                  MEDIASUBTYPE_YVYU});
}

void FilterYUV12::output_types(std::vector<kaze::DS::MediaType>& list) const {
    if (!input().connected()) {
        video::add_video_types(list, {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV});
        return;
    }
    const AM_MEDIA_TYPE& in = input().connection_type();
    for (const GUID& sub : kPlanarOutputs)
        list.emplace_back(sub, kaze::ds_width(in), kaze::ds_height(in), kaze::ds_framerate(in));
}

bool FilterYUV12::selectable(const GUID& g) const {
    for (const GUID& sub : kPlanarOutputs)
        if (g == sub) return true;
    return false;
}

HRESULT FilterYUV12::derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const {
    // A saved format from elsewhere may name a layout whose frames this filter cannot write.
    if (!selectable(selected())) return VFW_E_TYPE_NOT_ACCEPTED;
    out.init(selected(), kaze::ds_width(in), kaze::ds_height(in), kaze::ds_framerate(in));
    return S_OK;
}

HRESULT FilterYUV12::process(const Frame& in, const Frame& out) {
    const int w = kaze::ds_width(in.type), h = kaze::ds_height(in.type);
    KAZE_CHECK_TEXT(w != 0 && h != 0, "w != 0 && h != 0");
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return E_FAIL;
    const std::int64_t luma = std::int64_t(w) * h, chroma = luma / 4;
    if (std::int64_t(out.capacity) < luma + 2 * chroma) return E_FAIL;

    BYTE* Y = out.data;
    BYTE* first = Y + luma;
    BYTE* second = first + chroma;
    const bool i420 = out.type.subtype != MEDIASUBTYPE_YV12;
    BYTE* U = i420 ? first : second;
    BYTE* V = i420 ? second : first;
    const GUID& sub = in.type.subtype;
    const int stride = kaze::ds_row_size(in.type);

    if (sub == MEDIASUBTYPE_RGB24 || sub == MEDIASUBTYPE_RGB32) {
        const bool rgb32 = sub == MEDIASUBTYPE_RGB32;
        if (!video::inside(video::Plane{0, stride, std::int64_t(w) * (rgb32 ? 4 : 3), h}, in.capacity)) return E_FAIL;
        // A bottom-up frame stores its last row first: write it from the last output row upward.
        int step = w;
        if (kaze::ds_bitmapinfoheader(in.type)->biHeight > 0) {
            Y += luma - w;
            U += chroma - w / 2;
            V += chroma - w / 2;
            step = -w;
        }
        (rgb32 ? RGB32toYV12 : RGB24toYV12)(in.data, w, h, Y, U, V, stride, step);
        return S_OK;
    }
    const PackedConversion packed = packed_conversion(sub, w);
    if (!packed.routine || !video::inside(video::Plane{0, stride, 2 * std::int64_t(w), h}, in.capacity)) return E_FAIL;
    packed.routine(in.data, w, h, Y, packed.swap_chroma ? V : U, packed.swap_chroma ? U : V, stride, w);
    return S_OK;
}

HRESULT CreateInstanceYUV12(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return create_transform<FilterYUV12>(lockCounter, outer, iid, out);
}

}  // namespace brixds
