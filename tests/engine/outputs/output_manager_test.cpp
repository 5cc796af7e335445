// Output manager and channels: channel and subscriber ids, the fan-out, the decoder-configuration
// and server-metadata caches, and deliveries racing subscriptions and cache reads.
#include "engine/outputs/output_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "engine/output_rig.h"

namespace {

using namespace engine_test;
using TWCore::CachedPacketRef;
using TWCore::COutputManager;
using TWCore::PacketReceiver;

TEST(OutputManagerTest, ChannelIdsAreNeverReused) {
    RecordingManagerSink sink;
    COutputManager manager(&sink);
    PacketReceiver receiver;
    uint32_t id = 0;
    ASSERT_TRUE(manager.CreateChannel(receiver, id));
    EXPECT_EQ(id, 1u);
    EXPECT_TRUE(receiver);
    EXPECT_FALSE(manager.ReleaseChannel(7));
    EXPECT_NE(manager.GetChannel(1), nullptr);
    EXPECT_TRUE(manager.ReleaseChannel(1));
    EXPECT_EQ(manager.GetChannel(1), nullptr);
    EXPECT_FALSE(manager.ReleaseChannel(1));
    ASSERT_TRUE(manager.CreateChannel(receiver, id));
    EXPECT_EQ(id, 2u);
    ASSERT_TRUE(manager.CreateChannel(receiver, id));
    EXPECT_EQ(id, 3u);

    // The manager answers no interface itself; the engine hands out its file face.
    void* out = &id;
    EXPECT_EQ(manager.QueryInterface(IID_IFileConfig, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager.QueryInterface(IID_IFileConfig, nullptr), E_POINTER);
}

// Every subscriber gets every packet in subscription order, whatever an earlier one answers or
// throws; an unsubscribed one gets nothing more, and a receiver outlives its released channel.
TEST(OutputManagerTest, DeliveryOrderWithAFailingSubscriber) {
    RecordingManagerSink sink;
    COutputManager manager(&sink);
    PacketReceiver receiver;
    uint32_t ch = 0;
    ASSERT_TRUE(manager.CreateChannel(receiver, ch));
    auto channel = manager.GetChannel(ch);
    std::vector<std::string> seen;
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(channel->Subscribe([&](BrixFlvSDK::tPacket& p) { seen.push_back("a" + std::to_string(p.timestamp)); return long(E_FAIL); }, a));
    ASSERT_TRUE(channel->Subscribe([&](BrixFlvSDK::tPacket& p) -> long {
        seen.push_back("b" + std::to_string(p.timestamp));
        throw std::runtime_error("subscriber fault");
    }, b));
    ASSERT_TRUE(channel->Subscribe([&](BrixFlvSDK::tPacket& p) { seen.push_back("c" + std::to_string(p.timestamp)); return 0L; }, c));
    EXPECT_EQ((std::vector<uint32_t>{a, b, c}), (std::vector<uint32_t>{1, 2, 3}));

    Bytes body{0x27, 0x01, 0, 0, 0};
    auto p = Packet(2, 1, body, 40);
    EXPECT_EQ(receiver(p), 0);
    EXPECT_TRUE(channel->Unsubscribe(b));
    EXPECT_FALSE(channel->Unsubscribe(b));
    EXPECT_FALSE(channel->Unsubscribe(99));
    p.timestamp = 80;
    EXPECT_EQ(receiver(p), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"a40", "b40", "c40", "a80", "c80"}));

    uint32_t d = 0;
    ASSERT_TRUE(channel->Subscribe([](BrixFlvSDK::tPacket&) { return 0L; }, d));
    EXPECT_EQ(d, 4u);  // subscriber ids are not reused either

    EXPECT_TRUE(manager.ReleaseChannel(ch));
    channel.reset();
    p.timestamp = 120;
    EXPECT_EQ(receiver(p), 0);  // a late packet reaches the released channel's own subscribers only
    EXPECT_EQ(seen.back(), "c120");
}

