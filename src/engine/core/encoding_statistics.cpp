// Encoding statistics: per-stream figures gathered from the frame-rate controllers, the video
// encoder and each stream's multiplexer; the data rate of one output stream.
#include "base/system/assertion.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "filters/fps_controller.h"
#include "graph/own_ids.h"
#include "mux/flv_mux_interfaces.h"
#include "video_encoders/h264_encoder_interfaces.h"
#include "video_encoders/vp6_encoder_interfaces.h"

namespace TWCore {

namespace {

// Null comes back in two cases: no filter of that name stands in the graph, which is passed over
// silently, or the filter lacks the interface, which is logged. Callers test the pointer before
// each use.
template <class I>
kaze::com_ptr<I> FilterInterface(IGraphBuilder* graph, const wchar_t* name, REFIID iid) {
    kaze::com_ptr<IBaseFilter> filter;
    kaze::com_ptr<I> face;
    if (FAILED(graph->FindFilterByName(name, filter.out())) || !filter) return face;
    if (FAILED(filter->QueryInterface(iid, reinterpret_cast<void**>(face.out())))) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return face;
}

// A multiplexer getter into a 32-bit field; a failing getter leaves the field as it was.
void Take(HRESULT (BrixFlvSDK::IFlvMuxStats::*get)(long*), BrixFlvSDK::IFlvMuxStats* stats, int32_t& field) {
    // The getters write a long, which is wider than 32 bits on some platforms, so they get a local
    // of their own and the result is narrowed afterwards.
    long value = 0;
    if (SUCCEEDED((stats->*get)(&value))) field = int32_t(value);
}

}  // namespace

void TidewellCore::ResetEncodingStats() {
    kaze::OS::Lock lock(m_csStats, kaze::OS::kInfinite);
    m_EncodingStats = tEncodingStats{};
}

// Without a graph this fails at once and the kept figures stay untouched. A missing multiplexer
// filter also gives E_FAIL, but whatever was gathered up to then is still stored.
HRESULT TidewellCore::UpdateEncodingStats() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return E_FAIL;
    // One copy serves the whole refresh, so the stream count and the video format belong to the
    // same configuration.
    const tTidewellCoreConfig config = ConfigCopy();
    // Figures are gathered into a copy without the lock (filters are called meanwhile) and swapped
    // in whole, so a reader always sees one complete refresh.
    tEncodingStats stats;
    {
        kaze::OS::Lock lock(m_csStats, kaze::OS::kInfinite);
        // Starting from the last figures, not from zeros, lets a stream that is skipped or a
        // getter that fails keep its previous value.
        stats = m_EncodingStats;
    }
    // An audio-only session counts as one stream. The cap keeps the index inside the fixed arrays:
    // 12 configured encodings give 10 here.
    const size_t streams = std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams);
    stats.nStreams = int32_t(streams);

    // Both controllers are looked up once, ahead of the loop: they are not per stream, so every
    // stream reached below reads its input figures from the same pair.
    const auto resize = FilterInterface<brixds::IFpsController>(graph, L"FPS Controller Resize", brixds::IID_IFpsController);
    const auto encoderFps = FilterInterface<brixds::IFpsController>(graph, L"FPS Controller Encoder", brixds::IID_IFpsController);
    kaze::com_ptr<brixds::IVP62Glint8E2> vp6;
    kaze::com_ptr<brixds::IH264Compressor> h264;
    // At most one of the two encoder pointers gets set. With audio only both stay null, and the
    // encoder's share of dropped frames is 0.
    if (config.hasVideo) {
        if (config.videoinfo.format == 1)
            vp6 = FilterInterface<brixds::IVP62Glint8E2>(graph, L"VP62_GL8 Compressor", brixds::IID_VP62Glint8E2);
        else if (config.videoinfo.format == 2)
            h264 = FilterInterface<brixds::IH264Compressor>(graph, L"H264 Compressor", brixds::IID_H264Compressor);
        else
            WriteToLog(__FILE__, __LINE__, "0");
    }
    // Frames the encoder itself dropped, current or averaged.
    const auto encoderDropped = [&](bool average) {
        double dropped = 0;
        if (vp6) average ? vp6->get_EncoderDroppedFrameAvg(dropped) : vp6->get_EncoderDroppedFrameCurr(dropped);
        if (h264) average ? h264->get_EncoderDroppedFrameAvg(dropped) : h264->get_EncoderDroppedFrameCurr(dropped);
        return int32_t(dropped);
    };

    HRESULT result = S_OK;
    for (size_t i = 0; i < streams; ++i) {
        velkor::common::TWString<wchar_t> name;
        GetMuxNameByIndex(i, name);
        kaze::com_ptr<BrixFlvSDK::IFlvMuxStats> muxStats;
        eMuxStep failed = eMuxStep::kNone;
        MuxStreamInterface(graph, name.c_str(), muxStats, &failed);
        // A missing filter ends the loop: earlier streams have fresh figures, this one and later
        // ones keep their old ones.
        if (failed == eMuxStep::kFilter) {
            result = E_FAIL;
            break;
        }
        // Here only this stream is skipped, and the result is left as it is.
        if (!muxStats) {
            WriteToLog(__FILE__, __LINE__, "pFlvMuxStats");
            continue;
        }
        using S = BrixFlvSDK::IFlvMuxStats;
        // Pass 0 fills the current figures, pass 1 the averages. The three encoded times have no
        // averaged getter, so both records receive the same kind of value.
        for (int average = 0; average < 2; ++average) {
            tStreamStats& s = average ? stats.average[i] : stats.current[i];
            Take(&S::GetVideoTimeEncoded, muxStats, s.videoTimeEncoded);
            Take(&S::GetAudioTimeEncoded, muxStats, s.audioTimeEncoded);
            Take(&S::GetTimeEncoded, muxStats, s.timeEncoded);
            Take(average ? &S::GetVideoAvgBitRate : &S::GetVideoCurrentBitRate, muxStats, s.videoBitrate);
            Take(average ? &S::GetAudioAvgBitRate : &S::GetAudioCurrentBitRate, muxStats, s.audioBitrate);
            Take(average ? &S::GetAvgBitRate : &S::GetCurrentBitRate, muxStats, s.totalBitrate);
            if (resize && encoderFps) {
                // The rate is seeded with the stored value, so it survives a getter that writes
                // nothing; the drop counts start at 0 instead.
                double rate = s.inputFrameRate, dropResize = 0, dropEncoder = 0;
                average ? resize->get_SourceFramerateAvg(rate) : resize->get_SourceFramerateCurr(rate);
                s.inputFrameRate = rate;
                average ? resize->get_SourceDroppedFrameAvg(dropResize) : resize->get_SourceDroppedFrameCurr(dropResize);
                average ? encoderFps->get_SourceDroppedFrameAvg(dropEncoder)
                        : encoderFps->get_SourceDroppedFrameCurr(dropEncoder);
                // The two controller counts are added before the fraction is cut, the encoder's
                // count is cut separately: 2.6 + 1.7 gives 4, and 1.9 from the encoder adds 1, so
                // 5.
                s.inputFramesDropped = int32_t(dropResize + dropEncoder) + encoderDropped(average);
            }
            Take(average ? &S::GetVideoFramesDropped : &S::GetVideoCurrentFramesDropped, muxStats, s.outputFramesDropped);
            Take(average ? &S::GetAudioSamplesDropped : &S::GetAudioCurrentSamplesDropped, muxStats, s.audioSamplesDropped);
            // Frame rates are doubles, so Take, which handles long getters, cannot serve here.
            double rate = s.outputFrameRate;
            if (SUCCEEDED(average ? muxStats->GetVideoFrameRate(&rate) : muxStats->GetVideoCurrentFrameRate(&rate)))
                s.outputFrameRate = rate;
        }
    }
    kaze::OS::Lock lock(m_csStats, kaze::OS::kInfinite);
    m_EncodingStats = stats;
    return result;
}

// Works from the configured bitrates, not measured ones. Streams count from 0, and an audio-only
// session has just stream 0.
HRESULT TidewellCore::ComputeTotalDatarateOfStream(unsigned long stream, int& total) {
    const tTidewellCoreConfig config = ConfigCopy();
    const size_t streams = config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1;
    if (stream >= streams) {
        total = 0;
        return E_FAIL;
    }
    // The one audio bitrate is added to whichever stream is asked for: video at 2500 with audio at
    // 128 gives 2628. A disabled medium adds 0.
    total = (config.hasVideo ? int(config.videoinfo.encVideoInfo[stream].bitrate) : 0) +
            (config.hasAudio ? int(config.audioinfo.bitrate) : 0);
    return S_OK;
}

}  // namespace TWCore
