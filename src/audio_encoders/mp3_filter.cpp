// The MP3 encoder filter: PCM in, one media sample per MPEG audio Layer III frame out, over the MP3
// kit, with time stamps taken from the input samples each frame began in.
#include "audio_encoders/mp3_filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio_encoders/audio_types.h"
#include "audio_encoders/mp3_capabilities.h"
#include "graph/media_type.h"
#include "platform/mp3_kit/mpeg_audio_header.h"

namespace MP3Trans {

namespace AF = BrixFlvSDK::AudioFilter;
using AF::is_wave_audio;
using AF::read_wave_format;
using AF::WaveFormat;
using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// DirectShow times are in units of 100 ns; this factor turns them into seconds for log lines,
// while the stamps themselves stay integers.
constexpr double kSecondsPer100ns = 1.0 / 10000000.0;
// The size offered to the kit per call and the length of m_output must agree, so both come from
// this constant.
constexpr uint32_t kOutputBufferSize = 8192;
constexpr ULONG kMp3StatedSize = 32;  // WAVEFORMATEX and its 12 announced bytes

// The rate argument is in bytes a second, as the wave format wants it: 128 kbit/s arrives here as
// 16000. open_kit multiplies by 8 to get the bit rate back, so every caller has to keep to bytes.
MPEGLAYER3WAVEFORMAT mp3_format(WORD channels, DWORD rate, DWORD bytesPerSecond) {
    MPEGLAYER3WAVEFORMAT m{};
    m.wfx.wFormatTag = AF::kTagMp3;
    m.wfx.nChannels = channels;
    m.wfx.nSamplesPerSec = rate;
    m.wfx.nAvgBytesPerSec = bytesPerSecond;
    m.wfx.nBlockAlign = 1;
    m.wfx.wBitsPerSample = 0;
    m.wfx.cbSize = 12;
    m.wID = 1;       // MPEG
    m.fdwFlags = 2;  // padding off
    m.nBlockSize = 1;
    m.nFramesPerBlock = 1;
    m.nCodecDelay = 1201;
    return m;
}

}  // namespace

// The table is built on the first call and kept in a static, so the returned reference outlives
// the call. 48000 Hz is accepted by bad_samplerate although it is not among the rates offered
// here.
const AM_MEDIA_TYPE& MP3Trans::Pin::preferred(int i) {
    static const std::vector<kaze::DS::MediaType> table = AF::offered_types({44100, 22050, 11025, 5512, 8000}, MEDIASUBTYPE_MP3);
    return AF::table_entry(table, i);
}

// True means refuse. The same list judges the PCM side through EncoderRules and the output side
// through check_format, so adding a rate here opens it for both.
bool MP3Trans::Pin::bad_samplerate(DWORD rate) {
    switch (rate) {
        case 5512:
        case 8000:
        case 11025:
        case 22050:
        case 44100:
        case 48000: return false;
        default: return true;
    }
}

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<Filter>(lockCount, outer, iid, out);
}

// ---- Pins ---------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter) : AF::EncoderInpin(filter, *filter) {}

// Non-negative answers are folded into S_OK. When the kit fails to open or to encode, transform
// says S_FALSE, and upstream keeps sending; failures such as VFW_E_WRONG_STATE or a failed
// downstream Receive go back unchanged.
HRESULT Inpin::receive(IMediaSample* sample) {
    const HRESULT hr = static_cast<Filter*>(m_filter)->transform(sample);
    return hr < 0 ? hr : S_OK;
}

// The filter is passed twice, as owner and as the EncoderRules the base class consults.
// EncoderRules is a private base of Filter, so this conversion compiles because Filter names the
// pin as a friend.
Outpin::Outpin(Filter* filter) : AF::EncoderOutpin(filter, *filter) {}

void Outpin::set_codec_type(WORD channels, DWORD rate, DWORD bytesPerSecond) {
    const MPEGLAYER3WAVEFORMAT m = mp3_format(channels, rate, bytesPerSecond);
    set_connection_type(AF::wave_type(MEDIASUBTYPE_MP3, 1, &m, sizeof m), kMp3StatedSize);
    m_name = L"MP3";
}

// The minimum of 30 bytes is the packed 18-byte WAVEFORMATEX plus the 12 bytes announced by
// cbSize.
HRESULT Outpin::check_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    if (!is_wave_audio(mt) || !read_wave_format(mt, w) || mt.cbFormat < 30 || mt.subtype != MEDIASUBTYPE_MP3)
        return VFW_E_INVALIDMEDIATYPE;
    const WAVEFORMATEX& f = w.Format;
    if (f.wFormatTag != AF::kTagMp3 || f.cbSize != 12 || MP3Trans::Pin::bad_samplerate(f.nSamplesPerSec) ||
        (f.nChannels != 1 && f.nChannels != 2))
        return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
}

