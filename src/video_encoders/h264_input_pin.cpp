// The H.264 encoder's input pin: one carrier in, every stream encoded with its decoder-configuration
// slot when one is due, the preview handed over, and a worker that delivers the streams in step.
#include "video_encoders/h264_input_pin.h"

#include "graph/check.h"
#include "video_encoders/h264_encoder_filter.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

constexpr unsigned kRequestStart = 1;
constexpr unsigned kRequestStop = 2;

double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

PinInputH264Compressor::PinInputH264Compressor(FilterH264Compressor* filter)
    : EncoderInputPin(filter), Thread(false), m_pH264(filter), m_wait(this) {
    m_log.init("H264EncoderInput.txt", L"Video/H264/Input", false);
    m_outputLog.init("H264EncoderOutput.txt", L"Video/H264/Output", false);
}

PinInputH264Compressor::~PinInputH264Compressor() { StopWorkerThread(); }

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
    // A thread that answered its stop may still be finishing: it is joined before the next starts.
    Close();
    Start();
    Request(kRequestStart);
    return S_OK;
}

HRESULT PinInputH264Compressor::StopWorkerThread() {
    Request(kRequestStop);
    Close();
    return S_OK;
}

unsigned int PinInputH264Compressor::ThreadProc() {
    for (;;) {
        const unsigned code = WaitRequest();
        if (code == kRequestStart) {
            Reply(0);
            break;
        }
        // Stopping before the start must not leave the owner waiting for the thread.
        if (code == kRequestStop) {
            Reply(0);
            return 0;
        }
        Reply(unsigned(E_UNEXPECTED));
    }
    for (;;) {
        unsigned code = 0;
        if (CheckRequest(code)) {
            if (code == kRequestStop) {
                Reply(0);
                return 0;
            }
            Reply(unsigned(E_UNEXPECTED));
        }
        if (!deliver_ready()) m_wait.Wait(40);
    }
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
    Hold hold(filter_lock(), kInfinite);
    if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;

    CMultiMediaSample carrier;
    REFERENCE_TIME start = 0, stop = 0;
    LONG length = 0;
    bool accepted = false;
    HRESULT hr = open_frame(sample, carrier, start, stop, length, accepted);
    if (FAILED(hr) || !accepted) return hr;

    const bool streaming = m_pFilter->primary_output().connected();
    KAZE_CHECK_TEXT(streaming, "pinOut.connected()");
    if (!streaming) {
        m_log.LogString("Pin not connected.");
    } else {
        hr = encode(carrier, start, stop, length);
        if (FAILED(hr)) {
            m_log.LogString("Returned unsuccessfully.");
            return hr;
        }
    }
    m_log.LogString("Returned successfully.");
    count_accepted(start);
    return S_OK;
}

HRESULT PinInputH264Compressor::encode(const CMultiMediaSample& carrier, REFERENCE_TIME start, REFERENCE_TIME stop,
                                       LONG length) {
    const int n = carrier.count;
    // Every buffer of the frame is taken first and held here, so a failure on the way gives every
    // one of them back.
    auto take = [&](int i, kaze::com_ptr<IMediaSample>& into) -> HRESULT {
        EncoderOutputPin* pin = m_pFilter->output(i);
        KAZE_CHECK_TEXT(pin, "pOutPin");
        if (!pin || !pin->transport() || !pin->allocator()) {
            m_log.LogString("Returning from receive for runtime error");
            count_drop(start);
            return VFW_E_RUNTIME_ERROR;
        }
        const HRESULT hr = pin->allocator()->GetBuffer(into.out(), nullptr, nullptr, 0);
        if (FAILED(hr) || !into) {
            m_log.LogString("Returning from receive because getbuffer failed");
            count_drop(start);
            return FAILED(hr) ? hr : E_POINTER;
        }
        return S_OK;
    };

    // A decoder configuration is due before the first picture of the run, and before the first
    // picture of stream 0 after its bit rate changed.
    const bool rateChange = m_pH264->bitrate_change_pending();
    std::vector<kaze::com_ptr<IMediaSample>> configs(static_cast<std::size_t>(n));
    std::vector<kaze::com_ptr<IMediaSample>> outs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        if (!m_firstFrame && !(rateChange && i == 0)) continue;
        HRESULT hr = take(i, configs[std::size_t(i)]);
        if (FAILED(hr)) return hr;
        REFERENCE_TIME t = start;
        configs[std::size_t(i)]->SetTime(&t, &t);
        configs[std::size_t(i)]->SetDiscontinuity(FALSE);
        configs[std::size_t(i)]->SetPreroll(FALSE);
    }
    for (int i = 0; i < n; ++i) {
        const HRESULT hr = take(i, outs[std::size_t(i)]);
        if (FAILED(hr)) return hr;
    }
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
            const DWORD flags = AM_GBF_NOWAIT | (outs[0]->IsDiscontinuity() == S_OK ? AM_GBF_PREVFRAMESKIPPED : 0);
            if (FAILED(previewPin.allocator()->GetBuffer(preview.out(), nullptr, nullptr, flags)) || !preview) {
                m_log.LogString("Warning::pinPreview.m_pMemAllocator->GetBuffer Failed!!");
                preview.reset();
            }
        }
    }

    std::vector<IMediaSample*> raw, rawConfigs;
    for (const auto& out : outs) raw.push_back(out.get());
    for (const auto& config : configs) rawConfigs.push_back(config.get());
    m_log.LogString("transform called");
    const HRESULT hr = m_pH264->transform(carrier.samples, raw.data(), rawConfigs.data(), previewWanted, preview.get(), rateChange);
    m_log.LogString("transform returned");
    if (FAILED(hr)) {
        m_log.LogString("Returning from receive because transform failed.");
        count_drop(start);
        return hr;
    }
    m_firstFrame = false;
    wake();
    if (preview && preview->IsSyncPoint() == S_OK && !previewPin.waiting()) previewPin.hand_over(preview);
    return S_OK;
}

}  // namespace brixds
