// COutputManager, server side: the connection list, publishing and unpublishing with their stream
// adapters, the connection manager's reports, DVR commands and the pass-through queries.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "base/system/assertion.h"
#include "engine/outputs/output_manager.h"

namespace TWCore {

namespace {

// Authentication strings leave no copy behind.
void Wipe(std::string& secret) {
    // The volatile access makes the compiler keep these stores, which it could otherwise drop as
    // dead because the string is cleared right after. clear() alone only resets the length and may
    // leave the characters in the buffer.
    for (char& c : secret) reinterpret_cast<volatile char&>(c) = 0;
    secret.clear();
}

}  // namespace

// ---- configuration ----

void COutputManager::UseServerConnections(std::unique_ptr<IServerConnections> connections) {
    // A null argument is ignored and the present connections stay.
    if (!connections) return;
    // The adapters hold net streams owned by the old object, so they must be gone before the
    // assignment below destroys it. Configuration given to the old object is not carried over to
    // the new one.
    ResetConnections();
    m_pConnections = std::move(connections);
}

void COutputManager::SetConfig(const tConnectionConfig& config) { m_pConnections->SetConfig(config); }

// Converts the front end's form into the stored form and hands it to the other overload.
void COutputManager::SetConnections(const std::list<ConnectionModule::tConnectionDetails>& connections) {
    std::list<tConnectionDetail> details;
    for (const auto& c : connections) {
        tConnectionDetail detail{c.url, c.name, c.auth, {}};
        // Streams start with a name and zeros. SetStreamsAndChannelsIDs later supplies the channel
        // ids and rates, and until then InstallAdapter finds no channel for them.
        for (const std::string& name : c.streams) detail.listStreams.push_back(tStreamDetail{name, 0, 0, 0});
        details.push_back(std::move(detail));
    }
    SetConnections(details);
    // Wipes the copies made in this overload; the caller's own list is const and keeps its
    // strings.
    for (auto& detail : details) Wipe(detail.sAuthentication);
}

void COutputManager::SetConnections(const std::list<tConnectionDetail>& connections) {
    // The old servers' adapters leave and their net streams are given up before the new list is
    // handed over.
    ResetConnections();
    // The input is split in two: `entries` carries the authentication but no streams, for the
    // connection manager, while `stored` carries the streams but an empty authentication and stays
    // here.
    std::list<ConnectionModule::tConnectionDetails> entries;
    std::list<tConnectionDetail> stored;
    for (const auto& detail : connections) {
        entries.push_back({detail.sURL, detail.sConnectionName, detail.sAuthentication, {}});
        stored.push_back({detail.sURL, detail.sConnectionName, {}, detail.listStreams});
    }
    m_pConnections->SetConnections(entries);
    for (auto& entry : entries) Wipe(entry.auth);
    // m_cs is taken only after the connection manager has the new entries. Until the flag is set
    // below, GetConnections answers false, so callers of it never see a half-made change.
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    m_listConnections = std::move(stored);
    m_bConnectionsSet = true;
}

// Returns false and leaves `out` untouched before the first SetConnections and after a reset. An
// empty list that was set is logged but still counts as success.
bool COutputManager::GetConnections(std::list<tConnectionDetail>& out) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    if (!m_bConnectionsSet) return false;
    if (m_listConnections.empty()) WriteToLog(__FILE__, __LINE__, "!m_listConnections.empty()");
    out = m_listConnections;
    return true;
}

bool COutputManager::IsConnectionsSet() {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    return m_bConnectionsSet;
}

void COutputManager::ResetConnections() {
    {
        // The connection manager frees every net stream: no adapter may keep one.
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // The entries are kept, not erased, so their counters go on rising. Were they erased, a
        // Publish in progress that noted generation 0 could meet a fresh entry at 0 and install
        // adapters on freed streams; now it meets 1 and gives up.
        for (auto& [url, state] : m_servers) {
            state.published = false;
            ++state.generation;
        }
        // Each pass removes at least the front adapter, because its own server name is the one
        // searched for, so the loop always ends.
        while (!m_listStreamAdapters.empty())
            RemoveAdapters(m_listStreamAdapters.front().adapter->Connection(), nullptr);
        // Only the flag falls. The stored list remains until the next SetConnections replaces it.
        m_bConnectionsSet = false;
    }
    m_pConnections->ResetConnections();
}

