// The Nellymoser transcoder filter: its type rules in both directions and its two converters, with
// the encoder's time-stamp arithmetic across input samples.
#include "audio_encoders/nellymoser_filter.h"

#include <algorithm>
#include <cstring>

#include "audio_encoders/audio_types.h"
#include "graph/media_type.h"

namespace BrixNMTrans {

namespace AF = BrixFlvSDK::AudioFilter;
using AF::is_wave_audio;
using AF::read_wave_format;
using AF::WaveFormat;
using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// Scales 100-ns units to seconds for the log lines only; the stamps that are delivered never pass
// through it.
constexpr double kSecondsPer100ns = 1.0 / 10000000.0;
// One encoded packet is 64 bytes and stands for 256 mono values, which take 512 bytes as 16-bit
// PCM. Both converters test output buffers against these sizes before the kit writes into them.
constexpr LONG kPacketBytes = nciMAX_PACKET_BYTES_ACFR16;
constexpr LONG kPcmBytes = 2 * nciSAMPLES_ACFR16;

// The second argument is the sample size: 2 bytes for one mono 16-bit value here, 64 bytes for one
// whole packet in nm_type.
AM_MEDIA_TYPE pcm_type(const WaveFormat& w) { return AF::wave_type(MEDIASUBTYPE_PCM, 2, &w, AF::kWaveFormatSize); }
AM_MEDIA_TYPE nm_type(const WaveFormat& w) { return AF::wave_type(MEDIASUBTYPE_NM, 64, &w, AF::kWaveFormatSize); }

bool mono_pcm16(const AM_MEDIA_TYPE& mt, const WAVEFORMATEX& f) {
    return mt.subtype == MEDIASUBTYPE_PCM && f.wFormatTag == AF::kTagPcm && f.nChannels == 1 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 2;
}

// The Nellymoser subtype with its extensible record (cbSize exactly 22).
bool nm_subtype(const AM_MEDIA_TYPE& mt, const WaveFormat& w) {
    // The 40 bytes are the 18-byte WAVEFORMATEX plus the 22 extension bytes that hold SubFormat. A
    // shorter block would leave SubFormat without data from the offer, so the length is tested
    // along with it.
    return mt.subtype == MEDIASUBTYPE_NM && mt.cbFormat >= 40 && w.Format.wFormatTag == AF::kTagExtensible &&
           w.Format.cbSize == 22 && w.SubFormat == mt.subtype;
}

// A four-character subtype 0xFFFF with the tag 0xFFFF.
bool any_tag(const AM_MEDIA_TYPE& mt, const WaveFormat& w) {
    return BrixFlvSDK::FourCCGUID::is_fcc(mt.subtype) && mt.subtype.Data1 == AF::kTagAny &&
           w.Format.wFormatTag == AF::kTagAny;
}

// Duration of `samples` at `rate` in 100-ns units, truncated (exact integer arithmetic).
REFERENCE_TIME duration_of(long long samples, DWORD rate) { return rate ? samples * 10000000LL / rate : 0; }

}  // namespace

const AM_MEDIA_TYPE& Pin::preferred(int i) {
    // Built on the first call and kept until the program ends, so a reference into the table stays
    // good after the return.
    static const std::vector<kaze::DS::MediaType> table = AF::offered_types({44100, 22050, 11025, 5512, 8000}, MEDIASUBTYPE_NM);
    return AF::table_entry(table, i);
}

bool BrixNMTrans::Pin::bad_samplerate(DWORD rate) {
    return !(rate == 5512 || rate == 8000 || rate == 11025 || rate == 22050 || rate == 44100);
}

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<Filter>(lockCount, outer, iid, out);
}

// ---- Inpin --------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter) : AF::Inpin(filter) {}
Inpin::~Inpin() = default;

// The cast holds because the constructor takes nothing but this namespace's Filter.
Filter& Inpin::owner() const { return *static_cast<Filter*>(m_filter); }

