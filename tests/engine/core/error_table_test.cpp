// The session error table: every code's title and message, the silent and unknown codes, and the
// codes whose texts take arguments.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine_test_support.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace {

using engine_test::RecordingSink;
namespace Status = TWCore::Status;

using engine_test::CorePtr;

struct Row {
    HRESULT code;
    const wchar_t* title;
    const wchar_t* message;
};

const std::wstring kVideoDevice =
    L"Please verify that the video capture device is working correctly and is not already in use.";
const std::wstring kLevel =
    L"The combination of video bit rate, frame rate and size in one or more video settings is not supported for "
    L"selected H.264 level.";

// The texts exactly as the user reads them.
const Row kRows[] = {
    {-101, L"Problem with video encoder.", L"There is a problem with the video encoder."},
    {-102, L"Problem with your DV camera.",
     L"Please verify that your DV camera is turned on, plugged in and is working properly."},
    {-103, L"Problem using DirectShow.", L"Please verify that you have DirectShow 9 or later installed."},
    {-104, L"Problem with DV Device.",
     L"Please verify that your DV Device is working properly and is not already in use."},
    {-105, L"Problem with video capture device.", kVideoDevice.c_str()},
    {-106, L"Problem with NellyMoser audio codec.", L"There is a problem with the NellyMoser audio codec."},
    {-107, L"Problem with MP3 audio output.", L"There is a problem with the MP3 audio codec."},
    {-108, L"Problem producing FLV formatted output.", L""},
    {-109, L"Problem re-sampling audio output.", L"Please try using a different sample rate."},
    {-110, L"Invalid or disallowed cropping settings.", L"Try changing your crop settings."},
    {-111, L"Invalid or disallowed resize settings.", L"Try changing your resize settings."},
    {-112, L"Problem creating output file.",
     L"Could not create output file. Please check that the path is valid and the file is not in use by any other "
     L"application."},
    {-114, L"Problem with video capture device.", kVideoDevice.c_str()},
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
     L"Video size/frame rate given by device does not fall under the limits of selected H264 level. Please try using "
     L"higher H264 level."},
    {-138, L"Error adding FPS Controller filter.", L"Error adding FPS Controller filter."},
    {-139, L"Re-connection attempts expired.",
     L"Stopping encoding session. Re-connection attempts to Orvo servers have expired."},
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

class ErrorTableTest : public ::testing::Test {
protected:
    // The one error status a report sent; fails when it sent anything else.
    engine_test::Status Report(HRESULT code, const TWCore::tErrorDetail& detail = {}) {
        sink.take();
        core->MessageOnError(code, detail);
        auto statuses = sink.take();
        EXPECT_EQ(statuses.size(), 1u) << code;
        if (statuses.size() != 1) return {};
        EXPECT_EQ(statuses[0].category, Status::kDShowEvent);
        EXPECT_EQ(statuses[0].event, Status::kError);
        return statuses[0];
    }

    RecordingSink sink;
    CorePtr core{new TWCore::TidewellCore(&sink)};
};

}  // namespace

// Catches: a text changed from what users and front ends expect, or a code falling to "unknown".
TEST_F(ErrorTableTest, EveryFixedRow) {
    for (const Row& row : kRows) {
        const auto s = Report(row.code);
        EXPECT_EQ(s.text1, row.title) << row.code;
        EXPECT_EQ(s.text2, row.message) << row.code;
    }
}

