// The multiplexer's input pins: the shared input-pin base (allocator, configuration, notifications),
// the video pin with its FourCC table and VP6 adjustment, and the audio pin with its sound byte.
#include "mux/flv_mux_inpin.h"

#include <cstring>

#include "graph/media_type.h"
#include "graph/pin_walk.h"
#include "mux/flv_mux_filter.h"

namespace BrixFlvMux {

using kaze::OS::kInfinite;
using kaze::OS::Lock;

namespace {

// Stored in m_connection_mt.cbFormat while the pin has no connection. Disconnect puts it back,
// ReceiveConnection replaces it with a real size, and begin_connection checks that it is there.
constexpr ULONG kDisconnected = 0xFFFFFFFF;

// Builds a type without a format block, as the pins offer it. FORMAT_None makes QueryAccept judge
// such a type by its subtype alone; a connection needs the full type.
AM_MEDIA_TYPE partial_type(const GUID& major, const GUID& sub, bool fixed, bool temporal) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = major;
    mt.subtype = sub;
    mt.bFixedSizeSamples = fixed;
    mt.bTemporalCompression = temporal;
    mt.lSampleSize = 0;
    mt.formattype = FORMAT_None;
    return mt;
}

bool is_wildcard(const GUID& g) { return g == GUID_NULL || g == MEDIASUBTYPE_None; }

// ---- video formats ------------------------------------------------------------------------

struct VideoCodec {
    const char* fourcc;
    int codec_id;
};
// The FourCC to FLV video codec table, in the order the pin offers its types.
constexpr VideoCodec kVideoCodecs[InpinVideo::kPreferredMediaTypeCount] = {
    {"FLV1", 2}, {"FLV2", 2}, {"FLV3", 3}, {"FLV4", 4}, {"FLV5", 5},
    {"VP60", 4}, {"VP61", 4}, {"VP62", 4}, {"FLV7", 7},
};

// The cast gives fourcc_code the five-byte array it takes. The string must therefore have four
// characters and its terminator, as every table entry does; a shorter one would be read past its
// end.
DWORD fourcc(const char* s) { return kaze::fourcc_code(*reinterpret_cast<const char(*)[5]>(s)); }

// The table's codec id for a subtype, or 0.
int video_codec_id(const GUID& sub) {
    // Only Data1 is compared below, so a GUID that is no FourCC type is turned away first;
    // otherwise an unrelated one with the same first four bytes would match.
    if (!BrixFlvSDK::FourCCGUID::is_fcc(sub)) return 0;
    for (const VideoCodec& c : kVideoCodecs)
        if (sub.Data1 == fourcc(c.fourcc)) return c.codec_id;
    return 0;
}

// Result of examine_video. It may be partly filled when the type is refused, so callers use it
// only after true.
struct VideoFormat {
    int codec_id = 0;
    VIDEOINFOHEADER vih{};
    BYTE adjustment = 0;
};

// A full video type the pin takes: a table FourCC and one VIDEOINFOHEADER describing it.
bool examine_video(const AM_MEDIA_TYPE& mt, VideoFormat& out) {
    if (mt.majortype != MEDIATYPE_Video) return false;
    out.codec_id = video_codec_id(mt.subtype);
    if (out.codec_id == 0) return false;
    // The size is tested before the copy, and the copy goes into a local record, so the caller's
    // block needs no particular alignment and is not kept.
    if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    std::memcpy(&out.vih, mt.pbFormat, sizeof(VIDEOINFOHEADER));
    const BITMAPINFOHEADER& bih = out.vih.bmiHeader;
    // 48 is the offset of bmiHeader in VIDEOINFOHEADER. A 40-byte header gives need = 88, the
    // whole record that m_vih holds; one of 52 bytes gives 100 and is refused, since its tail
    // would not fit.
    const unsigned long need = 48ul + bih.biSize;
    if (bih.biSize < sizeof(BITMAPINFOHEADER) || mt.cbFormat < need || need > sizeof(VIDEOINFOHEADER)) return false;
    // The FourCC is stated twice, in the subtype and in the bitmap header, and both must agree
    // because the codec id was chosen from the subtype alone.
    if (bih.biCompression != mt.subtype.Data1) return false;
    const bool vp6 = out.codec_id == 4 || out.codec_id == 5;
    // The adjustment below uses remainders of the width and height, which make sense only for
    // positive sizes. A negative height is thus refused for codec ids 4 and 5 but passes for the
    // others.
    if (vp6 && (bih.biWidth <= 0 || bih.biHeight <= 0)) return false;
    out.adjustment = 0;
    // The high four bits hold the columns and the low four the rows. For 1366x768, 1366 % 16 is 6,
    // which leaves 10 columns, and 768 leaves none, so the byte is 0xA0. The outer % 16 turns a
    // full 16 into 0, which keeps each part within its four bits.
    if (vp6) {
        // Columns and rows the decoder crops from the 16-aligned picture it decodes.
        out.adjustment = BYTE((16 - bih.biWidth % 16) % 16 << 4 | (16 - bih.biHeight % 16) % 16);
    }
    return true;
}

// ---- audio formats ------------------------------------------------------------------------

constexpr WORD kTagAAC = 0xFF;
constexpr WORD kTagNellymoser = 0xFFFF;

// Result of examine_audio. cbFormat tells how many bytes of wfx belong to the format, and
// nelly_frames_per_tag stays 0 for MP3 and AAC, which is how ReceiveConnection tells them from
// Nellymoser.
struct AudioFormat {
    WORD code = 0;
    GUID subtype{};
    BYTE header = 0;
    WAVEFORMATEXTENSIBLE wfx{};
    ULONG cbFormat = 0;
    const wchar_t* name = L"";
    int nelly_frames_per_tag = 0;
};

// The sound code of a subtype: MP3, AAC or Nellymoser (as a tag, or as the extensible 0xFFFE);
// 0 for anything else. Linear PCM is refused: the multiplexer makes no tags of it.
WORD audio_code(const GUID& sub) {
    // The Nellymoser subtype answers with the extensible tag, because examine_audio then requires
    // that same value as wFormatTag in the format block.
    if (sub == InpinAudio::MEDIASUBTYPE_NM) return WAVE_FORMAT_EXTENSIBLE;
    if (!BrixFlvSDK::FourCCGUID::is_fcc(sub)) return 0;
    switch (sub.Data1) {
        case WAVE_FORMAT_MPEGLAYER3:
        case kTagAAC:
        case kTagNellymoser: return WORD(sub.Data1);
        default: return 0;
    }
}

// A full audio type the pin takes, read only within its stated format size; `out` holds the
// record the pin keeps and the connection's sound byte.
bool examine_audio(const AM_MEDIA_TYPE& mt, AudioFormat& out) {
    // Starting from an empty record clears what an earlier use left, and leaves zeros behind a
    // short format block.
    out = AudioFormat{};
    if (mt.majortype != MEDIATYPE_Audio) return false;
    out.code = audio_code(mt.subtype);
    if (out.code == 0) return false;
    if (mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat || mt.cbFormat < sizeof(WAVEFORMATEX)) return false;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.pbFormat, sizeof wfx);
    // The subtype and the format block must name the same codec. From here on, out.code alone
    // decides how the rest of the block is read.
    if (wfx.wFormatTag != out.code) return false;

