// The faces of the engine's output manager: IFileConfig for the front ends, and the sinks through
// which channels and adapters reach the manager (IChannelSink, ICFileAdapterSink,
// ICStreamAdapterSink), with the cached records they exchange.
//
// Contract
// - IFileConfig is reached through the engine's QueryInterface(IID_IFileConfig); its AddRef and
//   Release change nothing (the manager lives as long as the engine). Any thread.
// - IChannelSink is called by a channel on its multiplexer's thread, before the channel takes its
//   own lock. ICFileAdapterSink and ICStreamAdapterSink are called by adapters under their
//   channel's lock; none of these calls takes a lock that a channel's caller holds, so they never
//   block on one, and none calls back into a channel or a multiplexer.
// - Cached records are shared, immutable snapshots: a reader keeps its copy as long as it likes,
//   whatever the multiplexer threads cache afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/com/com_base.h"
#include "graph/com.h"
#include "graph/own_ids.h"
#include "mux/flv_packet.h"

namespace TWCore {

// A decoder configuration packet kept by the output manager, with its own copy of the body.
struct tCachedPacket {
    int32_t kind = 0;
    int32_t codec = 0;
    uint32_t timestamp = 0;
    std::vector<unsigned char> body;

    // A packet over this record's body, valid while the record lives.
    BrixFlvSDK::tPacket Packet() const {
        return {kind, codec, const_cast<unsigned char*>(body.data()), uint32_t(body.size()), timestamp};
    }
};

// The data message each stream of a channel sends first ("@setDataFrame" and its AMF0 body).
struct tServerMetadata {
    std::string handlerName;
    std::vector<unsigned char> data;
};

using CachedPacketRef = std::shared_ptr<const tCachedPacket>;
using ServerMetadataRef = std::shared_ptr<const tServerMetadata>;

// File states answered by GetFileState.
enum : int32_t { kFileOpen = 1, kFileClosed = 2 };

struct IFileConfig : IUnknown {
    // The state of the first file (in creation order) whose configured name is `fileName`.
    virtual int32_t GetFileState(const std::wstring& fileName) = 0;
};

class IChannelSink {
public:
    virtual ~IChannelSink() = default;
    // Keep a copy of the newest AVC decoder configuration / AAC sequence header of a channel.
    virtual bool SetAVCDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) = 0;
    virtual bool SetAACDecoderConfig(uint32_t channelId, BrixFlvSDK::tPacket packet) = 0;
};

class ICFileAdapterSink {
public:
    virtual ~ICFileAdapterSink() = default;
    virtual void NotifyFileChange() = 0;
    virtual void OnFileMessage(const char* text) = 0;
    // A file could not be written (its message has been sent); it takes nothing more.
    virtual void NotifyFileWriteFailed() {}
    // A file or a new piece of it could not be created or named (its message has been sent); it
    // takes nothing more.
    virtual void NotifyFileCreateFailed() {}
};

class ICStreamAdapterSink {
public:
    virtual ~ICStreamAdapterSink() = default;
    virtual void NotifyStreamChange() = 0;
    virtual void OnStreamMessage(const char* text) = 0;
    // Snapshots of a channel's caches; false (and `out` untouched) when the channel has none.
    virtual bool GetMetadata(uint32_t channelId, ServerMetadataRef& out) = 0;
    virtual bool GetAVCDecoderConfig(uint32_t channelId, CachedPacketRef& out) = 0;
    virtual bool GetASCDecoderConfig(uint32_t channelId, CachedPacketRef& out) = 0;
};

}  // namespace TWCore

KAZE_INTERFACE_ID(TWCore::IFileConfig, IID_IFileConfig);
