// The PCM resampler filter: speexdsp at quality 4 between the capture rate and the configured rate.
#include "audio_encoders/resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

#include "audio_encoders/audio_types.h"
#include "graph/media_type.h"

namespace BrixReTrans {

using BrixFlvSDK::AudioFilter::fcc_matches_tag;
using BrixFlvSDK::AudioFilter::is_wave_audio;
using BrixFlvSDK::AudioFilter::read_wave_format;
using BrixFlvSDK::AudioFilter::WaveFormat;
using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// Takes 16-bit PCM samples on the input pin, runs them through a Speex resampler and hands the
// result to the downstream pin inside the same receive call. The two pins settle their formats
// through each other: a format set first on the output is mirrored to the input, while an input
// that connects first lends its type to the output. The filter builds the resampler state from
// both stored formats in prepare and destroys it in teardown, so the formats must be settled
// before prepare. Without a state, receive refuses samples. Channel conversion follows resampling,
// because the state is made with the input's channel count.
constexpr int kQuality = 4;
// Reference times count 100 ns ticks, so 10,000,000 ticks print as 1.0 second. Only the log lines
// use this; the stamps themselves stay integers.
constexpr double kSecondsPer100ns = 1.0 / 10000000.0;

// Has no format block, so the type names PCM but leaves rate, channels and width open.
AM_MEDIA_TYPE preferred_pcm() {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = 0;
    mt.formattype = FORMAT_None;
    return mt;
}

// Interleaved 16-bit frames from `from` channels to `to` channels: mono is duplicated, stereo
// averaged; other counts keep the first min(from, to) channels and silence the rest.
void convert_channels(const short* src, int from, short* dst, int to, size_t frames) {
    // The two buffers must not overlap: widening mono in place would overwrite frames not read
    // yet.
    for (size_t f = 0; f < frames; ++f) {
        const short* s = src + f * size_t(from);
        short* d = dst + f * size_t(to);
        if (from == 2 && to == 1) {
            // The sum is made in int because two shorts can exceed the range of one: 30000 and
            // 20000 give 50000, then 25000.
            d[0] = short((int(s[0]) + int(s[1])) / 2);
        } else if (from == 1) {
            for (int c = 0; c < to; ++c) d[c] = s[0];
        } else {
            // From 6 channels to 2 the first two are kept; from 2 to 6, channels 2 to 5 become
            // zero.
            for (int c = 0; c < to; ++c) d[c] = c < from ? s[c] : 0;
        }
    }
}

}  // namespace

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<Filter>(lockCount, outer, iid, out);
}

// ---- Inpin --------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter) : BrixFlvSDK::AudioFilter::Inpin(filter), m_preferred(preferred_pcm()) {}

// The cast holds because the constructor accepts only this namespace's Filter.
Filter& Inpin::owner() const { return *static_cast<Filter*>(m_filter); }

HRESULT Inpin::accept_connection(IPin*, const AM_MEDIA_TYPE& mt) {
    WaveFormat wfx{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, wfx) || mt.subtype != MEDIASUBTYPE_PCM)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // speexdsp takes 16-bit samples only; any other width would make it read past the buffer.
    if (wfx.Format.wBitsPerSample != 16 || wfx.Format.nChannels == 0 || wfx.Format.nSamplesPerSec == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Must come before notify_connect, which copies this pin's connection type to the output pin.
    set_connection_type(mt);
    m_name = L"In";
    owner().out().notify_connect();
    return S_OK;
}

HRESULT Inpin::query_accept(const AM_MEDIA_TYPE& mt) {
    WaveFormat wfx{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, wfx)) return S_FALSE;
    Lock lock(mutex(), kInfinite);
    Outpin& out = owner().out();
    // Once the output has a format, the stored rate binds the input: with 44100 stored, an offer
    // of 48000 gets S_FALSE.
    if (out.connected() || out.format_set()) {
        const bool ok = fcc_matches_tag(mt, wfx) && wfx.Format.wFormatTag == WAVE_FORMAT_PCM &&
                        m_connection_wfx.Format.wFormatTag == WAVE_FORMAT_PCM &&
                        wfx.Format.nSamplesPerSec == m_connection_wfx.Format.nSamplesPerSec &&
                        wfx.Format.nChannels == 1;
        return ok ? S_OK : S_FALSE;
    }
    const WORD tag = wfx.Format.wFormatTag;
    return fcc_matches_tag(mt, wfx) && (tag == WAVE_FORMAT_PCM || tag == 0x55 || tag == 0xFFFF) ? S_OK : S_FALSE;
}

