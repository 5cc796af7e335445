// The H.264 encoder filter: settings, start and stop of the kit encoders, the per-frame encoding of
// every stream, the kit's output turned into FLV AVC packet bodies with composition-time offsets,
// and the in-step collection of ready samples.
#include "video_encoders/h264_encoder_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/system/system.h"
#include "graph/check.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;
using Settings = std::lock_guard<std::mutex>;

namespace {

constexpr LONG kInternalError = 0x8004;
constexpr uint32_t kYV12 = h264_fourcc('Y', 'V', '1', '2');
constexpr uint32_t kI420 = h264_fourcc('I', '4', '2', '0');
constexpr uint32_t kYUYV = h264_fourcc('Y', 'U', 'Y', 'V');

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void write_be(uint8_t* p, uint32_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k, v >>= 8) p[k] = uint8_t(v & 0xFF);
}

// An unsigned Exp-Golomb number starting at bit `*bit` of the `bytes` bytes at p; false when it
// would run past them.
bool decodeUExpGolomb(const uint8_t* p, std::size_t bytes, unsigned long* bit, uint32_t* value) {
    const unsigned long limit = static_cast<unsigned long>(bytes) * 8;
    auto read = [&](unsigned long b) { return (p[b / 8] >> (7 - b % 8)) & 1u; };
    unsigned zeros = 0;
    while (*bit < limit && read(*bit) == 0) {
        ++*bit;
        if (++zeros > 31) return false;
    }
    if (*bit >= limit) return false;
    ++*bit;  // the 1
    if (*bit + zeros > limit) return false;
    uint32_t v = 0;
    for (unsigned k = 0; k < zeros; ++k) v = v << 1 | read((*bit)++);
    *value = v + ((1u << zeros) - 1);
    return true;
}

// Slice types: P and SP are predicted reference pictures, B pictures wait for the next reference,
// and an I or SI slice outside an IDR unit is a reference picture too.
int slice_frame_type(uint32_t sliceType) {
    switch (sliceType) {
    case 0: case 5: case 3: case 8: case 2: case 7: case 4: case 9:
        return FilterH264Compressor::kReferencePicture;
    case 1: case 6:
        return FilterH264Compressor::kBPicture;
    default:
        return FilterH264Compressor::kNoPicture;
    }
}

}  // namespace

HRESULT CreateInstanceH264Compressor(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<FilterH264Compressor>(lockCounter, outer, iid, out);
}

FilterH264Compressor::FilterH264Compressor(long* lockCounter, IUnknown* outer)
    : EncoderFilter(lockCounter, outer), m_input(this) {
    for (int i = 0; i < kMaxStreams; ++i) {
        m_frameRates[i] = 15.0;
        m_levels[i] = 31;
        m_keyIntervals[i] = 33;
    }
    m_input.update_mediatypes();
}

FilterH264Compressor::~FilterH264Compressor() {
    m_input.StopWorkerThread();
    drop_encoders();
}

void* FilterH264Compressor::face(REFIID iid) {
    return iid == IID_H264Compressor ? static_cast<IH264Compressor*>(this) : nullptr;
}

void FilterH264Compressor::offered_output_types(std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE* in) const {
    if (in)
        list.emplace_back(MEDIASUBTYPE_FLV7, kaze::ds_width(*in), kaze::ds_height(*in), kaze::ds_framerate(*in));
    else
        list.emplace_back(MEDIASUBTYPE_FLV7, 0, 0, 0);
}

// ---- the interface ------------------------------------------------------------------------

namespace {

// Stores entries in order and stops at the first refused one; the counts stay within the ten
// streams the tables hold.
template <class T, class Accept>
HRESULT store_entries(int n, const T* from, T* to, Accept accept) {
    if (!from) return E_POINTER;
    if (n < 0 || n > EncoderFilter::kMaxStreams) return E_INVALIDARG;
    for (int i = 0; i < n; ++i) {
        if (!accept(from[i])) return E_FAIL;
        to[i] = from[i];
    }
    return S_OK;
}

}  // namespace

HRESULT FilterH264Compressor::set_OutputStreams(int n) {
    if (n <= 0 || n > kMaxStreams) return E_FAIL;
    Settings hold(settings_lock());
    m_Streams = n;
    return S_OK;
}