    const bool nelly = out.code == kTagNellymoser || out.code == WAVE_FORMAT_EXTENSIBLE;
    const bool aac = out.code == kTagAAC;
    int sound_format = 0;
    switch (out.code) {
        case WAVE_FORMAT_MPEGLAYER3:
            // The block must hold what cbSize announces, and that must fit our record.
            if (wfx.cbSize > 12 || mt.cbFormat < 18ul + wfx.cbSize) return false;
            sound_format = 2;
            break;
        case kTagAAC:
            // 18 is the packed size of WAVEFORMATEX, after which the AAC configuration follows.
            // The first test keeps the later copy within out.wfx, the second keeps it within the
            // caller's block.
            if (18ul + wfx.cbSize > sizeof(WAVEFORMATEXTENSIBLE) || mt.cbFormat < 18ul + wfx.cbSize) return false;
            sound_format = 10;
            break;
        case kTagNellymoser:
            if (wfx.cbSize != 0) return false;
            break;
        case WAVE_FORMAT_EXTENSIBLE: {
            // A block of 40 to 43 bytes is the published record (sub-format at 24), one of 44 or
            // more our own, naturally aligned one (sub-format at 28); a shorter one has none.
            if (wfx.cbSize != 22 || mt.cbFormat < 40) return false;
            const size_t at = mt.cbFormat >= sizeof(WAVEFORMATEXTENSIBLE) ? offsetof(WAVEFORMATEXTENSIBLE, SubFormat) : 24;
            GUID sub;
            std::memcpy(&sub, mt.pbFormat + at, sizeof sub);
            if (sub != InpinAudio::MEDIASUBTYPE_NM) return false;
            break;
        }
    }
    // FLV has a sound format of its own, 5, for Nellymoser at 8 kHz; the other rates use 6. The
    // switch above left sound_format at 0 for both Nellymoser codes, so it has to be set before
    // the header byte is built.
    if (nelly) sound_format = wfx.nSamplesPerSec == 8000 ? 5 : 6;

