// One VP6 codec instance on a thread of its own, and the driver messages that reach the codec.
#include "video_encoders/vp6_encoder_instance.h"

#include <cstring>

#include "base/system/assertion.h"
#include "vp6/driver/vp6_driver.h"

namespace brixds {

namespace {

// Runs a video codec through a single driver entry: settings, headers and frames become driver
// messages, and the caller's requests become steps on a worker thread. The sizes, both bitmap
// headers and settings are stored first, then the open request starts the codec with them. After
// that a frame's pointers are stored under the lock, the request is answered, and the compress
// writes lengths and flags through those pointers before arriving at the barrier. Setters just
// mark the settings dirty, and the next compress sends the whole block again. The codec handle is
// the shared sign of an open codec, and 0 makes a frame fail without reaching the driver's
// compress.
constexpr unsigned kRequestOpen = 1;
constexpr unsigned kRequestEncode = 2;
constexpr unsigned kRequestClose = 3;

constexpr uint32_t kVidc = MakeFourCC('v', 'i', 'd', 'c');
constexpr uint32_t kMessageTimestamp = 0x4097;
constexpr uint32_t kMessageGetReference = 0x4084;
constexpr uint32_t kMessageSetAlpha = 0x4094;
constexpr uint32_t kMessageGetAlpha = 0x4095;

// Logs a failed condition and carries on, so callers still need their own test where going on
// would be wrong.
#define VP6_CHECK(cond, text) ((cond) ? (void)0 : WriteToLog(__FILE__, __LINE__, text))

template <class T>
intptr_t P(T* p) {
    // Driver message parameters are integers, so structures travel as addresses. Most of them are
    // locals of the wrappers and are valid just until the driver call returns.
    return reinterpret_cast<intptr_t>(p);
}

// Into a zeroed field: at most all but its last byte, so the copy always ends in a terminator.
void copy_name(char (&dst)[kVP6NameSize], const char (&src)[Config::kNameSize]) {
    // Equal sizes let the bound taken from dst also keep strnlen inside src. A source with no
    // terminator loses its last character, and the zeroed last byte of dst ends it.
    static_assert(kVP6NameSize == Config::kNameSize);
    std::memcpy(dst, src, strnlen(src, sizeof dst - 1));
}

}  // namespace

VP6DriverEntry vp6_default_driver() { return &DriverProcVP6; }

// ---- the codec settings block -------------------------------------------------------------

void BuildCodecState(const Config& c, uint8_t (&block)[kVP6SetStateSize]) {
    static_assert(sizeof(VP6StateBlob) <= kVP6SetStateSize);
    // The message states more bytes than the blob fills, so the tail is zeroed here instead of
    // carrying stack contents to the driver.
    std::memset(block, 0, sizeof block);
    VP6StateBlob b{};
    b.fourcc = c.handler;
    b.kind = c.kind;
    VP6ConfigRecord& r = b.record;
    r.width = c.width;
    r.height = c.height;
    // An instance drives one codec for one stream, so of the per-stream arrays just entry 0 goes
    // into the record, here and for the quality and alpha fields.
    r.TargetBitRate = c.TargetBitRate[0];
    r.Quality = c.Quality[0];
    r.frameRateNumerator = c.frameRateNumerator;
    r.frameRateDenominator = c.frameRateDenominator;
    r.KeyFrameFrequency = c.KeyFrameFrequency;
    r.KeyFrameDataTarget = c.KeyFrameDataTarget;
    r.AutoKeyFrameEnabled = c.AutoKeyFrameEnabled;
    r.AutoKeyFrameThreshold = c.AutoKeyFrameThreshold;
    r.MinimumDistanceToKeyFrame = c.MinimumDistanceToKeyFrame;
    r.ForceKeyFrameEvery = c.ForceKeyFrameEvery;
    r.NoiseSensitivity = c.NoiseSensitivity;
    r.AllowDF = c.AllowDF;
    r.AllowSpatialResampling = c.AllowSpatialResampling;
    r.HScale = c.HScale;
    r.HRatio = c.HRatio;
    r.VScale = c.VScale;
    r.VRatio = c.VRatio;
    r.ScalingMode = c.ScalingMode;
    r.QuickCompress = c.QuickCompress;
    r.Speed = c.Speed;
    r.reserved92 = c.reserved180;
    r.FixedQ = c.FixedQ;
    r.StartingBufferLevel = c.StartingBufferLevel;
    r.OptimalBufferLevel = c.OptimalBufferLevel;
    r.DropFramesWaterMark = c.DropFramesWaterMark;
    r.ResampleDownWaterMark = c.ResampleDownWaterMark;
    r.ResampleUpWaterMark = c.ResampleUpWaterMark;
    r.OutputFrameRate = c.OutputFrameRate;
    r.ErrorResilientMode = c.ErrorResilientMode;
    r.reserved128[1] = c.reserved220;
    r.BestAllowedQ = c.BestAllowedQ;
    r.UnderShootPct = c.UnderShootPct;
    r.MaxAllowedDatarate = c.MaxAllowedDatarate;
    r.MaximumBufferSize = c.MaximumBufferSize;
    r.TwoPassVBREnabled = c.TwoPassVBREnabled;
    r.TwoPassVBRBias = c.TwoPassVBRBias;
    r.TwoPassVBRMaxSection = c.TwoPassVBRMaxSection;
    r.TwoPassVBRMinSection = c.TwoPassVBRMinSection;
    r.Mode = c.Mode;
    r.EndUsage = c.EndUsage;
    r.Sharpness = c.Sharpness;
    // Names are copied with their terminator and never read past the field.
    copy_name(r.FirstPassFile, c.FirstPassFile);
    copy_name(r.SecondName, c.SecondName);
    copy_name(r.ThirdName, c.ThirdName);
    r.DeleteFirstPassFiles = c.DeleteFirstPassFile;
    r.alphaTargetBitRate = c.alphaTargetBitRate[0];
    r.alphaQuality = c.alphaQuality[0];
    r.alphaAllowDF = c.alphaAllowDF[0];
    r.alphaNoiseSensitivity = c.alphaNoiseSensitivity[0];
    r.alphaSharpness = c.alphaSharpness[0];
    r.alphaBestAllowedQ = c.alphaBestAllowedQ[0];
    r.BufferUnits = c.field2060;
    // Built in a typed local and copied as bytes, because the block is a plain byte array with no
    // alignment promised for the record's fields.
    std::memcpy(block, &b, sizeof b);
}

// ---- the wrappers -------------------------------------------------------------------------

uintptr_t BRIXOpenWrap(VP6DriverEntry driver, uint32_t fccType, uint32_t fccHandler, uint32_t flags) {
    // There is no codec yet, so driver id and handle are both 0. The driver's answer is the handle
    // that the later messages carry.
    ICOPEN open{};
    open.dwSize = 36;
    open.fccType = fccType;
    open.fccHandler = fccHandler;
    open.dwFlags = flags;
    return uintptr_t(driver(0, 0, DRV_OPEN, 0, P(&open)));
}

// Answers 0 whatever the driver said, so a failed close can't be noticed by the caller.
intptr_t BRIXCloseWrap(VP6DriverEntry driver, uintptr_t handle) {
    driver(handle, 0, DRV_CLOSE, 0, 0);
    return 0;
}

// The last argument is ignored: the size sent is that of the block, not of the Config record.
intptr_t BRIXSetStateWrap(VP6DriverEntry driver, uintptr_t handle, const Config* settings, int32_t) {
    uint8_t block[kVP6SetStateSize];
    BuildCodecState(*settings, block);
    return driver(handle, 0, ICM_SETSTATE, P(block), kVP6SetStateSize);
}

intptr_t BRIXCompressBeginWrap(VP6DriverEntry driver, uintptr_t handle, const BITMAPINFO* in, BITMAPINFO* out) {
    // The driver gets copies. Changes it makes to the input header are dropped, while the output
    // header is written back even when the result reports failure.
    BITMAPINFO inCopy = *in;
    BITMAPINFO outCopy = *out;
    const intptr_t result = driver(handle, 0, ICM_COMPRESS_BEGIN, P(&inCopy), P(&outCopy));
    *out = outCopy;
    return result;
}

intptr_t BRIXCompress2Wrap(VP6DriverEntry driver, uintptr_t handle, uint32_t flags, int, BITMAPINFO** outHeaders,
                           void** outBuffers, const BITMAPINFO* inHeader, const void* inBuffer, uint32_t* chunkId,
                           uint32_t* flagsWord, int32_t frameNumber, uint32_t frameSize, uint32_t quality,
                           BITMAPINFO* prevHeader, void* prevFrame, int64_t time) {
    // Splits the 64-bit time into low word, then high word: 0x100000002 becomes {2, 1}. The stamp
    // goes out before the compress message it belongs to, and its own result is not looked at.
    int32_t stamp[2] = {int32_t(uint32_t(uint64_t(time))), int32_t(uint32_t(uint64_t(time) >> 32))};
    driver(handle, 0, kMessageTimestamp, P(stamp), sizeof stamp);
    // Just stream 0 is compressed; further headers and buffers are not touched. The copy is
    // written back after the driver returns, so if the driver throws, the caller's header still
    // holds the buffer capacity and can be used for a second try.
    BITMAPINFO outCopy = *outHeaders[0];
    BITMAPINFO inCopy = *inHeader;
    ICCOMPRESS c{};
    c.dwFlags = flags;
    c.lpbiOutput = &outCopy.bmiHeader;
    c.lpOutput = outBuffers[0];
    c.lpbiInput = &inCopy.bmiHeader;
    c.lpInput = inBuffer;
    c.lpckid = chunkId;
    c.lpdwFlags = flagsWord;
    c.lFrameNum = frameNumber;
    c.dwFrameSize = frameSize;
    c.dwQuality = quality;
    c.lpbiPrev = prevHeader ? &prevHeader->bmiHeader : nullptr;
    c.lpPrev = prevFrame;
    const intptr_t result = driver(handle, 0, ICM_COMPRESS, P(&c), 0x30);
    *outHeaders[0] = outCopy;
    return result;
}

intptr_t BRIXCompressEndWrap(VP6DriverEntry driver, uintptr_t handle) {
    return driver(handle, 0, ICM_COMPRESS_END, 0, 0);
}

intptr_t BRIXGetReferenceWrap(VP6DriverEntry driver, uintptr_t handle, const BITMAPINFO* header, void* buffer, int) {
    // The driver works on a copy, so the caller's header stays as it was; the picture goes
    // straight into the buffer.
    BITMAPINFO copy = *header;
    return driver(handle, 0, kMessageGetReference, P(&copy), P(buffer));
}

// One value serves both directions: it is the input when set is true and the place for the answer
// otherwise.
intptr_t BRIXEncodeAlphaWrap(VP6DriverEntry driver, uintptr_t handle, bool set, int32_t* value) {
    return driver(handle, 0, set ? kMessageSetAlpha : kMessageGetAlpha, P(value), 0);
}

// ---- CBrixVp6Encoder ----------------------------------------------------------------------

CBrixVp6Encoder::CBrixVp6Encoder(unsigned index, VP6FrameBarrier* barrier, VP6DriverEntry driver)
    : kaze::OS::Thread(false), m_index(index), m_driver(driver ? driver : vp6_default_driver()), m_pBarrier(barrier) {
    // The headers stay zero until SetRawBmiHeader and SetCompressedBmiHeader fill them, which has
    // to happen before InitEncoder, since opening passes them to the codec.
    std::memset(m_outputHeaders, 0, sizeof m_outputHeaders);
    std::memset(&m_inputHeader, 0, sizeof m_inputHeader);
    SetDefault();
}

CBrixVp6Encoder::~CBrixVp6Encoder() {
    // The body must return before the derived part goes; request 3 closes the codec on the way.
    Request(kRequestClose);
    // The order matters: ThreadProc is an override of this class, so the thread must be finished
    // before the members it uses are destroyed.
    Close();
    // A thread that never ran leaves nothing open; one that did closed its codec above.
    if (m_hBrix) DestroyBrixEncoder();
}

// Leaves the dirty flag clear, because opening the codec sends the whole record regardless of the
// flag. The frame count restarts, so the next frame is number 1.
void CBrixVp6Encoder::SetDefault() {
    config_instance_defaults(m_settings);
    m_streamLimit = 1;
    m_dirty = false;
    m_frames = 0;
}

// Stores the value without a range check. Several setters between two frames cost one settings
// message, since they share the flag.
HRESULT CBrixVp6Encoder::set_field(int32_t& field, int value) {
    field = value;
    m_dirty = true;
    return S_OK;
}

HRESULT CBrixVp6Encoder::GetWidthHeight(unsigned& width, unsigned& height) const {
    width = unsigned(m_settings.width);
    height = unsigned(m_settings.height);
    return S_OK;
}

HRESULT CBrixVp6Encoder::SetWidthHeight(const unsigned& width, const unsigned& height) {
    m_settings.width = int32_t(width);
    m_settings.height = int32_t(height);
    m_dirty = true;
    return S_OK;
}

// Reads and writes the numerator alone; the denominator keeps its value. With 30000 over 1001 in
// the record, the answer is 30000.
HRESULT CBrixVp6Encoder::GetFrameRate(long& rate) const {
    rate = m_settings.frameRateNumerator;
    return S_OK;
}

HRESULT CBrixVp6Encoder::SetFrameRate(long rate) { return set_field(m_settings.frameRateNumerator, int(rate)); }

HRESULT CBrixVp6Encoder::GetBitrate(int i, unsigned& rate) const {
    // Checked against the array size, not the current stream limit, so entries beyond the active
    // streams can be read too.
    if (i < 0 || i >= kStreams) return E_INVALIDARG;
    rate = unsigned(m_settings.TargetBitRate[i]);
    return S_OK;
}

HRESULT CBrixVp6Encoder::SetBitrates(int n, const unsigned* rates) {
    // The limit starts at 1, so two rates are refused until SetOutputStreams(2). Zero rates are
    // accepted, even with a null pointer, and still mark the settings dirty.
    if (n < 0 || n > m_streamLimit || (n > 0 && !rates)) return E_INVALIDARG;
    for (int i = 0; i < n; ++i) m_settings.TargetBitRate[i] = int32_t(rates[i]);
    m_dirty = true;
    return S_OK;
}

HRESULT CBrixVp6Encoder::GetQuantizerMax(int i, unsigned* q) const {
    if (i < 0 || i >= m_streamLimit || !q) return E_INVALIDARG;
    *q = unsigned(m_settings.Quality[i]);
    return S_OK;
}

HRESULT CBrixVp6Encoder::SetQuantizerMax(int n, const unsigned* q) {
    if (n < 0 || n > m_streamLimit || (n > 0 && !q)) return E_INVALIDARG;
    for (int i = 0; i < n; ++i) m_settings.Quality[i] = int32_t(q[i]);
    // Setting quantizer limits also resets FixedQ to 0, even when n is 0.
    m_settings.FixedQ = 0;
    m_dirty = true;
    return S_OK;
}

// Generates a setter that goes through set_field and a getter that refuses null. The two names may
// differ: MaximumBufferLevel is stored in MaximumBufferSize.
#define VP6_INT_FIELD(Name, field)                                                      \
    HRESULT CBrixVp6Encoder::Set##Name(int v) { return set_field(m_settings.field, v); } \
    HRESULT CBrixVp6Encoder::Get##Name(int* v) const {                                  \
        if (!v) return E_INVALIDARG;                                                   \
        *v = m_settings.field;                                                         \
        return S_OK;                                                                   \
    }
