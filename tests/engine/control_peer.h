// The engine's internals that the control tests reach: the graph, the building mode, the
// conversion flag, the factory table, the statistics record and the rate-control flags.
#pragma once

#include "engine/tidewell_core.h"

namespace TWCore {
struct TidewellCoreTestPeer {
    static HRESULT CreateGraph(TidewellCore& core) { return core.CreateGraph(); }
    static HRESULT RemoveGraph(TidewellCore& core) { return core.RemoveGraph(); }
    static kaze::com_ptr<IGraphBuilder> Graph(TidewellCore& core) { return core.Graph(); }
    static void SetMode(TidewellCore& core, int mode) { core.m_nMode = mode; }
    static void DeviceTypes(TidewellCore& core, int video, int audio) {
        core.m_nVideoDeviceType = video;
        core.m_nAudioDeviceType = audio;
    }
    static bool NeedYV12(TidewellCore& core) { return core.m_bNeedYV12; }
    static tFilterFactories& Factories(TidewellCore& core) { return core.m_Factories; }
    static tTidewellCoreConfig Config(TidewellCore& core) { return core.ConfigCopy(); }
    static void FillStats(TidewellCore& core, int32_t value) {
        kaze::OS::Lock lock(core.m_csStats, kaze::OS::kInfinite);
        for (auto* table : {core.m_EncodingStats.current, core.m_EncodingStats.average})
            for (int i = 0; i < kMaxStreams; ++i) {
                table[i].videoBitrate = value;
                table[i].inputFrameRate = value;
            }
    }
    static COutputManager& Output(TidewellCore& core) { return core.m_OutputManager; }
    static bool Shared(TidewellCore& core, int i) { return core.m_bStreamEncoderInfo[i]; }
    static void SetShared(TidewellCore& core, int i, bool shared) { core.m_bStreamEncoderInfo[i] = shared; }
};
}  // namespace TWCore