void COutputManager::SetStreamsAndChannelsIDs(std::list<tConnectionDetail> details) {
    // The arguments are gathered under m_cs and the calls made after it is released, since the
    // connection manager may take its own lock and report back here holding it.
    std::vector<std::tuple<std::string, std::list<std::string>, std::list<ConnectionModule::tLiveQueueInfo>>> calls;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        if (!m_bConnectionsSet) WriteToLog(__FILE__, __LINE__, "m_bConnectionsSet");
        for (const auto& detail : details) {
            for (auto& stored : m_listConnections) {
                // Details of a server that is not in the stored list are ignored.
                if (stored.sURL != detail.sURL) continue;
                std::list<std::string> names;
                std::list<ConnectionModule::tLiveQueueInfo> rates;
                for (const auto& stream : detail.listStreams) {
                    // A zero channel id or an empty name is logged but still stored and passed on.
                    if (stream.channelID == 0) WriteToLog(__FILE__, __LINE__, "detail.channelID > 0");
                    if (stream.sStreamName.empty()) WriteToLog(__FILE__, __LINE__, "!detail.sStreamName.empty()");
                    names.push_back(stream.sStreamName);
                    // `names` and `rates` are filled together, so the entry at a given position in
                    // one belongs to the same position in the other.
                    rates.push_back({stream.keyframeFrequency, stream.totalDatarate});
                }
                // The stream list is replaced as a whole, not merged: a stream left out of
                // `details` is forgotten here.
                stored.listStreams = detail.listStreams;
                calls.emplace_back(stored.sURL, std::move(names), std::move(rates));
            }
        }
    }
    for (const auto& [url, names, rates] : calls) m_pConnections->SetConnectionStreams(url, names, rates);
}

void COutputManager::SetDVRInfo(const tDVRInfo& info) { m_pConnections->SetDVRInfo(info); }

void COutputManager::IssueDVRCmd(bool set) {
    if (set)
        m_pConnections->IssueDVRSetInfoCmd();
    else
        m_pConnections->IssueDVRGetInfoCmd();
}

void COutputManager::SetAutoAdjustInfo(bool on) { m_pConnections->SetAutoAdjustInfo(on); }

// ---- connections ----

bool COutputManager::Connect(const std::string& url) { return m_pConnections->Connect(url); }

// `published` is left as it is, unlike in Unpublish, so a later reconnection may still install
// adapters through OnStreamRestart.
bool COutputManager::Disconnect(const std::string& url) {
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // The index operator creates an entry for a server not seen before, unpublished and then
        // at generation 1.
        ++m_servers[url].generation;
        RemoveAdapters(url, nullptr);
    }
    return m_pConnections->Disconnect(url);
}

bool COutputManager::ConnectAll() { return m_pConnections->ConnectAll(); }

bool COutputManager::DisconnectAll() {
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // Servers without an entry need no step here, because Publish creates the entry before it
        // notes a generation.
        for (auto& [url, state] : m_servers) ++state.generation;
        while (!m_listStreamAdapters.empty())
            RemoveAdapters(m_listStreamAdapters.front().adapter->Connection(), nullptr);
    }
    return m_pConnections->DisconnectAll();
}

INetConnection* COutputManager::GetNetConnection(const char* url) { return m_pConnections->GetNetConnection(url); }

INetStream* COutputManager::GetNetStream(const char* url, const char* stream) {
    return m_pConnections->GetNetStream(url, stream);
}

bool COutputManager::UseNetStream(const char* url, const char* stream, const std::function<void(INetStream&)>& use) {
    return m_pConnections->UseNetStream(url, stream, use);
}

int COutputManager::GetConnectionStatus(const std::string& url) { return m_pConnections->GetConnectionStatus(url); }

int COutputManager::GetStreamStatus(const std::string& url, const std::string& stream) {
    return m_pConnections->GetStreamStatus(url, stream);
}

bool COutputManager::OneStreamPerConnection(const std::string& url) { return m_pConnections->OneStreamPerConnection(url); }

void COutputManager::CancelServerWaits(bool andLater) { m_pConnections->CancelWaits(andLater); }

void COutputManager::ResumeServerWaits() { m_pConnections->ResumeWaits(); }

void COutputManager::GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) {
    m_pConnections->GetConnectionStatistics(out);
}

bool COutputManager::SetReconnect(const std::string& url) { return m_pConnections->SetReconnect(url); }

bool COutputManager::Republish(const std::string& url, bool restart) {
    // Zero from the connection manager means success. No adapter is installed here; that happens
    // in OnStreamRestart.
    return m_pConnections->Republish(url, restart) == 0;
}

bool COutputManager::SendAll(const char* handler, const unsigned char* data, unsigned length) {
    return m_pConnections->SendAll(handler, data, length);
}

// ---- publishing ----

