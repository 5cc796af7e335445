// MessageOnError: the session error codes -101 to -144 as the title and message the user sees.
#include <cstdio>
#include <cwchar>

#include "base/assertion.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace TWCore {

namespace {

struct tErrorRow {
    HRESULT code;
    const wchar_t* title;
    const wchar_t* message;
};

// Rows whose texts stand as they are; the codes with arguments are composed below.
constexpr tErrorRow kFixedRows[] = {
    {-101, L"Problem with video encoder.", L"There is a problem with the video encoder."},
    {-102, L"Problem with your DV camera.",
     L"Please verify that your DV camera is turned on, plugged in and is working properly."},
    {-103, L"Problem using DirectShow.", L"Please verify that you have DirectShow 9 or later installed."},
    {-104, L"Problem with DV Device.",
     L"Please verify that your DV Device is working properly and is not already in use."},
    {-105, L"Problem with video capture device.",
     L"Please verify that the video capture device is working correctly and is not already in use."},
    {-106, L"Problem with NellyMoser audio codec.", L"There is a problem with the NellyMoser audio codec."},
    {-107, L"Problem with MP3 audio output.", L"There is a problem with the MP3 audio codec."},
    {-108, L"Problem producing FLV formatted output.", L""},
    {-109, L"Problem re-sampling audio output.", L"Please try using a different sample rate."},
    {-110, L"Invalid or disallowed cropping settings.", L"Try changing your crop settings."},
    {-111, L"Invalid or disallowed resize settings.", L"Try changing your resize settings."},
    {-112, L"Problem creating output file.",
     L"Could not create output file. Please check that the path is valid and the file is not in use by any "
     L"other application."},
    {-114, L"Problem with video capture device.",
     L"Please verify that the video capture device is working correctly and is not already in use."},
    {-115, L"Problem with audio capture device.",
     L"Please verify that the audio capture device is working correctly and is not already in use."},
    {-116, L"Problem with video or audio capture device.",
     L"Please verify that both video and audio devices are working correctly and are not already in use."},
    {-117, L"Problem with timecode filter.",
     L"There is a problem with your source filter or the timecode reader filter."},
    {-118, L"Video capture device not selected.", L"Please select video capture device connected to your system."},
    {-119, L"Audio capture device not selected.", L"Please select audio capture device connected to your system."},
    {-120, L"Video format not supported.",
     L"Video format provided by video capture device is not supported by this application."},
    {-121, L"Audio format not supported.",
     L"Audio format provided by audio capture device is not supported by this application."},
    {-122, L"Video size or frame rate not supported.",
     L"Either selected video size or framerate is not supported by device. Please change video size or framerate "
     L"value."},
    {-123, L"Unexpected problem encountered.", L"Video sizes provided by the device not supported."},
    {-124, L"Invalid VP6 Bit Rate.",
     L"The bit rate is not supported. Please enter a valid video bit rate (1-20000 Kbps)."},
    {-125, L"Invalid H.264 Encoder Setting.",
     L"This combination of video size and framerate is not supported for the specified H.264 level."},
    {-128, L"Invalid H.264 Encoder Setting.", L"The specified H.264 profile is not supported."},
    {-130, L"Problem with AAC Encoder.", L"AAC Encoder does not exist."},
    {-131, L"Problem with AAC Encoder.", L"These settings are not supported by the AAC encoder."},
    {-134, L"Sufficient space not available on the disk.",
     L"Encoding to file stopped. Space available on the disk is not sufficient to store the file."},
    {-135, L"Sufficient space not available on the disk.",
     L"Encoding to file stopped. Space available on the disk is not sufficient to store the file. Continuing "
     L"streaming to the server."},
    {-136, L"Problem with capture device.", L"Incorrect samples given by the device. Stopping encoding session."},
    {-137, L"Problem with video capture device.",
     L"Video size/frame rate given by device does not fall under the limits of selected H264 level. Please try "
     L"using higher H264 level."},
    {-138, L"Error adding FPS Controller filter.", L"Error adding FPS Controller filter."},
    {-140, L"Problem with MPEG source.",
     L"Please ensure that the necessary filters required to run MPEG source are present. Please try again after "
     L"re-starting your device."},
    {-141, L"Audio Source Filter does not support the requested audio settings.",
     L"Please provide the settings (channels/samplerate) acceptable to the audio source."},
    {-142, L"Video Source Filter does not support the requested video settings.",
     L"Please provide the settings (fps/input size) acceptable to the video source."},
    {-143, L"Problem showing device properties. Please try again", L"Device Settings"},
    {-144, L"Problem showing device properties. The device does not expose any property pages.", L"Device Settings"},
};

constexpr const wchar_t* kLevelText =
    L"The combination of video bit rate, frame rate and size in one or more video settings is not supported for "
    L"selected H.264 level.";

std::wstring number(const wchar_t* format, double value) {
    wchar_t buffer[64];
    const int n = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], format, value);
    return n > 0 ? std::wstring(buffer, size_t(n)) : std::wstring();
}

}  // namespace

