// The VP6 encoder's input pin: one carrier in, every stream encoded, previewed and delivered.
#include "video_encoders/vp6_input_pin.h"

#include "graph/check.h"
#include "video_encoders/vp6_encoder_filter.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

// Takes each carrier sample through two stretches under the filter lock. The first screens the
// frame and lists one output pin per stream. The buffers are then taken with the lock released,
// and the second stretch confirms that streaming still holds before it encodes, previews and
// delivers. Pins and buffers are matched by position alone, so both must stay in table order.
double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

// The filter goes to the base class and is also kept under its own type, because the instance
// table, transform and preview are reached through m_pVp6.
PinInputVP62Glint8E::PinInputVP62Glint8E(FilterVP62Glint8E* filter) : EncoderInputPin(filter), m_pVp6(filter) {
    m_log.init("Vp6Encoder.txt", L"Video/VP6", false);
}

PinInputVP62Glint8E::~PinInputVP62Glint8E() = default;

void PinInputVP62Glint8E::input_subtypes(std::vector<GUID>& subtypes) const {
    subtypes = {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420,  MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,
                MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_YVU9};
}

HRESULT PinInputVP62Glint8E::Receive(IMediaSample* sample) {
    m_log.LogString("Receive Called");
    CExecutionTime timing(&m_log, "Receive Processing Time.");
    if (!sample) return E_POINTER;

    CMultiMediaSample carrier;
    REFERENCE_TIME start = 0, stop = 0;
    LONG length = 0;
    std::vector<EncoderOutputPin*> pins;
    // Declared ahead of the second lock, so on return that lock is released before the samples
    // held here are.
    Buffers buffers;
    {
        Hold hold(filter_lock(), kInfinite);
        bool accepted = false;
        HRESULT hr = open_frame(sample, carrier, start, stop, length, accepted);
        if (FAILED(hr)) return hr;
        KAZE_CHECK_TEXT(sample->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
        // A frame that was screened out is no error: it ends here with S_OK, before any buffer is
        // planned.
        if (!accepted) return S_OK;
        const bool streaming = m_pFilter->primary_output().connected();
        KAZE_CHECK_TEXT(streaming, "pinOut.connected()");
        // With the primary output unconnected nothing is encoded, yet the frame still counts as
        // accepted.
        if (!streaming) {
            m_log.LogString("Returned Successfully.");
            count_accepted(start);
            return S_OK;
        }
        // One output sample per stream, in table order.
        for (const FilterVP62Glint8E::tSizeBitrateIndexes& entry : m_pVp6->instance_table())
            for (const FilterVP62Glint8E::tBitrateIndex& s : entry.streams) pins.push_back(m_pFilter->output(s.index));
        if (FAILED(hr = plan_buffers(pins, start, buffers))) return hr;
    }
    // Runs between the two locked stretches, so waiting for a free buffer does not hold up a state
    // change.
    HRESULT hr = take_buffers(buffers, start);
    if (FAILED(hr)) return hr;

    Hold hold(filter_lock(), kInfinite);
    // The state may have changed while the lock was free, so the plan made earlier must be
    // confirmed before the pins are used again.
    if (!still_streaming(buffers)) return VFW_E_WRONG_STATE;
    hr = encode_and_deliver(carrier, sample, start, stop, length, pins, buffers);
    if (FAILED(hr)) return hr;
    m_log.LogString("Returned Successfully.");
    count_accepted(start);
    return hr;
}

HRESULT PinInputVP62Glint8E::encode_and_deliver(const CMultiMediaSample& carrier, IMediaSample* sample,
                                                 REFERENCE_TIME start, REFERENCE_TIME stop, LONG length,
                                                 const std::vector<EncoderOutputPin*>& pins, Buffers& buffers) {
    std::vector<kaze::com_ptr<IMediaSample>>& outs = buffers.samples;
    m_log.LogString("Video In: st=%f, et=%f len_in =%d", seconds(start), seconds(stop), int(length));
    // Borrowed pointers for the codec call; the references stay in buffers.samples.
    std::vector<IMediaSample*> raw;
    for (const auto& out : outs) raw.push_back(out.get());
    m_log.LogString("transform called");
    HRESULT hr = m_pVp6->transform(carrier.samples, raw.data());
    m_log.LogString("transform returned");
    if (FAILED(hr)) {
        count_drop(start);
        return E_FAIL;
    }

    // Comes before delivery, while the first output sample has not yet been passed downstream and
    // its discontinuity flag can still be read here.
    if (!raw.empty()) make_preview(sample, raw.front());

    for (std::size_t p = 0; p < outs.size(); ++p) {
        REFERENCE_TIME t0 = 0, t1 = 0;
        outs[p]->GetTime(&t0, &t1);
        const LONG bytes = outs[p]->GetActualDataLength();
        // A stream whose codec produced nothing (a failed or dropped frame) has nothing to send.
        if (bytes <= 0) {
            m_log.LogString("Video Out: st=%f, et=%f empty, not sent", seconds(t0), seconds(t1));
            continue;
        }
        // The first failure ends the frame: streams later in the table get nothing, and Receive
        // returns before count_accepted.
        hr = pins[p]->transport()->Receive(outs[p]);
        if (FAILED(hr)) {
            m_log.LogString("Returned Unuccessfully.");
            return hr;
        }
        m_log.LogString("Video Out: st=%f, et=%f len_out =%d", seconds(t0), seconds(t1), int(bytes));
    }
    return S_OK;
}

void PinInputVP62Glint8E::make_preview(IMediaSample* carrier, IMediaSample* firstOut) {
    EncoderPreviewPin& pin = m_pFilter->preview_pin();
    if (!pin.connected() || !pin.transport()) return;
    int requested = 0;
    // A requested size change is applied here, between frames. Success and E_NOINTERFACE both
    // settle the request, as done or refused; other failures, including an index without a size,
    // leave it pending and skip this frame's preview.
    if (m_pFilter->preview_change_pending(requested)) {
        EncoderSize size{};
        HRESULT hr = m_pFilter->output_size(requested, size) ? pin.change_mediatype(size.width, size.height) : E_INVALIDARG;
        if (SUCCEEDED(hr)) {
            m_pFilter->preview_change_done(true);
        } else if (hr == E_NOINTERFACE) {
            m_pFilter->preview_change_done(false);
        } else {
            return;  // tried again with the next frame
        }
    }
    KAZE_CHECK_TEXT(pin.allocator(), "pinPreview.m_pMemAllocator");
    // The codec's reconstruction is turned into a picture only while something shows it.
    if (!pin.allocator() || pin.waiting() || !pin.pictures_wanted()) return;
    // AM_GBF_NOWAIT makes an empty preview pool cost one picture instead of stalling the encoder,
    // which is running under the filter lock.
    const DWORD flags = AM_GBF_NOWAIT | (firstOut->IsDiscontinuity() == S_OK ? AM_GBF_PREVFRAMESKIPPED : 0);
    kaze::com_ptr<IMediaSample> picture;
    if (FAILED(pin.allocator()->GetBuffer(picture.out(), nullptr, nullptr, flags)) || !picture) return;
    if (SUCCEEDED(m_pVp6->preview(carrier, picture))) pin.hand_over(picture);
}

}  // namespace brixds
