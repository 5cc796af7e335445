// The output pin's stream engine: starting and finishing a stream, accepting samples, the
// interleavers per sound codec, end of stream and flushing, time stamps, events and statistics.
// Everything here runs under the filter lock.
#include "mux/flv_mux_outpin.h"

#include <algorithm>
#include <cmath>

#include "base/system/assertion.h"
#include "graph/allocator.h"
#include "graph/pool_limits.h"
#include "mux/flv_mux_filter.h"

namespace BrixFlvMux {

using BrixFlvSDK::IFlvMuxNotifySink;
using kaze::OS::kInfinite;
using kaze::OS::Lock;
namespace pool_limits = kaze::DS::pool_limits;

namespace {

// Merges queued video and audio samples into one FLV packet sequence ordered by time.
// initialize_stream picks the codec and the interleaver; enque_video and enque_audio vet a sample,
// queue it with a reference and run the interleaver within the same call. The interleaver compares
// the queue heads and passes the earlier one to deque_video_frame or deque_audio_tag, which send,
// count and release it. While both media are live, one queue waits for the other, and the
// end-of-stream calls and finalize_stream drain what is left. m_max_buffer_reached and
// m_timestamps_broken shut out further samples once set; here only reset_stream_state clears them.
constexpr long kEventQueueFull = 0x8001;
constexpr long kEventWrongTimestamps = 0x8003;
constexpr uint32_t kMaxAudioNegatives = 30;
constexpr REFERENCE_TIME kBackwardAudioStep = 50'000;  // a backward audio sample moves 5 ms on

// Times are in 100 ns units. A failed GetTime is reported and start is returned all the same, 0 if
// the call left it untouched.
REFERENCE_TIME start_of(IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return start;
}

double seconds(REFERENCE_TIME t) { return double(t) / 1e7; }

}  // namespace

// ---- stream start and end -----------------------------------------------------------------

void Outpin::release_queue(std::deque<IMediaSample*>& queue) {
    // Gives back the references that enque_video and accept_audio added; clearing the deque alone
    // would drop the pointers and leak the samples.
    for (IMediaSample* s : queue) s->Release();
    queue.clear();
}

void Outpin::reset_stream_state() {
    // check reports and goes on, so the two releases below still run if the last stream left
    // samples behind.
    check(m_video_samples.empty() && m_audio_samples.empty(), __FILE__, __LINE__, "queues empty");
    release_queue(m_video_samples);
    release_queue(m_audio_samples);
    m_have_video = m_have_audio = false;
    m_eos = 0;
    m_video_eos = m_audio_eos = false;
    m_video_flushing = m_audio_flushing = false;
    m_video_started = false;
    m_video_format = kVideoNone;
    m_audio_codec = kAudioNone;
    // kUnset means that the medium has not started. It drives the wait for a key frame, the
    // one-time start steps in accept_audio and the choice of stop notices in finalize_stream, so 0
    // cannot stand in for it: 0 is a real time.
    m_video_reftime = m_audio_reftime = kUnset;
    m_last_corrected_audio = 0;
    m_last_output_time = 0;
    m_video_negative = m_audio_negative = 0;
    m_max_buffer_reached = false;
    m_timestamps_broken = false;
    m_duration = 0.0;
    m_nominal_fps = 15.0;
    m_video_offset = m_audio_offset = m_stream_offset = 0;
    m_first_packet = false;
    m_deque_frames = nullptr;
    m_last_onfi = 0;
    m_audio_bytes = 0;
    m_video_bytes = 0;
    m_video_frames = 0;
    m_video_dropped = 0;
    m_audio_time = 0;
    m_video_time = 0;
    m_audio_bits_window.clear();
    m_video_bits_window.clear();
    m_frames_window.clear();
    m_dropped_window.clear();
    // m_tc_list has a mutex of its own, so the filter lock alone is not enough to change it. The
    // guard comes last and covers nothing else.
    std::lock_guard<std::mutex> tc(m_tc_mutex);
    m_tc_list.clear();
}

void Outpin::initialize_stream() {
    m_log.LogString("initialize_stream: start.");
    FlvMuxNotify.apply(&IFlvMuxNotifySink::StreamingStarted);
    // Must run before the pins are read, because it puts back the defaults that the blocks below
    // override. For a medium that is not connected they stay: its m_have flag is false and,
    // without sound, m_deque_frames is null.
    reset_stream_state();

    InpinVideo& video = m_filter->video_pin();
    InpinAudio& audio = m_filter->audio_pin();
    if (video.connected()) {
        m_have_video = true;
        m_codec_id = video.codec_id();
        m_vp6_adjustment = video.vp6_adjustment();
        m_video_format = m_codec_id == 7 ? kVideoH264 : kVideoFlv;
        m_frame_duration = video.vih().AvgTimePerFrame;
        // The duration is in 100 ns units, so 400,000 gives 25 frames per second. With a duration
        // of 0 the 15.0 from the reset stays. enque_video uses the rate as its limit for negative
        // time stamps.
        if (m_frame_duration > 0) m_nominal_fps = 1e7 / double(m_frame_duration);
    }
    if (audio.connected()) {
        const WAVEFORMATEXTENSIBLE& wfx = audio.wfx();
        m_audio_tag_header = audio.audio_tag_header();
        m_nelly_frames_per_tag = std::max(audio.nelly_frames_per_tag(), 1);
        switch (wfx.Format.wFormatTag) {
            case WAVE_FORMAT_MPEGLAYER3:
                m_audio_codec = kAudioMP3;
                m_deque_frames = &Outpin::deque_frames_mp3_audio;
                break;
            case 0xFF:
                check(wfx.SubFormat == InpinAudio::MEDIASUBTYPE_AAC, __FILE__, __LINE__, "AAC sub-format");
                m_audio_codec = kAudioAAC;
                m_deque_frames = &Outpin::deque_frames_aac_audio;
                break;
            // A format tag not named above is handled as Nellymoser; check reports a mismatch but
            // does not choose another codec.
            default:
                check(wfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx.Format.cbSize == 22 &&
                          wfx.SubFormat == InpinAudio::MEDIASUBTYPE_NM,
                      __FILE__, __LINE__, "Nellymoser sub-format");
                m_audio_codec = kAudioNellymoser;
                m_deque_frames = &Outpin::deque_frames_nellymoser_audio;
        }
        m_have_audio = true;
    }
    // Counts the media that have yet to end. Each notify_eos call takes one off, and the one that
    // reaches 0 passes EndOfStream on: with both media connected it starts at 2, with video alone
    // at 1.
    m_eos = int32_t(m_have_video) + int32_t(m_have_audio);
    fill_metadata();
    FlvMuxNotify.apply(&IFlvMuxNotifySink::StreamingIntialized);
    m_log.LogString("initialize_stream: end.");
}

void Outpin::finalize_stream() {
    m_log.LogString("finalize_stream: start.");
    // Setting both flags first stops the interleaver from waiting: an empty sound queue now lets
    // the remaining video out, and Nellymoser may send a tag that is not full.
    m_video_eos = m_audio_eos = true;
    if ((m_have_video || !m_video_samples.empty()) && (m_have_audio || !m_audio_samples.empty())) deque_frames();
    // A medium that ended early can leave samples of the other queued: they still go out.
    deque_all_video();
    deque_all_audio();
    // Comes after the drains, so that the end sequence follows the last frame.
    if (m_have_video && m_video_format == kVideoH264) SendAVCEndSequence();
    check(m_video_samples.empty(), __FILE__, __LINE__, "m_video_samples.empty()");
    check(m_audio_samples.empty(), __FILE__, __LINE__, "m_audio_samples.empty()");

    FlvMuxNotify.apply(&IFlvMuxNotifySink::WriteMetadataToFile, long(m_channel_id));
    m_log.LogString("SendWriteMetadataNotification: end.");
    m_log.LogString("SendEncodingStoppedNotification: start.");
    if (m_audio_reftime != kUnset) FlvMuxNotify.apply(&IFlvMuxNotifySink::AudioEncodingStopped);
    if (m_video_reftime != kUnset) FlvMuxNotify.apply(&IFlvMuxNotifySink::VideoEncodingStopped);
    FlvMuxNotify.apply(&IFlvMuxNotifySink::StreamingStopped);
    m_log.LogString("SendEncodingStoppedNotification: end.");
    // Emptied only now, because WriteMetadataToFile and the stop notices above go out while the
    // metadata is still filled.
    m_metadata->Clear();
    m_metadata_live = false;
    m_log.LogString("finalize_stream: end.");
}

// ---- accepting samples --------------------------------------------------------------------

void Outpin::first_packet(Medium medium) {
    // Stays set until the next reset, so this runs once per stream, for whichever medium delivers
    // first. That medium's offset becomes the one packet_time adds for both media, and it is in
    // place before the metadata packet goes out.
    m_first_packet = true;
    m_stream_offset = medium == kVideo ? m_video_offset : m_audio_offset;
    SendMetadataInfoPkt();
    m_log.LogString(medium == kVideo ? "First video packet received at Mux. Hence timeoffset is %u"
                                     : "First audio packet received at Mux. Hence timeoffset is %u",
                    m_stream_offset);
}

// Dropped samples also answer S_OK, so the sender goes on delivering. Other answers are kept for
// the state of the stream: stopped, ended, no video, or S_FALSE during a flush. The order of the
// tests decides which filters a decoder configuration passes by.
HRESULT Outpin::enque_video(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    Lock lock(mutex(), kInfinite);
    if (m_filter->stopped()) return VFW_E_WRONG_STATE;
    // Tested before m_have_video because notify_eos_video sets this flag and clears that one; the
    // other way round, a late sample would get the general rejection instead of the end-of-stream
    // one.
    if (m_video_eos) return VFW_E_SAMPLE_REJECTED_EOS;
    if (!m_have_video) return VFW_E_SAMPLE_REJECTED;
    if (m_video_flushing) return S_FALSE;
    if (sample->IsPreroll() == S_OK) {
        check(!m_video_started, __FILE__, __LINE__, "!m_video_started");
        return S_OK;
    }
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetPointer(&data)) || FAILED(sample->GetTime(&start, &stop))) {
        // Without its bytes or its time a frame cannot be placed: it is dropped.
        WriteToLog(__FILE__, __LINE__, "hr == S_OK");
        return S_OK;
    }
    const LONG length = sample->GetActualDataLength();
    // Runs ahead of the filters below, so the metadata precedes the configuration and the frames
    // even when this sample is itself dropped.
    if (!m_first_packet) first_packet(kVideo);

    if (m_video_format == kVideoH264 && length > 0 && data[0] == 0) {
        // An AVC decoder configuration describes the frames after it: one that comes before the
        // first frame is stamped 0 as that frame will be, so it never goes out after it.
        if (m_video_reftime == kUnset && start > 0) {
            REFERENCE_TIME zero = 0;
            sample->SetTime(&zero, &stop);
            start = 0;
        }
        sample->AddRef();
        // The configuration is queued ahead of the tests for broken times, negative times and a
        // full buffer, so none of them can lose it. The interleaver is not run for it: it leaves
        // the queue in a later call.
        m_video_samples.push_back(sample);
        m_log.LogString("EnqSpclVideo :Enqueuing AVCDecoder config. st=%.6f et=%.6f", double(start), double(stop));
        return S_OK;
    }
    if (m_timestamps_broken) {
        m_log.LogString("Warning! Ignoring video[%.6f] sample.", double(start));
        return S_OK;
    }
    // Allows about one second of negative frames in a row. At 25 frames per second 26 of them are
    // dropped, since 25 is not more than 25; the next sample then posts the event and sets the
    // latch, whatever its own time. A frame at 0 or later, if it comes before that, puts the count
    // back to 0.
    if (double(m_video_negative) > m_nominal_fps) {
        m_log.LogString("Warning! Sending[%.6f] Wrong timestamp notification.", double(start));
        post_event(kEventWrongTimestamps);
        m_timestamps_broken = true;
        return S_OK;
    }
    if (start < 0) {
        m_log.LogString("Warning! Video with negative timestamp[%.6f] dropped.", double(start));
        ++m_video_negative;
        return S_OK;
    }
    m_video_negative = 0;
    // A stream starts on a key frame: a decoder could do nothing with what comes before it.
    if (m_video_reftime == kUnset && sample->IsSyncPoint() != S_OK) return S_OK;
    if (m_max_buffer_reached) {
        m_log.LogString("EnqVideo :MaxBufferReached. Ingoreing video sample.");
        return S_OK;
    }
    // m_video_started is tested too because a configuration that has already gone out sets
    // m_video_reftime before any frame has come. The first frame is moved to 0: one that starts at
    // 2,000,000 goes out at 0, while the frames after it keep their own times.
    if (m_video_reftime == kUnset || !m_video_started) {
        FlvMuxNotify.apply(&IFlvMuxNotifySink::VideoEncodingStarted);
        if (start > 0) {
            REFERENCE_TIME zero = 0;
            sample->SetTime(&zero, &stop);
            start = 0;
        }
        m_video_reftime = 0;
        m_video_started = true;
    }
    const double vsize = video_buffer_size(), asize = audio_buffer_size();
    sample->AddRef();
    m_video_samples.push_back(sample);
    m_log.LogString("EnqVideo :Start Added st=%f, et=%f m_video_reftime =%f m_audio_reftime=%f", double(start),
                    double(stop), double(m_video_reftime), double(m_audio_reftime));
    // Measured before the interleaver runs, so the new frame counts towards the span. The frame
    // that crosses the limit is still queued; the ones after it are refused.
    if (!m_max_buffer_reached && video_buffer_size() > m_video_notify_size) {
        m_log.LogString("Video Queue Max[%f] reached.", video_buffer_size());
        m_max_buffer_reached = true;
        post_event(kEventQueueFull);
    }
    // Sound still queued after its end must be merged too, hence the second test. With neither,
    // there is nothing to wait for and the frame goes out at once.
    if (m_have_audio || !m_audio_samples.empty())
        deque_frames();
    else
        deque_all_video();
    check_pool(sample, m_video_samples, "Video", m_video_notify_size);
    m_log.LogString("EnqVideo :End  vsize=%d[%.2f], asize=%d[%.2f]", int(m_video_samples.size()), vsize,
                    int(m_audio_samples.size()), asize);
    return S_OK;
}