HRESULT FilterH264Compressor::set_TargetBitRates(int n, int* kbps) {
    Settings hold(settings_lock());
    return store_entries(n, kbps, m_bitrates, [](int v) { return v > 0; });
}

template <class T>
static HRESULT read_entry(std::mutex& lock, int streams, int i, const T* table, T* out) {
    std::lock_guard<std::mutex> hold(lock);
    if (!out || i < 0 || i >= streams) return E_POINTER;
    *out = table[i];
    return S_OK;
}

HRESULT FilterH264Compressor::get_TargetBitRate(int stream, int* kbps) {
    return read_entry(settings_lock(), streams(), stream, m_bitrates, kbps);
}

HRESULT FilterH264Compressor::set_TargetBitRatesDynamic(int, int* kbps, bool) {
    if (!kbps) return E_POINTER;
    if (kbps[0] <= 0) return E_INVALIDARG;
    Settings hold(settings_lock());
    m_bitrates[0] = kbps[0];
    m_bitrateChanged = true;
    return S_OK;
}

HRESULT FilterH264Compressor::set_FrameRates(int n, double* fps) {
    Settings hold(settings_lock());
    return store_entries(n, fps, m_frameRates, [](double v) { return v > 0; });
}

HRESULT FilterH264Compressor::get_FrameRate(int stream, double* fps) {
    return read_entry(settings_lock(), streams(), stream, m_frameRates, fps);
}

HRESULT FilterH264Compressor::set_OutputFrameRateDynamic(int, int percent) {
    set_frame_rate_limit(percent);
    return S_OK;
}

HRESULT FilterH264Compressor::get_EncoderFramerateCurr(double& fps) {
    fps = encoder_framerate_curr();
    return S_OK;
}
HRESULT FilterH264Compressor::get_EncoderFramerateAvg(double& fps) {
    fps = encoder_framerate_avg();
    return S_OK;
}
HRESULT FilterH264Compressor::get_EncoderDroppedFrameCurr(double& frames) {
    frames = encoder_dropped_curr();
    return S_OK;
}
HRESULT FilterH264Compressor::get_EncoderDroppedFrameAvg(double& frames) {
    frames = encoder_dropped_avg();
    return S_OK;
}

HRESULT FilterH264Compressor::set_OutputVideoSizes(int n, tSize* sizes) {
    Settings hold(settings_lock());
    if (!sizes || n < 0 || n > m_Streams) return E_INVALIDARG;
    for (int i = 0; i < n; ++i) m_outputSizes[i] = EncoderSize{sizes[i].width, sizes[i].height};
    return S_OK;
}

HRESULT FilterH264Compressor::set_KeyFrameIntervals(int n, int* frames) {
    if (n < 0) return E_INVALIDARG;
    Settings hold(settings_lock());
    return store_entries(n, frames, m_keyIntervals, [](int v) { return v > 0; });
}

HRESULT FilterH264Compressor::get_KeyFrameInterval(int stream, int* frames) {
    return read_entry(settings_lock(), streams(), stream, m_keyIntervals, frames);
}

HRESULT FilterH264Compressor::set_Profiles(int n, H264Profiles* profiles) {
    Settings hold(settings_lock());
    return store_entries(n, profiles, m_profiles,
                         [](H264Profiles p) { return p == H264_BASELINE || p == H264_MAIN; });
}

HRESULT FilterH264Compressor::get_Profile(int stream, H264Profiles* profile) {
    return read_entry(settings_lock(), streams(), stream, m_profiles, profile);
}

HRESULT FilterH264Compressor::set_Levels(int n, H264Levels* levels) {
    Settings hold(settings_lock());
    return store_entries(n, levels, m_levels, [](H264Levels) { return true; });
}

HRESULT FilterH264Compressor::get_Level(int stream, H264Levels* level) {
    return read_entry(settings_lock(), streams(), stream, m_levels, level);
}

