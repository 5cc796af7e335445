// The AAC encoder filter: PCM cut into 1024-frame packets, each encoded by the audio converter and
// delivered as one sample stamped with the time of its first value.
#include "audio_encoders/aac_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio_encoders/audio_types.h"
#include "audio_encoders/esds_reader.h"
#include "graph/media_type.h"

namespace AACTrans {

namespace AF = BrixFlvSDK::AudioFilter;
using AF::read_wave_format;
using AF::WaveFormat;
using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// Turns 16-bit PCM samples into AAC packets. Once the output format is stored, initConverter
// builds the converter from both pins' formats and sizes the holding buffer. The input pin then
// passes each sample to transform, which joins it to the PCM held from the last one, encodes each
// full packet through inInputDataProc and keeps the remainder. Lengths called values count single
// 16-bit numbers, not frames, so stereo has two per frame. The converter, the held PCM and its
// start time are shared state, and transform works on them under the filter lock.
constexpr double kSecondsPer100ns = 1.0 / 10000000.0;
constexpr ULONG kAacStatedSize = 20;  // WAVEFORMATEX with cbSize 0

WaveFormat aac_format(WORD channels, DWORD rate, DWORD bytesPerSecond) {
    WaveFormat w{};
    w.Format.wFormatTag = AF::kTagAac;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    w.Format.nAvgBytesPerSec = bytesPerSecond;
    w.Format.nBlockAlign = 1;
    w.Format.wBitsPerSample = 0;
    w.Format.cbSize = 0;
    return w;
}

// Reads a variable-size converter property into a malloc'ed block the caller frees.
void* read_property(AudioConverterRef c, AudioConverterPropertyID id, uint32_t& size, bool zero) {
    size = 0;
    if (AudioConverterGetPropertyInfo(c, id, &size, nullptr) != 0 || size == 0) return nullptr;
    void* block = zero ? std::calloc(size, 1) : std::malloc(size);
    if (!block) return nullptr;
    if (AudioConverterGetProperty(c, id, &size, block) != 0) {
        std::free(block);
        return nullptr;
    }
    return block;
}

}  // namespace

const AM_MEDIA_TYPE& Pin::preferred(int i) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<kaze::DS::MediaType> table = AF::offered_types({48000, 44100, 32000, 22050, 11025, 8000}, MEDIASUBTYPE_AAC);
    return AF::table_entry(table, i);
}

// Expects ranges in ascending order and looks at the first and last only. With minimums from 16000
// to 320000, a request for 8000 becomes 16000 and one for 400000 becomes 320000; a value in
// between is kept even if it matches no range.
uint32_t clamp_bit_rate(uint32_t requested, const AudioValueRange* ranges, size_t count) {
    if (!ranges || count == 0) return requested;
    if (ranges[0].mMinimum > double(requested)) requested = uint32_t(ranges[0].mMinimum);
    // The last range's minimum, not its maximum, is the ceiling.
    if (ranges[count - 1].mMinimum < double(requested)) requested = uint32_t(ranges[count - 1].mMinimum);
    return requested;
}

HRESULT CreateInstance(unsigned long* lockCount, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<Filter>(lockCount, outer, iid, out);
}

// ---- Pins ---------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter) : AF::EncoderInpin(filter, *filter) {}

HRESULT Inpin::receive(IMediaSample* sample) {
    const HRESULT hr = static_cast<Filter*>(m_filter)->transform(sample);
    // Success codes are folded into S_OK, while failures go upstream unchanged.
    return hr < 0 ? hr : S_OK;
}

Outpin::Outpin(Filter* filter) : AF::EncoderOutpin(filter, *filter) {}

// The cast holds because the constructor takes a Filter pointer and hands that same object to the
// base.
Filter& Outpin::owner() const { return *static_cast<Filter*>(m_filter); }

void Outpin::set_codec_type(WORD channels, DWORD rate, DWORD bytesPerSecond) {
    const WaveFormat w = aac_format(channels, rate, bytesPerSecond);
    set_connection_type(AF::wave_type(MEDIASUBTYPE_AAC, 1, &w, kAacStatedSize), kAacStatedSize);
    m_name = L"AAC";
}

// The subtype is not tested here, so a wave type other than AAC can pass; store_format treats that
// case separately.
HRESULT Outpin::check_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    if (!AF::is_wave_audio(mt) || !read_wave_format(mt, w)) return VFW_E_INVALIDMEDIATYPE;
    if (owner().bad_samplerate(w.Format.nSamplesPerSec) || (w.Format.nChannels != 1 && w.Format.nChannels != 2))
        return VFW_E_INVALIDMEDIATYPE;
    return S_OK;
}

