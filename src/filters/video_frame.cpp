// The video transforms' shared type rules and bounded plane copies.
#include "filters/video_frame.h"

#include <cstring>

namespace brixds::video {

// A subtype that none of the three tests recognises becomes Family::none, which fits_family
// refuses, so a matching list entry alone cannot get it accepted.
Family family(const GUID& sub) {
    if (kaze::rgb(sub)) return Family::rgb;
    if (kaze::yuv_packed(sub)) return Family::packed_yuv;
    if (kaze::yuv_planar(sub)) return Family::planar_yuv;
    return Family::none;
}

// Packed and RGB subtypes also get 2, so the answer means something only once family() has said
// planar_yuv.
int chroma_factor(const GUID& sub) { return sub == MEDIASUBTYPE_YVU9 ? 4 : 2; }

void add_video_types(std::vector<kaze::DS::MediaType>& list, std::initializer_list<GUID> subtypes) {
    for (const GUID& sub : subtypes)
        list.emplace_back(MEDIATYPE_Video, sub, FORMAT_VideoInfo, ULONG(sizeof(VIDEOINFOHEADER)), true);
}

namespace {

bool bounded(std::int64_t v) { return v > 0 && v <= kMaxDimension; }
bool coordinate(LONG v) { return v >= -kMaxDimension && v <= kMaxDimension; }

}  // namespace

bool sane_frame(const AM_MEDIA_TYPE& mt) {
    if (!kaze::ds_video_format(mt.formattype) || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return false;
    // The MPEG layouts open with a VIDEOINFOHEADER or VIDEOINFOHEADER2; only these two sizes matter.
    const bool second = mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video;
    // The longer header places its bitmap header further in, so the length check above does not
    // cover it.
    if (second && mt.cbFormat < sizeof(VIDEOINFOHEADER2)) return false;
    const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(mt);
    const RECT* rc = second ? &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->rcTarget
                            : &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->rcTarget;
    // A negative height marks a top-down bitmap. It is negated in 64 bits because the lowest LONG
    // has no positive counterpart: -1080 gives 1080, and -2147483648 gives 2147483648, which
    // bounded refuses.
    if (!bih || !bounded(bih->biWidth) || !bounded(bih->biHeight < 0 ? -std::int64_t(bih->biHeight) : bih->biHeight))
        return false;
    // Edges may be negative, but with each within 32768 of zero the difference of two is at most
    // 65536 and cannot overflow a LONG.
    if (!coordinate(rc->left) || !coordinate(rc->right) || !coordinate(rc->top) || !coordinate(rc->bottom))
        return false;
    return bounded(kaze::ds_width(mt)) && bounded(kaze::ds_height(mt));
}

// Only divisibility is tested, so zero passes, as a pair of margins needs; accept_video_type gets
// positive sizes from sane_frame, which it runs first.
bool fits_family(const GUID& sub, std::int64_t w, std::int64_t h) {
    switch (family(sub)) {
    case Family::packed_yuv:
        return w % 2 == 0;
    case Family::planar_yuv:
        return sub == MEDIASUBTYPE_YVU9 ? w % 4 == 0 && h % 4 == 0 : w % 2 == 0 && h % 2 == 0;
    case Family::rgb:
        return true;
    case Family::none:
        break;
    }
    return false;
}

bool accept_video_type(const std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE& mt) {
    for (const kaze::DS::MediaType& entry : list)
        if (entry.matches(mt) && sane_frame(mt) && fits_family(mt.subtype, kaze::ds_width(mt), kaze::ds_height(mt)))
            return true;
    return false;
}

bool inside(const Plane& p, std::size_t capacity) {
    if (p.rows < 0 || p.row_bytes < 0 || p.stride < 0 || p.offset < 0) return false;
    if (p.rows == 0 || p.row_bytes == 0) return p.offset <= std::int64_t(capacity);
    // The last row counts its row_bytes, not a whole stride: 10 rows of 80 bytes at stride 100
    // from offset 0 need 980 bytes, not 1000.
    const std::int64_t last = p.offset + (p.rows - 1) * p.stride + p.row_bytes;
    return last <= std::int64_t(capacity);
}

bool copy_plane(const BYTE* src, std::size_t srcCapacity, const Plane& from, BYTE* dst, std::size_t dstCapacity,
                const Plane& to) {
    if (from.rows != to.rows || from.row_bytes != to.row_bytes) return false;
    if (!inside(from, srcCapacity) || !inside(to, dstCapacity)) return false;
    // Each side steps by its own stride, and memmove allows a row's source and destination to
    // overlap.
    for (std::int64_t y = 0; y < from.rows; ++y)
        std::memmove(dst + to.offset + y * to.stride, src + from.offset + y * from.stride, std::size_t(from.row_bytes));
    return true;
}

}  // namespace brixds::video