// Differs from enque_video in three ways: the full-buffer test comes before the sample is looked
// at, a backward time is moved forward by correct_audio_time, and the queue is measured after the
// interleaver has run, so only sound left waiting counts. The first sample keeps its own start
// time.
HRESULT Outpin::enque_audio(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    check(sample->IsPreroll() != S_OK, __FILE__, __LINE__, "p->IsPreroll() == S_FALSE");
    Lock lock(mutex(), kInfinite);
    if (m_filter->stopped()) return VFW_E_WRONG_STATE;
    if (m_audio_eos) return VFW_E_SAMPLE_REJECTED_EOS;
    if (!m_have_audio) return VFW_E_SAMPLE_REJECTED;
    if (m_audio_flushing) return S_FALSE;
    if (m_max_buffer_reached) {
        m_log.LogString("EnqAudio :MaxBufferReached. Ingoreing audio sample.");
        return S_OK;
    }
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetPointer(&data)) || FAILED(sample->GetTime(&start, &stop))) {
        WriteToLog(__FILE__, __LINE__, "hr == S_OK");
        return S_OK;
    }
    if (!m_first_packet) first_packet(kAudio);
    m_log.LogString("EnqAudio :Start Added st=%f, et=%f m_video_reftime =%f m_audio_reftime=%f", double(start),
                    double(stop), double(m_video_reftime), double(m_audio_reftime));
    if (m_timestamps_broken) {
        m_log.LogString("Warning! Ignoring audio[%.6f] sample.", double(start));
        return S_OK;
    }
    // The count is tested before the sample's own time: 31 negative samples in a row are dropped,
    // and the next one posts the event even if its time is good.
    if (m_audio_negative > kMaxAudioNegatives) {
        m_log.LogString("Warning! Sending Wrong timestamp[%.6f] notification.", double(start));
        post_event(kEventWrongTimestamps);
        m_timestamps_broken = true;
        return S_OK;
    }
    if (start < 0) {
        m_log.LogString("Warning! audio with negative timestamp[%.6f] dropped.", double(start));
        ++m_audio_negative;
        return S_OK;
    }
    m_audio_negative = 0;
    correct_audio_time(sample, start);
    const double vsize = video_buffer_size();
    const HRESULT hr = accept_audio(sample, start);
    check_pool(sample, m_audio_samples, "Audio", m_audio_notify_size);
    m_log.LogString("EnqAudio: End vsize=%d[%.2f], asize=%d[%.2f]", int(m_video_samples.size()), vsize,
                    int(m_audio_samples.size()), audio_buffer_size());
    if (!m_max_buffer_reached && audio_buffer_size() > m_audio_notify_size) {
        m_log.LogString("Audio Queue Max[%f] reached.", audio_buffer_size());
        m_max_buffer_reached = true;
        post_event(kEventQueueFull);
    }
    return hr;
}

