// The audio converter calls the AAC filter makes, over libavcodec's native AAC-LC encoder: a
// converter from interleaved 16-bit PCM to raw AAC packets of 1024 frames, its properties (bit
// rates, packet size, the magic cookie) and the platform's list of encodable formats.
//
// Contract
// - AudioConverterNew makes a converter owned by the caller; AudioConverterDispose ends it.
// - One converter is driven by one thread at a time; converters are independent. The input
//   procedure runs inside AudioConverterFillComplexBuffer on the calling thread.
// - What callers may rely on:
//   - AudioFormatGetProperty(kAudioFormatProperty_EncodeFormatIDs) lists only kAudioFormatMPEG4AAC
//     (AAC-LC); no HE-AAC encoder is offered;
//   - kAudioConverterApplicableEncodeBitRates: discrete ranges (minimum = maximum), ascending, the
//     rates from 16 to 320 kbit/s the encoder takes at the converter's rate and channel count;
//   - kAudioConverterPropertyMaximumOutputPacketSize: 768 bytes a channel, the largest raw AAC
//     packet; every packet is checked against it;
//   - kAudioConverterCompressionMagicCookie: an MPEG-4 ES descriptor (tags 3, 4, 5 and 6) around
//     the two-byte AudioSpecificConfig (object type 2, rate index, channel configuration);
//   - every FillComplexBuffer calls the input procedure exactly once, asking for 1024 frames, and
//     hands out at most one packet; while the encoder holds its look-ahead (the first call of a
//     converter) it hands out none (0 packets, a packet description of 0 bytes);
//   - the encoder opens on the first FillComplexBuffer or cookie read; the encode bit rate can be
//     set only before that.
// - kAudioConverterCodecQuality and kAudioCodecPropertyBitRateControlMode are taken and kept; the
//   encoder below has one quality and holds the average bit rate either way.
#pragma once

#include <cstddef>
#include <cstdint>

using OSStatus = int32_t;
using AudioFormatPropertyID = uint32_t;
using AudioConverterPropertyID = uint32_t;
using AudioFormatID = uint32_t;

constexpr uint32_t aac_fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

// Format ids.
inline constexpr AudioFormatID kAudioFormatLinearPCM = aac_fourcc("lpcm");
inline constexpr AudioFormatID kAudioFormatMPEG4AAC = aac_fourcc("aac ");
inline constexpr AudioFormatID kAudioFormatMPEG4AAC_HE = aac_fourcc("aach");
inline constexpr AudioFormatID kAudioFormatMPEG4AAC_HE_V2 = aac_fourcc("aacp");

// Linear PCM flags: signed integer, packed (native byte order is the default).
inline constexpr uint32_t kLinearPCMFormatFlagIsSignedInteger = 4;
inline constexpr uint32_t kLinearPCMFormatFlagIsPacked = 8;

// Property ids.
inline constexpr AudioFormatPropertyID kAudioFormatProperty_EncodeFormatIDs = aac_fourcc("acof");
inline constexpr AudioConverterPropertyID kAudioConverterCodecQuality = aac_fourcc("cdqu");
inline constexpr AudioConverterPropertyID kAudioCodecPropertyBitRateControlMode = aac_fourcc("acbf");
inline constexpr AudioConverterPropertyID kAudioConverterApplicableEncodeBitRates = aac_fourcc("aebr");
inline constexpr AudioConverterPropertyID kAudioConverterEncodeBitRate = aac_fourcc("brat");
inline constexpr AudioConverterPropertyID kAudioConverterCurrentInputStreamDescription = aac_fourcc("acid");
inline constexpr AudioConverterPropertyID kAudioConverterCurrentOutputStreamDescription = aac_fourcc("acod");
inline constexpr AudioConverterPropertyID kAudioConverterPropertyMaximumOutputPacketSize = aac_fourcc("xops");
inline constexpr AudioConverterPropertyID kAudioConverterCompressionMagicCookie = aac_fourcc("cmgc");

// Results besides 0.
inline constexpr OSStatus kAacConverterErrParam = -50;                             // null or bad argument
inline constexpr OSStatus kAacConverterErrMemory = -108;                           // out of memory
inline constexpr OSStatus kAacConverterErrFormatNotSupported = aac_fourcc("fmt?");  // descriptions refused
inline constexpr OSStatus kAacConverterErrUnknownProperty = aac_fourcc("who?");     // property not offered
inline constexpr OSStatus kAacConverterErrPropertySize = aac_fourcc("!siz");        // buffer size wrong
inline constexpr OSStatus kAacConverterErrNotSettable = aac_fourcc("!set");         // value or moment refused
inline constexpr OSStatus kAacConverterErrEncoder = aac_fourcc("!enc");             // the encoder failed
inline constexpr OSStatus kAacConverterErrPacketTooLarge = aac_fourcc("!pkt");      // over the maximum or the buffer

struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    uint32_t mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct AudioBuffer {
    uint32_t mNumberChannels;
    uint32_t mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    uint32_t mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct AudioStreamPacketDescription {
    int64_t mStartOffset;
    uint32_t mVariableFramesInPacket;
    uint32_t mDataByteSize;
};

struct AudioValueRange {
    double mMinimum;
    double mMaximum;
};

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;

// Hands the converter PCM: on entry *ioNumberDataPackets is the frames wanted; the procedure sets
// it to the frames given and points ioData's first buffer at them. A non-zero answer ends the
// FillComplexBuffer with that answer.
using AudioConverterComplexInputDataProc = OSStatus (*)(AudioConverterRef converter, uint32_t* ioNumberDataPackets,
                                                        AudioBufferList* ioData,
                                                        AudioStreamPacketDescription** outDataPacketDescription,
                                                        void* inUserData);

OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID id, uint32_t specifierSize, const void* specifier,
                                    uint32_t* outSize);
OSStatus AudioFormatGetProperty(AudioFormatPropertyID id, uint32_t specifierSize, const void* specifier,
                                uint32_t* ioSize, void* outData);

// in: linear PCM, 16-bit signed packed, 1 or 2 channels; out: kAudioFormatMPEG4AAC at the same
// rate (one of the twelve MPEG-4 rates from 8000 to 96000 Hz) and channel count, 1024 frames a
// packet.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                           AudioConverterRef* outConverter);
OSStatus AudioConverterSetProperty(AudioConverterRef converter, AudioConverterPropertyID id, uint32_t size,
                                   const void* data);
OSStatus AudioConverterGetPropertyInfo(AudioConverterRef converter, AudioConverterPropertyID id, uint32_t* outSize,
                                       unsigned char* outWritable);
OSStatus AudioConverterGetProperty(AudioConverterRef converter, AudioConverterPropertyID id, uint32_t* ioSize,
                                   void* outData);
// *ioOutputDataPacketSize: packets wanted (at least 1) in, packets written (0 or 1) out. The first
// buffer of outOutputData receives the packet (its mDataByteSize: capacity in, bytes out);
// outPacketDescription (may be null) its size.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef converter, AudioConverterComplexInputDataProc proc,
                                         void* inUserData, uint32_t* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);
OSStatus AudioConverterDispose(AudioConverterRef converter);