VP6_INT_FIELD(Mode, Mode)
VP6_INT_FIELD(EndUsage, EndUsage)
VP6_INT_FIELD(AllowDF, AllowDF)
VP6_INT_FIELD(NoiseSensitivity, NoiseSensitivity)
VP6_INT_FIELD(Speed, Speed)
VP6_INT_FIELD(MaximumBufferLevel, MaximumBufferSize)
VP6_INT_FIELD(OptimalBufferLevel, OptimalBufferLevel)
VP6_INT_FIELD(StartingBufferLevel, StartingBufferLevel)
#undef VP6_INT_FIELD

HRESULT CBrixVp6Encoder::SetForceKeyFrameInterval(int n) {
    // Giving an interval also switches automatic key frames on, whatever n is; nothing here
    // switches them off again.
    m_settings.AutoKeyFrameEnabled = 1;
    return set_field(m_settings.ForceKeyFrameEvery, n);
}

HRESULT CBrixVp6Encoder::GetForceKeyFrameInterval(int* n) const {
    if (!n) return E_INVALIDARG;
    *n = m_settings.ForceKeyFrameEvery;
    return S_OK;
}

HRESULT CBrixVp6Encoder::SetOutputStreams(int n) {
    // The arrays hold ten streams; a limit beyond them would let the setters write past them.
    if (n < 1 || n > kStreams) return E_INVALIDARG;
    // The record's count and m_streamLimit must stay equal. The limit bounds the loops and setters
    // here; the count is not part of the block sent to the codec.
    m_settings.streams = n;
    m_streamLimit = n;
    m_dirty = true;
    return S_OK;
}

