// CChannel: subscriptions and the fan-out of a multiplexer's packets.
#include "engine/outputs/channel.h"

#include "base/system/assertion.h"

namespace TWCore {

CChannel::CChannel(uint32_t id, IChannelSink* sink) : m_ID(id), m_pChannelSink(sink) {
    if (!m_ID) WriteToLog(__FILE__, __LINE__, "m_ID");
    if (!sink) WriteToLog(__FILE__, __LINE__, "cChannelSink != NULL");
}

bool CChannel::IsAVCSequenceHeader(const BrixFlvSDK::tPacket& packet) {
    return packet.kind == BrixFlvSDK::kPacketVideo && packet.codec == BrixFlvSDK::kCodecH264 && packet.data &&
           packet.length >= 2 && packet.data[1] == 0;
}

bool CChannel::IsAACSequenceHeader(const BrixFlvSDK::tPacket& packet) {
    return packet.kind == BrixFlvSDK::kPacketAudio && packet.codec == BrixFlvSDK::kCodecAAC && packet.data &&
           packet.length >= 2 && packet.data[1] == 0;
}

bool CChannel::Subscribe(const PacketReceiver& subscriber, uint32_t& subscriberId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    const uint32_t id = ++m_nLastSubscriberID;
    m_listSubscribers.emplace_back(id, subscriber);
    subscriberId = id;
    return true;
}

bool CChannel::Unsubscribe(uint32_t subscriberId) {
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (auto it = m_listSubscribers.begin(); it != m_listSubscribers.end(); ++it) {
        if (it->first != subscriberId) continue;
        m_listSubscribers.erase(it);
        return true;
    }
    return false;
}

long CChannel::Receive(BrixFlvSDK::tPacket& packet) {
    // The caches are filled whether or not anybody subscribes, and outside the channel lock.
    if (m_pChannelSink) {
        if (IsAVCSequenceHeader(packet)) m_pChannelSink->SetAVCDecoderConfig(m_ID, packet);
        if (IsAACSequenceHeader(packet)) m_pChannelSink->SetAACDecoderConfig(m_ID, packet);
    }
    kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
    for (auto& [id, subscriber] : m_listSubscribers) {
        // A subscriber's result is its own business; an exception must not unwind through the
        // multiplexer's thread or keep the packet from the others.
        try {
            if (subscriber) subscriber(packet);
        } catch (...) {
            WriteToLog(__FILE__, __LINE__, "subscriber threw");
        }
    }
    return 0;
}

}  // namespace TWCore
