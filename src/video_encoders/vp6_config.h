// brixds::Config: the VP6 encoder's 4,108-byte settings record, its two sets of defaults (the
// filter's and an encoder instance's), and the rules of its persisted form.
//
// Contract
// - A plain little-endian record whose layout is a stored format: profiles and saved filter
//   settings carry it byte for byte, so every field sits at a fixed offset (checked below) and
//   every byte not named is zero. No pointers, no state, no locks; the owner guards it.
// - The filter keeps one (what its control interface, IPersistStream and the property interface
//   exchange); every encoder instance keeps one of its own as its codec settings.
// - The three 512-byte name fields always end in a zero byte once a record has passed through
//   terminate_names(); every record from outside (Load, set_PropSettings) passes through it.
// - First-pass names are bare file names: the codec keeps its first-pass files in a private folder
//   of its own, so a name never carries a folder.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace brixds {

struct Config {
    static constexpr int kStreams = 10;
    static constexpr int kNameSize = 512;

    uint32_t handler;  // FourCC of the codec, "VP62"
    int32_t kind;      // 1: the record carries every setting
    int32_t zero8;
    int32_t width;
    int32_t height;
    int32_t streams;     // entries used in the per-stream arrays
    int32_t processors;  // not sent to the codec
    int32_t TargetBitRate[kStreams];  // kbit/s, 1024 bits to the kilobit
    int32_t Quality[kStreams];        // the maximum quantizer, 0..63
    int32_t frameRateNumerator;
    int32_t frameRateDenominator;
    int32_t KeyFrameFrequency;
    int32_t KeyFrameDataTarget;
    int32_t AutoKeyFrameEnabled;
    int32_t AutoKeyFrameThreshold;
    int32_t MinimumDistanceToKeyFrame;
    int32_t ForceKeyFrameEvery;
    int32_t NoiseSensitivity;
    int32_t AllowDF;
    int32_t AllowSpatialResampling;
    int32_t HScale;
    int32_t HRatio;
    int32_t VScale;
    int32_t VRatio;
    int32_t ScalingMode;
    int32_t QuickCompress;
    int32_t Speed;
    int32_t reserved180;
    int32_t FixedQ;
    int32_t StartingBufferLevel;
    int32_t OptimalBufferLevel;
    int32_t DropFramesWaterMark;
    int32_t ResampleDownWaterMark;
    int32_t ResampleUpWaterMark;
    int32_t OutputFrameRate;
    int32_t ErrorResilientMode;
    int32_t zero216;
    int32_t reserved220;
    int32_t zero224;
    int32_t BestAllowedQ;
    int32_t UnderShootPct;
    int32_t MaxAllowedDatarate;
    int32_t MaximumBufferSize;
    int32_t TwoPassVBREnabled;
    int32_t TwoPassVBRBias;
    int32_t TwoPassVBRMaxSection;
    int32_t TwoPassVBRMinSection;
    int32_t zero260;
    int32_t Mode;
    int32_t EndUsage;
    int32_t Sharpness;
    char FirstPassFile[kNameSize];
    char SecondName[kNameSize];
    char ThirdName[kNameSize];
    int32_t DeleteFirstPassFile;
    int32_t alphaTargetBitRate[kStreams];
    int32_t alphaQuality[kStreams];
    int32_t alphaAllowDF[kStreams];
    int32_t alphaNoiseSensitivity[kStreams];
    int32_t zero1976;
    int32_t alphaSharpness[kStreams];
    int32_t alphaBestAllowedQ[kStreams];
    int32_t field2060;  // sent to the codec unchanged (its buffer-level unit)
    uint8_t zero2064[2044];
};