// Takes the size from the settings, so SetWidthHeight must come first. Call this before
// InitEncoder: the height stored here keeps the settings' sign, and CreateBrixEncoder turns it
// negative on opening.
void CBrixVp6Encoder::SetRawBmiHeader(const BITMAPINFO& header) {
    m_inputHeader = header;
    m_inputHeader.bmiHeader.biWidth = m_settings.width;
    m_inputHeader.bmiHeader.biHeight = m_settings.height;
}

// Reads one header per active stream, so the array must hold as many as SetOutputStreams set. A
// later size change does not reach these stored copies.
void CBrixVp6Encoder::SetCompressedBmiHeader(const BITMAPINFO* headers) {
    for (int s = 0; s < m_streamLimit; ++s) {
        m_outputHeaders[s] = headers[s];
        m_outputHeaders[s].bmiHeader.biWidth = m_settings.width;
        m_outputHeaders[s].bmiHeader.biHeight = m_settings.height;
    }
}

HRESULT CBrixVp6Encoder::InitEncoder() {
    // A false from Start is accepted as long as a thread is running. If that thread is already
    // past its opening, request 1 is answered E_NOTIMPL.
    if (!Start() && !Running()) return E_FAIL;
    return HRESULT(Request(kRequestOpen));
}

HRESULT CBrixVp6Encoder::UnInitialize() {
    Request(kRequestClose);
    return S_OK;
}

