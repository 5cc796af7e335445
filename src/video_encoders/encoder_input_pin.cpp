// What both encoders' input pins share: connection, forwarding to every stream, carrier reading,
// time-stamp screening, the frame-rate limit's drops and the trailing-second statistics.
#include "video_encoders/encoder_input_pin.h"

#include "graph/check.h"
#include "video_encoders/encoder_filter.h"
#include "video_encoders/encoder_output_pin.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

namespace {

constexpr LONG kWrongTimestamps = 0x8003;

// REFERENCE_TIME counts units of 100 ns, so 5,000,000 becomes 0.5.
double seconds(REFERENCE_TIME t) { return double(t) / 10000000.0; }

}  // namespace

// The base gets the filter's own lock, so pin and filter are guarded by the same one.
EncoderInputPin::EncoderInputPin(EncoderFilter* filter)
    : InputPin(filter, filter->lock(), L"Input", PINDIR_INPUT), m_pFilter(filter) {}

EncoderInputPin::~EncoderInputPin() = default;

bool EncoderInputPin::check_mediatype(const AM_MEDIA_TYPE& mt) const {
    // The format block is tested first, so that a type with a missing or short one is refused
    // before its width and height are asked for.
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    if (kaze::ds_width(mt) == 0 || kaze::ds_height(mt) == 0) return false;
    return TypedPin::check_mediatype(mt);
}

// Once connected, the list shrinks to the agreed type, and check_mediatype then accepts nothing
// that does not match it. It must therefore run after the connection has changed, as both callers
// do.
void EncoderInputPin::update_mediatypes() {
    m_mediatypes.clear();
    if (connected()) {
        m_mediatypes.push_back(m_mt);
    } else {
        std::vector<GUID> subtypes;
        input_subtypes(subtypes);
        for (const GUID& sub : subtypes)
            m_mediatypes.emplace_back(MEDIATYPE_Video, sub, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true);
    }
    increment_mediatypes_version();
}

