// brixds::PinInputVP62Glint8E: the VP6 encoder's input pin. For every multi-size carrier it screens
// the time stamp, applies the frame-rate limit, takes one output sample per stream from the output
// pins' pools, has the filter compress the frame, hands the preview picture over and delivers
// every stream's sample downstream, in the filter's table order, before Receive returns.
//
// Contract
// - Receive runs on the upstream delivery thread and holds the filter lock for the whole frame,
//   through the instances' barrier and the downstream Receive calls, but not while it takes the
//   output buffers (see brixds::EncoderInputPin); state changes and connections wait for it.
//   Dropped frames return S_OK, so the upstream filter never sees them as failures.
// - Log: "Vp6Encoder.txt" in "Video/VP6".
// - Everything else as brixds::EncoderInputPin.
#pragma once

#include "video_encoders/encoder_input_pin.h"

namespace brixds {

class FilterVP62Glint8E;

class PinInputVP62Glint8E final : public EncoderInputPin {
public:
    explicit PinInputVP62Glint8E(FilterVP62Glint8E* filter);
    ~PinInputVP62Glint8E() override;

    HRESULT Receive(IMediaSample* sample) override;

protected:
    void input_subtypes(std::vector<GUID>& subtypes) const override;

private:
    // Under the filter lock, with one buffer per stream in table order (`pins` alike).
    HRESULT encode_and_deliver(const CMultiMediaSample& carrier, IMediaSample* sample, REFERENCE_TIME start,
                               REFERENCE_TIME stop, LONG length, const std::vector<EncoderOutputPin*>& pins,
                               Buffers& buffers);
    void make_preview(IMediaSample* carrier, IMediaSample* firstOut);

    FilterVP62Glint8E* const m_pVp6;
};

}  // namespace brixds
