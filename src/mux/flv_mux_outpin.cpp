// The multiplexer's output pin as a graph pin, and the engine's interfaces on it: configuration,
// statistics, stream metadata, cue points and the AAC configuration.
#include "mux/flv_mux_outpin.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/system/assertion.h"
#include "mux/flv_mux_filter.h"
#include "mux/stream_offset.h"

namespace BrixFlvMux {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

// The AAC configuration buffer gets its full capacity here, so SetASCHeader can copy into it
// without growing it. The clock starts as the system clock until set_clock replaces it.
Outpin::Outpin(Filter* filter)
    : Pin(filter, L"stream", L"out", PINDIR_OUTPUT),
      FlvMuxNotify(this),
      m_asc(kAscCapacity),
      m_now([] { return std::chrono::system_clock::now(); }) {
    // The type carries no format block, so Connect can copy the structure with a plain assignment
    // and no memory is shared or has to be freed.
    m_mt.majortype = MEDIATYPE_Stream;
    m_mt.subtype = GUID_NULL;
    m_mt.formattype = FORMAT_None;
    m_mt.cbFormat = 0;
    m_mt.pbFormat = nullptr;
    wchar_t folder[32];
    std::swprintf(folder, 32, L"Muxer/Mux[%d]", filter->number());
    m_log.init("FlvMuxOut.txt", folder, false);
    // The array gets its reference from the explicit AddRef below, just as CreateEcmaArray does
    // for the arrays it hands out; the pointer member gives that reference back.
    m_metadata.attach(new BrixFlvSDK::CEcmaArray());
    m_metadata->AddRef();
}

Outpin::~Outpin() {
    // The map holds plain pointers, each with one reference taken in PutCuePoint, so they have to
    // be released by hand. The sample queues hold counted samples in the same way.
    for (auto& [time, cue] : m_cue_points) {
        check(cue != nullptr, __FILE__, __LINE__, "cue");
        if (cue) cue->Release();
    }
    release_queue(m_video_samples);
    release_queue(m_audio_samples);
}

HRESULT Outpin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // COM identity needs the same pointer for each IUnknown query. The class inherits IUnknown
    // through several interfaces, so the IPin branch is the one picked for it.
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == BrixFlvSDK::IID_IFlvMuxConfig)
        *out = static_cast<BrixFlvSDK::IFlvMuxConfig*>(this);
    else if (iid == BrixFlvSDK::IID_IFlvMuxStats)
        *out = static_cast<BrixFlvSDK::IFlvMuxStats*>(this);
    else if (iid == BrixGlint::IID_IMetadata)
        *out = static_cast<BrixGlint::IMetadata*>(this);
    else if (iid == BrixGlint::IID_ICuePoints)
        *out = static_cast<BrixGlint::ICuePoints*>(this);
    else if (iid == BrixFlvSDK::IID_IAACConfig)
        *out = static_cast<BrixFlvSDK::IAACConfig*>(this);
    else if (iid == BrixFlvSDK::IID_IH264Config)
        *out = static_cast<BrixFlvSDK::IH264Config*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// ---- IPin ---------------------------------------------------------------------------------