// Settles which way the filter works. If the output already has a type, the input must be the
// opposite kind at the same rate: with PCM at 22050 Hz on the output, only mono Nellymoser at
// 22050 Hz is taken. Otherwise the input chooses freely among the five rates and the output type
// follows from it. A refused offer returns before anything is changed, so the earlier converter
// and type stay in place.
HRESULT Inpin::accept_connection(IPin*, const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, w)) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX& f = w.Format;
    Outpin& out = owner().out();
    if (out.connected() || out.format_set()) {
        // The input type was derived from the output: the offer must be its kind and rate.
        const DWORD rate = m_connection_wfx.Format.nSamplesPerSec;
        // Nellymoser going out means PCM coming in, hence the encoder. The pin's own type is not
        // set again in this branch, since the offer has just been matched against its rate.
        if (out.connection_mt().subtype == MEDIASUBTYPE_NM) {
            if (!mono_pcm16(mt, f) || f.nSamplesPerSec != rate) return VFW_E_TYPE_NOT_ACCEPTED;
            m_converter = std::make_unique<convert_pcm>(*this);
            return S_OK;
        }
        // SubFormat lies behind the basic header, so the length tests come before the comparison
        // in this chain.
        const bool nm = f.wFormatTag == AF::kTagAny ||
                        (f.wFormatTag == AF::kTagExtensible && mt.subtype == MEDIASUBTYPE_NM && mt.cbFormat >= 40 &&
                         f.cbSize >= 22 && w.SubFormat == mt.subtype);
        if (!nm || f.nChannels != 1 || f.nSamplesPerSec != rate) return VFW_E_TYPE_NOT_ACCEPTED;
        m_converter = std::make_unique<convert_nellymoser>(*this);
        return S_OK;
    }
    if (f.nChannels != 1 || BrixNMTrans::Pin::bad_samplerate(f.nSamplesPerSec)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mono_pcm16(mt, f)) {
        // The stored type is built afresh from the rate alone, so extra bytes or odd fields in the
        // offer do not reach the pin's own type.
        set_connection_type(pcm_type(AF::pcm_format(1, f.nSamplesPerSec)));
        m_name = L"PCM";
        // Must come after set_connection_type: the encoder's constructor reads the sample rate
        // from the pin and keeps it for its whole life.
        m_converter = std::make_unique<convert_pcm>(*this);
    } else if (nm_subtype(mt, w) || any_tag(mt, w)) {
        // An offer with the catch-all tag is also stored as the full extensible type, so later
        // comparisons by subtype see MEDIASUBTYPE_NM.
        set_connection_type(nm_type(AF::nm_extensible_format(f.nSamplesPerSec, MEDIASUBTYPE_NM)));
        m_name = L"Nellymoser";
        m_converter = std::make_unique<convert_nellymoser>(*this);
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Comes last because the output derives its kind and rate from the input type stored just
    // above.
    out.notify_connect();
    return S_OK;
}

HRESULT Inpin::query_accept(const AM_MEDIA_TYPE& mt) {
    // Held so that the output's state and the format compared with it are read together. A null
    // format passed on means that no type binds the input yet.
    Lock lock(mutex(), kInfinite);
    const Outpin& out = owner().out();
    const bool fixed = out.connected() || out.format_set();
    return AF::kind_query_accept(mt, fixed ? &m_connection_wfx : nullptr, AF::kTagMp3, 1, BrixNMTrans::Pin::bad_samplerate);
}

HRESULT Inpin::allocator_requirements(ALLOCATOR_PROPERTIES& props) {
    AF::one_kilobyte_buffer(props);
    return S_OK;
}

HRESULT Inpin::receive(IMediaSample* sample) {
    // An upstream pin only delivers over a connection; without one there is nobody to convert.
    if (!m_converter) return VFW_E_NOT_CONNECTED;
    return (*m_converter)(sample);
}

void Inpin::reinit() {
    // Before the first connection there is no converter to reset. For the decoder the call does
    // nothing, as it carries no values between samples.
    if (m_converter) m_converter->reinit();
}