// Catches: success codes shown as errors, and unknown codes shown with their number to the user.
TEST_F(ErrorTableTest, SilentAndUnknownCodes) {
    for (HRESULT code : {HRESULT(0), HRESULT(1), E_FAIL}) {
        core->MessageOnError(code);
        EXPECT_TRUE(sink.take().empty()) << code;
    }
    for (const auto& [code, hex] : std::vector<std::pair<HRESULT, std::wstring>>{
             {-100, L"ffffff9c"}, {-145, L"ffffff6f"}, {E_NOTIMPL, L"80004001"}, {2, L"2"}}) {
        core->MessageOnError(code);
        const auto statuses = sink.take();
        ASSERT_EQ(statuses.size(), 3u) << code;
        EXPECT_EQ(statuses[0].event, Status::kFileLog);
        EXPECT_EQ(statuses[1].event, Status::kDisplayLog);
        EXPECT_NE(statuses[1].text1.find(L" : Error code = 0x" + hex +
                                         L". Device may be already in use or not working."),
                  std::wstring::npos)
            << statuses[1].text1;
        EXPECT_EQ(statuses[2].text1, L"Unknown Error Occurred.");
        EXPECT_EQ(statuses[2].text2, L"Device may be already in use or not working.");
    }
}

// Catches: arguments in the wrong place, a number printed where none was found, outside text used
// as a format.
TEST_F(ErrorTableTest, CodesWithArguments) {
    auto s = Report(-113, TWCore::tErrorDetail::File(L"/tmp/%s%n.flv"));
    EXPECT_EQ(s.text1, L"Problem renaming existing file.");
    EXPECT_EQ(s.text2, L"Unable to rename existing file /tmp/%s%n.flv . Close any program that might be using the "
                       L"file and try again.");

    s = Report(-126, TWCore::tErrorDetail::MaxBitrate(14000));
    EXPECT_EQ(s.text2, L"The bit rate is not supported. Please enter a valid video bit rate (1-14000 Kbps).");
    s = Report(-127, TWCore::tErrorDetail::FrameRate(29.97f));
    EXPECT_EQ(s.text2, L"For the specified H.264 level and the frame size, the maximum possible frame rate is "
                       L"29.97.Please select a valid frame rate.");

    s = Report(-129, TWCore::tErrorDetail::Level(1.6f));
    EXPECT_EQ(s.text2, kLevel + L" The nearest level that supports these settings is 1b.");
    s = Report(-129, TWCore::tErrorDetail::Level(3.1f));
    EXPECT_EQ(s.text2, kLevel + L" The nearest level that supports these settings is 3.1 .");
    for (const auto& detail : {TWCore::tErrorDetail::Level(-1.0f), TWCore::tErrorDetail{}}) {
        s = Report(-129, detail);
        EXPECT_EQ(s.text2, kLevel);
    }

    s = Report(-132, TWCore::tErrorDetail::Server(L"Backup"));
    EXPECT_EQ(s.text1, L"Problem with Backup Server.");
    EXPECT_EQ(s.text2, L"Failure to connect to Backup server. Please verify that your Server URL and application "
                       L"name are valid and that your Internet connection is working and retry.");

    s = Report(-133, TWCore::tErrorDetail::Publish(L"Primary", L"live1", L"1"));
    EXPECT_EQ(s.text1, L"Problem publishing at Primary Server.");
    EXPECT_EQ(s.text2,
              L"Unable to publish live1 stream either due to Network Problem at server, the stream name being used is "
              L"busy, or you are not authorized to publish to this server. Please check the network connection with "
              L"server, try publishing with other stream name, or contact your Orvo administrator for help.");
    s = Report(-133, TWCore::tErrorDetail::Publish(L"Primary", L"live1, live2?token=t0k", L"2"));
    EXPECT_EQ(s.text2,
              L"Unable to publish live1, live2?token=*** streams either due to Network Problem at server, the stream "
              L"names being used are busy, or you are not authorized to publish to this server. Please check the "
              L"network connection with server, try publishing with other stream names, or contact your Orvo "
              L"administrator for help.");

    core->NotifyReconnectExpire("rtmp://127.0.0.1/live", true);
    s = Report(-139);
    EXPECT_EQ(s.text1, L"Disconnected from Orvo Server.");
    EXPECT_EQ(s.text2, L"Stopping encoding session. Connection has been broken between TOLV and Orvo servers.");
    core->NotifyReconnectExpire("rtmp://127.0.0.1/live", false);
    EXPECT_EQ(Report(-139).text1, L"Re-connection attempts expired.");
}
