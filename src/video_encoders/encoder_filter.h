// brixds::EncoderFilter: what the VP6 and the H.264 encoder filters share beyond the common filter
// (graph/common_filter.h): one input pin, one preview pin and a growing list of output pins, the
// table of output sizes, the choice of the previewed stream, the output frame-rate limit, and the
// statistics read from the input pin.
//
// Contract
// - Lifetime: made through kaze::DS::create_filter; the filter owns its output pins (never
//   destroyed before the filter) and holds its preview pin by value; the input pin is the derived
//   filter's member.
// - Pins by index: 0 input, 1 preview, 2 + n output pin n (stream n). An output pin's successful
//   Connect appends the next pin; the pin-list version then changes, so open enumerators report
//   that they are out of step.
// - Locks, in this order: the filter lock (lock(): the pins' connections, the output-pin list,
//   Receive), the derived filter's encoder lock, the preview pin's lock; and innermost the settings
//   lock (settings_lock(): the preview choice, the frame-rate limit and whatever the derived filter's
//   control interface sets), taken only to copy values in or out and never across a call, so a
//   setter never waits for a frame in progress.
// - Threads: the graph's thread and the engine's threads call control operations; the upstream
//   delivery thread runs the input pin's Receive under the filter lock.
// - Hooks:
//     required  input()                     the input pin
//     required  output_subtype()            the subtype an output pin proposes at its stream's size
//     required  offered_output_types(list, in)  what an unconnected output pin offers: patterns
//                                           without `in`, else types at in's size
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "graph/common_filter.h"
#include "video_encoders/encoder_preview_pin.h"

namespace brixds {

class EncoderInputPin;

struct EncoderSize {
    int32_t width;
    int32_t height;
};

class EncoderFilter : public kaze::DS::CommonFilter {
public:
    static constexpr int kMaxStreams = 10;

    int pins() const override;
    IPin* pin(int index) override;

    virtual EncoderInputPin& input() = 0;
    virtual const EncoderInputPin& input() const = 0;
    EncoderPreviewPin& preview_pin() { return m_preview; }
    // The pin made first ("Output1"); whether it is connected decides whether the filter streams.
    EncoderOutputPin& primary_output() { return *m_outputs.front(); }
    // Under the filter lock.
    int output_count() const { return int(m_outputs.size()); }
    EncoderOutputPin* output(int position) const;
    int position_of(const EncoderOutputPin* pin) const;
    // Under the filter lock: appends the next unconnected output pin.
    void create_next_output_pin();

    // The stream's size from the table; false for a stream beyond it or without a size.
    bool output_size(int stream, EncoderSize& size) const;
    virtual GUID output_subtype() const = 0;
    virtual void offered_output_types(std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE* in) const = 0;
    const AM_MEDIA_TYPE& input_type() const;
    // Whether `in` may feed an output (or preview) of type `out`: each pin accepts its type, and the
    // sizes agree (with `size`, in's with it; else in's with out's).
    bool check_transform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, const EncoderSize* size) const;
    bool check_preview(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, const EncoderSize* size) const;

    int streams() const;
    // Thousandths of a frame per second, from the input type at start.
    int32_t frame_rate() const { return m_frameRate; }

    // The previewed stream. request_preview stores a wish (E_INVALIDARG outside the streams) that
    // the input pin applies at a coming frame.
    HRESULT request_preview(int stream);
    int preview_index() const;
    // Encoding thread: the wish, if any, and its outcome.
    bool preview_change_pending(int& requested) const;
    void preview_change_done(bool applied);

    // The output frame-rate limit: `percent` is cut to a multiple of 10; 100 switches it off, others
    // drop one frame in round(100 / (100 - p)) (1: every frame; 0 or less: none).
    void set_frame_rate_limit(int percent);
    // Encoding thread, for a frame that passed screening: whether the limit drops it.
    bool limit_drops_frame();

    // Statistics from the input pin's counters.
    double encoder_framerate_curr() const;
    double encoder_framerate_avg() const;
    double encoder_dropped_curr() const;
    double encoder_dropped_avg() const;

    using CommonFilter::notify_graph;

protected:
    EncoderFilter(long* lockCounter, IUnknown* outer);
    ~EncoderFilter() override;

    void initialise() override;
    // Zeroes the limit's counter; part of leaving the stopped state.
    void restart_limit() { m_dropCounter = 0; }

    std::mutex& settings_lock() const { return m_settingsLock; }

    // Guarded by the settings lock.
    int32_t m_Streams = 1;
    EncoderSize m_outputSizes[kMaxStreams];
    // Written under the filter lock at start.
    std::atomic<int32_t> m_frameRate{0};

private:
    EncoderPreviewPin m_preview;
    std::vector<std::unique_ptr<EncoderOutputPin>> m_outputs;  // guarded by the filter lock
    int m_outputCounter = 0;                                   // guarded by the filter lock
    mutable std::mutex m_settingsLock;
    // The preview choice and the frame-rate limit; guarded by the settings lock.
    bool m_previewChange = false;
    int32_t m_requestedPreview = 0;
    int32_t m_previewIndex = 0;
    bool m_limitOn = false;
    int32_t m_limitPercent = 100;
    int32_t m_dropDivisor = 0x7FFFFFFF;
    int32_t m_dropCounter = 0;
};

}  // namespace brixds