HRESULT Outpin::Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) {
    if (!receiver) return E_POINTER;
    // Only the major type of the proposal is tested. The connection itself is always offered with
    // the pin's own m_mt, whatever subtype or format the caller named.
    if (mt && mt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    Lock lock(mutex(), kInfinite);
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;

    kaze::com_ptr<IMemInputPin> input;
    HRESULT hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(input.out()));
    if (FAILED(hr)) return hr;
    if (!input) return E_NOINTERFACE;
    // From here on the receiver regards itself as connected, so a later failure has to undo that
    // with Disconnect before returning.
    hr = receiver->ReceiveConnection(static_cast<IPin*>(this), &m_mt);
    if (FAILED(hr)) return hr;

    kaze::com_ptr<IMemAllocator> allocator;
    // A receiver that offers no allocator gets the pin's own one instead.
    if (FAILED(input->GetAllocator(allocator.out())) || !allocator) allocator = static_cast<IMemAllocator*>(&m_allocator);
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored on purpose: a receiver without requirements leaves the zeroed
    // structure as it is, and the lines below raise it to a valid minimum of one buffer of one
    // byte, alignment 1 and prefix 0.
    input->GetAllocatorRequirements(&props);
    props.cBuffers = std::max<LONG>(props.cBuffers, 1);
    props.cbBuffer = std::max<LONG>(props.cbBuffer, 1);
    props.cbAlign = std::max<LONG>(props.cbAlign, 1);
    props.cbPrefix = std::max<LONG>(props.cbPrefix, 0);
    ALLOCATOR_PROPERTIES actual{};
    hr = allocator->SetProperties(&props, &actual);
    // FALSE tells the receiver that the samples are not read-only.
    if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    if (FAILED(hr)) {
        // The receiver took the connection: leave it unconnected again, not half-done.
        receiver->Disconnect();
        return hr;
    }
    // The members are set only after every step has succeeded, so an error return above leaves
    // this pin unconnected with nothing to clear.
    m_meminput = input;
    m_memalloc = allocator;
    m_connected = receiver;
    m_connection_mt = m_mt;
    return S_OK;
}

HRESULT Outpin::Disconnect() {
    Lock lock(mutex(), kInfinite);
    // The running state is tested first: while the filter is not stopped the answer is
    // VFW_E_NOT_STOPPED even for an unconnected pin.
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    if (!connected()) return S_FALSE;
    m_connected.reset();
    m_meminput.reset();
    m_memalloc.reset();
    clear_connection_mt();
    return S_OK;
}

HRESULT Outpin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    return mt->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT Outpin::QueryInternalConnections(IPin** pins, ULONG* n) {
    if (!n) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // On entry *n is the room in the caller's array. Both input pins are handed out or neither:
    // with room for 0 or 1, the slots are nulled, the count becomes 0 and the result is S_FALSE.
    if (*n < 2) {
        if (pins)
            for (ULONG i = 0; i < *n; ++i) pins[i] = nullptr;
        *n = 0;
        return S_FALSE;
    }
    if (!pins) {
        *n = 0;
        return E_POINTER;
    }
    pins[0] = &m_filter->video_pin();
    pins[1] = &m_filter->audio_pin();
    // The caller receives one reference on each pin and must release it.
    pins[0]->AddRef();
    pins[1]->AddRef();
    for (ULONG i = 2; i < *n; ++i) pins[i] = nullptr;
    *n = 2;
    return S_OK;
}

HRESULT Outpin::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    if (iid != BrixFlvSDK::IID_IFlvMuxNotifySink) {
        *out = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *out = &FlvMuxNotify;
    // This reference belongs to the caller. The connection point is a member of the pin and is not
    // created per call.
    FlvMuxNotify.AddRef();
    return S_OK;
}

const AM_MEDIA_TYPE& Outpin::preferred_mt(int i) const {
    check(i >= 0, __FILE__, __LINE__, "i >= 0");
    check(i < 1, __FILE__, __LINE__, "i < kPreferredMediaTypeCount");
    return m_mt;
}

IConnectionPoint* Outpin::connection_point(unsigned i) {
    check(i < 1, __FILE__, __LINE__, "i < 1");
    return i < 1 ? &FlvMuxNotify : nullptr;
}

HRESULT Outpin::GetPages(CAUUID* pages) { return Pin::one_page(pages, BrixFlvSDK::CLSID_FlvPropPage); }

// ---- IFlvMuxConfig ------------------------------------------------------------------------

HRESULT Outpin::SetVideoBufferNotifySize(double seconds) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // The former size stays in force and S_FALSE reports it.
    if (!(seconds > 0.0)) return S_FALSE;
    m_video_notify_size = seconds;
    return S_OK;
}

HRESULT Outpin::SetAudioBufferNotifySize(double seconds) {
    if (!(seconds > 0.0)) return S_FALSE;
    m_audio_notify_size = seconds;
    return S_OK;
}