    // AAC is always announced as 44.1 kHz; its configuration tells the real rate.
    int rate_bits = 3;
    if (!aac) {
        // The FLV sound byte has two bits for the rate, so a rate outside this list cannot be
        // expressed. MP3 at 48000 Hz, for example, is refused, while AAC skips this test and
        // passes at any rate.
        switch (wfx.nSamplesPerSec) {
            case 5512:
            case 8000: rate_bits = 0; break;  // 8 kHz: MP3 and Nellymoser, the only codes left here
            case 11025: rate_bits = 1; break;
            case 22050: rate_bits = 2; break;
            case 44100: rate_bits = 3; break;
            default: return false;
        }
    }

    int size_bit;
    // A compressed format may state 0 bits per sample; it is announced as 16-bit.
    switch (wfx.wBitsPerSample) {
        case 16:
        case 0: size_bit = 1; break;
        case 8: size_bit = 0; break;
        default: return false;
    }
    int type_bit;
    // FLV announces AAC as stereo whatever its configuration says, so mono AAC sets the bit too.
    // Nellymoser is taken in mono only, and more than two channels are refused for every codec.
    switch (wfx.nChannels) {
        case 1: type_bit = aac ? 1 : 0; break;
        case 2:
            if (nelly) return false;
            type_bit = 1;
            break;
        default: return false;
    }
    // Layout from the top: four bits of format, two of rate, one of sample size, one of channels.
    // AAC gives 10, 3, 1, 1, which is 0xAF; mono 16-bit MP3 at 22050 Hz gives 2, 2, 1, 0, which is
    // 0x2A.
    out.header = BYTE(sound_format << 4 | rate_bits << 2 | size_bit << 1 | type_bit);

    // The record is built anew instead of copied, so the plain tag and the extensible form both
    // end as the same extensible format with the same subtype.
    if (nelly) {
        WAVEFORMATEXTENSIBLE& w = out.wfx;
        w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        w.Format.nChannels = 1;
        w.Format.nSamplesPerSec = wfx.nSamplesPerSec;
        // A block of 64 bytes carries 256 samples, a quarter of a byte per sample: 44100 Hz gives
        // 11025 bytes per second. This must stay in step with nBlockAlign and wSamplesPerBlock.
        w.Format.nAvgBytesPerSec = wfx.nSamplesPerSec / 4;
        w.Format.nBlockAlign = 64;
        w.Format.wBitsPerSample = 0;
        w.Format.cbSize = 22;
        w.Samples.wSamplesPerBlock = 256;
        w.dwChannelMask = 4;  // front centre
        w.SubFormat = InpinAudio::MEDIASUBTYPE_NM;
        out.subtype = InpinAudio::MEDIASUBTYPE_NM;
        out.cbFormat = sizeof(WAVEFORMATEXTENSIBLE);  // the whole record, sub-format included
        out.name = L"Nellymoser";
        const DWORD rate = wfx.nSamplesPerSec;
        // The count grows with the rate so that a tag covers a similar time: 256 samples at 11025
        // Hz, 512 at 22050 Hz and 1024 at 44100 Hz each last about 23 ms. Other rates were refused
        // above, so the final 4 stands for 44100 Hz only.
        out.nelly_frames_per_tag = rate == 5512 || rate == 8000 || rate == 11025 ? 1 : rate == 22050 ? 2 : 4;
    } else {
        // Only the bytes announced by cbSize are copied; the checks in the switch made sure that
        // the source has them and that the record can take them. An MP3 block with cbSize 12 gives
        // 30 bytes.
        out.cbFormat = 18ul + wfx.cbSize;
        std::memcpy(&out.wfx, mt.pbFormat, out.cbFormat);
        out.subtype = mt.subtype;
        out.name = aac ? L"AAC" : L"MP3";
        if (aac) out.wfx.SubFormat = InpinAudio::MEDIASUBTYPE_AAC;
    }
    return true;
}

}  // namespace