void FilterH264Compressor::setup_stream(CH264Encoder& e, int stream, double inputFps) {
    H264Profiles profile;
    H264Levels level;
    EncoderSize size;
    int32_t interval, kbps;
    double fps;
    {
        Settings hold(settings_lock());
        profile = m_profiles[stream];
        level = m_levels[stream];
        size = m_outputSizes[stream];
        interval = m_keyIntervals[stream];
        kbps = m_bitrates[stream];
        fps = m_frameRates[stream];
    }
    HRESULT hr = e.SetProfile(profile);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    KAZE_CHECK_TEXT(level >= 1, "SUCCEEDED(hr)");
    if (level >= 1) e.SetLevel(level);
    KAZE_CHECK_TEXT(size.width > 0 && size.height > 0, "SUCCEEDED(hr)");
    if (size.width > 0 && size.height > 0) e.SetWidthHeight(unsigned(size.width), unsigned(size.height));
    e.SetKeyFrameInterval(interval);
    // Kilobits to bits, within what the kit's signed 32-bit field holds.
    if (kbps != 0) e.SetBitrate(unsigned(std::min<int64_t>(int64_t(kbps) * 1000, INT32_MAX)));
    const double rate = inputFps > 0 ? inputFps : fps;
    KAZE_CHECK_TEXT(rate > 0, "SUCCEEDED(hr)");
    if (rate > 0) e.SetFrameRate(rate);
}

HRESULT FilterH264Compressor::get_AVCDecoderConfig(int stream, unsigned char** data, int* length) {
    if (!data || !length) return E_POINTER;
    if (stream < 0 || stream >= streams()) return E_INVALIDARG;
    double fps = 30.0;
    {
        Hold hold(lock(), kInfinite);
        const REFERENCE_TIME frame = kaze::ds_framerate(input_type());
        if (frame != 0) fps = 10000000.0 / double(frame);
    }
    // A temporary encoder of this stream's settings; it never gets a picture, so it sends nothing.
    CH264Encoder temporary(1, [](tUIDAndConfRecord, tCallbackInfo) {}, m_kit);
    setup_stream(temporary, stream, fps);
    uint8_t* bytes = nullptr;
    int n = 0;
    if (temporary.GetAVCDecoderConfig(bytes, n) != 0 || !bytes) {
        delete[] bytes;
        SendInternalErrorNotification();
        return E_FAIL;
    }
    *data = bytes;
    *length = n;
    return S_OK;
}

void FilterH264Compressor::SendInternalErrorNotification() {
    KAZE_CHECK_TEXT(graph(), "m_pFilterGraph");
    notify_graph(kInternalError, 0, 0);
}

// ---- start and stop -----------------------------------------------------------------------

HRESULT FilterH264Compressor::start_streaming() {
    restart_limit();
    m_input.restart();
    if (!primary_output().connected()) return VFW_E_NOT_CONNECTED;

    // The preview pictures the kit makes, in the preview connection's format; none without one.
    uint32_t previewFourcc = 0;
    if (preview_pin().connected()) {
        const GUID& sub = preview_pin().connection_type().subtype;
        if (sub == MEDIASUBTYPE_YV12) previewFourcc = kYV12;
        else if (sub == MEDIASUBTYPE_I420) previewFourcc = kI420;
        else if (sub == MEDIASUBTYPE_RGB32) previewFourcc = h264_fourcc('B', 'G', 'R', 'A');
        else if (sub == MEDIASUBTYPE_RGB24) previewFourcc = h264_fourcc('B', 'G', 'R', '3');
        else if (sub == MEDIASUBTYPE_YUY2) previewFourcc = h264_fourcc('Y', 'U', 'Y', '2');
        else if (sub == MEDIASUBTYPE_UYVY) previewFourcc = h264_fourcc('U', 'Y', 'V', 'Y');
        else return E_FAIL;
    }

    const REFERENCE_TIME frame = kaze::ds_framerate(input_type());
    m_frameRate = frame != 0 ? int32_t(10000000000LL / frame) : 30000;
    bool failed = false;
    {
        kaze::OS::Lock encoders(m_encoderLock, kInfinite);
        KAZE_CHECK_TEXT(m_ListEncoders.empty(), "m_ListEncoders.size() == 0");
        const int n = streams();
        for (int i = 0; i < n; ++i) {
            tEncoderInfo& info = m_ListEncoders[i];
            info.encoder = std::make_unique<CH264Encoder>(
                unsigned(i), [this](tUIDAndConfRecord r, tCallbackInfo c) { GetEncoderOutput(r, c); }, m_kit);
            setup_stream(*info.encoder, i, m_frameRate / 1000.0);
        }
        m_accepting = true;
        for (auto& [i, info] : m_ListEncoders) {
            // A stream without an encoder would never have a sample ready, and the streams leave in
            // step: the start fails, as the VP6 filter's does.
            if (FAILED(info.encoder->InitEncoder())) {
                KAZE_CHECK_TEXT(false, "SUCCEEDED(hr)");
                m_input.log().LogString("Encoder of stream %d could not start.", i + 1);
                failed = true;
                break;
            }
            int precision = 0;
            info.encoder->GetSubPelMode(&precision);
            m_input.log().LogString("Pixel precision for motion search(Index %d) = %d", i + 1, precision);
            if (previewFourcc) {
                const HRESULT hr = info.encoder->SetPreviewFourcc(previewFourcc);
                KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            }
        }
    }
    if (failed) {
        drop_encoders();
        return E_FAIL;
    }
    {
        Settings hold(settings_lock());
        m_bitrateChanged = false;
    }
    for (int n = 0; n < output_count(); ++n) output(n)->commit();
    if (preview_pin().connected()) preview_pin().commit();
    m_input.StartWorkerThread();
    return S_OK;
}

