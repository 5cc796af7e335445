// The audio level meter: one output pin per PCM channel, a once-a-second gate on stream time, the
// per-channel peak and level, and the channel settings interface.
#include "filters/audio_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graph/check.h"
#include "graph/own_ids.h"
#include "graph/pin_walk.h"

namespace brixds {

namespace {

using kaze::com_ptr;
using kaze::OS::kInfinite;
using Hold = kaze::OS::Lock;

// Stream times count in units of 100 ns, so this many of them make one second.
constexpr double kSecond = 10'000'000.0;

// Stores the interface pointer with a reference already added, as COM asks of QueryInterface. T
// must be the exact interface type: with several bases the address of the T part can differ from
// that of the object, and void** keeps no type to correct it later.
template <class T>
HRESULT hand_out(T* face, void** ppv) {
    face->AddRef();
    *ppv = face;
    return S_OK;
}

// Channel count and sample width of a PCM type, read without passing its format block; false when
// the block is missing or too short to hold them.
bool read_pcm(const AM_MEDIA_TYPE& mt, int& channels, int& bits) {
    // Zeroed first, because a 16-byte block fills only part of the 18-byte structure and the rest
    // would otherwise be indeterminate.
    WAVEFORMATEX wfx{};
    // Ends at the sample width, 14 + 2 = 16 bytes, so the shorter PCM block without the trailing
    // cbSize field is accepted too.
    constexpr ULONG kPcmRecord = offsetof(WAVEFORMATEX, wBitsPerSample) + sizeof(WORD);
    // A refused type leaves channels and bits as the caller set them, which is why the callers
    // start both at 0.
    if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < kPcmRecord) return false;
    // Copies no more than the block holds and no more than the structure takes; the copy also
    // makes the alignment of pbFormat irrelevant.
    std::memcpy(&wfx, mt.pbFormat, std::min<ULONG>(mt.cbFormat, sizeof wfx));
    channels = wfx.nChannels;
    bits = wfx.wBitsPerSample;
    return true;
}

}  // namespace

// ---- PinAudioLevel ------------------------------------------------------------------------

PinAudioLevel::PinAudioLevel(FilterAudioLevel* filter, const wchar_t* id, PIN_DIRECTION dir)
    : kaze::DS::TypedPin(filter, filter->lock(), id, dir), m_pFilter(filter) {}

PinAudioLevel::~PinAudioLevel() = default;

// ---- PinInputAudioLevel -------------------------------------------------------------------

PinInputAudioLevel::PinInputAudioLevel(FilterAudioLevel* filter) : InputPin(filter, L"Input", PINDIR_INPUT) {}

PinInputAudioLevel::~PinInputAudioLevel() = default;

// Checks everything that can refuse the type before anything is stored, then takes the connection
// and has the filter make the channel pins. The receive lock comes before the filter lock, the
// same order as in transform; the reverse order could deadlock against a running measurement.
HRESULT PinInputAudioLevel::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) {
    if (!connector || !mt) return E_POINTER;
    Hold measuring(m_pFilter->receive_lock(), kInfinite);
    Hold hold(mutex(), kInfinite);
    // Has to precede the general connected test, which would otherwise answer a repeated call from
    // the same peer with its own code.
    if (m_connected && m_connected.get() == connector) return E_NOTIMPL;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // input_disconnect empties this list, so with the input unconnected any pin still listed means
    // the two are out of step.
    if (!m_pFilter->m_outputs.empty()) return E_UNEXPECTED;
    if (!check_mediatype(*mt)) return VFW_E_TYPE_NOT_ACCEPTED;
    // A frame of no bytes cannot be counted, and every channel makes a pin.
    int channels = 0, bits = 0;
    // The division is by whole bytes: 4-bit samples give 0 and are refused, 12-bit ones count as 1
    // byte. The product cannot overflow, since both fields are 16 bits wide: at most 65535 * 8191,
    // which fits an int.
    if (!read_pcm(*mt, channels, bits) || channels * (bits / 8) == 0 || channels > kMaxChannels)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Must come first: update_mediatypes tests connected(), and input_connect reads the channel
    // count from the stored connection type.
    take_upstream(connector, *mt, m_pMediaSeeking);
    update_mediatypes();
    return m_pFilter->input_connect();
}

