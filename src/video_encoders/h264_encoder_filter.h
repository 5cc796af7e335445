// brixds::FilterH264Compressor: the H.264 encoder filter. One input of multi-size carriers becomes
// up to ten H.264 streams, one kit encoder per stream, encoded one after another on the delivering
// thread; the kit's output comes back through a callback and becomes timed FLV AVC packet bodies
// (packet type, 24-bit composition-time offset, length-prefixed NAL unit), which the input pin's
// worker delivers in step. Also the factory brixds::CreateInstanceH264Compressor.
//
// Contract
// - Lifetime: made by the factory (kaze::DS::create_filter); the kit encoders and their sample
//   lists exist only between leaving and entering the stopped state.
// - Threads: the upstream delivery thread runs the input pin's Receive (transform, the kit's
//   callback); the input pin's worker collects ready samples; the engine's threads call the
//   interface. Leaving the stopped state builds the encoders and starts the worker; entering it
//   stops the worker (without the filter lock, since it may be inside a downstream call) and then
//   closes the encoders, dropping what is still queued.
// - Locks, in this order: the filter lock, the encoder lock (the encoder table and every sample
//   list), the settings lock (the interface's values; held only to copy them).
// - Output sample payload: byte 0 packet type (0 decoder configuration, 1 picture), bytes 1-3 the
//   composition-time offset in ms (big-endian), then the configuration record or a 32-bit
//   big-endian NAL length and the NAL unit without its start code. A unit that does not fit its
//   sample is dropped (logged and counted) and the sample goes out empty, so the others keep their
//   times.
// - Offsets: pictures keep their input times in input order (decoding times); each picture's offset
//   comes from the kit's own times for it (the input it shows, and how far the encoder reorders):
//   its presentation is the input time of the input `shift` places after the one it shows, where
//   `shift` is the encoder's reordering depth, at least one. So presentation times stay unique and
//   in picture order whatever the spacing of the input times. A picture waits for its offset until
//   that input has come.
#pragma once

#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "base/threads/sync_object.h"
#include "video_encoders/encoder_filter.h"
#include "video_encoders/h264_encoder.h"
#include "video_encoders/h264_encoder_interfaces.h"
#include "video_encoders/h264_input_pin.h"

namespace brixds {

HRESULT CreateInstanceH264Compressor(long* lockCounter, IUnknown* outer, REFIID iid, void** out);

class FilterH264Compressor final : public EncoderFilter, public IH264Compressor {
public:
    using tSize = IH264Compressor::tSize;
    // Frame types of FindFrameType.
    enum FrameType { kIdrPicture = 0, kReferencePicture = 1, kBPicture = 2, kNoPicture = 3 };

    struct tSampleInfo {
        bool bEncoded = false;
        bool bCttsApplied = false;
        double latency = 0;
        int64_t shows = -1;  // the input (numbered per stream from the start) whose time it is shown at
    };
    struct tPair {
        IMediaSample* sample;  // one reference, the list's
        tSampleInfo info;
        unsigned long long queued;  // wall clock when queued
    };
    struct tEncoderInfo {
        std::unique_ptr<CH264Encoder> encoder;
        std::list<tPair> samples;            // in input order
        std::list<tPair*> pListSubSample;    // filled pictures waiting for the time they are shown at
        std::deque<REFERENCE_TIME> inputs;   // start times of the latest inputs, the first numbered `firstKept`
        int64_t firstKept = 0;
        int64_t inputCount = 0;              // inputs queued since the start
        int64_t base = 0;                    // the number of the current kit encoder's first input
        int64_t coded = 0;                   // pictures the current kit encoder has sent
        int64_t shift = -1;                  // of the current kit encoder; known with its first picture
        int64_t lastShown = -1;              // the latest input a picture is shown at
    };
    // One sample on its way out, with how long it waited for its data.
    struct tReady {
        IMediaSample* sample;  // one reference, handed to the deliverer
        double latency;
    };

    FilterH264Compressor(long* lockCounter, IUnknown* outer);
    ~FilterH264Compressor() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }

    // IH264Compressor
    HRESULT set_OutputStreams(int n) override;
    HRESULT set_TargetBitRates(int n, int* kbps) override;
    HRESULT get_TargetBitRate(int stream, int* kbps) override;
    HRESULT set_TargetBitRatesDynamic(int n, int* kbps, bool keyNow) override;
    HRESULT set_FrameRates(int n, double* fps) override;
    HRESULT get_FrameRate(int stream, double* fps) override;
    HRESULT set_OutputFrameRateDynamic(int, int percent) override;
    HRESULT get_EncoderFramerateCurr(double& fps) override;
    HRESULT get_EncoderFramerateAvg(double& fps) override;
    HRESULT get_EncoderDroppedFrameCurr(double& frames) override;
    HRESULT get_EncoderDroppedFrameAvg(double& frames) override;
    HRESULT set_OutputVideoSizes(int n, tSize* sizes) override;
    HRESULT set_KeyFrameIntervals(int n, int* frames) override;
    HRESULT get_KeyFrameInterval(int stream, int* frames) override;
    HRESULT set_Profiles(int n, H264Profiles* profiles) override;
    HRESULT get_Profile(int stream, H264Profiles* profile) override;
    HRESULT set_Levels(int n, H264Levels* levels) override;
    HRESULT get_Level(int stream, H264Levels* level) override;
    HRESULT set_PreviewIndex(int stream) override { return request_preview(stream); }
    HRESULT get_AVCDecoderConfig(int stream, unsigned char** data, int* length) override;

    // EncoderFilter
    EncoderInputPin& input() override { return m_input; }
    const EncoderInputPin& input() const override { return m_input; }
    GUID output_subtype() const override { return MEDIASUBTYPE_FLV7; }
    void offered_output_types(std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE* in) const override;

    // The input pin, under the filter lock.
    bool bitrate_change_pending() const;
    // Encodes one frame: `in` by stream index, `out` one sample per stream, `configs` per stream a
    // sample for the decoder configuration due before this frame's picture or null (references
    // pass to the lists once the frame is found sound); `previewWanted` when something shows the
    // previewed stream's pictures, `preview` the buffer for the one that comes out of this frame
    // or null; with `rateChange`, stream 0's encoder first starts again at the new bit rate.
    HRESULT transform(IMediaSample* const* in, IMediaSample* const* out, IMediaSample* const* configs,
                      bool previewWanted, IMediaSample* preview, bool rateChange);
    // The worker: takes, from every stream, as many ready samples as the stream with fewest has.
    void take_ready(std::vector<std::vector<tReady>>& batches);

    // The encoders' output callback.
    void GetEncoderOutput(tUIDAndConfRecord record, const tCallbackInfo& chunk);
    // Classifies length-prefixed data (a chunk's start code reads as length 1).
    static int FindFrameType(const uint8_t* p, long n);
    // Units that did not fit their output sample since the filter was made.
    long dropped_units() const { return m_droppedUnits.load(); }
    // The kit calls the stream encoders make; the kit's own unless set (tests script one).
    void set_kit(const H264KitCalls& kit) { m_kit = kit; }

protected:
    const GUID& class_id() const override { return CLSID_H264Compressor; }
    void* face(REFIID iid) override;
    HRESULT start_streaming() override;
    void stop_threads() override;
    void stop_streaming() override;

private:
    // The stream's settings into its encoder: profile first (it resets the rest), then level, size,
    // key-frame interval, bit rate and frame rate.
    void setup_stream(CH264Encoder& e, int stream, double inputFps);
    void SendInternalErrorNotification();
    // Queues `sample` (with a reference of the list's own) as stream i's next slot, for the
    // decoder configuration that the stream's encoder sends before its next picture.
    void reserve_decoder_config_buffer(int stream, IMediaSample* sample);
    // Under the encoder lock: the stream's next input starts at `start`; pictures waiting for it
    // get their offsets.
    void queue_input(tEncoderInfo& info, REFERENCE_TIME start);
    // Under the encoder lock: the offset of a picture whose input time is known; false while not.
    bool settle(tEncoderInfo& info, tPair& pair);
    // Under the encoder lock: the current kit encoder closed; the next one numbers from the next input.
    static void restart_numbering(tEncoderInfo& info);
    void drop_encoders();

    PinInputH264Compressor m_input;
    H264KitCalls m_kit;

    // Guarded by the settings lock.
    int32_t m_bitrates[kMaxStreams] = {};
    double m_frameRates[kMaxStreams];
    H264Profiles m_profiles[kMaxStreams] = {};
    H264Levels m_levels[kMaxStreams];
    int32_t m_keyIntervals[kMaxStreams];
    bool m_bitrateChanged = false;

    // The encoder lock: the table and every list in it.
    kaze::OS::CriticalSection m_encoderLock;
    std::map<int, tEncoderInfo> m_ListEncoders;
    std::atomic<bool> m_accepting{false};  // the callback takes output only while streaming
    std::atomic<long> m_droppedUnits{0};
};

}  // namespace brixds
