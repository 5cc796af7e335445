// CStreamAdapter: the start gate, the lead-in and the packet-to-message mapping of a published stream.
#include "engine/outputs/stream_adapter.h"

#include <utility>

#include "base/system/assertion.h"
#include "engine/outputs/channel.h"

namespace TWCore {

namespace {

// Turns each packet of a channel into an RTMP message on one net stream, after a lead-in that goes
// out once. Send maps the packet kind to a message type, asks Admit while a republished stream
// waits for its key frame, then lets SendLeadIn send the cached metadata and decoder
// configurations ahead of the packet. The scenario and the started flag carry the progress from
// call to call, and once the scenario is kStreamRunning packets go straight through. The channel
// id must be set before the first Send, because the cache lookups use it.
constexpr unsigned char kKeyFrameBit = 0x10;

bool HasBody(const BrixFlvSDK::tPacket& packet, uint32_t bytes) { return packet.data && packet.length >= bytes; }

}  // namespace

CStreamAdapter::CStreamAdapter(std::string connection, std::string streamName, INetStream* netStream,
                               bool waitForKeyFrame, eStreamScenario scenario, ICStreamAdapterSink* sink)
    : m_pNetStream(netStream),
      m_strConnection(std::move(connection)),
      m_strStreamName(std::move(streamName)),
      m_pStreamSink(sink),
      m_bWaitForKeyFrame(waitForKeyFrame),
      m_eScenario(scenario) {
    // A null net stream is only logged here; the object still exists, and Send then returns 0 for
    // every packet without sending.
    if (!m_pNetStream) WriteToLog(__FILE__, __LINE__, "m_pNetStream");
}

int CStreamAdapter::MessageType(int32_t kind) {
    switch (kind) {
    case BrixFlvSDK::kPacketAudio: return kMessageAudio;
    case BrixFlvSDK::kPacketVideo: return kMessageVideo;
    case BrixFlvSDK::kPacketScript: return kMessageData;
    default: return 0;  // file metadata (4, 5, 6) and unknown kinds stay off the wire
    }
}

CStreamAdapter::Gate CStreamAdapter::Admit(const BrixFlvSDK::tPacket& packet) {
    if (packet.kind == BrixFlvSDK::kPacketVideo) {
        // The first body byte of an FLV video packet holds the frame type in its high four bits:
        // 0x17 has the bit set and goes on, 0x27 does not and is dropped.
        if (!HasBody(packet, 1) || !(packet.data[0] & kKeyFrameBit)) return Gate::kDrop;
        if (packet.codec == BrixFlvSDK::kCodecFlvVideo) return Gate::kStart;
        if (packet.codec == BrixFlvSDK::kCodecH264) {
            // Both an AVC sequence header and an AVC key frame carry the key frame bit. The second
            // byte separates them, so a one-byte body cannot be classified and is dropped.
            if (!HasBody(packet, 2)) return Gate::kDrop;
            return CChannel::IsAVCSequenceHeader(packet) ? Gate::kPassOn : Gate::kStart;
        }
        return Gate::kPassOn;
    }
    if (CChannel::IsAACSequenceHeader(packet)) return Gate::kPassOn;
    // Ordinary audio and script packets are dropped while waiting, not queued.
    return Gate::kDrop;
}

void CStreamAdapter::SendLeadIn(double time) {
    // Without a sink there are no caches to read; the stream then starts with no lead-in.
    if (!m_pStreamSink) return;
    ServerMetadataRef metadata;
    if (m_pStreamSink->GetMetadata(m_nChannelID, metadata) && metadata)
        m_pNetStream->send(metadata->handlerName.c_str(), metadata->data.data(), unsigned(metadata->data.size()), time);
    // A first publish gets the metadata only; the decoder configurations are added just for a
    // restart.
    if (m_eScenario != kStreamRestart) return;
    CachedPacketRef config;
    if (m_pStreamSink->GetAVCDecoderConfig(m_nChannelID, config) && config && !config->body.empty())
        m_pNetStream->sendMessage(time, kMessageVideo, config->body.data(), unsigned(config->body.size()));
    // Clears the video configuration so that it cannot be sent as audio if the next getter leaves
    // the reference untouched.
    config.reset();
    if (m_pStreamSink->GetASCDecoderConfig(m_nChannelID, config) && config && !config->body.empty())
        m_pNetStream->sendMessage(time, kMessageAudio, config->body.data(), unsigned(config->body.size()));
}

long CStreamAdapter::Send(const BrixFlvSDK::tPacket& packet) {
    if (!m_pNetStream) return 0;
    const int type = MessageType(packet.kind);
    // A body pointer missing or a length beyond it never reaches the wire.
    if (type == 0 || (packet.length && !packet.data)) return 0;
    const double time = double(packet.timestamp);
    if (m_eScenario == kStreamRestart && m_bWaitForKeyFrame && !m_bStarted) {
        switch (Admit(packet)) {
        case Gate::kDrop: return 0;
        case Gate::kPassOn:
            // Sent with the gate still closed: m_bStarted stays false, so the lead-in is still to
            // come when the key frame arrives.
            m_pNetStream->sendMessage(time, type, packet.data, packet.length);
            return 0;
        case Gate::kStart: break;
        }
    }
    m_bStarted = true;
    // The lead-in carries the timestamp of the packet that triggered it and goes out before it.
    // Moving to kStreamRunning afterwards keeps it from being sent twice.
    if (m_eScenario != kStreamRunning) {
        SendLeadIn(time);
        m_eScenario = kStreamRunning;
    }
    m_pNetStream->sendMessage(time, type, packet.data, packet.length);
    return 0;
}

}  // namespace TWCore