void FilterH264Compressor::stop_threads() { m_input.StopWorkerThread(); }

void FilterH264Compressor::stop_streaming() {
    drop_encoders();
    for (int n = 0; n < output_count(); ++n) output(n)->decommit();
    if (preview_pin().connected()) preview_pin().decommit();
}

void FilterH264Compressor::drop_encoders() {
    // What the kit still holds comes back while it closes; nothing will deliver it now.
    m_accepting = false;
    kaze::OS::Lock encoders(m_encoderLock, kInfinite);
    for (auto& [i, info] : m_ListEncoders) {
        if (info.encoder) info.encoder->UnInitialize();
        info.encoder.reset();
        for (tPair& pair : info.samples) pair.sample->Release();
    }
    m_ListEncoders.clear();
}

// ---- one frame ----------------------------------------------------------------------------

bool FilterH264Compressor::bitrate_change_pending() const {
    Settings hold(settings_lock());
    return m_bitrateChanged;
}

void FilterH264Compressor::reserve_decoder_config_buffer(int stream, IMediaSample* sample) {
    kaze::OS::Lock encoders(m_encoderLock, kInfinite);
    auto it = m_ListEncoders.find(stream);
    if (it == m_ListEncoders.end()) return;
    sample->AddRef();
    it->second.samples.push_back(tPair{sample, tSampleInfo{}, PlatformSystem::TimeGetCurrentTime()});
}

