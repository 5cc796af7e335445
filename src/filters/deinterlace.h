// brixds::FilterDeinterlace: removes the comb of interlaced video by blending every inner row of
// each picture plane with its neighbours (1-2-1), and its custom interface brixds::IDeinterlace.
//
// Contract: a transform filter (filters/transform_filter.h) made by CreateInstanceDeinterlace; the
// output has the input's format and size. The mode is stored, returned and saved but changes
// nothing in the processing; it changes only while the output pin is unconnected. get_mode and
// set_mode may be called from any thread; they take the filter lock briefly.
#pragma once

#include "filters/transform_filter.h"

namespace brixds {

struct IDeinterlace : IUnknown {
    virtual HRESULT get_mode(int* m) = 0;
    virtual HRESULT set_mode(int m) = 0;
};

class FilterDeinterlace final : public TransformFilter, public IDeinterlace {
public:
    FilterDeinterlace(long* lockCounter, IUnknown* outer) : TransformFilter(lockCounter, outer) {}

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    HRESULT get_mode(int* m) override;
    HRESULT set_mode(int m) override;

protected:
    const GUID& class_id() const override;
    const GUID& property_page_id() const override;
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const override;
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override;
    HRESULT process(const Frame& in, const Frame& out) override;
    void* custom_interface(REFIID iid) override;
    ULONG settings_size() const override { return 4; }
    void save_settings(BYTE* block) const override;
    void load_settings(const BYTE* block) override;

private:
    int m_mode = 0;
};

using PinDeinterlace = TransformPin;
using PinInputDeinterlace = TransformInputPin;
using PinOutputDeinterlace = TransformOutputPin;

HRESULT CreateInstanceDeinterlace(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IDeinterlace, brixds::IID_IDeinterlace);
