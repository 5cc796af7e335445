// brixds::EncoderInputPin: what the input pins of both video encoder filters share. It connects
// upstream, takes multi-size carriers apart, screens their time stamps (raising the
// wrong-time-stamp event after a second's worth of bad frames), drops one frame in N for the
// filter's frame-rate limit, and keeps the frame and drop counters behind the statistics. Each
// encoder's pin adds its Receive.
//
// Contract
// - Lifetime: held by value by its filter; AddRef/Release are the filter's. Interfaces, allocator
//   plumbing, ReceiveMultiple and the upstream seeking face are kaze::DS::InputPin's.
// - Lock: the filter lock guards the connection and the screening state; Receive holds it for the
//   whole frame except while it takes the frame's output buffers: a pool may have to wait for its
//   consumer, and a Stop meanwhile (which needs the lock) decommits the pool, which ends the wait.
//   The statistics counters are written under it and read without it (atomics).
// - Threads: connection calls from the graph's thread; Receive on the upstream delivery thread.
// - Carriers: a sample must carry one frame per output stream (graph/multi_media_sample.h); any
//   other sample is refused with E_INVALIDARG and nothing is read from it.
// - Hooks:
//     required  input_subtypes(list)   the subtypes accepted while unconnected, in order
//     required  Receive                the encoder's frame path
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/streams/io_stream.h"
#include "graph/com_ptr.h"
#include "graph/input_pin.h"
#include "graph/multi_media_sample.h"
#include "graph/typed_pin.h"

namespace brixds {

class EncoderFilter;
class EncoderOutputPin;

class EncoderInputPin : public kaze::DS::InputPin<kaze::DS::TypedPin> {
public:
    explicit EncoderInputPin(EncoderFilter* filter);
    ~EncoderInputPin() override;

    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    // Every output pin, counted, in list order; at most *n of them (*n becomes the number written).
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // A one-byte prefix, the place of the carrier's mark; nothing else asked for.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT ReceiveCanBlock() override { return S_OK; }

    // A list entry matches, and the type has a format block of 88 bytes or more with a size.
    bool check_mediatype(const AM_MEDIA_TYPE& mt) const override;
    void update_mediatypes();

    // Leaving the stopped state: screening and statistics start afresh.
    void reinit();
    HRESULT SendWrongSampleTimestampNotification();

    // Statistics, any thread.
    double frames_in_window() const { return m_acceptedRate.load(); }
    double frames_average() const;
    double dropped_in_window() const { return double(m_droppedInWindow.load()); }
    double dropped_total() const { return double(m_droppedTotal.load()); }
    double encoding_seconds() const { return m_encodingTime.load(); }
    void add_encoding_time(double seconds);

    CIOStream& log() { return m_log; }

protected:
    virtual void input_subtypes(std::vector<GUID>& subtypes) const = 0;

    enum class Screen { accept, drop, limit_drop };
    // Under the filter lock: the time-stamp screening and the frame-rate limit for a frame that
    // starts at `start` with `length` bytes in its first picture. An accepted frame becomes the
    // last one; a frame after a second's worth of bad ones raises the event.
    Screen screen(REFERENCE_TIME start, LONG length);
    // Under the filter lock: reads the carrier's pictures, one per output stream; E_INVALIDARG
    // (logged) for a sample that is no carrier or carries another count.
    HRESULT read_carrier(IMediaSample* sample, CMultiMediaSample& carrier);
    // Under the filter lock: the carrier read, its first picture's times and length, and the
    // screening. A failure refuses the sample; S_OK with `accepted` false means it was dropped.
    HRESULT open_frame(IMediaSample* sample, CMultiMediaSample& carrier, REFERENCE_TIME& start, REFERENCE_TIME& stop,
                       LONG& length, bool& accepted);
    void count_drop(REFERENCE_TIME start);
    void count_accepted(REFERENCE_TIME start);

    // Output buffers of one frame, one from each listed output pin's pool, in order.
    struct Buffers {
        std::vector<kaze::com_ptr<IMemAllocator>> pools;
        std::vector<kaze::com_ptr<IMediaSample>> samples;
        uint64_t run = 0;
    };
    // Under the filter lock: the pools of `pins`, in order, and the run they serve; a pin without a
    // transport is VFW_E_RUNTIME_ERROR (logged, and counted as a drop of the frame at `start`).
    HRESULT plan_buffers(const std::vector<EncoderOutputPin*>& pins, REFERENCE_TIME start, Buffers& b);
    // Without the filter lock: one buffer from each pool. A failure is logged, counted as a drop and
    // returned, with every buffer taken given back.
    HRESULT take_buffers(Buffers& b, REFERENCE_TIME start);
    // Under the filter lock again: whether the filter still streams in the run the buffers were
    // planned for; when not they are given back.
    bool still_streaming(Buffers& b);

    EncoderFilter* const m_pFilter;
    CIOStream m_log;

    // Guarded by the filter lock.
    uint64_t m_run = 0;  // counts the starts (reinit), so a frame knows the run it began in
    bool m_ignore = false;
    uint32_t m_badCount = 0;
    REFERENCE_TIME m_lastStart = 0;

private:
    struct tNode {
        REFERENCE_TIME time;
        uint32_t count;
    };
    template <class Value>
    static Value trailing(std::deque<tNode>& window, REFERENCE_TIME limit, bool inclusive, uint32_t n,
                          REFERENCE_TIME t, Value value);
    void source_framerate(uint32_t n, REFERENCE_TIME t);
    void dropped_framerate(uint32_t n, REFERENCE_TIME t);
    template <class Call>
    HRESULT forward_downstream(Call call);

    // Guarded by the filter lock; the atomics are read without it.
    REFERENCE_TIME m_window = 10000000;
    std::deque<tNode> m_acceptedWindow;
    std::deque<tNode> m_droppedWindow;
    std::atomic<double> m_acceptedRate{0};
    std::atomic<uint64_t> m_accepted{0};
    std::atomic<uint64_t> m_droppedInWindow{0};
    std::atomic<uint64_t> m_droppedTotal{0};
    std::atomic<REFERENCE_TIME> m_lastAccepted{0};
    std::atomic<double> m_encodingTime{0};
};

}  // namespace brixds