// The counterpart of Outpin::notify_connect for when the output's format comes first: it gives the
// input the opposite kind at the output's rate. A connected input keeps its type. No converter is
// made here; that waits for accept_connection.
void Inpin::notify_setconfig() {
    if (connected()) return;
    const Outpin& out = owner().out();
    const AM_MEDIA_TYPE& mt_out = out.connection_mt();
    check(mt_out.cbFormat == sizeof(WaveFormat), __LINE__, "mt_out.cbFormat == sizeof wfx_out");
    // The rate below is read through wfx(), which is right only while the media type's format
    // pointer refers to that same record.
    check(mt_out.pbFormat == reinterpret_cast<const BYTE*>(&out.wfx()), __LINE__, "mt_out.pbFormat == (BYTE*)&wfx_out");
    const DWORD rate = out.wfx().Format.nSamplesPerSec;
    if (mt_out.subtype == MEDIASUBTYPE_PCM) {
        set_connection_type(nm_type(AF::nm_extensible_format(rate, MEDIASUBTYPE_NM)));
        m_name = L"Nellymoser";
        return;
    }
    check(mt_out.subtype == MEDIASUBTYPE_NM, __LINE__, "mt_out.subtype == MEDIASUBTYPE_NM");
    set_connection_type(pcm_type(AF::pcm_format(1, rate)));
    m_name = L"PCM";
}

// Has to run before any delivery, because deliver() sends to the m_down stored here. The allocator
// can be null even when m_down is not, so callers test the two separately.
IMemAllocator* Inpin::convert_base::downstream() {
    // Only to read the two pointers; no lock is held across the work or the delivery.
    Lock lock(m_pin.mutex(), kInfinite);
    const Outpin& out = m_pin.owner().out();
    m_down = out.meminput();
    return out.memalloc();
}

// Uses up the caller's reference to `out` on success and failure alike; callers must not touch or
// release the sample afterwards.
HRESULT Inpin::convert_base::deliver(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop,
                                     bool discontinuity) {
    // Each property is written outright, so the result does not depend on the state in which the
    // allocator hands the sample over.
    out->SetTime(&start, &stop);
    out->SetMediaTime(nullptr, nullptr);
    out->SetMediaType(nullptr);
    out->SetPreroll(FALSE);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(discontinuity);
    const HRESULT hr = m_down ? m_down->Receive(out) : VFW_E_NOT_CONNECTED;
    out->Release();
    return hr;
}

// ---- Encoder ------------------------------------------------------------------------------

Inpin::convert_pcm::convert_pcm(Inpin& pin) : convert_base(pin) {
    const int16_t err = nciInitEncodeACFR16(&m_handle);
    m_pin.check(err == NCI_NO_ERROR, __LINE__, "err == NCI_NO_ERROR");
    // Copied once, so the rate used for stamps cannot change during the converter's life; another
    // rate needs a new connection and with it a new converter.
    m_samples_per_second = m_pin.wfx().Format.nSamplesPerSec;
    m_pin.check(!BrixNMTrans::Pin::bad_samplerate(m_samples_per_second), __LINE__, "!Pin::bad_samplerate(wfx.nSamplesPerSec)");
    m_rate = double(m_samples_per_second);
    // At 8000 Hz this is 320000 units; at 44100 Hz 58049.9 is cut to 58049. It serves only for a
    // packet completed from carried values when at least one more whole packet follows.
    m_frame_duration = duration_of(nciSAMPLES_ACFR16, m_samples_per_second);
    m_log.init("NMtrans.txt", L"Audio/NellyMoser", false);
    m_times.init("NMSampleTime.txt", L"Audio/NMTimes", false);
}

Inpin::convert_pcm::~convert_pcm() {
    if (m_handle) nciFreeEncodeACFR16(&m_handle);
}

// Without this, values left from the last run would open the next run's first packet, under a
// stamp from the old time line.
void Inpin::convert_pcm::reinit() { drop_carried(); }

void Inpin::convert_pcm::drop_carried() {
    m_len = 0;
    // A start of -1 marks an empty carry. Real starts are 0 or more, because operator() cuts away
    // everything before time 0.
    m_start_time = m_stop_time = -1;
}

// Keeps the tail of an input sample for the next call. Callers pass fewer than 256 values, which
// is what keeps the copy inside m_carried. `start` is the time at which the first kept value
// sounds and becomes the start of the next packet.
void Inpin::convert_pcm::carry(const short* pcm, int count, REFERENCE_TIME start, REFERENCE_TIME stop) {
    if (count <= 0) {
        // Nothing left over: the next sample starts its own time line.
        drop_carried();
        return;
    }
    std::memcpy(m_carried, pcm, size_t(count) * 2);
    m_len = count;
    m_start_time = start;
    m_stop_time = stop;
}