bool CBrixVp6Encoder::take_frame(const unsigned char* in, unsigned key, unsigned char** out, unsigned long* sizes,
                                 unsigned long* flags, long long time) {
    // A null input is logged here and still handed over; OnCmdEncodeFrame then fails the frame and
    // arrives at the barrier as usual.
    VP6_CHECK(in, "pBufferIn");
    {
        // Just the pointers are kept, not the data, so the buffers and arrays must stay valid
        // until the barrier opens.
        kaze::OS::Lock hold(m_csSecond, kaze::OS::kInfinite);
        m_pBufferIn = in;
        m_key = key;
        m_pBuffersOut = out;
        m_pSizes = sizes;
        m_pFlags = flags;
        m_time = time;
    }
    // Counted before the compress, so the first frame carries number 1. A frame refused because no
    // thread runs is counted as well.
    ++m_frames;
    return Running();
}

HRESULT CBrixVp6Encoder::PutFrame(const unsigned char* in, unsigned key, unsigned char** out,
                                  unsigned long* sizes, unsigned long* flags, long long time) {
    // Only the thread's own reply says it took the frame; a thread that is not running answers
    // nothing (0 at once), so it is asked first.
    if (!take_frame(in, key, out, sizes, flags, time)) return E_FAIL;
    // S_OK means the frame was taken. Whether it compressed shows in the sizes and flags after the
    // barrier.
    return Request(kRequestEncode) == 0 ? S_OK : E_FAIL;
}

