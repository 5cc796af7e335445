// brixds::FilterCrop: cuts four margins off every video frame (planar YUV 4:2:0 in a session; the
// other uncompressed video formats too), and its custom interface brixds::ICrop.
//
// Contract: a transform filter (filters/transform_filter.h) made by CreateInstanceCrop. The margins
// (pixels: left, top, right, bottom) change only while the output pin is unconnected; they size the
// output at its next Connect and apply to every frame. get_crop and set_crop may be called from any
// thread; they take the filter lock briefly. Margins that are negative or leave no picture are
// refused when the output connects, and a frame they would make unreadable is refused (E_FAIL)
// instead of being copied.
#pragma once

#include "filters/transform_filter.h"

namespace brixds {

using tagRECT = ::RECT;

struct ICrop : IUnknown {
    virtual HRESULT get_crop(tagRECT* r) = 0;
    virtual HRESULT set_crop(tagRECT r) = 0;
};

class FilterCrop final : public TransformFilter, public ICrop {
public:
    FilterCrop(long* lockCounter, IUnknown* outer) : TransformFilter(lockCounter, outer) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    HRESULT get_crop(tagRECT* r) override;
    HRESULT set_crop(tagRECT r) override;

protected:
    const GUID& class_id() const override;
    const GUID& property_page_id() const override;
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const override;
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override;
    HRESULT derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const override;
    HRESULT process(const Frame& in, const Frame& out) override;
    void stamp_flags(IMediaSample* in, IMediaSample* out) const override;
    void* custom_interface(REFIID iid) override;
    ULONG settings_size() const override { return 16; }
    void save_settings(BYTE* block) const override;
    void load_settings(const BYTE* block) override;

private:
    tagRECT m_rcCrop{0, 0, 0, 0};
};

// The pin classes of the crop filter are the skeleton's.
using PinCrop = TransformPin;
using PinInputCrop = TransformInputPin;
using PinOutputCrop = TransformOutputPin;

HRESULT CreateInstanceCrop(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::ICrop, brixds::IID_ICrop);
