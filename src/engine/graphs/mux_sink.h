// TWCore::MuxSink: the engine's notification sink on one multiplexer. The sink of the first
// multiplexer writes the session's log lines; every sink hands the channel metadata and the final
// file metadata to the engine.
//
// Contract
// - Made by Make with one reference held by the caller; the multiplexer's connection point holds
//   its own while advised. Deleted by the last Release. The engine outlives every sink (it
//   unadvises them before the graph goes).
// - Called on the multiplexer's streaming thread with its filter lock held; every operation only
//   logs or calls the engine's metadata operations, which take no engine lock.
#pragma once

#include "base/com/com_base.h"
#include "mux/flv_mux_interfaces.h"

namespace TWCore {

class TidewellCore;

class MuxSink final : public BrixFlvSDK::IFlvMuxNotifySink {
public:
    static MuxSink* Make(TidewellCore* engine, bool isFirst);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void StreamingStarted() override;
    void StreamingStopped() override;
    void StreamingIntialized() override;
    void AudioEncodingStarted() override;
    void AudioEncodingStopped() override;
    void VideoEncodingStarted() override;
    void VideoSampleDropped() override {}
    void VideoEncodingStopped() override;
    void WriteMetadataToFile(long value) override;

private:
    MuxSink(TidewellCore* engine, bool isFirst) : m_engine(engine), m_isFirst(isFirst) {}
    void Log(const wchar_t* text);

    LONG m_references = 0;  // atomic through InterlockedIncrement/Decrement
    TidewellCore* const m_engine;
    const bool m_isFirst;
};

}  // namespace TWCore