HRESULT CBrixVp6Encoder::EncodeFrameHere(const unsigned char* in, unsigned key, unsigned char** out,
                                         unsigned long* sizes, unsigned long* flags, long long time) {
    // Without a running thread there is no open codec to use, as for PutFrame.
    if (!take_frame(in, key, out, sizes, flags, time)) return E_FAIL;
    // Returns S_OK even for a failed compress, which is reported through a size of 0.
    OnCmdEncodeFrame(false);
    return S_OK;
}

HRESULT CBrixVp6Encoder::GetPreviewFrame(BITMAPINFO* header, unsigned char* buffer, int position) {
    // Uses the codec on the calling thread without a lock, so it belongs between frames. The
    // wrapper ignores the position.
    return BRIXGetReferenceWrap(m_driver, m_hBrix, header, buffer, position) == 0 ? S_OK : E_FAIL;
}

unsigned int CBrixVp6Encoder::ThreadProc() {
    for (;;) {
        // First stage: waits for the open request and turns away others, so no frame is accepted
        // before an attempt to open.
        const unsigned code = WaitRequest();
        if (code == kRequestOpen) break;
        // Closing an instance that never opened must not leave its owner waiting for the thread.
        if (code == kRequestClose) {
            Reply(0);
            return 0;
        }
        Reply(unsigned(E_UNEXPECTED));
    }
    const HRESULT opened = CreateBrixEncoder();
    VP6_CHECK(SUCCEEDED(opened), "SUCCEEDED(hr)");
    // The thread goes on to the second stage even after a failed open. The handle is then 0, so a
    // frame sent anyway fails but still arrives at the barrier.
    Reply(unsigned(SUCCEEDED(opened) ? S_OK : E_FAIL));
    for (;;) {
        const unsigned code = WaitRequest();
        if (code == kRequestEncode) {
            // Answered before the compress so that PutFrame returns at once and the caller can
            // work on other streams meanwhile.
            Reply(0);
            OnCmdEncodeFrame();
        } else if (code == kRequestClose) {
            // Closed before the reply, so the codec is gone by the time UnInitialize returns.
            DestroyBrixEncoder();
            Reply(0);
            return 0;
        } else {
            Reply(unsigned(E_NOTIMPL));
        }
    }
}