static_assert(std::endian::native == std::endian::little, "the record is exchanged as it lies in memory");
static_assert(sizeof(Config) == 4108);
static_assert(offsetof(Config, kind) == 4);
static_assert(offsetof(Config, width) == 12);
static_assert(offsetof(Config, height) == 16);
static_assert(offsetof(Config, streams) == 20);
static_assert(offsetof(Config, processors) == 24);
static_assert(offsetof(Config, TargetBitRate) == 28);
static_assert(offsetof(Config, Quality) == 68);
static_assert(offsetof(Config, frameRateNumerator) == 108);
static_assert(offsetof(Config, frameRateDenominator) == 112);
static_assert(offsetof(Config, KeyFrameFrequency) == 116);
static_assert(offsetof(Config, KeyFrameDataTarget) == 120);
static_assert(offsetof(Config, AutoKeyFrameEnabled) == 124);
static_assert(offsetof(Config, AutoKeyFrameThreshold) == 128);
static_assert(offsetof(Config, MinimumDistanceToKeyFrame) == 132);
static_assert(offsetof(Config, ForceKeyFrameEvery) == 136);
static_assert(offsetof(Config, NoiseSensitivity) == 140);
static_assert(offsetof(Config, AllowDF) == 144);
static_assert(offsetof(Config, AllowSpatialResampling) == 148);
static_assert(offsetof(Config, HScale) == 152);
static_assert(offsetof(Config, HRatio) == 156);
static_assert(offsetof(Config, VScale) == 160);
static_assert(offsetof(Config, VRatio) == 164);
static_assert(offsetof(Config, ScalingMode) == 168);
static_assert(offsetof(Config, QuickCompress) == 172);
static_assert(offsetof(Config, Speed) == 176);
static_assert(offsetof(Config, reserved180) == 180);
static_assert(offsetof(Config, FixedQ) == 184);
static_assert(offsetof(Config, StartingBufferLevel) == 188);
static_assert(offsetof(Config, OptimalBufferLevel) == 192);
static_assert(offsetof(Config, DropFramesWaterMark) == 196);
static_assert(offsetof(Config, ResampleDownWaterMark) == 200);
static_assert(offsetof(Config, ResampleUpWaterMark) == 204);
static_assert(offsetof(Config, OutputFrameRate) == 208);
static_assert(offsetof(Config, ErrorResilientMode) == 212);
static_assert(offsetof(Config, reserved220) == 220);
static_assert(offsetof(Config, BestAllowedQ) == 228);
static_assert(offsetof(Config, UnderShootPct) == 232);
static_assert(offsetof(Config, MaxAllowedDatarate) == 236);
static_assert(offsetof(Config, MaximumBufferSize) == 240);
static_assert(offsetof(Config, TwoPassVBREnabled) == 244);
static_assert(offsetof(Config, TwoPassVBRBias) == 248);
static_assert(offsetof(Config, TwoPassVBRMaxSection) == 252);
static_assert(offsetof(Config, TwoPassVBRMinSection) == 256);
static_assert(offsetof(Config, Mode) == 264);
static_assert(offsetof(Config, EndUsage) == 268);
static_assert(offsetof(Config, Sharpness) == 272);
static_assert(offsetof(Config, FirstPassFile) == 276);
static_assert(offsetof(Config, SecondName) == 788);
static_assert(offsetof(Config, ThirdName) == 1300);
static_assert(offsetof(Config, DeleteFirstPassFile) == 1812);
static_assert(offsetof(Config, alphaTargetBitRate) == 1816);
static_assert(offsetof(Config, alphaQuality) == 1856);
static_assert(offsetof(Config, alphaAllowDF) == 1896);
static_assert(offsetof(Config, alphaNoiseSensitivity) == 1936);
static_assert(offsetof(Config, alphaSharpness) == 1980);
static_assert(offsetof(Config, alphaBestAllowedQ) == 2020);
static_assert(offsetof(Config, field2060) == 2060);
static_assert(offsetof(Config, zero2064) == 2064);

// The persisted stream: the record, AlphaOn (1 byte), AlphaPercentBitRate (4 bytes, little-endian).
inline constexpr uint32_t kConfigStreamSize = sizeof(Config) + 1 + 4;
static_assert(kConfigStreamSize == 4113);

inline constexpr uint32_t kVP62Handler = 0x32365056;  // "VP62", little-endian

// The filter's defaults; the alpha bit rate of each used stream is TargetBitRate x alphaPercent / 100.
void config_filter_defaults(Config& c, int32_t alphaPercent);
// An encoder instance's defaults: frame rate 30/1000 and the alpha bit rate a tenth of the stream's.
void config_instance_defaults(Config& c);

// The fields a saved or loaded record never keeps: spatial resampling off, unit scales, and the
// resampling water marks and the reserved field at offset 180 cleared.
void config_reset_persisted(Config& c);
// Ends each name field with a zero byte, so an unterminated name from outside is cut, never read past.
void config_terminate_names(Config& c);
// Whether `name` may stand in the first-pass field: empty (the codec keeps its own name) or a bare
// file name of fewer than 512 bytes, by the codec's own rule for names in its first-pass folder.
bool config_first_pass_name_allowed(const char* name);

}  // namespace brixds