void Outpin::correct_audio_time(IMediaSample* sample, REFERENCE_TIME& start) {
    // With the last time at 1,000,000, a sample at 900,000 is moved to 1,050,000 and ends at
    // 1,100,000; 1,050,000 is then the new floor. An equal time passes unchanged. The new time
    // goes into the sample, which the interleaver reads, and into start, which accept_audio uses.
    if (start < m_last_corrected_audio) {
        m_log.LogString("Audio with Backward timestamp[%f] found.", double(start));
        REFERENCE_TIME st = m_last_corrected_audio + kBackwardAudioStep;
        REFERENCE_TIME et = m_last_corrected_audio + 2 * kBackwardAudioStep;
        sample->SetTime(&st, &et);
        start = st;
        m_log.LogString("Audio timestamp corrected. st=%f et=%f", double(st), double(et));
    }
    m_last_corrected_audio = start;
}

HRESULT Outpin::accept_audio(IMediaSample* sample, REFERENCE_TIME start) {
    if (m_audio_reftime == kUnset) {
        switch (m_audio_codec) {
            case kAudioAAC:
                // Called before the first sample is queued, so the configuration comes ahead of
                // the first sound tag.
                SendASCPacket();
                m_audio_reftime = start;
                FlvMuxNotify.apply(&IFlvMuxNotifySink::AudioEncodingStarted);
                break;
            case kAudioMP3:
                FlvMuxNotify.apply(&IFlvMuxNotifySink::AudioEncodingStarted);
                m_audio_reftime = start;
                break;
            default:
                m_audio_reftime = start;
                FlvMuxNotify.apply(&IFlvMuxNotifySink::AudioEncodingStarted);
        }
    }
    if (m_audio_codec == kAudioNellymoser) {
        const LONG n = sample->GetActualDataLength();
        check(n >= 64 && n % 64 == 0, __FILE__, __LINE__, "length % 64 == 0");
    }
    sample->AddRef();
    m_audio_samples.push_back(sample);
    if (m_have_video || !m_video_samples.empty())
        deque_frames();
    else
        deque_all_audio();
    return S_OK;
}