HRESULT CBrixVp6Encoder::CreateBrixEncoder() {
    m_hBrix = BRIXOpenWrap(m_driver, kVidc, kVP62Handler, ICMODE_COMPRESS);
    VP6_CHECK(m_hBrix, "m_hBrix");
    if (!m_hBrix) return E_FAIL;
    // Replaces whatever target the record held, and a later size change doesn't recompute it. For
    // 640 by 480 it is 1120 / 5 = 224; the division drops the remainder.
    m_settings.KeyFrameDataTarget = (m_settings.width + m_settings.height) / 5;
    BRIXSetStateWrap(m_driver, m_hBrix, &m_settings, int32_t(sizeof m_settings));
    // The codec has just received the full record, so the first frame need not send it again.
    m_dirty = false;
    // A codec that cannot begin is closed again, so no frame is ever compressed on it.
    auto fail = [this] {
        BRIXCloseWrap(m_driver, m_hBrix);
        // Clearing the handle makes later frames fail early and keeps DestroyBrixEncoder from
        // closing the codec a second time.
        m_hBrix = 0;
        return E_FAIL;
    };
    int32_t alpha = 0;
    if (BRIXEncodeAlphaWrap(m_driver, m_hBrix, true, &alpha) != 0) return fail();
    if (BRIXCompressBeginWrap(m_driver, m_hBrix, &m_inputHeader, &m_outputHeaders[0]) != 0) return fail();
    // Every compress describes the input as top-down.
    if (m_inputHeader.bmiHeader.biHeight > 0) m_inputHeader.bmiHeader.biHeight = -m_inputHeader.bmiHeader.biHeight;
    return S_OK;
}

