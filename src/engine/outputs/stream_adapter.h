// TWCore::CStreamAdapter: one stream published to a media server, subscribed to one output
// channel. It sends each multiplexed packet as an RTMP message through the stream's INetStream
// and, before the first one, what a player joining the stream needs: the server metadata and, when
// the stream is published again, the cached decoder configurations, starting at a key frame.
//
// Contract
// - Made, subscribed, unsubscribed and deleted by the output manager (Publish, OnStreamRestart,
//   Unpublish, OnDisconnect). The net stream belongs to the connection manager: the output manager
//   unsubscribes the adapter before the connection manager may free it. The sink is not owned.
// - Send runs on the channel's multiplexer thread under the channel lock; it calls only the sink's
//   cache getters (which take no lock a channel's caller holds) and the net stream's send and
//   sendMessage (whose queue lock is innermost). The adapter has no lock of its own.
// - Start gate (restart scenario with video): nothing goes out before the first key frame except
//   the AVC and AAC sequence headers, which a decoder needs before any frame.
#pragma once

#include <cstdint>
#include <string>

#include "engine/outputs/output_interfaces.h"
#include "mux/flv_packet.h"
#include "rtmp/net/net_stream.h"

namespace TWCore {

class CStreamAdapter {
public:
    enum eStreamScenario {
        kStreamStart = 1,    // a new publish: the server metadata goes first
        kStreamRestart = 2,  // published again: metadata and decoder configurations first, at a key frame
        kStreamRunning = 3,  // nothing more to send first
    };

    // RTMP message types.
    enum : int { kMessageAudio = 8, kMessageVideo = 9, kMessageData = 18 };

    CStreamAdapter(std::string connection, std::string streamName, INetStream* netStream, bool waitForKeyFrame,
                   eStreamScenario scenario, ICStreamAdapterSink* sink);
    CStreamAdapter(const CStreamAdapter&) = delete;
    CStreamAdapter& operator=(const CStreamAdapter&) = delete;

    // The subscriber function; always 0.
    long Send(const BrixFlvSDK::tPacket& packet);

    void SetChannelID(uint32_t id) { m_nChannelID = id; }
    void SetSubscriberID(uint32_t id) { m_nSubscriberID = id; }
    uint32_t GetChannelID() const { return m_nChannelID; }
    uint32_t GetSubscriberID() const { return m_nSubscriberID; }
    const std::string& Connection() const { return m_strConnection; }
    const std::string& StreamName() const { return m_strStreamName; }
    INetStream* NetStream() const { return m_pNetStream; }
    eStreamScenario Scenario() const { return m_eScenario; }

    // The RTMP message type of a packet kind; 0 for a kind that never goes to a server.
    static int MessageType(int32_t kind);

private:
    enum class Gate { kDrop, kPassOn, kStart };
    // What the start gate does with a packet while the stream waits for its key frame.
    static Gate Admit(const BrixFlvSDK::tPacket& packet);
    void SendLeadIn(double time);

    INetStream* const m_pNetStream;  // not owned
    const std::string m_strConnection;
    const std::string m_strStreamName;
    uint32_t m_nChannelID = 0;
    uint32_t m_nSubscriberID = 0;
    ICStreamAdapterSink* const m_pStreamSink;  // not owned
    const bool m_bWaitForKeyFrame;
    // Touched only by Send, on the channel's delivery (serialised by the channel lock).
    bool m_bStarted = false;
    eStreamScenario m_eScenario;
};

}  // namespace TWCore