// ---- interleaving -------------------------------------------------------------------------

void Outpin::deque_frames() {
    // The pointer is null when no sound is connected, and the call then does nothing; such a
    // stream goes out through deque_all_video.
    if (m_deque_frames) (this->*m_deque_frames)();
}

void Outpin::deque_all_video() {
    while (!m_video_samples.empty()) deque_video_frame();
}

// Makes one tag per sample for Nellymoser as well: frames are not gathered in this drain.
void Outpin::deque_all_audio() {
    while (!m_audio_samples.empty()) deque_audio_tag(1);
}

// MP3 and AAC: one tag per sample; sound goes first only when strictly earlier than the head video
// frame.
void Outpin::deque_frames_mp3_audio() {
    while (!m_video_samples.empty()) {
        if (m_audio_samples.empty()) {
            // The head frame must wait while sound that is earlier may still arrive; only the end
            // of sound lifts that.
            if (m_audio_eos) deque_all_video();
            return;
        }
        // With video at 0 and 400,000 and sound at 0, 260,000 and 520,000, the order is video 0,
        // sound 0, sound 260,000, video 400,000. The last sound then waits, because the next frame
        // could still be earlier.
        if (audio_time() < video_time())
            deque_audio_tag(1);
        else
            deque_video_frame();
    }
    if (m_video_eos) settle_audio_after_video();
}