void Outpin::store_format(const AM_MEDIA_TYPE& mt) {
    WaveFormat w{};
    read_wave_format(mt, w);
    if (mt.subtype == MEDIASUBTYPE_AAC) {
        // Only channels, rate and byte rate are carried over; the other fields are rebuilt by
        // aac_format, so extra data after the proposed format is dropped.
        set_codec_type(w.Format.nChannels, w.Format.nSamplesPerSec, w.Format.nAvgBytesPerSec);
        return;
    }
    // Another subtype keeps the type the output had, stating the whole record.
    m_connection_mt.cbFormat = AF::kWaveFormatSize;
}

// Runs after the format is stored because initConverter takes the bit rate from the output pin's
// format. A converter that cannot be built makes this step fail.
HRESULT Outpin::format_stored() { return owner().initConverter(); }

int Outpin::capability_count() const { return int(capabilities(owner().m_profile).size()); }

// Follows the converter's largest packet, so the value can change after initConverter. transform
// checks each output buffer against the same two limits.
LONG Outpin::min_buffer_size() const { return std::max<LONG>(2048, LONG(owner().m_nMaxOutPacLen)); }

// `index` must be below capability_count, as the row lookup has no bounds check. The caller
// supplies the format block in `mt`, and the copy is cut to its size. Bit rates are stored as
// bytes per second: 128000 becomes 16000.
void Outpin::stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) {
    const Capability& row = capabilities(owner().m_profile)[size_t(index)];
    mt.subtype = MEDIASUBTYPE_AAC;
    mt.lSampleSize = 1;
    const WaveFormat w = aac_format(WORD(row.channels), DWORD(row.sample_rate), DWORD(row.bit_rate / 8));
    std::memcpy(mt.pbFormat, &w, std::min<size_t>(sizeof w, mt.cbFormat));
    caps = AF::audio_caps(2, 1, 22050, 48000);
}

// ---- Filter -------------------------------------------------------------------------------

Filter::Filter(unsigned long* lockCount, IUnknown* outer)
    : Base(lockCount, outer,
           SourceNames{"aactranslib/FilterAACTrans", "aactranslib/PinAACTrans", "aactranslib/PinInputAacTrans",
                       "aactranslib/PinOutputAacTrans"}),
      m_inpin(this),
      m_outpin(this) {
    // The pins are members, already constructed when the base receives their addresses.
    set_pins(&m_inpin, &m_outpin);
    m_log.init("AACtrans.txt", L"Audio/AAC", false);
}

Filter::~Filter() { dispose_converter(); }

void* Filter::face(REFIID iid) { return iid == IID_IAACParams ? static_cast<IAACparams*>(this) : nullptr; }

// Hands out a pointer into m_config without copying. The caller must not free it, and it goes
// stale when initConverter next clears or refills the vector.
HRESULT Filter::GetAACConfig(int& length, char*& config) {
    if (m_config.empty()) return E_FAIL;
    length = int(m_config.size());
    config = m_config.data();
    return S_OK;
}

// With `enable` equal to 1 the profile is first reset to none and set again only if the system
// lists an encoder for it, so a failed request also loses the earlier choice. With another value
// nothing changes, and the result tells whether a usable profile is already held. A live converter
// is not rebuilt here.
HRESULT Filter::SetAACParams(long enable, long profile) {
    if (enable == 1) {
        m_profile = kProfileNone;
        const AudioFormatID wanted = profile == kProfileLC     ? kAudioFormatMPEG4AAC
                                     : profile == kProfileHE   ? kAudioFormatMPEG4AAC_HE
                                     : profile == kProfileHEv2 ? kAudioFormatMPEG4AAC_HE_V2
                                                               : 0;
        uint32_t size = 0;
        if (wanted && AudioFormatGetPropertyInfo(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size) == 0 && size) {
            auto* ids = static_cast<AudioFormatID*>(std::malloc(size));
            if (ids && AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs, 0, nullptr, &size, ids) == 0) {
                for (uint32_t i = 0; i < size / sizeof(AudioFormatID); ++i)
                    if (ids[i] == wanted) m_profile = profile;
            }
            std::free(ids);
        }
    }
    return m_profile == kProfileNone ? E_FAIL : S_OK;
}

void Filter::dispose_converter() {
    if (m_converter) AudioConverterDispose(m_converter);
    // Cleared so that a second call does nothing and transform can see that there is no converter.
    m_converter = nullptr;
}

