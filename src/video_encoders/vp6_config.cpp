// The VP6 settings record: its defaults and the rules that records from outside pass through.
#include "video_encoders/vp6_config.h"

#include <cstring>

#include "vp6/encoder/first_pass_files.h"

namespace brixds {

namespace {

// The fields both sets of defaults share; the caller fills the frame-rate denominator and the
// alpha bit rates, which differ.
void common_defaults(Config& c) {
    // The zero fill has to come first: the record is stored byte for byte, so fields not assigned
    // below must read as zero.
    std::memset(&c, 0, sizeof c);
    c.handler = kVP62Handler;
    c.kind = 1;
    c.streams = 1;
    c.processors = 2;
    // `streams` was set to 1 above, so only entry 0 of each per-stream array gets a value here;
    // entries 1 to 9 stay zero.
    for (int i = 0; i < c.streams; ++i) {
        c.TargetBitRate[i] = 300;
        c.Quality[i] = 45;
        c.alphaQuality[i] = 54;
        c.alphaSharpness[i] = 5;
        c.alphaBestAllowedQ[i] = 4;
    }
    c.frameRateNumerator = 30;
    c.KeyFrameFrequency = 360;
    c.KeyFrameDataTarget = 112;
    c.AutoKeyFrameEnabled = 1;
    c.AutoKeyFrameThreshold = 70;
    c.MinimumDistanceToKeyFrame = 8;
    c.ForceKeyFrameEvery = 360;
    c.HScale = c.HRatio = c.VScale = c.VRatio = 1;
    c.QuickCompress = -999;
    c.Speed = 7;
    c.StartingBufferLevel = c.OptimalBufferLevel = 200;
    c.DropFramesWaterMark = 20;
    c.OutputFrameRate = 30;
    c.BestAllowedQ = 4;
    c.UnderShootPct = 95;
    c.MaxAllowedDatarate = 100;
    c.MaximumBufferSize = 200;
    c.TwoPassVBREnabled = 1;
    c.TwoPassVBRBias = 70;
    c.TwoPassVBRMaxSection = 200;
    c.TwoPassVBRMinSection = 10;
    c.Mode = 1;
    c.EndUsage = 1;
    c.Sharpness = 7;
    // Eight bytes are the seven characters and the closing zero.
    std::memcpy(c.FirstPassFile, "vp6.fpf", 8);
    c.DeleteFirstPassFile = 1;
    c.field2060 = 1000;
}

}  // namespace

void config_filter_defaults(Config& c, int32_t alphaPercent) {
    common_defaults(c);
    c.frameRateDenominator = 1;
    // Multiplying before dividing keeps the integer result exact enough: 300 x 10 / 100 is 30,
    // while 10 / 100 first would give 0.
    for (int i = 0; i < c.streams; ++i) c.alphaTargetBitRate[i] = c.TargetBitRate[i] * alphaPercent / 100;
}

void config_instance_defaults(Config& c) {
    common_defaults(c);
    c.frameRateDenominator = 1000;
    // For the default rate of 300 this gives 30, the same as the filter's defaults at 10 percent.
    for (int i = 0; i < c.streams; ++i) c.alphaTargetBitRate[i] = c.TargetBitRate[i] / 10;
}

void config_reset_persisted(Config& c) {
    c.AllowSpatialResampling = 0;
    c.HScale = c.HRatio = c.VScale = c.VRatio = 1;
    c.ScalingMode = 0;
    c.ResampleDownWaterMark = c.ResampleUpWaterMark = 0;
    c.reserved180 = 0;
}

void config_terminate_names(Config& c) {
    // Only byte 511 is overwritten, so a shorter terminated name is unchanged and a name filling
    // all 512 bytes loses its last character.
    c.FirstPassFile[Config::kNameSize - 1] = 0;
    c.SecondName[Config::kNameSize - 1] = 0;
    c.ThirdName[Config::kNameSize - 1] = 0;
}

bool config_first_pass_name_allowed(const char* name) {
    if (!name) return false;
    // The empty name is accepted before the codec's rule is asked. A name of 511 characters still
    // fits with its terminator; 512 does not.
    if (!*name) return true;
    return std::strlen(name) < Config::kNameSize && BrixIsBareFirstPassName(name);
}

}  // namespace brixds
