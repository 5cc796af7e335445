// TWCore::COutputManager: the engine's router of multiplexed output. It owns the output channels
// (one per multiplexer), the file adapters subscribed to them, the file-writer factories, and per
// channel the newest AVC and AAC decoder configurations and the server metadata, so that a file
// piece or a republished stream can begin with them.
//
// Contract
// - Embedded in the engine and living as long as it; AddRef and Release of its faces change
//   nothing. Its sink (the engine) is not owned.
// - Threads: the engine's threads create and release channels and files; each channel's
//   multiplexer thread calls CChannel::Receive, which calls SetAVC/AACDecoderConfig here and the
//   file adapters' Write under the channel lock; adapters call the sink faces back.
// - Locks and their order (written once here):
//     multiplexer lock -> m_cs (released before the next) -> a channel's lock -> m_csCache.
//   m_cs (recursive) guards the channel and adapter lists, the ids and m_nFileFormat; an operation
//   holding m_cs may take a channel's lock (Subscribe, Unsubscribe, Exclusive). Nothing under m_cs
//   calls into a multiplexer. m_csCache guards the three caches only and is a leaf: nothing is
//   called while it is held, so the cache getters are safe under a channel lock, where the
//   subscribers run. The callbacks to the engine take no lock of this object.
// - Cached entries are immutable shared snapshots: replacing or releasing an entry never frees
//   what a reader still holds.
// - Blocking: ReleaseFile and ReleaseChannel wait for a delivery in progress on that channel; the
//   file operations block on file I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/ecma_array.h"
#include "base/sync_object.h"
#include "engine/channel.h"
#include "engine/file_adapter.h"
#include "engine/output_interfaces.h"
#include "engine/output_manager_sink.h"
#include "mux/file_writer_manager.h"

namespace TWCore {

class COutputManager final : public IFileConfig, public ICFileAdapterSink, public ICStreamAdapterSink, public IChannelSink {
public:
    // Size of an unknown file.
    static constexpr uint64_t kNoFileSize = ~uint64_t(0);

    explicit COutputManager(IOutputManagerSink* sink);
    ~COutputManager() override;
    COutputManager(const COutputManager&) = delete;
    COutputManager& operator=(const COutputManager&) = delete;

    // IUnknown (IFileConfig face): the engine hands IFileConfig out; this object answers none.
    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }

    // Channels.
    bool CreateChannel(PacketReceiver& receiver, uint32_t& channelId);
    bool ReleaseChannel(uint32_t channelId);
    std::shared_ptr<CChannel> GetChannel(uint32_t channelId);

    // Caches (IChannelSink, ICStreamAdapterSink) and the server metadata of a channel.
    bool SetAVCDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) override;
    bool SetAACDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) override;
    bool GetAVCDecoderConfig(uint32_t channelId, CachedPacketRef& out) override;
    bool GetASCDecoderConfig(uint32_t channelId, CachedPacketRef& out) override;
    // Keeps the first message of a channel; a later one is refused (false).
    bool SetChIdToServerMetadata(uint32_t channelId, const char* handlerName, const unsigned char* data, uint32_t length);
    bool GetMetadata(uint32_t channelId, ServerMetadataRef& out) override;
    // The onMetaData array the first file of the channel completes at each piece's end.
    void SetChIDToMetaData(uint32_t channelId, BrixGlint::IEcmaArray* metadata);
    void SetVideoEncodingBeingDone(bool video) { m_bVideoEncodingBeingDone = video; }

    // Files.
    HRESULT CreateFile(std::wstring fileName, uint32_t mediaFormat, const tFileInfo& info, uint32_t& fileId,
                       uint32_t channelId, uint32_t maxFileSizeMB, uint32_t maxDurationS);
    HRESULT ReleaseFile(uint32_t fileId);
    int32_t GetFileState(const std::wstring& fileName) override;
    uint64_t GetFileSize(uint32_t fileId);
    double GetFileDuration(uint32_t fileId);
    void WriteMetadataToFile(int32_t channelId);

    // Pass-through callbacks to the engine (no lock taken).
    void NotifyFileChange() override;
    void OnFileMessage(const char* text) override;
    void NotifyStreamChange() override;
    void OnStreamMessage(const char* text) override;

    // The writer factories, so the F4V writer's factory (and tests' recording writers) can be put
    // in place; the wall clock of new file adapters.
    FileWriterManager& FileWriters() { return m_FileWriterManager; }
    void SetClock(WallClock clock);

private:
    bool SetCache(std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId, const BrixFlvSDK::tPacket& packet);
    bool GetCache(const std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId, CachedPacketRef& out);
    CFileAdapter* FindFile(uint32_t fileId);  // under m_cs

    IOutputManagerSink* const m_pManagerSink;
    kaze::OS::CriticalSection m_cs;
    std::list<std::shared_ptr<CChannel>> m_listChannels;   // guarded by m_cs
    uint32_t m_nLastChannelID = 0;                          // guarded by m_cs
    uint32_t m_nLastFileID = 0;                             // guarded by m_cs
    FileWriterManager m_FileWriterManager;                  // guarded by m_cs
    std::list<std::unique_ptr<CFileAdapter>> m_listFileAdapters;  // guarded by m_cs
    std::mutex m_csCache;
    std::map<uint32_t, CachedPacketRef> m_mapAVCConfig;        // guarded by m_csCache
    std::map<uint32_t, CachedPacketRef> m_mapAACConfig;        // guarded by m_csCache
    std::map<uint32_t, ServerMetadataRef> m_mapServerMetadata;  // guarded by m_csCache
    uint32_t m_nFileFormat = kMediaNone;                    // guarded by m_cs
    std::atomic<bool> m_bVideoEncodingBeingDone{false};
    WallClock m_Clock;                                      // guarded by m_cs
};

}  // namespace TWCore