// What the caches keep: sequence headers only (replaced by newer ones), with or without
// subscribers, bodies too short to tell are never read; release clears a channel's entries.
TEST(OutputManagerTest, CacheTable) {
    RecordingManagerSink sink;
    COutputManager manager(&sink);
    PacketReceiver receiver;
    uint32_t ch = 0;
    ASSERT_TRUE(manager.CreateChannel(receiver, ch));

    struct Case {
        const char* what;
        int32_t kind, codec;
        Bytes body;
        bool avc, aac;  // cached afterwards as the newest of its kind
    } cases[] = {
        {"AVC header", 2, 1, {0x17, 0x00, 0, 0, 0, 1, 0x64}, true, false},
        {"coded picture", 2, 1, {0x17, 0x01, 0, 0, 0, 9}, false, false},
        {"VP6 key frame with byte 1 zero", 2, 2, {0x14, 0x00, 0x55}, false, false},
        {"one-byte H.264 body", 2, 1, {0x17}, false, false},
        {"AAC header", 1, 5, {0xAF, 0x00, 0x12, 0x10}, false, true},
        {"AAC frame", 1, 5, {0xAF, 0x01, 0x21}, false, false},
        {"MP3 frame with byte 1 zero", 1, 4, {0x2F, 0x00}, false, false},
        {"script data", 3, 1, {0x02, 0x00, 0x04}, false, false},
        {"replacing AVC header", 2, 1, {0x17, 0x00, 0, 0, 0, 1, 0x4D, 0x40}, true, false},
    };
    Bytes lastAvc, lastAac;
    for (auto& c : cases) {
        auto p = Packet(c.kind, c.codec, c.body, 1000);
        receiver(p);
        if (c.avc) lastAvc = c.body;
        if (c.aac) lastAac = c.body;
        CachedPacketRef avc, aac;
        EXPECT_EQ(manager.GetAVCDecoderConfig(ch, avc), !lastAvc.empty()) << c.what;
        EXPECT_EQ(manager.GetASCDecoderConfig(ch, aac), !lastAac.empty()) << c.what;
        if (avc) {
            EXPECT_EQ(avc->body, lastAvc) << c.what;
        }
        if (aac) {
            EXPECT_EQ(aac->body, lastAac) << c.what;
        }
    }
    // A null body with a length is not read.
    BrixFlvSDK::tPacket broken{2, 1, nullptr, 5, 0};
    EXPECT_EQ(receiver(broken), 0);

    CachedPacketRef held;
    ASSERT_TRUE(manager.GetAVCDecoderConfig(ch, held));
    EXPECT_EQ(held->kind, 2);
    EXPECT_EQ(held->codec, 1);
    EXPECT_EQ(held->timestamp, 1000u);
    EXPECT_EQ(held->Packet().length, 8u);

    const unsigned char first[] = {1, 2, 3}, second[] = {9};
    EXPECT_TRUE(manager.SetChIdToServerMetadata(ch, "@setDataFrame", first, sizeof first));
    EXPECT_FALSE(manager.SetChIdToServerMetadata(ch, "@other", second, sizeof second));
    TWCore::ServerMetadataRef meta;
    ASSERT_TRUE(manager.GetMetadata(ch, meta));
    EXPECT_EQ(meta->handlerName, "@setDataFrame");
    EXPECT_EQ(meta->data, Bytes(first, first + 3));

    EXPECT_TRUE(manager.ReleaseChannel(ch));
    CachedPacketRef none;
    TWCore::ServerMetadataRef noMeta;
    EXPECT_FALSE(manager.GetAVCDecoderConfig(ch, none));
    EXPECT_FALSE(manager.GetASCDecoderConfig(ch, none));
    EXPECT_FALSE(manager.GetMetadata(ch, noMeta));
    EXPECT_EQ(none, nullptr);
    // Snapshots handed out before stay whole.
    EXPECT_EQ(held->body, lastAvc);
    EXPECT_EQ(meta->data.size(), 3u);
}

// One thread delivers headers and pictures, another subscribes and unsubscribes, a third reads
// the caches the way stream adapters do; run under ThreadSanitizer this must stay clean.
TEST(OutputManagerTest, ReceiveRacesSubscriptionsAndCacheReads) {
    RecordingManagerSink sink;
    COutputManager manager(&sink);
    PacketReceiver receiver;
    uint32_t ch = 0;
    ASSERT_TRUE(manager.CreateChannel(receiver, ch));
    auto channel = manager.GetChannel(ch);
    std::atomic<bool> done{false};
    std::atomic<long> delivered{0};

    std::thread mux([&] {
        for (uint32_t i = 0; i < 3000; ++i) {
            Bytes header{0x17, 0x00, 0, 0, 0, uint8_t(i)}, picture{0x27, 0x01, 0, 0, 0, uint8_t(i)},
                aac{0xAF, 0x00, uint8_t(i)};
            auto p = Packet(2, 1, i % 3 ? picture : header, i);
            receiver(p);
            auto a = Packet(1, 5, aac, i);
            receiver(a);
        }
        done = true;
    });
    std::thread subscriber([&] {
        while (!done) {
            uint32_t id = 0;
            channel->Subscribe([&](BrixFlvSDK::tPacket& p) {
                TWCore::CachedPacketRef avc;
                if (manager.GetAVCDecoderConfig(ch, avc)) delivered += long(avc->body.size() + p.length);
                return 0L;
            }, id);
            channel->Unsubscribe(id);
        }
    });
    std::thread reader([&] {
        while (!done) {
            TWCore::CachedPacketRef avc, aac;
            if (manager.GetAVCDecoderConfig(ch, avc)) {
                EXPECT_EQ(avc->body[1], 0);
            }
            if (manager.GetASCDecoderConfig(ch, aac)) {
                EXPECT_EQ(aac->body.size(), 3u);
            }
        }
    });
    mux.join();
    subscriber.join();
    reader.join();
    TWCore::CachedPacketRef avc;
    ASSERT_TRUE(manager.GetAVCDecoderConfig(ch, avc));
    EXPECT_EQ(avc->body[5], uint8_t(2997));  // the last header sent
}

}  // namespace