// Channels, rate and byte rate are taken over and the rest of the record is rebuilt by mp3_format,
// so a caller's own flags or block values do not survive. The result of read_wave_format is not
// looked at: mt has to have passed check_format first.
void Outpin::store_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    read_wave_format(mt, w);
    set_codec_type(w.Format.nChannels, w.Format.nSamplesPerSec, w.Format.nAvgBytesPerSec);
}

int Outpin::capability_count() const { return kCapabilityCount; }

// The index is not range-checked here and must lie in 0 to 106. mt.pbFormat must already point to
// at least caps_format_size() bytes, since the whole record is copied into it. A row of 128000
// bit/s is written as 16000 bytes a second.
void Outpin::stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) {
    const Capability& row = capabilities()[size_t(index)];
    mt.subtype = MEDIASUBTYPE_MP3;
    mt.lSampleSize = 1;
    const MPEGLAYER3WAVEFORMAT m = mp3_format(WORD(row.channels), DWORD(row.sample_rate), DWORD(row.bit_rate / 8));
    std::memcpy(mt.pbFormat, &m, sizeof m);
    caps = AF::audio_caps(2, 1, 8000, 48000);
}

// ---- Filter -------------------------------------------------------------------------------

// A caller's MP3 type for Connect carries the MPEG layer 3 record's 12 bytes.
bool Filter::codec_format_ok(const AM_MEDIA_TYPE& mt, const WaveFormat& w) const {
    return mt.cbFormat >= 30 && w.Format.cbSize == 12;
}

// Both pins receive the filter before its constructor body has run, so they may bind to it but not
// rely on its later members. m_queueLog is declared before m_queue and therefore exists when the
// queue is built on it.
Filter::Filter(unsigned long* lockCount, IUnknown* outer)
    : Base(lockCount, outer,
           SourceNames{"mp3translib/src/FilterMP3Trans", "mp3translib/src/PinMP3Trans",
                       "mp3translib/src/PinInputMP3Trans", "mp3translib/src/PinOutputMP3Trans"}),
      m_inpin(this),
      m_outpin(this),
      m_queue(m_queueLog) {
    set_pins(&m_inpin, &m_outpin);
    m_log.init("Mp3trans.txt", L"Audio/Mp3", false);
}

Filter::~Filter() { free_kit(); }

// Clearing the handle makes repeated calls harmless, which teardown, finalize, prepare and the
// destructor rely on. A null handle is also what makes transform open a new kit.
void Filter::free_kit() {
    if (m_encoder) IIS_Mp3sEnc_Free(m_encoder);
    m_encoder = nullptr;
}

// Puts the run back to its starting point: stale queue nodes would give the new run's first frames
// old times. The frame sizes stay 0 until the first sample makes open_kit ask the kit for them.
void Filter::prepare() {
    free_kit();  // Stop freed it already; a kit left over would leak
    m_nSamplesNext = 0;
    m_frameSize = 0;
    m_lastOutput = 0;
    m_queue.Clear();
}

void Filter::teardown() { free_kit(); }

HRESULT Filter::initialize() {
    Lock lock(this->lock(), kInfinite);
    prepare();
    return S_OK;
}

HRESULT Filter::finalize() {
    Lock lock(this->lock(), kInfinite);
    free_kit();
    return S_OK;
}