// ---- Inpin --------------------------------------------------------------------------------

Inpin::Inpin(Filter* filter, const wchar_t* id, const wchar_t* name)
    : Pin(filter, id, name, PINDIR_INPUT), AllocatorNotify(this) {}

// A pin should be disconnected before it is destroyed; an allocator still held here is reported.
Inpin::~Inpin() { check(m_memalloc == nullptr, __FILE__, __LINE__, "m_memalloc == 0"); }

HRESULT Inpin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // IUnknown is always answered with the IPin face, because COM compares objects by that
    // pointer. Each cast selects a different base, so the branches cannot share one pointer.
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin)
        *out = static_cast<IMemInputPin*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == BrixFlvSDK::IID_IAllocatorConfig)
        *out = static_cast<BrixFlvSDK::IAllocatorConfig*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *out = static_cast<IConnectionPointContainer*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// An input pin does not start connections; the output pin on the other side calls
// ReceiveConnection.
HRESULT Inpin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

// The common tests before a pin looks at the type; the caller holds the lock. The connected test
// comes before the marker check, since cbFormat holds a real size while a connection exists.
HRESULT Inpin::begin_connection(IPin* from, const AM_MEDIA_TYPE* mt) const {
    if (!from || !mt) return E_POINTER;
    if (connected()) return VFW_E_ALREADY_CONNECTED;
    check(m_connection_mt.cbFormat == kDisconnected && !m_connection_mt.pbFormat, __FILE__, __LINE__,
          "m_connection_mt.cbFormat == ULONG(-1)");
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    return S_OK;
}

// Called last in ReceiveConnection, after the type is accepted and stored.
void Inpin::finish_connection(IPin* from) { m_connected = from; }

HRESULT Inpin::Disconnect() {
    Lock lock(mutex(), kInfinite);
    m_memalloc.reset();
    if (!connected()) {
        check(m_connection_mt.cbFormat == kDisconnected, __FILE__, __LINE__, "m_connection_mt.cbFormat == ULONG(-1)");
        check(m_connection_mt.pbFormat == nullptr, __FILE__, __LINE__, "m_connection_mt.pbFormat == 0");
        return S_FALSE;
    }
    if (!m_filter->stopped()) return VFW_E_NOT_STOPPED;
    // pbFormat points into the pin itself, at m_vih or m_wfx, so it is cleared and must not be
    // freed.
    m_connection_mt.cbFormat = kDisconnected;
    m_connection_mt.pbFormat = nullptr;
    m_connected.reset();
    // Only the video pin has this flag. Once it is false, GetWidth, GetHeight and GetFramerate
    // give 0 with S_FALSE, although the old values are still stored.
    if (this == &m_filter->video_pin()) m_filter->video_pin().m_video_connected = false;
    return S_OK;
}

HRESULT Inpin::QueryInternalConnections(IPin** pins, ULONG* n) {
    return kaze::graph_detail::single_internal_connection(&m_filter->output_pin(), pins, n);
}

HRESULT Inpin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT Inpin::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    if (iid != BrixFlvSDK::IID_IAllocatorNotifySink) {
        *out = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    *out = &AllocatorNotify;
    // The point is a member of the pin and forwards its counting, so this reference keeps the
    // whole filter alive.
    AllocatorNotify.AddRef();
    return S_OK;
}

// There is one connection point, at index 0. A larger index is reported and then answered with
// null.
IConnectionPoint* Inpin::connection_point(unsigned i) {
    check(i < 1, __FILE__, __LINE__, "i < 1");
    return i < 1 ? &AllocatorNotify : nullptr;
}

// Offers the pin's own embedded allocator. The other side may choose a different one and says so
// through NotifyAllocator, so m_allocator and m_memalloc need not be the same object.
HRESULT Inpin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    *out = &m_allocator;
    m_allocator.AddRef();
    return S_OK;
}