// Takes the same two locks in the same order as ReceiveConnection, so no measurement is using the
// channel pins while they are removed.
HRESULT PinInputAudioLevel::Disconnect() {
    Hold measuring(m_pFilter->receive_lock(), kInfinite);
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // If there was no connection to drop, the channel pins and the offered types stay as they are.
    if (drop_upstream(m_pMediaSeeking) != S_OK) return S_FALSE;
    update_mediatypes();
    // Runs last and still under both locks, which input_disconnect relies on when it clears the
    // pin list and the callbacks.
    m_pFilter->input_disconnect();
    return S_OK;
}

HRESULT PinInputAudioLevel::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

template <class Call>
HRESULT PinInputAudioLevel::to_channels(Call call) {
    Hold hold(mutex(), kInfinite);
    if (!connected()) return VFW_E_NOT_CONNECTED;
    // Stays S_OK when no channel pin has a peer, so an input whose outputs lead nowhere still
    // accepts stream events.
    HRESULT hr = S_OK;
    for (PinOutputAudioLevel* out : m_pFilter->m_outputs)
        if (out->connected()) hr = call(out->connected_pin());
    return hr;
}

HRESULT PinInputAudioLevel::EndOfStream() {
    return to_channels([](IPin* p) { return p->EndOfStream(); });
}
HRESULT PinInputAudioLevel::BeginFlush() {
    return to_channels([](IPin* p) { return p->BeginFlush(); });
}
HRESULT PinInputAudioLevel::EndFlush() {
    return to_channels([](IPin* p) { return p->EndFlush(); });
}
HRESULT PinInputAudioLevel::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return to_channels([=](IPin* p) { return p->NewSegment(start, stop, rate); });
}

// Decides whether the sample is due, then leaves the work to transform. A skipped sample answers
// S_OK, so the upstream filter keeps delivering.
HRESULT PinInputAudioLevel::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    const bool timed = hr == S_OK || hr == VFW_S_NO_STOP_TIME;
    KAZE_CHECK_TEXT(timed, "SUCCEEDED(hr)");
    // At most one measurement per second of stream time; a sample without times is measured and
    // leaves the gate where it was.
    if (timed) {
        const std::int64_t last = m_lastMeasured.load();
        // kNone lets the first sample after a start through. The difference is taken in double
        // because subtracting 64-bit times far apart could overflow. With the last measurement at
        // 0, a start of 9,999,999 gives 0.9999999 and is skipped; 10,000,000 gives 1.0 and is
        // measured.
        if (last != kNone && (double(start) - double(last)) / kSecond < 1.0) return S_OK;
        m_lastMeasured = start;
    }
    KAZE_CHECK_TEXT(sample->IsPreroll() == S_FALSE, "pSample->IsPreroll() == S_FALSE");
    // An early answer without the filter lock; transform asks again under it, since the state can
    // change in between.
    if (m_pFilter->stopped()) return VFW_E_WRONG_STATE;
    return m_pFilter->transform(sample);
}

HRESULT PinInputAudioLevel::ReceiveCanBlock() {
    Hold hold(mutex(), kInfinite);
    if (!connected()) return VFW_E_NOT_CONNECTED;
    if (m_pFilter->m_outputs.empty()) return S_OK;
    // S_FALSE means that Receive does not block, so it stands only while each pin asked says so.
    // The first other answer, S_OK or a failure, is kept and the remaining pins are not asked.
    HRESULT hr = S_FALSE;
    for (PinOutputAudioLevel* out : m_pFilter->m_outputs)
        if (hr == S_FALSE && out->m_pMemInputPin) hr = out->m_pMemInputPin->ReceiveCanBlock();
    return hr;
}

// Rebuilds the offered types from the connection state, so it has to run after each change of that
// state: connected, the input offers just the agreed type; unconnected, a general PCM type.
void PinInputAudioLevel::update_mediatypes() {
    m_mediatypes.clear();
    if (connected()) {
        m_mediatypes.push_back(m_mt);
    } else {
        kaze::DS::MediaType pcm(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 20, true);
        pcm.bFixedSizeSamples = TRUE;
        m_mediatypes.push_back(pcm);
    }
    increment_mediatypes_version();
}