HRESULT FilterH264Compressor::transform(IMediaSample* const* in, IMediaSample* const* out,
                                        IMediaSample* const* configs, bool previewWanted, IMediaSample* preview,
                                        bool rateChange) {
    KAZE_CHECK_TEXT(in, "pmsIn");
    KAZE_CHECK_TEXT(out, "pmsOut");
    if (!in || !out) return E_POINTER;
    if (!m_accepting) return VFW_E_WRONG_STATE;
    int n;
    {
        kaze::OS::Lock encoders(m_encoderLock, kInfinite);
        n = int(m_ListEncoders.size());
    }
    // The encoders were made for the stream count at start; frames for another count wait for
    // the next start.
    if (n != streams()) return E_FAIL;

    // The input format the kit takes; anything else cannot be encoded.
    const GUID& sub = input_type().subtype;
    uint32_t fourcc = 0;
    if (sub == MEDIASUBTYPE_YV12) fourcc = kYV12;
    else if (sub == MEDIASUBTYPE_I420) fourcc = kI420;
    else if (sub == MEDIASUBTYPE_YUY2) fourcc = kYUYV;
    KAZE_CHECK_TEXT(fourcc, "(mtIn.subtype == MEDIASUBTYPE_YV12) || (mtIn.subtype == MEDIASUBTYPE_I420) || "
                            "(mtIn.subtype == MEDIASUBTYPE_YUY2) || (mtIn.subtype == MEDIASUBTYPE_YUYV)");
    if (!fourcc) return E_FAIL;

    std::vector<BYTE*> pictures(static_cast<std::size_t>(n), nullptr);
    std::vector<EncoderSize> sizes(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        EncoderOutputPin* pin = output(i);
        if (!pin || !in[i] || !out[i] || !output_size(i, sizes[std::size_t(i)])) return E_POINTER;
        AM_MEDIA_TYPE* changed = nullptr;
        if (out[i]->GetMediaType(&changed) == S_OK && changed) {
            pin->type() = *changed;
            kaze::ds_delete(changed);
        }
        BYTE* bufOut = nullptr;
        in[i]->GetPointer(&pictures[std::size_t(i)]);
        out[i]->GetPointer(&bufOut);
        KAZE_CHECK_TEXT(pictures[std::size_t(i)], "pBufferIn");
        KAZE_CHECK_TEXT(bufOut, "pBufferOut");
        if (!pictures[std::size_t(i)] || !bufOut) return E_POINTER;
        // The kit reads a whole picture of the stream's size: a smaller buffer is refused.
        const EncoderSize& s = sizes[std::size_t(i)];
        const std::size_t need = std::size_t(s.width) * std::size_t(s.height) * (fourcc == kYUYV ? 2 : 3) /
                                 (fourcc == kYUYV ? 1 : 2);
        if (in[i]->GetSize() < 0 || std::size_t(in[i]->GetSize()) < need) {
            m_input.log().LogString("Picture of stream %d holds %d bytes, fewer than a frame.", i, int(in[i]->GetSize()));
            return E_FAIL;
        }
    }

    REFERENCE_TIME start = 0, stop = 0;
    in[0]->GetTime(&start, &stop);

    // A new bit rate: stream 0's encoder starts again at it, after what it still held was sent.
    // The input pin decided on it when it reserved the slot for the new decoder configuration; a
    // change asked for since then waits for the next frame.
    // The slots for the decoder configurations come before this frame's pictures, and before
    // what a re-initialised encoder sends, so the configuration it sends first lands there.
    for (int i = 0; configs && i < n; ++i)
        if (configs[i]) reserve_decoder_config_buffer(i, configs[i]);

    if (rateChange) {
        int32_t kbps;
        {
            Settings hold(settings_lock());
            kbps = m_bitrates[0];
            m_bitrateChanged = false;
        }
        tEncoderInfo& info = m_ListEncoders.find(0)->second;
        // What the encoder still held comes out while it closes, numbered as before; the new
        // encoder numbers from this frame on.
        if (!info.encoder || FAILED(info.encoder->ReintWithNewParams(unsigned(std::min<int64_t>(int64_t(kbps) * 1000, INT32_MAX))))) {
            KAZE_CHECK_TEXT(false, "SUCCEEDED(hr)");
            SendInternalErrorNotification();
            return E_FAIL;
        }
        {
            kaze::OS::Lock encoders(m_encoderLock, kInfinite);
            restart_numbering(info);
        }
        int precision = 0;
        info.encoder->GetSubPelMode(&precision);
        m_input.log().LogString("(After re-initing encoder)Pixel precision for motion search(Index %d) = %d", 1, precision);
    }

    const int previewStream = preview_index();
    for (int i = 0; i < n; ++i) {
        {
            kaze::OS::Lock encoders(m_encoderLock, kInfinite);
            REFERENCE_TIME t0 = start, t1 = stop;
            HRESULT hr = out[i]->SetTime(&t0, &t1);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            hr = out[i]->SetDiscontinuity(FALSE);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            hr = out[i]->SetPreroll(in[0]->IsPreroll() == S_OK);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            out[i]->AddRef();
            tEncoderInfo& info = m_ListEncoders.find(i)->second;
            info.samples.push_back(tPair{out[i], tSampleInfo{}, PlatformSystem::TimeGetCurrentTime()});
            queue_input(info, start);
        }
        CH264Encoder* e = m_ListEncoders.find(i)->second.encoder.get();
        if (!e) continue;
        const EncoderSize& s = sizes[std::size_t(i)];
        // Reconstructed pictures only of the previewed stream, and only while something shows them.
        const bool previewed = i == previewStream && previewWanted;
        BYTE* buffer = nullptr;
        unsigned length = 0;
        if (previewed && preview) {
            preview->GetPointer(&buffer);
            KAZE_CHECK_TEXT(buffer, "pPreviewBuffer");
            length = unsigned(std::max<LONG>(preview->GetSize(), 0));
        }
        e->PutFrame(pictures[std::size_t(i)], s.width, s.height, fourcc, buffer, length, previewed);
        if (previewed && preview) {
            if (length > 0) preview->SetActualDataLength(LONG(length));
            preview->SetSyncPoint(length > 0);
        }
    }
    return S_OK;
}

