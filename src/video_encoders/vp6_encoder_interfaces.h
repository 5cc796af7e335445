// The VP6 encoder filter's own interfaces: brixds::IVP62Glint8E (settings of every stream), its
// extension brixds::IVP62Glint8E2 (changes while running, statistics) and brixds::IVP62Glint8Prop
// (the whole settings record at once), in their slot order.
//
// Contract: every operation answers an HRESULT-style code and never throws. Setters check their
// value (E_INVALIDARG, or E_FAIL where said) and store nothing when they refuse; they take no lock
// unless said and are read by the encoding thread at the next frame. Which thread may call: any.
#pragma once

#include "graph/interfaces.h"
#include "video_encoders/vp6_config.h"

namespace brixds {

struct IVP62Glint8E : IUnknown {
    struct tSize {
        int32_t width;
        int32_t height;
    };

    virtual HRESULT set_Default(int, int) = 0;
    virtual HRESULT set_OutputStreams(int n) = 0;
    virtual HRESULT set_Key(int) = 0;
    virtual HRESULT set_Flip(bool) = 0;
    virtual HRESULT set_AlphaOn(bool on) = 0;
    virtual HRESULT set_AlphaPercentBitRate(int percent) = 0;
    virtual HRESULT set_TargetBitRate(int kbps) = 0;
    virtual HRESULT set_MultiTargetBitRate(int n, int* kbps) = 0;
    virtual HRESULT set_QuantizerMax(int q) = 0;
    virtual HRESULT set_MultiQuantizerMax(int n, int* q) = 0;
    virtual HRESULT set_KeyFrameDataTarget(int v) = 0;
    virtual HRESULT set_OutputVideoSizes(int n, tSize* sizes) = 0;
    virtual HRESULT set_AutoKeyFrameEnabled(int v) = 0;
    virtual HRESULT set_AutoKeyFrameThreshold(int v) = 0;
    virtual HRESULT set_MinimumDistanceToKeyFrame(int v) = 0;
    virtual HRESULT set_ForceKeyFrameEvery(int v) = 0;
    virtual HRESULT set_NoiseSensitivity(int v) = 0;
    virtual HRESULT set_AllowDF(int v) = 0;
    virtual HRESULT set_Speed(int v) = 0;
    virtual HRESULT set_FixedQ(int v) = 0;
    virtual HRESULT set_StartingBufferLevel(int v) = 0;
    virtual HRESULT set_OptimalBufferLevel(int v) = 0;
    virtual HRESULT set_DropFramesWaterMark(int v) = 0;
    virtual HRESULT set_ErrorResilientMode(int v) = 0;
    virtual HRESULT set_BestAllowedQ(int v) = 0;
    virtual HRESULT set_UnderShootPct(int v) = 0;
    virtual HRESULT set_MaxAllowedDatarate(int v) = 0;
    virtual HRESULT set_MaximumBufferLevel(int v) = 0;
    virtual HRESULT set_TwoPassVBREnabled(int v) = 0;
    virtual HRESULT set_TwoPassVBRBias(int v) = 0;
    virtual HRESULT set_TwoPassVBRMaxSection(int v) = 0;
    virtual HRESULT set_TwoPassVBRMinSection(int v) = 0;
    virtual HRESULT set_Mode(int v) = 0;
    virtual HRESULT set_EndUsage(int v) = 0;
    virtual HRESULT set_Sharpness(int v) = 0;
    // A bare file name (no folder) of at most 511 characters, or "" for the codec's own.
    virtual HRESULT set_FirstPassFile(char* name) = 0;
    virtual HRESULT set_DeleteFirstPassFile(int v) = 0;
    virtual HRESULT get_AlphaEdit(bool* editable) = 0;
    virtual HRESULT get_AlphaOn(bool* on) = 0;
    virtual HRESULT get_Flip(bool*) = 0;
    virtual HRESULT get_FlipEnabled(bool*) = 0;
    virtual HRESULT get_CurrentFrame(int*) = 0;
    virtual HRESULT get_CurrentBitRate(double*) = 0;
    virtual HRESULT get_CurrentFrameRate(double*) = 0;
    virtual HRESULT get_AlphaPercentBitRate(int* percent) = 0;
    virtual HRESULT get_TargetBitRate(int stream, int* kbps) = 0;
    // Copies one entry per output stream: q must hold that many.
    virtual HRESULT get_QuantizerMax(int* q) = 0;
    virtual HRESULT get_KeyFrameDataTarget(int* v) = 0;
    virtual HRESULT get_AutoKeyFrameEnabled(int* v) = 0;
    virtual HRESULT get_AutoKeyFrameThreshold(int* v) = 0;
    virtual HRESULT get_MinimumDistanceToKeyFrame(int* v) = 0;
    virtual HRESULT get_ForceKeyFrameEvery(int* v) = 0;
    virtual HRESULT get_NoiseSensitivity(int* v) = 0;
    virtual HRESULT get_AllowDF(int* v) = 0;
    virtual HRESULT get_Speed(int* v) = 0;
    virtual HRESULT get_FixedQ(int* v) = 0;
    virtual HRESULT get_StartingBufferLevel(int* v) = 0;
    virtual HRESULT get_OptimalBufferLevel(int* v) = 0;
    virtual HRESULT get_DropFramesWaterMark(int* v) = 0;
    virtual HRESULT get_ErrorResilientMode(int* v) = 0;
    virtual HRESULT get_BestAllowedQ(int* v) = 0;
    virtual HRESULT get_UnderShootPct(int* v) = 0;
    virtual HRESULT get_MaxAllowedDatarate(int* v) = 0;
    virtual HRESULT get_MaximumBufferLevel(int* v) = 0;
    virtual HRESULT get_TwoPassVBREnabled(int* v) = 0;
    virtual HRESULT get_TwoPassVBRBias(int* v) = 0;
    virtual HRESULT get_TwoPassVBRMaxSection(int* v) = 0;
    virtual HRESULT get_TwoPassVBRMinSection(int* v) = 0;
    virtual HRESULT get_Mode(int* v) = 0;
    virtual HRESULT get_EndUsage(int* v) = 0;
    virtual HRESULT get_Sharpness(int* v) = 0;
    // Copies the name with its terminator into the caller's buffer *name of `size` bytes;
    // E_INVALIDARG (and an empty text when there is room for one) when it does not fit.
    virtual HRESULT get_FirstPassFile(char** name, int size) = 0;
    virtual HRESULT get_DeleteFirstPassFile(int* v) = 0;
    virtual HRESULT get_Similarity(int*) = 0;
    virtual HRESULT get_lastTimeEncoded(long long*) = 0;
    virtual HRESULT set_PreviewIndex(int stream) = 0;
    virtual HRESULT get_StreamEncoderInfo(int stream, bool* shared) = 0;
};

struct IVP62Glint8E2 : IVP62Glint8E {
    virtual HRESULT set_KeyFrameInterval(int ms) = 0;
    virtual HRESULT get_KeyFrameInterval(int* ms) = 0;
    virtual HRESULT set_TargetBitRateDynamic(int stream, int kbps, bool keyNow) = 0;
    virtual HRESULT set_OutputFrameRateDynamic(int, int percent) = 0;
    virtual HRESULT get_EncoderFramerateCurr(double& fps) = 0;
    virtual HRESULT get_EncoderFramerateAvg(double& fps) = 0;
    virtual HRESULT get_EncoderDroppedFrameCurr(double& frames) = 0;
    virtual HRESULT get_EncoderDroppedFrameAvg(double& frames) = 0;
};

struct IVP62Glint8Prop : IUnknown {
    virtual HRESULT set_PropSettings(Config* settings) = 0;
    // The record as it stands, in a copy the filter owns until the next call.
    virtual HRESULT get_PropSettings(Config** settings) = 0;
    virtual HRESULT set_PropDirty(int dirty) = 0;
    virtual HRESULT get_PropDirty(int* dirty) = 0;
};

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IVP62Glint8E, brixds::IID_VP62Glint8E);
KAZE_INTERFACE_ID(brixds::IVP62Glint8E2, brixds::IID_VP62Glint8E2);
KAZE_INTERFACE_ID(brixds::IVP62Glint8Prop, brixds::IID_VP62Glint8Prop);