// ---- PinOutputAudioLevel ------------------------------------------------------------------

PinOutputAudioLevel::PinOutputAudioLevel(FilterAudioLevel* filter, const wchar_t* name, const ChannelAudioLevel& record)
    : PinAudioLevel(filter, name, PINDIR_OUTPUT) {
    set(record);
}

PinOutputAudioLevel::~PinOutputAudioLevel() = default;

// IUnknown is answered with the IPin face each time, because COM compares IUnknown pointers to
// tell whether two interfaces belong to one object. AddRef and Release go to PinAudioLevel through
// either face, so both share one count.
HRESULT PinOutputAudioLevel::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPin) return hand_out(static_cast<IPin*>(this), ppv);
    if (iid == IID_IMediaSeeking) return hand_out(static_cast<IMediaSeeking*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Looks for the receiver's sample transport before agreeing on a type, so a receiver without
// IMemInputPin is turned away while neither side has connected.
HRESULT PinOutputAudioLevel::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    if (!receiver) return E_POINTER;
    Hold hold(mutex(), kInfinite);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    // A pin whose input has gone can still be referenced from outside; this keeps it from being
    // connected again until its channel is back.
    if (!m_pFilter->m_input.connected()) return E_UNEXPECTED;
    KAZE_CHECK_TEXT(!m_pMemInputPin, "m_pMemInputPin == 0");
    KAZE_CHECK_TEXT(!m_pMemAllocator, "m_pMemAllocator == 0");
    com_ptr<IMemInputPin> transport;
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(transport.out()));
    if (FAILED(hr)) return hr;
    KAZE_CHECK_TEXT(transport, "pMemInputPin");
    if (!transport) return E_NOINTERFACE;
    hr = agree_connection(receiver, mt);
    if (FAILED(hr)) return hr;
    // Stored only after the agreement, so a failed attempt leaves the member null, as the checks
    // above expect at the next call.
    m_pMemInputPin = transport;
    take_allocator(transport);
    // Runs after the agreement, as connected() selects between the one agreed type and the list of
    // picture types.
    update_mediatypes();
    return S_OK;
}

HRESULT PinOutputAudioLevel::Disconnect() {
    Hold hold(mutex(), kInfinite);
    if (!m_pFilter->stopped()) return VFW_E_NOT_STOPPED;
    if (drop_downstream(m_pMemInputPin) == S_FALSE) return S_FALSE;
    // With the peer gone, the list returns from the single agreed type to the four picture types.
    update_mediatypes();
    return S_OK;
}

HRESULT PinOutputAudioLevel::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return check_mediatype(*mt) ? S_OK : S_FALSE;
}

HRESULT PinOutputAudioLevel::QueryInternalConnections(IPin** pins, ULONG* n) {
    Hold hold(mutex(), kInfinite);
    return kaze::graph_detail::single_internal_connection(&m_pFilter->m_input, pins, n);
}

// Offers the agreed type while connected, otherwise one type per RGB layout in the size the
// channel's record gives, 96 by 96 by default.
void PinOutputAudioLevel::update_mediatypes() {
    m_mediatypes.clear();
    if (connected()) {
        m_mediatypes.push_back(m_mt);
    } else {
        int32_t width, height;
        {
            // The level lock covers just the copy of the two sizes; it nests inside the filter
            // lock, and it is released before the types are built.
            Hold hold(m_levelLock, kInfinite);
            width = m_record.width;
            height = m_record.height;
        }
        for (const GUID& sub : {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565})
            m_mediatypes.emplace_back(sub, width, height, 0);
    }
    increment_mediatypes_version();
}

// The constructor sets the record but does not build the type list, so input_connect calls this
// for new pins, and for reused ones whose record may have another size.
void PinOutputAudioLevel::notify_connect() {
    if (!connected()) update_mediatypes();
}

HRESULT PinOutputAudioLevel::notify_disconnect() { return disconnect_through(m_pFilter->graph()); }

com_ptr<IMediaSeeking> PinOutputAudioLevel::upstream_seeking() const { return m_pFilter->m_input.seeking(); }

