// The crop filter: its types, its margins and the row copy that cuts them off.
#include "filters/crop.h"

#include "filters/video_frame.h"
#include "graph/check.h"

namespace brixds {

namespace {

using video::Family;
using video::Plane;

// Lowest byte first whatever the machine's order; the unsigned cast makes the shifts of a negative
// margin well defined. 8 is stored as 08 00 00 00.
void put32(BYTE* p, LONG v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(std::uint32_t(v) >> (8 * i));
}
// Each byte is widened to unsigned before its shift, since a plain BYTE becomes an int and a high
// byte shifted by 24 would run into the sign bit.
LONG get32(const BYTE* p) {
    return LONG(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

// Pixels of fewer than 8 bits: the source row does not start on a byte, so the pixels are moved one
// by one, first pixel in the highest bits of a byte, as bitmaps store them.
bool copy_bits(const Frame& in, std::int64_t srcOffset, std::int64_t rowIn, std::int64_t firstPixel, const Frame& out,
               std::int64_t rowOut, std::int64_t pixels, std::int64_t rows, int bits) {
    // This may count one byte too many when the pixels end on a byte boundary (16 bits give 3), so
    // the check below caps it at rowIn. The exact limit is the last test there, which compares
    // bits with bits.
    const std::int64_t srcBytes = (firstPixel + pixels) * bits / 8 + 1;
    const std::int64_t dstBytes = (pixels * bits + 7) / 8;
    if (!video::inside(Plane{srcOffset, rowIn, std::min(srcBytes, rowIn), rows}, in.capacity) ||
        !video::inside(Plane{0, rowOut, dstBytes, rows}, out.capacity) || dstBytes > rowOut ||
        (firstPixel + pixels) * bits > rowIn * 8)
        return false;
    const unsigned mask = (1u << bits) - 1;
    for (std::int64_t y = 0; y < rows; ++y) {
        const BYTE* s = in.data + srcOffset + y * rowIn;
        BYTE* d = out.data + y * rowOut;
        // Pixels are merged in with OR, so old buffer contents must go first. This also leaves the
        // unused low bits of the last byte zero.
        std::fill(d, d + dstBytes, BYTE(0));
        for (std::int64_t x = 0; x < pixels; ++x) {
            const std::int64_t sb = (firstPixel + x) * bits, db = x * bits;
            // A pixel lies within one byte because its size, 1 or 4 bits, divides 8. With 4 bits
            // and firstPixel 3, pixel 0 comes from bit 12, the low half of byte 1, and goes to the
            // high half of byte 0.
            const unsigned v = (s[sb / 8] >> (8 - bits - sb % 8)) & mask;
            d[db / 8] = BYTE(d[db / 8] | (v << (8 - bits - db % 8)));
        }
    }
    return true;
}

}  // namespace

const GUID& FilterCrop::class_id() const { return CLSID_CropTransform; }
const GUID& FilterCrop::property_page_id() const { return CLSID_CropTransformProperties; }

void FilterCrop::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV, MEDIASUBTYPE_YUY2,
                                  MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YVYU, MEDIASUBTYPE_YVU9, MEDIASUBTYPE_RGB24,
                                  MEDIASUBTYPE_RGB32, MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565,
                                  MEDIASUBTYPE_ARGB1555, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB4, MEDIASUBTYPE_RGB1});
}

bool FilterCrop::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    return video::accept_video_type(pin.types(), mt);
}

bool FilterCrop::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    // The filter only moves pixels and converts nothing, so both sides must have the same subtype.
    if (!input().check_mediatype(in) || !output().check_mediatype(out) || in.subtype != out.subtype) return false;
    const tagRECT& m = m_rcCrop;
    // The margins are tested against the format because process divides them by the chroma factor.
    // With a factor of 2, a left margin of 3 would move the chroma by 1 sample, or 2 luma pixels,
    // and colour and brightness would part.
    return video::fits_family(in.subtype, m.left, m.top) && video::fits_family(in.subtype, m.right, m.bottom);
}

HRESULT FilterCrop::derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const {
    const tagRECT& m = m_rcCrop;
    // Computed in 64 bits because set_crop and load_settings store margins of any size, and a
    // 32-bit difference could overflow. A 720x576 input with 8 on every side gives 704x560.
    const std::int64_t w = std::int64_t(kaze::ds_width(in)) - m.left - m.right;
    const std::int64_t h = std::int64_t(kaze::ds_height(in)) - m.top - m.bottom;
    // Negative margins would read outside the picture, and no picture is left to offer at all.
    if (m.left < 0 || m.top < 0 || m.right < 0 || m.bottom < 0 || w <= 0 || h <= 0) return VFW_E_TYPE_NOT_ACCEPTED;
    out.init(in.subtype, int(w), int(h), kaze::ds_framerate(in));
    return S_OK;
}