// Takes over `out` in every case: it is released here when the buffer is unusable, otherwise by
// deliver(). `pcm` must point to 256 readable values, either in the input sample or in m_carried.
HRESULT Inpin::convert_pcm::encode_and_deliver(IMediaSample* out, const short* pcm, REFERENCE_TIME start,
                                               REFERENCE_TIME stop, bool discontinuity) {
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    const LONG size = out->GetSize();
    m_pin.check(size >= kPacketBytes, __LINE__, "len_out >= 64");
    if (!dst || size < kPacketBytes) {
        // A packet never goes into a sample that cannot hold it.
        out->Release();
        return E_FAIL;
    }
    NCI_IOB_ACFR16 io{};
    io.pPCMBuffer = const_cast<int16_t*>(reinterpret_cast<const int16_t*>(pcm));
    io.wSamplesInPCMBuffer = nciSAMPLES_ACFR16;
    io.pPacketBuffer = dst;
    // The kit's field is 16 bits wide, so a larger buffer is reported as 65535 bytes rather than
    // as a wrapped, smaller number.
    io.wPacketBufferBytes = uint16_t(std::min<LONG>(size, 0xFFFF));
    const int16_t err = nciEncodeACFR16(m_handle, &io);
    m_pin.check(err == NCI_NO_ERROR, __LINE__, "err == NCI_NO_ERROR");
    out->SetActualDataLength(kPacketBytes);
    const HRESULT hr = deliver(out, start, stop, discontinuity);
    m_log.LogString("NM Out- st=%f et=%f", double(start) * kSecondsPer100ns, double(stop) * kSecondsPer100ns);
    // The end the packet would have at the nominal rate. It is only logged, to show how far the
    // input's stamps drift from its sample count.
    const double expected = double(start) * kSecondsPer100ns + nciSAMPLES_ACFR16 / m_rate;
    m_times.LogString("Actual   st=%8f et=%8f\n   Expected et=%8f\n   Diff in end time=%8f\n",
                      double(start) * kSecondsPer100ns, double(stop) * kSecondsPer100ns, expected,
                      double(stop) * kSecondsPer100ns - expected);
    return hr;
}