void PinOutputAudioLevel::set(const ChannelAudioLevel& record) {
    // Record, scale and floor change under one lock, so peak cannot combine the scale of one range
    // with the floor of another.
    Hold hold(m_levelLock, kInfinite);
    m_record = record;
    // Both values are worked out here once rather than for each measurement. A range of -40 dB
    // gives a scale of -0.5 and a floor of 10^-2 = 0.01, the amplitude at the bottom of the meter.
    m_scale = 20.0f / record.range;
    m_floor = float(std::pow(10.0, double(record.range) / 20.0));
}

void PinOutputAudioLevel::set_callback(LevelCallback callback) {
    Hold hold(m_callbackLock, kInfinite);
    m_callback = std::move(callback);
}

void PinOutputAudioLevel::peak(int n, int bits, const unsigned char* data, unsigned long stride, long long start,
                               long long stop) {
    // Stays 0 for sample widths other than 8 and 16 bits, so such a stream is accepted but shows
    // level 0.
    float peak = 0.0f;
    if (bits == 8) {
        int m = 0;
        // 8-bit PCM is unsigned with silence at 128. Byte 0 lies 128 away and byte 255 only 127,
        // so the cap below keeps the peak under 1 for both: 127 / 128 is about 0.992.
        for (int i = 0; i < n; ++i) m = std::max(m, std::abs(int(data[std::size_t(i) * stride]) - 128));
        peak = float(std::min(m, 127)) / 128.0f;
    } else if (bits == 16) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            int16_t v;
            // Copied rather than read through a cast pointer, since nothing here ensures that the
            // data is aligned for 16-bit access.
            std::memcpy(&v, data + std::size_t(i) * stride, sizeof v);
            // The value is widened to int before abs, because 32768, the magnitude of -32768, does
            // not fit 16 bits. The cap below then makes it 32767.
            m = std::max(m, std::abs(int(v)));
        }
        peak = float(std::min(m, 32767)) / 32768.0f;
    }
    float scale, floor;
    {
        // Only the two derived values are copied under the lock, so a setter waits neither for the
        // scan of the samples nor for the callback.
        Hold hold(m_levelLock, kInfinite);
        scale = m_scale;
        floor = m_floor;
    }
    // Places the peak on the decibel scale, 1 at full amplitude and 0 at the floor. With a range
    // of -40, a peak of 0.1 gives 1 - (-1 * -0.5) = 0.5, and 0.01 gives 0. Silence is below the
    // floor and takes the first branch, so its logarithm is never used.
    const float level = floor > peak ? 0.0f : std::max(0.0f, 1.0f - log10f(peak) * scale);
    // Must be stored before RenderPCMSample, which reads the level from this member.
    m_level = level;
    m_start = start;
    m_stop = stop;
    RenderPCMSample();
}

// The callback runs with its lock held; that is what makes set_callback wait, and after it returns
// the old callback is no longer running. A pin without a callback still updates its stored level.
void PinOutputAudioLevel::RenderPCMSample() {
    Hold hold(m_callbackLock, kInfinite);
    if (m_callback) m_callback(m_level.load());
}

// ---- FilterAudioLevel ---------------------------------------------------------------------

FilterAudioLevel::FilterAudioLevel(long* lockCounter, IUnknown* outer) : CommonFilter(lockCounter, outer), m_input(this) {
    // update_mediatypes is called under the filter lock here as elsewhere; the call gives the
    // input its PCM offer before any connection.
    Hold hold(lock(), kInfinite);
    m_input.update_mediatypes();
}

FilterAudioLevel::~FilterAudioLevel() {
    // Nothing downstream holds a pin any more (it would hold the filter): they go with it.
    for (PinOutputAudioLevel* out : m_made) delete out;
}

const GUID& FilterAudioLevel::class_id() const { return CLSID_AudioLevelMeters; }

// Each cast selects the base for that interface before the type is lost in void*; returning this
// directly would give the wrong address for some of them.
void* FilterAudioLevel::face(REFIID iid) {
    if (iid == IID_IPersistStream) return static_cast<IPersistStream*>(this);
    if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
    if (iid == IID_IAudioLevel) return static_cast<IAudioLevel*>(this);
    return nullptr;
}

int FilterAudioLevel::pins() const {
    Hold hold(lock(), kInfinite);
    return 1 + int(m_outputs.size());
}

