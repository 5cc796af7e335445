// brixds::PinInputH264Compressor: the H.264 encoder's input pin. Receive screens each multi-size
// carrier, takes one output sample per stream (and, for the first frame and after a bit-rate
// change, one more per stream for the decoder configuration), has the filter encode every stream
// one after another, and hands the preview picture over. A worker thread of the pin delivers the
// encoded samples in step: in each pass the same number from every stream, none while a stream has
// none ready.
//
// Contract
// - Receive runs on the upstream delivery thread under the filter lock for the whole frame but the
//   taking of its output buffers (see brixds::EncoderInputPin); the worker takes the filter's
//   encoder lock only to collect ready samples and calls the multiplexers without any lock of the
//   filter. The worker is a brixds::DeliveryThread: it is woken after every frame the filter
//   encoded (or failed to) and by its stop, and sleeps otherwise.
// - Buffers taken for a frame that then fails are all given back.
// - Logs: "H264EncoderInput.txt" in "Video/H264/Input" (the pin's log) and "H264EncoderOutput.txt"
//   in "Video/H264/Output".
// - Everything else as brixds::EncoderInputPin; the accepted inputs are YV12, I420 and YUY2.
#pragma once

#include "filters/delivery_thread.h"
#include "video_encoders/encoder_input_pin.h"

namespace brixds {

class FilterH264Compressor;

class PinInputH264Compressor final : public EncoderInputPin {
public:
    explicit PinInputH264Compressor(FilterH264Compressor* filter);
    ~PinInputH264Compressor() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return EncoderInputPin::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return EncoderInputPin::AddRef(); }
    ULONG Release() override { return EncoderInputPin::Release(); }

    HRESULT Receive(IMediaSample* sample) override;

    // Leaving the stopped state: the next frame is the first of the run.
    void restart();
    HRESULT StartWorkerThread();
    HRESULT StopWorkerThread();
    void wake() { m_worker.wake(); }

protected:
    void input_subtypes(std::vector<GUID>& subtypes) const override;

private:
    // Under the filter lock: the frame's buffers, the decoder-configuration slots first (for the
    // streams in `configs`), then one per stream.
    HRESULT plan(int streams, REFERENCE_TIME start, bool rateChange, std::vector<bool>& configs, Buffers& buffers);
    // Under the filter lock, with the buffers taken: encodes every stream and hands the preview over.
    HRESULT encode(const CMultiMediaSample& carrier, REFERENCE_TIME start, REFERENCE_TIME stop, LONG length,
                   const std::vector<bool>& configs, Buffers& buffers, bool rateChange);
    // One delivery pass; false when some stream had nothing ready.
    bool deliver_ready();

    FilterH264Compressor* const m_pH264;
    CIOStream m_outputLog;
    bool m_firstFrame = true;  // guarded by the filter lock
    // Last: stopped by its destructor before anything deliver_ready touches goes.
    DeliveryThread m_worker{[] {}, [this] { return deliver_ready(); }};
};

}  // namespace brixds
