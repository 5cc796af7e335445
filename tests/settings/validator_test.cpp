// The profile validator's run, its number helpers, and the video, H.264 level, timecode, metadata,
// zoom and auto-adjust rules, as tables of profiles validated in strict and fix mode against fake
// devices; every message is compared whole.
#include "settings/validator.h"

#include <gtest/gtest.h>

#include "capture/audio_device_manager.h"
#include "capture/video_device_manager.h"
#include "engine/config/core_config.h"
#include "settings/validator_fixture.h"

namespace {

using namespace validator_test;
// The two modes differ in what a bad value does. In strict mode the run ends at the first error
// with kFailed. In fix mode the value is replaced, a message tells what was put in its place, and
// the run goes on. Many tables therefore hold the same input twice, once for each mode.
constexpr eValidatorParam kStrict = kValidateStrict;
constexpr eValidatorParam kFix = kValidateFix;
// What ValidateProfile returns when it gives up. A result of 0 does not mean there were no
// messages: a repaired profile also ends with 0, and so does an unknown root element in strict
// mode.
constexpr int32_t kFailed = 1;

// Turns the output sizes into pairs of standard strings, which can be compared and printed as one
// value. The order is kept because each entry belongs to the bit rate at the same position. The
// comparison is by text, so "320" and "320.0" would count as different.
std::vector<std::pair<std::wstring, std::wstring>> Sizes(const CStartupProfile& p) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    for (const auto& s : p.m_outputSizes) out.emplace_back(s.m_width, s.m_height);
    return out;
}

// The braces pick the range constructor of the vector, because the iterators do not convert to
// std::wstring. The result is one string per bit rate, in stream order.
std::vector<std::wstring> Rates(const CStartupProfile& p) { return {p.m_videoDatarates.begin(), p.m_videoDatarates.end()}; }

// Reads the level back as text such as "1b" or "3.1", so the tables do not depend on how
// m_levelIndex numbers the levels.
std::wstring Level(const CStartupProfile& p) {
    WS text;
    p.m_h264Settings.getLevel(text);
    return text;
}

// Returns void because ASSERT_TRUE can only leave a function without a return value. A failed
// assertion leaves this helper alone; the lambda that called it carries on with its next line.
void H264(CStartupProfile& p, const wchar_t* level) {
    // Format 2 selects the H.264 settings and 1 the VP6 settings. The value 3, used in the run
    // tests, is not a valid format.
    p.m_videoFormat = 2;
    // The defaults have to come before setLevel, since resetting afterwards could replace the
    // level the row asked for.
    p.m_h264Settings.SetDefaultValues();
    // A level text that the settings do not know is a mistake in the table here, so it is reported
    // at once instead of turning up as a puzzling validator message. Tests that want an unknown
    // level call setLevel directly and ignore its result.
    ASSERT_TRUE(p.m_h264Settings.setLevel(WS(level)));
}

}  // namespace

// Catches: an unknown root stopping validation, a version message for known roots, a message
// added for the resets of switched-off video, resets missing a field.
TEST(ValidatorRun, DocumentVersionAndVideoOff) {
    // A row holds the name, the mode, a change to the profile, the expected result, the expected
    // messages in order, a check of the profile afterwards and a change to the fake devices.
    // Trailing parts may be left out, and nullptr stands for no change or no check. The first row
    // changes nothing, so it shows that the starting profile passes strict mode without a message;
    // other rows can then blame their messages on their own change.
    RunCases({
        {"current root", kStrict, nullptr, 0, {}},
        {"older root", kStrict,
         [](CStartupProfile& p) {
             // This root marks the older kind of document, which is not expected to carry output
             // sizes. The list is cleared for that reason: with a size left in it, strict mode
             // fails with "No output size expected for this profile."
             p.m_rootElementName.assign(L"quendra_profile");
             p.m_outputSizes.clear();
         },
         0, {}},
        {"unknown root passes", kStrict, [](CStartupProfile& p) { p.m_rootElementName.assign(L"Halvane_Profile"); }, 0,
         {L"Unidentified Profile Version"}},
        {"unknown root, strict goes on to the next failure", kStrict,
         [](CStartupProfile& p) {
             // Two problems in one profile show which of them ends the run. The unknown root adds
             // its message and validation continues; the invalid format then stops it, so both
             // messages are expected, in that order.
             p.m_rootElementName.assign(L"other");
             p.m_videoFormat = 3;
         },
         kFailed, {L"Unidentified Profile Version", L"The specified video format is not valid."}},
        {"video off", kStrict,
         [](CStartupProfile& p) {
             // With video off none of the values below may be examined. Some are invalid, such as
             // the width "abc", the frame rate "0" and the quality -1, and would produce a message
             // if a check ran. Others merely differ from the defaults, such as the crop of 7 and
             // the buffer of 4, so that a forgotten reset shows in the final profile.
             p.m_videoEnabled = false;
             p.m_videoWidth.assign(L"abc");
             p.m_videoHeight.assign(L"");
             p.m_videoFormat = 2;
             p.m_videoFrameRate.assign(L"0");
             Streams(p, 3, L"9");
             p.m_cropLeft.assign(L"7");
             p.m_vp6Settings.m_quality = -1;
             p.m_h264Settings.m_levelIndex = 0;
             p.m_autoAdjustMaxBufferSize.assign(L"4");
             p.m_dropFramesEnabled = true;
             p.m_minVideoBitrate.assign(L"100");
         },
         0, {},
         [](const CStartupProfile& p) {
             // The resets happen in strict mode too, with result 0 and no message. The values
             // match the ones fix mode falls back on elsewhere: 320x240, format 1, 15 frames and
             // one stream of 500 Kbps.
             EXPECT_EQ(p.m_videoWidth, L"320");
             EXPECT_EQ(p.m_videoHeight, L"240");
             EXPECT_EQ(p.m_videoFormat, 1);
             EXPECT_EQ(p.m_videoFrameRate, L"15");
             EXPECT_EQ(Rates(p), std::vector<std::wstring>{L"500"});
             EXPECT_EQ(Sizes(p), (std::vector<std::pair<std::wstring, std::wstring>>{{L"320", L"240"}}));
             EXPECT_EQ(p.m_cropLeft, L"0");
             // Index 2 is the default quality, the same one that replaces an unknown VP6 quality
             // in the AdvancedSettings test.
             EXPECT_EQ(p.m_vp6Settings.m_quality, 2);
             EXPECT_EQ(Level(p), L"3.1");
             EXPECT_EQ(p.m_autoAdjustMaxBufferSize, L"1");
             EXPECT_FALSE(p.m_dropFramesEnabled);
             // The default for the minimum bit rate is an empty text, not a number. A number is
             // only worked out, from the first video bit rate, when auto-adjust is on and quality
             // may be degraded.
             EXPECT_EQ(p.m_minVideoBitrate, L"");
         }},
    });
}

// Catches: a text of any length taken whole (a preset name of megabytes reached memory, logs and
// the file's metadata), a text at the limit refused, a fix that loses the rest of the profile.
TEST(ValidatorRun, TextsTooLong) {
    // Exactly as long as the limit allows, so this text has to pass unchanged. Together with the
    // text one character longer it pins the limit from both sides.
    const std::wstring longest(Validator::kMaxProfileText, L'n');
    const std::wstring tooLong = longest + L"x";
    // Fix mode uses the same sentence and adds what it did, so the fix row builds its message from
    // this one. The 1024 is written out here while the lengths come from kMaxProfileText; changing
    // the constant means changing these texts as well.
    const std::wstring strictName =
        L"Value provided for preset/name tag is too long. It may hold at most 1024 characters.";
    // The lambdas refer to the strings above instead of copying them. That works because the
    // strings live until the end of the test, after RunCases has returned.
    RunCases({
        {"at the limit", kStrict, [&](CStartupProfile& p) { p.m_presetName.assign(longest); }, 0, {}},
        {"name too long, strict", kStrict, [&](CStartupProfile& p) { p.m_presetName.assign(tooLong); }, kFailed,
         {strictName}},
        {"metadata value too long, strict", kStrict,
         [&](CStartupProfile& p) { p.m_metadata = {{L"k", tooLong}}; }, kFailed,
         {L"Value provided for metadata/value tag is too long. It may hold at most 1024 characters."}},
        {"fix cuts each", kFix,
         [&](CStartupProfile& p) {
             // One character too many: only the final "x" may be lost, which is why the check
             // compares the name with the whole of the longest permitted text.
             p.m_presetName.assign(tooLong);
             // Twice 1025 is 2050 characters, so the cut must go down to the limit and not just
             // drop one character. Two long texts in one profile also show that each gets its own
             // message and that the run goes on after the first.
             p.m_presetDescription.assign(tooLong + tooLong);
         },
         0,
         {strictName + L" Cutting it to that length.",
          L"Value provided for preset/description tag is too long. It may hold at most 1024 characters. Cutting it "
          L"to that length."},
         [&](const CStartupProfile& p) {
             EXPECT_EQ(p.m_presetName, longest);
             EXPECT_EQ(p.m_presetDescription.size(), Validator::kMaxProfileText);
         }},
    });
}