HRESULT Inpin::allocator_requirements(ALLOCATOR_PROPERTIES& props) {
    Lock lock(mutex(), kInfinite);
    const WAVEFORMATEX& w = m_connection_wfx.Format;
    props.cBuffers = 1;
    // Room for two seconds of sound: mono 16-bit at 44100 gives 1 * 44100 * 16 * 2 / 8 = 176400
    // bytes. Dividing last loses no bits on the way.
    props.cbBuffer = LONG(long(w.nChannels) * long(w.nSamplesPerSec) * long(w.wBitsPerSample) * 2 / 8);
    props.cbAlign = 2;
    props.cbPrefix = 0;
    return S_OK;
}

// Mirrors the output's fixed format onto the input while that is still unconnected; a connected
// input keeps the type it agreed with its upstream pin.
void Inpin::notify_setconfig() {
    if (connected()) return;
    Outpin& out = owner().out();
    const AM_MEDIA_TYPE& mt_out = out.connection_mt();
    // The output's type must point at the pin's own wave format, since the fields below are read
    // from wfx() and not through pbFormat.
    check(mt_out.cbFormat == sizeof(WaveFormat), __LINE__, "mt_out.cbFormat == sizeof wfx_out");
    check(mt_out.pbFormat == reinterpret_cast<const BYTE*>(&out.wfx()), __LINE__,
          "mt_out.pbFormat == (BYTE*)&wfx_out");
    const WAVEFORMATEX& o = out.wfx().Format;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = FALSE;
    mt.lSampleSize = o.nBlockAlign;
    mt.formattype = FORMAT_WaveFormatEx;
    WaveFormat w{};
    w.Format.wFormatTag = WAVE_FORMAT_PCM;
    w.Format.nChannels = o.nChannels;
    w.Format.nSamplesPerSec = o.nSamplesPerSec;
    w.Format.nAvgBytesPerSec = o.nAvgBytesPerSec;
    w.Format.nBlockAlign = o.nBlockAlign;
    w.Format.wBitsPerSample = o.wBitsPerSample;
    w.Format.cbSize = 0;
    mt.cbFormat = sizeof w;
    // The type only borrows the local w, so this pointer must not be used after the method
    // returns.
    mt.pbFormat = reinterpret_cast<BYTE*>(&w);
    set_connection_type(mt);
    m_name = L"PCM";
}

void Inpin::reinit() {
    // False means that no sample has been seen yet, so the next receive calls the callback again.
    m_first_sample = false;
    m_log.init("filler.txt", L"Audio/Filler", false);
    m_log.LogString("Sample Rate=%d", int(m_connection_wfx.Format.nSamplesPerSec));
}

