// TWCore::tTidewellCoreConfig: the complete description of one session, as a front end hands it to
// the engine.
//
// Contract
// - A plain value type: strings are wide strings, lists standard containers, flags one-bit boolean
//   bit-fields. Copies are deep (member by member); nothing is shared between two records.
// - A default-constructed record is cleared (all zero, false and empty); Clear() gives the same.
//   ApplyDefaults() puts the engine's defaults over it (TWDefaultConfig and the engine's own
//   constructor use it) and keeps the crop edges, the DVR request and the expert fields.
// - No lock: a record is used by one thread at a time. The engine guards its own copy.
// - Encoder settings keep the VP6 and the H.264 view side by side; `videoinfo.format` tells which
//   one the session uses, the other is simply not read.
#pragma once

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "base/text/string.h"

namespace TWCore {

using CoreString = velkor::common::TWString<wchar_t>;

// Profile numbers of the H.264 view and of the level tables.
enum H264EncoderProfiles : int {
    kH264BaselineProfile = 1,
    kH264MainProfile = 2,
    kH264NoProfile = 3,  // refused by the engine
};

// One output stream.
struct tEncVideoInfo {
    uint32_t bitrate = 0;  // kbit/s
    uint16_t width = 0;
    uint16_t height = 0;
};

struct tTidewellCoreConfig {
    struct tSize {
        uint16_t width;
        uint16_t height;
    };

    struct tEncoderSettings {
        struct tVP6 {
            uint8_t keyframeFrequency;
            uint8_t quality;         // 0 best quality .. 4 best frame rate
            uint8_t noiseReduction;  // 0 none .. 4 extreme
            uint8_t datarateWindow;  // 0 tiny .. 4 huge
            uint8_t cpuUsage;        // 0 very low .. 3 dedicated
        } vp6;
        struct tH264 {
            uint8_t profile;  // H264EncoderProfiles
            float level;      // level number; 1b is 1.6
            uint8_t keyframeFrequency;
        } h264;
    };

    struct tTimecodeSettings {
        bool systemTimecode : 1;
        uint8_t frameInterval;
        bool deviceTimecode : 1;
        bool burn : 1;
        uint8_t verticalLineNo;
        uint8_t row;
        uint8_t column;
    };

    struct tCropRect {
        uint16_t left;
        uint16_t top;
        uint16_t right;
        uint16_t bottom;
    };

    struct tAutoAdjustInfo {
        uint8_t maxBufferSize;  // 1..5; 0 in a dynamic request switches auto-adjust off
        bool dropFrames : 1;
        bool degradeQuality : 1;
        uint16_t minVideoBitrate;  // kbit/s
        bool preservePFQ : 1;
    };

    struct tVideoInfo {
        CoreString deviceName;
        double frameRate;
        std::vector<tEncVideoInfo> encVideoInfo;  // one entry per output stream
        uint16_t format;                          // 1 VP6, 2 H.264
        tSize inputSize;
        uint16_t crossbarPin;
        tEncoderSettings encoderSettings;
        bool timecode : 1;
        tTimecodeSettings timecodeinfo;
        bool crop : 1;
        tCropRect cropRect;
        bool autoAdjust : 1;
        tAutoAdjustInfo autoAdjustInfo;
        bool deinterlace : 1;
    };

    struct tAudioInfo {
        CoreString deviceName;
        uint16_t format;    // 1 MP3, 2 Nellymoser, 3 AAC, 4 HE-AAC
        uint16_t volume;    // 0..100
        uint16_t channels;  // 1 mono, 2 stereo, 3 parametric stereo
        uint16_t sampleRate;
        uint16_t bitrate;  // kbit/s
        uint16_t crossbarPin;
    };

    struct tConnection {
        CoreString url;
        CoreString name;            // "Primary" or "Backup"
        CoreString authentication;  // handed to the authentication plug-in; never logged
        std::vector<CoreString> streams;
    };

    struct tDVRInfo {
        bool startRecNow : 1;
        bool stopRecNow : 1;
        int64_t startRec;  // seconds; -1 none
        int64_t stopRec;
        uint32_t begOffset;
        uint32_t endOffset;
        int32_t maxLen;
        bool append : 1;
    };

    struct tRtmpInfo {
        std::list<tConnection> connections;  // the primary first
        bool dvr : 1;
        tDVRInfo dvrInfo;
        bool customReconnect : 1;
        uint32_t reconnectAttempts;
        uint32_t reconnectInterval;
    };

    struct tSaveFileSettings {
        bool limitBySize : 1;
        // MB per file piece; 32 bits, since a profile may ask for up to 99,999 MB.
        uint32_t maxFileSize;
        bool limitByTime : 1;
        uint32_t maxTime;  // seconds per file piece
    };

    tTidewellCoreConfig() { Clear(); }

    void Clear();
    void ApplyDefaults();

    bool interactive : 1;
    bool hasVideo : 1;
    tVideoInfo videoinfo;
    bool hasAudio : 1;
    tAudioInfo audioinfo;
    bool streamToServer : 1;
    tRtmpInfo rtmpinfo;
    std::vector<std::pair<CoreString, CoreString>> metadata;
    CoreString presetName;
    bool saveToFile : 1;
    tSaveFileSettings saveFileSettings;
    std::vector<CoreString> fileNames;
    bool filler : 1;
    double fillerDuration;
    bool streamSync : 1;
    bool useReferenceTime : 1;
    int32_t referenceMonth;
    int32_t referenceYear;
    bool rtmpBufferControl;
    int32_t maxRtmpBufferSize;    // KB
    int32_t maxRtmpBufferLength;  // seconds
    bool connectionTimeoutSet : 1;
    uint32_t connectionTimeout;  // ms
    bool dvSync;
    int32_t dvSyncLowerThreshold;
    int32_t dvSyncUpperThreshold;
};

// The server of the default configuration.
inline constexpr const wchar_t* kDefaultServerUrl = L"rtmp://127.0.0.1/live";

}  // namespace TWCore
