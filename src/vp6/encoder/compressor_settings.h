// The VP6 compressor settings block, its defaults, and the binary and text state forms that carry it.
//
// Contract: the driver instance owns two settings blocks (main and alpha) for its whole life and
// hands them here by address inside a VP6StateTarget for each state call; the running encoders
// read the main block by reference. The calls run on the thread that drives the instance (the
// codec takes no locks) and never block. State blobs are outside input: every read is bounded by
// the stated size, names are copied with a terminator, and a short or foreign blob changes
// nothing. The binary blob is the little-endian 1,776-byte layout of VP6StateBlob (no pointers);
// larger stated sizes are accepted and only the first 1,776 bytes read.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int32_t kVP6NameSize = 512;

struct VP6CompressorSettings {
  int32_t FrameSize;  // (width << 16) | height, multiples of 16
  int32_t TargetBitRate;  // kbit/s of 1024 bits
  int32_t FrameRate;
  int32_t KeyFrameFrequency;
  int32_t KeyFrameDataTarget;
  int32_t Quality;  // worst allowed index is 63 - Quality
  int32_t AllowDF;
  int32_t QuickCompress;  // 0 best, 1 good, 2 fastest, -999 follow Mode
  int32_t AutoKeyFrameEnabled;
  int32_t AutoKeyFrameThreshold;
  int32_t MinimumDistanceToKeyFrame;
  int32_t ForceKeyFrameEvery;
  int32_t NoiseSensitivity;
  int32_t AllowSpatialResampling;
  int32_t HScale, HRatio, VScale, VRatio;
  int32_t ScalingMode;
  int32_t reserved1;
  int32_t FixedQ;
  int32_t StartingBufferLevel;  // in buffer units
  int32_t OptimalBufferLevel;   // > 0 switches the buffer model on
  int32_t DropFramesWaterMark;  // percent of the optimal level
  int32_t ResampleDownWaterMark;
  int32_t ResampleUpWaterMark;
  int32_t OutputFrameRate;  // used when FrameRate is 0
  int32_t Speed;
  int32_t ErrorResilientMode;
  int32_t CodecVersion;    // 0 "VP60", 3 "VP61", 4 "VP62"
  int32_t GoldenBoostOff;
  int32_t reserved2;       // -999
  int32_t BestAllowedQ;
  int32_t UnderShootPct;
  int32_t MaxAllowedDatarate;
  int32_t MaximumBufferSize;
  int32_t TwoPassVBREnabled;
  int32_t TwoPassVBRBias;
  int32_t TwoPassVBRMaxSection;
  int32_t TwoPassVBRMinSection;
  int32_t PassOverride;  // -999: the pass follows Mode
  int32_t Mode;          // 0 real time .. 5 second pass best
  int32_t EndUsage;      // 0 streaming, 1 local file
  char FirstPassFile[kVP6NameSize];
  char SecondName[kVP6NameSize];
  char ThirdName[kVP6NameSize];
  int32_t reserved3;
  int32_t DeleteFirstPassFiles;
  int32_t Sharpness;
  int32_t BufferUnits;  // 2..99,999: buffer levels count in 1/units seconds; otherwise seconds
  int32_t ResetWords[2];
};

// Fills a block with its creation defaults, the first-pass name built from the codec's temporary
// folder ("firstpass.fpf", or "alpha-firstpass.fpf" for the alpha block) and a temporary suffix.
// Answers 0, -2 when the folder name is too long, -3 when the suffix is.
int VP6_DefaultSettings(VP6CompressorSettings* settings, bool alpha);

// The full-configuration record of a binary state blob (offsets from the record start).
struct VP6ConfigRecord {
  int32_t size;  // 1768
  int32_t width, height;
  int32_t TargetBitRate, Quality;
  int32_t frameRateNumerator, frameRateDenominator;
  int32_t KeyFrameFrequency, KeyFrameDataTarget;
  int32_t AutoKeyFrameEnabled, AutoKeyFrameThreshold, MinimumDistanceToKeyFrame, ForceKeyFrameEvery;
  int32_t NoiseSensitivity, AllowDF, AllowSpatialResampling;
  int32_t HScale, HRatio, VScale, VRatio, ScalingMode;
  int32_t QuickCompress, Speed;
  int32_t reserved92;
  int32_t FixedQ;
  int32_t StartingBufferLevel, OptimalBufferLevel, DropFramesWaterMark, ResampleDownWaterMark,
      ResampleUpWaterMark, OutputFrameRate;
  int32_t ErrorResilientMode;
  int32_t reserved128[3];
  int32_t BestAllowedQ, UnderShootPct, MaxAllowedDatarate, MaximumBufferSize;
  int32_t TwoPassVBREnabled, TwoPassVBRBias, TwoPassVBRMaxSection, TwoPassVBRMinSection;
  int32_t reserved172;
  int32_t Mode, EndUsage, Sharpness;
  char FirstPassFile[kVP6NameSize];
  char SecondName[kVP6NameSize];
  char ThirdName[kVP6NameSize];
  int32_t DeleteFirstPassFiles;
  int32_t alphaTargetBitRate, alphaQuality, alphaAllowDF, alphaNoiseSensitivity, alphaAllowSpatialResampling,
      alphaSharpness, alphaBestAllowedQ;
  int32_t BufferUnits;
  int32_t reserved1760[2];
};