// Input rate and channels come from the PCM connection, the bit rate from the output type, so both
// pins need their types before the first sample. After a failure the handle is null again, and the
// next sample tries once more.
bool Filter::open_kit() {
    IIS_MP3S_LIBRARY_INFO library{};
    IIS_Mp3sEnc_GetLibraryInfo(&library);
    m_log.LogString("*********** MP3s Encoder V%s (%s)******************************\n", library.version, library.date);
    const WAVEFORMATEX& in = m_inpin.wfx().Format;
    const uint32_t bitRate = m_outpin.wfx().Format.nAvgBytesPerSec * 8;
    // The order matters: Init runs just when Open succeeded, and it fills m_nSamplesNext with the
    // kit's first demand.
    if (IIS_Mp3sEnc_Open(&m_encoder, in.nSamplesPerSec, bitRate, in.nChannels, 0, 0) != IIS_MP3S_ENC_OK ||
        IIS_Mp3sEnc_Init(m_encoder, &m_nSamplesNext) != IIS_MP3S_ENC_OK) {
        m_log.LogString("MP3s Encoder failed to open: rate=%u bitrate=%u channels=%u", unsigned(in.nSamplesPerSec),
                        unsigned(bitRate), unsigned(in.nChannels));
        free_kit();
        m_nSamplesNext = 0;
        return false;
    }
    // The first demand is a whole frame. It is kept because transform recognises a half-filled
    // frame by a later demand smaller than this.
    m_frameSize = m_nSamplesNext;
    // The queue divides by the frame size and by rate times channels, so these values must be in
    // place before the first Enque of the run.
    m_queue.m_SampleRate = int(in.nSamplesPerSec);
    m_queue.m_MP3FrameSize = int(m_frameSize);
    m_queue.m_Channels = int(in.nChannels);
    const IIS_MP3S_ENC_INFO* info = IIS_Mp3sEnc_GetInfo(m_encoder);
    m_log.LogString("MP3s Encoder Settings:");
    m_log.LogString("\tEncoding Channels:%d", int(in.nChannels));
    m_log.LogString("\tBit bit rate:%f kBit/s", double(bitRate) / 1000.0);
    m_log.LogString("\tOutput sampling rate:%d Hz", info ? int(info->nSampleRate) : 0);
    check(info && info->nSampleRate == in.nSamplesPerSec, "filter", __LINE__, "sampleRate == mp3sEncInfo.nSampleRate");
    return true;
}

// The checks report and carry on; the answer depends on the length alone. A header that disagrees
// with the connection still yields its frame, while one without a computable length gives false
// and ends the caller's walk.
bool Filter::header_checks(const BYTE* p, int size, int& length, REFERENCE_TIME& duration) const {
    length = 0;
    duration = 0;
    if (!p || size < 5) return false;
    mpeg_audio::Header h;
    mpeg_audio::read_header(p, size_t(size), h);
    // Together with the next check this covers the eleven set bits of the MPEG sync word: eight in
    // the first byte, three at the top of the second.
    check(p[0] == 0xFF, "filter", __LINE__, "*q == 0xFF");
    check((p[1] >> 5) == 0x7, "filter", __LINE__, "(*q >> 5) == 0x7");
    check(h.version != mpeg_audio::kReservedVersion, "filter", __LINE__, "v != 1");
    check(h.layer == mpeg_audio::kLayer3, "filter", __LINE__, "layer == 1");
    check(DWORD(h.sample_rate) == m_inpin.wfx().Format.nSamplesPerSec, "filter", __LINE__,
          "DWORD(sampling_rate) == m_inpin.m_connection_wfx.Format.nSamplesPerSec");
    // A reserved or free-format index has no length: the walk must end, not divide by zero.
    length = mpeg_audio::frame_length(h);
    duration = mpeg_audio::frame_duration(h);
    return length > 0;
}

// A length beyond size is reported but still returned, so the caller has to compare it with the
// bytes it has before using the frame.
int Filter::GetFrameLength(const BYTE* p, int size) const {
    int length = 0;
    REFERENCE_TIME duration = 0;
    if (!header_checks(p, size, length, duration)) return 0;
    check(length <= size, "filter", __LINE__, "len >= size");
    return length;
}

// The result of header_checks is passed over on purpose of the signature: success here means a
// positive duration, whatever the length was.
bool Filter::GetMP3FrameDuration(REFERENCE_TIME& duration, const BYTE* p, int size) const {
    int length = 0;
    duration = 0;
    if (!p || size < 5) return false;
    header_checks(p, size, length, duration);
    return duration > 0;
}

void Filter::mp3_frame_info(const BYTE* p, int size) const {
    if (!m_log.IsOpen()) return;
    if (!p || size < 5) {
        m_log.LogString("No header or payload");
        return;
    }
    int length = 0;
    REFERENCE_TIME duration = 0;
    header_checks(p, size, length, duration);
    if (length != size) m_log.LogString("Diff size[%d]/len[%d]", length, size);
    // This is the padding bit of the MPEG audio header; the output type made by mp3_format
    // announces padding off.
    if (p[2] & 2) m_log.LogString("Padding is ON.");
}

