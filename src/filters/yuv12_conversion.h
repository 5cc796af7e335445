// brixds::FilterYUV12Conversion: turns planar 4:2:0 frames (YV12, I420, IYUV) into another pixel
// format through the blitters of the codec library; in a session, bottom-up RGB32 frames for the
// input preview. Its custom interface brixds::IYUV12Conversion keeps a selected format that the
// conversion does not use.
//
// Contract: a 4:2:0 filter (filters/format_filter.h) made by CreateInstanceYUV12Conversion.
// - The output pin lists one RGB32 type at the input's size. Connected without a complete type, it
//   offers the receiving pin's types first, then its own (kaze::DS::agree_media_type), and takes
//   only a type of its list at the input's size (the output pin's type check).
// - Conversion runs under the filter lock on the pushing thread. The blitter is chosen by the
//   output subtype (a type carried by an output sample included); a subtype without a registered
//   blitter is refused with VFW_E_INVALIDMEDIATYPE, and a frame that would read or write outside its
//   buffers with E_FAIL. An input sample holding no data is dropped with S_OK.
// - The blitter table is filled before the first filter is made (its construction sees to it), so no
//   frame can be converted before it.
#pragma once

#include "filters/format_filter.h"

namespace brixds {

// The selected format is kept and saved; the conversion does not use it.
struct IYUV12Conversion : IFormatSelection {};

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IYUV12Conversion, brixds::IID_IYUV12Conversion);

namespace brixds {

// The blitter key of an output subtype.
std::uint32_t blitter_key(const GUID& subtype);

class FilterYUV12Conversion final : public FormatFace<IYUV12Conversion> {
public:
    FilterYUV12Conversion(long* lockCounter, IUnknown* outer);

protected:
    const GUID& class_id() const override { return CLSID_YUV12Conversion; }
    const GUID& property_page_id() const override { return CLSID_YUV12ConversionProperties; }
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    void output_types(std::vector<kaze::DS::MediaType>& list) const override;
    HRESULT connect_output(IPin* receiver, const AM_MEDIA_TYPE* mt, kaze::DS::MediaType& agreed) override;
    HRESULT receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator) override;
    HRESULT process(const Frame& in, const Frame& out) override;
};

using PinYUV12Conversion = TransformPin;
using PinInputYUV12Conversion = TransformInputPin;
using PinOutputYUV12Conversion = TransformOutputPin;

HRESULT CreateInstanceYUV12Conversion(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds
