// BrixFlvMux::Outpin: the multiplexer's output pin and its stream engine. It queues the encoded
// samples the input pins hand it, interleaves video and sound in time order, turns each into an
// FLV tag body and hands it as a packet to the engine's output channel; it is also the object
// through which the engine configures the multiplexer, reads its statistics, adds stream metadata
// and cue points, passes the AAC configuration and subscribes to its events.
//
// Contract
// - Lifetime and lock as BrixFlvMux::Pin: a member of the filter; all stream state, the metadata
//   array, the cue points and the connection are guarded by the filter lock (taken without limit).
//   The device time-code list has its own mutex (m_tc_mutex), never held while taking the filter
//   lock. Lock order: filter lock, then m_tc_mutex; the log files' own locks last. A pool upstream
//   (a tee's) has a lock of its own, taken under the filter lock to release its samples, to ask
//   whether it ran dry and to widen or give back its growth.
// - Threads: initialize_stream and finalize_stream run on the graph's thread under the filter
//   lock (the filter calls them); enque_*, notify_eos_* and the flush calls run on the delivering
//   input pin's thread and take the filter lock themselves. Packets are handed to the output
//   channel, and IFlvMuxNotifySink events fired, on that thread with the filter lock held: neither
//   may call back into the multiplexer. A packet's bytes are valid only during the channel call.
// - onTimecode (through GetTimecodeCallback) runs on the time-code reader's thread and takes only
//   m_tc_mutex.
// - Setters of plain values (notify sizes, time-code switches and interval, output channel,
//   synchronization, reference time, AAC configuration) are called by the engine before the graph
//   runs. The statistics getters read values the streaming thread writes; each read is one
//   lock-free load of an atomic.
// - Graph events (through the filter's graph, IMediaEventSink): 0x8001 when a queue first holds
//   more than its notify size, or when the pool of the samples it holds has run dry at its bound
//   (the sender would only wait), 0x8003 when time stamps are given up; after either the rest of
//   the run is ignored. The pool is an input's own or one upstream (a tee hands on its own pool's
//   samples): the queues hold its samples either way. A queue widens the growth of that pool as
//   it fills (Allocator::ReserveGrowth), so one medium's pool holds its notify size while the
//   other is awaited (a pause, a camera slow to start); never past a notify size of the shortest
//   samples (pool_limits::kQueuedSamplesPerSecond), and given back when the stream stops.
// - Stream state (the table of names below) is reset by initialize_stream; notify sizes, time-code
//   and synchronization settings, the output channel and the cue points survive runs; the metadata
//   array is filled at initialization and cleared at finalization.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/formats/ecma_array.h"
#include "base/streams/io_stream.h"
#include "graph/com_ptr.h"
#include "mux/flv_mux_connection_point.h"
#include "mux/flv_mux_interfaces.h"
#include "mux/flv_mux_pin.h"
#include "mux/one_second_window.h"

namespace BrixFlvMux {

class Outpin final : public Pin,
                     public ISpecifyPropertyPages,
                     public BrixFlvSDK::IFlvMuxConfig,
                     public BrixFlvSDK::IFlvMuxStats,
                     public BrixGlint::IMetadata,
                     public BrixGlint::ICuePoints,
                     public BrixFlvSDK::IAACConfig,
                     public BrixFlvSDK::IH264Config {
public:
    using tNode = OneSecondWindow::tNode;
    // The wall clock the stream offset, the creation date and onFI read; replaceable for tests.
    using tClock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr unsigned kAscCapacity = 1024;
    // Bytes reserved beyond the onMetaData body of the first sample, so that metadata and cue
    // points added during the run still fit the file's placeholder.
    static constexpr unsigned kMetadataRoom = 4096;

    explicit Outpin(Filter* filter);
    ~Outpin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }

    // IPin of an output pin: no sample ever goes through the connection.
    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override;
    int preferred_mt_count() const override { return 1; }
    const AM_MEDIA_TYPE& preferred_mt(int i) const override;
    unsigned connection_point_count() const override { return 1; }
    IConnectionPoint* connection_point(unsigned i) override;

    // One page, the multiplexer's own (CLSID_FlvPropPage), as the filter answers: pin and filter
    // lead to the same settings.
    HRESULT GetPages(CAUUID* pages) override;

    // IFlvMuxConfig
    HRESULT SetVideoBufferNotifySize(double seconds) override;
    HRESULT SetAudioBufferNotifySize(double seconds) override;
    HRESULT GetTimecodeCallback(BrixFlvSDK::tTimecodeCallback& out) override;
    HRESULT SetSystemTimecodeEnabled(bool enabled) override;
    HRESULT SetDeviceTimecodeEnabled(bool enabled) override;
    HRESULT SetTimecodeFrameInterval(long long interval) override;
    HRESULT SetOutputChannel(unsigned channelId, BrixFlvSDK::tOutputChannel channel) override;
    unsigned GetChannelId() override { return m_channel_id; }
    HRESULT SetStreamSynchronization(bool enabled) override;
    HRESULT SetReferenceTime(unsigned month, unsigned year) override;
    HRESULT SetStreamOffset(bool audio) override;

    // IFlvMuxStats
    HRESULT GetAudioCurrentBitRate(long* out) override;
    HRESULT GetAudioAvgBitRate(long* out) override;
    HRESULT GetAudioCurrentSamplesDropped(long* out) override;
    HRESULT GetAudioSamplesDropped(long* out) override;
    HRESULT GetAudioTimeEncoded(long* out) override;
    HRESULT GetVideoCurrentBitRate(long* out) override;
    HRESULT GetVideoAvgBitRate(long* out) override;
    HRESULT GetVideoCurrentFrameRate(double* out) override;
    HRESULT GetVideoFrameRate(double* out) override;
    HRESULT GetVideoCurrentFramesDropped(long* out) override;
    HRESULT GetVideoFramesDropped(long* out) override;
    HRESULT GetVideoFramesTotal(long* out) override;
    HRESULT GetVideoTimeEncoded(long* out) override;
    HRESULT GetCurrentBitRate(long* out) override;
    HRESULT GetAvgBitRate(long* out) override;
    HRESULT GetTimeEncoded(long* out) override;
    long GetAudioMaxBitRate();
    long GetVideoMaxBitRate();
    long GetMaxBitRate();

    // IMetadata
    HRESULT CreateEcmaArray(BrixGlint::IEcmaArray** out) override;
    HRESULT PutNumber(const char* name, double value) override;
    HRESULT PutBoolean(const char* name, unsigned char value) override;
    HRESULT PutString(const char* name, const char* value) override;
    HRESULT PutString(const char* name, const char* value, ULONG length) override;
    HRESULT PutEcmaArray(const char* name, BrixGlint::IEcmaArray* value) override;
    BrixGlint::IEcmaArray* GetIEcmArray() override { return m_metadata; }

    // ICuePoints
    HRESULT PutCuePoint(BrixGlint::IEcmaArray* cue) override;

    // IAACConfig: at most kAscCapacity bytes; a negative or longer length is E_INVALIDARG.
    HRESULT SetASCHeader(const unsigned char* bytes, int length) override;

    // For the filter (under its lock).
    void initialize_stream();
    void finalize_stream();
    // The growth the queues reserved on their pools goes back; at every stop.
    void give_back_reservations();
    // True when a sample was handed out since the stream started (finalize_stream is due).
    bool stream_delivered() const { return m_video_reftime != kUnset || m_audio_reftime != kUnset; }
    HRESULT GetDuration(double* seconds);
    bool has_creation_date() const { return m_metadata_live; }

