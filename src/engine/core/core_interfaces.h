// The engine's faces for the front ends: ITidewellCore (configure, build, run, stop), ICoreSettings
// (graph, device and statistics access), the ITidewellCoreSink callback, and the two C entry points.
//
// Contract
// - ITWCreateCore makes one engine for a non-null sink and hands back its ITidewellCore face; a
//   null sink gives a null engine. ITWDestroyCore ends the engine (TWExit) and deletes it; Release
//   never deletes. ICoreSettings is reached through QueryInterface(IID_ICoreSettings).
// - Which thread runs what, and the request protocol, are written in engine/core/tidewell_core.h.
// - OnStatus(category, event, text1, text2) may be called on any thread: the caller's, the engine
//   thread, the connection, multiplexer and auto-adjust threads. Texts are never null; unused ones
//   are empty. A sink compares them without regard to case.
#pragma once

#include <string>

#include "base/text/string.h"
#include "engine/config/core_config.h"
#include "engine/core/encoding_stats.h"
#include "graph/interfaces.h"
#include "graph/own_ids.h"
#include "rtmp/connection/connection_manager.h"

namespace TWCore {

struct tTimecodeInfo {
    bool timecodeSupported = false;
    bool burnSupported = false;  // never set by the engine
};

class ITidewellCoreSink {
public:
    virtual ~ITidewellCoreSink() = default;
    virtual void OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                          const std::wstring& text2) = 0;
};

struct ITidewellCore : IUnknown {
    virtual ~ITidewellCore() = default;
    virtual HRESULT TWDefaultConfig(tTidewellCoreConfig& config) = 0;
    virtual HRESULT TWSetConfig(const tTidewellCoreConfig& config) = 0;
    virtual HRESULT TWInit() = 0;
    virtual HRESULT TWRefreshVideoDevicesList(const velkor::common::TWString<wchar_t>& name) = 0;
    virtual HRESULT TWRefreshAudioDevicesList(const velkor::common::TWString<wchar_t>& name) = 0;
    virtual HRESULT TWPreview(bool reportErrors, HRESULT* videoResult, HRESULT* audioResult) = 0;
    virtual HRESULT TWEncode() = 0;
    virtual HRESULT TWStop() = 0;
    virtual HRESULT TWRun() = 0;
    virtual HRESULT TWDynamicRequest(unsigned int code, void* param) = 0;
    virtual HRESULT TWExit() = 0;
    // Any thread, at once: a stop is on its way while a session starts. Every wait for a server,
    // now or until the next TWStop, ends at once, and TWEncode starts no session (0x80000008).
    virtual HRESULT TWRequestStop() = 0;
};

struct ICoreSettings : IUnknown {
    virtual HRESULT GetVideoSourceFilter(IBaseFilter** filter, bool create) = 0;
    virtual HRESULT GetAudioSourceFilter(IBaseFilter** filter, bool create) = 0;
    virtual HRESULT GetFilterByName(const wchar_t* name, IBaseFilter** filter) = 0;
    // Both hand out a counted reference; the caller releases it.
    virtual HRESULT GetGraphBuilder(IGraphBuilder** graph) = 0;
    virtual HRESULT GetCaptureGraphBuilder(ICaptureGraphBuilder2** builder) = 0;
    virtual HRESULT GetTimecodeInfo(tTimecodeInfo& info) = 0;
    virtual HRESULT GetEncodingStatistics(tEncodingStats& stats) = 0;
    virtual HRESULT GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& stats) = 0;
    virtual HRESULT SetAudioVolume(int volume) = 0;
    virtual HRESULT GetAudioVolume(int& volume) = 0;
    virtual HRESULT ShowPropertyPage(bool unused) = 0;
};

}  // namespace TWCore

KAZE_INTERFACE_ID(TWCore::ICoreSettings, TWCore::IID_ICoreSettings);

void ITWCreateCore(TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink* sink);
void ITWDestroyCore(TWCore::ITidewellCore* core);