// Catches: a strict run that goes on after a failure (frame-rate or sound steps running), or one
// that undoes what earlier steps already did.
TEST(ValidatorRun, StrictStopsAtTheFirstFailureKeepingEarlierChanges) {
    // The two rows share the same bad format and frame rate and differ in mode, which makes the
    // order of steps visible: the device comes first, then the format, then the frame rate, and
    // the sound and server settings later.
    RunCases({
        {"bad format", kStrict,
         [](CStartupProfile& p) {
             p.m_videoDevice.assign(L"1");  // a position: named in every mode
             p.m_videoFormat = 3;
             // Also invalid, but the run must have ended at the format before this text is looked
             // at. No message about the frame rate may appear, and the text has to stay as it is.
             p.m_videoFrameRate.assign(L"abc");
             p.m_audioEnabled = false;
             p.m_audioSampleRate.assign(L"12345");
         },
         kFailed, {L"The specified video format is not valid."},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_videoDevice, L"Cam Two");
             EXPECT_EQ(p.m_videoFrameRate, L"abc");
             EXPECT_EQ(p.m_audioSampleRate, L"12345");  // the sound reset never ran
             // Still empty because the step that fills in the server address comes after the
             // failure. In the fix row below, the same field ends up with the default address.
             EXPECT_EQ(p.m_serverUrl, L"");
         }},
        {"fix goes on to the end", kFix,
         [](CStartupProfile& p) {
             // The format is replaced by 1 and the run goes on, so the frame rate is reported as
             // well. The messages are listed in the order of the steps.
             p.m_videoFormat = 3;
             p.m_videoFrameRate.assign(L"abc");
         },
         0,
         {L"The specified video format is not valid. Using the video format VP6.",
          L"Value provided for video framerate is either empty or incorrect. Setting it to default values of 15"},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_videoFormat, 1);
             // The fields from here on belong to later steps, so their values show that the run
             // got to its end. None of them adds a message; the two expected ones concern only the
             // format and the frame rate.
             EXPECT_EQ(p.m_serverUrl, TWCore::kDefaultServerUrl);
             EXPECT_EQ(p.m_streamName, L"livestream");
             EXPECT_EQ(p.m_filePath, L"sample.flv");
             EXPECT_EQ(p.m_inputZoom, L"100%");
             EXPECT_EQ(p.m_audioSampleRate, L"22050");
         }},
    });
}

// Catches: signs, blanks or a lone point taken as numbers, whole numbers with ".0" called decimal,
// a minus sign accepted anywhere but in front.
TEST(ValidatorNumbers, Helpers) {
    // The columns are the text, the checkNumber argument, the expected return value and the
    // expected decimal flag. The call takes the flag before checkNumber, so the column order is
    // not the argument order.
    struct Row {
        const wchar_t* text;
        bool checkNumber;
        bool refused;
        bool decimal;
    };
    // An empty text is refused with either setting of checkNumber, while "abc" is refused only
    // when numbers are checked. A fraction of zero does not count as decimal: "12.0" gives false
    // and "12.50" gives true. A leading point is accepted, as in ".5", but "12." with nothing
    // after the point is refused, and so is a blank in front.
    for (const Row& r : std::vector<Row>{{L"", true, true, false},
                                          {L"", false, true, false},
                                          {L"abc", false, false, false},
                                          {L"12", true, false, false},
                                          {L"12.0", true, false, false},
                                          {L"12.50", true, false, true},
                                          {L".5", true, false, true},
                                          {L"12.", true, true, false},
                                          {L"..", true, true, false},
                                          {L"1.2.3", true, true, false},
                                          {L" 12", true, true, false},
                                          {L"-5", true, true, false},
                                          {L"abc", true, true, false}}) {
        // Adds the text to a failure message, since all rows share the same lines. It is narrowed
        // character by character, which is enough for the plain ASCII texts used here; the quotes
        // make the empty text and the leading blank visible.
        SCOPED_TRACE(testing::Message() << "\"" << std::string(r.text, r.text + wcslen(r.text)) << "\"");
        // Starts as true on purpose. Most rows expect false, and they would fail if the helper
        // returned without writing the flag, for instance on an empty text.
        bool decimal = true;
        // The return value means refused, not accepted: true tells the caller that the text cannot
        // be used.
        EXPECT_EQ(Validator::IsEmptyOrAlphaNumericOrFloat(WS(r.text), decimal, r.checkNumber), r.refused);
        EXPECT_EQ(decimal, r.decimal);
    }

    // Here the sign has a column of its own. There is no column for checkNumber because every call
    // below passes true.
    struct NegativeRow {
        const wchar_t* text;
        bool refused;
        bool negative;
        bool decimal;
    };
    // The place of the minus decides. "-5" is accepted and reported as negative, while "5-", "1-2"
    // and "--5" are refused. The sign does not disturb the decimal flag: "-0.5" is both negative
    // and decimal.
    for (const NegativeRow& r : std::vector<NegativeRow>{{L"-5", false, true, false},
                                                          {L"5-", true, false, false},
                                                          {L"--5", true, true, false},
                                                          {L"-0.5", false, true, true},
                                                          {L"12.50", false, false, true},
                                                          {L"-", false, true, false},
                                                          {L"1-2", true, false, false}}) {
        SCOPED_TRACE(testing::Message() << std::string(r.text, r.text + wcslen(r.text)));
        // The flags start with opposite values. Decimal starts as true so that the rows expecting
        // false show it was written, and negative starts as false so that "-5" only passes if the
        // helper sets it.
        bool negative = false, decimal = true;
        EXPECT_EQ(Validator::IsEmptyOrAlphaNumericOrFloat_IncludeNegative(WS(r.text), negative, decimal, true),
                  r.refused);
        // The sign is compared only for accepted texts, so the third column has no effect in rows
        // that are refused, such as the one for "--5". The decimal flag below is compared for
        // every row.
        if (!r.refused) {
            EXPECT_EQ(negative, r.negative);
        }
        EXPECT_EQ(decimal, r.decimal);
    }

    // Truncation works on the text and cuts at the first point. It does not round, so "12.9"
    // becomes "12", and "1.2.3" becomes "1". For ".5" nothing is left, so the result can be an
    // empty text and not "0".
    for (const auto& [text, cut] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{
             {L"12.9", L"12"}, {L"12", L"12"}, {L".5", L""}, {L"1.2.3", L"1"}}) {
        // SetTruncated changes its argument in place, so each row needs a text of its own.
        WS value(text);
        Validator::SetTruncated(value);
        EXPECT_EQ(value, cut);
    }
}

// Catches: a position not turned into the device's name, a name refused for its letter case, a
// missing device not switching video off, the name's own text used as a format.
TEST(ValidatorVideo, Device) {
    // Keeps only the first camera, Cam One. Position 1 then points past the end of the list.
    auto oneCamera = [](FakeDevices& d) { d.video.resize(1); };
    auto noCamera = [](FakeDevices& d) { d.video.clear(); };
    // Returns a function that sets the device text, so a row can name its input in place. It keeps
    // only the pointer, which stays valid because the rows pass string literals.
    auto device = [](const wchar_t* text) { return [text](CStartupProfile& p) { p.m_videoDevice.assign(text); }; };
    // Looks at the switch as well as the name, because replacing a device must not turn video off.
    auto named = [](const wchar_t* name) {
        return [name](const CStartupProfile& p) {
            EXPECT_EQ(p.m_videoDevice, name);
            EXPECT_TRUE(p.m_videoEnabled);
        };
    };
    // With no camera to fall back on, fix mode switches video off and still ends with 0. The
    // device name has to be emptied too.
    auto videoOff = [](const CStartupProfile& p) {
        EXPECT_FALSE(p.m_videoEnabled);
        EXPECT_EQ(p.m_videoDevice, L"");
        EXPECT_EQ(Rates(p), std::vector<std::wstring>{L"500"});  // then reset like a profile without video
    };
    // A text that is a number is a position counted from 0, so "1" finds the second camera, Cam
    // Two, and its name replaces the number. Other texts are matched as names without regard to
    // case, and the profile keeps its own spelling, as "cAM oNE" shows. Names holding "%s%n" must
    // appear unchanged in the message and in the profile. The replacement message for a position
    // ends without a full stop and the one for a name ends with one; both are compared whole.
    RunCases({
        {"index 1 of two", kStrict, device(L"1"), 0, {}, named(L"Cam Two")},
        {"index 1 of one, strict", kStrict, device(L"1"), kFailed,
         {L"Video device in profile with index 1 is busy or not connected to the system."}, nullptr, oneCamera},
        {"index 1 of one, fix", kFix, device(L"1"), 0,
         {L"Video device in profile with index 1 is busy or not connected to the system. Changing to device Cam One"},
         named(L"Cam One"), oneCamera},
        {"index -1, fix, no camera", kFix, device(L"-1"), 0,
         {L"No video device detected on the system. Please check if the video devices are connected properly and are "
          L"not being used by any other application. No video will be encoded."},
         [](const CStartupProfile& p) { EXPECT_FALSE(p.m_videoEnabled); }, noCamera},
        {"name in another case", kStrict, device(L"cAM oNE"), 0, {}, named(L"cAM oNE")},
        {"unknown name, strict", kStrict, device(L"Gone"), kFailed,
         {L"Video device in profile Gone is busy or not connected to the system."}},
        {"unknown name, fix", kFix, device(L"Gone"), 0,
         {L"Video device in profile Gone is busy or not connected to the system. Changing to device Cam One."},
         named(L"Cam One")},
        {"unknown name, fix, no camera", kFix, device(L"Gone"), 0,
         {L"No video device detected on the system. Please check if the video devices are connected properly and are "
          L"not being used by any other application. No video will be encoded."},
         videoOff, noCamera},
        {"empty, strict", kStrict, device(L""), kFailed, {L"No video device specified in profile."}},
        {"empty, fix", kFix, device(L""), 0, {L"No video device specified in profile. Changing to device Cam One."},
         named(L"Cam One")},
        {"empty, fix, no camera", kFix, device(L""), 0,
         {L"No video device specified in profile, and no other video device detected on the system. Please check if "
          L"the video devices are connected properly and are not being used by any other application. No video will "
          L"be encoded."},
         videoOff, noCamera},
        {"format characters in a name", kStrict, device(L"%s%n%ls"), kFailed,
         {L"Video device in profile %s%n%ls is busy or not connected to the system."}},
        {"format characters in the changed-to name", kFix, device(L"Gone"), 0,
         {L"Video device in profile Gone is busy or not connected to the system. Changing to device %s%n."},
         named(L"%s%n"), [](FakeDevices& d) { d.video[0].name = L"%s%n"; }},
    });
}

