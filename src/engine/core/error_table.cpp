// MessageOnError: the session error codes -101 to -144 as the title and message the user sees.
#include <cstdio>
#include <cwchar>

#include "base/system/assertion.h"
#include "engine/core/session_errors.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace TWCore {

namespace {

// Turns a session error code and its tErrorDetail into a title and a message and sends the pair to
// the front end as an error status. Codes whose text needs a name, a number or the connection
// state have their own case in the switch of MessageOnError, which puts the text together from
// literals and the detail. The other codes fall to the default branch, which looks them up in
// kFixedRows. A code found in neither place gets a general text, and its number goes to the log.
// Nothing is stored between calls; the only engine state read is m_bDisconnected.
struct tErrorRow {
    // The key of the search, which stops at the first match, so a second row with the same code
    // would never be shown. A row for a code that has its own case in MessageOnError would not be
    // reached either.
    HRESULT code;
    // Title and message point at string literals, which live as long as the program, so the rows
    // own nothing and can be constexpr. A row built from a temporary string would leave a dangling
    // pointer.
    const wchar_t* title;
    // May be empty: the row for kMuxError has a title only, and it is still sent because one
    // non-empty text is enough.
    const wchar_t* message;
};

// Rows whose texts stand as they are; the codes with arguments are composed below.
constexpr tErrorRow kFixedRows[] = {
    {kEncoderError, L"Problem with video encoder.", L"There is a problem with the video encoder."},
    {kDVCameraError, L"Problem with your DV camera.",
     L"Please verify that your DV camera is turned on, plugged in and is working properly."},
    {kGraphError, L"Problem using DirectShow.", L"Please verify that you have DirectShow 9 or later installed."},
    {kDVDeviceError, L"Problem with DV Device.",
     L"Please verify that your DV Device is working properly and is not already in use."},
    {kChainFilterError, L"Problem with video capture device.",
     L"Please verify that the video capture device is working correctly and is not already in use."},
    {kNellymoserError, L"Problem with NellyMoser audio codec.", L"There is a problem with the NellyMoser audio codec."},
    {kMp3Error, L"Problem with MP3 audio output.", L"There is a problem with the MP3 audio codec."},
    {kMuxError, L"Problem producing FLV formatted output.", L""},
    {kResamplerError, L"Problem re-sampling audio output.", L"Please try using a different sample rate."},
    {kCropError, L"Invalid or disallowed cropping settings.", L"Try changing your crop settings."},
    {kResizeError, L"Invalid or disallowed resize settings.", L"Try changing your resize settings."},
    {kFileError, L"Problem creating output file.",
     L"Could not create output file. Please check that the path is valid and the file is not in use by any "
     L"other application."},
    {kVideoDeviceError, L"Problem with video capture device.",
     L"Please verify that the video capture device is working correctly and is not already in use."},
    {kAudioDeviceError, L"Problem with audio capture device.",
     L"Please verify that the audio capture device is working correctly and is not already in use."},
    {kCaptureDeviceError, L"Problem with video or audio capture device.",
     L"Please verify that both video and audio devices are working correctly and are not already in use."},
    {kTimecodeError, L"Problem with timecode filter.",
     L"There is a problem with your source filter or the timecode reader filter."},
    {kNoVideoDevice, L"Video capture device not selected.", L"Please select video capture device connected to your system."},
    {kNoAudioDevice, L"Audio capture device not selected.", L"Please select audio capture device connected to your system."},
    {kVideoFormatError, L"Video format not supported.",
     L"Video format provided by video capture device is not supported by this application."},
    {kAudioFormatError, L"Audio format not supported.",
     L"Audio format provided by audio capture device is not supported by this application."},
    {kVideoSizeOrRateError, L"Video size or frame rate not supported.",
     L"Either selected video size or framerate is not supported by device. Please change video size or framerate "
     L"value."},
    {kVideoSizesError, L"Unexpected problem encountered.", L"Video sizes provided by the device not supported."},
    {kVP6BitrateError, L"Invalid VP6 Bit Rate.",
     L"The bit rate is not supported. Please enter a valid video bit rate (1-20000 Kbps)."},
    {kH264SizeAndRateError, L"Invalid H.264 Encoder Setting.",
     L"This combination of video size and framerate is not supported for the specified H.264 level."},
    {kH264ProfileError, L"Invalid H.264 Encoder Setting.", L"The specified H.264 profile is not supported."},
    {kAacError, L"Problem with AAC Encoder.", L"AAC Encoder does not exist."},
    {kAacSettingsError, L"Problem with AAC Encoder.", L"These settings are not supported by the AAC encoder."},
    {kDiskFullError, L"Sufficient space not available on the disk.",
     L"Encoding to file stopped. Space available on the disk is not sufficient to store the file."},
    {kDiskFullStreamingError, L"Sufficient space not available on the disk.",
     L"Encoding to file stopped. Space available on the disk is not sufficient to store the file. Continuing "
     L"streaming to the server."},
    {kWrongTimestampError, L"Problem with capture device.", L"Incorrect samples given by the device. Stopping encoding session."},
    {kH264InternalError, L"Problem with video capture device.",
     L"Video size/frame rate given by device does not fall under the limits of selected H264 level. Please try "
     L"using higher H264 level."},
    {kFpsControllerError, L"Error adding FPS Controller filter.", L"Error adding FPS Controller filter."},
    {kMpegSourceError, L"Problem with MPEG source.",
     L"Please ensure that the necessary filters required to run MPEG source are present. Please try again after "
     L"re-starting your device."},
    {kAudioSourceSettingsError, L"Audio Source Filter does not support the requested audio settings.",
     L"Please provide the settings (channels/samplerate) acceptable to the audio source."},
    {kVideoSourceSettingsError, L"Video Source Filter does not support the requested video settings.",
     L"Please provide the settings (fps/input size) acceptable to the video source."},
    {kPropertiesError, L"Problem showing device properties. Please try again", L"Device Settings"},
    {kNoPropertyPageError, L"Problem showing device properties. The device does not expose any property pages.", L"Device Settings"},
};

// Shared by the three forms of the level message. It ends without a space, so each text appended
// to it has to begin with one.
constexpr const wchar_t* kLevelText =
    L"The combination of video bit rate, frame rate and size in one or more video settings is not supported for "
    L"selected H.264 level.";

// Prints one value with the caller's format, which must hold exactly one floating-point
// conversion. With L"%.2f", 29.97 gives "29.97"; a level of 3.1 held as a float widens to a double
// slightly off 3.1, and L"%.1f" rounds it back to "3.1".
std::wstring number(const wchar_t* format, double value) {
    wchar_t buffer[64];
    // swprintf takes the size in wide characters, not bytes, hence the division. Unlike snprintf
    // it returns a negative value when the text does not fit, not the length that would have been
    // needed.
    const int n = std::swprintf(buffer, sizeof buffer / sizeof buffer[0], format, value);
    // A failed or empty conversion yields an empty string, so the message is still sent, only
    // without its number. The check also keeps a negative n from being turned into a huge length.
    return n > 0 ? std::wstring(buffer, size_t(n)) : std::wstring();
}

}  // namespace

