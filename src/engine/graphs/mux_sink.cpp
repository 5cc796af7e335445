// The multiplexer notification sink.
#include "engine/graphs/mux_sink.h"

#include "engine/core/tidewell_core.h"
#include "graph/own_ids.h"

namespace TWCore {

// Relays a multiplexer's notifications to the engine, as log lines or as metadata calls. The count
// starts at zero and Make takes the first reference, which the caller must release.
MuxSink* MuxSink::Make(TidewellCore* engine, bool isFirst) {
    auto* sink = new MuxSink(engine, isFirst);
    sink->AddRef();
    return sink;
}

HRESULT MuxSink::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Both identifiers yield the same pointer, as COM's identity rule for IUnknown requires.
    if (iid == IID_IUnknown || iid == BrixFlvSDK::IID_IFlvMuxNotifySink) {
        *out = static_cast<BrixFlvSDK::IFlvMuxNotifySink*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG MuxSink::AddRef() { return ULONG(InterlockedIncrement(&m_references)); }

ULONG MuxSink::Release() {
    // The new count is kept in a local because the members are gone after the delete.
    const LONG n = InterlockedDecrement(&m_references);
    if (n <= 0) {
        delete this;
        return 0;
    }
    return ULONG(n);
}

// Only the first sink logs, so several multiplexers do not repeat each line; the metadata calls
// below bypass this test.
void MuxSink::Log(const wchar_t* text) {
    if (m_isFirst) m_engine->LogString(text);
}

void MuxSink::StreamingStarted() { Log(L"Session Started"); }
void MuxSink::StreamingStopped() { Log(L"Session Stopped"); }
void MuxSink::StreamingIntialized() { m_engine->SetChIdToMetaData(); }
void MuxSink::AudioEncodingStarted() { Log(L"Audio Encoding Started "); }
void MuxSink::AudioEncodingStopped() { Log(L"Audio Encoding Stopped"); }
void MuxSink::VideoEncodingStarted() { Log(L"Video Encoding Started "); }
void MuxSink::VideoEncodingStopped() { Log(L"Video Encoding Stopped"); }
void MuxSink::WriteMetadataToFile(long value) { m_engine->WriteMetadataToFile(value); }

}  // namespace TWCore