// Holds the filter lock from the state check to the last delivery, so neither the formats nor the
// resampler may change halfway through a sample. The input is consumed in full, in as many output
// samples as its length needs, unless a buffer cannot be had or the resampler stops making
// progress.
HRESULT Inpin::receive(IMediaSample* sample) {
    Filter& f = owner();
    Lock lock(mutex(), kInfinite);
    if (f.stopped()) return VFW_E_WRONG_STATE;

    REFERENCE_TIME start = 0, stop = 0;
    if (!m_first_sample) {
        // Runs before the sample is examined, so sound is reported even if this sample is then
        // refused or no downstream pin exists. The test is needed because calling an empty
        // std::function throws.
        if (m_callback) m_callback(true);
        m_first_sample = true;
        const HRESULT hr = sample->GetTime(&start, &stop);
        check(SUCCEEDED(hr), __LINE__, "SUCCEEDED(hr)");
    }

    CExecutionTime timer(&m_log, "Processing Time");
    Outpin& out = f.out();
    IMemInputPin* down = out.meminput();
    if (!down) return S_FALSE;

    const LONG length = std::max<LONG>(0, sample->GetActualDataLength());
    // A sample without both times cannot be placed in the stream.
    if (const HRESULT hr = sample->GetTime(&start, &stop); FAILED(hr)) return hr;
    // A positive span is needed below, where it is divided among the output samples.
    if (!(start < stop)) return VFW_E_START_TIME_AFTER_END;
    BYTE* in = nullptr;
    sample->GetPointer(&in);
    check(in != nullptr, __LINE__, "buf_in");
    if (!in) return E_POINTER;
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    IMemAllocator* alloc = out.memalloc();
    check(alloc != nullptr, __LINE__, "outpin.m_memalloc");
    if (!alloc) return VFW_E_NO_ALLOCATOR;
    SpeexResamplerState* state = f.resampler();
    if (!state) return VFW_E_WRONG_STATE;  // the rates could not make a resampler

    const int inChannels = m_connection_wfx.Format.nChannels;
    // An output format without a channel count means that the input's count passes through
    // unchanged.
    const int outChannels = out.wfx().Format.nChannels ? out.wfx().Format.nChannels : inChannels;
    const LONG frameSize = LONG(m_connection_wfx.Format.wBitsPerSample / 8) * inChannels;
    // Speex writes 16-bit samples, hence two bytes per channel whatever width the output format
    // names.
    const LONG outFrameSize = 2 * outChannels;
    // Whole frames only: with 4-byte stereo frames, 4098 bytes make 1024 frames and the last two
    // bytes are left out.
    const spx_uint32_t inFrames = spx_uint32_t(length / frameSize);
    m_log.LogString("PCM-in st=%f et=%f samples_in=%d", double(start) * kSecondsPer100ns,
                    double(stop) * kSecondsPer100ns, int(inFrames));

    // One output sample normally; more only when the input outgrows one output buffer, each then
    // stamped with its share of the input's time span so nothing is dropped or overlaps.
    const short* src = reinterpret_cast<const short*>(in);
    spx_uint32_t consumed = 0;
    spx_uint32_t producedTotal = 0;
    bool first = true;
    // The body runs at least once, so an input of zero frames still sends one output sample.
    do {
        IMediaSample* o = nullptr;
        // Each pass owns one reference to its buffer and must release it on every way out, or the
        // allocator would run dry.
        HRESULT hr = alloc->GetBuffer(&o, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* dst = nullptr;
        o->GetPointer(&dst);
        check(dst != nullptr, __LINE__, "buf_out");
        if (!dst) {
            o->Release();
            return E_POINTER;
        }
        const spx_uint32_t capacity = spx_uint32_t(std::max<LONG>(0, o->GetSize()) / outFrameSize);
        // Both lengths count frames per channel and work both ways: they go in as frames available
        // and room left, and come back as frames consumed and written.
        spx_uint32_t inLen = inFrames - consumed;
        spx_uint32_t outLen = capacity;
        short* target = reinterpret_cast<short*>(dst);
        if (inChannels != outChannels) {
            // The resampler writes the input's channel count, which may not fit the output buffer:
            // room for 88200 mono frames needs 176400 shorts while the data is still stereo.
            m_scratch.resize(size_t(capacity) * size_t(inChannels));
            target = m_scratch.data();
        }
        const int code = speex_resampler_process_interleaved_int(state, src + size_t(consumed) * inChannels, &inLen,
                                                                 target, &outLen);
        check(code == RESAMPLER_ERR_SUCCESS, __LINE__, "code == RESAMPLER_ERR_SUCCESS");
        if (inChannels != outChannels)
            convert_channels(m_scratch.data(), inChannels, reinterpret_cast<short*>(dst), outChannels, outLen);

        const spx_uint32_t before = consumed;
        consumed += inLen;
        producedTotal += outLen;
        REFERENCE_TIME t0 = start, t1 = stop;
        // An input that fits one buffer keeps its exact stamps. This also keeps zero frames away
        // from the divisions, as before and consumed are then both 0.
        if (before != 0 || consumed != inFrames) {
            // For a span of 0 to 10,000,000 and 48000 frames, a first pass that consumes 24000
            // gets 0 to 5,000,000 and the next starts at 5,000,000. Each start uses the same
            // formula as the previous end, so rounding leaves no gap.
            t0 = start + (stop - start) * REFERENCE_TIME(before) / REFERENCE_TIME(inFrames);
            t1 = start + (stop - start) * REFERENCE_TIME(consumed) / REFERENCE_TIME(inFrames);
            // A pass may only write out sound and consume no frames; it still gets a span of one
            // tick.
            if (t1 <= t0) t1 = t0 + 1;
        }
        o->SetActualDataLength(LONG(outLen) * outFrameSize);
        o->SetTime(&t0, &t1);
        o->SetMediaTime(nullptr, nullptr);
        o->SetMediaType(nullptr);
        o->SetPreroll(FALSE);
        o->SetSyncPoint(TRUE);
        // Only the first piece follows the break; the later ones continue it directly.
        o->SetDiscontinuity(first && discontinuity);
        down->Receive(o);  // a refusal downstream is not the upstream pin's business
        o->Release();
        first = false;
        // A failed call or one that made no progress would spin.
        if (code != RESAMPLER_ERR_SUCCESS || (inLen == 0 && outLen == 0)) break;
    } while (consumed < inFrames);

    m_log.LogString("PCM-out st=%f et=%f samples_out=%d", double(start) * kSecondsPer100ns,
                    double(stop) * kSecondsPer100ns, int(producedTotal));
    return S_OK;
}

// ---- Outpin -------------------------------------------------------------------------------

Outpin::Outpin(Filter* filter)
    : BrixFlvSDK::AudioFilter::Outpin(filter, BrixFlvSDK::AudioFilter::FormatOrder::output_first),
      m_preferred(preferred_pcm()) {}

Filter& Outpin::owner() const { return *static_cast<Filter*>(m_filter); }

// Serves the case where the input connects first. A format already set or agreed on the output
// wins over the input's.
void Outpin::notify_connect() {
    if (connected() || format_set()) return;
    set_connection_type(owner().in().connection_mt());
}

HRESULT Outpin::connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) {
    made_from_mt = false;
    // A fixed format settles the matter, so the offered type is not looked at.
    if (format_set()) return S_OK;
    Inpin& in = owner().in();
    WaveFormat wfx{};
    if (in.connected()) {
        if (!mt) {
            set_connection_type(in.connection_mt());
            return S_OK;
        }
        // The stored rate is the one to match: with 48000 stored, an offer of 44100 is refused. An
        // accepted offer is not stored here, so made_from_mt stays false.
        if (!is_wave_audio(*mt) || !read_wave_format(*mt, wfx) || wfx.Format.wFormatTag != WAVE_FORMAT_PCM ||
            wfx.Format.nSamplesPerSec != m_connection_wfx.Format.nSamplesPerSec)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    // Output first without a format: the offered type, when it is PCM, becomes the output type.
    if (!mt) return E_POINTER;
    if (!is_wave_audio(*mt) || !read_wave_format(*mt, wfx) || mt->subtype != MEDIASUBTYPE_PCM ||
        wfx.Format.wFormatTag != WAVE_FORMAT_PCM)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_name = L"PCM";
    set_connection_type(*mt);
    // This is the only path that reports the output type as taken from the offer.
    made_from_mt = true;
    return S_OK;
}

HRESULT Outpin::query_accept(const AM_MEDIA_TYPE& mt) {
    WaveFormat wfx{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, wfx)) return S_FALSE;
    Lock lock(mutex(), kInfinite);
    const bool pcm = fcc_matches_tag(mt, wfx) && wfx.Format.wFormatTag == WAVE_FORMAT_PCM;
    if (owner().in().connected()) {
        return pcm && m_connection_wfx.Format.wFormatTag == WAVE_FORMAT_PCM &&
                       wfx.Format.nSamplesPerSec == m_connection_wfx.Format.nSamplesPerSec
                   ? S_OK
                   : S_FALSE;
    }
    return pcm ? S_OK : S_FALSE;
}