// Catches: a farther size chosen over a nearer one (also when the asked size is far beyond the
// int range of a squared distance), a decimal size not truncated before the match, a device
// without sizes passing in fix mode.
TEST(ValidatorVideo, CaptureSize) {
    // Takes texts and not numbers, so that rows can pass empty, decimal and non-numeric sizes just
    // as a profile could hold them.
    auto size = [](const wchar_t* w, const wchar_t* h) {
        return [w, h](CStartupProfile& p) {
            p.m_videoWidth.assign(w);
            p.m_videoHeight.assign(h);
        };
    };
    auto is = [](const wchar_t* w, const wchar_t* h) {
        return [w, h](const CStartupProfile& p) {
            EXPECT_EQ(p.m_videoWidth, w);
            EXPECT_EQ(p.m_videoHeight, h);
        };
    };
    // The nearest size is found from both dimensions: 641x480 is one pixel from 640x480. A decimal
    // is cut before the match, so 320.9x240 becomes 320x240, which the device offers, and only the
    // truncation is reported. One unreadable dimension resets both: "wide" by 480 gives 320x240,
    // and the 480 is not kept. For the 20-digit width the squared difference is near 10 to the
    // 40th, more than a 64-bit integer can hold, and the message still quotes the width as it was
    // given.
    RunCases({
        {"641x480 strict", kStrict, size(L"641", L"480"), kFailed,
         {L"Video frame size 641 x 480 is not supported by video device."}},
        {"641x480 fix", kFix, size(L"641", L"480"), 0,
         {L"Video frame size 641 x 480 is not supported by video device. Halvane will use the nearest supported video "
          L"frame size 640x480."},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_videoWidth, L"640");
             EXPECT_EQ(p.m_videoHeight, L"480");
             // Correcting the capture size leaves the output sizes alone: the stream is still
             // 320x240 although the capture is now 640x480.
             EXPECT_EQ(Sizes(p), (std::vector<std::pair<std::wstring, std::wstring>>{{L"320", L"240"}}));
         }},
        {"320.9 fix", kFix, size(L"320.9", L"240"), 0,
         {L"Decimal value provided for video width. Truncating to its integer value i.e. 320"}, is(L"320", L"240")},
        {"decimal height strict", kStrict, size(L"320", L"240.5"), kFailed,
         {L"Decimal value provided for video height. Expected Integer type."}},
        {"empty height strict", kStrict, size(L"320", L""), kFailed,
         {L"Values provided for video height and width are either empty or incorrect"}},
        {"letters fix", kFix, size(L"wide", L"480"), 0,
         {L"Values provided for video height and width are either empty or incorrect. Setting them to default values "
          L"of 320x240"},
         is(L"320", L"240")},
        {"far beyond the int range", kFix, size(L"99999999999999999999", L"1080"), 0,
         {L"Video frame size 99999999999999999999 x 1080 is not supported by video device. Halvane will use the "
          L"nearest supported video frame size 1920x1080."},
         is(L"1920", L"1080")},
        {"no sizes, fix fails too", kFix, nullptr, kFailed,
         {L"Error: The video size provided by the device not supported."}, nullptr,
         [](FakeDevices& d) { d.video[0].sizes.clear(); }},
        {"MPEG-2 source forced to 320x240", kStrict, size(L"", L"x"), 0, {}, is(L"320", L"240"),
         [](FakeDevices& d) {
             // For this source format the size in the profile is replaced without being judged.
             // The empty width and the height "x" would fail strict mode for another source, but
             // here the row expects no message and 320x240.
             d.video[0].sourceFormat = 6;
             d.video[0].sizes = {{320, 240}};
         }},
    });
}

// Catches: rates compared after rounding, frame rate 0 stored as one rate and reported as
// another, a device without rates passing in fix mode.
TEST(ValidatorVideo, FrameRate) {
    // Sets the rate as text, so that "30.0", "0.0" and an empty value reach the validator as
    // written.
    auto rate = [](const wchar_t* text) { return [text](CStartupProfile& p) { p.m_videoFrameRate.assign(text); }; };
    // Compares the stored text, including its decimals: "15" and "10.00" are different results
    // even though both are rates the validator chose itself.
    auto is = [](const wchar_t* text) { return [text](const CStartupProfile& p) { EXPECT_EQ(p.m_videoFrameRate, text); }; };
    // Messages show rates with two decimals, but the comparison uses the full value. That is why
    // 29.97 can be refused and replaced by "29.97": the offered rate differs further behind the
    // point. For 24 the distance to 29.97 is 5.97 and to 30 it is 6, so 29.97 wins. Rate 0 is
    // handled separately: it becomes 15 if the device offers that, and with only 25 and 10 offered
    // it becomes 10.00. A device without any rate fails even in fix mode, because there is nothing
    // to change to.
    RunCases({
        {"29.97 strict", kStrict, rate(L"29.97"), kFailed, {L"Video frame rate 29.97 is not supported by video device."}},
        {"29.97 fix", kFix, rate(L"29.97"), 0,
         {L"Video frame rate 29.97 is not supported by video device. Halvane will use the nearest supported frame "
          L"rate 29.97."},
         is(L"29.97")},
        {"24 fix", kFix, rate(L"24"), 0,
         {L"Video frame rate 24.00 is not supported by video device. Halvane will use the nearest supported frame rate "
          L"29.97."},
         is(L"29.97")},
        {"30.0 is 30", kStrict, rate(L"30.0"), 0, {}},
        {"0 strict", kStrict, rate(L"0"), kFailed, {L"Invalid video frame rate 0.00 in profile."}},
        {"0 fix, 15 offered", kFix, rate(L"0.0"), 0,
         {L"Invalid video frame rate 0.00 in profile. Using default frame rate 15.00."}, is(L"15")},
        {"0 fix, 15 not offered", kFix, rate(L"0"), 0,
         {L"Invalid video frame rate 0.00 in profile. Using default frame rate 10.00."}, is(L"10.00"),
         [](FakeDevices& d) { d.video[0].rates = {25.0, 10.0}; }},
        {"empty fix", kFix, rate(L""), 0,
         {L"Value provided for video framerate is either empty or incorrect. Setting it to default values of 15"},
         is(L"15")},
        {"no rates, fix fails too", kFix, nullptr, kFailed,
         {L"Error: The video frame rate provided by the device not supported."}, nullptr,
         [](FakeDevices& d) { d.video[0].rates.clear(); }},
    });
}