// ---- the kit's output ---------------------------------------------------------------------

int FilterH264Compressor::FindFrameType(const uint8_t* p, long n) {
    for (;;) {
        if (!p || n <= 4) return kNoPicture;
        const int t = p[4] & 0x1F;
        if (t == 1) {
            unsigned long bit = 0;
            uint32_t firstMb = 0, sliceType = 0;
            const std::size_t bytes = std::size_t(n - 5);
            if (!decodeUExpGolomb(p + 5, bytes, &bit, &firstMb) || !decodeUExpGolomb(p + 5, bytes, &bit, &sliceType))
                return kNoPicture;
            return slice_frame_type(sliceType);
        }
        if (t == 5) return kIdrPicture;
        // A start code leads a single unit; a length leads one unit of many.
        const uint32_t length = be32(p);
        if (length == 1 || uint64_t(length) >= uint64_t(n - 4)) return kNoPicture;
        p += length + 4;
        n -= long(length) + 4;
    }
}

namespace {

// The millisecond an FLV time stamp gives a sample time (the multiplexer truncates alike).
int64_t stamp(REFERENCE_TIME t) { return t / 10000; }

void write_offset(IMediaSample* sample, int64_t offsetMs) {
    const uint32_t offset = uint32_t(std::clamp<int64_t>(offsetMs, 0, 0xFFFFFF));
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    if (p && sample->GetActualDataLength() >= 4) write_be(p + 1, offset, 3);
}

}  // namespace

void FilterH264Compressor::restart_numbering(tEncoderInfo& info) {
    info.base = info.inputCount;
    info.coded = 0;
    info.shift = -1;
}

bool FilterH264Compressor::settle(tEncoderInfo& info, tPair& pair) {
    const int64_t shows = pair.info.shows;
    if (shows >= info.inputCount) return false;
    // An input older than the ones kept is not asked for: pictures wait at most a few frames.
    const REFERENCE_TIME at = shows >= info.firstKept ? info.inputs[std::size_t(shows - info.firstKept)]
                              : info.inputs.empty()   ? 0
                                                      : info.inputs.front();
    REFERENCE_TIME start = 0, stop = 0;
    pair.sample->GetTime(&start, &stop);
    write_offset(pair.sample, stamp(at) - stamp(start));
    pair.info.bCttsApplied = true;
    return true;
}

void FilterH264Compressor::queue_input(tEncoderInfo& info, REFERENCE_TIME start) {
    info.inputs.push_back(start);
    ++info.inputCount;
    constexpr std::size_t kKept = 256;
    while (info.inputs.size() > kKept) {
        info.inputs.pop_front();
        ++info.firstKept;
    }
    info.pListSubSample.remove_if([&](tPair* pair) { return settle(info, *pair); });
}

