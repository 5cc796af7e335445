// The 4:2:0 filters' shared part: the selected format, the type rules and the format-changed event.
#include "filters/format_filter.h"

#include "filters/video_frame.h"
#include "vp6/encoder/color_convert.h"

namespace brixds {

namespace {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;

// Shifting instead of copying memory gives the same saved bytes on any machine; get_le is its
// exact reverse.
void put_le(BYTE* p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = BYTE(v >> (8 * i));
}
std::uint32_t get_le(const BYTE* p, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

// The converter slots are process-wide and read by every running filter: bind them once, before
// the first filter exists, rather than rewrite them under a converting thread.
void bind_converters() {
    // A local static is initialised once, and other threads arriving meanwhile wait for it. The
    // comma discards the call's own result.
    static const bool bound = (InitCCLib(), true);
    (void)bound;
}

}  // namespace

FormatFilter::FormatFilter(long* lockCounter, IUnknown* outer, const GUID& initialFormat)
    : TransformFilter(lockCounter, outer), m_format(initialFormat) {
    bind_converters();
}

FormatFilter::~FormatFilter() { DeInitCCLib(); }

HRESULT FormatFilter::input_format(GUID* g) {
    if (!g) return E_POINTER;
    Hold hold(lock(), kInfinite);
    *g = input().connected() ? input().connection_type().subtype : GUID_NULL;
    return S_OK;
}

HRESULT FormatFilter::formats(std::vector<kaze::DS::MediaType>* v) {
    if (!v) return E_POINTER;
    Hold hold(lock(), kInfinite);
    *v = output().types();
    return S_OK;
}

HRESULT FormatFilter::format(GUID* g) {
    if (!g) return E_POINTER;
    Hold hold(lock(), kInfinite);
    *g = m_format;
    return S_OK;
}

HRESULT FormatFilter::select_format(const GUID& g) {
    // The function below can only answer changed or unchanged, so a refusal is carried out through
    // this flag.
    bool refused = false;
    const HRESULT hr = change_settings([&] {
        // Tested before selectable, so choosing the current format again succeeds without change.
        if (g == m_format) return false;
        if (!selectable(g)) {
            refused = true;
            return false;
        }
        m_format = g;
        return true;
    });
    // A failure of change_settings itself takes precedence over the refusal.
    return SUCCEEDED(hr) && refused ? E_INVALIDARG : hr;
}

bool FormatFilter::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    bool listed = false;
    for (const kaze::DS::MediaType& entry : pin.types()) listed = listed || entry.matches(mt);
    // In 4:2:0 one chroma sample covers two pixels each way, so both sizes must be even: 720x576
    // passes, 719x576 does not.
    if (!listed || !video::sane_frame(mt) || kaze::ds_width(mt) % 2 != 0 || kaze::ds_height(mt) % 2 != 0) return false;
    // The conversion keeps the picture's size.
    if (&pin != &output() || !input().connected()) return true;
    const AM_MEDIA_TYPE& in = input().connection_type();
    return kaze::ds_width(mt) == kaze::ds_width(in) && kaze::ds_height(mt) == kaze::ds_height(in);
}

bool FormatFilter::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    // Sizes are compared here as well, because check_type knows only the connected input type, not
    // the one proposed here.
    return input().check_mediatype(in) && output().check_mediatype(out) &&
           kaze::ds_width(in) == kaze::ds_width(out) && kaze::ds_height(in) == kaze::ds_height(out);
}

HRESULT FormatFilter::receive_same_peer(const AM_MEDIA_TYPE&) {
    // The event tells the graph that a new format was offered; the existing connection stays, and
    // the peer still gets the refusal.
    notify_graph(kFormatChangedEvent, LONG_PTR(static_cast<IBaseFilter*>(this)), 0);
    return VFW_E_ALREADY_CONNECTED;
}

void FormatFilter::save_settings(BYTE* b) const {
    // The GUID is saved field by field in 16 bytes: 4, 2, 2 and 8. For the YV12 subtype the first
    // four bytes are the letters YV12.
    put_le(b, m_format.Data1, 4);
    put_le(b + 4, m_format.Data2, 2);
    put_le(b + 6, m_format.Data3, 2);
    for (int i = 0; i < 8; ++i) b[8 + i] = m_format.Data4[i];
}

void FormatFilter::load_settings(const BYTE* b) {
    m_format.Data1 = get_le(b, 4);
    // The casts lose nothing, since only two bytes were read.
    m_format.Data2 = std::uint16_t(get_le(b + 4, 2));
    m_format.Data3 = std::uint16_t(get_le(b + 6, 2));
    for (int i = 0; i < 8; ++i) m_format.Data4[i] = b[8 + i];
}

}  // namespace brixds
