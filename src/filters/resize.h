// brixds::FilterResize: turns every planar YUV 4:2:0 frame into one frame per output stream, each at
// that stream's size, delivered at once as one multi-size carrier (graph/multi_media_sample.h) on
// its single output pin; and its custom interface brixds::IResize.
//
// Contract
// - A transform filter (filters/transform_filter.h) made by CreateInstanceResize. The engine sets
//   the stream count and the sizes (stream order) while the filter is stopped, before it connects
//   the output. A size with a 0 in it, as the list holds for streams never given a size, stands for
//   the input size.
// - Leaving the stopped state takes the stream count and sizes as they are then: streams of one
//   size are grouped (each distinct size is scaled once and its sample shared by every entry of
//   that size; a size equal to the input frame is the input itself, passed on as a view of its
//   sample (graph/sample_view.h) stamped as the entry, never a copy), and one pool of max(2, processors)
//   worker threads with a luma and a chroma scaler per distinct size is made. Entering the stopped
//   state frees them. Settings changed while streaming apply at the next start.
// - Pools: the carrier comes from the output pin's pool; the pictures of each distinct size from a
//   pool of that size that the filter owns, so a small stream's picture costs its own bytes, not the
//   largest frame's. Those pools keep the output pool's count, alignment and prefix, are committed
//   at each start and decommitted at stop, and live as long as the filter (a holder downstream may
//   reserve growth on them across starts, Allocator::ReserveGrowth); each has a lock of its own.
//   The input passed on as a view is a sample of the input pin's pool, guarded by the filter lock,
//   which is held while the output pool (the filter downstream's, under that filter's lock) is
//   committed, decommitted or connected: a holder downstream lets such a sample go and reserves
//   growth on its pool under no lock of its own filter.
// - Receive runs on the upstream thread: it takes the carrier and one sample per distinct size
//   without the filter lock, scales under the filter lock (the scaler pool's threads work while the
//   pushing thread waits; planes, sizes and frames one after another), and hands the carrier
//   downstream without the lock. Every entry is a sync point with the input's times; the carrier
//   has the input's times too.
// - IResize calls may come from any thread; they take the filter lock briefly. set_size and the
//   persisted first size follow the skeleton's rule: refused (E_UNEXPECTED) while the output pin is
//   connected.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/streams/io_stream.h"
#include "base/threads/thread_pool.h"
#include "filters/pp_scaler.h"
#include "filters/transform_filter.h"
#include "graph/allocator.h"

namespace brixds {

struct IResize : IUnknown {
    struct tSize {
        std::int32_t width;
        std::int32_t height;
    };
    virtual HRESULT set_OutputStreams(int n) = 0;
    virtual HRESULT get_input_size(int* w, int* h) = 0;
    virtual HRESULT get_size(int i, tSize* s) = 0;
    virtual HRESULT set_size(int n, const tSize* s) = 0;
    virtual HRESULT get_preserve_aspect_ratio(bool* b) = 0;
    virtual HRESULT set_preserve_aspect_ratio(bool b) = 0;
};

class FilterResize final : public TransformFilter, public IResize {
public:
    static constexpr int kMaxStreams = CMultiMediaSample::kMaxSamples;

    // One distinct output size and the streams that use it (ascending; the first receives the
    // pixels, the others share its sample).
    struct tSizeIndex {
        std::int32_t width;
        std::int32_t height;
        std::vector<std::int32_t> streams;
    };

    FilterResize(long* lockCounter, IUnknown* outer);
    ~FilterResize() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return TransformFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return TransformFilter::AddRef(); }
    ULONG Release() override { return TransformFilter::Release(); }

    HRESULT set_OutputStreams(int n) override;
    HRESULT get_input_size(int* w, int* h) override;
    HRESULT get_size(int i, tSize* s) override;
    HRESULT set_size(int n, const tSize* s) override;
    HRESULT get_preserve_aspect_ratio(bool* b) override;
    HRESULT set_preserve_aspect_ratio(bool b) override;