void TidewellCore::MessageOnError(HRESULT code, const tErrorDetail& detail) {
    if (code == S_OK || code == S_FALSE || code == E_FAIL) return;

    std::wstring title;
    std::wstring message;
    bool known = true;
    // Outside texts (file, server and stream names) are only ever concatenated, never used as a
    // format, so a "%" in them is printed as it stands.
    switch (code) {
    case -113:
        title = L"Problem renaming existing file.";
        message = L"Unable to rename existing file " + detail.text +
                  L" . Close any program that might be using the file and try again.";
        break;
    case -126:
        title = L"Invalid H.264 Encoder Setting.";
        if (!detail.maxBitrate) WriteToLog(__FILE__, __LINE__, "pMaxBitrate");
        message = detail.maxBitrate ? L"The bit rate is not supported. Please enter a valid video bit rate (1-" +
                                          std::to_wstring(*detail.maxBitrate) + L" Kbps)."
                                    : L"The bit rate is not supported. Please enter a valid video bit rate.";
        break;
    case -127:
        title = L"Invalid H.264 Encoder Setting.";
        if (!detail.frameRate) WriteToLog(__FILE__, __LINE__, "pFrameRate");
        message = detail.frameRate
                      ? L"For the specified H.264 level and the frame size, the maximum possible frame rate is " +
                            number(L"%.2f", *detail.frameRate) + L".Please select a valid frame rate."
                      : L"The frame rate is not supported for the specified H.264 level and the frame size. Please "
                        L"select a valid frame rate.";
        break;
    case -129:
        title = L"Invalid H.264 Encoder Setting.";
        if (!detail.level) WriteToLog(__FILE__, __LINE__, "pNearestLevel");
        if (!detail.level || *detail.level < 0.0f)
            message = kLevelText;  // no level carries the settings: no number to offer
        else if (H264LevelIndex(*detail.level) == 1)
            message = std::wstring(kLevelText) + L" The nearest level that supports these settings is 1b.";
        else
            message = std::wstring(kLevelText) + L" The nearest level that supports these settings is " +
                      number(L"%.1f", *detail.level) + L" .";
        break;
    case -132:
        title = L"Problem with " + detail.text + L" Server.";
        message = L"Failure to connect to " + detail.text +
                  L" server. Please verify that your Server URL and application name are valid and that your "
                  L"Internet connection is working and retry.";
        break;
    case -133:
        title = L"Problem publishing at " + detail.text + L" Server.";
        if (detail.count == L"1")
            message = L"Unable to publish " + detail.streams +
                      L" stream either due to Network Problem at server, the stream name being used is busy, or you "
                      L"are not authorized to publish to this server. Please check the network connection with "
                      L"server, try publishing with other stream name, or contact your Orvo administrator for help.";
        else
            message = L"Unable to publish " + detail.streams +
                      L" streams either due to Network Problem at server, the stream names being used are busy, or "
                      L"you are not authorized to publish to this server. Please check the network connection with "
                      L"server, try publishing with other stream names, or contact your Orvo administrator for help.";
        break;
    case -139:
        if (m_bDisconnected) {
            title = L"Disconnected from Orvo Server.";
            message = L"Stopping encoding session. Connection has been broken between TOLV and Orvo servers.";
        } else {
            title = L"Re-connection attempts expired.";
            message = L"Stopping encoding session. Re-connection attempts to Orvo servers have expired.";
        }
        break;
    default:
        known = false;
        for (const tErrorRow& row : kFixedRows) {
            if (row.code == code) {
                title = row.title;
                message = row.message;
                known = true;
                break;
            }
        }
        break;
    }

    if (!known) {
        title = L"Unknown Error Occurred.";
        message = L"Device may be already in use or not working.";
        LogString(velkor::common::TWString<wchar_t>().Format(L"Error code = 0x%x. ", unsigned(code)) + message);
    }
    if (!title.empty() || !message.empty())
        SendStatus(Status::kDShowEvent, Status::kError, SafeText(title), SafeText(message));
}

}  // namespace TWCore