void FilterH264Compressor::GetEncoderOutput(tUIDAndConfRecord record, const tCallbackInfo& chunk) {
    if (!m_accepting) return;
    const bool config = record.bConfRecord;
    if (!config && FindFrameType(chunk.pData, long(chunk.length)) == kNoPicture)
        return;  // parameter sets, delimiters, SEI: no sample of their own
    kaze::OS::Lock encoders(m_encoderLock, kInfinite);
    auto it = m_ListEncoders.find(int(record.uid));
    KAZE_CHECK_TEXT(it != m_ListEncoders.end(), "encoderInfo != m_ListEncoders.end()");
    if (it == m_ListEncoders.end()) return;
    tEncoderInfo& info = it->second;
    auto slot = std::find_if(info.samples.begin(), info.samples.end(), [](const tPair& p) { return !p.info.bEncoded; });
    if (slot == info.samples.end()) return;
    KAZE_CHECK_TEXT(chunk.length > 0, "false");
    if (chunk.length == 0) return;
    tPair& pair = *slot;
    BYTE* buffer = nullptr;
    pair.sample->GetPointer(&buffer);
    KAZE_CHECK_TEXT(buffer, "pOutBuffer");
    const LONG capacity = pair.sample->GetSize();
    const uint64_t need = config ? uint64_t(chunk.length) : uint64_t(chunk.length) + 4;
    // A unit larger than its sample is dropped: the sample goes out empty and keeps its times.
    const bool fits = buffer && capacity >= 0 && need <= uint64_t(capacity) && (config || chunk.length > 4);
    if (!fits) {
        ++m_droppedUnits;
        m_input.log().LogString("Stream[%d] unit of %u bytes does not fit a sample of %d bytes: dropped.",
                                int(record.uid) + 1, unsigned(chunk.length), int(capacity));
        pair.sample->SetActualDataLength(0);
    } else if (config) {
        std::memcpy(buffer, chunk.pData, chunk.length);
        pair.sample->SetActualDataLength(LONG(chunk.length));
    } else {
        buffer[0] = 1;
        write_be(buffer + 1, 0, 3);
        write_be(buffer + 4, chunk.length - 4, 4);
        std::memcpy(buffer + 8, chunk.pData + 4, chunk.length - 4);
        pair.sample->SetActualDataLength(LONG(chunk.length + 4));
    }
    const int nalType = chunk.length > 4 ? chunk.pData[4] & 0x1F : 0;
    pair.sample->SetSyncPoint(config || nalType == 5);
    pair.info.bEncoded = true;
    pair.info.latency = PlatformSystem::TimeGetElapsedTimeInMilliSec(pair.queued, PlatformSystem::TimeGetCurrentTime()) / 1000.0;
    if (config) {
        pair.info.bCttsApplied = true;
        return;
    }

    // The kit's times number the pictures of its encoder by input; without them a picture shows
    // the input it was coded for. The shift is the encoder's reordering depth (how far its first
    // picture's decoding runs ahead), at least one frame, and lifts a new encoder's pictures past
    // those its predecessor still had to show.
    const int64_t k = info.coded++;
    const int64_t pts = chunk.timed ? chunk.times.pts : k;
    const int64_t dts = chunk.timed ? chunk.times.dts : k;
    if (info.shift < 0) info.shift = std::max({int64_t(1), k - dts, info.lastShown + 1 - info.base - pts});
    pair.info.shows = info.base + pts + info.shift;
    info.lastShown = std::max(info.lastShown, pair.info.shows);
    if (pair.sample->GetActualDataLength() == 0 || !settle(info, pair)) {
        if (pair.sample->GetActualDataLength() == 0)
            pair.info.bCttsApplied = true;  // nothing goes out for it
        else
            info.pListSubSample.push_back(&pair);
    }
}

void FilterH264Compressor::take_ready(std::vector<std::vector<tReady>>& batches) {
    batches.clear();
    kaze::OS::Lock encoders(m_encoderLock, kInfinite);
    if (m_ListEncoders.empty()) return;
    // A stream's ready samples are those at the front of its list whose offsets are final.
    std::size_t m = std::numeric_limits<std::size_t>::max();
    for (const auto& [i, info] : m_ListEncoders) {
        std::size_t ready = 0;
        for (const tPair& pair : info.samples) {
            if (!pair.info.bEncoded || !pair.info.bCttsApplied) break;
            ++ready;
        }
        m = std::min(m, ready);
    }
    if (m == 0) return;
    batches.resize(m_ListEncoders.size());
    for (auto& [i, info] : m_ListEncoders) {
        std::vector<tReady>& batch = batches[std::size_t(i)];
        for (std::size_t k = 0; k < m; ++k) {
            tPair& front = info.samples.front();
            batch.push_back(tReady{front.sample, front.info.latency});
            info.samples.pop_front();
        }
    }
}

}  // namespace brixds