HRESULT EncoderInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    // This test stands before the next one so that the same upstream pin connecting again gets
    // E_NOTIMPL, while a different pin gets VFW_E_ALREADY_CONNECTED.
    if (m_connected && m_connected.get() == connector) return E_NOTIMPL;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // The input has to be connected first, because the outputs and the preview take their picture
    // size from it.
    if (m_pFilter->primary_output().connected() || m_pFilter->preview_pin().connected()) return E_UNEXPECTED;
    if (!check_mediatype(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // Every refusal lies above this line, so a refused connection changes nothing. The type list
    // is rebuilt only afterwards, since it reads the connection made here.
    take_upstream(connector, *mt, m_pMediaSeeking);
    update_mediatypes();
    // Every unconnected output learns the input size, not only the first.
    for (int n = 0; n < m_pFilter->output_count(); ++n) m_pFilter->output(n)->notify_connect();
    m_pFilter->preview_pin().notify_connect();
    return S_OK;
}

HRESULT EncoderInputPin::Disconnect() {
    Hold hold(filter_lock(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // On S_FALSE the type list and the other pins are left alone, so they are not told of a
    // disconnection that did not take place.
    if (drop_upstream(m_pMediaSeeking) == S_FALSE) return S_FALSE;
    update_mediatypes();
    for (int n = 0; n < m_pFilter->output_count(); ++n) m_pFilter->output(n)->notify_disconnect();
    m_pFilter->preview_pin().notify_disconnect();
    return S_OK;
}

HRESULT EncoderInputPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    // While connected this says yes only to a type that matches the current one, because the list
    // then holds nothing else.
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

HRESULT EncoderInputPin::QueryInternalConnections(IPin** pins, ULONG* n) {
    if (!n) return E_POINTER;
    Hold hold(filter_lock(), kInfinite);
    // A count of zero is answered before `pins` is looked at, so a null array with zero gives
    // S_FALSE, not E_POINTER.
    if (*n == 0) return S_FALSE;
    if (!pins) {
        *n = 0;
        return E_POINTER;
    }
    const ULONG outputs = ULONG(m_pFilter->output_count());
    // An array too short for every output gets none of them and learns how many there are.
    if (*n < outputs) {
        *n = outputs;
        return S_FALSE;
    }
    for (ULONG k = 0; k < outputs; ++k) {
        pins[k] = m_pFilter->output(int(k));
        // The caller owns one reference to each pin written and must release it. The preview pin
        // is not among them.
        pins[k]->AddRef();
    }
    *n = outputs;
    return S_OK;
}

// Runs `call` on each connected output's peer and then on the preview's, under the filter lock
// throughout. The output loop does not stop at a failure; hr keeps the answer of the last
// connected output, and a failure there skips the preview. Without a connected primary output
// nobody is called, not even a connected preview.
template <class Call>
HRESULT EncoderInputPin::forward_downstream(Call call) {
    Hold hold(filter_lock(), kInfinite);
    if (!m_pFilter->primary_output().connected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = S_OK;
    for (int n = 0; n < m_pFilter->output_count(); ++n)
        if (IPin* peer = m_pFilter->output(n)->connected_pin()) hr = call(peer);
    if (FAILED(hr)) return hr;
    if (IPin* peer = m_pFilter->preview_pin().connected_pin()) hr = call(peer);
    return hr;
}

HRESULT EncoderInputPin::EndOfStream() {
    return forward_downstream([](IPin* p) { return p->EndOfStream(); });
}
HRESULT EncoderInputPin::BeginFlush() {
    return forward_downstream([](IPin* p) { return p->BeginFlush(); });
}
HRESULT EncoderInputPin::EndFlush() {
    return forward_downstream([](IPin* p) { return p->EndFlush(); });
}
HRESULT EncoderInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return forward_downstream([&](IPin* p) { return p->NewSegment(start, stop, rate); });
}

HRESULT EncoderInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = ALLOCATOR_PROPERTIES{-1, -1, -1, 1};
    return S_OK;
}

// ---- screening and statistics -------------------------------------------------------------

void EncoderInputPin::reinit() {
    // A new number marks frames still waiting for buffers from the run before as stale;
    // still_streaming compares it with the one plan_buffers stored.
    ++m_run;
    m_ignore = false;
    m_badCount = 0;
    // Without this, a new run that begins at an earlier time than the last one ended would have
    // its frames dropped as backward.
    m_lastStart = 0;
    // The window is one second in units of 100 ns.
    m_window = 10000000;
    m_acceptedWindow.clear();
    m_droppedWindow.clear();
    m_acceptedRate = 0;
    m_accepted = 0;
    m_droppedInWindow = 0;
    m_droppedTotal = 0;
    m_lastAccepted = 0;
}

HRESULT EncoderInputPin::SendWrongSampleTimestampNotification() {
    KAZE_CHECK_TEXT(m_pFilter->graph(), "m_pFilter->m_pFilterGraph");
    const bool sent = m_pFilter->notify_graph(kWrongTimestamps, 0, 0);
    KAZE_CHECK_TEXT(sent, "pEventSink");
    return S_OK;
}

HRESULT EncoderInputPin::read_carrier(IMediaSample* sample, CMultiMediaSample& carrier) {
    const HRESULT hr = CMultiMediaSample::read_from(sample, carrier);
    // Only a carrier with one picture per stream can be encoded; anything else is refused before a
    // single entry is read.
    if (hr != S_OK || carrier.count != m_pFilter->streams()) {
        // The count is logged as -1 when the sample could not be read as a carrier, which tells
        // that case from a wrong number of pictures.
        m_log.LogString("Refusing a sample that carries no picture per stream (count %d, streams %d).",
                        hr == S_OK ? int(carrier.count) : -1, int(m_pFilter->streams()));
        // The caller's carrier is emptied, so none of the refused sample's pictures stay in it.
        carrier = CMultiMediaSample();
        return E_INVALIDARG;
    }
    KAZE_CHECK_TEXT(carrier.samples[0]->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
    return S_OK;
}

HRESULT EncoderInputPin::open_frame(IMediaSample* sample, CMultiMediaSample& carrier, REFERENCE_TIME& start,
                                    REFERENCE_TIME& stop, LONG& length, bool& accepted) {
    accepted = false;
    const HRESULT hr = read_carrier(sample, carrier);
    if (FAILED(hr)) return hr;
    // A failed GetTime is only logged and the frame goes on to screening. If the call wrote
    // nothing, start is 0, which passes only while no later start has been recorded; after that it
    // counts as backward.
    start = stop = 0;
    if (FAILED(carrier.samples[0]->GetTime(&start, &stop)))
        m_log.LogString("Warning!! GetTime[%f] Failed.", seconds(start));
    // The first picture speaks for the whole carrier: its times and its length alone are screened.
    length = carrier.samples[0]->GetActualDataLength();
    accepted = screen(start, length) == Screen::accept;
    return S_OK;
}

EncoderInputPin::Screen EncoderInputPin::screen(REFERENCE_TIME start, LONG length) {
    if (m_ignore) {
        m_log.LogString("Warning! Ignoring video[%.6f] sample.", seconds(start));
        count_drop(start);
        return Screen::drop;
    }
    // frame_rate is in thousandths, so 25000 allows 25 bad frames in a row. The 26th takes the
    // count past that, and the frame after it raises the event and is dropped, whatever its own
    // time stamp. With a rate of 0 a single bad frame is enough.
    if (double(m_badCount) > double(m_pFilter->frame_rate()) / 1000.0) {
        m_log.LogString("Warning! Sending[%.6f] Wrong timestamp notification.", seconds(start));
        SendWrongSampleTimestampNotification();
        // From here on the first test drops each frame, so the event is raised once per run;
        // reinit clears the flag.
        m_ignore = true;
        count_drop(start);
        return Screen::drop;
    }
    // A start equal to the last one is no fault. A bad frame does not move m_lastStart: after 2.0
    // s, frames at 1.5 and 1.8 are both dropped, and one at 2.0 passes.
    const char* fault = nullptr;
    if (start < 0)
        fault = "Warning! Video with negative timestamp[%.6f] dropped.";
    else if (start < m_lastStart)
        fault = "Backward timestamp[%f] found. Ignoring sample.";
    else if (length < 1)
        fault = "Fatal Error. Zero Size sample[%f] found, Ignoring sample.";
    if (fault) {
        m_log.LogString(fault, seconds(start));
        ++m_badCount;
        count_drop(start);
        return Screen::drop;
    }
    // This comes before the limit, so a frame the limit drops still moves the last start and ends
    // a row of bad ones. The limit in turn counts only frames with good time stamps.
    m_lastStart = start;
    m_badCount = 0;
    if (m_pFilter->limit_drops_frame()) {
        m_log.LogString("AutoAdjust: Dropping sample[%f].", seconds(start));
        count_drop(start);
        return Screen::limit_drop;
    }
    return Screen::accept;
}

// Keeps a running sum over a sliding window: entries older than `limit` leave at the front and are
// subtracted, then `n` is added at time `t`. Removal stops at the first entry still inside, so one
// with an earlier time behind it stays until that one goes.
template <class Value>
Value EncoderInputPin::trailing(std::deque<tNode>& window, REFERENCE_TIME limit, bool inclusive, uint32_t n,
                                REFERENCE_TIME t, Value value) {
    uint64_t gone = 0;
    while (!window.empty() && (inclusive ? window.front().time <= limit : window.front().time < limit)) {
        gone += window.front().count;
        window.pop_front();
    }
    window.push_back(tNode{t, n});
    // The sum is cut off at zero, because for the unsigned counter a larger `gone` would wrap
    // round to a huge value.
    const Value left = value > Value(gone) ? Value(value - Value(gone)) : Value(0);
    return Value(n) + left;
}

void EncoderInputPin::source_framerate(uint32_t n, REFERENCE_TIME t) {
    // The limit is inclusive, so at a steady 25 frames per second the frame exactly one second
    // back leaves as the new one enters, and the sum stays at 25, not 26.
    m_acceptedRate = trailing(m_acceptedWindow, t - m_window, true, n, t, m_acceptedRate.load());
}

void EncoderInputPin::dropped_framerate(uint32_t n, REFERENCE_TIME t) {
    m_droppedInWindow = trailing(m_droppedWindow, t - m_window, false, n, t, m_droppedInWindow.load());
}

void EncoderInputPin::count_drop(REFERENCE_TIME start) {
    ++m_droppedTotal;
    dropped_framerate(1, start);
}

void EncoderInputPin::count_accepted(REFERENCE_TIME start) {
    // Adding zero drops still pushes old ones out of the window, so the recent drop count sinks
    // again while frames are being accepted.
    dropped_framerate(0, start);
    source_framerate(1, start);
    ++m_accepted;
    m_lastAccepted = start;
}

HRESULT EncoderInputPin::plan_buffers(const std::vector<EncoderOutputPin*>& pins, REFERENCE_TIME start, Buffers& b) {
    b.pools.clear();
    b.samples.clear();
    // The run is noted under the same lock as the pools, so the two belong together when
    // still_streaming compares them later.
    b.run = m_run;
    for (EncoderOutputPin* pin : pins) {
        KAZE_CHECK_TEXT(pin, "pOutPin");
        if (!pin || !pin->transport() || !pin->allocator()) {
            m_log.LogString("Returning from receive for runtime error");
            count_drop(start);
            return VFW_E_RUNTIME_ERROR;
        }
        // The plan holds its own reference to each pool, which keeps it alive after the filter
        // lock is released.
        b.pools.emplace_back(pin->allocator());
    }
    return S_OK;
}

HRESULT EncoderInputPin::take_buffers(Buffers& b, REFERENCE_TIME start) {
    for (const kaze::com_ptr<IMemAllocator>& pool : b.pools) {
        kaze::com_ptr<IMediaSample> sample;
        const HRESULT hr = pool->GetBuffer(sample.out(), nullptr, nullptr, 0);
        if (FAILED(hr) || !sample) {
            // Buffers already taken go back before the wait for the lock. The lock is then needed
            // because count_drop changes the drop window, which it guards.
            b.samples.clear();
            Hold hold(filter_lock(), kInfinite);
            m_log.LogString("Returning from receive because getbuffer failed");
            count_drop(start);
            // A pool that reports success but hands over no sample is turned into E_POINTER, so
            // the caller does not take it for a success.
            return FAILED(hr) ? hr : E_POINTER;
        }
        b.samples.push_back(std::move(sample));
    }
    return S_OK;
}

bool EncoderInputPin::still_streaming(Buffers& b) {
    // Asking only whether the filter is stopped would miss a stop and restart during the wait:
    // buffers planned in run 4 must not be used in run 5.
    if (!m_pFilter->stopped() && b.run == m_run) return true;
    b.samples.clear();
    return false;
}

// The divisor is the start time of the last accepted frame, not time on the clock: 250 frames with
// the last at 10 s give 25. Until a frame with a start above zero is accepted, the answer is 0.
double EncoderInputPin::frames_average() const {
    const double last = seconds(m_lastAccepted.load());
    return last > 0 ? double(m_accepted.load()) / last : 0.0;
}

// Load and store are two separate steps, so the sum holds only while one thread at a time adds to
// it; reading is free to any thread.
void EncoderInputPin::add_encoding_time(double secs) { m_encodingTime = m_encodingTime.load() + secs; }

}  // namespace brixds