// Joins the input to any carried values, sends each complete group of 256 as its own packet and
// carries the rest. With nothing carried, 1000 values give three packets and leave 232. With 200
// carried, 100 new values complete one packet with 56 of them and leave 44. Stamps come from the
// input's own start and stop, not from a running count.
HRESULT Inpin::convert_pcm::operator()(IMediaSample* sample) {
    IMemAllocator* alloc = downstream();
    if (!m_down) return S_FALSE;
    const long length = sample->GetActualDataLength();
    m_pin.check(length > 0, __LINE__, "len_in > 0");
    m_pin.check(length % 2 == 0, __LINE__, "(len_in % 2) == 0");
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    m_pin.check(data != nullptr, __LINE__, "buf_in");
    REFERENCE_TIME start = 0, stop = 0;
    m_pin.check(sample->GetTime(&start, &stop) == S_OK, __LINE__, "hr == S_OK");
    m_log.LogString("PCM arrived: st=%f et=%f len_in=%d", double(start) * kSecondsPer100ns, double(stop) * kSecondsPer100ns,
                    int(length));
    CExecutionTime timer(&m_log, "Processing Time");
    // The span is divided over the values further down, so it has to run forward.
    if (!(start < stop)) return VFW_E_START_TIME_AFTER_END;
    if (!alloc) return VFW_E_NO_ALLOCATOR;

    // Counts whole 16-bit values: 2049 bytes give 1024 and the odd byte is ignored. A null pointer
    // or a negative length counts as none.
    long n = data ? std::max<long>(0, length) / 2 : 0;
    const short* pcm = reinterpret_cast<const short*>(data);
    if (start < 0) {
        m_pin.check(m_len == 0, __LINE__, "m_len == 0");
        m_pin.check(m_start_time < 0, __LINE__, "m_start_time < 0");
        m_pin.check(m_stop_time < 0, __LINE__, "m_stop_time < 0");
        // Sound before time 0 is dropped: ceil(-start x rate / 10^7) samples.
        const long long skip = (-start * (long long)m_samples_per_second + 9999999) / 10000000;
        // Rounding up ensures that no kept value began before 0. With a start of -1000 at 44100
        // Hz, 4.41 values lie before 0, so 5 are skipped. Returning here also means the skip is
        // below n, so it fits the cast to long below.
        if (skip >= n) return S_OK;  // wholly before 0: nothing to keep
        pcm += skip;
        n -= long(skip);
        start = 0;
    }

    // Too little for a packet, so the values are only appended, and no output buffer is requested.
    // The test also guarantees that the copy fits in m_carried.
    if (m_len + n < nciSAMPLES_ACFR16) {
        std::memcpy(m_carried + m_len, pcm, size_t(n) * 2);
        // The start time stays that of the first carried value however many short samples are
        // added; only the stop time moves on.
        if (m_start_time >= 0) {
            m_pin.check(m_start_time <= start, __LINE__, "m_start_time <= start");
        } else {
            m_pin.check(m_len == 0, __LINE__, "m_len == 0");
            m_start_time = start;
        }
        m_len += int(n);
        m_stop_time = stop;
        return S_OK;
    }

    bool discontinuity = sample->IsDiscontinuity() == S_OK;
    IMediaSample* out = nullptr;
    // Nothing has been changed up to here, so a failure leaves the carried values as they were.
    // Failures after this point drop them.
    HRESULT hr = alloc->GetBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;

    REFERENCE_TIME t0 = start;  // where the whole frames of this sample begin
    if (m_len > 0) {
        // Between 1 and 255, and never more than n, because the two together were found to reach
        // 256.
        const int need = nciSAMPLES_ACFR16 - m_len;
        std::memcpy(m_carried + m_len, pcm, size_t(need) * 2);
        pcm += need;
        n -= need;
        // This end stands when the sample is used up exactly.
        REFERENCE_TIME packetStop = stop;
        if (n > 0 && n < nciSAMPLES_ACFR16) {
            // The packet ends where the remaining values begin: 44 left at 8000 Hz last 55000
            // units, so it ends 55000 before the sample does.
            packetStop = stop - duration_of(n, m_samples_per_second);
            m_pin.check(packetStop > start, __LINE__, "stop_ > start");
        } else if (n >= nciSAMPLES_ACFR16) {
            // The cap keeps the packet from ending after the sample, which would leave a negative
            // span for the frames that follow.
            packetStop = std::min(m_start_time + m_frame_duration, stop);
        }
        const REFERENCE_TIME packetStart = m_start_time;
        // Only the count is cleared; the values stay in m_carried for the call below. The old
        // start time also remains for now, and each way out of this method from here on resets it
        // through carry() or drop_carried().
        m_len = 0;
        hr = encode_and_deliver(out, m_carried, packetStart, packetStop, discontinuity);
        // The input's flag belongs to the first packet made from it; the ones after it continue
        // without a gap.
        discontinuity = false;
        if (hr < 0) {
            drop_carried();
            return hr;
        }
        // A remainder of 0 comes through here too, and carry() then empties the state.
        if (n < nciSAMPLES_ACFR16) {
            carry(pcm, int(n), packetStop, stop);
            return S_OK;
        }
        // Requested only once another whole frame is certain, so no buffer is left over to give
        // back.
        hr = alloc->GetBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            drop_carried();
            return hr;
        }
        t0 = packetStop;
    }

    // Whole frames of this sample, spread evenly over what is left of its time span. The loop
    // never passes the sample's own length.
    const double step = double(stop - t0) / double(n);
    // For 1000 values over 0 to 1250000, one value lasts 1250 units. The packets end at 320000,
    // 640000 and 960000, and the 232 values left are carried with the span 960000 to 1250000.
    REFERENCE_TIME packetStart = t0;
    // At least 256 values are present on entry and whenever the loop repeats, so the step's
    // division is never by zero and each pass has a full frame. The loop ends only through the
    // returns.
    for (long k = 1;; ++k) {
        const long left = n - nciSAMPLES_ACFR16;
        // Each end is computed from t0 rather than from the previous end, so rounding does not
        // build up. When no values remain, the sample's exact stop is used instead of a rounded
        // product.
        const REFERENCE_TIME packetStop =
            left > 0 ? std::min<REFERENCE_TIME>(REFERENCE_TIME(double(t0) + double(k) * nciSAMPLES_ACFR16 * step), stop)
                     : stop;
        hr = encode_and_deliver(out, pcm, packetStart, packetStop, discontinuity);
        discontinuity = false;
        pcm += nciSAMPLES_ACFR16;
        n = left;
        if (hr < 0) {
            drop_carried();
            return hr;
        }
        if (n < nciSAMPLES_ACFR16) {
            carry(pcm, int(n), packetStop, stop);
            m_log.LogString("PCM consumed.\n");
            return S_OK;
        }
        // Each packet starts exactly where the one before it ended, leaving neither gap nor
        // overlap.
        packetStart = packetStop;
        hr = alloc->GetBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            drop_carried();
            return hr;
        }
    }
}