// Catches: a value reset for being too large still taking part in the window check, a window
// check off by one, a truncated value not reported with its new text.
TEST(ValidatorVideo, Crop) {
    // The order is left, right, top, bottom, so the two values that are checked together stand
    // side by side. The matching check below uses the same order.
    auto crop = [](const wchar_t* l, const wchar_t* r, const wchar_t* t, const wchar_t* b) {
        return [=](CStartupProfile& p) {
            // The four values only count while this switch is on. With it off they are reset to 0
            // without being examined, as the last row shows.
            p.m_cropEnabled = true;
            p.m_cropLeft.assign(l);
            p.m_cropRight.assign(r);
            p.m_cropTop.assign(t);
            p.m_cropBottom.assign(b);
        };
    };
    auto is = [](const wchar_t* l, const wchar_t* r, const wchar_t* t, const wchar_t* b) {
        return [=](const CStartupProfile& p) {
            EXPECT_EQ(p.m_cropLeft, l);
            EXPECT_EQ(p.m_cropRight, r);
            EXPECT_EQ(p.m_cropTop, t);
            EXPECT_EQ(p.m_cropBottom, b);
        };
    };
    // Windows are measured on a 320x240 picture. Top 100 and bottom 100 leave 240 - 200 = 40 rows,
    // under the minimum of 60. Left 200 and right 41 leave 79 columns, one too few, while 200 and
    // 40 leave exactly 80, which passes. In the row with a decimal and an empty value the
    // CropRight message comes first, because the four texts are tested for being numbers before
    // any is tested for decimals. The text "8.0" has no fraction and keeps its form.
    RunCases({
        {"left beyond the width, fix", kFix, crop(L"500", L"250", L"0", L"0"), 0,
         {L"Value of CropLeft tag cannot be greater than the width of video. Setting it to default value of 0"},
         is(L"0", L"250", L"0", L"0")},
        {"left beyond the width, strict", kStrict, crop(L"500", L"0", L"0", L"0"), kFailed,
         {L"Value of CropLeft tag cannot be greater than the width of video."}},
        {"window 40 high, fix", kFix, crop(L"0", L"0", L"100", L"100"), 0,
         {L"Values provided for CropTop and CropBottom tag are invalid. The height of the crop window must be at least "
          L"60 pixels. Setting CropTop and CropBottom tags to 0"},
         is(L"0", L"0", L"0", L"0")},
        {"window 40 high, strict", kStrict, crop(L"0", L"0", L"100", L"100"), kFailed,
         {L"Values provided for CropTop and CropBottom tag are invalid. The height of the crop window must be at least "
          L"60 pixels."}},
        {"window 79 wide, strict", kStrict, crop(L"200", L"41", L"0", L"0"), kFailed,
         {L"Values provided for CropLeft and CropRight tags are invalid. The width of the crop window must be at least "
          L"80 pixels."}},
        {"window 80 wide, 60 high", kStrict, crop(L"200", L"40", L"90", L"90"), 0, {}},
        {"decimal and empty, fix", kFix, crop(L"10.5", L"", L"5", L"8.0"), 0,
         {L"Value provided for CropRight tag is either empty or incorrect. Setting it to default value of 0",
          L"Decimal value provided for CropLeft tag. Truncating to its integer value i.e. 10"},
         is(L"10", L"0", L"5", L"8.0")},
        {"decimal top, strict", kStrict, crop(L"0", L"0", L"5.5", L"0"), kFailed,
         {L"Decimal value provided for CropTop. Expected Integer type."}},
        {"crop off resets", kStrict,
         [](CStartupProfile& p) {
             // The unreadable left value would be refused if it were examined. With cropping off
             // it is overwritten, so strict mode passes without a message.
             p.m_cropEnabled = false;
             p.m_cropLeft.assign(L"x");
         },
         0, {}, is(L"0", L"0", L"0", L"0")},
    });
}

// Catches: unrecognised advanced settings left at -1, older H.264 profiles keeping a key-frame
// choice, the wrong default per setting.
TEST(ValidatorVideo, AdvancedSettings) {
    // Strict mode names only the problem, and fix mode adds the default it chose. In fix mode each
    // setting is judged on its own, so a profile with several bad ones gets one message for each,
    // in a fixed order that the rows pin.
    RunCases({
        {"VP6 all unknown, fix", kFix,
         [](CStartupProfile& p) {
             EncoderSettings& s = p.m_vp6Settings;
             // The value -1 stands for a setting that was not recognised. All five are made
             // invalid at once, so that no single repair can hide another that is missing.
             s.m_keyframeFrequency = s.m_quality = s.m_noiseReduction = s.m_datarateWindow = s.m_cpuUsage = -1;
         },
         0,
         {L"The specified VP6 Encoder key frame frequency is not valid. Halvane will use the default key frame "
          L"frequency of 5 seconds.",
          L"The specified VP6 Encoder quality is not valid. Halvane will use the default quality setting, Good Quality "
          L"- Good Framerate.",
          L"The specified VP6 Encoder noise reduction is not valid. Halvane will use the default noise reduction "
          L"setting, None.",
          L"The specified VP6 Encoder data rate window is not valid. Halvane will use the default data rate window "
          L"setting, Medium",
          L"The specified VP6 Encoder CPU usages is not valid. Halvane will use the default CPU usage setting, "
          L"Dedicated."},
         [](const CStartupProfile& p) {
             const EncoderSettings& s = p.m_vp6Settings;
             // The numbers are positions in the lists of choices, in the order of the messages
             // above: 4 is a key frame every 5 seconds, 2 is Good Quality - Good Framerate, 0 is
             // no noise reduction, 2 is the Medium window and 3 is Dedicated CPU use. Comparing
             // them as one list shows all five values when one is wrong.
             EXPECT_EQ(std::vector<int>({s.m_keyframeFrequency, s.m_quality, s.m_noiseReduction, s.m_datarateWindow,
                                         s.m_cpuUsage}),
                       std::vector<int>({4, 2, 0, 2, 3}));
         }},
        {"VP6 CPU usage, strict", kStrict, [](CStartupProfile& p) { p.m_vp6Settings.m_cpuUsage = -1; }, kFailed,
         {L"The specified VP6 Encoder CPU usages is not valid."}},
        {"H.264 all unknown, fix", kFix,
         [](CStartupProfile& p) {
             p.m_videoFormat = 2;
             // The setters are given texts they do not accept, and their results are ignored on
             // purpose. The validator has to find the unrecognised values that are left behind.
             p.m_h264Settings.setProfile(WS(L"High"));
             p.m_h264Settings.setLevel(WS(L"9"));
             p.m_h264Settings.setKeyframeFrequency(WS(L"5"));
         },
         0,
         {L"The specified H.264 Encoder profile is not valid. Halvane will use the Baseline profile.",
          L"The specified H.264 Encoder level is not valid. Halvane will use level 3.1",
          L"The specified H.264 Encoder key frame frequency is not valid. Halvane will use the default key frame "
          L"frequency of 5 seconds."},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_h264Settings.m_profile, H264EncoderSettings::kBaseline);
             // An unknown level becomes 3.1, the same level that the reset for switched-off video
             // leaves.
             EXPECT_EQ(Level(p), L"3.1");
             EXPECT_EQ(p.m_h264Settings.m_keyframeFrequency, 4);
         }},
        {"H.264 level, strict", kStrict,
         [](CStartupProfile& p) {
             p.m_videoFormat = 2;
             p.m_h264Settings.setLevel(WS(L""));
         },
         kFailed, {L"The specified H.264 Encoder level is not valid."}},
        {"older H.264 without key frame", kStrict,
         [](CStartupProfile& p) {
             p.m_rootElementName.assign(L"quendra_profile");
             p.m_outputSizes.clear();
             p.m_videoFormat = 2;
             // In an older H.264 document a missing key-frame choice is the normal case. The
             // validator fills in index 4 without a message, even in strict mode, whereas in a
             // current document an unrecognised choice is an error.
             p.m_h264Settings.m_keyframeFrequency = -1;
         },
         0, {}, [](const CStartupProfile& p) { EXPECT_EQ(p.m_h264Settings.m_keyframeFrequency, 4); }},
        {"older H.264 with a key frame, strict", kStrict,
         [](CStartupProfile& p) {
             p.m_rootElementName.assign(L"quendra_profile");
             p.m_outputSizes.clear();
             p.m_videoFormat = 2;
             // Here an actual choice is the problem, because an older document is not supposed to
             // have one. Strict mode fails on it.
             p.m_h264Settings.m_keyframeFrequency = 0;
         },
         kFailed, {L"No keyframe frequncy expected for this profile"}},
        {"older H.264 with a key frame, fix", kFix,
         [](CStartupProfile& p) {
             p.m_rootElementName.assign(L"quendra_profile");
             p.m_outputSizes.clear();
             p.m_videoFormat = 2;
             // Fix mode reports the choice with the same text as strict mode, with nothing added
             // about the replacement, and then sets the default index 4.
             p.m_h264Settings.m_keyframeFrequency = 0;
         },
         0, {L"No keyframe frequncy expected for this profile"},
         [](const CStartupProfile& p) { EXPECT_EQ(p.m_h264Settings.m_keyframeFrequency, 4); }},
    });
}