    // The distinct sizes of the last start, in the order they are scaled.
    std::vector<tSizeIndex> distinct_sizes() const;

    // Scales one frame into the entries of a multi-size sample (`count` entries, the count taken
    // at start); under the filter lock. With `view`, a size equal to the input frame's becomes a
    // view of `in` that *view holds for the caller (the entries hold no references); without, a
    // copy into the entry. VFW_E_WRONG_STATE while stopped or when a restart changed the count
    // since the caller read it.
    HRESULT transform(IMediaSample* in, IMediaSample** out, int count, kaze::com_ptr<IMediaSample>* view = nullptr);

protected:
    const GUID& class_id() const override;
    const GUID& property_page_id() const override;
    void input_types(std::vector<kaze::DS::MediaType>& list) const override;
    void output_types(std::vector<kaze::DS::MediaType>& list) const override;
    bool check_type(const TransformPin& pin, const AM_MEDIA_TYPE& mt) const override;
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) const override;
    HRESULT derive_output_type(const AM_MEDIA_TYPE& in, kaze::DS::MediaType& out) const override;
    HRESULT process(const Frame& in, const Frame& out) override;
    void stamp_flags(IMediaSample* in, IMediaSample* out) const override;
    void* custom_interface(REFIID iid) override;
    ULONG settings_size() const override { return 9; }
    void save_settings(BYTE* block) const override;
    void load_settings(const BYTE* block) override;
    HRESULT start_streaming() override;
    void stop_streaming() override;
    void adjust_allocator(ALLOCATOR_PROPERTIES& props) const override;
    HRESULT receive_frame(IMediaSample* in, IMemInputPin* downstream, IMemAllocator* allocator) override;

private:
    // A size of the list as frames have it: a 0 in it means the input size.
    tSize effective(const tSize& s) const;
    // Distinct size i into `out`, which becomes the view of `in` when the size is the input's and
    // `view` is given.
    HRESULT scale(std::size_t i, IMediaSample* in, LONG inLength, IMediaSample*& out, kaze::com_ptr<IMediaSample>* view);
    void free_scalers();
    // The pictures of one distinct size. Its samples keep the filter alive; its lock is its own, as
    // samples come back on downstream threads.
    class SizePool final : public BrixFlvSDK::Allocator::pin_t {
    public:
        explicit SizePool(FilterResize& filter) : m_filter(filter), m_pool(this) {}
        ULONG AddRef() override { return m_filter.AddRef(); }
        ULONG Release() override { return m_filter.Release(); }
        kaze::OS::Mutex& mutex() const override { return m_lock; }
        BrixFlvSDK::Allocator& pool() { return m_pool; }

    private:
        FilterResize& m_filter;
        mutable kaze::OS::Mutex m_lock;
        BrixFlvSDK::Allocator m_pool;
    };
    HRESULT commit_size_pools();
    void decommit_size_pools();

    // Guarded by the filter lock.
    tSize m_firstSize{0, 0};
    bool m_preserveAspectRatio = false;
    int m_nOutputStreams = 0;
    int m_nDistinctSizes = 1;
    tSize m_sizes[kMaxStreams]{};
    std::vector<tSizeIndex> m_distinctSizes;
    int m_nStreamsRunning = 0;  // the stream count taken at the last start
    std::unique_ptr<kaze::OS::ThreadPool> m_pool;
    brix_ppscaler* m_lumaScalers[kMaxStreams]{};
    brix_ppscaler* m_chromaScalers[kMaxStreams]{};
    // One per distinct size, same index; made when first needed, kept until the filter goes.
    std::unique_ptr<SizePool> m_sizePools[kMaxStreams];
    // The log takes its own lock.
    CIOStream m_log;
};

// The resize filter's pins are the skeleton's.
using PinResize = TransformPin;
using PinInputResize = TransformInputPin;
using PinOutputResize = TransformOutputPin;

HRESULT CreateInstanceResize(long* lockCounter, IUnknown* outer, const GUID& iid, void** out);

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IResize, brixds::IID_IResize);