// PCM is cut into batches of the size the kit asks for, converted to float and encoded; the bytes
// that come back are split at frame headers, and each frame is stamped from the front of m_queue
// and sent on. S_FALSE means the kit or the output connection was not usable, failure codes come
// from the output buffer or the downstream Receive, and either one abandons the rest of this
// sample.
HRESULT Filter::transform(IMediaSample* sample) {
    Lock lock(this->lock(), kInfinite);
    if (stopped()) return VFW_E_WRONG_STATE;

    const WAVEFORMATEX& in = m_inpin.wfx().Format;
    const WAVEFORMATEX& out = m_outpin.wfx().Format;
    check(in.nChannels == out.nChannels, "filter", __LINE__, "wfx_in.nChannels == wfx_out.nChannels");
    check(in.nSamplesPerSec == out.nSamplesPerSec, "filter", __LINE__, "wfx_in.nSamplesPerSec == wfx_out.nSamplesPerSec");
    check(out.nAvgBytesPerSec != 0, "filter", __LINE__, "wfx_out.nAvgBytesPerSec");

    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    BYTE* data = nullptr;
    const HRESULT got = sample->GetPointer(&data);
    check(SUCCEEDED(got) && data, "filter", __LINE__, "SUCCEEDED(hr) && buf_in");
    // Without a buffer there is nothing to read, whatever length the sample claims.
    const long length = data ? std::max<long>(0, sample->GetActualDataLength()) : 0;
    REFERENCE_TIME st = 0, et = 0;
    sample->GetTime(&st, &et);
    check(st <= et, "filter", __LINE__, "st <= et");
    // Counts 16-bit values over both channels, not sample pairs: 4608 bytes of stereo give 2304.
    // An odd last byte is ignored.
    const uint32_t n = uint32_t(length / 2);

    // Has to come before the queue is used, because it supplies the demand, the frame size and the
    // queue's parameters.
    if (!m_encoder && !open_kit()) return S_FALSE;

    // The head of this sample may only complete a frame begun in the one before.
    uint32_t previous = 0;
    // With a frame of 2304 values and a demand of 1000, the first 1000 values here finish the
    // earlier frame. A full demand of 2304 means no frame is half filled, giving 0.
    if (!m_queue.IsEmpty()) previous = m_nSamplesNext < m_frameSize ? m_nSamplesNext : 0;
    // A sample that ends inside the earlier frame starts no frame of its own and gets no node:
    // with 1000 wanted, 600 values are encoded but not queued.
    const bool queued = n > previous;
    if (queued) m_queue.Enque(st, et, long(n), long(previous));
    m_queue.PrintQueueNodes("Before Encoding");
    m_log.LogString("PCM arrived: st=%f et=%f len_in=%d", double(st) * kSecondsPer100ns, double(et) * kSecondsPer100ns,
                    int(length));
    CExecutionTime timer(&m_log, "Processing Time");

    int k = 1;
    uint32_t taken = 0, nInputSamples = 0, nInputSamplesLeft = 0;
    bool first = true;
    m_output.resize(kOutputBufferSize);
    for (;;) {
        m_log.LogString("PCM[%d]In- sample needed:%d", k, int(m_nSamplesNext));
        // A new batch is converted once the kit has used up the last one; otherwise the remainder
        // is offered again from where the kit stopped.
        if (nInputSamplesLeft == 0) {
            uint32_t c = m_nSamplesNext;
            // taken never exceeds n, so the unsigned subtraction cannot wrap. If 2304 are wanted
            // and 1000 remain, the batch is 1000 and the next sample supplies what is missing.
            if (n - taken < c) {
                c = n - taken;
                m_nSamplesNext = c;
            }
            if (m_floats.size() < c) m_floats.resize(c);
            const BYTE* src = data + size_t(taken) * 2;
            // The two bytes are joined low byte first, the cast to int16_t restores the sign, and
            // the factor is 1/32768: -32768 becomes -1.0 and 16384 becomes 0.5.
            for (uint32_t i = 0; i < c; ++i)
                m_floats[i] = float(int16_t(uint16_t(src[2 * i]) | uint16_t(src[2 * i + 1]) << 8)) * 0.000030517578125f;
            nInputSamples = nInputSamplesLeft = c;
            taken += c;
        }
        uint32_t outputBytes = 0;
        // Noted before the call, since the kit overwrites nInputSamplesLeft; comparing the two
        // afterwards shows whether it took anything.
        const uint32_t offered = nInputSamplesLeft;
        const int32_t result =
            IIS_Mp3sEnc_EncodeFrame(m_encoder, m_floats.data() + (nInputSamples - nInputSamplesLeft), &nInputSamplesLeft,
                                    &m_nSamplesNext, kOutputBufferSize, m_output.data(), &outputBytes);
        if (result != IIS_MP3S_ENC_OK) {
            m_log.LogString("MP3s Encoder failed: %d", int(result));
            return S_FALSE;
        }
        // ReduceSamples works on the newest node. Without a node for this sample it would charge
        // an earlier one.
        if (queued) m_queue.ReduceSamples(long(nInputSamples));
        // No output is normal while the kit is still gathering input. The sample is finished if
        // its PCM has all been handed over, else the next batch follows.
        if (outputBytes == 0) {
            if (taken == n) {
                m_log.LogString("PCM[%d] Encoded Successfully.", k);
                m_log.LogString("Data: nInputSamplesLeft=%d,m_nSamplesNext=%d", int(nInputSamplesLeft), int(m_nSamplesNext));
                break;
            }
            // A kit that takes nothing would have us spin; what it left is dropped.
            if (offered != 0 && nInputSamplesLeft == offered) break;
            continue;
        }

        const BYTE* p = m_output.data();
        int r = int(std::min(outputBytes, kOutputBufferSize));
        int f = 0;
        // Ends at an unreadable header, at a frame cut short, or when the bytes run out: 834 bytes
        // holding two frames of 417 leave r at 0, which GetFrameLength answers with 0.
        while ((f = GetFrameLength(p, r)) > 0 && f <= r) {
            mp3_frame_info(p, f);
            if (!m_outpin.meminput() || !m_outpin.memalloc()) return S_FALSE;
            IMediaSample* o = nullptr;
            HRESULT hr = output_buffer(&o);
            if (FAILED(hr)) return hr;
            IMemInputPin* down = m_outpin.meminput();
            // output_buffer lets go of the filter lock while it waits, so a stop may have freed
            // the kit in between. The buffer just obtained must still be released.
            if (!m_encoder) {  // given back meanwhile
                o->Release();
                return S_FALSE;
            }
            const LONG size = o->GetSize();
            check(size >= 2048, "filter", __LINE__, "len >= 2048");
            check(size >= f, "filter", __LINE__, "len >= FrameLength");

            REFERENCE_TIME t = 0, d = 0;
            // The front node holds the start of the next frame. Moving it on by this frame's
            // duration places the following frame of the same PCM directly behind it; this must
            // precede IncrementMp3FrameCount, which may remove the node. With an empty queue t
            // stays 0.
            check(m_queue.GetTimestamp(t), "filter", __LINE__, "bOK");
            check(GetMP3FrameDuration(d, p, f), "filter", __LINE__, "bOK");
            m_queue.SetTimestamp(t + d);

            BYTE* dst = nullptr;
            o->GetPointer(&dst);
            if (size < f || !dst) {
                // A frame never goes into a sample that cannot hold it; it is lost, and its time
                // passes so later frames keep their places.
                o->Release();
                m_log.LogString("MP3[%d] dropped: len=%d does not fit %d", k, f, int(size));
                m_queue.IncrementMp3FrameCount(1);
                ++k;
                p += f;
                r -= f;
                continue;
            }
            std::memcpy(dst, p, size_t(f));
            o->SetActualDataLength(f);
            REFERENCE_TIME stop = t + d;
            o->SetTime(&t, &stop);
            // Buffers can be reused, so properties are written even where there is nothing to
            // tell: no media time, no change of type.
            o->SetMediaTime(nullptr, nullptr);
            o->SetMediaType(nullptr);
            o->SetPreroll(FALSE);
            o->SetSyncPoint(TRUE);
            // The mark goes on the first frame actually delivered; a dropped frame leaves first
            // set, so the mark is not lost with it.
            o->SetDiscontinuity(first && discontinuity);
            first = false;
            hr = down->Receive(o);
            o->Release();
            m_log.LogString("MP3[%d]Out- st=%f et=%f len=%d", k, double(t) * kSecondsPer100ns,
                            double(stop) * kSecondsPer100ns, f);
            // The frame has left either way: count it, so later frames stay matched to their PCM.
            m_queue.IncrementMp3FrameCount(1);
            if (FAILED(hr)) {
                m_log.LogString("Receive Failed!");
                return hr;
            }
            char title[64];
            std::snprintf(title, sizeof title, "After Encoding Mp3 Frame[%d]", k);
            m_queue.PrintQueueNodes(title);
            // m_lastOutput holds the latest start time sent so far. It serves this log line and
            // does not correct the stamp.
            if (m_lastOutput > t)
                m_log.LogString("MP3[%d]Out with Backward timestamp- st=%f et=%f len=%d", k,
                                double(t) * kSecondsPer100ns, double(stop) * kSecondsPer100ns, f);
            else
                m_lastOutput = t;
            ++k;
            p += f;
            r -= f;
        }
        if (taken == n) break;
    }
    m_log.LogString("PCM consumed.");
    return S_OK;
}

}  // namespace MP3Trans

namespace BrixFlvSDK {

HRESULT MP3TransCreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out) *out = nullptr;
    return MP3Trans::CreateInstance(nullptr, outer, iid, out);
}

}  // namespace BrixFlvSDK