HRESULT Outpin::GetTimecodeCallback(BrixFlvSDK::tTimecodeCallback& out) {
    // The callback holds a bare pointer to the pin and no reference, so the time-code reader must
    // stop calling it before the filter goes away.
    out = [this](long long time, char* text) { onTimecode(time, text); };
    return S_OK;
}

HRESULT Outpin::SetSystemTimecodeEnabled(bool enabled) {
    m_system_tc = enabled;
    return S_OK;
}

HRESULT Outpin::SetDeviceTimecodeEnabled(bool enabled) {
    m_device_tc = enabled;
    return S_OK;
}

HRESULT Outpin::SetTimecodeFrameInterval(long long interval) {
    if (interval <= 0) return E_FAIL;
    m_tc_interval = interval;
    return S_OK;
}

HRESULT Outpin::SetOutputChannel(unsigned channelId, BrixFlvSDK::tOutputChannel channel) {
    // The streaming thread calls the channel under the filter lock: never swap it under its feet.
    Lock lock(mutex(), kInfinite);
    m_channel_id = channelId;
    m_channel = std::move(channel);
    return S_OK;
}

HRESULT Outpin::SetStreamSynchronization(bool enabled) {
    m_stream_sync = enabled;
    return S_OK;
}

HRESULT Outpin::SetReferenceTime(unsigned month, unsigned year) {
    m_ref_month = month;
    m_ref_year = year;
    // The flag goes to stream_offset_ms with the month and year, so a reference that was never
    // given can be told from one that was.
    m_ref_set = true;
    return S_OK;
}

HRESULT Outpin::SetStreamOffset(bool audio) {
    Lock lock(mutex(), kInfinite);
    // With synchronization off the offset stays 0, and this value is still stored and logged.
    uint32_t offset = 0;
    if (m_stream_sync) {
        const uint64_t full = stream_offset_ms(utc_parts(m_now()), m_ref_month, m_ref_year, m_ref_set);
        if (full > 0xFFFFFFFFull)
            m_log.LogString("Stream offset %llu ms is past 2^32 ms (reference %u/%u): packet times wrap",
                            static_cast<unsigned long long>(full), m_ref_month, m_ref_year);
        // Only the low 32 bits are kept: a full offset of 4,294,968,296 ms becomes 1000.
        offset = uint32_t(full);
    }
    if (audio) {
        m_audio_offset = offset;
        m_log.LogString("Offset when first audio packet received : %u", offset);
    } else {
        m_video_offset = offset;
        m_log.LogString("Offset when first video packet received : %u", offset);
    }
    return S_OK;
}

void Outpin::set_clock(tClock clock) {
    // SetStreamOffset calls the clock under this lock, so the function object cannot be replaced
    // in the middle of a call.
    Lock lock(mutex(), kInfinite);
    m_now = std::move(clock);
}

// ---- IFlvMuxStats -------------------------------------------------------------------------

namespace {
// Shared ending of the simple getters: it refuses a null target and converts the value to the
// target's type. The value is computed before the null test, so it must not depend on the target.
template <class T, class V>
HRESULT put_out(T* out, V value) {
    if (!out) return E_POINTER;
    *out = T(value);
    return S_OK;
}
}  // namespace

HRESULT Outpin::GetAudioCurrentBitRate(long* out) { return put_out(out, m_audio_bits_window.current() / 1000); }