// ---- Decoder ------------------------------------------------------------------------------

Inpin::convert_nellymoser::convert_nellymoser(Inpin& pin) : convert_base(pin) {
    const int16_t err = nciInitDecodeACFR16(&m_handle);
    m_pin.check(err == NCI_NO_ERROR, __LINE__, "err == NCI_NO_ERROR");
}

Inpin::convert_nellymoser::~convert_nellymoser() {
    if (m_handle) nciFreeDecodeACFR16(&m_handle);
}

// Decodes each whole 64-byte packet into an output sample of its own and divides the input's time
// span equally among them. Bytes after the last whole packet are ignored: 200 bytes give three
// packets and 8 bytes unused.
HRESULT Inpin::convert_nellymoser::operator()(IMediaSample* sample) {
    IMemAllocator* alloc = downstream();
    if (!m_down) return S_FALSE;
    REFERENCE_TIME start = 0, stop = 0;
    m_pin.check(sample->GetTime(&start, &stop) == S_OK, __LINE__, "hr == S_OK");
    m_pin.check(start >= 0, __LINE__, "start >= 0");
    m_pin.check(stop > start, __LINE__, "stop > start");
    const long length = sample->GetActualDataLength();
    m_pin.check(length > 0, __LINE__, "len_in > 0");
    m_pin.check(length % kPacketBytes == 0, __LINE__, "(len_in % nciMAX_PACKET_BYTES_ACFR16) == 0");
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    m_pin.check(data != nullptr, __LINE__, "buf_in");
    const long n = data ? std::max<long>(0, length) / kPacketBytes : 0;
    m_pin.check(n >= 1, __LINE__, "n >= 1");
    if (n == 0) return S_OK;  // no whole packet: nothing to decode
    if (!alloc) return VFW_E_NO_ALLOCATOR;
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;

    // A span that does not run forward is replaced by the packets' own duration, so the stamps
    // still rise.
    const DWORD rate = m_pin.wfx().Format.nSamplesPerSec;
    if (stop <= start) stop = start + n * duration_of(nciSAMPLES_ACFR16, rate ? rate : 8000);
    const double step = double(stop - start) / double(n);
    REFERENCE_TIME packetStart = start;
    for (long i = 1; i <= n; ++i) {
        IMediaSample* out = nullptr;
        const HRESULT got = alloc->GetBuffer(&out, nullptr, nullptr, 0);
        // Packets already delivered from this sample stay delivered; the rest of it is given up.
        if (FAILED(got)) return got;
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        const LONG size = out->GetSize();
        m_pin.check(size >= kPcmBytes, __LINE__, "len_out >= (2 * 256)");
        // The kit writes 512 bytes, so a smaller buffer is returned before decoding. The release
        // is needed here because deliver(), which otherwise does it, is not reached.
        if (!dst || size < kPcmBytes) {
            out->Release();
            return E_FAIL;
        }
        NCI_IOB_ACFR16 io{};
        io.pPCMBuffer = reinterpret_cast<int16_t*>(dst);
        io.pPacketBuffer = data + (i - 1) * kPacketBytes;
        io.wPacketBufferBytes = kPacketBytes;
        const int16_t err = nciDecodeACFR16(m_handle, &io);
        m_pin.check(err == NCI_NO_ERROR, __LINE__, "err == NCI_NO_ERROR");
        // The count was zero before the call, so the value tested is the one the kit reports for
        // this packet.
        m_pin.check(io.wSamplesInPCMBuffer == nciSAMPLES_ACFR16, __LINE__, "iob.wSamplesInPCMBuffer == 256");
        out->SetActualDataLength(kPcmBytes);
        // Three packets over 0 to 1000000 end at 333333, 666666 and 1000000; the last takes the
        // exact stop, so no rounding error passes to the next input.
        const REFERENCE_TIME packetStop = i < n ? REFERENCE_TIME(double(start) + double(i) * step) : stop;
        const HRESULT hr = deliver(out, packetStart, packetStop, discontinuity && i == 1);
        if (hr < 0) return hr;
        packetStart = packetStop;
    }
    return S_OK;
}