HRESULT Outpin::check_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat wfx{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, wfx) || mt.subtype != MEDIASUBTYPE_PCM ||
        wfx.Format.wFormatTag != WAVE_FORMAT_PCM || wfx.Format.cbSize != 0)
        return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
}

// Expects a type that check_format has accepted, as the result of the parse is not tested. The
// type is rebuilt around a plain WAVEFORMATEX, leaving the rest of the block zero.
void Outpin::store_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat offered{};
    read_wave_format(mt, offered);
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.bFixedSizeSamples = TRUE;
    t.bTemporalCompression = FALSE;
    t.lSampleSize = mt.lSampleSize;
    t.formattype = FORMAT_WaveFormatEx;
    WaveFormat w{};
    w.Format = offered.Format;
    w.Format.wFormatTag = WAVE_FORMAT_PCM;
    t.cbFormat = sizeof w;
    t.pbFormat = reinterpret_cast<BYTE*>(&w);
    set_connection_type(t);
    m_name = L"PCM";
}

LONG Outpin::min_buffer_size() const {
    const WAVEFORMATEX& w = m_connection_wfx.Format;
    // Two seconds of output, by the same formula as the input's allocator request.
    return LONG(long(w.nChannels) * long(w.nSamplesPerSec) * long(w.wBitsPerSample) * 2 / 8);
}