    // For the input pins, on their delivery threads.
    HRESULT enque_video(IMediaSample* sample);
    HRESULT enque_audio(IMediaSample* sample);
    HRESULT notify_eos_video();
    HRESULT notify_eos_audio();
    HRESULT notify_beginflush_video();
    HRESULT notify_beginflush_audio();
    HRESULT notify_endflush_video();
    HRESULT notify_endflush_audio();
    // A pool whose samples the queues hold must wait for one to come back: that counts as a full
    // queue. Under the filter lock; an input's own pool tells so when its sender waits (the filter
    // lock is its lock), check_pool for any pool when a sample stays queued.
    void pool_exhausted(const char* medium, long active);

    // The device time-code reader's entry (GetTimecodeCallback); any thread.
    void onTimecode(long long time, char* text);

    void set_clock(tClock clock);

    using FlvMuxNotifyPoint = CConnectionPoint<BrixFlvSDK::IFlvMuxNotifySink>;

private:
    static constexpr int64_t kUnset = INT64_MIN;
    enum VideoFormat : int32_t { kVideoFlv = 1, kVideoH264 = 2, kVideoNone = 3 };
    enum AudioCodec : int32_t { kAudioPcm = 1, kAudioNellymoser = 2, kAudioMP3 = 3, kAudioAAC = 4, kAudioNone = 5 };
    enum Medium { kVideo, kAudio };

    // ---- stream engine (flv_mux_stream.cpp) ----
    void reset_stream_state();
    HRESULT accept_audio(IMediaSample* sample, REFERENCE_TIME start);
    void correct_audio_time(IMediaSample* sample, REFERENCE_TIME& start);
    void first_packet(Medium medium);
    void deque_frames();
    void deque_frames_mp3_audio();
    void deque_frames_nellymoser_audio();
    void deque_frames_aac_audio();
    void settle_audio_after_video();
    void deque_all_video();
    void deque_all_audio();
    void deque_video_frame();
    void deque_audio_tag(int samples);
    int nelly_samples_for_tag(bool allowShort) const;
    REFERENCE_TIME video_time() const;
    REFERENCE_TIME audio_time() const;
    double video_buffer_size() const;
    double audio_buffer_size() const;
    bool backward(REFERENCE_TIME start);
    uint32_t packet_time(uint32_t ms) const;
    void post_event(long code);
    // After `sample` was handed to `queue`: while it stays there, the pool it came from keeps room
    // to grow for as many samples again as the queue holds, up to what `notifySize` seconds hold;
    // dry at its bound all the same, it is a full queue (pool_exhausted).
    void check_pool(IMediaSample* sample, const std::deque<IMediaSample*>& queue, const char* medium,
                    double notifySize);
    void release_queue(std::deque<IMediaSample*>& queue);
    void add_stat(OneSecondWindow& window, REFERENCE_TIME t, int32_t v, const char* name);

    // ---- tag bodies and script data (flv_mux_tags.cpp) ----
    void send(int32_t kind, int32_t codec, unsigned char* data, uint32_t length, uint32_t time);
    // The video body goes in front of the frame's bytes when the sample has the prefix for it,
    // else into m_body.
    void send_video_body(IMediaSample* sample, BYTE* data, LONG length, bool key, uint32_t time);
    // Builds the tag of the first `samples` queued sound samples; sends it when `send`. Returns the
    // body's length.
    uint32_t send_audio_body(uint32_t time, int samples, bool send);
    void SendMetadataInfoPkt();
    void SendASCPacket();
    void SendAVCDecoderConfig(IMediaSample* sample, BYTE* data, LONG length, uint32_t time);
    void SendAVCEndSequence();
    bool stream_is_f4v() const;
    void fill_metadata();
    void refresh_cue_points();
    void onfi_step(REFERENCE_TIME t);
    bool shouldSendTimecode(REFERENCE_TIME t);
    bool getTimecode(long long time, char* out);
    void getSystemTime(char* date, char* time);
    uint32_t metadata_size();
    HRESULT put_checked(const char* name, const std::function<HRESULT(BrixGlint::IEcmaArray&)>& put);