// Catches: a wrong stream limit (default, configured, capped), range limits off by one per codec,
// a truncated rate not checked against the range afterwards.
TEST(ValidatorVideo, Bitrates) {
    // Builds a profile with the given bit rates and the same number of output sizes. Without
    // matching sizes, the check of their number would add a message of its own to rows that are
    // only about rates.
    auto rates = [](std::vector<const wchar_t*> list) {
        return [list](CStartupProfile& p) {
            p.m_videoDatarates.clear();
            for (const wchar_t* r : list) p.m_videoDatarates.emplace_back(r);
            // One 320x240 entry per rate. When fix mode then removes or adds a rate, the numbers
            // no longer agree, and that is where the second message in the rows with four and with
            // no rates comes from.
            p.m_outputSizes.assign(list.size(), CStartupProfile::tStrSize{WS(L"320"), WS(L"240")});
        };
    };
    // One H.264 stream at the given rate. The rows use level 5.1, which allows up to 240000 Kbps,
    // so the level check does not get in the way of the row at the upper limit.
    auto h264 = [](const wchar_t* rate, const wchar_t* level) {
        return [=](CStartupProfile& p) {
            H264(p, level);
            p.m_videoDatarates = {WS(rate)};
        };
    };
    auto are = [](std::vector<std::wstring> list) {
        return [list](const CStartupProfile& p) { EXPECT_EQ(Rates(p), list); };
    };
    // Without a configured limit three streams are allowed, and fix mode keeps the first three.
    // The upper limit depends on the format: 240000 Kbps for H.264 and 20000 for VP6, both
    // included, and 0 is refused. Positions in messages count from 1. The range is checked after
    // truncation, so "0.5" first becomes 0, is then out of range, and ends as 500, with a message
    // for each of the two steps.
    RunCases({
        {"three", kStrict, rates({L"500", L"400", L"300"}), 0, {}},
        {"four, strict", kStrict, rates({L"500", L"400", L"300", L"200"}), kFailed,
         {L"KAZE supports upto 3 bitrates. Please provide upto 3 video bitrates separated by a semicolon in the "
          L"profile"}},
        {"four, fix", kFix, rates({L"500", L"400", L"300", L"200"}), 0,
         {L"KAZE supports upto 3 bitrates. Please provide upto 3 video bitrates separated by a semicolon in the "
          L"profile. Removing remaining bitrates",
          L"The number of Output sizes provided must be equal to number of bit rates at which stream is encoded. "
          L"Removing extra entries for output sizes."},
         are({L"500", L"400", L"300"})},
        {"none, strict", kStrict, rates({}), kFailed,
         {L"No value provided for video bitrates in profile. Please provide upto 3 video bitrates separated by a "
          L"semicolon in the profile"}},
        {"none, fix", kFix, rates({}), 0,
         {L"No value provided for video bitrates in profile. Please provide upto 3 video bitrates separated by a "
          L"semicolon in the profile. Selecting one video bitrate as 500 Kbps",
          L"The number of Output sizes provided must be equal to number of bit rates at which stream is encoded."},
         are({L"500"})},
        {"H.264 240000", kStrict, h264(L"240000", L"5.1"), 0, {}},
        {"H.264 240001, strict", kStrict, h264(L"240001", L"5.1"), kFailed,
         {L"The video bit rate 240001 Kbps at index 1 is not supported."}},
        {"VP6 20000", kStrict, rates({L"20000"}), 0, {}},
        {"VP6 20001, fix", kFix, rates({L"500", L"20001"}), 0,
         {L"The video bit rate 20001 Kbps at index 2 is not supported. Using default bit rate 500 Kbps."},
         are({L"500", L"500"})},
        {"0, strict", kStrict, rates({L"0"}), kFailed, {L"The video bit rate 0 Kbps at index 1 is not supported."}},
        {"bad and decimal, fix", kFix, rates({L"fast", L"300.7", L"0.5"}), 0,
         {L"Value provided for video bit rate at index 1 is either empty or incorrect. Please provide bitrates separated "
          L"by a semicolon in the profile. Setting it to default value of 500 Kbps",
          L"Decimal value provided for video bit rate at index 2. Truncating to its integer value i.e. 300",
          L"Decimal value provided for video bit rate at index 3. Truncating to its integer value i.e. 0",
          L"The video bit rate 0 Kbps at index 3 is not supported. Using default bit rate 500 Kbps."},
         are({L"500", L"300", L"500"})},
        {"decimal, strict", kStrict, rates({L"300.7"}), kFailed,
         {L"Decimal value provided for video bit rate at index 1. Expected Integer type."}},
    });

    // The tables above run without a configuration of their own. This one raises the number of
    // streams, and RunCases receives it as its last argument.
    CConfigProfile five;
    // Both switches are set along with the number, so that the configured limit of 5 takes effect.
    five.m_mbrConfigured = five.m_maxStreamsConfigured = true;
    five.m_maxStreams.assign(L"5");
    // Five streams pass and six fail, so the limit is included, and the message has to name 5 and
    // not the usual 3. The rate of 1 Kbps also shows the lowest value that passes, since 0 is
    // refused.
    RunCases({{"five with maxstreams 5", kStrict, rates({L"1", L"2", L"3", L"4", L"5"}), 0, {}},
              {"six with maxstreams 5", kStrict, rates({L"1", L"2", L"3", L"4", L"5", L"6"}), kFailed,
               {L"KAZE supports upto 5 bitrates. Please provide upto 5 video bitrates separated by a semicolon in the "
                L"profile"}}},
             &five);
    // A copy, so the two switches stay on and only the number changes.
    CConfigProfile many = five;
    many.m_maxStreams.assign(L"40");
    // A configured number above 10 is capped at 10. Eleven rates are one too many for the cap but
    // far fewer than the 40 that were asked for, so the row fails only if the cap is applied.
    RunCases({{"maxstreams 40 is 10", kStrict,
               rates({L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"10", L"11"}), kFailed,
               {L"KAZE supports upto 10 bitrates. Please provide upto 10 video bitrates separated by a semicolon in "
                L"the profile"}}},
             &many);
}

// Catches: sizes not reconciled with the bit rates per document version, the odd and range
// findings taken after the repair, a bad size not replaced by the capture size.
TEST(ValidatorVideo, OutputSizes) {
    using SizeList = std::vector<std::pair<std::wstring, std::wstring>>;
    // Sets the output sizes alone and leaves the bit rates as they are. A row with more than one
    // size therefore has to set up the same number of streams itself.
    auto sizes = [](SizeList list) {
        return [list](CStartupProfile& p) {
            p.m_outputSizes.clear();
            for (const auto& [w, h] : list) p.m_outputSizes.push_back({WS(w), WS(h)});
        };
    };
    auto are = [](SizeList list) { return [list](const CStartupProfile& p) { EXPECT_EQ(Sizes(p), list); }; };
    // Turns the profile into an older document. Such a document may hold one bit rate and no
    // output size; its single output size is taken from the capture size.
    auto older = [](CStartupProfile& p) { p.m_rootElementName.assign(L"quendra_profile"); };
    // Odd values and range are both judged on the size as given. 1921x1081 is odd and too large,
    // so both messages appear, although rounding to 1920x1080 would already bring it into range.
    // Width and height are brought into range separately: 64x2000 becomes 80x1080, with the width
    // raised to its minimum and the height lowered to its maximum. An entry with one unreadable
    // part is replaced as a whole by the capture size.
    RunCases({
        {"two rates, no size, fix", kFix,
         [](CStartupProfile& p) {
             Streams(p, 2);
             p.m_outputSizes.clear();
             // A capture size other than 320x240 shows where the missing output sizes come from:
             // both streams must get 640x480.
             p.m_videoWidth.assign(L"640");
             p.m_videoHeight.assign(L"480");
         },
         0,
         {L"The number of Output sizes provided must be equal to number of bit rates at which stream is encoded."},
         are({{L"640", L"480"}, {L"640", L"480"}})},
        {"two rates, no size, strict", kStrict,
         [](CStartupProfile& p) {
             Streams(p, 2);
             p.m_outputSizes.clear();
         },
         kFailed,
         {L"The number of output sizes provided must be equal to number of bit rates at which stream is encoded."}},
        {"older, a size, strict", kStrict, older, kFailed, {L"No output size expected for this profile."}},
        {"older, no size", kStrict,
         [&](CStartupProfile& p) {
             older(p);
             p.m_outputSizes.clear();
         },
         0, {}, are({{L"320", L"240"}})},
        {"older, two rates, strict", kStrict,
         [&](CStartupProfile& p) {
             older(p);
             Streams(p, 2);
             // The sizes have to be gone for this row to reach the bit-rate check. The next row
             // shows that the message about sizes comes before the one about rates, so a size left
             // here would end the strict run too early.
             p.m_outputSizes.clear();
         },
         kFailed, {L"Only one bitrate expected for this profile."}},
        {"older, two rates and a size, fix", kFix,
         [&](CStartupProfile& p) {
             older(p);
             // Two different rates make it visible which one stays. The first, 700, is kept and
             // the 300 is removed.
             p.m_videoDatarates = {WS(L"700"), WS(L"300")};
             p.m_outputSizes = {{WS(L"640"), WS(L"480")}};
         },
         0,
         {L"No output size expected for this profile.",
          L"Only one output bitrate expected for this profile. Removing extra entries"},
         [](const CStartupProfile& p) {
             EXPECT_EQ(Rates(p), std::vector<std::wstring>{L"700"});
             // The size of 640x480 from the profile is discarded, not reused. The result is the
             // capture size, which this row leaves at 320x240.
             EXPECT_EQ(Sizes(p), (SizeList{{L"320", L"240"}}));
         }},
        {"1921x1081, fix", kFix, sizes({{L"1921", L"1081"}}), 0,
         {L"Invalid output video size. Odd values of video height and width are not supported. Taking nearest even "
          L"values.",
          L"Out of range output video size. One or more output video width and height are out of range. Taking "
          L"default values of width and height."},
         are({{L"1920", L"1080"}})},
        {"odd, strict", kStrict, sizes({{L"321", L"240"}}), kFailed,
         {L"Invalid output video size. Odd values of video height and width are not supported."}},
        {"out of range, strict", kStrict, sizes({{L"64", L"2000"}}), kFailed,
         {L"Out of range output video size. One or more output video width and height are out of range. Please "
          L"provide video size in range 80x60 to 1920x1080."}},
        {"out of range, fix", kFix, sizes({{L"64", L"2000"}}), 0,
         {L"Out of range output video size. One or more output video width and height are out of range. Taking "
          L"default values of width and height."},
         are({{L"80", L"1080"}})},
        {"bad and decimal, fix", kFix,
         [&](CStartupProfile& p) {
             Streams(p, 2);
             // The helper is called directly on the profile after the streams are set up, so that
             // its two entries are the ones validated.
             sizes({{L"", L"240"}, {L"640.5", L"480"}})(p);
         },
         0,
         {L"Value provided for output video size at index 1 is either empty or incorrect. Please provide output video "
          L"size/sizes list separated by a semicolon in the profile. Setting output video size same as input video "
          L"size.",
          L"Decimal value provided for output video size at index 2. Truncating it to integer value."},
         are({{L"320", L"240"}, {L"640", L"480"}})},
        {"decimal, strict", kStrict, sizes({{L"320", L"240.5"}}), kFailed,
         {L"Decimal value provided for output video size at index 1. Expected Integer type."}},
        {"bad, strict", kStrict, sizes({{L"320", L"x"}}), kFailed,
         {L"Value provided for output video size at index 1 is either empty or incorrect. Please provide output video "
          L"size/sizes list separated by a semicolon in the profile."}},
    });
}