HRESULT Outpin::GetAudioAvgBitRate(long* out) {
    // The time is loaded once, because the streaming thread may change it between the zero test
    // and the division.
    const int64_t t = m_audio_time;
    // Bytes times 8 bits, divided by t / 10,000,000 seconds and by 1000, reduce to bytes * 80,000
    // / t in kbit/s. 160,000 bytes in 10 s (t = 100,000,000) give 128.
    return put_out(out, t > 0 ? int64_t(m_audio_bytes * 80'000 / uint64_t(t)) : 0);
}

// No drop count is kept for sound, so both sound getters report 0.
HRESULT Outpin::GetAudioCurrentSamplesDropped(long* out) { return put_out(out, 0); }
HRESULT Outpin::GetAudioSamplesDropped(long* out) { return put_out(out, 0); }
// Times are in units of 100 ns, 10,000 to the millisecond: 15,000,000 is reported as 1500.
HRESULT Outpin::GetAudioTimeEncoded(long* out) { return put_out(out, m_audio_time / 10'000); }
HRESULT Outpin::GetVideoCurrentBitRate(long* out) { return put_out(out, m_video_bits_window.current() / 1000); }

HRESULT Outpin::GetVideoAvgBitRate(long* out) {
    const int64_t t = m_video_time;
    // The same rate as for sound, computed in floating point: 2,500,000 bytes in 10 s give 250,000
    // bytes per second, which is 2000 kbit/s.
    return put_out(out, t > 0 ? int64_t(double(m_video_bytes) / (double(t) / 1e7) / 1000.0 * 8.0) : 0);
}

HRESULT Outpin::GetVideoCurrentFrameRate(double* out) {
    // Until a video time above zero has been recorded the rate is reported as 0, whatever the
    // window holds.
    return put_out(out, m_video_time > 0 ? double(m_frames_window.current()) : 0.0);
}

HRESULT Outpin::GetVideoFrameRate(double* out) {
    const int64_t t = m_video_time;
    // 300 frames at t = 100,000,000 (10 s) give 30 frames per second. A time of zero gives 0
    // instead of a division by zero.
    return put_out(out, t > 0 ? double(m_video_frames) * 1e7 / double(t) : 0.0);
}

HRESULT Outpin::GetVideoCurrentFramesDropped(long* out) { return put_out(out, m_dropped_window.current()); }
HRESULT Outpin::GetVideoFramesDropped(long* out) { return put_out(out, m_video_dropped.load()); }
HRESULT Outpin::GetVideoFramesTotal(long* out) { return put_out(out, m_video_frames.load()); }
HRESULT Outpin::GetVideoTimeEncoded(long* out) { return put_out(out, m_video_time / 10'000); }

HRESULT Outpin::GetCurrentBitRate(long* out) {
    // The getters below write to locals, so they would not notice a null target. Their two values
    // are read one after the other and need not belong to the same instant.
    if (!out) return E_POINTER;
    long audio = 0, video = 0;
    GetAudioCurrentBitRate(&audio);
    GetVideoCurrentBitRate(&video);
    *out = audio + video;
    return S_OK;
}

HRESULT Outpin::GetAvgBitRate(long* out) {
    if (!out) return E_POINTER;
    long audio = 0, video = 0;
    GetAudioAvgBitRate(&audio);
    GetVideoAvgBitRate(&video);
    *out = audio + video;
    return S_OK;
}

HRESULT Outpin::GetTimeEncoded(long* out) {
    if (!out) return E_POINTER;
    long audio = 0, video = 0;
    GetAudioTimeEncoded(&audio);
    GetVideoTimeEncoded(&video);
    *out = std::max(audio, video);
    return S_OK;
}

// The window keeps bits, and the division brings its highest value to kbit/s like the current
// rate.
long Outpin::GetAudioMaxBitRate() { return long(m_audio_bits_window.highest() / 1000); }
long Outpin::GetVideoMaxBitRate() { return long(m_video_bits_window.highest() / 1000); }
// The two peaks may come from different moments, so the sum is an upper bound: a sound peak of 128
// and a video peak of 2000 give 2128 even if they never coincided.
long Outpin::GetMaxBitRate() { return GetAudioMaxBitRate() + GetVideoMaxBitRate(); }

// ---- IMetadata, ICuePoints, IAACConfig ----------------------------------------------------

HRESULT Outpin::CreateEcmaArray(BrixGlint::IEcmaArray** out) {
    if (!out) return E_POINTER;
    // The non-throwing new lets a shortage of memory come back as an HRESULT instead of an
    // exception crossing the interface.
    auto* array = new (std::nothrow) BrixFlvSDK::CEcmaArray();
    if (!array) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    array->AddRef();
    *out = array;
    return S_OK;
}

// Common path of the Put methods: it tests the name, then runs the given call on the stream's
// metadata array under the filter lock. The callers' lambdas capture by reference, which holds
// because they run before this returns.
HRESULT Outpin::put_checked(const char* name, const std::function<HRESULT(BrixGlint::IEcmaArray&)>& put) {
    if (!name) return E_POINTER;
    // The multiplexer owns these entries.
    static const char* const reserved[] = {"width", "height", "framerate", "duration", "creationdate",
                                           "onMetadata", "cuePoints"};
    // The comparison is exact and case-sensitive: "width" is refused while "Width" passes.
    for (const char* r : reserved)
        if (std::strcmp(name, r) == 0) return E_INVALIDARG;
    Lock lock(mutex(), kInfinite);
    return put(*m_metadata);
}

HRESULT Outpin::PutNumber(const char* name, double value) {
    return put_checked(name, [&](BrixGlint::IEcmaArray& a) { return a.PutNumber(name, value); });
}

HRESULT Outpin::PutBoolean(const char* name, unsigned char value) {
    return put_checked(name, [&](BrixGlint::IEcmaArray& a) { return a.PutBoolean(name, value); });
}

HRESULT Outpin::PutString(const char* name, const char* value) {
    return put_checked(name, [&](BrixGlint::IEcmaArray& a) { return a.PutString(name, value); });
}

HRESULT Outpin::PutString(const char* name, const char* value, ULONG length) {
    return put_checked(name, [&](BrixGlint::IEcmaArray& a) { return a.PutString(name, value, length); });
}

HRESULT Outpin::PutEcmaArray(const char* name, BrixGlint::IEcmaArray* value) {
    return put_checked(name, [&](BrixGlint::IEcmaArray& a) { return a.PutEcmaArray(name, value); });
}

HRESULT Outpin::PutCuePoint(BrixGlint::IEcmaArray* cue) {
    if (!cue) return E_POINTER;
    BrixGlint::DataType type{};
    double seconds = -1.0;
    // The cue needs a numeric "time" of zero or more, in seconds. The negated comparison refuses
    // NaN too, which could not be turned into a key.
    if (cue->GetDataType("time", &type) != S_OK || type != BrixGlint::DT_NUMBER ||
        cue->GetNumber("time", &seconds) != S_OK || !(seconds >= 0.0))
        return E_INVALIDARG;
    // The map keeps its own clone, so it does not depend on the caller's array. The clone's
    // reference passes to the map.
    BrixGlint::IEcmaArray* copy = nullptr;
    if (FAILED(cue->Clone(&copy)) || !copy) return E_OUTOFMEMORY;
    // The key is in units of 100 ns with the rest cut off: 2.5 s becomes 25,000,000.
    const auto time = static_cast<long long>(seconds * 10'000'000.0);
    Lock lock(mutex(), kInfinite);
    auto [it, added] = m_cue_points.emplace(time, copy);
    // emplace leaves an existing entry untouched, so for a repeated time the old cue is released
    // and the new one takes its place: the last one wins.
    if (!added) {
        it->second->Release();
        it->second = copy;
    }
    // Called with the lock still held, after the map has its final content.
    refresh_cue_points();
    return S_OK;
}

HRESULT Outpin::SetASCHeader(const unsigned char* bytes, int length) {
    // The negative test must come first, since the conversion to unsigned is only meaningful for
    // lengths of zero or more.
    if (length < 0 || unsigned(length) > kAscCapacity) return E_INVALIDARG;
    if (length > 0 && !bytes) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    if (length > 0) std::memcpy(m_asc.data(), bytes, size_t(length));
    // The length alone says how much of the buffer counts; bytes of a longer earlier configuration
    // may remain behind it. A length of 0 clears the configuration, and a null pointer is accepted
    // then.
    m_asc_length = unsigned(length);
    return S_OK;
}

HRESULT Outpin::GetDuration(double* seconds) {
    if (!seconds) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    *seconds = m_duration;
    // The duration starts at -1. While it is negative the value is still written, and S_FALSE
    // tells the caller that it is not known.
    return m_duration >= 0.0 ? S_OK : S_FALSE;
}

}  // namespace BrixFlvMux