// Starts from nothing: the old converter, held PCM and configuration go first, so no state from an
// earlier format survives. Each later failure disposes of the partly configured converter, after
// which transform accepts samples and drops them.
HRESULT Filter::initConverter() {
    dispose_converter();
    m_pcm.clear();
    m_fill = 0;
    m_config.clear();

    const WAVEFORMATEX& in = m_inpin.wfx().Format;
    // The input is described as packed signed 16-bit PCM with one frame per packet, so bytes per
    // packet and per frame are both 2 x channels: 4 for stereo.
    m_in = AudioStreamBasicDescription{double(in.nSamplesPerSec),
                                       kAudioFormatLinearPCM,
                                       kLinearPCMFormatFlagIsSignedInteger | kLinearPCMFormatFlagIsPacked,
                                       2u * in.nChannels,
                                       1,
                                       2u * in.nChannels,
                                       in.nChannels,
                                       16,
                                       0};
    const AudioFormatID id = m_profile == kProfileLC     ? kAudioFormatMPEG4AAC
                             : m_profile == kProfileHE   ? kAudioFormatMPEG4AAC_HE
                             : m_profile == kProfileHEv2 ? kAudioFormatMPEG4AAC_HE_V2
                                                         : 0;
    m_out = AudioStreamBasicDescription{double(in.nSamplesPerSec), id, 0, 0, 1024, 0, in.nChannels, 0, 0};
    if (!id) return E_FAIL;

    auto fail = [this](const char* step) {
        m_log.LogString("Converter set-up failed: %s", step);
        dispose_converter();
        m_config.clear();
        return E_FAIL;
    };
    if (AudioConverterNew(&m_in, &m_out, &m_converter) != 0) {
        // The handle is cleared before fail runs, so that dispose_converter does not release
        // something that was never created.
        m_converter = nullptr;
        return fail("AudioConverterNew");
    }
    const uint32_t quality = 127, mode = 2;
    if (AudioConverterSetProperty(m_converter, kAudioConverterCodecQuality, sizeof quality, &quality) != 0)
        return fail("quality");
    if (AudioConverterSetProperty(m_converter, kAudioCodecPropertyBitRateControlMode, sizeof mode, &mode) != 0)
        return fail("bit-rate mode");

    uint32_t size = 0;
    auto* ranges = static_cast<AudioValueRange*>(read_property(m_converter, kAudioConverterApplicableEncodeBitRates, size, false));
    if (!ranges || size < sizeof(AudioValueRange)) {
        std::free(ranges);
        return fail("applicable bit rates");
    }
    // The clamped rate goes to the converter only; the stated byte rate stays what was set.
    const uint32_t bitRate = clamp_bit_rate(m_outpin.wfx().Format.nAvgBytesPerSec * 8, ranges, size / sizeof(AudioValueRange));
    std::free(ranges);
    m_log.LogString("Bit rate=%u", unsigned(bitRate));
    if (AudioConverterSetProperty(m_converter, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate) != 0)
        return fail("bit rate");

    // `size` carries the buffer's capacity in and the written length out, so it is set again
    // before each query. The descriptions are read back because later sizes and times must follow
    // what the converter actually uses.
    size = sizeof m_in;
    if (AudioConverterGetProperty(m_converter, kAudioConverterCurrentInputStreamDescription, &size, &m_in) != 0)
        return fail("input description");
    size = sizeof m_out;
    if (AudioConverterGetProperty(m_converter, kAudioConverterCurrentOutputStreamDescription, &size, &m_out) != 0)
        return fail("output description");
    size = sizeof m_nMaxOutPacLen;
    if (AudioConverterGetProperty(m_converter, kAudioConverterPropertyMaximumOutputPacketSize, &size, &m_nMaxOutPacLen) != 0)
        return fail("maximum packet size");

    auto* cookie = static_cast<BYTE*>(read_property(m_converter, kAudioConverterCompressionMagicCookie, size, true));
    if (!cookie) return fail("magic cookie");
    BYTE* config = nullptr;
    int length = 0;
    ReadESDSDescExt(cookie, size, &config, &length, 0);
    std::free(cookie);
    // A cookie without a decoder configuration does not fail the set-up; m_config stays empty and
    // GetAACConfig reports E_FAIL.
    if (config && length > 0) m_config.assign(config, config + length);
    std::free(config);

    // Bytes for 1024 frames, divided by 2 bytes per value: mono gives 1024 values and stereo 2048.
    m_samplesPerPacket = int(1024 * m_in.mBytesPerFrame / 2);
    m_pcm.assign(size_t(m_samplesPerPacket), 0);
    m_fill = 0;
    return S_OK;
}