// Catches: the deinterlace limits off by one or applied to the output size.
TEST(ValidatorVideo, Deinterlace) {
    // Changes only the capture size. The output size keeps its starting value, which is well below
    // 720x480, so the first row could not pass if the limit were applied to the output.
    auto capture = [](const wchar_t* w, const wchar_t* h) {
        return [=](CStartupProfile& p) {
            p.m_deinterlace = true;
            p.m_videoWidth.assign(w);
            p.m_videoHeight.assign(h);
        };
    };
    // 720x480 itself is allowed and one row less is not. Fix mode switches deinterlacing off and
    // leaves the size alone, because the size is valid and only the combination is not.
    RunCases({
        {"720x480", kStrict, capture(L"720", L"480"), 0, {}},
        {"720x479, strict", kStrict, capture(L"720", L"479"), kFailed,
         {L"Deinterlace is not supported for selected video size."}},
        {"720x479, fix", kFix, capture(L"720", L"479"), 0,
         {L"Deinterlace is not supported for selected video size. Proceeding without deinterlace."},
         [](const CStartupProfile& p) { EXPECT_FALSE(p.m_deinterlace); }},
    });
}

// Catches: levels ranked by their number (1b after 1.3), the wrong row of the level tables, a
// level lowered, the 1b message missing.
TEST(ValidatorVideo, H264Level) {
    // Sets everything the level depends on: size, frame rate and bit rate. Capture and output get
    // the same size, so that no scaling between them blurs which size a row is about.
    auto stream = [](const wchar_t* level, const wchar_t* w, const wchar_t* h, const wchar_t* fps, const wchar_t* kbps) {
        return [=](CStartupProfile& p) {
            H264(p, level);
            p.m_videoWidth.assign(w);
            p.m_videoHeight.assign(h);
            p.m_videoFrameRate.assign(fps);
            p.m_videoDatarates = {WS(kbps)};
            p.m_outputSizes = {{WS(w), WS(h)}};
        };
    };
    auto level = [](const wchar_t* text) { return [text](const CStartupProfile& p) { EXPECT_EQ(Level(p), text); }; };
    // Levels limit macroblocks of 16x16 pixels as well as the bit rate. 320x240 at 15 frames is
    // 300 blocks, or 4500 a second, which level 1.2 can take, but 500 Kbps is above its 384, so
    // 1.3 is chosen. 176x144 at 100 Kbps is over the 64 of level 1.0 and within the 128 of 1b,
    // which ranks before 1.1. 1920x1080 needs 8160 blocks a frame and 244800 a second, and 4.0 is
    // the first level that allows both. A level higher than needed is kept.
    RunCases({
        {"320x240@15 500 at 3.1 kept", kStrict, stream(L"3.1", L"320", L"240", L"15", L"500"), 0, {}, level(L"3.1")},
        {"320x240@15 500 at 1.2, strict", kStrict, stream(L"1.2", L"320", L"240", L"15", L"500"), kFailed,
         {L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 "
          L"level."}},
        {"320x240@15 500 at 1.2, fix", kFix, stream(L"1.2", L"320", L"240", L"15", L"500"), 0,
         {L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 "
          L"level. Halvane will use the nearest H.264 level 1.3 that supports the specified combination."},
         level(L"1.3")},
        {"176x144@15 100 at 1.0, fix", kFix, stream(L"1.0", L"176", L"144", L"15", L"100"), 0,
         {L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 "
          L"level. Halvane will use the nearest H.264 level 1b that supports the specified combination."},
         level(L"1b")},
        {"176x144@15 100 at 1.1 kept", kStrict, stream(L"1.1", L"176", L"144", L"15", L"100"), 0, {}, level(L"1.1")},
        {"176x144@15 60 at 1b kept", kStrict, stream(L"1b", L"176", L"144", L"15", L"60"), 0, {}, level(L"1b")},
        {"1920x1080@30 2000 at 3.1, fix", kFix, stream(L"3.1", L"1920", L"1080", L"30", L"2000"), 0,
         {L"The selected combination of video size, frame rate, and bit rate is not supported by the specified H.264 "
          L"level. Halvane will use the nearest H.264 level 4.0 that supports the specified combination."},
         level(L"4.0")},
    });
}

// Catches: interval and line limits off by one, a truncated value not brought into range, the
// device-timecode and burn-in resets not applied when their switch is off.
TEST(ValidatorFeatures, Timecode) {
    // Switches timecode on, since the interval is only examined then, and sets the interval under
    // test.
    auto interval = [](const wchar_t* text) {
        return [text](CStartupProfile& p) {
            p.m_timecodeEnabled = true;
            p.m_timecodeFrameRate.assign(text);
        };
    };
    auto line = [](const wchar_t* text) {
        return [text](CStartupProfile& p) {
            p.m_timecodeEnabled = true;
            // A valid interval, so that rows about the line number do not get messages about the
            // interval.
            p.m_timecodeFrameRate.assign(L"15");
            // The line number matters only for timecode read from the device. With this switch off
            // it is reset without being checked.
            p.m_deviceTimecodeEnabled = true;
            p.m_verticalLineNo.assign(text);
        };
    };
    auto intervalIs = [](const wchar_t* t) { return [t](const CStartupProfile& p) { EXPECT_EQ(p.m_timecodeFrameRate, t); }; };
    auto lineIs = [](const wchar_t* t) { return [t](const CStartupProfile& p) { EXPECT_EQ(p.m_verticalLineNo, t); }; };
    // The interval may be 1 to 30 and the line number 11 to 20. When a decimal value is also out
    // of range after truncation, a single message covers both: 45.5 is cut to 45 and then set to
    // 30, and 0.5 is cut to 0 and then set to 1. An empty interval becomes 15, the default, and
    // not one of the limits.
    RunCases({
        {"0, strict", kStrict, interval(L"0"), kFailed,
         {L"Value provided for Timecode Frame Interval must be greater than or equal to 1"}},
        {"0, fix", kFix, interval(L"0"), 0,
         {L"Value provided for Timecode Frame Interval must be greater than or equal to 1. Setting it to minimum value "
          L"of 1"},
         intervalIs(L"1")},
        {"45, fix", kFix, interval(L"45"), 0,
         {L"Value provided for Timecode Frame Interval cannot exceed the maximum value of 30. Setting it to maximum "
          L"value of 30"},
         intervalIs(L"30")},
        {"45, strict", kStrict, interval(L"45"), kFailed,
         {L"Value provided for Timecode Frame Interval cannot exceed the maximum value of 30, hence invalid"}},
        {"2.5, fix", kFix, interval(L"2.5"), 0,
         {L"Decimal value provided for Timecode Frame Interval. Truncating to its integer value, i.e. 2"},
         intervalIs(L"2")},
        {"2.5, strict", kStrict, interval(L"2.5"), kFailed,
         {L"Decimal value provided for Timecode Frame Interval. Expected Integer type."}},
        {"0.5, fix", kFix, interval(L"0.5"), 0,
         {L"Decimal value provided for Timecode Frame Interval. On truncating to its integer value, i.e. 0, it becomes "
          L"less than the minimum value of 1. Setting it to minimum value of 1"},
         intervalIs(L"1")},
        {"45.5, fix", kFix, interval(L"45.5"), 0,
         {L"Decimal value provided for Timecode Frame Interval. On truncating to its integer value, i.e. 45, it "
          L"exceeds the maximum value of 30. Setting it to maximum value of 30"},
         intervalIs(L"30")},
        {"empty, fix", kFix, interval(L""), 0,
         {L"Value provided for Timecode Frame Interval is empty or incorrect. Setting it to a default value of 15"},
         intervalIs(L"15")},
        {"no source, fix", kFix,
         [](CStartupProfile& p) {
             p.m_timecodeEnabled = true;
             p.m_systemTimecode = false;
             // Far above the maximum of 30, but it must not be reported. Fix mode has already
             // switched the feature off for lack of a source, and the interval is then reset like
             // that of a profile without timecode.
             p.m_timecodeFrameRate.assign(L"99");
         },
         0,
         {L"Neither System Timecode nor Device Timecode is enabled, which is invalid. Disabling Timecode feature."},
         [](const CStartupProfile& p) {
             EXPECT_FALSE(p.m_timecodeEnabled);
             // Switching the feature off also restores the default source, so system timecode is
             // on again although the profile had it off.
             EXPECT_TRUE(p.m_systemTimecode);
             EXPECT_EQ(p.m_timecodeFrameRate, L"15");
         }},
        {"no source, strict", kStrict,
         [](CStartupProfile& p) {
             p.m_timecodeEnabled = true;
             p.m_systemTimecode = false;
         },
         kFailed,
         {L"Neither System Timecode nor Device Timecode is enabled, which is invalid. Enable at least one of them."}},
        {"line 10, fix", kFix, line(L"10"), 0,
         {L"Value provided for Timecode Vertical Line Number cannot be less than the minimum value of 11. Setting it to "
          L"minimum value of 11"},
         lineIs(L"11")},
        {"line 21, strict", kStrict, line(L"21"), kFailed,
         {L"Value provided for Timecode Vertical Line Number must be less than or equal to 20."}},
        {"line 15.7, fix", kFix, line(L"15.7"), 0,
         {L"Decimal value provided for Timecode Vertical Line Number. Truncating to its integer value i.e. 15"},
         lineIs(L"15")},
        {"line 9.9, fix", kFix, line(L"9.9"), 0,
         {L"Decimal value provided for Timecode Vertical Line Number. On truncating to its integer value, i.e. 9, it "
          L"becomes less than the minimum value of 11. Setting it to minimum value of 11"},
         lineIs(L"11")},
        {"burn row unknown, fix", kFix,
         [&](CStartupProfile& p) {
             line(L"16")(p);
             p.m_burnTimecode = true;
             p.m_timecodePosition.m_row = -1;
             // A valid column beside an unknown row shows that the two are repaired separately:
             // the row becomes 0, which is Bottom, and the column keeps its 2.
             p.m_timecodePosition.m_column = 2;
         },
         0, {L"Value provided for Timecode Row is empty or incorrect. Setting it to a default value of Bottom"},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_timecodePosition.m_row, 0);
             EXPECT_EQ(p.m_timecodePosition.m_column, 2);
         }},
        {"burn column unknown, strict", kStrict,
         [&](CStartupProfile& p) {
             line(L"16")(p);
             p.m_burnTimecode = true;
             p.m_timecodePosition.m_column = -1;
         },
         kFailed, {L"Value provided for Timecode Column is empty or incorrect"}},
        {"device timecode off resets line and burn-in", kStrict,
         [](CStartupProfile& p) {
             p.m_timecodeEnabled = true;
             p.m_timecodeFrameRate.assign(L"15");
             // Below the minimum of 11, so it would fail strict mode if it were examined. Device
             // timecode is off in this row, and the line is reset to 16 without a message.
             p.m_verticalLineNo.assign(L"3");
             // Burning in depends on device timecode as well. It is switched off and its row goes
             // back to 0, even though row 2 was a deliberate choice in the profile.
             p.m_burnTimecode = true;
             p.m_timecodePosition.m_row = 2;
         },
         0, {},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_verticalLineNo, L"16");
             EXPECT_FALSE(p.m_burnTimecode);
             EXPECT_EQ(p.m_timecodePosition.m_row, 0);
         }},
    });
}