void Outpin::deque_frames_aac_audio() { deque_frames_mp3_audio(); }

// Nellymoser gathers several 64-byte frames per tag, so it waits until a tag is full (or the sound
// has ended).
void Outpin::deque_frames_nellymoser_audio() {
    while (!m_video_samples.empty()) {
        m_log.LogString("inside deque_frames_nellymoser_audio");
        if (m_audio_samples.empty()) {
            m_log.LogString("deque_frames_nellymoser_audio: as empty, returning.");
            if (m_audio_eos) deque_all_video();
            return;
        }
        const REFERENCE_TIME vt = video_time(), at = audio_time();
        if (vt <= at) {
            m_log.LogString("deque_frames_nellymoser_audio-->if(vt[%f] <= at[%f])", double(vt), double(at));
            deque_video_frame();
            continue;
        }
        m_log.LogString("deque_frames_nellymoser_audio-->if(vt[%f] > at[%f])", double(vt), double(at));
        if (m_audio_eos) m_log.LogString("deque_frames_nellymoser_audio-->else if (m_audio_eos)");
        // 0 means that the tag is not full yet: the early sound and the later frame both stay
        // queued until more sound comes. Once sound has ended the count is at least 1, so the loop
        // cannot stall.
        const int n = nelly_samples_for_tag(m_audio_eos);
        if (n == 0) return;
        deque_audio_tag(n);
    }
    m_log.LogString("deque_frames_nellymoser_audio: vs empty, returning.");
    if (m_video_eos) settle_audio_after_video();
}

// Returns a number of samples, not of frames. At 4 frames per tag, two samples of 128 bytes hold 2
// frames each and give 2. A first sample of 320 bytes holds 5 and gives 1: samples are not split,
// so a tag can carry more than was asked for.
int Outpin::nelly_samples_for_tag(bool allowShort) const {
    int frames = 0, samples = 0;
    for (IMediaSample* s : m_audio_samples) {
        frames += s->GetActualDataLength() / 64;
        ++samples;
        if (frames >= m_nelly_frames_per_tag) return samples;
    }
    return allowShort ? samples : 0;
}