struct VP6StateBlob {
  uint32_t fourcc;  // the handler, e.g. "VP62"
  int32_t kind;     // 0 one setting (code at 8, value at 12), 1 full configuration
  VP6ConfigRecord record;
};

inline constexpr int32_t kVP6StateHeaderSize = 8;
inline constexpr int32_t kVP6ConfigRecordSize = 1768;
inline constexpr int32_t kVP6StateBlobSize = 1776;
inline constexpr int32_t kVP6StateReportedSize = 2156;  // 100 + 8 + 2048
inline constexpr int32_t kVP6StateMinBuffer = 2056;
inline constexpr int32_t kVP6TextStateSize = 256;

static_assert(sizeof(VP6ConfigRecord) == kVP6ConfigRecordSize);
static_assert(sizeof(VP6StateBlob) == kVP6StateBlobSize);
static_assert(offsetof(VP6StateBlob, record) == 8);
static_assert(offsetof(VP6ConfigRecord, TargetBitRate) == 12);
static_assert(offsetof(VP6ConfigRecord, frameRateDenominator) == 24);
static_assert(offsetof(VP6ConfigRecord, ForceKeyFrameEvery) == 48);
static_assert(offsetof(VP6ConfigRecord, ScalingMode) == 80);
static_assert(offsetof(VP6ConfigRecord, QuickCompress) == 84);
static_assert(offsetof(VP6ConfigRecord, FixedQ) == 96);
static_assert(offsetof(VP6ConfigRecord, StartingBufferLevel) == 100);
static_assert(offsetof(VP6ConfigRecord, OutputFrameRate) == 120);
static_assert(offsetof(VP6ConfigRecord, ErrorResilientMode) == 124);
static_assert(offsetof(VP6ConfigRecord, BestAllowedQ) == 140);
static_assert(offsetof(VP6ConfigRecord, MaximumBufferSize) == 152);
static_assert(offsetof(VP6ConfigRecord, TwoPassVBRMinSection) == 168);
static_assert(offsetof(VP6ConfigRecord, Mode) == 176);
static_assert(offsetof(VP6ConfigRecord, Sharpness) == 184);
static_assert(offsetof(VP6ConfigRecord, FirstPassFile) == 188);
static_assert(offsetof(VP6ConfigRecord, SecondName) == 700);
static_assert(offsetof(VP6ConfigRecord, ThirdName) == 1212);
static_assert(offsetof(VP6ConfigRecord, DeleteFirstPassFiles) == 1724);
static_assert(offsetof(VP6ConfigRecord, alphaTargetBitRate) == 1728);
static_assert(offsetof(VP6ConfigRecord, alphaBestAllowedQ) == 1752);
static_assert(offsetof(VP6ConfigRecord, BufferUnits) == 1756);

// What a state change does beyond the blocks; the driver instance implements it. Called on the
// thread of the state call.
class VP6StateSink {
 public:
  virtual bool EncoderRunning() = 0;
  virtual bool AlphaEncoderRunning() = 0;
  virtual void ChangeSetting(int32_t code, int32_t value) = 0;        // to the running main encoder
  virtual void StoreReferencePair(int32_t code, int32_t value) = 0;   // no encoder: for the next begin
  virtual void ResizeInput(int32_t width, int32_t height) = 0;       // the input picture
  virtual void Reconfigure() = 0;       // the main encoder takes the main block again
  virtual void ReconfigureAlpha() = 0;  // the alpha encoder takes the alpha block again

 protected:
  ~VP6StateSink() = default;
};

// The instance fields a state call reads and writes. A null `main` stands for a missing instance
// or decompression context; a null sink for "no encoder, nothing to resize".
struct VP6StateTarget {
  uint32_t fourcc = 0;
  VP6CompressorSettings* main = nullptr;
  VP6CompressorSettings* alpha = nullptr;
  int32_t alphaOn = 0;
  int32_t* lastKind = nullptr;  // kind of the last binary blob (may be null)
  VP6StateSink* sink = nullptr;
};

// Applies a binary or text state; answers the bytes consumed (16, 2056 or the text length), 0
// when nothing was applied, -100 without instance.
int32_t setState(const VP6StateTarget& target, const void* blob, int32_t size);
// Writes a full kind-1 blob; 2156 for a null buffer, -7 when size < 2056, else 0; -100 without instance.
int32_t getState(const VP6StateTarget& target, void* buffer, int32_t size);
// The text writer form: 33 numbers into `text` (at most 255 characters and a terminator).
void VP6_FormatSettingsText(const VP6CompressorSettings& settings, uint32_t fourcc, char text[kVP6TextStateSize]);
// There is no persistent store: formats the text and keeps nothing. 0, or -100 without instance.
int32_t settings2registry(const VP6StateTarget& target);
// Applies the (never filled) stored text; has no effect. 0, or -100 without instance.
int32_t registry2settings(const VP6StateTarget& target);
// Logs the main and alpha values through the codec log hook, one call per value.
void VP6_LogSettings(const VP6CompressorSettings& main, const VP6CompressorSettings& alpha);