void Outpin::stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) {
    caps.guid = MEDIATYPE_Audio;
    caps.MinimumChannels = 1;
    caps.MaximumChannels = 12;
    caps.ChannelsGranularity = 0;
    caps.MinimumBitsPerSample = 0;
    caps.MaximumBitsPerSample = 64;
    caps.BitsPerSampleGranularity = 0;
    caps.MinimumSampleFrequency = 0;
    caps.MaximumSampleFrequency = 99944100;
    caps.SampleFrequencyGranularity = 1;
    // The ranges above are filled in for any index, but only index 0 has a type. Its pbFormat must
    // already point at room for a WAVEFORMATEX.
    if (index != 0) return;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.lSampleSize = 2;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
    w->wFormatTag = WAVE_FORMAT_PCM;
    w->nChannels = 2;
    w->nSamplesPerSec = 44100;
    w->nAvgBytesPerSec = 88200;
    w->nBlockAlign = 2;
    w->wBitsPerSample = 16;
    w->cbSize = 0;
}

// ---- Filter -------------------------------------------------------------------------------

Filter::Filter(unsigned long* lockCount, IUnknown* outer)
    : Base(lockCount, outer, "retranslib"), m_inpin(this), m_outpin(this) {
    // The base is constructed before the pin members, so it can be given them only here.
    set_pins(&m_inpin, &m_outpin);
}

Filter::~Filter() { finalize(); }

HRESULT Filter::SetFillerDuration(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(seconds > 0)) return S_FALSE;
    m_inpin.m_filler_duration = seconds;
    return S_OK;
}

HRESULT Filter::SetCallbackToCore(std::function<void(bool)> callback) {
    m_inpin.m_callback = std::move(callback);
    return S_OK;
}

// The cast moves the pointer to the IRetrans base; a bare this would lead callers to the wrong
// virtual table.
void* Filter::face(REFIID iid) { return iid == IID_IRetrans ? static_cast<IRetrans*>(this) : nullptr; }

// Replaces any earlier state, so a repeated call leaks nothing and the new state starts without
// old sound. The caller must hold the filter lock.
void Filter::make_state() {
    if (m_state) speex_resampler_destroy(m_state);
    int error = 0;
    // Stereo at 48000 going to 44100 makes a two-channel state, even when the output is mono.
    const WAVEFORMATEX& in = m_inpin.wfx().Format;
    const WAVEFORMATEX& out = m_outpin.wfx().Format;
    // Unconnected pins give zero channels or rates, which speexdsp refuses: the filter then runs
    // without a resampler and refuses samples.
    m_state = in.nChannels && in.nSamplesPerSec && out.nSamplesPerSec
                  ? speex_resampler_init(in.nChannels, in.nSamplesPerSec, out.nSamplesPerSec, kQuality, &error)
                  : nullptr;
    check(m_state != nullptr, "filter", __LINE__, "m_state != NULL");
}

void Filter::initialize() {
    Lock lock(this->lock(), kInfinite);
    make_state();
}

void Filter::finalize() {
    Lock lock(this->lock(), kInfinite);
    if (m_state) speex_resampler_destroy(m_state);
    // Cleared so that a second call, such as the destructor's, does nothing and receive sees that
    // there is no resampler.
    m_state = nullptr;
}

// Takes no lock itself, unlike initialize, so the lock must already be held here and in teardown.
void Filter::prepare() { make_state(); }

void Filter::teardown() {
    if (m_state) speex_resampler_destroy(m_state);
    m_state = nullptr;
}

}  // namespace BrixReTrans

namespace BrixFlvSDK {

HRESULT CreateInstance_AudioResampler(IUnknown* outer, REFIID iid, void** out) {
    // Done before creation, so a failure there does not leave the caller with a stale pointer.
    if (out) *out = nullptr;
    return BrixReTrans::CreateInstance(nullptr, outer, iid, out);
}

}  // namespace BrixFlvSDK
