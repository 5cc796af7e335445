// The engine's session error codes: what a failed step of a preview or an encoding session returns
// (or throws as a long), and what MessageOnError (error_table.cpp) turns into the title and message
// the user sees. One name per code, so the graph builders, the table and the front ends that react
// to a code speak of the same failure.
//
// Contract: constants only; any thread.
#pragma once

#include "base/com/com_base.h"

namespace TWCore {

enum SessionError : HRESULT {
    kEncoderError = -101,
    kDVCameraError = -102,
    kGraphError = -103,
    kDVDeviceError = -104,
    kChainFilterError = -105,
    kNellymoserError = -106,
    kMp3Error = -107,
    kMuxError = -108,
    kResamplerError = -109,
    kCropError = -110,
    kResizeError = -111,
    kFileError = -112,
    kRenameError = -113,
    kVideoDeviceError = -114,
    kAudioDeviceError = -115,
    kCaptureDeviceError = -116,
    kTimecodeError = -117,
    kNoVideoDevice = -118,
    kNoAudioDevice = -119,
    kVideoFormatError = -120,
    kAudioFormatError = -121,
    kVideoSizeOrRateError = -122,
    kVideoSizesError = -123,
    kVP6BitrateError = -124,
    kH264SizeAndRateError = -125,
    kH264BitrateError = -126,
    kH264FrameRateError = -127,
    kH264ProfileError = -128,
    kH264LevelError = -129,
    kAacError = -130,
    kAacSettingsError = -131,
    kServerError = -132,
    kStreamError = -133,
    kDiskFullError = -134,
    kDiskFullStreamingError = -135,
    kWrongTimestampError = -136,
    kH264InternalError = -137,
    kFpsControllerError = -138,
    kNoOutputError = -139,
    kMpegSourceError = -140,
    kAudioSourceSettingsError = -141,
    kVideoSourceSettingsError = -142,
    kPropertiesError = -143,
    kNoPropertyPageError = -144,
};

}  // namespace TWCore
