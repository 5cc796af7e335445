// Media types: deep copies, initialisers, wildcard matching, size readers, classifiers, printers.
#include "graph/media_type.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "graph/check.h"

namespace kaze {

namespace {

// Builds, copies, compares, prints and releases AM_MEDIA_TYPE records, and reads picture sizes,
// rates and row lengths out of their format blocks. Questions about a subtype go through one table
// lookup, info(), while the size readers go through usable_bitmap(), which checks the kind and
// length of the block before a header is read. MediaType wraps the free functions: its
// constructors zero the record first, because ds_alloc_format tests the block pointer already
// there, and its destructor hands the record to ds_delete. Ownership rests on two fields, a
// pbFormat from malloc and a counted pUnk.
constexpr DWORD kNoFourcc = 0x20202020;  // four spaces: a subtype without a code

// One row of subtype facts. The four flags exclude each other in the table below, and all four are
// false for GUID_NULL and PCM, which are neither pictures nor compressed video.
struct SubtypeInfo {
    const GUID* sub;
    bool rgb, packed, planar, compressed;
    // Average bits per pixel over the whole picture, not per plane: 12 for I420, so 320x240 takes
    // 320 * 12 / 8 * 240 = 115200 bytes. Zero where no such figure applies.
    int bits;
    // Doubles as the biCompression value that init writes, which is why the RGB rows hold 0, the
    // value of BI_RGB.
    DWORD fourcc;
};

// A subtype without a row is treated as compressed with an unknown depth, so a new uncompressed
// format needs a row here before its row and sample sizes come out right. GUID_NULL has its own
// row to keep the wildcard from being classed as compressed.
const SubtypeInfo kSubtypes[] = {
    {&GUID_NULL, false, false, false, false, 0, kNoFourcc},
    {&MEDIASUBTYPE_ARGB32, true, false, false, false, 32, 0},
    {&MEDIASUBTYPE_RGB32, true, false, false, false, 32, 0},
    {&MEDIASUBTYPE_RGB24, true, false, false, false, 24, 0},
    {&MEDIASUBTYPE_ARGB1555, true, false, false, false, 16, 0},
    {&MEDIASUBTYPE_RGB565, true, false, false, false, 16, 0},
    {&MEDIASUBTYPE_RGB555, true, false, false, false, 16, 0},
    {&MEDIASUBTYPE_RGB8, true, false, false, false, 8, 0},
    {&MEDIASUBTYPE_RGB4, true, false, false, false, 4, 0},
    {&MEDIASUBTYPE_RGB1, true, false, false, false, 1, 0},
    {&MEDIASUBTYPE_YUY2, false, true, false, false, 16, fourcc_code("YUY2")},
    {&MEDIASUBTYPE_UYVY, false, true, false, false, 16, fourcc_code("UYVY")},
    {&MEDIASUBTYPE_YVYU, false, true, false, false, 16, fourcc_code("YVYU")},
    {&MEDIASUBTYPE_I420, false, false, true, false, 12, fourcc_code("I420")},
    {&MEDIASUBTYPE_IYUV, false, false, true, false, 12, fourcc_code("IYUV")},
    {&MEDIASUBTYPE_YV12, false, false, true, false, 12, fourcc_code("YV12")},
    {&MEDIASUBTYPE_Y12I, false, false, true, false, 12, fourcc_code("Y12I")},
    {&MEDIASUBTYPE_YVU9, false, false, true, false, 9, fourcc_code("YVU9")},
    {&MEDIASUBTYPE_PCM, false, false, false, false, 0, kNoFourcc},
    {&MEDIASUBTYPE_VP62, false, false, false, true, 12, fourcc_code("VP62")},
    {&MEDIASUBTYPE_FLV4, false, false, false, true, 12, fourcc_code("FLV4")},
    {&MEDIASUBTYPE_FLV5, false, false, false, true, 12, fourcc_code("FLV5")},
    {&MEDIASUBTYPE_FLV7, false, false, false, true, 12, fourcc_code("FLV7")},
};

// The answer for subtypes not in the table. Its sub is null and must not be dereferenced; info()
// compares table rows alone, so it does not touch it.
constexpr SubtypeInfo kOther{nullptr, false, false, false, true, 0, kNoFourcc};

// Linear search returning a reference to static data, so the result stays valid for the life of
// the program and the one-line classifiers below can read a field straight from it.
const SubtypeInfo& info(const GUID& sub) {
    for (const auto& i : kSubtypes)
        if (*i.sub == sub) return i;
    return kOther;
}

// Compares everything except Data1 with the common base, so any code passes, including numeric
// format tags whose bytes are not printable letters.
bool is_fourcc_guid(const GUID& g) {
    const GUID base = fourcc_guid(0);
    return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::memcmp(g.Data4, base.Data4, 8) == 0;
}

// The header accessors below check the block the way every caller expects and hand back the block
// pointer regardless; the readers built on them use usable() to stay inside the block.
template <class Record>
bool usable(const AM_MEDIA_TYPE& amt) {
    return amt.pbFormat && amt.cbFormat >= sizeof(Record);
}

// MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2 and MPEG1VIDEOINFO with a VIDEOINFOHEADER, so four
// format types reduce to two header layouts.
bool video2_layout(const GUID& formattype) {
    return formattype == FORMAT_VideoInfo2 || formattype == FORMAT_MPEG2Video;
}

// rcTarget and the bitmap header of either video record, or null when the block cannot hold them.
const RECT* target_rect(const AM_MEDIA_TYPE& amt) {
    // Any format type outside the second layout is read as the first one here, so callers must
    // have ruled out non-video types, as ds_width and ds_height do through usable_bitmap.
    if (video2_layout(amt.formattype))
        return usable<VIDEOINFOHEADER2>(amt) ? &ds_videoinfoheader2(amt)->rcTarget : nullptr;
    return usable<VIDEOINFOHEADER>(amt) ? &ds_videoinfoheader(amt)->rcTarget : nullptr;
}

const BITMAPINFOHEADER* usable_bitmap(const AM_MEDIA_TYPE& amt) {
    // This test has to come first: a large enough audio block would otherwise pass the length test
    // and be read as a video header.
    if (!ds_video_format(amt.formattype)) return nullptr;
    // The length tests match those in target_rect, so a non-null result here guarantees a non-null
    // rectangle there.
    if (video2_layout(amt.formattype) ? !usable<VIDEOINFOHEADER2>(amt) : !usable<VIDEOINFOHEADER>(amt))
        return nullptr;
    return ds_bitmapinfoheader(amt);
}

}  // namespace

void ds_delete(AM_MEDIA_TYPE& amt) {
    std::free(amt.pbFormat);
    if (amt.pUnk) amt.pUnk->Release();
    // Zeroing the record clears both pointers, so a second ds_delete on it frees and releases
    // nothing.
    std::memset(static_cast<void*>(&amt), 0, sizeof amt);
}

// For records whose own memory came from CoTaskMemAlloc. The contents go first, since the block
// and pUnk are reached through the record; a null pointer is accepted.
void ds_delete(AM_MEDIA_TYPE*& pamt) {
    if (pamt) {
        ds_delete(*pamt);
        CoTaskMemFree(pamt);
    }
    pamt = nullptr;
}

// Resizes by freeing and allocating afresh, so old bytes are not carried over to a different size.
// A block of the requested size is kept. On failure, or for size 0, the record ends with a null
// pbFormat and cbFormat 0, so callers test pbFormat afterwards.
void ds_alloc_format(AM_MEDIA_TYPE& amt, unsigned long size, bool zero) {
    if (amt.pbFormat && (size == 0 || size != amt.cbFormat)) {
        std::free(amt.pbFormat);
        amt.pbFormat = nullptr;
        amt.cbFormat = 0;
    }
    if (size != 0 && !amt.pbFormat) {
        amt.pbFormat = static_cast<BYTE*>(std::malloc(size));
        if (amt.pbFormat) {
            if (zero) std::memset(amt.pbFormat, 0, size);
            amt.cbFormat = ULONG(size);
        } else {
            amt.cbFormat = 0;
        }
    }
}

void ds_copy_mediatype(const AM_MEDIA_TYPE& amtIn, AM_MEDIA_TYPE& amtOut, bool overwrite) {
    KAZE_CHECK(&amtIn != &amtOut);
    if (&amtIn == &amtOut) return;  // a record copied onto itself is already a copy of itself
    IUnknown* oldUnk = nullptr;
    if (overwrite) {
        // The target's block survives when the lengths agree: an 88-byte video header copied over
        // another 88-byte one reuses the memory, while an 18-byte WAVEFORMATEX copied over it
        // deletes the target first.
        if (!amtIn.pbFormat || amtIn.cbFormat != amtOut.cbFormat) ds_delete(amtOut);
        // The target's own pUnk reference is dropped once the new one is held (same-size blocks skip
        // the delete above and would otherwise leak it).
        oldUnk = amtOut.pUnk;
        // The plain assignment below would overwrite the target's block pointer with the source's,
        // leaving two owners of one block. Saving and restoring the pair prevents that; after
        // ds_delete the saved values are zero and null.
        const ULONG cb = amtOut.cbFormat;
        BYTE* pb = amtOut.pbFormat;
        amtOut = amtIn;
        amtOut.cbFormat = cb;
        amtOut.pbFormat = pb;
    } else {
        amtOut = amtIn;
        // The assignment has just copied the source's block pointer, which must be cleared before
        // ds_alloc_format sees it, or that call could free or keep the source's memory.
        amtOut.cbFormat = 0;
        amtOut.pbFormat = nullptr;
    }
    // AddRef comes before the Release below, so when source and target share one object its count
    // cannot touch zero in between.
    if (amtOut.pUnk) amtOut.pUnk->AddRef();
    if (oldUnk) oldUnk->Release();
    if (amtIn.pbFormat) {
        KAZE_CHECK(amtIn.cbFormat > 0);
        ds_alloc_format(amtOut, amtIn.cbFormat, false);
        // If the allocation failed, the target is left with its identifiers and flags but no
        // block.
        if (amtOut.pbFormat) std::memcpy(amtOut.pbFormat, amtIn.pbFormat, amtIn.cbFormat);
    }
}

bool ds_partial(const AM_MEDIA_TYPE& amt) {
    return amt.majortype == GUID_NULL || amt.subtype == GUID_NULL || amt.formattype == GUID_NULL;
}

// Judges by the record's flags, not its subtype, so it can disagree with the GUID overload: a
// zeroed record, or one with lSampleSize 0, counts as compressed even when its subtype is plain
// RGB.
bool compressed(const AM_MEDIA_TYPE& amt) {
    return !(amt.bFixedSizeSamples && !amt.bTemporalCompression && amt.lSampleSize != 0);
}

bool compressed(const GUID& sub) { return info(sub).compressed; }
bool rgb(const GUID& sub) { return info(sub).rgb; }
bool yuv_packed(const GUID& sub) { return info(sub).packed; }
bool yuv_planar(const GUID& sub) { return info(sub).planar; }
DWORD ds_fourcc(const GUID& sub) { return info(sub).fourcc; }
int ds_bits_per_pixel(const GUID& sub) { return info(sub).bits; }

// Maps a bitmap header's compression, depth and colour masks to a subtype. The masks matter for
// BI_BITFIELDS alone; 16 bits with 0xF800, 0x7E0, 0x1F and no alpha gives RGB565, while BI_RGB at
// 16 bits means RGB555.
GUID ds_guid(DWORD compression, int bitCount, DWORD r, DWORD g, DWORD b, DWORD a) {
    if (compression == BI_RGB) {
        switch (bitCount) {
            case 1: return MEDIASUBTYPE_RGB1;
            case 4: return MEDIASUBTYPE_RGB4;
            case 8: return MEDIASUBTYPE_RGB8;
            case 16: return MEDIASUBTYPE_RGB555;
            case 24: return MEDIASUBTYPE_RGB24;
            case 32: return MEDIASUBTYPE_RGB32;
            default: break;
        }
    } else if (compression == BI_RLE8 || compression == BI_RLE4 || compression == BI_JPEG || compression == BI_PNG) {
        return GUID_NULL;
    } else if (compression == BI_BITFIELDS) {
        const bool rgb888 = r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
        if (bitCount == 32 && rgb888 && a == 0) return MEDIASUBTYPE_RGB32;
        if (bitCount == 32 && rgb888 && a == 0xFF000000) return MEDIASUBTYPE_ARGB32;
        if (bitCount == 24 && rgb888 && a == 0) return MEDIASUBTYPE_RGB24;
        if (bitCount == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F) {
            if (a == 0) return MEDIASUBTYPE_RGB555;
            if (a == 0x8000) return MEDIASUBTYPE_ARGB1555;
        }
        if (bitCount == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F && a == 0) return MEDIASUBTYPE_RGB565;
    }
    // Reached by real four-character codes, and also by BI_RGB depths and BI_BITFIELDS masks that
    // matched nothing above; those get an identifier built from the small compression number.
    return fourcc_guid(compression);
}

// Uncompressed RGB rows are padded to four bytes, others to a whole byte. Five pixels of 24 bits
// are 120 bits: 16 bytes with compression 0, otherwise 15.
int ds_row_size(unsigned compression, int width, int bitCount) {
    if (compression != 0) return (width * bitCount + 7) / 8;
    return ((width * bitCount + 31) / 32) * 4;
}

// Same rounding, but the subtype decides. For planar formats the result is an average over all
// planes, not the stride of the first one: I420 at width 320 gives 480.
int ds_row_size(const GUID& sub, int width) {
    const int b = ds_bits_per_pixel(sub);
    if (rgb(sub)) return ((width * b + 31) / 32) * 4;
    return (width * b + 7) / 8;
}

// Takes the width from biWidth rather than the target rectangle, because the stored row can be
// wider than the picture shown. Returns 0 when no usable video header is present.
int ds_row_size(const AM_MEDIA_TYPE& amt) {
    const BITMAPINFOHEADER* bih = usable_bitmap(amt);
    return bih ? ds_row_size(amt.subtype, bih->biWidth) : 0;
}

bool ds_video_format(const GUID& f) {
    return f == FORMAT_VideoInfo || f == FORMAT_VideoInfo2 || f == FORMAT_MPEGVideo || f == FORMAT_MPEG2Video;
}

const VIDEOINFOHEADER* ds_videoinfoheader(const AM_MEDIA_TYPE& amt) {
    // The checks report and execution continues, so the cast below does not prove the block is
    // large enough. Code that must not read past the end tests with usable() first.
    KAZE_CHECK(amt.formattype == FORMAT_VideoInfo || amt.formattype == FORMAT_MPEGVideo);
    if (amt.formattype == FORMAT_MPEGVideo)
        KAZE_CHECK(amt.cbFormat >= sizeof (MPEG1VIDEOINFO));
    else
        KAZE_CHECK(amt.cbFormat >= sizeof (VIDEOINFOHEADER));
    KAZE_CHECK(amt.pbFormat);
    return reinterpret_cast<const VIDEOINFOHEADER*>(amt.pbFormat);
}

VIDEOINFOHEADER* ds_videoinfoheader(AM_MEDIA_TYPE& amt) {
    // The cast to const selects the const overload; without it this function would call itself
    // forever. The other non-const accessors use the same pattern.
    return const_cast<VIDEOINFOHEADER*>(ds_videoinfoheader(static_cast<const AM_MEDIA_TYPE&>(amt)));
}

const VIDEOINFOHEADER2* ds_videoinfoheader2(const AM_MEDIA_TYPE& amt) {
    KAZE_CHECK(amt.formattype == FORMAT_VideoInfo2 || amt.formattype == FORMAT_MPEG2Video);
    if (amt.formattype == FORMAT_MPEG2Video)
        KAZE_CHECK(amt.cbFormat >= sizeof (MPEG2VIDEOINFO));
    else
        KAZE_CHECK(amt.cbFormat >= sizeof (VIDEOINFOHEADER2));
    KAZE_CHECK(amt.pbFormat);
    return reinterpret_cast<const VIDEOINFOHEADER2*>(amt.pbFormat);
}

VIDEOINFOHEADER2* ds_videoinfoheader2(AM_MEDIA_TYPE& amt) {
    return const_cast<VIDEOINFOHEADER2*>(ds_videoinfoheader2(static_cast<const AM_MEDIA_TYPE&>(amt)));
}

const BITMAPINFOHEADER* ds_bitmapinfoheader(const AM_MEDIA_TYPE& amt) {
    KAZE_CHECK(amt.formattype == FORMAT_VideoInfo || amt.formattype == FORMAT_VideoInfo2 ||
               amt.formattype == FORMAT_MPEGVideo || amt.formattype == FORMAT_MPEG2Video);
    if (video2_layout(amt.formattype)) {
        const VIDEOINFOHEADER2* v = ds_videoinfoheader2(amt);
        return v ? &v->bmiHeader : nullptr;
    }
    const VIDEOINFOHEADER* v = ds_videoinfoheader(amt);
    return v ? &v->bmiHeader : nullptr;
}

BITMAPINFOHEADER* ds_bitmapinfoheader(AM_MEDIA_TYPE& amt) {
    return const_cast<BITMAPINFOHEADER*>(ds_bitmapinfoheader(static_cast<const AM_MEDIA_TYPE&>(amt)));
}

const WAVEFORMATEX* ds_waveformatex(const AM_MEDIA_TYPE& amt) {
    KAZE_CHECK(amt.formattype == FORMAT_WaveFormatEx);
    KAZE_CHECK(amt.cbFormat >= sizeof (WAVEFORMATEX));
    KAZE_CHECK(amt.pbFormat);
    return reinterpret_cast<const WAVEFORMATEX*>(amt.pbFormat);
}

WAVEFORMATEX* ds_waveformatex(AM_MEDIA_TYPE& amt) {
    return const_cast<WAVEFORMATEX*>(ds_waveformatex(static_cast<const AM_MEDIA_TYPE&>(amt)));
}

int ds_width(const AM_MEDIA_TYPE& amt) {
    const BITMAPINFOHEADER* bih = usable_bitmap(amt);
    if (!bih) return 0;
    const RECT* rc = target_rect(amt);
    // A target rectangle with equal edges means none was set, and the bitmap width applies. Left 0
    // and right 640 gives 640, even when biWidth is 704.
    if (rc->left != rc->right) return rc->right - rc->left;
    return bih->biWidth;
}

int ds_height(const AM_MEDIA_TYPE& amt) {
    const BITMAPINFOHEADER* bih = usable_bitmap(amt);
    if (!bih) return 0;
    const RECT* rc = target_rect(amt);
    if (rc->top != rc->bottom) return rc->bottom - rc->top;
    // A negative biHeight marks a top-down bitmap, so the sign is dropped: -240 reads as 240.
    return bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
}

unsigned long ds_sample_size(const AM_MEDIA_TYPE& amt) {
    // The size is computed for a block of exactly the header's length. With extra bytes after the
    // header, or another format type, the declared lSampleSize is returned instead.
    const bool exact = amt.pbFormat && ((amt.formattype == FORMAT_VideoInfo && amt.cbFormat == sizeof(VIDEOINFOHEADER)) ||
                                        (amt.formattype == FORMAT_VideoInfo2 && amt.cbFormat == sizeof(VIDEOINFOHEADER2)));
    if (!exact) return amt.lSampleSize;
    // RGB24 at 320x240 gives rows of 960 bytes and 230400 in total. A subtype with unknown depth
    // gives 0.
    return static_cast<unsigned long>(ds_height(amt)) * static_cast<unsigned long>(ds_row_size(amt));
}

// Returns the duration of one frame in 100-nanosecond units, not frames per second: about 333333
// for 30 frames a second. Zero means no usable video header.
REFERENCE_TIME ds_framerate(const AM_MEDIA_TYPE& amt) {
    if (!usable_bitmap(amt)) return 0;
    if (video2_layout(amt.formattype)) return ds_videoinfoheader2(amt)->AvgTimePerFrame;
    return ds_videoinfoheader(amt)->AvgTimePerFrame;
}

DWORD ds_bitrate(AM_MEDIA_TYPE& amt) {
    if (!usable_bitmap(amt)) return 0;
    if (video2_layout(amt.formattype)) return ds_videoinfoheader2(amt)->dwBitRate;
    return ds_videoinfoheader(amt)->dwBitRate;
}

namespace {

// Tries the RGB names, then the four-character form, then the full hexadecimal form.
std::string guid_text(const GUID& g) {
    struct Named {
        const GUID* g;
        const char* text;
    };
    static const Named kNames[] = {
        {&MEDIASUBTYPE_ARGB32, "ARGB 32"},     {&MEDIASUBTYPE_RGB32, "RGB 32"},
        {&MEDIASUBTYPE_RGB24, "RGB 24"},       {&MEDIASUBTYPE_ARGB1555, "ARGB 16"},
        {&MEDIASUBTYPE_RGB565, "RGB 16 (565)"}, {&MEDIASUBTYPE_RGB555, "RGB 16 (555)"},
        {&MEDIASUBTYPE_RGB8, "RGB 8"},         {&MEDIASUBTYPE_RGB4, "RGB 4"},
        {&MEDIASUBTYPE_RGB1, "RGB 1"},
    };
    for (const auto& n : kNames)
        if (*n.g == g) return n.text;
    if (is_fourcc_guid(g)) {
        std::string s(4, '\0');
        // The first character sits in the lowest byte, so Data1 0x32595559 prints as YUY2. Bytes
        // are not filtered: a numeric tag yields control characters and zero bytes.
        for (int i = 0; i < 4; ++i) s[i] = char((g.Data1 >> (8 * i)) & 0xFF);
        return s;
    }
    // The braced text is 38 characters, 39 with its terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const GUID& g) {
    const std::string s = guid_text(g);
    // An explicit length is needed because the text may hold zero bytes; unformatted output also
    // ignores any field width set on the stream.
    os.write(s.data(), std::streamsize(s.size()));
    return os << std::dec;
}

std::wostream& operator<<(std::wostream& os, const GUID& g) {
    const std::string s = guid_text(g);
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into unrelated
    // wide characters.
    for (char c : s) os.put(wchar_t(static_cast<unsigned char>(c)));
    return os << std::dec;
}

namespace DS {

MediaType::MediaType() : AM_MEDIA_TYPE{} {}

MediaType::MediaType(const AM_MEDIA_TYPE& amt) : AM_MEDIA_TYPE{} { ds_copy_mediatype(amt, *this, false); }

MediaType::MediaType(const MediaType& mt) : AM_MEDIA_TYPE{} { ds_copy_mediatype(mt, *this, false); }

MediaType::MediaType(const GUID& major, const GUID& sub, const GUID& format, unsigned long cbFormat, bool zero)
    : AM_MEDIA_TYPE{} {
    init(major, sub, format, cbFormat, zero);
}

MediaType::MediaType(const GUID& sub, int width, int height, long long avgTimePerFrame) : AM_MEDIA_TYPE{} {
    init(sub, width, height, avgTimePerFrame);
}

MediaType::MediaType(int samplesPerSec, int channels, int bitsPerSample) : AM_MEDIA_TYPE{} {
    init(samplesPerSec, channels, bitsPerSample);
}

MediaType::~MediaType() { ds_delete(*this); }

MediaType& MediaType::operator=(const MediaType& mt) {
    if (this != &mt) ds_copy_mediatype(mt, *this, true);
    return *this;
}

MediaType& MediaType::operator=(const AM_MEDIA_TYPE& amt) {
    // Compares as the base type, so assigning a record to itself through a base reference returns
    // quietly instead of reaching the check in ds_copy_mediatype.
    if (static_cast<const AM_MEDIA_TYPE*>(this) != &amt) ds_copy_mediatype(amt, *this, true);
    return *this;
}

void MediaType::copy(AM_MEDIA_TYPE& amt, bool overwrite) const {
    KAZE_CHECK(this != &amt);
    ds_copy_mediatype(*this, amt, overwrite);
}

void MediaType::copy(AM_MEDIA_TYPE*& pamt, bool overwrite) const {
    KAZE_CHECK(this != pamt);
    // The pointer passed in is replaced without being freed, so it must not be the last one to a
    // live record.
    pamt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pamt) return;
    // A fresh record holds nothing to free, whichever flag the caller passed.
    std::memset(static_cast<void*>(pamt), 0, sizeof(AM_MEDIA_TYPE));
    ds_copy_mediatype(*this, *pamt, overwrite);
}

bool MediaType::partial() const { return ds_partial(*this); }

bool MediaType::operator==(const MediaType& mt) const {
    if (this == &mt) return true;
    if (majortype != mt.majortype || subtype != mt.subtype || formattype != mt.formattype) return false;
    if (cbFormat != mt.cbFormat) return false;
    if (cbFormat == 0) return true;
    // Equal non-zero lengths with a missing block compare equal when both blocks are missing;
    // memcmp must not be given a null pointer.
    if (!pbFormat || !mt.pbFormat) return pbFormat == mt.pbFormat;
    return std::memcmp(pbFormat, mt.pbFormat, cbFormat) == 0;
}

// Sets identifiers and flags and provides the block. It leaves lSampleSize and pUnk untouched, so
// the two shorter overloads set the sample size themselves.
void MediaType::init(const GUID& major, const GUID& sub, const GUID& format, unsigned long cb, bool zero) {
    majortype = major;
    subtype = sub;
    formattype = format;
    bFixedSizeSamples = compressed(sub) ? FALSE : TRUE;
    bTemporalCompression = compressed(sub) ? TRUE : FALSE;
    ds_alloc_format(*this, cb, zero);
    if (pbFormat && formattype == FORMAT_VideoInfo && cbFormat >= sizeof(VIDEOINFOHEADER)) {
        BITMAPINFOHEADER& bih = reinterpret_cast<VIDEOINFOHEADER*>(pbFormat)->bmiHeader;
        bih.biSize = sizeof(BITMAPINFOHEADER);
        bih.biCompression = ds_fourcc(sub);
        bih.biBitCount = WORD(ds_bits_per_pixel(sub));
    }
}

void MediaType::init(const GUID& sub, int width, int height, long long avgTimePerFrame) {
    init(MEDIATYPE_Video, sub, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true);
    if (!pbFormat) {
        lSampleSize = 0;
        return;
    }
    VIDEOINFOHEADER& vih = *reinterpret_cast<VIDEOINFOHEADER*>(pbFormat);
    vih.AvgTimePerFrame = avgTimePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = WORD(ds_bits_per_pixel(sub));
    vih.bmiHeader.biCompression = ds_fourcc(sub);
    // Must follow the width and height, since ds_sample_size reads them back from this same block.
    vih.bmiHeader.biSizeImage = DWORD(ds_sample_size(*this));
    lSampleSize = vih.bmiHeader.biSizeImage;
}

void MediaType::init(int samplesPerSec, int channels, int bitsPerSample) {
    init(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), true);
    if (!pbFormat) {
        lSampleSize = 0;
        return;
    }
    WAVEFORMATEX& wfx = *reinterpret_cast<WAVEFORMATEX*>(pbFormat);
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = WORD(channels);
    wfx.nSamplesPerSec = DWORD(samplesPerSec);
    wfx.wBitsPerSample = WORD(bitsPerSample);
    wfx.cbSize = 0;
    // Bytes for one sample across all channels: 2 channels of 16 bits give 4, and at 44100 samples
    // a second the next line yields 176400 bytes a second.
    wfx.nBlockAlign = WORD(channels * bitsPerSample / 8);
    wfx.nAvgBytesPerSec = DWORD(samplesPerSec) * wfx.nBlockAlign;
    lSampleSize = wfx.nBlockAlign;
}

// Not symmetric: a GUID_NULL part in the argument is no wildcard and fails against a specific part
// here.
bool MediaType::matches(const AM_MEDIA_TYPE& amt) const {
    if (majortype != GUID_NULL && majortype != amt.majortype) return false;
    if (subtype != GUID_NULL && subtype != amt.subtype) return false;
    if (formattype != GUID_NULL) {
        const bool videoInfoPair = (formattype == FORMAT_VideoInfo && amt.formattype == FORMAT_VideoInfo2) ||
                                   (formattype == FORMAT_VideoInfo2 && amt.formattype == FORMAT_VideoInfo);
        if (!videoInfoPair && formattype != amt.formattype) return false;
    }
    return true;
}

}  // namespace DS
}  // namespace kaze

namespace BrixFlvSDK {

FourCCGUID::FourCCGUID(unsigned int code) : GUID(kaze::fourcc_guid(code)) {}

// Needs four readable characters. Each passes through an unsigned byte first, so a negative char
// cannot set bits in its neighbours' positions.
FourCCGUID::FourCCGUID(const char* code)
    : GUID(kaze::fourcc_guid(std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
                             std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24)) {}

bool FourCCGUID::is_fcc(const GUID& g) { return kaze::is_fourcc_guid(g); }

}  // namespace BrixFlvSDK

FOURCCMap::FOURCCMap(const GUID* g) : GUID(kaze::fourcc_guid(g ? g->Data1 : 0)) {}

// Replaces the code alone, since the remaining fields already hold the common base. A null
// argument keeps the current code.
void FOURCCMap::SetFOURCC(const GUID* g) {
    if (g) Data1 = g->Data1;
}
