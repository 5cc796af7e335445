// The H.264 encoder's input pin: one carrier in, every stream encoded with its decoder-configuration
// slot when one is due, the preview handed over, and a worker that delivers the streams in step.
#include "video_encoders/h264_input_pin.h"

#include "graph/check.h"
#include "video_encoders/h264_encoder_filter.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

PinInputH264Compressor::PinInputH264Compressor(FilterH264Compressor* filter)
    : EncoderInputPin(filter), m_pH264(filter) {
    m_log.init("H264EncoderInput.txt", L"Video/H264/Input", false);
    m_outputLog.init("H264EncoderOutput.txt", L"Video/H264/Output", false);
}

PinInputH264Compressor::~PinInputH264Compressor() = default;

// UYVY is not taken: the kit cannot encode it, so it is refused at connection rather than on every
// frame.
void PinInputH264Compressor::input_subtypes(std::vector<GUID>& subtypes) const {
    subtypes = {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_YUY2};
}

void PinInputH264Compressor::restart() {
    reinit();
    m_firstFrame = true;
}

HRESULT PinInputH264Compressor::StartWorkerThread() {
    m_worker.start();
    return S_OK;
}

HRESULT PinInputH264Compressor::StopWorkerThread() {
    m_worker.stop();
    return S_OK;
}

bool PinInputH264Compressor::deliver_ready() {
    std::vector<std::vector<FilterH264Compressor::tReady>> batches;
    m_pH264->take_ready(batches);
    if (batches.empty()) return false;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        // The output pins change only while the filter is stopped, and this thread has ended then.
        EncoderOutputPin* pin = m_pFilter->output(int(i));
        IMemInputPin* transport = pin ? pin->transport() : nullptr;
        for (const FilterH264Compressor::tReady& r : batches[i]) {
            REFERENCE_TIME t0 = 0, t1 = 0;
            r.sample->GetTime(&t0, &t1);
            const LONG length = r.sample->GetActualDataLength();
            // An empty sample stands for a unit that was dropped: nothing goes out for it.
            if (transport && length > 0) transport->Receive(r.sample);
            m_outputLog.LogString("Stream[%d] Video Out: st=%f, et=%f len_out =%d Time Taken=%.6f", int(i + 1),
                                  seconds(t0), seconds(t1), int(length), r.latency);
            r.sample->Release();
        }
    }
    return true;
}

HRESULT PinInputH264Compressor::Receive(IMediaSample* sample) {
    m_log.LogString("Receive Called");
    CExecutionTime timing(&m_log, "Processing Time.");
    if (!sample) return E_POINTER;

    CMultiMediaSample carrier;
    REFERENCE_TIME start = 0, stop = 0;
    LONG length = 0;
    bool rateChange = false;
    std::vector<bool> configs;
    Buffers buffers;
    {
        Hold hold(filter_lock(), kInfinite);
        if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;
        bool accepted = false;
        const HRESULT hr = open_frame(sample, carrier, start, stop, length, accepted);
        if (FAILED(hr) || !accepted) return hr;
        const bool streaming = m_pFilter->primary_output().connected();
        KAZE_CHECK_TEXT(streaming, "pinOut.connected()");
        if (!streaming) {
            m_log.LogString("Pin not connected.");
            m_log.LogString("Returned successfully.");
            count_accepted(start);
            return S_OK;
        }
        // A decoder configuration is due before the first picture of the run, and before the
        // first picture of stream 0 after its bit rate changed.
        rateChange = m_pH264->bitrate_change_pending();
        if (const HRESULT planned = plan(carrier.count, start, rateChange, configs, buffers); FAILED(planned))
            return planned;
    }
    if (const HRESULT hr = take_buffers(buffers, start); FAILED(hr)) return hr;

    Hold hold(filter_lock(), kInfinite);
    if (!still_streaming(buffers)) return VFW_E_WRONG_STATE;
    const HRESULT hr = encode(carrier, start, stop, length, configs, buffers, rateChange);
    if (FAILED(hr)) {
        m_log.LogString("Returned unsuccessfully.");
        return hr;
    }
    m_log.LogString("Returned successfully.");
    count_accepted(start);
    return S_OK;
}