HRESULT Inpin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    // Null is refused, so only Disconnect clears the stored allocator. The read-only flag is
    // ignored.
    if (!allocator) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    m_memalloc = allocator;
    return S_OK;
}

HRESULT Inpin::ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) {
    if (!done) return E_POINTER;
    *done = 0;
    if (!samples) return E_POINTER;
    for (LONG i = 0; i < n; ++i) {
        const HRESULT hr = Receive(samples[i]);
        // Stops at the first answer other than S_OK, including success codes such as S_FALSE. done
        // then counts only the samples taken before it: if the third of five is refused, it is 2.
        if (hr != S_OK) return hr;
        ++*done;
    }
    return S_OK;
}

// For this question S_OK means yes: a sender must expect Receive to wait.
HRESULT Inpin::ReceiveCanBlock() { return S_OK; }

HRESULT Inpin::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    return E_FAIL;
}

// Only stores the wish. It reaches the sender through GetAllocatorRequirements, so a pool already
// in use keeps its size.
HRESULT Inpin::SetBufferCount(long count) {
    Lock lock(mutex(), kInfinite);
    m_buffer_count = count;
    return S_OK;
}

HRESULT Inpin::GetRequestedBufferCount(long* count) {
    if (!count) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    *count = m_buffer_count;
    return S_OK;
}

HRESULT Inpin::GetActualBufferCount(long* count) {
    if (!count) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // No allocator has been announced yet, or Disconnect dropped it. GetActualAllocator answers
    // the same state with S_OK and a null pointer.
    if (!m_memalloc) return E_FAIL;
    ALLOCATOR_PROPERTIES props{};
    const HRESULT hr = m_memalloc->GetProperties(&props);
    if (FAILED(hr)) return hr;
    *count = props.cBuffers;
    return S_OK;
}

HRESULT Inpin::GetRequestedAllocator(IMemAllocator** out) { return GetAllocator(out); }

HRESULT Inpin::GetActualAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    *out = m_memalloc.get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

HRESULT Inpin::SetAllocatorNoWait(BOOL noWait) { return m_allocator.SetNoWait(noWait); }
HRESULT Inpin::GetAllocatorNoWait(BOOL* noWait) { return m_allocator.GetNoWait(noWait); }
HRESULT Inpin::SetAutoGrow(BOOL autoGrow) { return m_allocator.SetAutoGrow(autoGrow); }
HRESULT Inpin::GetAutoGrow(BOOL* autoGrow) { return m_allocator.GetAutoGrow(autoGrow); }

namespace {
// Shared by the notification code setters. The slot comes by reference, so it is written only once
// the lock is held; get_code reads it in the same way.
HRESULT set_code(kaze::OS::Mutex& m, long& slot, long code) {
    Lock lock(m, kInfinite);
    slot = code;
    return S_OK;
}
HRESULT get_code(kaze::OS::Mutex& m, const long& slot, long* code) {
    if (!code) return E_POINTER;
    Lock lock(m, kInfinite);
    *code = slot;
    return S_OK;
}
}  // namespace

// Each of these codes is the graph event posted for one allocator notification. A value up to
// 0x7FFF, such as 0, turns the event off in post_event, while the advised sinks are still called.
HRESULT Inpin::SetNotifyTimeout(long code) { return set_code(mutex(), m_notify_timeout, code); }
HRESULT Inpin::GetNotifyTimeout(long* code) { return get_code(mutex(), m_notify_timeout, code); }
HRESULT Inpin::SetNotifyMaxBuffers(long code) { return set_code(mutex(), m_notify_max_buffers, code); }
HRESULT Inpin::GetNotifyMaxBuffers(long* code) { return get_code(mutex(), m_notify_max_buffers, code); }
HRESULT Inpin::SetNotifyWait(long code) { return set_code(mutex(), m_notify_wait, code); }
HRESULT Inpin::GetNotifyWait(long* code) { return get_code(mutex(), m_notify_wait, code); }
HRESULT Inpin::SetNotifyPostWait(long code) { return set_code(mutex(), m_notify_postwait, code); }
HRESULT Inpin::GetNotifyPostWait(long* code) { return get_code(mutex(), m_notify_postwait, code); }
HRESULT Inpin::SetNotifyAutoGrow(long code) { return set_code(mutex(), m_notify_autogrow, code); }
HRESULT Inpin::GetNotifyAutoGrow(long* code) { return get_code(mutex(), m_notify_autogrow, code); }