    // Guarded by the filter lock unless said otherwise.
    BrixFlvSDK::tOutputChannel m_channel;
    unsigned m_channel_id = 0;
    kaze::com_ptr<IMemInputPin> m_meminput;
    kaze::com_ptr<IMemAllocator> m_memalloc;
    AM_MEDIA_TYPE m_mt{};  // MEDIATYPE_Stream, GUID_NULL, FORMAT_None, no block
    FlvMuxNotifyPoint FlvMuxNotify;
    std::vector<unsigned char> m_asc;  // kAscCapacity bytes
    unsigned m_asc_length = 0;
    CIOStream m_log, m_stats_log, m_tc_log;
    std::vector<unsigned char> m_body;  // tag bodies are built here, reused from tag to tag

    // Configuration (survives runs).
    double m_video_notify_size = 60.0, m_audio_notify_size = 60.0;
    bool m_system_tc = false, m_device_tc = false;
    long long m_tc_interval = 0;
    bool m_stream_sync = false;
    unsigned m_ref_month = 0, m_ref_year = 0;
    bool m_ref_set = false;
    tClock m_now;
    std::map<long long, BrixGlint::IEcmaArray*> m_cue_points;  // counted, keyed by time (100 ns)

    // Metadata of the current stream.
    kaze::com_ptr<BrixGlint::IEcmaArray> m_metadata;
    bool m_metadata_live = false;

    // Growth reserved on a pool whose samples the queues hold; kept until the stream stops.
    struct QueueReservation {
        kaze::com_ptr<IMemAllocator> keep;  // the pool outlives what was reserved on it
        BrixFlvSDK::Allocator* pool;
        long samples;
    };
    std::vector<QueueReservation> m_reservations;

    // Stream state, reset by initialize_stream.
    std::deque<IMediaSample*> m_video_samples, m_audio_samples;  // each counted
    bool m_have_video = false, m_have_audio = false;
    int32_t m_eos = 0;
    bool m_video_eos = false, m_audio_eos = false;
    bool m_video_flushing = false, m_audio_flushing = false;
    bool m_video_started = false;
    int32_t m_video_format = kVideoNone;
    int32_t m_audio_codec = kAudioNone;
    int64_t m_video_reftime = kUnset, m_audio_reftime = kUnset;
    int64_t m_last_corrected_audio = 0;
    int64_t m_last_output_time = 0;
    uint32_t m_video_negative = 0, m_audio_negative = 0;
    bool m_max_buffer_reached = false;
    bool m_timestamps_broken = false;
    double m_duration = -1.0;
    double m_nominal_fps = 15.0;
    uint32_t m_video_offset = 0, m_audio_offset = 0, m_stream_offset = 0;
    bool m_first_packet = false;
    void (Outpin::*m_deque_frames)() = nullptr;
    REFERENCE_TIME m_last_onfi = 0;
    // Copies of the input pins' records, taken when the stream starts.
    int m_codec_id = 0;
    BYTE m_vp6_adjustment = 0;
    REFERENCE_TIME m_frame_duration = 0;
    BYTE m_audio_tag_header = 0;
    int m_nelly_frames_per_tag = 1;

    // Statistics, reset by initialize_stream; written under the filter lock, read lock-free.
    std::atomic<uint64_t> m_audio_bytes{0}, m_video_bytes{0};
    std::atomic<int64_t> m_video_frames{0}, m_video_dropped{0};
    std::atomic<int64_t> m_audio_time{0}, m_video_time{0};  // last handed-out start times, 100 ns
    OneSecondWindow m_audio_bits_window, m_video_bits_window, m_frames_window, m_dropped_window;

    // Device time codes: guarded by m_tc_mutex.
    std::mutex m_tc_mutex;
    std::list<std::pair<long long, std::string>> m_tc_list;
};

}  // namespace BrixFlvMux
