// The FLV multiplexer's interfaces, in their slot order: configuration, statistics, stream metadata
// and cue points, the AAC configuration, the H.264 marker, the event sinks and the filter's own
// metadata face.
//
// Contract: declarations only. The multiplexer's output pin implements IFlvMuxConfig,
// IFlvMuxStats, IMetadata, ICuePoints, IAACConfig and IH264Config; the filter implements
// IFlvMetaData; IFlvMuxNotifySink and IAllocatorNotifySink are implemented by whoever advises them
// (the engine's mux sink) and are called on the multiplexer's streaming thread with its filter lock
// held. Every method returns an HRESULT-style code unless it returns nothing.
#pragma once

#include <functional>

#include "base/formats/ecma_array.h"
#include "graph/com.h"
#include "graph/interfaces.h"
#include "mux/flv_packet.h"

namespace BrixFlvSDK {

// The engine's output channel: takes each packet while the multiplexer holds its lock.
using tOutputChannel = std::function<long(tPacket&)>;
// A device time-code reader's way in: sample time (100 ns) and the time-code text.
using tTimecodeCallback = std::function<void(long long, char*)>;

struct IFlvMuxConfig : IUnknown {
    virtual HRESULT SetVideoBufferNotifySize(double seconds) = 0;
    virtual HRESULT SetAudioBufferNotifySize(double seconds) = 0;
    virtual HRESULT GetTimecodeCallback(tTimecodeCallback& out) = 0;
    virtual HRESULT SetSystemTimecodeEnabled(bool enabled) = 0;
    virtual HRESULT SetDeviceTimecodeEnabled(bool enabled) = 0;
    virtual HRESULT SetTimecodeFrameInterval(long long interval) = 0;
    virtual HRESULT SetOutputChannel(unsigned channelId, tOutputChannel channel) = 0;
    virtual unsigned GetChannelId() = 0;
    virtual HRESULT SetStreamSynchronization(bool enabled) = 0;
    virtual HRESULT SetReferenceTime(unsigned month, unsigned year) = 0;
    virtual HRESULT SetStreamOffset(bool audio) = 0;
};

struct IFlvMuxStats : IUnknown {
    virtual HRESULT GetAudioCurrentBitRate(long* out) = 0;
    virtual HRESULT GetAudioAvgBitRate(long* out) = 0;
    virtual HRESULT GetAudioCurrentSamplesDropped(long* out) = 0;
    virtual HRESULT GetAudioSamplesDropped(long* out) = 0;
    virtual HRESULT GetAudioTimeEncoded(long* out) = 0;
    virtual HRESULT GetVideoCurrentBitRate(long* out) = 0;
    virtual HRESULT GetVideoAvgBitRate(long* out) = 0;
    virtual HRESULT GetVideoCurrentFrameRate(double* out) = 0;
    virtual HRESULT GetVideoFrameRate(double* out) = 0;
    virtual HRESULT GetVideoCurrentFramesDropped(long* out) = 0;
    virtual HRESULT GetVideoFramesDropped(long* out) = 0;
    virtual HRESULT GetVideoFramesTotal(long* out) = 0;
    virtual HRESULT GetVideoTimeEncoded(long* out) = 0;
    virtual HRESULT GetCurrentBitRate(long* out) = 0;
    virtual HRESULT GetAvgBitRate(long* out) = 0;
    virtual HRESULT GetTimeEncoded(long* out) = 0;
};

struct IAACConfig : IUnknown {
    virtual HRESULT SetASCHeader(const unsigned char* bytes, int length) = 0;
};

// No methods: answering it tells a caller the multiplexer takes H.264.
struct IH264Config : IUnknown {};

struct IFlvMuxNotifySink : IUnknown {
    virtual void StreamingStarted() = 0;
    virtual void StreamingStopped() = 0;
    virtual void StreamingIntialized() = 0;
    virtual void AudioEncodingStarted() = 0;
    virtual void AudioEncodingStopped() = 0;
    virtual void VideoEncodingStarted() = 0;
    virtual void VideoSampleDropped() = 0;
    virtual void VideoEncodingStopped() = 0;
    virtual void WriteMetadataToFile(long channelId) = 0;
};

struct IAllocatorNotifySink : IUnknown {
    virtual void OnAllocatorTimeout() = 0;
    virtual void OnAllocatorMaxBuffers(long active, long buffers) = 0;
    virtual void OnAllocatorWait(long active) = 0;
    virtual void OnAllocatorPostWait() = 0;
    virtual void OnAllocatorAutoGrow(long buffers) = 0;
};

struct IFlvMetaData : IUnknown {
    virtual HRESULT GetDuration(double* seconds) = 0;
    virtual HRESULT GetWidth(double* width) = 0;
    virtual HRESULT GetHeight(double* height) = 0;
    virtual HRESULT GetFramerate(double* rate) = 0;
    virtual HRESULT GetVideoDatarate(double* rate) = 0;
    virtual HRESULT GetAudioDatarate(double* rate) = 0;
    virtual HRESULT GetCreationDate(int* date) = 0;
};

}  // namespace BrixFlvSDK

namespace BrixGlint {

struct IMetadata : IUnknown {
    virtual HRESULT CreateEcmaArray(IEcmaArray** out) = 0;
    virtual HRESULT PutNumber(const char* name, double value) = 0;
    virtual HRESULT PutBoolean(const char* name, unsigned char value) = 0;
    virtual HRESULT PutString(const char* name, const char* value) = 0;
    virtual HRESULT PutString(const char* name, const char* value, ULONG length) = 0;
    virtual HRESULT PutEcmaArray(const char* name, IEcmaArray* value) = 0;
    // The stream's metadata array itself, without a new reference.
    virtual IEcmaArray* GetIEcmArray() = 0;
};

struct ICuePoints : IUnknown {
    virtual HRESULT PutCuePoint(IEcmaArray* cue) = 0;
};

}  // namespace BrixGlint

KAZE_INTERFACE_ID(BrixFlvSDK::IFlvMuxConfig, BrixFlvSDK::IID_IFlvMuxConfig);
KAZE_INTERFACE_ID(BrixFlvSDK::IFlvMuxStats, BrixFlvSDK::IID_IFlvMuxStats);
KAZE_INTERFACE_ID(BrixFlvSDK::IAACConfig, BrixFlvSDK::IID_IAACConfig);
KAZE_INTERFACE_ID(BrixFlvSDK::IH264Config, BrixFlvSDK::IID_IH264Config);
KAZE_INTERFACE_ID(BrixFlvSDK::IFlvMuxNotifySink, BrixFlvSDK::IID_IFlvMuxNotifySink);
KAZE_INTERFACE_ID(BrixFlvSDK::IAllocatorNotifySink, BrixFlvSDK::IID_IAllocatorNotifySink);
KAZE_INTERFACE_ID(BrixFlvSDK::IFlvMetaData, BrixFlvSDK::IID_IFlvMetaData);
KAZE_INTERFACE_ID(BrixGlint::IMetadata, BrixGlint::IID_IMetadata);
KAZE_INTERFACE_ID(BrixGlint::ICuePoints, BrixGlint::IID_ICuePoints);