void Inpin::post_event(long code, LONG_PTR p1, LONG_PTR p2) {
    // Only user codes are posted; a filter in no graph has nobody to tell.
    if (code > 0x7FFF) m_filter->post(LONG(code), p1, p2);
}

// All notify methods keep this order: first the advised sinks through apply, then the graph event,
// with the same numbers as its parameters where there are any.
void Inpin::notify_timeout() {
    AllocatorNotify.apply(&BrixFlvSDK::IAllocatorNotifySink::OnAllocatorTimeout);
    post_event(m_notify_timeout, 0, 0);
}

void Inpin::notify_max_buffers(long active, long buffers) {
    AllocatorNotify.apply(&BrixFlvSDK::IAllocatorNotifySink::OnAllocatorMaxBuffers, active, buffers);
    post_event(m_notify_max_buffers, active, buffers);
}

void Inpin::notify_wait(long active) {
    AllocatorNotify.apply(&BrixFlvSDK::IAllocatorNotifySink::OnAllocatorWait, active);
    post_event(m_notify_wait, active, 0);
    // A growing pool that must wait has reached its bound: everything it may give is queued or on
    // its way. A pool kept at its size on purpose makes its sender wait, as it was told to.
    BOOL grows = FALSE;
    if (SUCCEEDED(m_allocator.GetAutoGrow(&grows)) && grows)
        m_filter->output_pin().pool_exhausted(this == &m_filter->video_pin() ? "Video" : "Audio", active);
}

void Inpin::notify_postwait() {
    AllocatorNotify.apply(&BrixFlvSDK::IAllocatorNotifySink::OnAllocatorPostWait);
    post_event(m_notify_postwait, 0, 0);
}

void Inpin::notify_autogrow(long buffers) {
    AllocatorNotify.apply(&BrixFlvSDK::IAllocatorNotifySink::OnAllocatorAutoGrow, buffers);
    post_event(m_notify_autogrow, buffers, 0);
}

// ---- InpinVideo ---------------------------------------------------------------------------

InpinVideo::InpinVideo(Filter* filter) : Inpin(filter, L"video", L"FLVx") {
    // The offered types follow the order of kVideoCodecs, so a change there also changes which
    // type is tried first. They are marked as varying in size and as depending on earlier frames.
    for (int i = 0; i < kPreferredMediaTypeCount; ++i)
        m_preferred_mt[i] = partial_type(MEDIATYPE_Video, kaze::fourcc_guid(fourcc(kVideoCodecs[i].fourcc)), false, true);
}

InpinVideo::~InpinVideo() = default;

const AM_MEDIA_TYPE& InpinVideo::preferred_mt(int i) const {
    check(i >= 0, __FILE__, __LINE__, "i >= 0");
    check(i < kPreferredMediaTypeCount, __FILE__, __LINE__, "i < kPreferredMediaTypeCount");
    // check only reports and lets the code go on, so a bad index must still be turned into a valid
    // one, here 0.
    return m_preferred_mt[i >= 0 && i < kPreferredMediaTypeCount ? i : 0];
}