// ---- Outpin -------------------------------------------------------------------------------

Outpin::Outpin(Filter* filter) : AF::Outpin(filter, AF::FormatOrder::output_first) {}

Filter& Outpin::owner() const { return *static_cast<Filter*>(m_filter); }

// Gives the output the opposite kind at the input's rate, as a consequence of accepting an input.
// An output that is connected or has a set format keeps its type, since in that case the input had
// to match it.
void Outpin::notify_connect() {
    if (connected() || format_set()) return;
    const Inpin& in = owner().in();
    const AM_MEDIA_TYPE& mt_in = in.connection_mt();
    check(mt_in.pbFormat == reinterpret_cast<const BYTE*>(&in.wfx()), __LINE__, "mt_in.pbFormat == (BYTE*)&wfx_in");
    check(mt_in.cbFormat == sizeof(WaveFormat), __LINE__, "mt_in.cbFormat == sizeof wfx_in");
    const DWORD rate = in.wfx().Format.nSamplesPerSec;
    if (mt_in.subtype == MEDIASUBTYPE_PCM) {
        set_connection_type(nm_type(AF::nm_extensible_format(rate, MEDIASUBTYPE_NM)));
        m_name = L"Nellymoser";
        return;
    }
    check(mt_in.subtype == MEDIASUBTYPE_NM, __LINE__, "mt_in.subtype == MEDIASUBTYPE_NM");
    set_connection_type(pcm_type(AF::pcm_format(1, rate)));
    m_name = L"PCM";
}

// Decides the output's type for a connection. Once the input is connected or a format is set, the
// type stands and `mt` can only agree with it; a null `mt` then means the standing type. With
// neither, the type is built from `mt`, and made_from_mt tells the caller so.
HRESULT Outpin::connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) {
    made_from_mt = false;
    const Inpin& in = owner().in();
    WaveFormat w{};
    if (in.connected() || format_set()) {
        check(m_connection_mt.majortype == MEDIATYPE_Audio, __LINE__, "mt_out.majortype == MEDIATYPE_Audio");
        check(m_connection_mt.pbFormat == reinterpret_cast<const BYTE*>(&m_connection_wfx), __LINE__,
              "mt_out.pbFormat == (BYTE*)&wfx_out");
        check(m_connection_mt.cbFormat == sizeof(WaveFormat), __LINE__, "mt_out.cbFormat == sizeof wfx_out");
        check(in.connection_mt().majortype == MEDIATYPE_Audio, __LINE__, "mt_in.majortype == MEDIATYPE_Audio");
        check(in.connection_mt().pbFormat == reinterpret_cast<const BYTE*>(&in.wfx()), __LINE__,
              "mt_in.pbFormat == (BYTE*)&wfx_in");
        check(in.connection_mt().cbFormat == sizeof(WaveFormat), __LINE__, "mt_in.cbFormat == sizeof wfx_in");
        if (!mt) return S_OK;
        if (!is_wave_audio(*mt) || !read_wave_format(*mt, w)) return VFW_E_TYPE_NOT_ACCEPTED;
        const WAVEFORMATEX& f = w.Format;
        const DWORD rate = m_connection_wfx.Format.nSamplesPerSec;
        bool ok = false;
        // The input's kind decides what the output may be: Nellymoser in allows only 16-bit PCM
        // out, and PCM in allows only Nellymoser or the catch-all tag.
        if (in.connection_mt().subtype == MEDIASUBTYPE_NM)
            ok = f.wFormatTag == AF::kTagPcm && f.nBlockAlign == 2 && f.wBitsPerSample == 16;
        else
            ok = (f.wFormatTag == AF::kTagExtensible && AF::is_nm_extensible(*mt, w)) || f.wFormatTag == AF::kTagAny;
        return ok && f.nChannels == 1 && f.nSamplesPerSec == rate ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // With no standing type there is nothing to fall back on, so a type must be given.
    if (!mt) return E_POINTER;
    if (!is_wave_audio(*mt) || !read_wave_format(*mt, w)) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX& f = w.Format;
    if (f.nChannels != 1 || BrixNMTrans::Pin::bad_samplerate(f.nSamplesPerSec)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (mono_pcm16(*mt, f)) {
        set_connection_type(pcm_type(AF::pcm_format(1, f.nSamplesPerSec)));
        m_name = L"PCM";
    } else if (nm_subtype(*mt, w) || any_tag(*mt, w)) {
        set_connection_type(nm_type(AF::nm_extensible_format(f.nSamplesPerSec, MEDIASUBTYPE_NM)));
        m_name = L"Nellymoser";
    } else {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Set only after a type has been stored, so every refusal leaves it false.
    made_from_mt = true;
    return S_OK;
}

HRESULT Outpin::query_accept(const AM_MEDIA_TYPE& mt) {
    Lock lock(mutex(), kInfinite);
    // Only a connected input counts as binding here; a format that was merely set on the output
    // does not narrow the answer.
    const bool fixed = owner().in().connected();
    return AF::kind_query_accept(mt, fixed ? &m_connection_wfx : nullptr, AF::kTagMp3, 1, BrixNMTrans::Pin::bad_samplerate);
}

HRESULT Outpin::check_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, w)) return VFW_E_INVALIDMEDIATYPE;
    const WAVEFORMATEX& f = w.Format;
    // Narrower than connect_type: PCM must have no extension bytes, and the catch-all tag is
    // refused because it does not name a definite format.
    const bool pcm = mt.subtype == MEDIASUBTYPE_PCM && f.wFormatTag == AF::kTagPcm && f.cbSize == 0 && f.wBitsPerSample == 16;
    if (!(pcm || nm_subtype(mt, w)) || BrixNMTrans::Pin::bad_samplerate(f.nSamplesPerSec) || f.nChannels != 1)
        return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
}

