// brixds::FilterYUV12: the YV12 converter. It turns RGB24, RGB32 and packed 4:2:2 frames (YUY2,
// UYVY, YVYU) into planar 4:2:0 frames in YV12 order (luma, V, U) or I420 order (luma, U, V), and
// its custom interface brixds::IYUV12 chooses which of YV12, I420 or IYUV the output proposes.
//
// Contract: a 4:2:0 filter (filters/format_filter.h) made by CreateInstanceYUV12. The output keeps
// the input's width and height and is always top-down: a bottom-up RGB frame (positive biHeight)
// is flipped, packed YUV never is. Conversion runs under the filter lock on the pushing thread
// through the process-wide converters that InitCCLib binds (the first construction binds them);
// YUY2 frames whose width is not a multiple of 8 go through YUY2toYV12_.
// A frame that would read or write outside its buffers is refused (E_FAIL), never converted.
#pragma once

#include "filters/format_filter.h"
#include "vp6/encoder/color_convert.h"

namespace brixds {

// set_format takes only YV12, I420 and IYUV (E_INVALIDARG for others).
struct IYUV12 : IFormatSelection {};

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IYUV12, brixds::IID_IYUV12);

namespace brixds {

// The YUY2 conversion for any even width, two rows at a time: the two rows' chroma averaged
// (rounded down), luma copied. (src, width, height, Y, U, V, source stride, luma step.)
void YUY2toYV12_(const unsigned char* src, int width, int height, unsigned char* y, unsigned char* u,
                 unsigned char* v, int stride, int step);

// How a packed frame of a subtype and width is converted: the routine, and whether it is handed
// the V plane where it expects U (YVYU through the YUY2 routine). A null routine for other subtypes.
struct PackedConversion {
    CCConvertFunc routine;
    bool swap_chroma;
};
PackedConversion packed_conversion(const GUID& subtype, int width);

class FilterYUV12 final : public FormatFace<IYUV12> {
public:
    FilterYUV12(long* lockCounter, IUnknown* outer) : FormatFace(lockCounter, outer, MEDIASUBTYPE_YV12) {}

protected:
    const GUID& class_id() const override { return CLSID_YUV12Transform; }
    const GUID& property_page_id() const override { return CLSID_YUV12TransformProperties; }
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    void output_types(std::vector<kaze::DS::MediaType>& list) const override;
    HRESULT derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const override;
    HRESULT process(const Frame& in, const Frame& out) override;
    bool selectable(const GUID& g) const override;
};

using PinYUV12 = TransformPin;
using PinInputYUV12 = TransformInputPin;
using PinOutputYUV12 = TransformOutputPin;

HRESULT CreateInstanceYUV12(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds
