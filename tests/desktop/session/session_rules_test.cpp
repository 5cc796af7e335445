// Start's checks over the settings panel's values, the status indicator and the DVR command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/session/session_status.h"
#include "desktop/session/start_checks.h"
#include "settings/server_names.h"

namespace {

using StartChecks::Focus;
using StartChecks::Input;
using StartChecks::Outcome;
using StartChecks::StreamRow;

// An existing folder: the checks only look whether a file's folder exists, they create nothing.
std::wstring Folder() {
    // The trailing slashes go because the expected paths below are joined with L"/" and the length
    // cases count exactly one separator. The size test keeps a bare "/" from becoming an empty
    // string.
    std::string folder = testing::TempDir();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Widens byte by byte, which presumes an ASCII temp path.
    return std::wstring(folder.begin(), folder.end());
}

// The tag replacer handed to the checks through Input::replaceTags. The index is zero-based and
// the tag's value starts at 1, so k = 0 turns "out%i.flv" into "out1.flv". The search resumes at
// the replaced spot; the digits put there cannot form a new "%i", so the loop ends.
std::wstring Tags(const std::wstring& name, size_t k) {
    std::wstring out = name;
    for (size_t at = out.find(L"%i"); at != std::wstring::npos; at = out.find(L"%i", at))
        out.replace(at, 2, std::to_wstring(k + 1));
    return out;
}

// VP6 video from a chosen camera in three 320x240 rows, MP3 sound, both outputs off.
Input Base(size_t rows = 3) {
    // A case changes only the fields it is about, so a refusal comes from that change and not from
    // the rest of the panel. Values for an output, such as the URL, are filled in already and
    // start to matter once the case turns that output on.
    Input in;
    in.videoOn = in.audioOn = true;
    in.videoFormat = 1;
    in.audioFormat = 1;
    in.videoDevice = L"cam";
    in.audioDevice = L"mic";
    in.inputWidth = 640;
    in.inputHeight = 480;
    // One row is one video stream, so the row count is also how many file names and stream names a
    // run has to produce.
    for (size_t i = 0; i < rows; ++i) in.streams.push_back({true, L"500", 320, 240});
    // The %i tag here and in streamText keeps the names of several rows apart. Without it, turning
    // on saving or streaming with three rows would be refused for duplicate names.
    in.fileName = L"out%i.flv";
    in.videoFolder = Folder();
    in.primaryUrl = L"rtmp://127.0.0.1/live";
    in.streamText = L"live%i";
    in.prefixes = {L"flv", L"mp4", L"raw"};
    in.replaceTags = Tags;
    return in;
}

// Corrections and refusals share one list, and the refusal is read from its end. An accepted run
// gives an empty title even if it showed a correction, which is why 641x481 can expect L"" below.
std::wstring Failure(const Outcome& out) { return out.ok || out.shown.empty() ? L"" : out.shown.back().title; }

// Both ends of the size range are tried just inside and just outside: 1920x1080 and 80x60 pass.
// 1921 is refused although rounding down would bring it to 1920, so the range is tested on the
// typed value, before odd sizes are evened. A zero side gets its own message instead of the range
// one.
TEST(StartChecks, VideoRowsAndDevices) {
    struct Case {
        int width, height;
        const wchar_t* failure;  // empty when Start goes on
    } cases[] = {{641, 481, L""},
                 {1920, 1080, L""},
                 {80, 60, L""},
                 {1921, 1080, L"Out of range output video size"},
                 {80, 59, L"Out of range output video size"},
                 {0, 240, L"Invalid output video size."}};
    for (const Case& c : cases) {
        Input in = Base(1);
        in.streams[0].width = c.width;
        in.streams[0].height = c.height;
        const Outcome out = StartChecks::Run(in);
        EXPECT_EQ(Failure(out), c.failure) << c.width << "x" << c.height;
    }
    // Only the second row is odd. It is rounded down, 641x481 to 640x480, and evenedRows holds its
    // zero-based index, 1, so a caller knows which row's fields to refresh. Width and height are
    // both corrected under a single notice, and the run still succeeds.
    Input in = Base(2);
    in.streams[1] = {true, L"300", 641, 481};
    Outcome out = StartChecks::Run(in);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.streams[1].width, 640);
    EXPECT_EQ(out.streams[1].height, 480);
    EXPECT_EQ(out.evenedRows, std::vector<size_t>{1});
    ASSERT_EQ(out.shown.size(), 1u);
    EXPECT_EQ(out.shown[0].text, L"Odd values of video height and width are not supported. Taking nearest even values.");

    // The whole text must be a positive number: "5a" is refused even though it begins with a valid
    // digit.
    for (const wchar_t* bitrate : {L"", L"0", L"-5", L"5a"}) {
        in = Base(1);
        in.streams[0].bitrate = bitrate;
        EXPECT_EQ(Failure(StartChecks::Run(in)), L"Invalid Video Bit Rate.") << bitrate;
    }
    in = Base(1);
    in.videoDevice.clear();
    out = StartChecks::Run(in);
    EXPECT_EQ(Failure(out), L"Video capture device not selected");
    EXPECT_EQ(out.shown.back().type, 6);
    in = Base(1);
    in.audioDevice.clear();
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Audio capture device not selected");
    in = Base(1);
    // The crop is switched on along with the bad value, so this covers a negative crop only while
    // cropping is in use.
    in.cropOn = true;
    in.cropTop = -1;
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Invalid Crop Value");
    in = Base(1);
    // This is the capture size, not a row's output size, and its message has a different title
    // from the one for a zero output side.
    in.inputHeight = 0;
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Invalid Video Size.");
}

TEST(StartChecks, FileLimits) {
    struct SizeCase {
        const wchar_t* text;
        bool ok;
    } sizes[] = {{L"99999", true}, {L"1", true}, {L"100000", false}, {L"0", false}, {L"12a", false}, {L"", false}};
    // Accepted sizes run from 1 to 99999, digits only; an empty field is refused like a zero.
    for (const SizeCase& c : sizes) {
        Input in = Base();
        in.saveOn = true;
        in.limitBySize = true;
        in.limitSizeText = c.text;
        const Outcome out = StartChecks::Run(in);
        EXPECT_EQ(out.ok, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(Failure(out), L"Invalid Value for Limit by Size");
            // The focus names the control to return the user to, so it is checked together with
            // the message.
            EXPECT_EQ(out.focus, Focus::LimitFileSize);
        }
    }
    struct DurationCase {
        const wchar_t *hours, *minutes;
        bool ok;
    } durations[] = {{L"0", L"0", false}, {L"", L"", false}, {L"0", L"60", false}, {L"1000", L"0", false},
                     {L"x", L"5", false}, {L"999", L"59", true}, {L"0", L"1", true}};
    // Hours may go up to 999 and minutes up to 59, and together they must come to at least one
    // minute. 0 h 0 min therefore fails though both fields are in range, and 0 h 1 min passes.
    for (const DurationCase& c : durations) {
        Input in = Base();
        in.saveOn = true;
        in.limitByDuration = true;
        in.limitHours = c.hours;
        in.limitMinutes = c.minutes;
        const Outcome out = StartChecks::Run(in);
        EXPECT_EQ(out.ok, c.ok) << c.hours << " h " << c.minutes << " min";
        if (!c.ok) {
            EXPECT_EQ(Failure(out), L"Inavlid Value for Limit by Duration");
            // The hours field gets the focus even when the minutes are the wrong part, as with 0 h
            // 60 min.
            EXPECT_EQ(out.focus, Focus::LimitDurHours);
        }
    }
}

TEST(StartChecks, FileNames) {
    Input in = Base();
    in.saveOn = true;
    // One name goes through several steps: the outer spaces are trimmed, .mp4 becomes .flv for VP6
    // with MP3, the video folder is put in front, and the tag is replaced per row.
    in.fileName = L"  clip%i.mp4 ";
    Outcome out = StartChecks::Run(in);
    ASSERT_TRUE(out.ok);
    const std::wstring folder = Folder();
    EXPECT_EQ(out.outputFileNames,
              (std::vector<std::wstring>{folder + L"/clip1.flv", folder + L"/clip2.flv", folder + L"/clip3.flv"}));
    EXPECT_TRUE(out.fileNameChanged);
    // The name meant for the panel keeps its %i tag and has no folder; only outputFileNames holds
    // the expanded full paths.
    EXPECT_EQ(out.fileName, L"clip%i.flv");
    ASSERT_EQ(out.shown.size(), 1u);
    EXPECT_EQ(out.shown[0].title, L"Changing the file extension");
    EXPECT_EQ(out.shown[0].text,
              L"The extension provided in the filename is not supported by audio/video codec, changing the file "
              L"extension to supported .flv extension.");
    EXPECT_TRUE(out.shown[0].toDisplay);

    in.videoFormat = 2;  // H.264
    // A full path is used as it stands, without the video folder in front. The extension is
    // matched without regard to case, so .F4V is kept as typed and no notice appears.
    in.fileName = folder + L"/clip%i.F4V";
    out = StartChecks::Run(in);
    ASSERT_TRUE(out.ok);
    EXPECT_TRUE(out.shown.empty());
    EXPECT_EQ(out.outputFileNames[0], folder + L"/clip1.F4V");

    struct Case {
        std::wstring name;
        const wchar_t* failure;
        const wchar_t* text;
    } cases[] = {
        {L"plain.flv", L"Invalid Output file name",
         L"On replacing tags in filename with their values, two or more files have the same name. Please use %i tag "
         L"in filename to prevent this from happening."},
        {L"   ", L"Invalid Output file name.", L"Filename cannot be empty."},
        {L"a:b%i.flv", L"Invalid output file name.",
         L"Filename cannot contain invalid characters(:) and the directory you are trying to store the file into "
         L"must exist."},
        {L"missing_folder/a%i.flv", L"Invalid output file name.",
         L"Filename cannot contain invalid characters(:) and the directory you are trying to store the file into "
         L"must exist."},
        {std::wstring(250, L'a') + L"%i.flv", L"Invalid output file name.",
         L"Filename cannot be invalid and absolute path of the file cannot exceed 255 characters."},
        {L"dir%i/", L"Invalid output file name.",
         L"Filename cannot be invalid and absolute path of the file cannot exceed 255 characters."},
    };
    // Three rows are in use, so "plain.flv" would name three files alike. "dir%i/" ends in a slash
    // and leaves no file name, which shares its message with a path that is too long.
    for (const Case& c : cases) {
        in = Base();
        in.saveOn = true;
        in.fileName = c.name;
        out = StartChecks::Run(in);
        EXPECT_EQ(Failure(out), c.failure) << std::string(c.name.begin(), c.name.end());
        if (!out.ok) {
            EXPECT_EQ(out.shown.back().text, c.text);
            EXPECT_EQ(out.focus, Focus::EditFile);
            // A refused run hands back no file names at all, so a caller cannot pick up a partial
            // list.
            EXPECT_TRUE(out.outputFileNames.empty());
        }
    }
    // With a limit on, 16 characters stay free for the pieces' time stamps.
    in = Base(1);
    in.saveOn = true;
    in.limitBySize = true;
    in.limitSizeText = L"10";
    // Folder, slash, letters and the four characters of ".flv" add up to exactly 240. With the 16
    // reserved that is 256, one over the limit of 255; the next case has 239 and just fits.
    in.fileName = std::wstring(240 - folder.size() - 1 - 4, L'a') + L".flv";
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Invalid output file name.");
    in.fileName = std::wstring(239 - folder.size() - 1 - 4, L'a') + L".flv";
    EXPECT_TRUE(StartChecks::Run(in).ok);
    // The typed path has 239 characters, but ".flv" in place of ".x" makes it 241, so the length
    // that counts is the one after the correction. The run is refused with the extension notice as
    // its last message.
    in.fileName = std::wstring(239 - folder.size() - 1 - 2, L'a') + L".x";
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Changing the file extension");
}

// Primary and backup count as the same server when they differ only in case or a trailing slash. A
// URL needs an rtmp-type scheme, "//", a host and a path after it; blanks, control characters and
// "#" are refused, while a port, a user part and a query are accepted.
TEST(StartChecks, ServerUrls) {
    struct Case {
        const wchar_t *primary, *backup;
        const wchar_t* failure;
    } cases[] = {
        {L"rtmp://host/live/", L"RTMP://HOST/live", L"Invalid Orvo URL's"},
        {L"http://host/live", L"", L"Invalid Primary Orvo URL"},
        {L"rtmp://host", L"", L"Invalid Primary Orvo URL"},
        {L"rtmp:/host/live", L"", L"Invalid Primary Orvo URL"},
        {L"rtmp://host/live", L"ftp://host/live", L"Invalid Backup Orvo URL"},
        {L"rtmp://ho st/live", L"", L"Invalid Primary Orvo URL"},
        {L"rtmp://host/li\x01ve", L"", L"Invalid Primary Orvo URL"},
        {L"rtmp://host/live#x", L"", L"Invalid Primary Orvo URL"},
        {L"", L"", L"Invalid Orvo Server specification."},
        {L"rtmpt://host:80/live", L"", L""},
        {L"rtmp://user:pw@host/live?x=1", L"rtmp://other/live", L""},
    };
    for (const Case& c : cases) {
        Input in = Base();
        in.streamOn = true;
        in.primaryUrl = c.primary;
        in.backupUrl = c.backup;
        const Outcome out = StartChecks::Run(in);
        EXPECT_EQ(Failure(out), c.failure) << std::wstring(c.primary).size();
    }
    // The URL from Base is valid, so the refusal comes from the name, which is empty once trimmed.
    Input in = Base();
    in.streamOn = true;
    in.streamText = L"   ";
    EXPECT_EQ(Failure(StartChecks::Run(in)), L"Invalid Orvo Stream name");
}

TEST(StartChecks, StreamNames) {
    // Built from the same prefixes as in Base and compared once with the literal text; the table
    // then uses it as the expected message.
    const std::wstring badName = ServerNames::InvalidStreamNameText({L"flv", L"mp4", L"raw"});
    EXPECT_EQ(badName,
              L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with "
              L"prefixes like \"flv:\", \"mp4:\" or \"raw:\". Please enter valid stream name.");
    // Names are matched to the three rows in order. An empty name counts only among the first
    // three: "a;b;c;" passes and "a;;b" fails. Uniqueness ignores what follows "?", so "live?t=%i"
    // still clashes after its tag is replaced. A colon is allowed once, after a known prefix in
    // either case, with a name behind it.
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> names;  // when accepted
        std::wstring failure;             // the message's text when refused
    } cases[] = {
        {L"a;b", {}, L"The number of stream names provided is less than the number of streams being published. "
                     L"Please provide names for all the streams being published, or use parameterized stream name"},
        {L"a;b;c;d", {L"a", L"b", L"c"}, L""},
        {L"a;b;c;", {L"a", L"b", L"c"}, L""},
        {L"a;;b", {}, L"One of the stream names is empty. Please enter valid stream names separated by a semicolon, "
                      L"or use parameterized stream name."},
        {L"a?x=1;a?x=2;c", {}, L"Two or more streams have the same name. Please provide valid and unique names for "
                               L"different streams, or use parameterized stream name."},
        {L"mp4:a;MP4:b;c ", {L"mp4:a", L"MP4:b", L"c"}, L""},
        {L"foo:a;b;c", {}, badName},
        {L"a:;b;c", {}, badName},
        {L"mp4:a:b;b;c", {}, badName},
        {L"my a;b;c", {}, badName},
        {L"a#1;b;c", {}, badName},
        {L"a\tb;b;c", {}, badName},
        {L"live%i", {L"live1", L"live2", L"live3"}, L""},
        {L"live?t=%i", {}, L"On replacing tags in stream name with their values, two or more streams have the same "
                           L"name. Please use %i tag in stream name to prevent this from happening."},
    };
    for (const Case& c : cases) {
        Input in = Base();
        in.streamOn = true;
        in.streamText = c.text;
        const Outcome out = StartChecks::Run(in);
        const std::wstring label(c.text);
        EXPECT_EQ(out.ok, c.failure.empty()) << std::string(label.begin(), label.end());
        if (out.ok) {
            EXPECT_EQ(out.streamNames, c.names);
        } else {
            EXPECT_EQ(out.shown.back().title, L"Invalid Orvo Stream name");
            EXPECT_EQ(out.shown.back().text, c.failure);
            // As with file names, a refusal returns no stream names.
            EXPECT_TRUE(out.streamNames.empty());
        }
    }
    // Surplus names do not stop the run or show a message; they only leave a log line, whose
    // wording follows the row count ("3 stream names", "1 stream name").
    Input in = Base();
    in.streamOn = true;
    in.streamText = L"a;b;c;d";
    EXPECT_EQ(StartChecks::Run(in).logLines,
              std::vector<std::wstring>{L"The number of stream names provided are more than the number of streams "
                                        L"being published. Considering only first 3 stream names."});
    in = Base(1);
    in.streamOn = true;
    in.streamText = L"a;b";
    EXPECT_EQ(StartChecks::Run(in).logLines,
              std::vector<std::wstring>{L"The number of stream names provided are more than the number of streams "
                                        L"being published. Considering only first 1 stream name."});
    // With video off there is one sound stream whatever the rows say. It takes the first name, and
    // the surplus "b" is not logged.
    in.videoOn = false;
    const Outcome soundOnly = StartChecks::Run(in);
    EXPECT_TRUE(soundOnly.logLines.empty());
    EXPECT_EQ(soundOnly.streamNames, std::vector<std::wstring>{L"a"});
}

// While video is on, its format alone decides the extension: format 1 stays .flv even with audio
// format 3. The audio format decides only when video is off, and with both off the result is .flv.
TEST(StartChecks, FileFormatAndDvrPrefix) {
    struct Case {
        bool video;
        int videoFormat;
        bool audio;
        int audioFormat;
        const wchar_t* extension;
    } cases[] = {{true, 2, true, 1, L".f4v"}, {true, 1, true, 3, L".flv"}, {false, 2, true, 4, L".f4v"},
                 {false, 0, true, 3, L".f4v"}, {false, 0, true, 2, L".flv"}, {false, 0, false, 3, L".flv"}};
    for (const Case& c : cases)
        EXPECT_EQ(StartChecks::FileExtension(c.video, c.videoFormat, c.audio, c.audioFormat), c.extension);

    const std::vector<std::wstring> prefixed{L"mp4:a", L"MP4:b"};
    EXPECT_FALSE(StartChecks::MP4PrefixWarning(prefixed, true, 2, true, 1));
    // A bare "mp4" without its colon is a name, not a prefix, and one such name among several is
    // enough for the warning.
    EXPECT_TRUE(StartChecks::MP4PrefixWarning({L"mp4:a", L"mp4"}, true, 2, true, 1));
    EXPECT_TRUE(StartChecks::MP4PrefixWarning({L"flv:a"}, false, 2, true, 3));
    // This does not follow the file extension: video format 1 with audio format 3 writes .flv
    // above, yet the audio format alone brings the warning here.
    EXPECT_TRUE(StartChecks::MP4PrefixWarning({L"a"}, true, 1, true, 3));
    EXPECT_FALSE(StartChecks::MP4PrefixWarning({L"a"}, true, 1, true, 1));
}

TEST(SessionStatus, IndicatorTable) {
    using SessionStatus::Input;
    // In the connection columns 1 reads as connected and 2 as trying to reconnect, as the texts
    // show. Either one turns the button to "Disconnect" while streaming is on. The DVR button
    // needs streaming on and graph mode 1, so a server that is merely connected in mode 0 leaves
    // it off.
    struct Case {
        bool stream, save;
        int graphMode;
        const wchar_t* backup;
        int priConn, bakConn;
        bool priStreaming, bakStreaming, file;
        const wchar_t* picture;  // empty: hidden
        const wchar_t* text;
        const wchar_t* button;
        bool dvr;
    } cases[] = {
        {false, true, 1, L"", 0, 0, false, false, true, L"encoding", L"Encoding to file...", L"Connect", false},
        {true, true, 1, L"", 1, 0, true, false, true, L"encnstream", L"Encoding to file and Streaming to Primary...",
         L"Disconnect", true},
        {true, false, 1, L"rtmp://b/live", 1, 1, true, true, false, L"streaming", L"Streaming to Primary and Backup...",
         L"Disconnect", true},
        {true, false, 1, L"rtmp://b/live", 1, 2, true, false, false, L"streaming",
         L"Streaming to Primary and Attempting to reconnect to Backup...", L"Disconnect", true},
        {true, false, 1, L"rtmp://b/live", 2, 2, false, false, false, L"connected",
         L"Attempting to reconnect to Primary and Backup...", L"Disconnect", true},
        {true, false, 0, L"", 1, 0, false, false, false, L"connected", L"Connected", L"Disconnect", false},
        {false, false, 0, L"", 0, 0, false, false, false, L"", L"", L"Connect", false},
        // A stream switched off hides what the engine still says of its servers.
        {false, true, 1, L"rtmp://b/live", 1, 1, true, true, true, L"encoding", L"Encoding to file...", L"Connect",
         false},
    };
    for (const Case& c : cases) {
        Input in;
        in.streamOn = c.stream;
        in.saveOn = c.save;
        in.graphMode = c.graphMode;
        in.primaryUrl = L"rtmp://a/live";
        in.backupUrl = c.backup;
        in.primaryConnection = c.priConn;
        in.backupConnection = c.bakConn;
        in.primaryStreaming = c.priStreaming;
        in.backupStreaming = c.bakStreaming;
        in.fileActive = c.file;
        const SessionStatus::Indicator out = SessionStatus::Compute(in);
        const std::wstring label(c.text);
        // The picture is compared only when the indicator is visible; the text and both buttons
        // are checked in the hidden state too.
        EXPECT_EQ(out.visible, *c.picture != 0) << std::string(label.begin(), label.end());
        if (out.visible) {
            EXPECT_EQ(out.picture, c.picture);
        }
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.connectButtonText, c.button);
        EXPECT_EQ(out.dvrButtonEnabled, c.dvr);
    }
    // The same input is computed twice with only the graph mode changed, which shows that a
    // running session is what locks the streaming check box and the URLs.
    Input idle;
    idle.streamOn = true;
    SessionStatus::Indicator out = SessionStatus::Compute(idle);
    EXPECT_TRUE(out.streamCheckEnabled);
    EXPECT_TRUE(out.urlsEnabled);
    idle.graphMode = 1;
    out = SessionStatus::Compute(idle);
    EXPECT_FALSE(out.streamCheckEnabled);
    EXPECT_FALSE(out.urlsEnabled);
}

// The button's current caption selects the command, and the result carries the caption to show
// next. The first recording starts without append, while the pause sends append together with its
// stop.
TEST(SessionStatus, DvrRecordAndPause) {
    SessionStatus::DvrCommand first = SessionStatus::RecordPause(L"Record", true);
    EXPECT_TRUE(first.start);
    EXPECT_TRUE(first.record.startRecNow);
    EXPECT_FALSE(first.record.stopRecNow);
    EXPECT_FALSE(first.record.append);
    EXPECT_EQ(first.record.startRec, -1);
    EXPECT_EQ(first.record.stopRec, -1);
    EXPECT_EQ(first.record.maxLen, 0);
    EXPECT_EQ(first.newButtonText, L"Pause");
    EXPECT_EQ(first.logLine, L"Start DVR command received");
    const SessionStatus::DvrCommand pause = SessionStatus::RecordPause(L"Pause", false);
    EXPECT_FALSE(pause.start);
    EXPECT_FALSE(pause.record.startRecNow);
    EXPECT_TRUE(pause.record.stopRecNow);
    EXPECT_TRUE(pause.record.append);
    EXPECT_EQ(pause.newButtonText, L"Record");
    EXPECT_EQ(pause.logLine, L"Stop DVR command received");
}

}  // namespace
