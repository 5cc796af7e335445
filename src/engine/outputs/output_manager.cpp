// COutputManager: channels, the per-channel caches, the file operations and the callbacks passed
// on to the engine.
#include "engine/outputs/output_manager.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/system/assertion.h"

namespace TWCore {

// The sink may be null; each callback below tests it before use. A connections object passed in is
// stored as it is and is not told about this manager.
COutputManager::COutputManager(IOutputManagerSink* sink, std::unique_ptr<IServerConnections> connections)
    : m_pManagerSink(sink), m_pConnections(std::move(connections)) {
    // The real connection manager gets `this` inside the constructor body. By then every member is
    // initialised, so a report arriving at once finds working lists and locks.
    if (!m_pConnections) m_pConnections = MakeServerConnections(this);
}

// Reporting is switched off before anything is torn down, because dropping the connections and
// adapters can still raise state changes and messages that must no longer reach the engine.
COutputManager::~COutputManager() {
    m_bReporting = false;
    // The connections go first: they disconnect and report here while the lists still exist.
    m_pConnections.reset();
    while (!m_listStreamAdapters.empty()) RemoveAdapters(m_listStreamAdapters.front().adapter->Connection(), nullptr);
    // The engine stops every file and releases every channel first; what is left is freed here.
    m_listFileAdapters.clear();
    // This drops only the list's references. A receiver handed out by CreateChannel still holds
    // its channel, which then lives until that receiver goes.
    m_listChannels.clear();
}

HRESULT COutputManager::QueryInterface(REFIID, void** ppv) {
    // COM expects the out pointer to be null whenever an interface is refused, so it is cleared
    // before the refusal.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// ---- channels ----

bool COutputManager::CreateChannel(PacketReceiver& receiver, uint32_t& channelId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    // Ids start at 1 and a released id is not handed out again: after channels 1 and 2, releasing
    // 1 still makes the next one 3. Zero can therefore stand for "no channel yet" in a stream's
    // details.
    const uint32_t id = m_nLastChannelID + 1;
    std::shared_ptr<CChannel> channel(new (std::nothrow) CChannel(id, this));
    if (!channel) return false;
    m_listChannels.push_back(channel);
    // The multiplexer's receiver holds the channel, so a late packet never reaches a freed one.
    receiver = [channel](BrixFlvSDK::tPacket& packet) { return channel->Receive(packet); };
    // The counter moves only after the channel is in the list, so a failed allocation uses up no
    // id.
    m_nLastChannelID = id;
    channelId = id;
    return true;
}

bool COutputManager::ReleaseChannel(uint32_t channelId) {
    {
        // This block ends before the cache lock is taken, so m_cs is not held while the caches are
        // cleaned. An unknown id returns false and leaves the caches alone.
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        auto it = std::find_if(m_listChannels.begin(), m_listChannels.end(),
                               [&](const auto& c) { return c->Id() == channelId; });
        if (it == m_listChannels.end()) return false;
        m_listChannels.erase(it);
    }
    std::lock_guard<std::mutex> cache(m_csCache);
    // Erasing an id that has no entry does nothing, so a channel that never delivered a
    // configuration needs no special case.
    m_mapAVCConfig.erase(channelId);
    m_mapAACConfig.erase(channelId);
    m_mapServerMetadata.erase(channelId);
    return true;
}

std::shared_ptr<CChannel> COutputManager::GetChannel(uint32_t channelId) {
    // The lock is recursive, so methods already holding m_cs can call this. The returned reference
    // keeps the channel alive after the lock is gone, even if ReleaseChannel takes it off the list
    // meanwhile.
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (const auto& channel : m_listChannels)
        if (channel->Id() == channelId) return channel;
    return nullptr;
}

// ---- caches ----

bool COutputManager::SetCache(std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId,
                              const BrixFlvSDK::tPacket& packet) {
    // A null body is accepted only with length 0, which caches an empty packet.
    if (packet.length && !packet.data) return false;
    // The record is filled before m_csCache is taken, so copying a large body never holds up
    // readers of the caches. Only the pointer swap happens under the lock.
    auto entry = std::make_shared<tCachedPacket>();
    entry->kind = packet.kind;
    entry->codec = packet.codec;
    entry->timestamp = packet.timestamp;
    entry->body.assign(packet.data, packet.data + packet.length);
    std::lock_guard<std::mutex> lock(m_csCache);
    cache[channelId] = std::move(entry);
    return true;
}

// The map is passed by reference without the lock and is first read after the lock is taken.
bool COutputManager::GetCache(const std::map<uint32_t, CachedPacketRef>& cache, uint32_t channelId,
                              CachedPacketRef& out) {
    std::lock_guard<std::mutex> lock(m_csCache);
    auto it = cache.find(channelId);
    if (it == cache.end()) return false;
    // Only the shared pointer is copied. A later SetCache puts another record in the map and
    // leaves this one unchanged for its reader.
    out = it->second;
    return true;
}

bool COutputManager::SetAVCDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) {
    return SetCache(m_mapAVCConfig, channelId, packet);
}

bool COutputManager::SetAACDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) {
    return SetCache(m_mapAACConfig, channelId, packet);
}