HRESULT CBrixVp6Encoder::DestroyBrixEncoder() {
    // Clearing the handle makes a repeated call harmless, as when the destructor follows a normal
    // close. Compression is ended before the codec is closed.
    if (m_hBrix) {
        BRIXCompressEndWrap(m_driver, m_hBrix);
        BRIXCloseWrap(m_driver, m_hBrix);
        m_hBrix = 0;
    }
    return S_OK;
}

HRESULT CBrixVp6Encoder::Compress(uint32_t flags, BITMAPINFO** headers, void** buffers, uint32_t* flagsWord,
                                  int64_t time) {
    auto once = [&] {
        // Reads m_hBrix at the time of the call, so the second try reaches the newly opened codec
        // and not the closed one.
        return BRIXCompress2Wrap(m_driver, m_hBrix, flags, m_streamLimit, headers, buffers, &m_inputHeader,
                                 m_pBufferIn, nullptr, flagsWord, m_frames, 0, 0, nullptr, nullptr, time);
    };
    intptr_t result;
    try {
        // Only an exception leads to a second try. A nonzero result is taken as this frame's
        // failure, and the codec stays open.
        result = once();
    } catch (...) {
        // A codec that threw is in no known state: a fresh one with the current settings gets
        // the frame once more.
        DestroyBrixEncoder();
        if (FAILED(CreateBrixEncoder())) return E_FAIL;
        try {
            *flagsWord = 0;
            // The header still holds the capacity, as a throwing driver call wrote nothing back to
            // it. The flags word was cleared first because the driver writes to it directly.
            result = once();
        } catch (...) {
            return E_FAIL;
        }
    }
    return result == 0 ? S_OK : E_FAIL;
}

// Runs on the worker with wait set, or on the caller's thread without it. The lock's scope ends
// before the barrier, so it is not held while waiting for the other participants.
void CBrixVp6Encoder::OnCmdEncodeFrame(bool wait) {
    {
        kaze::OS::Lock hold(m_csSecond, kaze::OS::kInfinite);
        if (m_dirty) {
            // Sent from the thread that compresses, just ahead of the frame, so changed settings
            // take effect with this frame.
            BRIXSetStateWrap(m_driver, m_hBrix, &m_settings, int32_t(sizeof m_settings));
            m_dirty = false;
        }
        // Each frame states the capacity of its own output buffer: a header that kept the last
        // frame's length would make the next, larger frame not fit.
        BITMAPINFO headers[kStreams];
        BITMAPINFO* headerPointers[kStreams];
        void* buffers[kStreams];
        // The caller's size and buffer arrays need one entry per active stream. Without sizes, the
        // capacity stored in the output header stands.
        for (int s = 0; s < m_streamLimit; ++s) {
            headers[s] = m_outputHeaders[s];
            headers[s].bmiHeader.biSizeImage = m_pSizes ? uint32_t(m_pSizes[s]) : headers[s].bmiHeader.biSizeImage;
            headerPointers[s] = &headers[s];
            buffers[s] = m_pBuffersOut ? m_pBuffersOut[s] : nullptr;
        }
        uint32_t flagsWord = 0;
        // A missing codec, input or first buffer skips the compress but not the reporting below.
        HRESULT hr = m_hBrix && m_pBufferIn && buffers[0] ? S_OK : E_FAIL;
        if (SUCCEEDED(hr)) hr = Compress(m_key, headerPointers, buffers, &flagsWord, m_time);
        // A failed frame reports nothing written.
        for (int s = 0; s < m_streamLimit; ++s)
            if (m_pSizes) m_pSizes[s] = SUCCEEDED(hr) ? headers[s].bmiHeader.biSizeImage : 0;
        if (m_pFlags) *m_pFlags = SUCCEEDED(hr) ? flagsWord : 0;
    }
    // Whatever happened, this instance's part of the frame is over.
    if (!m_pBarrier) return;
    // The worker waits until the other participants have arrived. The caller's thread just counts
    // itself in and goes on, free to wait later by its own means. Without a barrier, neither
    // happens.
    if (wait)
        m_pBarrier->arrive_and_wait();
    else
        (void)m_pBarrier->arrive();
}

}  // namespace brixds