// Index 0 is the input, a member that exists as long as the filter and so needs no lock. Index 1
// is channel 0, and an index out of range ends as null in output. No reference is added here.
IPin* FilterAudioLevel::pin(int index) {
    if (index == 0) return &m_input;
    Hold hold(lock(), kInfinite);
    return output(index - 1);
}

PinOutputAudioLevel* FilterAudioLevel::output(int index) const {
    if (index < 0 || index >= int(m_outputs.size())) return nullptr;
    return m_outputs[std::size_t(index)];
}

HRESULT FilterAudioLevel::start_streaming() {
    // Forgets the last measured time, so a stream that starts again from 0 is measured at once
    // rather than compared with times from the previous run.
    m_input.m_lastMeasured = PinInputAudioLevel::kNone;
    m_sampleStart = 0;
    m_sampleStop = 0;
    m_dirty = false;
    return S_OK;
}

// Builds the pin list from the channel count of the new connection, reusing pins made for earlier
// ones. After six channels, then two, then six again, the second connection lists the first two
// pins and the third lists all six without making any.
HRESULT FilterAudioLevel::input_connect() {
    input_disconnect();
    int channels = 0, bits = 0;
    // The result can be ignored: ReceiveConnection has already read the same format, and a failure
    // would leave channels at 0 and make no pins.
    read_pcm(m_input.connection_type(), channels, bits);
    for (int c = 0; c < channels; ++c) {
        const std::wstring name = L"Channel " + std::to_wstring(c);
        // Looked up with find, so a channel without stored settings gets the defaults without a
        // record being created, and get still answers S_FALSE for it.
        const auto stored = m_channels.find(c);
        const ChannelAudioLevel record = stored != m_channels.end() ? stored->second : ChannelAudioLevel{};
        PinOutputAudioLevel* out = nullptr;
        if (std::size_t(c) < m_made.size()) {
            out = m_made[std::size_t(c)];
            out->set(record);
            out->set_callback(nullptr);  // one set after the pin was removed counts for nothing
        } else {
            out = new (std::nothrow) PinOutputAudioLevel(this, name.c_str(), record);
            if (!out) return E_OUTOFMEMORY;
            // m_made owns the pin from here on and only grows, so its index stays equal to the
            // channel number; m_outputs merely refers to the same objects.
            m_made.push_back(out);
        }
        // Listed one at a time in channel order, so if a later pin cannot be made, the earlier
        // ones keep index equal to channel.
        m_outputs.push_back(out);
        out->notify_connect();
    }
    increment_pins_version();
    return S_OK;
}

void FilterAudioLevel::input_disconnect() {
    // No measurement runs (the receive lock is held), so no callback is in progress either.
    for (PinOutputAudioLevel* out : m_outputs) {
        // The peer is let go while the pin is still listed and the filter lock still held.
        out->notify_disconnect();
        out->set_callback(nullptr);
    }
    // Drops only the pointers. The pins stay in m_made, so references held elsewhere remain valid
    // and the next connection can use them again.
    m_outputs.clear();
    increment_pins_version();
}