HRESULT InpinVideo::ReceiveConnection(IPin* from, const AM_MEDIA_TYPE* mt) {
    if (!from || !mt) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    const HRESULT hr = begin_connection(from, mt);
    if (hr != S_OK) return hr;
    // The type is examined into a local record, so a refused one leaves the pin's fields as they
    // were.
    VideoFormat f;
    if (!examine_video(*mt, f)) return VFW_E_TYPE_NOT_ACCEPTED;

    m_codec_id = f.codec_id;
    m_vih = f.vih;
    m_vp6_adjustment = f.adjustment;
    m_connection_mt = AM_MEDIA_TYPE{};
    m_connection_mt.majortype = MEDIATYPE_Video;
    m_connection_mt.subtype = mt->subtype;
    m_connection_mt.bFixedSizeSamples = FALSE;
    m_connection_mt.bTemporalCompression = TRUE;
    m_connection_mt.lSampleSize = 0;
    m_connection_mt.formattype = FORMAT_VideoInfo;
    m_connection_mt.cbFormat = sizeof(VIDEOINFOHEADER);
    // The stored type points at the pin's own copy, because the caller's format block need not
    // outlive this call. m_vih must stay unchanged while the connection lasts.
    m_connection_mt.pbFormat = reinterpret_cast<BYTE*>(&m_vih);

    // A FourCC keeps its first character in the lowest byte, so reading upwards gives the pin name
    // in order: 0x32365056 becomes VP62.
    const DWORD code = mt->subtype.Data1;
    const wchar_t name[5] = {wchar_t(code & 0xFF), wchar_t(code >> 8 & 0xFF), wchar_t(code >> 16 & 0xFF),
                             wchar_t(code >> 24 & 0xFF), 0};
    set_name(name);
    m_width = double(m_vih.bmiHeader.biWidth);
    m_height = double(m_vih.bmiHeader.biHeight);
    // AvgTimePerFrame counts units of 100 ns, so 400000 gives 25 frames per second. Zero or less
    // means an unknown rate; it is stored as 0.0 and avoids the division.
    m_framerate = m_vih.AvgTimePerFrame > 0 ? 10'000'000.0 / double(m_vih.AvgTimePerFrame) : 0.0;
    // Set after the three values, because the getters read without the lock: a reader that sees
    // true also finds the size and rate of this connection.
    m_video_connected = true;
    finish_connection(from);
    return S_OK;
}

HRESULT InpinVideo::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Video) return S_FALSE;
    // A type without a format is accepted on its subtype alone, or with none stated, so that a
    // sender can ask early. ReceiveConnection is stricter and demands the full format block.
    if (mt->formattype == GUID_NULL || mt->formattype == FORMAT_None)
        return is_wildcard(mt->subtype) || video_codec_id(mt->subtype) ? S_OK : S_FALSE;
    VideoFormat f;
    return examine_video(*mt, f) ? S_OK : S_FALSE;
}

// The input pin keeps no stream state: end, flush and samples go straight to the output pin, which
// brings video and audio together.
HRESULT InpinVideo::EndOfStream() { return m_filter->output_pin().notify_eos_video(); }
HRESULT InpinVideo::BeginFlush() { return m_filter->output_pin().notify_beginflush_video(); }
HRESULT InpinVideo::EndFlush() { return m_filter->output_pin().notify_endflush_video(); }
HRESULT InpinVideo::Receive(IMediaSample* sample) { return m_filter->output_pin().enque_video(sample); }

HRESULT InpinVideo::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // The stored buffer count is passed on as it is. cbBuffer 0 states no least size, so the
    // sender has to choose one that fits its frames.
    props->cBuffers = LONG(m_buffer_count);
    props->cbBuffer = 0;
    props->cbAlign = 1;
    props->cbPrefix = 2;  // room for the tag body's header bytes in front of the frame
    return S_OK;
}

namespace {
HRESULT video_value(const std::atomic<bool>& connected, const std::atomic<double>& value, double* out) {
    if (!out) return E_POINTER;
    *out = connected ? value.load() : 0.0;
    // S_OK needs both a connection and a value above zero. An unknown frame rate therefore gives
    // 0.0 with S_FALSE, the same as an unconnected pin.
    return connected && *out > 0.0 ? S_OK : S_FALSE;
}
}  // namespace

HRESULT InpinVideo::GetWidth(double* out) const { return video_value(m_video_connected, m_width, out); }
HRESULT InpinVideo::GetHeight(double* out) const { return video_value(m_video_connected, m_height, out); }
HRESULT InpinVideo::GetFramerate(double* out) const { return video_value(m_video_connected, m_framerate, out); }

// ---- InpinAudio ---------------------------------------------------------------------------

InpinAudio::InpinAudio(Filter* filter) : Inpin(filter, L"audio", L"audio") {
    // Offered in the order MP3, Nellymoser, AAC, each with fixed-size samples that do not depend
    // on earlier ones.
    m_preferred_mt[0] = partial_type(MEDIATYPE_Audio, kaze::fourcc_guid(WAVE_FORMAT_MPEGLAYER3), true, false);
    m_preferred_mt[1] = partial_type(MEDIATYPE_Audio, InpinAudio::MEDIASUBTYPE_NM, true, false);
    m_preferred_mt[2] = partial_type(MEDIATYPE_Audio, InpinAudio::MEDIASUBTYPE_AAC, true, false);
}