// Catches: the wrong duplicate removed, keys compared without case, standard keys let through,
// one message per removal.
TEST(ValidatorFeatures, Metadata) {
    using Entries = std::list<std::pair<std::wstring, std::wstring>>;
    auto metadata = [](Entries e) { return [e](CStartupProfile& p) { p.m_metadata = e; }; };
    // Compares the whole list, so the order of the remaining entries matters as well as their
    // contents.
    auto are = [](Entries e) { return [e](const CStartupProfile& p) { EXPECT_EQ(p.m_metadata, e); }; };
    // One message stands for any number of removed entries and names none of them, which is why
    // rows that remove two entries also expect it once.
    const wchar_t* removed = L"Invalid metadata item/items given in profile. The metadata item/items are either blank "
                             L"or duplicate or are a standard metadata item. Removed invalid metadata items";
    // Of several entries with the same key the first stays: k=1 is kept, k=3 and k=4 go, and x=2
    // keeps its place after it. "Width" is removed as a standard key and the entry without a key
    // as blank. Keys are compared with case, so "Key" and "key" are two entries and pass even in
    // strict mode.
    RunCases({
        {"a key three times, fix", kFix, metadata({{L"k", L"1"}, {L"x", L"2"}, {L"k", L"3"}, {L"k", L"4"}}), 0,
         {removed}, are({{L"k", L"1"}, {L"x", L"2"}})},
        {"a standard key, fix", kFix, metadata({{L"Width", L"1"}, {L"", L"2"}, {L"mine", L"3"}}), 0, {removed},
         are({{L"mine", L"3"}})},
        {"Key and key kept", kStrict, metadata({{L"Key", L"1"}, {L"key", L"2"}}), 0, {},
         are({{L"Key", L"1"}, {L"key", L"2"}})},
        {"duplicate, strict", kStrict, metadata({{L"k", L"1"}, {L"k", L"2"}}), kFailed,
         {L"Invalid metadata item/items given in profile. The metadata item/items are either blank or duplicate or are "
          L"a standard metadata item."}},
    });
}

// Catches: a zoom without "%" accepted, the truncated zoom losing its "%", the range check skipped
// after a truncation, the output zoom checked with the input texts.
TEST(ValidatorFeatures, Zoom) {
    // The switch has to be on for the text to be examined. A zoom that is off is reset to 100%, as
    // the last row shows.
    auto zoomIn = [](const wchar_t* z) {
        return [z](CStartupProfile& p) {
            p.m_inputZoomEnabled = true;
            p.m_inputZoom.assign(z);
        };
    };
    auto inIs = [](const wchar_t* z) { return [z](const CStartupProfile& p) { EXPECT_EQ(p.m_inputZoom, z); }; };
    // The text needs its "%": "150" counts as incorrect even though 150 is within range.
    // Truncation cuts the number and puts the sign back, so "150.5%" becomes "150%". The range is
    // checked on the truncated value, so "12.5%" gives two messages, first for 12% and then for
    // being below 25%, and ends at 100%. That differs from the timecode interval, where one
    // message covers both steps.
    RunCases({
        {"150, fix", kFix, zoomIn(L"150"), 0, {L"Value provided for Zoom In is empty or incorrect. Setting it to 100%"},
         inIs(L"100%")},
        {"150, strict", kStrict, zoomIn(L"150"), kFailed, {L"Value provided for Zoom In is empty or incorrect"}},
        {"12.5%, fix", kFix, zoomIn(L"12.5%"), 0,
         {L"Decimal value provided for Zoom In. Truncating to its integer value i.e. 12%",
          L"Value provided for Zoom In is either less than 25% or greater than 400%, which is not supported. Setting "
          L"it to default value of 100%"},
         inIs(L"100%")},
        {"150.5%, fix", kFix, zoomIn(L"150.5%"), 0,
         {L"Decimal value provided for Zoom In. Truncating to its integer value i.e. 150%"}, inIs(L"150%")},
        {"12.5%, strict", kStrict, zoomIn(L"12.5%"), kFailed,
         {L"Decimal value provided for Zoom In. Expected Integer type."}},
        {"400% and 25%", kStrict,
         [](CStartupProfile& p) {
             // Both limits are included. Giving each zoom a different one also checks that the
             // input and the output are each read from their own field.
             p.m_inputZoomEnabled = p.m_outputZoomEnabled = true;
             p.m_inputZoom.assign(L"400%");
             p.m_outputZoom.assign(L"25%");
         },
         0, {}},
        {"out 401%, strict", kStrict,
         [](CStartupProfile& p) {
             // Only the output zoom is on, so the message has to say Zoom Out and quote the range
             // for it.
             p.m_outputZoomEnabled = true;
             p.m_outputZoom.assign(L"401%");
         },
         kFailed,
         {L"Value provided for Zoom Out is either less than 25% or greater than 400%, which is not supported."}},
        {"panels off", kStrict,
         [](CStartupProfile& p) {
             // Too small, and missing its "%", but the input zoom is off. Both texts go back to
             // 100% without a message.
             p.m_inputZoom.assign(L"5");
             p.m_outputZoom.assign(L"");
         },
         0, {},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_inputZoom, L"100%");
             EXPECT_EQ(p.m_outputZoom, L"100%");
         }},
    });
}