bool COutputManager::GetAVCDecoderConfig(uint32_t channelId, CachedPacketRef& out) {
    return GetCache(m_mapAVCConfig, channelId, out);
}

// Despite the different name, this reads the map that SetAACDecoderConfig fills.
bool COutputManager::GetASCDecoderConfig(uint32_t channelId, CachedPacketRef& out) {
    return GetCache(m_mapAACConfig, channelId, out);
}

bool COutputManager::SetChIdToServerMetadata(uint32_t channelId, const char* handlerName, const unsigned char* data,
                                             uint32_t length) {
    // The handler name is required, while the data may be null if its length is 0.
    if (!handlerName || (length && !data)) return false;
    auto entry = std::make_shared<tServerMetadata>();
    entry->handlerName = handlerName;
    entry->data.assign(data, data + length);
    std::lock_guard<std::mutex> lock(m_csCache);
    // Unlike the decoder configurations, an existing entry is not replaced: the first message
    // stands until ReleaseChannel erases it, and a second call for the same channel is logged and
    // refused.
    if (m_mapServerMetadata.count(channelId)) {
        WriteToLog(__FILE__, __LINE__, "false");
        return false;
    }
    m_mapServerMetadata.emplace(channelId, std::move(entry));
    return true;
}

bool COutputManager::GetMetadata(uint32_t channelId, ServerMetadataRef& out) {
    std::lock_guard<std::mutex> lock(m_csCache);
    auto it = m_mapServerMetadata.find(channelId);
    if (it == m_mapServerMetadata.end()) return false;
    out = it->second;
    return true;
}

// Only the first file adapter on the channel, in creation order, receives the array. With no file
// on the channel the call does nothing, so the file has to be created first.
void COutputManager::SetChIDToMetaData(uint32_t channelId, BrixGlint::IEcmaArray* metadata) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (auto& adapter : m_listFileAdapters) {
        if (adapter->GetChannelID() != channelId) continue;
        // The adapter reads the array while its channel delivers.
        if (auto channel = GetChannel(channelId))
            channel->Exclusive([&] { adapter->SetMetadata(metadata); });
        else
            adapter->SetMetadata(metadata);
        return;
    }
}

// ---- files ----

void COutputManager::SetClock(WallClock clock) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    m_Clock = std::move(clock);
}

// The pointer belongs to the list and is good only while the caller keeps holding m_cs, since
// ReleaseFile may delete the adapter once the lock is free.
CFileAdapter* COutputManager::FindFile(uint32_t fileId) {
    for (auto& adapter : m_listFileAdapters)
        if (adapter->GetFileID() == fileId) return adapter.get();
    return nullptr;
}

// The steps run from lookup to subscription under one hold of m_cs. `fileId` is written only on
// success, and a failure leaves neither a list entry nor a used id.
HRESULT COutputManager::CreateFile(std::wstring fileName, uint32_t mediaFormat, const tFileInfo& info,
                                   uint32_t& fileId, uint32_t channelId, uint32_t maxFileSizeMB,
                                   uint32_t maxDurationS) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    std::shared_ptr<CChannel> channel = GetChannel(channelId);
    if (!channel) return E_FAIL;
    // The writer is on loan from the factory manager. Each failure from here on gives it back with
    // CloseFileWriter, and on success ReleaseFile does so.
    IFileWriter* writer = m_FileWriterManager.GetFileWriter(static_cast<MediaFormat>(mediaFormat));
    if (!writer) return E_FAIL;
    auto adapter = std::unique_ptr<CFileAdapter>(new (std::nothrow) CFileAdapter(
        writer, static_cast<ICFileAdapterSink*>(this), maxFileSizeMB, maxDurationS, mediaFormat, m_Clock));
    if (!adapter) {
        m_FileWriterManager.CloseFileWriter(writer);
        return E_OUTOFMEMORY;
    }
    // The name and parameters go in before Subscribe, because the multiplexer's thread may deliver
    // a packet as soon as the subscription exists.
    adapter->Open(fileName.c_str());
    m_nFileFormat = mediaFormat;
    adapter->SetParameters(info);
    // The subscriber keeps a bare pointer. Moving the unique_ptr into the list leaves the adapter
    // at the same address, and ReleaseFile unsubscribes before the adapter is deleted.
    CFileAdapter* raw = adapter.get();
    uint32_t subscriberId = 0;
    if (!channel->Subscribe([raw](BrixFlvSDK::tPacket& packet) { return long(raw->Write(packet)); }, subscriberId)) {
        m_FileWriterManager.CloseFileWriter(writer);
        return E_FAIL;
    }
    const uint32_t id = m_nLastFileID + 1;
    adapter->SetChannelID(channelId);
    adapter->SetSubscriberID(subscriberId);
    adapter->SetFileID(id);
    m_listFileAdapters.push_back(std::move(adapter));
    m_nLastFileID = id;
    fileId = id;
    return S_OK;
}

