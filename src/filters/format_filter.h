// brixds::FormatFilter: what the two 4:2:0 filters share (the YV12 converter and the conversion
// back to RGB): a selected output format kept and saved as one GUID, the four operations of their
// custom interfaces, the type rules of both pins, the colour-converter set-up, and the
// format-changed event raised when the upstream pin tries to connect again.
//
// Contract: a transform filter (filters/transform_filter.h); FormatFace<Interface> adds the custom
// interface, whose operations any thread may call: they take the filter lock briefly.
// - Types: on either pin, a type is taken when an entry of that pin's list matches it, its frame is
//   sane (video_frame.h) and its width and height are even: the converters work on 2 x 2 blocks.
//   An output type must keep the input's width and height.
// - The selected format changes only while the output pin is unconnected (E_UNEXPECTED otherwise)
//   and only to a format the filter accepts (selectable(); E_INVALIDARG otherwise). Load takes the
//   saved GUID as it is; a filter that cannot produce it refuses its next connection.
// - A second ReceiveConnection from the current upstream pin leaves the connection as it is,
//   answers VFW_E_ALREADY_CONNECTED and posts kFormatChangedEvent (the filter's IBaseFilter
//   address, 0) to the graph's event sink, when the filter is in a graph that has one.
#pragma once

#include "filters/transform_filter.h"

namespace brixds {

// The graph event that tells the engine its input format changed under a running session.
inline constexpr LONG kFormatChangedEvent = 0x8005;

// The operations both custom interfaces (IYUV12, IYUV12Conversion) have, in their slot order.
struct IFormatSelection : IUnknown {
    // The input connection's subtype, GUID_NULL while unconnected.
    virtual HRESULT get_input_format(GUID* g) = 0;
    // A copy of the output pin's list.
    virtual HRESULT get_formats(std::vector<kaze::DS::MediaType>* v) = 0;
    virtual HRESULT get_format(GUID* g) = 0;
    // S_OK without change for the selected format; E_UNEXPECTED while the output pin is connected.
    virtual HRESULT set_format(GUID g) = 0;
};

class FormatFilter : public TransformFilter {
protected:
    FormatFilter(long* lockCounter, IUnknown* outer, const GUID& initialFormat);
    ~FormatFilter() override;

    // The operations of the custom interfaces.
    HRESULT input_format(GUID* g);
    HRESULT formats(std::vector<kaze::DS::MediaType>* v);
    HRESULT format(GUID* g);
    HRESULT select_format(const GUID& g);

    // Whether select_format takes g; default: any GUID.
    virtual bool selectable(const GUID&) const { return true; }
    // The selected format, under the filter lock.
    const GUID& selected() const { return m_format; }

    bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const override;
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override;
    HRESULT receive_same_peer(const AM_MEDIA_TYPE& mt) override;
    ULONG settings_size() const override { return 16; }
    void save_settings(BYTE* block) const override;
    void load_settings(const BYTE* block) override;

private:
    GUID m_format;  // guarded by the filter lock
};

// Adds the custom interface (IYUV12 or IYUV12Conversion) to a FormatFilter and answers its
// identifier.
template <class Interface>
class FormatFace : public FormatFilter, public Interface {
public:
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    HRESULT get_input_format(GUID* g) override { return input_format(g); }
    HRESULT get_formats(std::vector<kaze::DS::MediaType>* v) override { return formats(v); }
    HRESULT get_format(GUID* g) override { return format(g); }
    HRESULT set_format(GUID g) override { return select_format(g); }

protected:
    using FormatFilter::FormatFilter;
    void* custom_interface(REFIID iid) override {
        return iid == kaze::iid_of<Interface>() ? static_cast<Interface*>(this) : nullptr;
    }
};

}  // namespace brixds
