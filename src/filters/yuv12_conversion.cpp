// The 4:2:0 conversion filter: its types, the agreement on its output type, and the blit.
#include "filters/yuv12_conversion.h"

#include "filters/video_frame.h"
#include "graph/check.h"
#include "vp6/output/blitters.h"

namespace brixds {

namespace {

// The blitter table is filled once, before the first conversion filter exists, whatever order the
// program's static initialisers ran in.
void fill_blitter_table() {
    static const bool filled = (VPX_SetBlit(), true);
    (void)filled;
}

}  // namespace

std::uint32_t blitter_key(const GUID& sub) {
    if (sub == MEDIASUBTYPE_RGB24) return VPX_KEY_RGB24;
    if (sub == MEDIASUBTYPE_RGB32) return VPX_KEY_RGB32;
    if (sub == MEDIASUBTYPE_RGB555) return VPX_KEY_RGB555;
    if (sub == MEDIASUBTYPE_RGB565) return VPX_KEY_RGB565;
    if (sub == MEDIASUBTYPE_UYVY) return VPX_KEY_UYVY;
    if (sub == MEDIASUBTYPE_YUY2) return VPX_KEY_YUY2;
    if (sub == MEDIASUBTYPE_YVYU) return VPX_KEY_YVYU;
    if (sub == MEDIASUBTYPE_I420 || sub == MEDIASUBTYPE_IYUV) return VPX_KEY_I420;
    return VPX_KEY_YV12;
}

FilterYUV12Conversion::FilterYUV12Conversion(long* lockCounter, IUnknown* outer)
    : FormatFace(lockCounter, outer, MEDIASUBTYPE_RGB24) {
    fill_blitter_table();
}

void FilterYUV12Conversion::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV});
}

void FilterYUV12Conversion::output_types(std::vector<kaze::DS::MediaType>& list) const {
    if (!input().connected()) {
        video::add_video_types(list, {MEDIASUBTYPE_RGB32});
        return;
    }
    const AM_MEDIA_TYPE& in = input().connection_type();
    list.emplace_back(MEDIASUBTYPE_RGB32, kaze::ds_width(in), kaze::ds_height(in), kaze::ds_framerate(in));
}

HRESULT FilterYUV12Conversion::connect_output(IPin* receiver, const AM_MEDIA_TYPE* mt, kaze::DS::MediaType& agreed) {
    if (mt && !check_transform(input().connection_type(), *mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = output().agree_connection(receiver, mt);
    if (SUCCEEDED(hr)) agreed = output().connection_type();
    return hr;
}

HRESULT FilterYUV12Conversion::receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator) {
    if (in->GetActualDataLength() <= 0) return S_OK;
    return TransformFilter::receive_frame(in, downstream, allocator);
}

HRESULT FilterYUV12Conversion::process(const Frame& in, const Frame& out) {
    const int w = kaze::ds_width(in.type), h = kaze::ds_height(in.type);
    KAZE_CHECK_TEXT(w != 0 && h != 0, "w != 0 && h != 0");
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return E_FAIL;
    const std::int64_t luma = std::int64_t(w) * h, chroma = luma / 4;
    if (std::int64_t(in.capacity) < luma + 2 * chroma || !video::sane_frame(out.type)) return E_FAIL;

    const GUID& outSub = out.type.subtype;
    const std::uint32_t key = blitter_key(outSub);
    const VPX_Blitter blit = VPX_GetBlitter(key);
    if (!blit) return VFW_E_INVALIDMEDIATYPE;

    const BYTE* first = in.data + luma;
    const BYTE* second = first + chroma;
    const bool uFirst = in.type.subtype != MEDIASUBTYPE_YV12;
    BlitConfig c{w, h, -w, w / 2, h / 2, -w / 2, in.data, uFirst ? first : second, uFirst ? second : first, nullptr, 0, 0};
    // A bottom-up RGB destination takes the picture's last row first.
    if (kaze::rgb(outSub) && kaze::ds_bitmapinfoheader(out.type)->biHeight > 0) {
        c.lumaStep = w;
        c.chromaStep = w / 2;
        c.yBuffer += luma - w;
        c.uBuffer += chroma - w / 2;
        c.vBuffer += chroma - w / 2;
    }

    const bool planar = key == VPX_KEY_YV12 || key == VPX_KEY_I420;
    const std::int64_t pitch = planar ? kaze::ds_bitmapinfoheader(out.type)->biWidth : kaze::ds_row_size(out.type);
    const std::int64_t row = std::int64_t(w) * VPX_GetSizeOfPixel(key);
    std::int64_t extent = (h - 1) * pitch + row;
    if (planar) {
        const std::int64_t secondOffset = ((pitch + 1) / 2) * ((h + 1) / 2);
        c.chromaDest = out.data + h * pitch;
        c.secondPlaneOffset = std::int32_t(secondOffset);
        c.chromaPlaneSize = std::int32_t(((pitch + 1) / 2) * (h / 2));
        extent = h * pitch + secondOffset + (h / 2 - 1) * (pitch / 2) + w / 2;
    }
    if (pitch < row || extent > std::int64_t(out.capacity)) return E_FAIL;
    blit(out.data, std::int32_t(pitch), &c);
    return S_OK;
}

HRESULT CreateInstanceYUV12Conversion(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return create_transform<FilterYUV12Conversion>(lockCounter, outer, iid, out);
}

}  // namespace brixds