HRESULT FilterCrop::process(const Frame& in, const Frame& out) {
    const tagRECT m = m_rcCrop;
    const std::int64_t wIn = kaze::ds_width(in.type), hIn = kaze::ds_height(in.type);
    const std::int64_t wOut = wIn - m.left - m.right, hOut = hIn - m.top - m.bottom;
    const BITMAPINFOHEADER* bihIn = kaze::ds_bitmapinfoheader(in.type);
    const BITMAPINFOHEADER* bihOut = kaze::ds_bitmapinfoheader(out.type);
    // biWidth serves as the length of a buffer row in pixels, separate from the picture width. A
    // type without a bitmap header gives 0 and ends in E_FAIL below.
    const std::int64_t wBufferIn = bihIn ? bihIn->biWidth : 0, wBufferOut = bihOut ? bihOut->biWidth : 0;
    KAZE_CHECK_TEXT(wIn != 0 && hIn != 0, "wIn != 0 && hIn != 0");
    KAZE_CHECK_TEXT(wOut != 0 && hOut != 0, "wOut != 0 && hOut != 0");
    KAZE_CHECK_TEXT(wBufferIn != 0 && wBufferOut != 0, "wBufferIn != 0 && wBufferOut != 0");
    // The checks above test only for zero; this one also stops negative sizes and margins before
    // any offset is computed from them.
    if (wIn <= 0 || hIn <= 0 || wOut <= 0 || hOut <= 0 || wBufferIn <= 0 || wBufferOut <= 0 || m.left < 0 ||
        m.top < 0 || m.right < 0 || m.bottom < 0)
        return E_FAIL;

    bool ok = true;
    const GUID& sub = in.type.subtype;
    if (video::family(sub) == Family::planar_yuv) {
        const std::int64_t k = video::chroma_factor(sub);
        const std::int64_t cHin = hIn / k, cWout = wOut / k, cHout = hOut / k;
        const std::int64_t cBufIn = wBufferIn / k, cBufOut = wBufferOut / k;
        const std::int64_t lumaIn = hIn * wBufferIn, lumaOut = hOut * wBufferOut;
        // The position of the first kept sample within either chroma plane. With rows of 720,
        // factor 2, top 16 and left 8 it is 8 * 360 + 4 = 2884, while luma starts at 16 * 720 + 8
        // = 11528.
        const std::int64_t skip = (m.top / k) * cBufIn + m.left / k;
        ok = video::copy_plane(in.data, in.capacity, Plane{m.top * wBufferIn + m.left, wBufferIn, wOut, hOut}, out.data,
                               out.capacity, Plane{0, wBufferOut, wOut, hOut});
        // The two chroma planes follow the luma plane one after the other. Which is U and which is
        // V does not matter, since input and output share the subtype and so the order. A failed
        // copy ends the loop.
        for (int plane = 0; ok && plane < 2; ++plane) {
            const std::int64_t from = lumaIn + plane * cHin * cBufIn, to = lumaOut + plane * cHout * cBufOut;
            ok = video::copy_plane(in.data, in.capacity, Plane{from + skip, cBufIn, cWout, cHout}, out.data,
                                   out.capacity, Plane{to, cBufOut, cWout, cHout});
        }
    } else {
        const int bits = kaze::ds_bits_per_pixel(sub);
        const std::int64_t rowIn = kaze::ds_row_size(in.type), rowOut = kaze::ds_row_size(out.type);
        if (bits <= 0 || rowIn <= 0 || rowOut <= 0) {
            ok = false;
        } else if (bits < 8) {
            ok = copy_bits(in, m.top * rowIn, rowIn, m.left, out, rowOut, wOut, hOut, bits);
        } else {
            // From 8 bits upwards the row is handled as plain bytes: at 24 bits a left margin of 8
            // skips 24 bytes. Row lengths come from each type, so padding may differ between input
            // and output.
            const std::int64_t start = m.top * rowIn + (m.left * bits) / 8;
            ok = video::copy_plane(in.data, in.capacity, Plane{start, rowIn, wOut * (bits / 8), hOut}, out.data,
                                   out.capacity, Plane{0, rowOut, wOut * (bits / 8), hOut});
        }
    }
    KAZE_CHECK_TEXT(ok, "crop inside both buffers");
    return ok ? S_OK : E_FAIL;
}

void FilterCrop::stamp_flags(IMediaSample*, IMediaSample* out) const {
    // The input sample's flags are not consulted. Each output frame is a whole uncompressed
    // picture that depends on no other, so it can be marked as a sync point.
    HRESULT hr = out->SetPreroll(FALSE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetSyncPoint(TRUE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

// The cast matters: ICrop is a second base class, so its pointer can differ from this, and a void
// pointer would lose the adjustment.
void* FilterCrop::custom_interface(REFIID iid) { return iid == IID_ICrop ? static_cast<ICrop*>(this) : nullptr; }

// Four margins of 4 bytes fill the 16 that settings_size announces. load_settings reads the same
// order, so change both together.
void FilterCrop::save_settings(BYTE* b) const {
    put32(b, m_rcCrop.left);
    put32(b + 4, m_rcCrop.top);
    put32(b + 8, m_rcCrop.right);
    put32(b + 12, m_rcCrop.bottom);
}

// The values are taken unchecked; negative margins are refused later, by derive_output_type when
// the output type is made.
void FilterCrop::load_settings(const BYTE* b) { m_rcCrop = tagRECT{get32(b), get32(b + 4), get32(b + 8), get32(b + 12)}; }

HRESULT FilterCrop::get_crop(tagRECT* r) {
    if (!r) return E_POINTER;
    // Held for the copy of all four margins, so a caller cannot receive a mix of old and new ones.
    kaze::OS::Lock hold(lock(), kaze::OS::kInfinite);
    *r = m_rcCrop;
    return S_OK;
}

HRESULT FilterCrop::set_crop(tagRECT r) {
    // The function passed in answers whether anything changed; equal margins answer false and
    // leave the member alone. The range is not judged here.
    return change_settings([&] {
        const tagRECT& m = m_rcCrop;
        if (r.left == m.left && r.top == m.top && r.right == m.right && r.bottom == m.bottom) return false;
        m_rcCrop = r;
        return true;
    });
}

HRESULT CreateInstanceCrop(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return create_transform<FilterCrop>(lockCounter, outer, iid, out);
}

}  // namespace brixds
