// The fake audio converter: the converter calls over a few recorded fields.
#include "fake_aac_converter.h"

#include <cstring>

#include "platform/aac_converter/aac_converter.h"

// The object behind AudioConverterRef: AudioConverterNew allocates it with copies of both stream
// descriptions, AudioConverterGetProperty reads them back and AudioConverterDispose deletes it.
// All other state sits in the single record(), so converters open at the same time share its
// settings and counters.
struct OpaqueAudioConverter {
    AudioStreamBasicDescription in{}, out{};
};

namespace fake_aac {
Record& record() {
    // One static instance, so switches and counters carry over from one converter to the next
    // until a caller changes them.
    static Record r;
    return r;
}
}  // namespace fake_aac

using fake_aac::record;

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID, uint32_t, const void*, uint32_t* outSize) {
    *outSize = record().list_he ? 8 : 4;
    return 0;
}

OSStatus AudioFormatGetProperty(AudioFormatPropertyID, uint32_t, const void*, uint32_t* ioSize, void* outData) {
    // The order matters: with list_he off only 4 bytes are copied, which leaves just the first id;
    // with it on, 8 bytes carry both.
    const uint32_t ids[2] = {kAudioFormatMPEG4AAC, kAudioFormatMPEG4AAC_HE};
    *ioSize = record().list_he ? 8 : 4;
    std::memcpy(outData, ids, *ioSize);
    return 0;
}

OSStatus AudioConverterNew(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           AudioConverterRef* c) {
    // A refused creation allocates nothing and leaves *c untouched.
    if (record().fail_new) return kAacConverterErrFormatNotSupported;
    *c = new OpaqueAudioConverter{*in, *out};
    return 0;
}

OSStatus AudioConverterSetProperty(AudioConverterRef, AudioConverterPropertyID id, uint32_t, const void* data) {
    // Only the bit rate is kept; any other property is accepted and dropped.
    if (id == kAudioConverterEncodeBitRate) std::memcpy(&record().bit_rate, data, 4);
    return 0;
}

namespace {
// Both the size query and the data query call this, so they agree as long as empty_cookie_info
// does not change between them.
std::vector<uint8_t> cookie() {
    if (record().empty_cookie_info) return {0x03, 0x05, 0x00, 0x01, 0x00, 0x06, 0x00};
    return {0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4,
            0x00, 0x00, 0x01, 0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02};
}
}  // namespace

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef, AudioConverterPropertyID id, uint32_t* outSize,
                                       unsigned char*) {
    if (id == kAudioConverterApplicableEncodeBitRates)
        *outSize = uint32_t(record().ranges.size() * sizeof(AudioValueRange));
    else if (id == kAudioConverterCompressionMagicCookie)
        *outSize = uint32_t(cookie().size());
    else
        *outSize = 4;
    return 0;
}

OSStatus AudioConverterGetProperty(AudioConverterRef c, AudioConverterPropertyID id, uint32_t* ioSize, void* outData) {
    if (id == kAudioConverterApplicableEncodeBitRates) {
        auto* r = static_cast<AudioValueRange*>(outData);
        // Each recorded rate becomes a range whose minimum equals its maximum, that is, one
        // discrete rate.
        for (size_t i = 0; i < record().ranges.size(); ++i) r[i] = {record().ranges[i], record().ranges[i]};
    } else if (id == kAudioConverterCompressionMagicCookie) {
        const std::vector<uint8_t> bytes = cookie();
        std::memcpy(outData, bytes.data(), bytes.size());
    } else if (id == kAudioConverterCurrentInputStreamDescription) {
        std::memcpy(outData, &c->in, sizeof c->in);
    } else if (id == kAudioConverterCurrentOutputStreamDescription) {
        std::memcpy(outData, &c->out, sizeof c->out);
    } else if (id == kAudioConverterPropertyMaximumOutputPacketSize) {
        // The bound grows with the input channels: 768 bytes for mono, 1536 for stereo.
        const uint32_t max = 768 * c->in.mChannelsPerFrame;
        std::memcpy(outData, &max, 4);
    }
    (void)ioSize;
    return 0;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef c, AudioConverterComplexInputDataProc proc, void* user,
                                         uint32_t* packets, AudioBufferList* out,
                                         AudioStreamPacketDescription* description) {
    ++record().fills;
    // Must be read before the packet size overwrites this field below.
    record().last_capacity = out->mBuffers[0].mDataByteSize;
    uint32_t frames = 1024;
    AudioBufferList in{};
    in.mNumberBuffers = 1;
    AudioStreamPacketDescription* ignored = nullptr;
    ++record().procs;
    proc(c, &frames, &in, &ignored, user);
    // Checked after the input callback, so a silent fill still consumes input. With silent_fills
    // at 2, two calls succeed with zero packets and the third delivers one.
    if (record().silent_fills > 0) {
        --record().silent_fills;
        *packets = 0;
        description->mDataByteSize = 0;
        return 0;
    }
    // The packet is the first kPacketBytes of the callback's input, so the callback must supply at
    // least that many.
    std::memcpy(out->mBuffers[0].mData, in.mBuffers[0].mData, fake_aac::kPacketBytes);
    out->mBuffers[0].mDataByteSize = fake_aac::kPacketBytes;
    description->mDataByteSize = fake_aac::kPacketBytes;
    *packets = 1;
    return 0;
}

OSStatus AudioConverterDispose(AudioConverterRef c) {
    delete c;
    return 0;
}
