// TWCore::CChannel: one multiplexer's output, handed packet by packet to its subscribers (the file
// and stream adapters of that stream), in subscription order.
//
// Contract
// - Made and released by the output manager (COutputManager::CreateChannel / ReleaseChannel);
//   shared: the receiver handed to the multiplexer holds a reference, so a channel outlives a
//   multiplexer that still calls it.
// - Receive runs on the multiplexer's output thread while the multiplexer holds its own lock.
//   It first hands decoder configurations to the IChannelSink (which takes no lock a subscriber's
//   caller holds), then takes m_cs and calls every subscriber under it. Subscribe and Unsubscribe
//   take m_cs from any thread, so they wait for a delivery in progress: once Unsubscribe returns,
//   the subscriber is never called again.
// - Lock order: the multiplexer's lock, then the output manager's m_cs, then m_cs of a channel.
//   Subscribers must not subscribe or unsubscribe on their own channel (m_cs is recursive, but the
//   list would change under the delivery) and must not call into a multiplexer.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <utility>

#include "base/threads/sync_object.h"
#include "engine/outputs/output_interfaces.h"
#include "mux/flv_packet.h"

namespace TWCore {

using PacketReceiver = std::function<long(BrixFlvSDK::tPacket&)>;

class CChannel {
public:
    CChannel(uint32_t id, IChannelSink* sink);
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    uint32_t Id() const { return m_ID; }

    // Appends a subscriber; its id (1, 2, 3, ... per channel) goes to `subscriberId`.
    bool Subscribe(const PacketReceiver& subscriber, uint32_t& subscriberId);
    // False when no subscriber has that id.
    bool Unsubscribe(uint32_t subscriberId);
    // Runs `fn` under the channel lock, so no packet reaches a subscriber meanwhile.
    template <typename F>
    void Exclusive(F&& fn) {
        kaze::OS::Lock lock(m_cs, kaze::OS::kInfinite);
        fn();
    }
    // The fan-out; always 0. A subscriber's failure does not keep the packet from the others.
    long Receive(BrixFlvSDK::tPacket& packet);

    // An AVC sequence header (H.264 video whose second body byte is 0) or an AAC sequence header.
    static bool IsAVCSequenceHeader(const BrixFlvSDK::tPacket& packet);
    static bool IsAACSequenceHeader(const BrixFlvSDK::tPacket& packet);

private:
    kaze::OS::CriticalSection m_cs;
    const uint32_t m_ID;
    uint32_t m_nLastSubscriberID = 0;                               // guarded by m_cs
    std::list<std::pair<uint32_t, PacketReceiver>> m_listSubscribers;  // guarded by m_cs
    IChannelSink* const m_pChannelSink;                              // not owned
};

}  // namespace TWCore
