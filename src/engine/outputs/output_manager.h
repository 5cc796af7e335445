// TWCore::COutputManager: the engine's router of multiplexed output. It owns the output channels
// (one per multiplexer), the file adapters and stream adapters subscribed to them, the file-writer
// factories, the server connections (through IServerConnections), and per channel the newest AVC
// and AAC decoder configurations and the server metadata, so that a file piece or a republished
// stream can begin with them.
//
// Contract
// - Embedded in the engine and living as long as it; AddRef and Release of its faces change
//   nothing. Its sink (the engine) is not owned.
// - Threads: the engine's threads create and release channels and files; each channel's
//   multiplexer thread calls CChannel::Receive, which calls SetAVC/AACDecoderConfig here and the
//   file adapters' Write under the channel lock; adapters call the sink faces back.
// - Locks and their order (written once here):
//     multiplexer lock -> m_cs (released before the next) -> a channel's lock -> m_csCache;
//     connection manager's lock -> m_cs -> a channel's lock -> a net stream's queue lock.
//   m_cs and the connection manager's lock are never held together the other way round: nothing
//   calls the server connections while holding m_cs (what a call needs is copied under m_cs, the
//   call is made without it, and m_cs is taken again to install adapters), while the connection
//   manager may call OnDisconnect and OnStreamRestart holding its own lock.
//   m_cs (recursive) guards the channel and adapter lists, the connection list and per-server
//   state, the ids and m_nFileFormat; an operation holding m_cs may take a channel's lock
//   (Subscribe, Unsubscribe, Exclusive). Nothing under m_cs calls into a multiplexer. m_csCache
//   guards the three caches only and is a leaf: nothing is called while it is held, so the cache
//   getters are safe under a channel lock, where the subscribers run. A net stream's queue lock is
//   innermost and never held while a sink is called. The callbacks to the engine take no lock of
//   this object.
// - Stream adapters: at most one per (server, stream). A net stream is used only between the
//   publish that handed it out and the next OnDisconnect, Unpublish or Disconnect of its server:
//   each of those unsubscribes the server's adapters before the connection manager can free the
//   stream, and a publish that a disconnection overtook installs nothing (the connection
//   manager's OnStreamRestart installs the new streams).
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

#include "base/formats/ecma_array.h"
#include "base/threads/sync_object.h"
#include "engine/core/event_loop_hooks.h"
#include "engine/outputs/channel.h"
#include "engine/outputs/connection_config.h"
#include "engine/outputs/file_adapter.h"
#include "engine/outputs/output_interfaces.h"
#include "engine/outputs/output_manager_sink.h"
#include "engine/outputs/server_connections.h"
#include "engine/outputs/stream_adapter.h"
#include "mux/file_writer_manager.h"

