// brixds::IH264Compressor: the H.264 encoder filter's own interface, in its slot order: every
// stream's bit rate, frame rate, size, key-frame interval, profile and level, the changes while
// running, the statistics and the decoder configuration.
//
// Contract: every operation answers an HRESULT-style code and never throws. Counts and indexes
// are bounded to the ten streams. Setters store entries in order and stop at the first refused
// one (the entries before it stay). Any thread; setters never wait for a frame in progress.
#pragma once

#include "graph/interfaces.h"
#include "video_encoders/h264_encoder.h"

namespace brixds {

struct IH264Compressor : IUnknown {
    struct tSize {
        int32_t width;
        int32_t height;
    };

    virtual HRESULT set_OutputStreams(int n) = 0;
    virtual HRESULT set_TargetBitRates(int n, int* kbps) = 0;
    virtual HRESULT get_TargetBitRate(int stream, int* kbps) = 0;
    virtual HRESULT set_TargetBitRatesDynamic(int n, int* kbps, bool keyNow) = 0;
    virtual HRESULT set_FrameRates(int n, double* fps) = 0;
    virtual HRESULT get_FrameRate(int stream, double* fps) = 0;
    virtual HRESULT set_OutputFrameRateDynamic(int, int percent) = 0;
    virtual HRESULT get_EncoderFramerateCurr(double& fps) = 0;
    virtual HRESULT get_EncoderFramerateAvg(double& fps) = 0;
    virtual HRESULT get_EncoderDroppedFrameCurr(double& frames) = 0;
    virtual HRESULT get_EncoderDroppedFrameAvg(double& frames) = 0;
    virtual HRESULT set_OutputVideoSizes(int n, tSize* sizes) = 0;
    virtual HRESULT set_KeyFrameIntervals(int n, int* frames) = 0;
    virtual HRESULT get_KeyFrameInterval(int stream, int* frames) = 0;
    virtual HRESULT set_Profiles(int n, H264Profiles* profiles) = 0;
    virtual HRESULT get_Profile(int stream, H264Profiles* profile) = 0;
    virtual HRESULT set_Levels(int n, H264Levels* levels) = 0;
    virtual HRESULT get_Level(int stream, H264Levels* level) = 0;
    virtual HRESULT set_PreviewIndex(int stream) = 0;
    // The AVC decoder configuration record of a configured stream, in a new array the caller
    // frees with delete[].
    virtual HRESULT get_AVCDecoderConfig(int stream, unsigned char** data, int* length) = 0;
};

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IH264Compressor, brixds::IID_H264Compressor);