HRESULT FilterAudioLevel::transform(IMediaSample* sample) {
    KAZE_CHECK_TEXT(sample, "pmsIn");
    int channels = 0, bits = 0;
    std::vector<PinOutputAudioLevel*> outputs;
    // Held to the end of the method, so the input cannot disconnect and change the pins while they
    // are measured.
    Hold measuring(m_receiveLock, kInfinite);
    {
        Hold hold(lock(), kInfinite);
        // Asked again under the lock, because the filter may have stopped after Receive looked.
        if (stopped()) return VFW_E_WRONG_STATE;
        const AM_MEDIA_TYPE& mt = m_input.connection_type();
        KAZE_CHECK_TEXT(mt.subtype == MEDIASUBTYPE_PCM, "mt.subtype == MEDIASUBTYPE_PCM");
        if (!read_pcm(mt, channels, bits)) return VFW_E_NOT_CONNECTED;
        outputs = m_outputs;  // the list changes only under the receive lock, held here
    }
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    // A sample without times is stamped 0 to 0, not with what a failed call left behind.
    if (hr != S_OK && hr != VFW_S_NO_STOP_TIME) start = stop = 0;
    m_sampleStart = start;
    m_sampleStop = stop;
    BYTE* data = nullptr;
    hr = sample->GetPointer(&data);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    KAZE_CHECK_TEXT(data, "pData");
    if (FAILED(hr) || !data) return E_POINTER;
    // The smaller of the two lengths, so a sample that reports more data than its buffer holds is
    // not read past the end.
    const LONG length = std::min(sample->GetActualDataLength(), sample->GetSize());
    const int bytes = bits / 8;
    const int frame = channels * bytes;
    // An empty sample is no error; it leaves the levels as they were and calls no callback. The
    // test also rules out a division by zero below.
    if (frame <= 0 || length <= 0) return S_OK;
    // An incomplete frame at the end is dropped: 4410 bytes of 16-bit stereo, at 4 bytes a frame,
    // give 1102 frames and leave 2 bytes unread.
    const int frames = int(length / frame);
    // Only channels that have a pin are measured (a pin that could not be made has none).
    const int measured = std::min<int>(channels, int(outputs.size()));
    for (int c = 0; c < measured; ++c) {
        KAZE_CHECK_TEXT(outputs[std::size_t(c)], "pPinOut");
        // Channels are interleaved, so each starts its own width further in and steps by a whole
        // frame. In 16-bit stereo, channel 1 starts at byte 2 and goes on to 6, 10 and so forth.
        outputs[std::size_t(c)]->peak(frames, bits, data + c * bytes, static_cast<unsigned long>(frame), start, stop);
    }
    return S_OK;
}

// The channel is not checked against the pins: any number without a record reads as the defaults,
// connected or not. S_FALSE counts as success, so callers using SUCCEEDED still get usable values.
template <class Read>
HRESULT FilterAudioLevel::get(int32_t channel, Read read) {
    Hold hold(lock(), kInfinite);
    const auto stored = m_channels.find(channel);
    read(stored != m_channels.end() ? stored->second : ChannelAudioLevel{});
    return stored != m_channels.end() ? S_OK : S_FALSE;
}

template <class Change>
HRESULT FilterAudioLevel::change(int32_t channel, Change change) {
    Hold hold(lock(), kInfinite);
    const bool connected = m_input.connected();
    // While connected, only channels that have a pin can be set. While unconnected there is
    // nothing to compare with, so the record is stored and waits for input_connect to pick it up.
    if (connected && (channel < 0 || channel >= int32_t(m_outputs.size()))) return E_INVALIDARG;
    // Creates the record with defaults when there is none, so setting one value gives the channel
    // a full record, and get answers S_OK from then on.
    ChannelAudioLevel& record = m_channels[channel];
    change(record);
    // Runs after the change, because set takes a copy and works out the scale from it; the next
    // measurement uses the new values.
    if (connected) m_outputs[std::size_t(channel)]->set(record);
    return S_OK;
}

// As in the other getters, a null pointer just skips that value, so a caller can ask for part of a
// group.
HRESULT FilterAudioLevel::get_range(int32_t channel, float* range) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (range) *range = r.range;
    });
}
HRESULT FilterAudioLevel::get_rate(int32_t channel, float* rate) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (rate) *rate = r.rate;
    });
}
HRESULT FilterAudioLevel::get_flags(int32_t channel, uint32_t* flags) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (flags) *flags = r.flags;
    });
}
HRESULT FilterAudioLevel::get_transition(int32_t channel, float* low, float* high) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (low) *low = r.transition_low;
        if (high) *high = r.transition_high;
    });
}
HRESULT FilterAudioLevel::get_color(int32_t channel, uint32_t* off, uint32_t* low, uint32_t* mid, uint32_t* high) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (off) *off = r.color_off;
        if (low) *low = r.color_low;
        if (mid) *mid = r.color_mid;
        if (high) *high = r.color_high;
    });
}
HRESULT FilterAudioLevel::get_segment(int32_t channel, int32_t* segment, uint32_t* color) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (segment) *segment = r.segment;
        if (color) *color = r.segment_color;
    });
}
HRESULT FilterAudioLevel::get_size(int32_t channel, int32_t* width, int32_t* height) {
    return get(channel, [&](const ChannelAudioLevel& r) {
        if (width) *width = r.width;
        if (height) *height = r.height;
    });
}

