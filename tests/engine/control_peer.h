// The engine's internals that the control tests reach: the graph, the building mode, the
// conversion flag, the factory table, the statistics record, the rate-control flags and whether an
// auto-adjust controller exists.
#pragma once

#include "base/text/text_conversion.h"
#include "engine/core/tidewell_core.h"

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
    static std::pair<bool, bool> ServersDown(TidewellCore& core) { return {core.m_bPrimaryDown, core.m_bBackupDown}; }
    static bool Shared(TidewellCore& core, int i) { return core.m_bStreamEncoderInfo[i]; }
    static std::list<uint32_t> Channels(TidewellCore& core) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        return core.m_listChannels;
    }
    // The size recorded with the open file of that name; (-1, -1) when none is open.
    static std::pair<int, int> FileSize(TidewellCore& core, const std::wstring& name) {
        std::lock_guard<std::mutex> lock(core.m_filesLock);
        for (const auto& [id, details] : core.m_listOpenFiles)
            if (details.fileName == name) return {details.width, details.height};
        return {-1, -1};
    }
    static int SinkCount(TidewellCore& core) {
        int n = 0;
        for (auto* sink : core.m_pMuxSink) n += sink != nullptr;
        return n;
    }
    static void SetFreeSpace(TidewellCore& core, std::function<bool(const std::wstring&, double&)> query) {
        core.m_LoopHooks.freeSpaceMB = [query](const std::string& folder, uint64_t& mb) {
            double free = 0;
            if (!query(PlatformStringConversion::PlatformUTF8ToUTF32(folder), free)) return false;
            mb = uint64_t(free);
            return true;
        };
    }
    static void SetShared(TidewellCore& core, int i, bool shared) { core.m_bStreamEncoderInfo[i] = shared; }
    static bool HasAutoAdjust(TidewellCore& core) { return core.HasAutoAdjust(); }
};
}  // namespace TWCore