HRESULT PinInputH264Compressor::plan(int streams, REFERENCE_TIME start, bool rateChange, std::vector<bool>& configs,
                                     Buffers& buffers) {
    configs.assign(std::size_t(streams), false);
    std::vector<EncoderOutputPin*> pins;
    for (int i = 0; i < streams; ++i) {
        configs[std::size_t(i)] = m_firstFrame || (rateChange && i == 0);
        if (configs[std::size_t(i)]) pins.push_back(m_pFilter->output(i));
    }
    for (int i = 0; i < streams; ++i) pins.push_back(m_pFilter->output(i));
    return plan_buffers(pins, start, buffers);
}

HRESULT PinInputH264Compressor::encode(const CMultiMediaSample& carrier, REFERENCE_TIME start, REFERENCE_TIME stop,
                                       LONG length, const std::vector<bool>& configs, Buffers& buffers,
                                       bool rateChange) {
    const int n = carrier.count;
    // The buffers come in plan order: the configuration slots, then one per stream.
    std::vector<IMediaSample*> rawConfigs(static_cast<std::size_t>(n), nullptr), raw;
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        if (!configs[std::size_t(i)]) continue;
        IMediaSample* config = buffers.samples[next++].get();
        REFERENCE_TIME t = start;
        config->SetTime(&t, &t);
        config->SetDiscontinuity(FALSE);
        config->SetPreroll(FALSE);
        rawConfigs[std::size_t(i)] = config;
    }
    for (; next < buffers.samples.size(); ++next) raw.push_back(buffers.samples[next].get());
    m_log.LogString("Video In: st=%f, et=%f len_in =%d", seconds(start), seconds(stop), int(length));

    // The preview picture is made by the kit while it encodes, into a buffer asked for beforehand,
    // and only while something shows it.
    EncoderPreviewPin& previewPin = m_pFilter->preview_pin();
    kaze::com_ptr<IMediaSample> preview;
    bool previewWanted = false;
    if (previewPin.connected() && previewPin.transport()) {
        bool skip = false;
        int requested = 0;
        if (m_pFilter->preview_change_pending(requested)) {
            EncoderSize size{};
            const HRESULT hr =
                m_pFilter->output_size(requested, size) ? previewPin.change_mediatype(size.width, size.height) : E_INVALIDARG;
            if (SUCCEEDED(hr))
                m_pFilter->preview_change_done(true);
            else if (hr == E_NOINTERFACE)
                m_pFilter->preview_change_done(false);
            else
                skip = true;
        }
        previewWanted = !skip && previewPin.allocator() && previewPin.pictures_wanted();
        if (previewWanted) {
            const DWORD flags = AM_GBF_NOWAIT | (raw[0]->IsDiscontinuity() == S_OK ? AM_GBF_PREVFRAMESKIPPED : 0);
            if (FAILED(previewPin.allocator()->GetBuffer(preview.out(), nullptr, nullptr, flags)) || !preview) {
                m_log.LogString("Warning::pinPreview.m_pMemAllocator->GetBuffer Failed!!");
                preview.reset();
            }
        }
    }

    m_log.LogString("transform called");
    const HRESULT hr = m_pH264->transform(carrier.samples, raw.data(), rawConfigs.data(), previewWanted, preview.get(), rateChange);
    m_log.LogString("transform returned");
    // The worker sleeps until told: a failed frame may still have finished earlier pictures (a
    // re-initialised encoder hands over what it held).
    wake();
    if (FAILED(hr)) {
        m_log.LogString("Returning from receive because transform failed.");
        count_drop(start);
        return hr;
    }
    m_firstFrame = false;
    if (preview && preview->IsSyncPoint() == S_OK && !previewPin.waiting()) previewPin.hand_over(preview);
    return S_OK;
}

}  // namespace brixds