InpinAudio::~InpinAudio() = default;

const AM_MEDIA_TYPE& InpinAudio::preferred_mt(int i) const {
    check(i >= 0, __FILE__, __LINE__, "i >= 0");
    check(i < kPreferredMediaTypeCount, __FILE__, __LINE__, "i < kPreferredMediaTypeCount");
    return m_preferred_mt[i >= 0 && i < kPreferredMediaTypeCount ? i : 0];
}

HRESULT InpinAudio::ReceiveConnection(IPin* from, const AM_MEDIA_TYPE* mt) {
    if (!from || !mt) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    const HRESULT hr = begin_connection(from, mt);
    if (hr != S_OK) return hr;
    AudioFormat f;
    if (!examine_audio(*mt, f)) return VFW_E_TYPE_NOT_ACCEPTED;

    m_audio_tag_header = f.header;
    m_wfx = f.wfx;
    // 0 means that the codec is not Nellymoser; the stored count then keeps its earlier value.
    if (f.nelly_frames_per_tag) m_nelly_frames_per_tag = f.nelly_frames_per_tag;
    m_connection_mt = AM_MEDIA_TYPE{};
    m_connection_mt.majortype = MEDIATYPE_Audio;
    // Taken from the examined record and not from the caller's type: Nellymoser offered by its
    // plain tag is stored under MEDIASUBTYPE_NM, to match the rebuilt m_wfx.
    m_connection_mt.subtype = f.subtype;
    m_connection_mt.bFixedSizeSamples = TRUE;
    m_connection_mt.bTemporalCompression = FALSE;
    m_connection_mt.lSampleSize = 0;
    m_connection_mt.formattype = FORMAT_WaveFormatEx;
    // The size of the format in use, not of m_wfx as a whole: AAC with two configuration bytes
    // gives 20, Nellymoser the full record.
    m_connection_mt.cbFormat = f.cbFormat;
    m_connection_mt.pbFormat = reinterpret_cast<BYTE*>(&m_wfx);
    set_name(f.name);
    finish_connection(from);
    return S_OK;
}

HRESULT InpinAudio::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    if (mt->majortype != MEDIATYPE_Audio) return S_FALSE;
    // As on the video pin, a type without a format is judged by its subtype only; rate, channels
    // and sample size are tested once a format block is present.
    if (mt->formattype == GUID_NULL || mt->formattype == FORMAT_None)
        return is_wildcard(mt->subtype) || audio_code(mt->subtype) ? S_OK : S_FALSE;
    AudioFormat f;
    return examine_audio(*mt, f) ? S_OK : S_FALSE;
}

HRESULT InpinAudio::EndOfStream() { return m_filter->output_pin().notify_eos_audio(); }
HRESULT InpinAudio::BeginFlush() { return m_filter->output_pin().notify_beginflush_audio(); }
HRESULT InpinAudio::EndFlush() { return m_filter->output_pin().notify_endflush_audio(); }
HRESULT InpinAudio::Receive(IMediaSample* sample) { return m_filter->output_pin().enque_audio(sample); }

HRESULT InpinAudio::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    // Unlike the video pin, this one answers only while connected, since the checks below look at
    // the connection's format.
    if (!connected()) return VFW_E_NOT_CONNECTED;
    check(m_connection_mt.pbFormat == reinterpret_cast<const BYTE*>(&m_wfx), __FILE__, __LINE__,
          "mt.pbFormat == (BYTE*)&m_wfx");
    check(m_connection_mt.cbFormat >= sizeof(WAVEFORMATEX), __FILE__, __LINE__, "mt.cbFormat >= sizeof(WAVEFORMATEX)");
    props->cBuffers = LONG(m_buffer_count);
    props->cbBuffer = 0;
    props->cbAlign = 1;
    // Room in front of the sound data for the tag body's header: AAC needs two bytes, the sound
    // byte and the packet type, while MP3 and Nellymoser need only the first.
    props->cbPrefix = 2;
    return S_OK;
}

}  // namespace BrixFlvMux