// After video end of stream: sound up to one frame past the last video frame still goes out (the
// first tag at or after that limit included); the rest is released unsent.
void Outpin::settle_audio_after_video() {
    if (m_audio_reftime == kUnset || m_audio_samples.empty()) return;
    // With the last frame at 10,000,000 and a duration of 400,000 the limit is 10,400,000. The
    // loops test the time of the last tag sent, not of the queue head, so sound at 10,300,000 and
    // 10,500,000 goes out and sound at 10,700,000 does not. Without a duration the allowance is
    // half a second.
    const REFERENCE_TIME limit = m_video_reftime + (m_frame_duration > 0 ? m_frame_duration : 5'000'000);
    if (m_audio_codec == kAudioMP3) {
        // MP3 is stricter at the start: if its head is already at the limit, nothing is sent. It
        // is looser at the end, as the rest stays queued until sound has ended too.
        if (audio_time() >= limit) {
            release_queue(m_audio_samples);
            return;
        }
        while (!m_audio_samples.empty() && m_audio_reftime < limit) deque_audio_tag(1);
        if (m_audio_eos) release_queue(m_audio_samples);
        return;
    }
    if (m_video_reftime != kUnset)
        while (!m_audio_samples.empty() && m_audio_reftime < limit) deque_audio_tag(1);
    release_queue(m_audio_samples);
}

// ---- handing out --------------------------------------------------------------------------

bool Outpin::backward(REFERENCE_TIME start) {
    // Both media share this floor, and the call moves it, so it must be made once per item. After
    // 500,000, an item at 400,000 is backward and leaves the floor alone; another at 500,000
    // passes.
    if (start < m_last_output_time) {
        m_log.LogString("Backward timestamp[%f] found.", double(start));
        return true;
    }
    m_last_output_time = start;
    return false;
}

// Works in milliseconds modulo 2^32, so the result wraps after about 49.7 days.
uint32_t Outpin::packet_time(uint32_t ms) const { return m_stream_sync ? ms + m_stream_offset : ms; }