// Resetting the fill count is enough to discard held PCM, since m_pcm is read only up to m_fill
// before being overwritten.
void Filter::prepare() {
    m_lastPacketTime = 0;
    m_fill = 0;
    m_heldStart = 0;
}

HRESULT Filter::initialize() {
    Lock lock(this->lock(), kInfinite);
    prepare();
    return S_OK;
}

// Called by the converter from inside AudioConverterFillComplexBuffer. It lends the packet in
// m_packet without copying, so that memory must stay unchanged until the fill call returns. For
// stereo, 2048 values are 4096 bytes, or 1024 input packets of 4 bytes.
OSStatus Filter::inInputDataProc(AudioConverterRef, uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
                                 AudioStreamPacketDescription**, void* inUserData) {
    auto* f = static_cast<Filter*>(inUserData);
    ioData->mBuffers[0].mNumberChannels = f->m_in.mChannelsPerFrame;
    ioData->mBuffers[0].mData = const_cast<int16_t*>(f->m_packet);
    ioData->mBuffers[0].mDataByteSize = uint32_t(f->m_samplesPerPacket) * 2;
    *ioNumberDataPackets = f->m_in.mBytesPerPacket ? uint32_t(f->m_samplesPerPacket) * 2 / f->m_in.mBytesPerPacket : 0;
    return 0;
}

// Time of value `v` counted from `start`, in 100 ns units. Stereo at 48000 Hz has 96000 values per
// second, so v = 960 gives start + 100000, which is 10 ms. A zero rate returns `start` instead of
// dividing by zero.
REFERENCE_TIME Filter::value_time(REFERENCE_TIME start, long long v) const {
    const long long valuesPerSecond = (long long)m_in.mBytesPerFrame * (long long)m_in.mSampleRate / 2;
    return valuesPerSecond > 0 ? start + v * 10000000LL / valuesPerSecond : start;
}