const IConnectionConfig::tConnectionDetail* COutputManager::FindConnection(const std::string& url) {
    // The result points into m_listConnections, so it must not be used after m_cs is released;
    // Publish copies the entry for that reason.
    for (const auto& detail : m_listConnections)
        if (detail.sURL == url) return &detail;
    return nullptr;
}

// Installation can end early without telling the caller: a missing channel is logged, while a null
// stream or an existing adapter for the same server and stream is passed over silently.
void COutputManager::InstallAdapter(const std::string& url, const tStreamDetail& stream, INetStream* netStream,
                                    bool restart) {
    std::shared_ptr<CChannel> channel = GetChannel(stream.channelID);
    if (!channel) {
        WriteToLog(__FILE__, __LINE__, "false");
        return;
    }
    if (!netStream) return;  // it did not publish
    // The earlier adapter stays. A caller that wants the new net stream used must remove the old
    // adapter first, as OnStreamRestart does.
    for (const auto& entry : m_listStreamAdapters)
        if (entry.adapter->Connection() == url && entry.adapter->StreamName() == stream.sStreamName) return;
    std::unique_ptr<CStreamAdapter> adapter(new (std::nothrow) CStreamAdapter(
        url, stream.sStreamName, netStream, m_bVideoEncodingBeingDone.load(),
        restart ? CStreamAdapter::kStreamRestart : CStreamAdapter::kStreamStart, static_cast<ICStreamAdapterSink*>(this)));
    if (!adapter) {
        WriteToLog(__FILE__, __LINE__, "pStreamAdaptor");
        return;
    }
    CStreamAdapter* raw = adapter.get();
    // The channel id goes in before the first delivery can reach the adapter.
    adapter->SetChannelID(stream.channelID);
    uint32_t subscriberId = 0;
    // If the subscription fails, the adapter is deleted on return and no subscriber keeps its bare
    // pointer.
    if (!channel->Subscribe([raw](BrixFlvSDK::tPacket& packet) { return raw->Send(packet); }, subscriberId)) return;
    adapter->SetSubscriberID(subscriberId);
    // From here the list owns the adapter, and the entry's channel reference lets RemoveAdapters
    // unsubscribe it even after ReleaseChannel has dropped the channel from its list.
    m_listStreamAdapters.push_back({std::move(adapter), std::move(channel)});
}

// `url` is taken by value on purpose: callers pass the front adapter's own Connection(), and a
// reference to that string could dangle once the adapter is erased while the loop still compares
// against it. `stream` is a pointer, so it must not point into an adapter.
void COutputManager::RemoveAdapters(std::string url, const std::string* stream) {
    for (auto it = m_listStreamAdapters.begin(); it != m_listStreamAdapters.end();) {
        const CStreamAdapter& adapter = *it->adapter;
        // A null `stream` matches all streams of the server.
        if (adapter.Connection() != url || (stream && adapter.StreamName() != *stream)) {
            ++it;
            continue;
        }
        // Once Unsubscribe returns, no delivery reaches the adapter any more.
        if (!it->channel->Unsubscribe(adapter.GetSubscriberID())) WriteToLog(__FILE__, __LINE__, "bReturn");
        // Erasing deletes the adapter and drops its hold on the channel; the returned iterator
        // lets the walk go on.
        it = m_listStreamAdapters.erase(it);
    }
}

// Works in three stages: note the server's state under m_cs, talk to the connection manager
// without it, then take it again to install the adapters if the state still holds. An unknown
// server also returns true.
bool COutputManager::Publish(const std::string& url, bool restart) {
    tConnectionDetail entry;
    uint64_t generation = 0;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        const tConnectionDetail* found = FindConnection(url);
        if (!found) return true;
        entry = *found;
        tServerState& state = m_servers[url];
        // Set before the connection manager is called, so that a stream restart reported during
        // the publish is not refused by OnStreamRestart.
        state.published = true;
        generation = state.generation;
    }
    m_pConnections->Publish(url);
    std::vector<INetStream*> streams;
    // Null results are kept so that positions match `listStreams`. With streams A and B where A
    // did not publish, the vector is {null, B's stream}; InstallAdapter skips the first and
    // installs the second.
    for (const auto& stream : entry.listStreams)
        streams.push_back(m_pConnections->GetNetStream(url.c_str(), stream.sStreamName.c_str()));
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    const tServerState& state = m_servers[url];
    // Disconnected or unpublished meanwhile: these streams may be gone; a reconnection brings its own.
    if (!state.published || state.generation != generation) return true;
    size_t i = 0;
    for (const auto& stream : entry.listStreams) InstallAdapter(url, stream, streams[i++], restart);
    return true;
}