void Outpin::deque_video_frame() {
    IMediaSample* sample = m_video_samples.front();
    check(sample != nullptr, __FILE__, __LINE__, "pSample");
    const REFERENCE_TIME start = start_of(sample);
    check(start >= 0, __FILE__, __LINE__, "m_video_reftime >= 0");
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) WriteToLog(__FILE__, __LINE__, "hr == S_OK");
    const LONG length = data ? sample->GetActualDataLength() : 0;
    const bool h264 = m_video_format == kVideoH264;

    if (h264 && length > 0 && data[0] == 0) {
        // The decoder configuration is never dropped as backward: it goes out no earlier than the
        // last packet, and does not count in the statistics or the duration.
        const REFERENCE_TIME t = std::max<REFERENCE_TIME>(start, m_last_output_time);
        m_video_reftime = t;
        // Dividing by 10,000 turns 100 ns units into milliseconds: after a packet at 900,000, a
        // configuration stamped 0 goes out at 90 ms.
        SendAVCDecoderConfig(sample, data, length, packet_time(uint32_t(t / 10'000)));
        m_video_samples.pop_front();
        sample->Release();
        m_log.LogString("DeqVidFrame:End[SpclVideoMsg] st=%f", double(t));
        return;
    }

    m_video_reftime = start;
    m_video_time = start;
    const bool key = sample->IsSyncPoint() == S_OK;
    const uint32_t ms = uint32_t(start / 10'000);
    const bool is_backward = backward(start);
    m_log.LogString("DeqVidFrame:Start st=%f", double(start));
    m_metadata->PutNumber("lasttimestamp", ms);
    if (key) m_metadata->PutNumber("lastkeyframetimestamp", ms);

    // The size as the statistics count it, with one extra byte for H.264 and two otherwise: 1,000
    // bytes of H.264 count as 1,001, or 8,008 bits. An empty sample gives 0, which marks the frame
    // as dropped further down.
    const LONG body = length > 0 ? length + (h264 ? 1 : 2) : 0;
    if (!is_backward) {
        if (length <= 0) {
            m_tc_log.LogString("V DROPPED\tst=%f", double(start));
        } else {
            send_video_body(sample, data, length, key, packet_time(ms));
            m_tc_log.LogString("V OUT\tst=%f", double(start));
        }
    }
    onfi_step(start);

    if (body > 0) {
        m_video_bytes += uint64_t(body);
        ++m_video_frames;
    }
    add_stat(m_video_bits_window, start, body * 8, "damped_bitrate_video");
    add_stat(m_frames_window, start, body > 0 ? 1 : 0, "damped_framerate");
    add_stat(m_dropped_window, start, body > 0 ? 0 : 1, "damped_dropped");
    if (body == 0) {
        ++m_video_dropped;
        FlvMuxNotify.apply(&IFlvMuxNotifySink::VideoSampleDropped);
    }
    m_duration = std::max(m_duration, seconds(start));
    // The queue's reference keeps the sample and its data alive, so it is given back only after
    // their last use.
    m_video_samples.pop_front();
    sample->Release();
    m_log.LogString("DeqVidFrame:End");
}

void Outpin::deque_audio_tag(int samples) {
    const char* name = m_audio_codec == kAudioAAC   ? "DeqAACAudioFrms"
                       : m_audio_codec == kAudioMP3 ? "DeqMP3AudioFrms"
                       : samples > 1                ? "DeqNMAudioFrms"
                                                    : "DeqNMAudioFrm";
    m_log.LogString("%s:Start", name);
    // The queue must not be empty: clamp needs an upper bound of at least 1 and front() needs an
    // element. The callers here test for that first.
    samples = std::clamp<int>(samples, 1, int(m_audio_samples.size()));
    // A tag that gathers several samples carries the time of the first.
    const REFERENCE_TIME start = start_of(m_audio_samples.front());
    m_log.LogString("%s: m_audio_reftime=%f m_audio_samples.size =%d", name, double(start), int(m_audio_samples.size()));
    m_audio_reftime = start;
    m_audio_time = start;
    const bool is_backward = backward(start);
    // Held to the range of uint32_t because converting a double outside it is undefined.
    const double ms = std::clamp(double(start) / 10'000.0, 0.0, 4'294'967'295.0);
    const uint32_t time = uint32_t(ms);
    m_metadata->PutNumber("lasttimestamp", time);

    // A backward tag passes UINT32_MAX and false in place of a time and a go-ahead; the size
    // returned enters the statistics either way. The samples must still be queued at this point,
    // as the call gets only their number.
    const uint32_t body = send_audio_body(is_backward ? UINT32_MAX : packet_time(time), samples, !is_backward);
    m_audio_bytes += body;
    add_stat(m_audio_bits_window, start, int32_t(body * 8), "damped_bitrate_audio");
    m_duration = std::max(m_duration, ms / 1000.0);
    for (int i = 0; i < samples; ++i) {
        m_audio_samples.front()->Release();
        m_audio_samples.pop_front();
    }
    m_log.LogString("%s: final m_audio_reftime=%f a_size=%d", name, double(m_audio_reftime), int(m_audio_samples.size()));
    m_log.LogString("%s:End", name);
}

void Outpin::add_stat(OneSecondWindow& window, REFERENCE_TIME t, int32_t v, const char* name) {
    window.add(t, v, m_stats_log, name);
}

// ---- queue measures and events ------------------------------------------------------------

REFERENCE_TIME Outpin::video_time() const {
    check(!m_video_samples.empty(), __FILE__, __LINE__, "!m_video_samples.empty()");
    const REFERENCE_TIME t = m_video_samples.empty() ? 0 : start_of(m_video_samples.front());
    check(t >= 0, __FILE__, __LINE__, "st >= 0");
    return t;
}

REFERENCE_TIME Outpin::audio_time() const {
    check(!m_audio_samples.empty(), __FILE__, __LINE__, "!m_audio_samples.empty()");
    const REFERENCE_TIME t = m_audio_samples.empty() ? 0 : start_of(m_audio_samples.front());
    check(t >= 0, __FILE__, __LINE__, "st >= 0");
    return t;
}

namespace {
// Takes the newest start minus the oldest, in seconds: 0 and 25,000,000 give 2.5. The length of
// the last sample is not included, so a single sample measures 0, and a span that runs backward
// counts as 0.
double span_of(const std::deque<IMediaSample*>& queue) {
    if (queue.size() < 2) return 0.0;
    const double span = seconds(start_of(queue.back()) - start_of(queue.front()));
    return span > 0.0 ? span : 0.0;
}
}  // namespace

double Outpin::video_buffer_size() const { return span_of(m_video_samples); }
double Outpin::audio_buffer_size() const { return span_of(m_audio_samples); }

// Shares its latch with the queue-size tests, so whichever bound is met first posts the event and
// the other stays silent.
void Outpin::pool_exhausted(const char* medium, long active) {
    if (m_max_buffer_reached || m_filter->stopped()) return;
    m_log.LogString("%s Pool Max[%d samples] reached.", medium, int(active));
    m_max_buffer_reached = true;
    post_event(kEventQueueFull);
}

void Outpin::check_pool(IMediaSample* sample, const std::deque<IMediaSample*>& queue, const char* medium,
                        double notifySize) {
    // Only a sample still queued is held here; the one at the back is the newest.
    if (queue.empty() || queue.back() != sample) return;
    if (BrixFlvSDK::Allocator* pool = BrixFlvSDK::Allocator::pool_of(sample)) {
        const long held = long(queue.size());
        auto at = std::find_if(m_reservations.begin(), m_reservations.end(),
                               [&](const QueueReservation& r) { return r.pool == pool; });
        const long reserved = at == m_reservations.end() ? 0 : at->samples;
        // The ceiling for this queue's reservation, rounded up to whole samples. A negative notify
        // size counts as 0, and then nothing is reserved.
        const long most = long(std::ceil(std::max(0.0, notifySize) * pool_limits::kQueuedSamplesPerSecond));
        // Widened in steps that leave room for as many samples again as are queued, so the sender
        // never meets the bound before the queue has spanned its notify size.
        if (2 * held > reserved && reserved < most) {
            // With 40 samples queued and 60 reserved, 80 exceeds 60 and the target is 160, unless
            // kGrowSamples is larger or the ceiling lower. At 160 reserved, the next step comes
            // with the 81st queued sample.
            const long want = std::min(most, std::max(pool_limits::kGrowSamples, 4 * held));
            // ReserveGrowth is given the difference, while the entry keeps the total, so that
            // give_back_reservations can return exactly what was taken. The difference is
            // positive, as the ceiling and 4 * held both exceed what is reserved.
            pool->ReserveGrowth(want - reserved);
            if (at == m_reservations.end())
                m_reservations.push_back(QueueReservation{kaze::com_ptr<IMemAllocator>(pool), pool, want});
            else
                at->samples = want;
            m_log.LogString("%s queue of %d samples: pool may grow by %d.", medium, int(held), int(want));
        }
    }
    LONG active = 0;
    if (BrixFlvSDK::Allocator::dry_at_bound(sample, &active)) pool_exhausted(medium, active);
}

void Outpin::give_back_reservations() {
    // The entries hold a reference on their pools, so each pool is still there for this call;
    // clearing the list afterwards lets them go.
    for (const QueueReservation& r : m_reservations) r.pool->ReserveGrowth(-r.samples);
    m_reservations.clear();
}

void Outpin::post_event(long code) {
    const bool posted = m_filter->post(LONG(code), 0, 0);
    check(posted, __FILE__, __LINE__, "pSink");
}

// ---- end of stream and flushing -----------------------------------------------------------

HRESULT Outpin::notify_eos_video() {
    Lock lock(mutex(), kInfinite);
    if (m_video_eos) return S_FALSE;
    check(m_eos > 0, __FILE__, __LINE__, "m_eos > 0");
    if (m_eos > 0) --m_eos;
    // Gives settle_audio_after_video a real time to count from when no frame has gone out: the
    // limit is then one frame duration past 0.
    if (m_video_reftime == kUnset) m_video_reftime = 0;
    // Must be set before deque_frames, which trims the remaining sound only when it sees that
    // video has ended.
    m_video_eos = true;
    if (m_have_audio) deque_frames();
    FlvMuxNotify.apply(&IFlvMuxNotifySink::VideoEncodingStopped);
    if (m_eos == 0 && m_connected) m_connected->EndOfStream();
    // From here on accept_audio no longer waits for video once the video queue is empty, and sends
    // sound as it comes.
    m_have_video = false;
    return S_OK;
}

HRESULT Outpin::notify_eos_audio() {
    Lock lock(mutex(), kInfinite);
    if (m_audio_eos) return S_FALSE;
    check(m_eos > 0, __FILE__, __LINE__, "m_eos > 0");
    if (m_eos > 0) --m_eos;
    // Set before deque_frames so that Nellymoser may send a short last tag and the remaining
    // frames need not wait for sound.
    m_audio_eos = true;
    if (m_have_video) deque_frames();
    if (m_audio_reftime != kUnset) FlvMuxNotify.apply(&IFlvMuxNotifySink::AudioEncodingStopped);
    if (m_eos == 0 && m_connected) m_connected->EndOfStream();
    m_have_audio = false;
    return S_OK;
}

HRESULT Outpin::notify_beginflush_video() {
    Lock lock(mutex(), kInfinite);
    // A flush sends the queued frames rather than discarding them. This has to precede the flag's
    // work: from then on enque_video answers S_FALSE until the flush ends.
    deque_all_video();
    m_video_flushing = true;
    return S_OK;
}

HRESULT Outpin::notify_beginflush_audio() {
    Lock lock(mutex(), kInfinite);
    // Only Nellymoser is drained here; MP3 samples stay queued through the flush.
    if (m_audio_codec == kAudioNellymoser)
        deque_all_audio();
    else if (m_audio_codec != kAudioMP3)
        WriteToLog(__FILE__, __LINE__, "m_audio_codec == kAudioMP3");
    m_audio_flushing = true;
    return S_OK;
}

HRESULT Outpin::notify_endflush_video() {
    Lock lock(mutex(), kInfinite);
    // Only lets samples in again. The reference times, the output floor and the latches are kept,
    // so the stream goes on along its old time line instead of starting again at 0.
    m_video_flushing = false;
    return S_OK;
}

HRESULT Outpin::notify_endflush_audio() {
    Lock lock(mutex(), kInfinite);
    m_audio_flushing = false;
    return S_OK;
}

}  // namespace BrixFlvMux