// Picks the texts by code, then sends them once at the end. The detail is read only by the cases
// that need it, so a caller reporting a fixed-text code can leave its fields unset.
void TidewellCore::MessageOnError(HRESULT code, const tErrorDetail& detail) {
    // The two success codes and the plain E_FAIL produce no message at all. A step that fails with
    // E_FAIL therefore shows the user nothing through this call; it needs a code of its own to be
    // seen.
    if (code == S_OK || code == S_FALSE || code == E_FAIL) return;

    std::wstring title;
    std::wstring message;
    // Stays true for the codes with their own case; only the default branch clears it, and a
    // matching row sets it again.
    bool known = true;
    // Outside texts (file, server and stream names) are only ever concatenated, never used as a
    // format, so a "%" in them is printed as it stands.
    switch (code) {
    // Here detail.text is the name of the file that could not be renamed.
    case kRenameError:
        title = L"Problem renaming existing file.";
        message = L"Unable to rename existing file " + detail.text +
                  L" . Close any program that might be using the file and try again.";
        break;
    case kH264BitrateError:
        title = L"Invalid H.264 Encoder Setting.";
        // A missing maximum is logged and does not stop the report: the message is then given
        // without the range. With a maximum of 14000 the text ends in "(1-14000 Kbps).".
        if (!detail.maxBitrate) WriteToLog(__FILE__, __LINE__, "pMaxBitrate");
        message = detail.maxBitrate ? L"The bit rate is not supported. Please enter a valid video bit rate (1-" +
                                          std::to_wstring(*detail.maxBitrate) + L" Kbps)."
                                    : L"The bit rate is not supported. Please enter a valid video bit rate.";
        break;
    case kH264FrameRateError:
        title = L"Invalid H.264 Encoder Setting.";
        // Handled like the bit rate: the absence is logged, and the wording without a number is
        // used. The test also guards the dereference below.
        if (!detail.frameRate) WriteToLog(__FILE__, __LINE__, "pFrameRate");
        message = detail.frameRate
                      ? L"For the specified H.264 level and the frame size, the maximum possible frame rate is " +
                            number(L"%.2f", *detail.frameRate) + L".Please select a valid frame rate."
                      : L"The frame rate is not supported for the specified H.264 level and the frame size. Please "
                        L"select a valid frame rate.";
        break;
    case kH264LevelError:
        title = L"Invalid H.264 Encoder Setting.";
        if (!detail.level) WriteToLog(__FILE__, __LINE__, "pNearestLevel");
        // The order of the tests matters: a missing level must be caught before it is
        // dereferenced, and a negative one before it is given to H264LevelIndex or printed as a
        // level.
        if (!detail.level || *detail.level < 0.0f)
            message = kLevelText;  // no level carries the settings: no number to offer
        else if (H264LevelIndex(*detail.level) == 1)
            message = std::wstring(kLevelText) + L" The nearest level that supports these settings is 1b.";
        else
            message = std::wstring(kLevelText) + L" The nearest level that supports these settings is " +
                      number(L"%.1f", *detail.level) + L" .";
        break;
    // Here detail.text is the server's name, used in both the title and the message.
    case kServerError:
        title = L"Problem with " + detail.text + L" Server.";
        message = L"Failure to connect to " + detail.text +
                  L" server. Please verify that your Server URL and application name are valid and that your "
                  L"Internet connection is working and retry.";
        break;
    case kStreamError:
        title = L"Problem publishing at " + detail.text + L" Server.";
        // Tested before the stream count, so a server limited to one stream gets this explanation
        // for one failed stream and for several. Otherwise the text would blame the network, a
        // busy name or missing rights.
        if (detail.oneStream)
            message = L"Unable to publish " + detail.streams + (detail.count == L"1" ? L" stream: the " : L" streams: the ") +
                      detail.text +
                      L" server carries one stream per connection, so it receives only the first stream of a "
                      L"multi-bit-rate session.";
        else if (detail.count == L"1")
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
    // EventLoopPass reports this code once both servers and the file output are down.
    case kNoOutputError:
        // The flag tells a connection that was broken from reconnection attempts that ran out;
        // both end the session, but the user is told which one happened.
        if (m_bDisconnected) {
            title = L"Disconnected from Orvo Server.";
            message = L"Stopping encoding session. Connection has been broken between TOLV and Orvo servers.";
        } else {
            title = L"Re-connection attempts expired.";
            message = L"Stopping encoding session. Re-connection attempts to Orvo servers have expired.";
        }
        break;
    default:
        // Assume the code is unknown until a row matches. The search is linear, which is enough
        // for a short table read only when an error is reported.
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

    // The user sees only a general text, so the number is kept in the log, where it can be looked
    // up. The cast to unsigned suits %x: a code of -200 is printed as 0xffffff38.
    if (!known) {
        title = L"Unknown Error Occurred.";
        message = L"Device may be already in use or not working.";
        // Only the number goes through the format; the message is appended afterwards, so its
        // characters are never read as conversions.
        LogString(velkor::common::TWString<wchar_t>().Format(L"Error code = 0x%x. ", unsigned(code)) + message);
    }
    // Each branch above sets a title, so the test holds for all of them; a new case that leaves
    // both texts empty would send nothing. Both texts pass through SafeText on their way out.
    if (!title.empty() || !message.empty())
        SendStatus(Status::kDShowEvent, Status::kError, SafeText(title), SafeText(message));
}

}  // namespace TWCore