// The one setter that moves the level: with -40 a peak of 0.1 reads 0.5, with -20 it reads 0.
HRESULT FilterAudioLevel::set_range(int32_t channel, float range) {
    return change(channel, [&](ChannelAudioLevel& r) { r.range = range; });
}
HRESULT FilterAudioLevel::set_rate(int32_t channel, float rate) {
    return change(channel, [&](ChannelAudioLevel& r) { r.rate = rate; });
}
HRESULT FilterAudioLevel::set_flags(int32_t channel, uint32_t flags) {
    return change(channel, [&](ChannelAudioLevel& r) { r.flags = flags; });
}
HRESULT FilterAudioLevel::set_transition(int32_t channel, float low, float high) {
    return change(channel, [&](ChannelAudioLevel& r) {
        r.transition_low = low;
        r.transition_high = high;
    });
}
HRESULT FilterAudioLevel::set_color(int32_t channel, uint32_t off, uint32_t low, uint32_t mid, uint32_t high) {
    return change(channel, [&](ChannelAudioLevel& r) {
        r.color_off = off;
        r.color_low = low;
        r.color_mid = mid;
        r.color_high = high;
    });
}
HRESULT FilterAudioLevel::set_segment(int32_t channel, int32_t segment, uint32_t color) {
    return change(channel, [&](ChannelAudioLevel& r) {
        r.segment = segment;
        r.segment_color = color;
    });
}
HRESULT FilterAudioLevel::set_size(int32_t channel, int32_t width, int32_t height) {
    return change(channel, [&](ChannelAudioLevel& r) {
        r.width = width;
        r.height = height;
    });
}

HRESULT FilterAudioLevel::set_callbacks(std::vector<LevelCallback> callbacks) {
    // The pins are read under the lock and called without it: set_callback waits for a callback in
    // progress, which may itself ask the filter something.
    std::vector<PinOutputAudioLevel*> outputs;
    {
        Hold hold(lock(), kInfinite);
        outputs = m_outputs;
    }
    // Extra entries on either side are left alone: three callbacks for two pins set two, and one
    // callback for two pins changes only channel 0. Without a connection there are no pins, and
    // the call does nothing but still answers S_OK.
    const std::size_t n = std::min(outputs.size(), callbacks.size());
    for (std::size_t i = 0; i < n; ++i) outputs[i]->set_callback(std::move(callbacks[i]));
    return S_OK;
}

HRESULT FilterAudioLevel::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // The array passes to the caller, who frees it with CoTaskMemFree, so it has to come from the
    // COM allocator.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        // A count of 0 goes with the null pointer, so a caller that ignores the error does not
        // walk an array that is not there.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_AudioLevelMetersProperties;
    pages->cElems = 1;
    return S_OK;
}

HRESULT FilterAudioLevel::IsDirty() {
    Hold hold(lock(), kInfinite);
    return m_dirty ? S_OK : S_FALSE;
}

HRESULT FilterAudioLevel::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    BYTE count[4];
    // Asks for the same 4 bytes that Save writes, so a full read leaves the stream just behind
    // this filter's data. The stream is read before the filter lock is taken.
    const HRESULT hr = stream->Read(count, sizeof count, nullptr);
    Hold hold(lock(), kInfinite);
    m_dirty = true;
    return hr;
}

HRESULT FilterAudioLevel::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    Hold hold(lock(), kInfinite);
    const uint32_t n = uint32_t(m_channels.size());
    // Written byte by byte, lowest first, so the stored form does not depend on the machine: 2
    // records give 02 00 00 00.
    const BYTE count[4] = {BYTE(n), BYTE(n >> 8), BYTE(n >> 16), BYTE(n >> 24)};
    const HRESULT hr = stream->Write(count, sizeof count, nullptr);
    // A failed write keeps the flag, so the filter still reports unsaved changes.
    if (SUCCEEDED(hr) && clearDirty) m_dirty = false;
    return hr;
}

HRESULT FilterAudioLevel::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // Must match the number of bytes Save writes; a change to the stored form has to change both.
    size->QuadPart = 4;
    return S_OK;
}

HRESULT CreateInstanceAudioLevel(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<FilterAudioLevel>(lockCounter, outer, iid, out);
}

}  // namespace brixds