// Relies on check_format having accepted `mt`: the result of the read is not examined, and any
// subtype other than PCM is taken as Nellymoser. Only the rate is kept from the caller's record.
void Outpin::store_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    read_wave_format(mt, w);
    if (mt.subtype == MEDIASUBTYPE_PCM) {
        set_connection_type(pcm_type(AF::pcm_format(1, w.Format.nSamplesPerSec)));
        m_name = L"PCM";
    } else {
        set_connection_type(nm_type(AF::nm_extensible_format(w.Format.nSamplesPerSec, MEDIASUBTYPE_NM)));
        m_name = L"Nellymoser";
    }
}

// Index 0 describes PCM and any other index Nellymoser, both with 44100 Hz as the example format.
// `mt` must arrive with its format block already allocated.
void Outpin::stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) {
    caps = AF::audio_caps(1, 0, 5512, 44100);
    const WaveFormat w = index == 0 ? AF::pcm_format(1, 44100) : AF::nm_extensible_format(44100, MEDIASUBTYPE_NM);
    mt.subtype = index == 0 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_NM;
    mt.lSampleSize = index == 0 ? 2 : 64;
    // The copy is limited to the smaller of the two sizes, so a shorter block is not overrun.
    std::memcpy(mt.pbFormat, &w, std::min<size_t>(sizeof w, mt.cbFormat));
}

// ---- Filter -------------------------------------------------------------------------------

Filter::Filter(unsigned long* lockCount, IUnknown* outer)
    : Base(lockCount, outer,
           SourceNames{"nmtranslib/nmtransfilter", "nmtranslib/nmtranspin", "nmtranslib/nmtransinpin",
                       "nmtranslib/nmtransoutpin"}),
      m_inpin(this),
      m_outpin(this) {
    // The pins are members, built after the base class, so the base can be given them only here in
    // the body.
    set_pins(&m_inpin, &m_outpin);
}

}  // namespace BrixNMTrans

namespace BrixFlvSDK {

HRESULT FlvEncNMCreateInstance(IUnknown* outer, REFIID iid, void** out) {
    // Cleared first, so the caller finds null if creation fails before it writes a result.
    if (out) *out = nullptr;
    return BrixNMTrans::CreateInstance(nullptr, outer, iid, out);
}

}  // namespace BrixFlvSDK