bool COutputManager::PublishAll() {
    std::vector<std::string> urls;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // Only the names are copied and the lock is released before publishing. Holding the
        // recursive m_cs here would keep it held through Publish's calls into the connection
        // manager, against the lock order.
        for (const auto& detail : m_listConnections) urls.push_back(detail.sURL);
    }
    for (const auto& url : urls) Publish(url, false);
    return true;
}

bool COutputManager::Unpublish(const std::string& url, IConnection::eStreamState state) {
    {
        // The adapters leave before the connection manager may free their net streams.
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        const tConnectionDetail* entry = FindConnection(url);
        if (!entry) return true;
        tServerState& server = m_servers[url];
        // Both changes are needed: the cleared flag turns away later stream restarts, and the
        // raised generation stops a Publish already under way, even if another Publish sets the
        // flag again.
        server.published = false;
        ++server.generation;
        // The names belong to the stored connection list, not to the adapters, so they stay valid
        // while adapters are erased.
        for (const auto& stream : entry->listStreams) RemoveAdapters(url, &stream.sStreamName);
    }
    m_pConnections->Unpublish(url, state);
    return true;
}

bool COutputManager::UnpublishAll(IConnection::eStreamState state) {
    std::vector<std::string> urls;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // Copied for the same reason as in PublishAll: Unpublish must enter the connection manager
        // without m_cs.
        for (const auto& detail : m_listConnections) urls.push_back(detail.sURL);
    }
    for (const auto& url : urls) Unpublish(url, state);
    return true;
}

bool COutputManager::SendMetadataToServer() {
    std::list<tConnectionDetail> connections;
    {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        // A copy of the list, so that sending, which may take time, happens without m_cs.
        connections = m_listConnections;
    }
    for (const auto& connection : connections) {
        for (const auto& stream : connection.listStreams) {
            ServerMetadataRef metadata;
            // A stream whose channel has no metadata is logged and skipped, and the others are
            // still sent. The method returns true either way.
            if (!GetMetadata(stream.channelID, metadata) || !metadata) {
                WriteToLog(__FILE__, __LINE__, "FALSE");
                continue;
            }
            // `metadata` keeps the snapshot alive through the call, so these pointers stay good
            // even if the channel is released meanwhile.
            m_pConnections->Send(connection.sURL, stream.sStreamName, metadata->handlerName.c_str(),
                                 metadata->data.data(), unsigned(metadata->data.size()));
        }
    }
    return true;
}

// Returns copies of the names, so the result stays usable after the adapters are gone.
std::list<std::pair<std::string, std::string>> COutputManager::StreamAdapters() {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    std::list<std::pair<std::string, std::string>> out;
    for (const auto& entry : m_listStreamAdapters)
        out.emplace_back(entry.adapter->Connection(), entry.adapter->StreamName());
    return out;
}

// ---- the connection manager's reports ----

void COutputManager::OnMessage(const char* text) {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->OnMessage(text);
}

// May run with the connection manager's lock held, so it must not call m_pConnections. The
// adapters are gone when it returns, and `published` stays set so that a reconnection can bring
// new ones.
void COutputManager::OnDisconnect(const char* url) {
    if (!url) return;
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    ++m_servers[url].generation;
    RemoveAdapters(url, nullptr);
}

void COutputManager::OnStreamRestart(const char* url, const char* stream, INetStream* netStream, bool restart) {
    if (!url || !stream) return;
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    // Looked up with find, so a report about an unknown server does not create an entry for it.
    const auto server = m_servers.find(url);
    // A server the session no longer publishes gets no adapter: it is being unpublished.
    if (server == m_servers.end() || !server->second.published) return;
    const std::string name = stream;
    for (const auto& entry : m_listConnections) {
        if (entry.sURL != url) continue;
        for (const auto& detail : entry.listStreams) {
            if (detail.sStreamName != name) continue;
            // Tested before the removal below, although InstallAdapter tests it too: with no
            // channel to subscribe to, the present adapter is left in place. The null stream test
            // that follows does the same.
            if (!GetChannel(detail.channelID)) {
                WriteToLog(__FILE__, __LINE__, "false");
                continue;
            }
            if (!netStream) continue;
            // A new net stream replaces whatever adapter the old one had.
            RemoveAdapters(entry.sURL, &name);
            // This works only after the removal, because InstallAdapter keeps any adapter it finds
            // for the same server and stream.
            InstallAdapter(entry.sURL, detail, netStream, restart);
        }
    }
}

void COutputManager::NotifyStateChange() {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyStateChange();
}

void COutputManager::NotifyReconnectExpire(std::string url, bool disconnected) {
    if (m_pManagerSink && m_bReporting) m_pManagerSink->NotifyReconnectExpire(std::move(url), disconnected);
}

}  // namespace TWCore
