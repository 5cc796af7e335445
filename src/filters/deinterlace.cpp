// The deinterlace filter: its types, its mode and the 1-2-1 vertical blend of every plane.
#include "filters/deinterlace.h"

#include "filters/video_frame.h"
#include "graph/check.h"

namespace brixds {

namespace {

using video::Family;
using video::Plane;

// Rows 0 and h-1 are copied; every inner row becomes (above + 2 × row + below + 2) / 4. Only source
// rows are read. A plane of one row is copied; false when either plane leaves its buffer.
bool blend(const Frame& in, const Plane& from, const Frame& out, const Plane& to) {
    // Only the shape has to agree. Offsets and strides may differ, as both are applied per frame
    // below.
    if (from.rows != to.rows || from.row_bytes != to.row_bytes) return false;
    if (!video::inside(from, in.capacity) || !video::inside(to, out.capacity)) return false;
    const std::int64_t h = from.rows, n = from.row_bytes;
    // With fewer than three rows no row has a neighbour on both sides, so nothing is left to
    // blend.
    if (h < 3) return video::copy_plane(in.data, in.capacity, from, out.data, out.capacity, to);
    auto src = [&](std::int64_t y) { return in.data + from.offset + y * from.stride; };
    auto dst = [&](std::int64_t y) { return out.data + to.offset + y * to.stride; };
    std::copy(src(0), src(0) + n, dst(0));
    // Row y - 1 of the source is read after row y - 1 of the target was written, so the two frames
    // must not share a buffer, or blended rows would feed the next blend.
    for (std::int64_t y = 1; y < h - 1; ++y) {
        const BYTE *a = src(y - 1), *b = src(y), *c = src(y + 1);
        BYTE* d = dst(y);
        // The added 2 rounds to nearest. The largest sum, 4 * 255 + 2 = 1022, still gives 255, so
        // no clamp is needed. A bright line of 235 between two of 16 becomes 504 / 4 = 126.
        for (std::int64_t x = 0; x < n; ++x) d[x] = BYTE((a[x] + 2 * b[x] + c[x] + 2) >> 2);
    }
    std::copy(src(h - 1), src(h - 1) + n, dst(h - 1));
    return true;
}

}  // namespace

const GUID& FilterDeinterlace::class_id() const { return CLSID_DeinterlaceTransform; }
const GUID& FilterDeinterlace::property_page_id() const { return CLSID_DeinterlaceTransformProperties; }

void FilterDeinterlace::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY,
                                  MEDIASUBTYPE_YVYU, MEDIASUBTYPE_YVU9, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32,
                                  MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB555, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_ARGB1555,
                                  MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB4, MEDIASUBTYPE_RGB1});
}

bool FilterDeinterlace::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    return video::accept_video_type(pin.types(), mt);
}

bool FilterDeinterlace::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    // The blend neither converts nor scales, so subtype and size must be equal on both sides. The
    // height must also be even: 576 passes, 575 does not.
    return input().check_mediatype(in) && output().check_mediatype(out) && in.subtype == out.subtype &&
           kaze::ds_width(in) == kaze::ds_width(out) && kaze::ds_height(in) == kaze::ds_height(out) &&
           kaze::ds_height(in) % 2 == 0;
}

HRESULT FilterDeinterlace::process(const Frame& in, const Frame& out) {
    const std::int64_t w = kaze::ds_width(in.type), h = kaze::ds_height(in.type);
    const BITMAPINFOHEADER* bihIn = kaze::ds_bitmapinfoheader(in.type);
    const BITMAPINFOHEADER* bihOut = kaze::ds_bitmapinfoheader(out.type);
    const std::int64_t wBufferIn = bihIn ? bihIn->biWidth : 0, wBufferOut = bihOut ? bihOut->biWidth : 0;
    KAZE_CHECK_TEXT(w != 0 && h != 0, "wIn != 0 && hIn != 0");
    // The output has the input's size, so w and h stand for both. This reports negative values
    // too, which the check above lets through.
    if (w <= 0 || h <= 0) KAZE_CHECK_TEXT(false, "wOut != 0 && hOut != 0");
    KAZE_CHECK_TEXT(wBufferIn != 0 && wBufferOut != 0, "wBufferIn != 0 && wBufferOut != 0");
    // The checks report; this return is what keeps bad sizes away from the plane arithmetic.
    if (w <= 0 || h <= 0 || wBufferIn <= 0 || wBufferOut <= 0) return E_FAIL;

    bool ok = true;
    const GUID& sub = in.type.subtype;
    if (video::family(sub) == Family::planar_yuv) {
        // Each plane is blended on its own, so its first and last rows are copied and luma never
        // mixes with chroma.
        const std::int64_t k = video::chroma_factor(sub), cw = w / k, ch = h / k;
        ok = blend(in, Plane{0, w, w, h}, out, Plane{0, w, w, h});
        for (int plane = 0; ok && plane < 2; ++plane) {
            // The chroma planes lie behind the luma plane, one after the other. For 720x576 with
            // factor 2 they start at 414720 and at 414720 + 360 * 288 = 518400. One description
            // serves both frames.
            const Plane p{w * h + plane * cw * ch, cw, cw, ch};
            ok = blend(in, p, out, p);
        }
    } else {
        // The bytes to blend follow from the picture width, while the strides come from each
        // frame's own type. Bytes between the end of a row and the next stride are not written.
        const std::int64_t row = kaze::ds_row_size(sub, int(w));
        const std::int64_t strideIn = kaze::ds_row_size(in.type), strideOut = kaze::ds_row_size(out.type);
        ok = row > 0 && blend(in, Plane{0, strideIn, row, h}, out, Plane{0, strideOut, row, h});
    }
    KAZE_CHECK_TEXT(ok, "deinterlace inside both buffers");
    return ok ? S_OK : E_FAIL;
}

void* FilterDeinterlace::custom_interface(REFIID iid) {
    // IDeinterlace is a second base class, so the cast is needed to hand out the address of that
    // part of the object.
    return iid == IID_IDeinterlace ? static_cast<IDeinterlace*>(this) : nullptr;
}

// Four bytes, lowest first, as settings_size announces; load_settings must read the same order.
// Mode 1 is stored as 01 00 00 00.
void FilterDeinterlace::save_settings(BYTE* b) const {
    for (int i = 0; i < 4; ++i) b[i] = BYTE(std::uint32_t(m_mode) >> (8 * i));
}

void FilterDeinterlace::load_settings(const BYTE* b) {
    m_mode = int(std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24);
}

HRESULT FilterDeinterlace::get_mode(int* m) {
    if (!m) return E_POINTER;
    // The lock keeps the read from crossing a change of the mode on another thread. A null pointer
    // is turned away before the lock is taken.
    kaze::OS::Lock hold(lock(), kaze::OS::kInfinite);
    *m = m_mode;
    return S_OK;
}

HRESULT FilterDeinterlace::set_mode(int m) {
    // The exchange stores the new mode and returns the old one, so the comparison answers whether
    // anything changed: from 0 to 1 is true, setting 1 again is false.
    return change_settings([&] { return std::exchange(m_mode, m) != m; });
}

HRESULT CreateInstanceDeinterlace(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return create_transform<FilterDeinterlace>(lockCounter, outer, iid, out);
}

}  // namespace brixds