namespace TWCore {

class COutputManager final : public IFileConfig,
                             public IConnectionConfig,
                             public IServerSupervision,
                             public IConnectionManagerSink,
                             public ICFileAdapterSink,
                             public ICStreamAdapterSink,
                             public IChannelSink {
public:
    // Size of an unknown file.
    static constexpr uint64_t kNoFileSize = ~uint64_t(0);

    // `connections` null: the real connection manager, reporting here.
    explicit COutputManager(IOutputManagerSink* sink, std::unique_ptr<IServerConnections> connections = nullptr);
    ~COutputManager() override;
    COutputManager(const COutputManager&) = delete;
    COutputManager& operator=(const COutputManager&) = delete;

    // IUnknown (IFileConfig and IConnectionConfig faces): the engine hands them out; this object
    // answers none itself.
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
    void NotifyFileWriteFailed() override;
    void NotifyFileCreateFailed() override;
    void NotifyStreamChange() override;
    void OnStreamMessage(const char* text) override;

    // Puts other server connections in place (tests); only while no server is configured.
    void UseServerConnections(std::unique_ptr<IServerConnections> connections);
    // Server connections (IConnectionConfig and the session's publish road). Engine threads;
    // UseNetStream and GetConnectionStatistics also from the auto-adjust thread.
    void SetConfig(const tConnectionConfig& config) override;
    void SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) override;
    void SetConnections(const std::list<tConnectionDetail>& connections);
    bool GetConnections(std::list<tConnectionDetail>& out);
    bool IsConnectionsSet();
    void ResetConnections() override;
    // Gives the stored servers their streams, channels and publish figures.
    void SetStreamsAndChannelsIDs(std::list<tConnectionDetail> details);
    bool Connect(const std::string& url) override;
    bool Disconnect(const std::string& url) override;
    bool ConnectAll() override;
    bool DisconnectAll() override;
    INetConnection* GetNetConnection(const char* url) override;
    INetStream* GetNetStream(const char* url, const char* stream) override;
    bool UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) override;
    int GetConnectionStatus(const std::string& url) override;
    int GetStreamStatus(const std::string& url, const std::string& stream) override;
    bool OneStreamPerConnection(const std::string& url);
    // Any thread: see IServerConnections::CancelWaits.
    void CancelServerWaits(bool andLater);
    void ResumeServerWaits();
    // The front end's call-off of a connect: every wait now and until ResumeWaits.
    void CancelWaits() override { CancelServerWaits(true); }
    void ResumeWaits() override { ResumeServerWaits(); }
    void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override;
    void SetDVRInfo(const tDVRInfo& info) override;
    // true: "DVRSetStreamInfo" to every published stream; false: "DVRGetStreamInfo".
    void IssueDVRCmd(bool set);
    void SetAutoAdjustInfo(bool on) override;
    bool SetReconnect(const std::string& url) override;
    // Reconnects the server and publishes its streams again on the connection manager's thread;
    // `restart` reaches the new adapters. False when the server is unknown or cannot be reached.
    bool Republish(const std::string& url, bool restart) override;
    bool SendAll(const char* handler, const unsigned char* data, unsigned length);
    // Publishes the server's streams and subscribes an adapter for each that published; always true.
    bool Publish(const std::string& url, bool restart);
    bool PublishAll();
    // Removes the server's adapters, then unpublishes its streams with `state`; always true.
    bool Unpublish(const std::string& url, IConnection::eStreamState state);
    bool UnpublishAll(IConnection::eStreamState state);
    bool SendMetadataToServer();
    // The stream adapters, as (server, stream) pairs in list order.
    std::list<std::pair<std::string, std::string>> StreamAdapters();

    // IConnectionManagerSink (connection manager's threads).
    void OnMessage(const char* text) override;
    void OnDisconnect(const char* url) override;
    void OnStreamRestart(const char* url, const char* stream, INetStream* netStream, bool restart) override;
    void NotifyStateChange() override;
    void NotifyReconnectExpire(std::string url, bool disconnected) override;

    // The writer factories, so the F4V writer's factory (and tests' recording writers) can be put
    // in place; the wall clock of new file adapters.
    FileWriterManager& FileWriters() { return m_FileWriterManager; }
    void SetClock(WallClock clock);

private:
    struct tStreamAdapterEntry {
        std::unique_ptr<CStreamAdapter> adapter;
        std::shared_ptr<CChannel> channel;  // kept so the adapter can always leave it
    };
    // A server's publish state: whether the session publishes it, and a count of its
    // disconnections, so a publish that one overtook installs nothing.
    struct tServerState {
        bool published = false;
        uint64_t generation = 0;
    };

    bool SetCache(std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId, const BrixFlvSDK::tPacket& packet);
    bool GetCache(const std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId, CachedPacketRef& out);
    CFileAdapter* FindFile(uint32_t fileId);  // under m_cs
    // Under m_cs: a new adapter for `stream` of `url` subscribed to the stream's channel, unless
    // the server already has one for that stream.
    void InstallAdapter(const std::string& url, const tStreamDetail& stream, INetStream* netStream, bool restart);
    // Under m_cs: every adapter of `url` (and of `stream` when given) unsubscribed and deleted.
    void RemoveAdapters(std::string url, const std::string* stream);
    const tConnectionDetail* FindConnection(const std::string& url);  // under m_cs

    IOutputManagerSink* const m_pManagerSink;
    // Cleared when destruction begins: the engine owning the sink is going too.
    std::atomic<bool> m_bReporting{true};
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
    std::list<tConnectionDetail> m_listConnections;         // guarded by m_cs; no authentication kept
    bool m_bConnectionsSet = false;                         // guarded by m_cs
    std::map<std::string, tServerState> m_servers;          // guarded by m_cs
    std::list<tStreamAdapterEntry> m_listStreamAdapters;    // guarded by m_cs
    std::atomic<bool> m_bVideoEncodingBeingDone{false};
    WallClock m_Clock;                                      // guarded by m_cs
    // Made in the constructor, freed first in the destructor (it reports here until then).
    std::unique_ptr<IServerConnections> m_pConnections;
};

}  // namespace TWCore
