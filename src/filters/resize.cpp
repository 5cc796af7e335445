// The resize filter: its sizes, their grouping at start, the scalers and pool it runs, and the
// multi-size carrier it delivers.
#include "filters/resize.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "base/system/system.h"
#include "filters/video_frame.h"
#include "graph/check.h"
#include "graph/sample_view.h"

namespace brixds {

namespace {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;
using kaze::com_ptr;

// Writes the low byte first whatever the host's byte order, so saved settings read back the same
// anywhere: 640 is stored as 80 02 00 00 in hex.
void put32(BYTE* p, std::int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(std::uint32_t(v) >> (8 * i));
}
// Inverse of put32. Each byte is widened to unsigned 32 bits before the shift, so a high top byte
// never shifts into a sign bit.
std::int32_t get32(const BYTE* p) {
    return std::int32_t(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24);
}

// Both dimensions must be greater. 1280x720 is larger than 640x480, but of 640x480 and 800x400
// neither is larger. Such pairs mean this is not an ordering std::sort could use.
bool larger(const FilterResize::tSizeIndex& a, const FilterResize::tSizeIndex& b) {
    return a.width > b.width && a.height > b.height;
}

// Streams grouped by size: larger sizes (in both dimensions) move ahead, equal neighbours merge.
std::vector<FilterResize::tSizeIndex> group_sizes(const IResize::tSize* sizes, int count) {
    // Holds at most one entry per stream, so its indexes also fit the arrays of kMaxStreams
    // scalers and pools. Sizes 640x360, 1280x720, 640x360 first become 1280x720 {1}, 640x360 {0},
    // 640x360 {2}; the merge then leaves 1280x720 {1} and 640x360 {0, 2}.
    std::vector<FilterResize::tSizeIndex> list;
    for (int k = 0; k < count; ++k) {
        FilterResize::tSizeIndex entry{sizes[k].width, sizes[k].height, {k}};
        // Beating the front entry is enough to go first, whatever lies between. With 640x480 and
        // 1920x200 in the list, 800x600 goes ahead of both, though the scan from the back would
        // have stopped at 1920x200.
        if (!list.empty() && larger(entry, list.front())) {
            list.insert(list.begin(), std::move(entry));
            continue;
        }
        // Scans from the back and stops at the first entry the new one does not beat in both
        // dimensions, so equal sizes stay in order of arrival.
        auto at = list.end();
        while (at != list.begin() && larger(entry, *(at - 1))) --at;
        list.insert(at, std::move(entry));
    }
    // After an erase, i stays put, because the next entry has moved into its place and must be
    // compared with the same predecessor. Equal sizes with another size between them remain
    // separate entries.
    for (std::size_t i = 1; i < list.size();) {
        if (list[i].width == list[i - 1].width && list[i].height == list[i - 1].height) {
            list[i - 1].streams.insert(list[i - 1].streams.end(), list[i].streams.begin(), list[i].streams.end());
            list.erase(list.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    // Puts the lowest stream number in front. receive_frame and transform both use front() to find
    // the one sample produced for the size, so they must agree on it.
    for (FilterResize::tSizeIndex& entry : list) std::sort(entry.streams.begin(), entry.streams.end());
    return list;
}

// The bytes of a planar 4:2:0 frame: its three planes, with the luma stride given.
struct Planes {
    // Each plane is given as byte offset, stride, width and height, in that order.
    video::Plane luma, first, second;
};

Planes planes(std::int64_t stride, std::int64_t w, std::int64_t h) {
    // At stride 640 and 640x480, luma takes 307,200 bytes and each chroma plane 320 * 240 =
    // 76,800. The chroma planes therefore start at 307,200 and 384,000, and the frame ends at
    // 460,800.
    const std::int64_t lumaSize = stride * h, chromaSize = (stride / 2) * (h / 2);
    return {{0, stride, w, h}, {lumaSize, stride / 2, w / 2, h / 2}, {lumaSize + chromaSize, stride / 2, w / 2, h / 2}};
}

bool inside(const Planes& p, std::size_t capacity) {
    return video::inside(p.luma, capacity) && video::inside(p.first, capacity) && video::inside(p.second, capacity);
}

// The bytes of one whole frame of `sub` at w x h, as a video type of that size states them.
LONG image_bytes(const GUID& sub, int w, int h, REFERENCE_TIME frameTime) {
    // A temporary type of the wanted size is built just to read its image size. That field is
    // unsigned and may exceed a LONG, hence the cap; a type without a bitmap header gives 0.
    const kaze::DS::MediaType frame(sub, w, h, frameTime);
    const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(frame);
    return bih ? LONG(std::min<unsigned long>(bih->biSizeImage, 0x7FFFFFFF)) : 0;
}

}  // namespace

FilterResize::FilterResize(long* lockCounter, IUnknown* outer) : TransformFilter(lockCounter, outer) {}

FilterResize::~FilterResize() {
    // Both calls pass over empty slots, so a filter that was never started can be destroyed the
    // same way.
    free_scalers();
    decommit_size_pools();
}

const GUID& FilterResize::class_id() const { return CLSID_ResizeTransform; }
const GUID& FilterResize::property_page_id() const { return CLSID_ResizeTransformProperties; }

void FilterResize::input_types(std::vector<kaze::DS::MediaType>& list) const {
    video::add_video_types(list, {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV});
}

// Before the input connects only the families are known; after, whole frames at the first size.
void FilterResize::output_types(std::vector<kaze::DS::MediaType>& list) const {
    const GUID subtypes[] = {MEDIASUBTYPE_YV12, MEDIASUBTYPE_I420, MEDIASUBTYPE_IYUV};
    if (!input().connected()) {
        for (const GUID& sub : subtypes) list.emplace_back(MEDIATYPE_Video, sub, FORMAT_None, 0, false);
        return;
    }
    // A first size with a zero in it is offered as the input's own size.
    const tSize size = effective(m_firstSize);
    const REFERENCE_TIME frameTime = kaze::ds_framerate(input().connection_type());
    for (const GUID& sub : subtypes) list.emplace_back(sub, size.width, size.height, frameTime);
}

bool FilterResize::check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const {
    return video::accept_video_type(pin.types(), mt);
}

bool FilterResize::check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const {
    // The subtypes must match because only the size is changed here: planes are scaled in the
    // order they come, with no conversion between layouts.
    if (!input().check_mediatype(in) || !output().check_mediatype(out) || in.subtype != out.subtype) return false;
    return video::fits_family(in.subtype, m_firstSize.width, m_firstSize.height);
}

HRESULT FilterResize::derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const {
    // The pin's type describes the first stream alone. The frames of the other streams travel
    // inside the carrier, which this type does not express.
    const tSize size = effective(m_sizes[0]);
    out.init(in.subtype, size.width, size.height, kaze::ds_framerate(in));
    return S_OK;
}

// Frames go through transform(in, out[], count); the one-sample form has nothing to do here.
HRESULT FilterResize::process(const Frame&, const Frame&) { return E_NOTIMPL; }

// The input's own flags are ignored. Uncompressed frames do not depend on earlier ones, so each
// output is a sync point.
void FilterResize::stamp_flags(IMediaSample*, IMediaSample* out) const {
    HRESULT hr = out->SetPreroll(FALSE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetSyncPoint(TRUE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
}

void* FilterResize::custom_interface(REFIID iid) {
    return iid == IID_IResize ? static_cast<IResize*>(this) : nullptr;
}

// Nine bytes: width at 0, height at 4, the aspect flag at 8. load_settings must keep to the same
// layout. The stream count and the other sizes are not saved.
void FilterResize::save_settings(BYTE* b) const {
    put32(b, m_firstSize.width);
    put32(b + 4, m_firstSize.height);
    b[8] = m_preserveAspectRatio ? 1 : 0;
}

void FilterResize::load_settings(const BYTE* b) {
    m_firstSize = tSize{get32(b), get32(b + 4)};
    m_preserveAspectRatio = b[8] != 0;
}

IResize::tSize FilterResize::effective(const tSize& s) const {
    // One zero is enough to replace both dimensions: 0x480 with a 1280x720 input gives 1280x720,
    // not a width worked out from 480.
    if (s.width != 0 && s.height != 0) return s;
    const AM_MEDIA_TYPE& in = input().connection_type();
    return tSize{kaze::ds_width(in), kaze::ds_height(in)};
}

// ---- IResize ------------------------------------------------------------------------------

HRESULT FilterResize::set_OutputStreams(int n) {
    // The unsigned comparison rejects negative numbers too, since -1 turns into 4,294,967,295.
    // Zero is accepted.
    if (unsigned(n) > unsigned(kMaxStreams)) return E_INVALIDARG;
    Hold hold(lock(), kInfinite);
    // A run in progress keeps m_nStreamsRunning, copied at its start, so the new number counts
    // from the next start.
    m_nOutputStreams = n;
    return S_OK;
}

HRESULT FilterResize::get_input_size(int* w, int* h) {
    if (!w || !h) return E_POINTER;
    Hold hold(lock(), kInfinite);
    // An unconnected input is reported as 0 x 0 with S_OK, not as an error.
    const bool connected = input().connected();
    *w = connected ? kaze::ds_width(input().connection_type()) : 0;
    *h = connected ? kaze::ds_height(input().connection_type()) : 0;
    return S_OK;
}

HRESULT FilterResize::get_size(int i, tSize* s) {
    if (!s) return E_POINTER;
    if (i < 0 || i >= kMaxStreams) return E_INVALIDARG;
    // Gives the size as stored, so a zero here is not yet replaced by the input's size.
    Hold hold(lock(), kInfinite);
    *s = m_sizes[i];
    return S_OK;
}

HRESULT FilterResize::set_size(int n, const tSize* s) {
    if (!s) return E_POINTER;
    if (n < 1 || n > kMaxStreams) return E_INVALIDARG;
    // Planar frames need even, positive sizes; nothing changes when one of them is not.
    for (int k = 0; k < n; ++k)
        if (s[k].width <= 0 || s[k].height <= 0 || s[k].width % 2 != 0 || s[k].height % 2 != 0) return E_INVALIDARG;
    // The returned flag tells whether the first size changed, the one the offered output types are
    // built from. A change to later sizes alone returns false.
    return change_settings([&] {
        const bool first = s[0].width != m_firstSize.width || s[0].height != m_firstSize.height;
        if (first) m_firstSize = s[0];
        // Entries from n upwards keep their earlier values, and the number of streams is not
        // touched; set_OutputStreams does that.
        std::copy(s, s + n, m_sizes);
        return first;
    });
}

HRESULT FilterResize::get_preserve_aspect_ratio(bool* b) {
    if (!b) return E_POINTER;
    Hold hold(lock(), kInfinite);
    *b = m_preserveAspectRatio;
    return S_OK;
}

HRESULT FilterResize::set_preserve_aspect_ratio(bool b) {
    Hold hold(lock(), kInfinite);
    m_preserveAspectRatio = b;
    return S_OK;
}

std::vector<FilterResize::tSizeIndex> FilterResize::distinct_sizes() const {
    // Returns a copy made under the lock, so the caller can walk it while a restart regroups the
    // sizes.
    Hold hold(lock(), kInfinite);
    return m_distinctSizes;
}

// ---- Streaming ----------------------------------------------------------------------------

HRESULT FilterResize::start_streaming() {
    m_log.init("resize.txt", L"Video/Resize", false);
    const HRESULT hr = TransformFilter::start_streaming();
    if (FAILED(hr)) return hr;
    // Sizes and stream count are frozen here for the whole run. Frames work from this grouping and
    // m_nStreamsRunning, so later setter calls cannot leave a stream without its scaler or pool.
    m_distinctSizes = group_sizes(m_sizes, m_nOutputStreams);
    m_nDistinctSizes = int(m_distinctSizes.size());
    m_nStreamsRunning = m_nOutputStreams;
    // At least two threads, even on a single processor. All scalers of the run share this pool.
    m_pool = std::make_unique<kaze::OS::ThreadPool>(std::max(2, PlatformSystem::GetSystemNoOfProcessor()));

    const AM_MEDIA_TYPE& in = input().connection_type();
    const int wIn = kaze::ds_width(in), hIn = kaze::ds_height(in);
    KAZE_CHECK_TEXT(wIn != 0 && hIn != 0, "wIn != 0 && hIn != 0");
    if (wIn <= 0 || hIn <= 0) return S_OK;  // nothing can arrive before the input connects
    for (std::size_t i = 0; i < m_distinctSizes.size(); ++i) {
        const tSize out = effective(tSize{m_distinctSizes[i].width, m_distinctSizes[i].height});
        KAZE_CHECK_TEXT(out.width != 0 && out.height != 0, "wOut != 0 && hOut != 0");
        // One scaler works at full size for luma and one at half size for chroma. The two chroma
        // planes have equal dimensions, so they share the second: 1280x720 to 640x360 needs
        // 640x360 to 320x180 there.
        int error = brix_ppscaler_init(&m_lumaScalers[i], 2, wIn, hIn, out.width, out.height, 1);
        if (error == BRIX_PPS_OK)
            error = brix_ppscaler_init(&m_chromaScalers[i], 2, wIn / 2, hIn / 2, out.width / 2, out.height / 2, 1);
        KAZE_CHECK_TEXT(error == BRIX_PPS_OK, "error == BRIX_PPS_OK");
        if (error != BRIX_PPS_OK) {
            // Every frame would fail: the start fails instead, and the filter stays stopped.
            stop_streaming();
            return error == BRIX_PPS_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL;
        }
        brix_ppscaler_set_threadpool(m_lumaScalers[i], m_pool.get());
        brix_ppscaler_set_threadpool(m_chromaScalers[i], m_pool.get());
    }
    const HRESULT committed = commit_size_pools();
    // commit_size_pools may fail after committing some pools, so the failure is undone with the
    // same cleanup as a stop.
    if (FAILED(committed)) stop_streaming();
    return committed;
}

void FilterResize::stop_streaming() {
    // The scalers go first because they hold a plain pointer to the thread pool destroyed on the
    // next line.
    free_scalers();
    m_pool.reset();  // runs what is queued and joins its threads
    decommit_size_pools();
    TransformFilter::stop_streaming();
}

// Each distinct size gets a pool whose buffers hold one frame of that size and nothing more; count,
// alignment and prefix are the output pool's.
HRESULT FilterResize::commit_size_pools() {
    com_ptr<IMemInputPin> downstream;
    com_ptr<IMemAllocator> output;
    // Fetches the peer and the agreed allocator; only the allocator's properties are used below.
    this->output().transport(downstream, output);
    ALLOCATOR_PROPERTIES props{};
    if (!output || FAILED(output->GetProperties(&props))) return S_OK;  // nothing can be delivered
    const AM_MEDIA_TYPE& type = this->output().connection_type();
    for (std::size_t i = 0; i < m_distinctSizes.size(); ++i) {
        const tSize size = effective(tSize{m_distinctSizes[i].width, m_distinctSizes[i].height});
        // Pools are created on first use and kept between runs. A stop only decommits them, and
        // the next start sets new properties on the same objects.
        if (!m_sizePools[i]) m_sizePools[i] = std::make_unique<SizePool>(*this);
        BrixFlvSDK::Allocator& pool = m_sizePools[i]->pool();
        ALLOCATOR_PROPERTIES want = props, actual{};
        // Only the buffer size differs from the output pool: 640x360 in 4:2:0 needs 345,600 bytes.
        // The lower bound of 1 covers image_bytes returning 0.
        want.cbBuffer = std::max<LONG>(image_bytes(type.subtype, size.width, size.height, kaze::ds_framerate(type)), 1);
        HRESULT hr = pool.SetProperties(&want, &actual);
        if (SUCCEEDED(hr)) hr = pool.Commit();
        // Pools already committed in this loop are left as they are; start_streaming answers the
        // failure by decommitting them all.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void FilterResize::decommit_size_pools() {
    for (const std::unique_ptr<SizePool>& p : m_sizePools)
        if (p) p->pool().Decommit();
}

void FilterResize::free_scalers() {
    // Goes through every slot, not just the sizes in use, so a start that failed halfway leaves
    // nothing behind.
    for (int i = 0; i < kMaxStreams; ++i) {
        for (brix_ppscaler** h : {&m_lumaScalers[i], &m_chromaScalers[i]}) {
            if (!*h) continue;
            const int error = brix_ppscaler_destroy(h);
            KAZE_CHECK_TEXT(error == BRIX_PPS_OK, "error == BRIX_PPS_OK");
        }
    }
}

// The output pool is agreed with buffers of the largest frame of the streams, though it gives only
// carriers now (mapped buffers of which the record's page alone is written); the byte before each
// buffer carries the carrier's mark.
void FilterResize::adjust_allocator(ALLOCATOR_PROPERTIES& props) const {
    const GUID& sub = output().connection_type().subtype;
    const REFERENCE_TIME frameTime = kaze::ds_framerate(output().connection_type());
    // Starting from the first size gives a usable result even with no streams set.
    tSize largest = effective(m_sizes[0]);
    std::int64_t area = std::int64_t(largest.width) * largest.height;
    for (int k = 1; k < m_nOutputStreams; ++k) {
        const tSize s = effective(m_sizes[k]);
        // Compared by area in 64 bits, not by larger(), which cannot rank every pair: 800x600 with
        // 480,000 pixels wins over 1920x200 with 384,000.
        if (std::int64_t(s.width) * s.height > area) {
            largest = s;
            area = std::int64_t(s.width) * s.height;
        }
    }
    KAZE_CHECK_TEXT(area != 0, "prod");
    const LONG image = image_bytes(sub, largest.width, largest.height, frameTime);
    // The buffer must also hold the carrier's record, which could outgrow a very small frame. A
    // bigger buffer or prefix already asked for is kept.
    props.cbBuffer = std::max({props.cbBuffer, image, kCarrierLength});
    props.cbPrefix = std::max<LONG>(props.cbPrefix, 1);
}

HRESULT FilterResize::receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator) {
    m_log.LogString("Receive Called");
    CExecutionTime timer(&m_log, "Receive Processing Time.");
    REFERENCE_TIME start = 0, stop = 0;
    in->GetTime(&start, &stop);
    m_log.LogString("Video In: st=%f, et=%f len_in =%d", double(start) / 1e7, double(stop) / 1e7,
                    int(in->GetActualDataLength()));
    // The carrier's mark lives in the byte before its buffer; a pool without one cannot carry it.
    if (!CMultiMediaSample::has_prefix(allocator)) return E_FAIL;

    int count;
    IMemAllocator* pools[kMaxStreams] = {};  // for the first stream of each distinct size
    {
        // Only the count and pool pointers are copied under the lock. GetBuffer below can wait for
        // a sample to come back, and must not hold up the filter meanwhile. The pointers stay good
        // after a stop, which keeps the pool objects.
        Hold hold(lock(), kInfinite);
        count = m_nStreamsRunning;
        // With sizes 640x360, 1280x720, 640x360 the groups are {1} and {0, 2}: pools[1] and
        // pools[0] are set and pools[2] stays null, as stream 2 will share stream 0's frame.
        for (std::size_t i = 0; i < m_distinctSizes.size(); ++i)
            if (m_sizePools[i] && !m_distinctSizes[i].streams.empty())
                pools[m_distinctSizes[i].streams.front()] = &m_sizePools[i]->pool();
    }
    // The carrier, then one provisional frame per distinct size from that size's pool; all go back
    // on return, so what downstream keeps lives on only through its own references.
    std::array<com_ptr<IMediaSample>, kMaxStreams + 1> samples;
    // Slot 0 is the carrier, and the frame for stream k sits in slot k + 1.
    HRESULT hr = allocator->GetBuffer(samples[0].out(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    for (int k = 0; k < count; ++k) {
        if (!pools[k]) continue;
        hr = pools[k]->GetBuffer(samples[std::size_t(k) + 1].out(), nullptr, nullptr, 0);
        // Returning early gives back the carrier and the frames already obtained, as the array
        // owns them.
        if (FAILED(hr)) return hr;
    }
    CMultiMediaSample record;
    record.count = count;
    // The record holds plain pointers, while the samples array keeps the references. Streams that
    // share a size are still null here and are filled in by transform.
    for (int k = 0; k < count; ++k) record.samples[k] = samples[std::size_t(k) + 1];
    com_ptr<IMediaSample> view;  // the input as the entries of its own size, while downstream has it
    // The lock was free while buffers were fetched, so the filter may have stopped or restarted.
    // transform checks this again under the lock.
    hr = transform(in, record.samples, count, &view);
    if (FAILED(hr)) return hr;

    IMediaSample* carrier = samples[0];
    stamp(in, carrier, kCarrierLength);
    hr = record.write_to(carrier);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "pBuff");
    if (FAILED(hr)) return hr;
    // Called without the filter lock. The samples array and the view live until this returns,
    // which keeps the record's plain pointers valid for the receiver.
    return downstream->Receive(carrier);
}

HRESULT FilterResize::transform(IMediaSample* in, IMediaSample** out, int count, com_ptr<IMediaSample>* view) {
    KAZE_CHECK_TEXT(in, "pmsIn");
    KAZE_CHECK_TEXT(out, "pmsOut");
    if (!in || !out) return E_POINTER;
    // Held across all sizes, so state, grouping and scalers are read as one consistent set.
    Hold hold(lock(), kInfinite);
    // The count was read before the buffers were fetched; a different one now means a restart with
    // another number of streams.
    if (state() == State_Stopped || count != m_nStreamsRunning) return VFW_E_WRONG_STATE;

    const AM_MEDIA_TYPE& inType = input().connection_type();
    LONG inLength = in->GetActualDataLength();
    // A sample that states no length is taken as a whole frame: the header's image size if given,
    // otherwise one computed from its dimensions.
    if (inLength <= 0) {
        const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(inType);
        if (bih && bih->biSizeImage) {
            inLength = LONG(std::min<DWORD>(bih->biSizeImage, 0x7FFFFFFF));
        } else if (bih) {
            // Rows are rounded up to four bytes: 642 pixels at 12 bits are 7,704 bits, rounded to
            // 7,712, or 964 bytes. The height may be negative for top-down images, hence the
            // absolute value.
            const std::int64_t row = ((std::int64_t(bih->biWidth) * bih->biBitCount + 31) & ~std::int64_t(31)) / 8;
            inLength = LONG(std::clamp<std::int64_t>(row * std::abs(std::int64_t(bih->biHeight)), 0, 0x7FFFFFFF));
        }
    }
    for (std::size_t i = 0; i < m_distinctSizes.size(); ++i) {
        const std::vector<std::int32_t>& streams = m_distinctSizes[i].streams;
        KAZE_CHECK_TEXT(!streams.empty(), "lNoOfCopies");
        if (streams.empty()) continue;
        const std::int32_t f = streams.front();
        if (!out[f]) return VFW_E_WRONG_STATE;  // taken before a restart regrouped the sizes
        const HRESULT hr = scale(i, in, inLength, out[f], view);
        // Must follow scale, which may swap out[f] for the view of the input. All streams of a
        // size then point to one sample: with streams {0, 2}, out[2] becomes out[0].
        for (std::int32_t k : streams) out[k] = out[f];
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Distinct size i into `out`: the input itself (or a byte copy) when it is the input frame's, else
// the three planes.
HRESULT FilterResize::scale(std::size_t i, IMediaSample* in, LONG inLength, IMediaSample*& out,
                            com_ptr<IMediaSample>* view) {
    const AM_MEDIA_TYPE& inType = input().connection_type();
    const int wIn = kaze::ds_width(inType), hIn = kaze::ds_height(inType);
    KAZE_CHECK_TEXT(wIn != 0 && hIn != 0, "wIn != 0 && hIn != 0");
    const tSize size = effective(tSize{m_distinctSizes[i].width, m_distinctSizes[i].height});
    const int wOut = size.width, hOut = size.height;
    KAZE_CHECK_TEXT(wOut != 0 && hOut != 0, "wOut != 0 && hOut != 0");

    // Comes before sizeOut is worked out, as that depends on the output pin's connection type.
    adopt_output_type(out);
    const LONG sizeOut = LONG(std::int64_t(kaze::ds_row_size(output().connection_type().subtype, wOut)) * hOut);
    const LONG capacityIn = in->GetSize(), capacityOut = out->GetSize();
    KAZE_CHECK_TEXT(capacityOut >= sizeOut, "sizeOut >= sizeDataOut");
    BYTE* bufIn = nullptr;
    BYTE* bufOut = nullptr;
    HRESULT hr = in->GetPointer(&bufIn);
    KAZE_CHECK_TEXT(SUCCEEDED(hr) && bufIn, "pBufferIn");
    hr = out->GetPointer(&bufOut);
    KAZE_CHECK_TEXT(SUCCEEDED(hr) && bufOut, "pBufferOut");
    const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(inType);
    // The header's width serves as the luma stride and is kept apart from the picture width wIn,
    // since the two can differ.
    const int stride = bih ? bih->biWidth : 0;
    KAZE_CHECK_TEXT(stride != 0, "wBufferIn != 0 && wBufferOut != 0");
    // A missing pointer, a size or stride that is not positive, or an output buffer too short for
    // the frame ends the call here, before a byte is moved.
    if (!bufIn || !bufOut || wIn <= 0 || hIn <= 0 || wOut <= 0 || hOut <= 0 || stride <= 0 || capacityIn < 0 ||
        capacityOut < sizeOut)
        return E_FAIL;

    const unsigned long long started = PlatformSystem::TimeGetCurrentTime();
    // The output width is compared with the stride, not with wIn, because output rows are packed.
    // A 640x480 output can share an input of stride 640, but at stride 704 it must be scaled row
    // by row. The input must also hold sizeOut bytes, the length stamped on the result.
    if (wOut == stride && hOut == hIn && view && capacityIn >= sizeOut) {
        // Nobody writes into what it is handed: the entry may show the input's own bytes.
        if (!*view) {
            // Made once per input frame, at the first size that matches, and reused if another
            // entry matches as well.
            const HRESULT made = kaze::DS::SampleView::make(in, view->out());
            if (FAILED(made)) return made;
        }
        // No reference is added: the caller's view keeps the sample alive. The pool frame replaced
        // here still belongs to the samples array in receive_frame and returns to its pool from
        // there.
        out = view->get();
    } else if (wOut == stride && hOut == hIn) {
        // The input's length, but never more than either buffer holds.
        const LONG n = std::min({inLength, capacityIn, capacityOut});
        // Reached when the caller passed no view or the input buffer is shorter than sizeOut. A
        // negative length copies nothing.
        std::memcpy(bufOut, bufIn, std::size_t(std::max<LONG>(n, 0)));
    } else {
        // The input is laid out by its stride, the output by its own width, so output rows have no
        // padding.
        const Planes from = planes(stride, wIn, hIn), to = planes(wOut, wOut, hOut);
        // The scaler is given only pointers and strides, never buffer lengths, so every plane has
        // to be proved inside its buffer first.
        const bool fits = inside(from, std::size_t(capacityIn)) && inside(to, std::size_t(capacityOut));
        KAZE_CHECK_TEXT(fits, "planes inside both buffers");
        if (!fits) return E_FAIL;
        int error = BRIX_PPS_OK;
        // Luma, then both chroma planes through the same chroma scaler. Once a plane fails, the
        // remaining ones are skipped and the error is reported after the loop.
        for (const auto& [src, dst, scaler] :
             {std::tuple{from.luma, to.luma, m_lumaScalers[i]}, std::tuple{from.first, to.first, m_chromaScalers[i]},
              std::tuple{from.second, to.second, m_chromaScalers[i]}}) {
            if (error == BRIX_PPS_OK)
                error = brix_ppscaler_resize(scaler, bufIn + src.offset, bufOut + dst.offset, int(src.stride),
                                             int(dst.stride));
        }
        KAZE_CHECK_TEXT(error == BRIX_PPS_OK, "error == BRIX_PPS_OK");
        if (error != BRIX_PPS_OK) return E_FAIL;
    }
    // Streams are numbered from 1 in the log, and the size is named by its first stream. The
    // division turns milliseconds into seconds.
    m_log.LogString("Stream[%d] Time taken  = %f Secs", int(m_distinctSizes[i].streams.front()) + 1,
                    PlatformSystem::TimeGetElapsedTimeInMilliSec(started, PlatformSystem::TimeGetCurrentTime()) / 1000);
    // Comes last because out may by now be the view instead of the pool's frame; whichever it is
    // gets the stamp and the length of a whole output frame.
    stamp(in, out, sizeOut);
    return S_OK;
}

HRESULT CreateInstanceResize(long* lockCounter, IUnknown* outer, const GUID& iid, void** out) {
    return create_transform<FilterResize>(lockCounter, outer, iid, out);
}

}  // namespace brixds