HRESULT COutputManager::ReleaseFile(uint32_t fileId) {
    // Declared outside the locked block so that the adapter, moved out of the list below, is
    // deleted on return, after m_cs has been released and the engine notified.
    std::unique_ptr<CFileAdapter> adapter;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        auto it = std::find_if(m_listFileAdapters.begin(), m_listFileAdapters.end(),
                               [&](const auto& a) { return a->GetFileID() == fileId; });
        if (it == m_listFileAdapters.end()) return E_FAIL;
        std::shared_ptr<CChannel> channel = GetChannel((*it)->GetChannelID());
        // A missing channel or a failed unsubscription is only logged; the file is still closed
        // and taken off the list.
        if (!channel)
            WriteToLog(__FILE__, __LINE__, "pChannel");
        else if (!channel->Unsubscribe((*it)->GetSubscriberID()))
            WriteToLog(__FILE__, __LINE__, "bReturn");
        // Unsubscribed: no delivery reaches the adapter any more.
        (*it)->Close();
        adapter = std::move(*it);
        // The moved-from entry holds a null pointer, which other list walkers would dereference;
        // it is erased under the same lock, so none of them can see it.
        m_listFileAdapters.erase(it);
        IFileWriter* writer = adapter->GetWriter();
        m_FileWriterManager.CloseFileWriter(writer);
    }
    // The engine is told without m_cs held, so its handler can call back into this object from any
    // thread without waiting on this one.
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyStateChange();
    return S_OK;
}

// The first name match decides, even if a later file of the same name is open. An unknown name, or
// a file whose channel is gone, answers kFileClosed.
int32_t COutputManager::GetFileState(const std::wstring& fileName) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (auto& adapter : m_listFileAdapters) {
        if (adapter->GetFileName() != fileName) continue;
        // Its channel may be opening or cutting the file just now.
        bool open = false;
        if (auto channel = GetChannel(adapter->GetChannelID()))
            channel->Exclusive([&] { open = adapter->IsOpen(); });
        return open ? kFileOpen : kFileClosed;
    }
    return kFileClosed;
}

// Two cases without a real size differ: an unknown id gives kNoFileSize (all bits set), while a
// known file whose channel has been released gives 0.
uint64_t COutputManager::GetFileSize(uint32_t fileId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    CFileAdapter* adapter = FindFile(fileId);
    if (!adapter) return kNoFileSize;
    uint64_t size = 0;
    if (auto channel = GetChannel(adapter->GetChannelID()))
        channel->Exclusive([&] { size = adapter->GetFileSize(); });
    return size;
}

// Works like GetFileSize, with -1.0 for an unknown id and 0.0 for a file whose channel is gone.
double COutputManager::GetFileDuration(uint32_t fileId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    CFileAdapter* adapter = FindFile(fileId);
    if (!adapter) return -1.0;
    double duration = 0.0;
    if (auto channel = GetChannel(adapter->GetChannelID()))
        channel->Exclusive([&] { duration = adapter->GetFileDuration(); });
    return duration;
}

void COutputManager::WriteMetadataToFile(int32_t channelId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (auto& adapter : m_listFileAdapters) {
        // The signed argument is compared as unsigned, so -1 becomes 4294967295 and matches only a
        // file with that channel id.
        if (adapter->GetChannelID() != uint32_t(channelId)) continue;
        // True only if the latest CreateFile to reach its format assignment asked for kMediaF4V.
        const bool untimed = m_nFileFormat == kMediaF4V;
        if (auto channel = GetChannel(adapter->GetChannelID()))
            channel->Exclusive([&] { adapter->WriteFinalMetadata(untimed); });
        return;
    }
}

// ---- callbacks to the engine ----

void COutputManager::NotifyFileChange() {
    // Adapters call this under their channel's lock. Taking m_cs here would reverse the order used
    // by the file operations, which hold m_cs while they enter a channel, and could deadlock.
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyStateChange();
}

void COutputManager::OnFileMessage(const char* text) {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->OnMessage(text);
}

void COutputManager::NotifyFileWriteFailed() {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyFileWriteFailed();
}

void COutputManager::NotifyFileCreateFailed() {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyFileCreateFailed();
}

// File and stream changes both end in the same NotifyStateChange, so the engine has to query for
// what changed.
void COutputManager::NotifyStreamChange() {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyStateChange();
}

void COutputManager::OnStreamMessage(const char* text) {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->OnMessage(text);
}

}  // namespace TWCore