// Splits held and new PCM into packets, encodes and delivers them in order, then stores what is
// left. A stopped filter refuses the sample; a missing converter swallows it with S_OK.
HRESULT Filter::transform(IMediaSample* sample) {
    Lock lock(this->lock(), kInfinite);
    if (stopped()) return VFW_E_WRONG_STATE;
    if (!m_converter) return S_OK;

    const WAVEFORMATEX& in = m_inpin.wfx().Format;
    const WAVEFORMATEX& out = m_outpin.wfx().Format;
    check(in.nChannels == out.nChannels, "filter", __LINE__, "wfx_in.nChannels == wfx_out.nChannels");
    check(in.nSamplesPerSec == out.nSamplesPerSec, "filter", __LINE__, "wfx_in.nSamplesPerSec == wfx_out.nSamplesPerSec");
    check(out.nAvgBytesPerSec != 0, "filter", __LINE__, "wfx_out.nAvgBytesPerSec");

    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    check(data != nullptr, "filter", __LINE__, "buf_in");
    // A null buffer or negative length counts as no data, which keeps the counts below from going
    // negative.
    const long length = data ? std::max<long>(0, sample->GetActualDataLength()) : 0;
    REFERENCE_TIME st = 0, et = 0;
    sample->GetTime(&st, &et);
    check(st <= et, "filter", __LINE__, "st <= et");
    const long n = length / 2;
    const int16_t* values = reinterpret_cast<const int16_t*>(data);
    m_log.LogString("PCM arrived: st=%f et=%f len_in=%d", double(st) * kSecondsPer100ns, double(et) * kSecondsPer100ns,
                    int(length));
    CExecutionTime timer(&m_log, "Processing Time");

    const long S = m_samplesPerPacket;
    // With S = 1024, 300 values held and 2000 arriving, P is 2 and 252 values are left over.
    const long P = (m_fill + n) / S;
    const long rest = (m_fill + n) % S;
    if (P == 0) {
        // Only the first piece sets the start time; later pieces extend a packet that already has
        // one.
        if (m_fill == 0) m_heldStart = st;
        std::memcpy(m_pcm.data() + m_fill, values, size_t(n) * 2);
        m_fill += int(n);
        return S_OK;
    }

    // The duration of one packet of 1024 frames.
    const REFERENCE_TIME D = REFERENCE_TIME(S) * 2 * 10000000 / ((long long)m_in.mBytesPerFrame * (long long)m_in.mSampleRate);
    // `pcm` points into m_pcm or straight into the input sample, so neither may change until the
    // packets have been encoded.
    struct Packet {
        const int16_t* pcm;
        REFERENCE_TIME time;
    };
    std::vector<Packet> packets;
    packets.reserve(size_t(P));
    long used = 0;  // values of this sample in the packet list
    REFERENCE_TIME next = 0;
    if (m_fill > 0) {
        // P is at least 1 here, so the sample has enough values to complete the held packet. In
        // the example above, head is 1024 - 300 = 724.
        const long head = S - m_fill;
        std::memcpy(m_pcm.data() + m_fill, values, size_t(head) * 2);
        // A packet completed from held PCM starts where its first held value did.
        packets.push_back({m_pcm.data(), m_heldStart});
        used = head;
        // Timing returns to this sample's own clock after the completed packet, so an offset in
        // the held start time does not spread to the packets that follow.
        next = value_time(st, head);
    } else {
        packets.push_back({values, st});
        used = S;
        next = st + D;
    }
    // Starts at 1 because the first packet is already listed. Times advance by the whole-unit
    // duration D: 213333 for 48000 Hz.
    for (long k = 1; k < P; ++k, next += D, used += S) packets.push_back({values + used, next});

    bool first = true;
    for (const Packet& p : packets) {
        if (!m_outpin.meminput() || !m_outpin.memalloc()) return S_OK;
        IMediaSample* o = nullptr;
        const HRESULT hr = output_buffer(&o);
        if (FAILED(hr)) return hr;
        IMemInputPin* down = m_outpin.meminput();
        if (!m_converter) {  // given back meanwhile
            // Each path after a successful output_buffer must release the sample, or its buffer
            // would not return to the allocator.
            o->Release();
            return S_OK;
        }
        const LONG size = o->GetSize();
        check(size >= 2048, "filter", __LINE__, "len >= 2048");
        check(uint32_t(size) >= m_nMaxOutPacLen, "filter", __LINE__, "len >= m_nMaxOutPacLen");
        BYTE* dst = nullptr;
        o->GetPointer(&dst);
        // Set just before the fill call, as inInputDataProc reads it, and cleared straight after
        // so that no pointer into this input sample remains.
        m_packet = p.pcm;
        // One packet is requested; on return the field holds how many were produced.
        uint32_t count = 1;
        AudioBufferList list{};
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = m_in.mChannelsPerFrame;
        // Never more than the sample holds, nor more than a packet can be.
        list.mBuffers[0].mDataByteSize = std::min<uint32_t>(uint32_t(std::max<LONG>(0, size)), m_nMaxOutPacLen);
        list.mBuffers[0].mData = dst;
        AudioStreamPacketDescription description{};
        if (dst) AudioConverterFillComplexBuffer(m_converter, inInputDataProc, this, &count, &list, &description);
        m_packet = nullptr;
        // The outcome is judged by the packet count and the described size, not by the call's
        // status. Both start without a result, so a call that produces nothing sends nothing.
        if (!dst || count == 0 || description.mDataByteSize == 0) {
            // The converter is still filling its look-ahead: nothing to send.
            o->Release();
            continue;
        }
        o->SetActualDataLength(LONG(description.mDataByteSize));
        REFERENCE_TIME t = p.time, stop = p.time + D;
        o->SetTime(&t, &stop);
        o->SetMediaTime(nullptr, nullptr);
        o->SetMediaType(nullptr);
        o->SetPreroll(FALSE);
        o->SetSyncPoint(TRUE);
        // The flag goes on the first packet actually sent from this sample; packets that yield no
        // output leave `first` set.
        o->SetDiscontinuity(first && discontinuity);
        first = false;
        down->Receive(o);  // a refusal downstream does not stop the next packet
        m_lastPacketTime = t;
        o->Release();
        m_log.LogString("AAC Out- st=%f et=%f len=%u", double(t) * kSecondsPer100ns, double(stop) * kSecondsPer100ns,
                        unsigned(description.mDataByteSize));
    }

    // Must wait until the loop is done, because the first packet may still be read from m_pcm. In
    // the example, the 252 values starting at 1748 move to the front.
    std::memcpy(m_pcm.data(), values + (n - rest), size_t(rest) * 2);
    m_fill = int(rest);
    // The held remainder gets the time of its own first value, ready to stamp the packet it will
    // begin.
    m_heldStart = value_time(st, n - rest);
    m_log.LogString("PCM consumed.");
    return S_OK;
}

}  // namespace AACTrans

namespace BrixFlvSDK {

HRESULT AACTransCreateInstance(IUnknown* outer, REFIID iid, void** out) {
    // Cleared first so that the caller does not see an old pointer if creation fails.
    if (out) *out = nullptr;
    return AACTrans::CreateInstance(nullptr, outer, iid, out);
}

}  // namespace BrixFlvSDK