// Catches: auto-adjust kept with several streams or without streaming, the buffer limits read as
// integers, both modes kept, the minimum not derived from the first video bit rate, a minimum of
// 0 left after a truncation.
TEST(ValidatorFeatures, AutoAdjust) {
    // Sets up a profile in which auto-adjust may be used, with one stream and streaming on, and
    // leaves the buffer, the two modes and the minimum to the row. Rows that need several streams
    // or no streaming change that afterwards.
    auto adjust = [](const wchar_t* buffer, bool drop, bool degrade, const wchar_t* minimum) {
        return [=](CStartupProfile& p) {
            p.m_streamEnabled = true;
            p.m_serverUrl.assign(L"rtmp://example.net/live");
            p.m_streamName.assign(L"s");
            p.m_autoAdjustEnabled = true;
            p.m_autoAdjustMaxBufferSize.assign(buffer);
            p.m_dropFramesEnabled = drop;
            p.m_degradeQualityEnabled = degrade;
            p.m_minVideoBitrate.assign(minimum);
            // An odd rate shows how half of it is taken: 501 / 2 is 250.5, and the expected
            // minimum is 250. It also differs from the default of 500, so a minimum worked out
            // from the default rate rather than the profile's could be noticed.
            p.m_videoDatarates = {WS(L"501")};
        };
    };
    auto off = [](const CStartupProfile& p) { EXPECT_FALSE(p.m_autoAdjustEnabled); };
    auto minimumIs = [](const wchar_t* m) { return [m](const CStartupProfile& p) { EXPECT_EQ(p.m_minVideoBitrate, m); }; };
    auto bufferIs = [](const wchar_t* b) {
        return [b](const CStartupProfile& p) { EXPECT_EQ(p.m_autoAdjustMaxBufferSize, b); };
    };
    // The buffer is compared with 1 and 5 before it is truncated: 0.5 is simply too small and
    // gives one message, while 2.5 is in range and is cut to 2. For the minimum bit rate, zero is
    // tested first, then decimals, then zero again: "0.0" is reported as zero, and "0.5" as a
    // decimal that becomes 0 and is then replaced by 250. A minimum above the video rate is
    // lowered to that rate, so 600 becomes 501.
    RunCases({
        {"two bit rates, fix", kFix,
         [&](CStartupProfile& p) {
             // The buffer is unreadable and no mode is chosen, yet only the message about several
             // bit rates is expected. Once auto-adjust is switched off, its other settings are not
             // checked.
             adjust(L"x", false, false, L"")(p);
             // Has to come after adjust, which sets a single bit rate and would undo the second
             // stream.
             Streams(p, 2);
         },
         0, {L"Auto Adjust is not supported if you stream multiple bit rates. Disabling Auto Adjust."}, off},
        {"two bit rates, strict", kStrict,
         [&](CStartupProfile& p) {
             // In the strict row the other settings are valid, so the number of streams is the
             // only possible reason for the failure.
             adjust(L"1", true, false, L"")(p);
             Streams(p, 2);
         },
         kFailed, {L"Auto Adjust is not supported if you stream multiple bit rates."}},
        {"without streaming, fix", kFix,
         [&](CStartupProfile& p) {
             adjust(L"x", false, false, L"")(p);
             // Undoes the switch that adjust has just turned on, so the order of these two lines
             // matters.
             p.m_streamEnabled = false;
         },
         0, {L"Auto Adjust can be used only when streaming to Orvo Server. Disabling Auto Adjust."}, off},
        {"without streaming, strict", kStrict,
         [&](CStartupProfile& p) {
             adjust(L"1", true, false, L"")(p);
             p.m_streamEnabled = false;
         },
         kFailed, {L"Auto Adjust can be used only when streaming to Orvo Server."}},
        {"buffer 0.5, fix", kFix, adjust(L"0.5", true, false, L""), 0,
         {L"MaxBufferSize specified for Auto Adjust is less than 1, which is invalid. Setting it to 1."}, bufferIs(L"1")},
        {"buffer 7, fix", kFix, adjust(L"7", true, false, L""), 0,
         {L"MaxBufferSize specified for Auto Adjust is greater than 5, which is invalid. Setting it to 5."},
         bufferIs(L"5")},
        {"buffer 2.5, fix", kFix, adjust(L"2.5", true, false, L""), 0,
         {L"MaxBufferSize specified for Auto Adjust is a decimal value. Truncating to its integer value i.e. 2"},
         bufferIs(L"2")},
        {"buffer 2.5, strict", kStrict, adjust(L"2.5", true, false, L""), kFailed,
         {L"MaxBufferSize specified for Auto Adjust is a decimal value.Expected Integer type"}},
        {"buffer empty, strict", kStrict, adjust(L"", true, false, L""), kFailed,
         {L"MaxBufferSize specified for Auto Adjust is either empty or invalid"}},
        {"both modes, fix", kFix, adjust(L"1", true, true, L"abc"), 0,
         {L"For Auto Adjust, enable either DropFrames or DegradeQuality. Disabling DegradeQuality."},
         [](const CStartupProfile& p) {
             // When both modes are on, dropping frames wins. It is also the mode that fix mode
             // turns on when neither is chosen.
             EXPECT_TRUE(p.m_dropFramesEnabled);
             EXPECT_FALSE(p.m_degradeQualityEnabled);
             EXPECT_EQ(p.m_minVideoBitrate, L"abc");  // no longer examined
         }},
        {"both modes, strict", kStrict, adjust(L"1", true, true, L"250"), kFailed,
         {L"For Auto Adjust, enable either DropFrames or DegradeQuality. Both cannot be enabled at the same time."}},
        {"no mode, fix", kFix, adjust(L"1", false, false, L""), 0,
         {L"For Auto Adjust, enable either DropFrames or DegradeQuality. Enabling DropFrames."},
         [](const CStartupProfile& p) { EXPECT_TRUE(p.m_dropFramesEnabled); }},
        {"no mode, strict", kStrict, adjust(L"1", false, false, L""), kFailed,
         {L"For Auto Adjust, enable either DropFrames or DegradeQuality."}},
        {"minimum empty, fix", kFix, adjust(L"1", false, true, L""), 0,
         {L"MinVideoBitrate specified for Auto Adjust is either empty or invalid. Setting it to 50% of your selected "
          L"video bitrate value i.e. 250"},
         minimumIs(L"250")},
        {"minimum 600, fix", kFix, adjust(L"1", false, true, L"600"), 0,
         {L"MinVideoBitrate specified for Auto Adjust must be less than or equal to the bitrate at which video is being "
          L"encoded. Setting it equal to the video bitrate i.e. 501"},
         minimumIs(L"501")},
        {"minimum 0.0, strict", kStrict, adjust(L"1", false, true, L"0.0"), kFailed,
         {L"MinVideoBitrate specified for Auto Adjust is 0, which is invalid. Provide a non zero positive value that is "
          L"less than your selected video bitrate."}},
        {"minimum 0.5, strict", kStrict, adjust(L"1", false, true, L"0.5"), kFailed,
         {L"MinVideoBitrate specified for Auto Adjust is a decimal value. Expected integer type"}},
        {"minimum 0.5, fix", kFix, adjust(L"1", false, true, L"0.5"), 0,
         {L"MinVideoBitrate specified for Auto Adjust is a decimal value. Truncating it to its integer value i.e. 0",
          L"MinVideoBitrate specified for Auto Adjust is 0, which is invalid. Setting it to equal to 50% of your "
          L"selected video bitrate value i.e. 250"},
         minimumIs(L"250")},
        {"minimum 300.5, fix", kFix, adjust(L"1", false, true, L"300.5"), 0,
         {L"MinVideoBitrate specified for Auto Adjust is a decimal value. Truncating it to its integer value i.e. 300"},
         minimumIs(L"300")},
        {"auto-adjust off resets", kStrict,
         [](CStartupProfile& p) {
             // These values are acceptable in themselves. They are still reset because auto-adjust
             // is off, so nothing remains in the profile that could take effect later.
             p.m_autoAdjustMaxBufferSize.assign(L"3");
             p.m_degradeQualityEnabled = true;
             p.m_minVideoBitrate.assign(L"100");
             p.m_preservePFQ = true;
         },
         0, {},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_autoAdjustMaxBufferSize, L"1");
             EXPECT_FALSE(p.m_degradeQualityEnabled);
             EXPECT_EQ(p.m_minVideoBitrate, L"");
             EXPECT_FALSE(p.m_preservePFQ);
         }},
    });
}

// Catches: the default device queries not reaching the capture layer's lists.
TEST(ValidatorDevices, CaptureLayerAnswers) {
    // This test uses the real capture layer and not the fake devices, so its device list has to be
    // set up before the validator asks for it.
    TWCore::VideoDeviceManager::GetInstance()->Initialize(L"");
    CStartupProfile p = GoodVideoProfile();
    // Written in lower case to rely on the match that ignores case. The spelling must survive the
    // run, while the sizes and rates are still found under this name.
    p.m_videoDevice.assign(L"halvane test pattern");
    CConfigProfile config;
    // Built without device functions, so it falls back on its default queries. It works on the
    // profile through the pointer, which is why the changed fields can be read from p afterwards.
    Validator v(&p, &config);
    EXPECT_EQ(v.ValidateProfile(kValidateStrict), 0);
    EXPECT_EQ(MessagesOf(v), Messages{});
    EXPECT_EQ(p.m_videoDevice, L"halvane test pattern");  // sizes and rates found all the same

    // The profile has just passed, so the device name is the only thing that can make the second
    // run fail.
    p.m_videoDevice.assign(L"No Such Camera 7");
    // A validator of its own keeps the messages of the two runs apart.
    Validator missing(&p, &config);
    EXPECT_EQ(missing.ValidateProfile(kValidateStrict), kFailed);
    EXPECT_EQ(MessagesOf(missing),
              Messages{L"Video device in profile No Such Camera 7 is busy or not connected to the system."});
    // The manager is shared by the whole process, so it is removed again for the tests that
    // follow. The checks above use EXPECT, which does not leave the function, so this line is
    // reached even when one of them fails.
    TWCore::VideoDeviceManager::DestroyInstance();
}
