// The profile validator's sound and output rules, as tables of profiles validated in strict and fix
// mode against fake devices, with a temporary home whose videos folder is the movies folder.
#include <gtest/gtest.h>

#include "engine/config/core_config.h"
#include "settings/validator_fixture.h"

namespace {

using namespace validator_test;
constexpr eValidatorParam kStrict = kValidateStrict;
constexpr eValidatorParam kFix = kValidateFix;
constexpr int32_t kFailed = 1;

// VP6 video as in GoodVideoProfile, and Nellymoser mono sound at 22050 Hz and 44 kbit/s from "Mic One".
CStartupProfile GoodProfile() {
    CStartupProfile p = GoodVideoProfile();
    p.m_audioEnabled = true;
    p.m_audioDevice.assign(L"Mic One");
    p.m_audioFormat = 2;
    p.m_audioChannels = 1;
    p.m_audioSampleRate.assign(L"22050");
    p.m_audioDatarate.assign(L"44");
    p.m_audioInputVolume.assign(L"75");
    return p;
}

// Sound only, with the given format, channels, sample rate and bit rate.
std::function<void(CStartupProfile&)> Sound(int format, int channels, const wchar_t* rate, const wchar_t* kbps) {
    return [=](CStartupProfile& p) {
        p.m_videoEnabled = false;
        p.m_audioFormat = format;
        p.m_audioChannels = channels;
        p.m_audioSampleRate.assign(rate);
        p.m_audioDatarate.assign(kbps);
    };
}

class ValidatorOutput : public ValidatorHomeTest {
protected:
    static void Run(std::vector<Case> cases, CConfigProfile* config = nullptr) {
        for (Case& c : cases) c.start = GoodProfile;
        RunCases(cases, config);
    }
};

}  // namespace

// Catches: a missing device not switching sound off (and its defaults not applied), a position not
// named, the device's own spelling not taken.
TEST_F(ValidatorOutput, SoundDevice) {
    auto device = [](const wchar_t* text) { return [text](CStartupProfile& p) { p.m_audioDevice.assign(text); }; };
    auto noMicrophone = [](FakeDevices& d) { d.audio.clear(); };
    auto is = [](const wchar_t* name) { return [name](const CStartupProfile& p) { EXPECT_EQ(p.m_audioDevice, name); }; };
    Run({
        {"empty, fix, nothing attached", kFix,
         [](CStartupProfile& p) {
             p.m_audioDevice.clear();
             p.m_audioFormat = 5;
             p.m_audioSampleRate.assign(L"7");
             p.m_audioInputVolume.assign(L"x");
         },
         0,
         {L"No audio device specified in profile, and no other audio device detected on the system. Please check if "
          L"the audio devices are connected properly and are not being used by any other application. No audio will "
          L"be encoded."},
         [](const CStartupProfile& p) {
             EXPECT_FALSE(p.m_audioEnabled);
             EXPECT_EQ(p.m_audioFormat, 1);
             EXPECT_EQ(p.m_audioChannels, 1);
             EXPECT_EQ(p.m_audioSampleRate, L"22050");
             EXPECT_EQ(p.m_audioDatarate, L"48");
             EXPECT_EQ(p.m_audioInputVolume, L"75");
         },
         noMicrophone},
        {"empty, strict", kStrict, device(L""), kFailed, {L"No audio device specified in profile."}},
        {"empty, fix", kFix, device(L""), 0, {L"No audio device specified in profile. Changing to device Mic One."},
         is(L"Mic One")},
        {"1 with two", kStrict, device(L"1"), 0, {}, is(L"Mic Two")},
        {"1 with one, fix", kFix, device(L"1"), 0,
         {L"Audio device in profile with index 1 is busy or not connected to the system. Changing to device Mic One"},
         is(L"Mic One"), [](FakeDevices& d) { d.audio.resize(1); }},
        {"another case takes the device's spelling", kStrict, device(L"MIC two"), 0, {}, is(L"Mic Two")},
        {"unknown, strict", kStrict, device(L"Gone"), kFailed,
         {L"Audio device in profile Gone is busy or not connected to the system."}},
        {"unknown, fix, nothing attached", kFix, device(L"Gone"), 0,
         {L"No audio device detected on the system. Please check if the audio devices are connected properly and are "
          L"not being used by any other application. No audio will be encoded."},
         [](const CStartupProfile& p) {
             EXPECT_FALSE(p.m_audioEnabled);
             EXPECT_EQ(p.m_audioDevice, L"");
         },
         noMicrophone},
    });
}

// Catches: a sound format allowed with the wrong video format, the wrong repair per video format,
// channel settings allowed for the wrong codec.
TEST_F(ValidatorOutput, SoundFormatAndChannels) {
    auto format = [](int video, int audio, int channels) {
        return [=](CStartupProfile& p) {
            p.m_videoFormat = video;
            p.m_audioFormat = audio;
            p.m_audioChannels = channels;
            if (video == 2) p.m_audioDatarate.assign(L"48");  // MP3 mono at 22050 Hz
        };
    };
    auto is = [](int audio, int channels) {
        return [=](const CStartupProfile& p) {
            EXPECT_EQ(p.m_audioFormat, audio);
            EXPECT_EQ(p.m_audioChannels, channels);
        };
    };
    Run({
        {"H.264 with Nellymoser, strict", kStrict, format(2, 2, 1), kFailed,
         {L"Specified audio format is not a valid format for selected video format."}},
        {"H.264 with Nellymoser, fix", kFix, format(2, 2, 1), 0,
         {L"Specified audio format is not a valid format for selected video format. Using the audio format that is "
          L"supported for selected video format."},
         is(1, 1)},
        {"VP6 with AAC, fix", kFix, format(1, 3, 1), 0,
         {L"Specified audio format is not a valid format for selected video format. Using the audio format that is "
          L"supported for selected video format."},
         is(2, 1)},
        {"unknown format, fix", kFix, format(1, 5, 1), 0,
         {L"The specified audio format is not valid. Using the audio format MP3.",
          L"Audio bit rate 44 Kbps is not supported by selected sample rate and audio format combination. Halvane will "
          L"use the nearest supported bitrate 48 Kbps."},
         is(1, 1)},
        {"unknown format, strict", kStrict, format(1, 5, 1), kFailed, {L"The specified audio format is not valid."}},
        {"Nellymoser stereo, fix", kFix, format(1, 2, 2), 0,
         {L"The specified audio channel setting is not valid for the audio format selected. Using the mono setting."},
         is(2, 1)},
        {"Nellymoser stereo, strict", kStrict, format(1, 2, 2), kFailed,
         {L"The specified audio channel setting is not valid for the audio format selected."}},
        {"MP3 PS, fix", kFix, Sound(1, 3, L"22050", L"48"), 0,
         {L"The specified audio channel setting is not valid for the audio format selected. Using the stereo setting."},
         is(1, 2)},
        {"HE-AAC PS kept", kStrict, Sound(4, 3, L"44100", L"32"), 0, {}, is(4, 3)},
        {"AAC channels unknown, fix", kFix, Sound(3, 4, L"44100", L"128"), 0,
         {L"The specified audio channel setting is not valid for the audio format selected. Using the stereo setting."},
         is(3, 2)},
    });
}

// Catches: a nearest rate chosen with the wrong tie rule, the AAC limit derived from the wrong
// sample rate or channel count, a decimal rate not truncated.
TEST_F(ValidatorOutput, SampleRateAndBitrate) {
    auto rate = [](const wchar_t* r) { return [r](const CStartupProfile& p) { EXPECT_EQ(p.m_audioSampleRate, r); }; };
    auto kbps = [](const wchar_t* k) { return [k](const CStartupProfile& p) { EXPECT_EQ(p.m_audioDatarate, k); }; };
    Run({
        {"MP3 48000, fix", kFix, Sound(1, 2, L"48000", L"128"), 0,
         {L"Audio sample rate 48000 Hz is not supported by selected audio codec. Halvane will use the nearest "
          L"supported audio sample rate 44100 Hz."},
         rate(L"44100")},
        {"MP3 48000, strict", kStrict, Sound(1, 2, L"48000", L"128"), kFailed,
         {L"Audio sample rate 48000 Hz is not supported by selected audio codec."}},
        {"MP3 33075 tie goes to 44100", kFix, Sound(1, 2, L"33075", L"128"), 0,
         {L"Audio sample rate 33075 Hz is not supported by selected audio codec. Halvane will use the nearest "
          L"supported audio sample rate 44100 Hz."},
         rate(L"44100")},
        {"decimal and empty, fix", kFix, Sound(1, 2, L"22050.5", L""), 0,
         {L"Decimal value provided for Audio Samplerate. Truncating to its integer value i.e. 22050",
          L"Value provided for Audio Bitrate is either empty or incorrect. Setting it to default value of 48 Kbps"},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_audioSampleRate, L"22050");
             EXPECT_EQ(p.m_audioDatarate, L"48");
         }},
        {"empty rate, strict", kStrict, Sound(1, 2, L"", L"48"), kFailed,
         {L"Value provided for Audio Samplerate is either empty or incorrect"}},
        {"AAC mono 8000 128 kept", kStrict, Sound(3, 1, L"8000", L"128"), 0, {}},
        {"AAC mono 8000 160, strict", kStrict, Sound(3, 1, L"8000", L"160"), kFailed,
         {L"Audio bit rate 160 Kbps is not supported by selected sample rate and audio format combination."}},
        {"AAC mono 8000 160, fix", kFix, Sound(3, 1, L"8000", L"160"), 0,
         {L"Audio bit rate 160 Kbps is not supported by selected sample rate and audio format combination. Halvane "
          L"will use the nearest supported bitrate 128 Kbps."},
         kbps(L"128")},
        {"AAC stereo 8000 256 kept", kStrict, Sound(3, 2, L"8000", L"256"), 0, {}},
        {"MP3 stereo 22050 44 tie goes to 48", kFix, Sound(1, 2, L"22050", L"44"), 0,
         {L"Audio bit rate 44 Kbps is not supported by selected sample rate and audio format combination. Halvane will "
          L"use the nearest supported bitrate 48 Kbps."},
         kbps(L"48")},
        {"HE-AAC PS 32000 60 to 56", kFix, Sound(4, 3, L"32000", L"60"), 0,
         {L"Audio bit rate 60 Kbps is not supported by selected sample rate and audio format combination. Halvane will "
          L"use the nearest supported bitrate 56 Kbps."},
         kbps(L"56")},
        {"Nellymoser 5512 11 kept", kStrict, Sound(2, 1, L"5512", L"11"), 0, {}},
        {"decimal bit rate, fix", kFix, Sound(2, 1, L"22050", L"44.9"), 0,
         {L"Decimal value provided for Audio Bitrate.. Truncating to its integer value i.e. 44"}, kbps(L"44")},
        {"decimal bit rate, strict", kStrict, Sound(2, 1, L"22050", L"44.9"), kFailed,
         {L"Decimal value provided for Audio Bitrate. Expected Integer type."}},
    });
}

// Catches: a volume above 100 kept, 0 or 100 refused, the range check run on a repaired text, the
// "%%" of the message left doubled.
TEST_F(ValidatorOutput, Volume) {
    auto volume = [](const wchar_t* v) { return [v](CStartupProfile& p) { p.m_audioInputVolume.assign(v); }; };
    auto is = [](const wchar_t* v) { return [v](const CStartupProfile& p) { EXPECT_EQ(p.m_audioInputVolume, v); }; };
    Run({
        {"150, strict", kStrict, volume(L"150"), kFailed, {L"Invalid audio volume."}},
        {"150, fix", kFix, volume(L"150"), 0, {L"Audio volume changed to 75 %."}, is(L"75")},
        {"0", kStrict, volume(L"0"), 0, {}, is(L"0")},
        {"100", kStrict, volume(L"100"), 0, {}, is(L"100")},
        {"abc, fix", kFix, volume(L"abc"), 0,
         {L"Value provided for Audio Volume is either empty or incorrect. Setting it to default value of 75 %"},
         is(L"75")},
        {"100.5, fix", kFix, volume(L"100.5"), 0,
         {L"Decimal value provided for Audio Volume. Truncating to its integer value i.e. 100"}, is(L"100")},
        {"50.5, strict", kStrict, volume(L"50.5"), kFailed,
         {L"Decimal value provided for Audio Volume. Expected Integer type."}},
    });
}

// Catches: too few stream names accepted, "%I" put after a query, a prefix accepted in the wrong
// case or one the configuration does not allow, the prefix list worded wrongly, a server URL of the
// profile (with its credentials) repeated in a message.
TEST_F(ValidatorOutput, StreamNames) {
    auto stream = [](const wchar_t* name, size_t streams = 1) {
        return [=](CStartupProfile& p) {
            Streams(p, streams);
            p.m_streamEnabled = true;
            p.m_serverUrl.assign(L"rtmp://user:secret@host/live");
            p.m_streamName.assign(name);
        };
    };
    auto is = [](const wchar_t* name) { return [name](const CStartupProfile& p) { EXPECT_EQ(p.m_streamName, name); }; };
    const std::wstring invalid = L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is "
                                 L"allowed only with prefixes like \"flv:\", \"mp4:\" or \"raw:\"";
    Run({
        {"a;b with three, strict", kStrict, stream(L"a;b", 3), kFailed,
         {L"The number of stream names provided is less than the number of streams being published. Please provide "
          L"names for all the streams being published, or use parameterized stream name"}},
        {"a;b with three, fix", kFix, stream(L"a;b", 3), 0,
         {L"The number of stream names provided is less than the number of streams being published. Changing stream "
          L"name to parameterized name a%I"},
         is(L"a%I")},
        {"a?x;b with three, fix", kFix, stream(L"a?x;b", 3), 0,
         {L"The number of stream names provided is less than the number of streams being published. Changing stream "
          L"name to parameterized name a%I?x"},
         is(L"a%I?x")},
        {"a query token is masked in the message", kFix, stream(L"a?token=abcd1234;b", 3), 0,
         {L"The number of stream names provided is less than the number of streams being published. Changing stream "
          L"name to parameterized name a%I?token=***"},
         is(L"a%I?token=abcd1234")},
        {"a;b;c with three", kStrict, stream(L"a;b;c", 3), 0, {}},
        {"one name, three streams", kStrict, stream(L"a", 3), 0, {}},
        {"trailing blanks go", kStrict, stream(L"show  "), 0, {}, is(L"show")},
        {"foo:bar, strict", kStrict, stream(L"foo:bar"), kFailed, {invalid + L". Please enter valid stream name."}},
        {"foo:bar, fix", kFix, stream(L"a;foo:bar", 3), 0, {invalid + L".Changing stream name to livestream%I"},
         is(L"livestream%I")},
        {"MP4:bar", kStrict, stream(L"MP4:bar"), 0, {}},
        {"empty name, fix", kFix, stream(L""), 0, {L"Stream name is empty. Setting it to livestream%I"},
         is(L"livestream%I")},
        {"no server, fix", kFix,
         [&](CStartupProfile& p) {
             stream(L"s")(p);
             p.m_serverUrl.clear();
         },
         0, {L"Value provided for Primary Streaming Server is empty. Setting it to rtmp://127.0.0.1/live"},
         [](const CStartupProfile& p) { EXPECT_EQ(p.m_serverUrl, TWCore::kDefaultServerUrl); }},
        {"no server, strict", kStrict,
         [&](CStartupProfile& p) {
             stream(L"s")(p);
             p.m_serverUrl.clear();
         },
         kFailed, {L"Value provided for Primary Streaming Server is empty"}},
        {"streaming off", kStrict,
         [](CStartupProfile& p) {
             p.m_serverUrl.assign(L"rtmp://elsewhere/app");
             p.m_backupServerUrl.assign(L"rtmp://backup/app");
             p.m_streamName.assign(L"x");
         },
         0, {},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_serverUrl, TWCore::kDefaultServerUrl);
             EXPECT_EQ(p.m_streamName, L"livestream");
             EXPECT_EQ(p.m_backupServerUrl, L"rtmp://backup/app");
         }},
    });

    CConfigProfile one;
    one.m_allowedPrefixes = {WS(L"live")};
    Run({{"one allowed prefix", kStrict, stream(L"mp4:x"), kFailed,
          {L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with prefixes "
           L"like \"live:\". Please enter valid stream name."}},
         {"LIVE:x", kStrict, stream(L"LIVE:x"), 0, {}}},
        &one);
}

// Catches: tags replaced for a medium that is off, "%B" not the sum, lower-case tags left, a stream
// index read past the lists.
TEST_F(ValidatorOutput, Tags) {
    FakeDevices devices = TwoCameras();
    CConfigProfile config;
    CStartupProfile p = GoodProfile();
    p.m_videoDatarates = {WS(L"500"), WS(L"300")};
    p.m_outputSizes = {{WS(L"320"), WS(L"240")}, {WS(L"640"), WS(L"480")}};
    p.m_audioDatarate.assign(L"48");
    p.m_filePath.assign(L"/m/%V_%F_%A_%S_%B_%I-%v%f%a%s%b%i.flv");
    Validator v(&p, &config, devices);
    EXPECT_EQ(v.ReplaceTags(0), L"/m/500_320x240_48_22050_548_1-500320x2404822050548" L"1.flv");
    EXPECT_EQ(v.ReplaceTags(1), L"/m/300_640x480_48_22050_348_2-300640x4804822050348" L"2.flv");
    // No third stream: its video tags stay.
    EXPECT_EQ(v.ReplaceTags(2), L"/m/%V_%F_48_22050_%B_3-%v%f4822050%b3.flv");

    p.m_videoEnabled = false;
    EXPECT_EQ(v.ReplaceTags(0), L"/m/%V_%F_48_22050_48_1-%v%f482205048" L"1.flv");
    p.m_videoEnabled = true;
    p.m_audioEnabled = false;
    EXPECT_EQ(v.ReplaceTags(0), L"/m/500_320x240_%A_%S_500_1-500320x240%a%s500" L"1.flv");
}

// Catches: a name with ":" examined further, the length limit without the piece stamp, relative
// names not completed against the movies folder, a missing folder accepted, the extension not
// corrected (or appended) for the container.
TEST_F(ValidatorOutput, FileNames) {
    const std::wstring base = movies;
    auto file = [](std::wstring path, bool limit = false) {
        return [=](CStartupProfile& p) {
            p.m_fileEnabled = true;
            p.m_filePath.assign(path);
            p.m_limitBySize = limit;
            p.m_limitSize.assign(L"10");
        };
    };
    auto is = [](std::wstring path) { return [=](const CStartupProfile& p) { EXPECT_EQ(p.m_filePath, path); }; };
    auto h264 = [](CStartupProfile& p) {
        p.m_videoFormat = 2;
        p.m_audioFormat = 1;
        p.m_audioDatarate.assign(L"48");
    };
    // A full path of exactly 240 characters in the movies folder.
    const std::wstring long240 = base + L"/" + std::wstring(240 - base.size() - 1 - 4, L'n') + L".flv";
    ASSERT_EQ(long240.size(), 240u);
    const wchar_t* invalidPieces =
        L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more "
        L"than 255 characters(including date_timestamp), the filename contains invalid characters(:), or the "
        L"directory you are trying to store the file into does not already exist.";
    Run({
        {"colon, strict", kStrict, file(L"a:b.flv"), kFailed,
         {L"FileName to save encoded data contains invalid characters(:)."}},
        {"colon, fix", kFix, file(L"/nowhere/a:b.mp4"), 0,
         {L"FileName to save encoded data contains invalid characters(:). Using default filename,\"sample.flv\""},
         is(L"sample.flv")},
        {"colon, fix, F4V", kFix,
         [&](CStartupProfile& p) {
             h264(p);
             file(L"a:b.f4v")(p);
         },
         0, {L"FileName to save encoded data contains invalid characters(:). Using default filename, \"sample.f4v\""},
         is(L"sample.f4v")},
        {"240 characters with a limit, strict", kStrict, file(long240, true), kFailed, {invalidPieces}},
        {"240 characters with a limit, fix", kFix, file(long240, true), 0,
         {L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more "
          L"than 255 characters(appending date_timestamp), the filename contains invalid characters(:), or the "
          L"directory you are trying to store the file into does not already exist. Using default filename, "
          L"\"sample.flv\""},
         is(L"sample.flv")},
        {"240 characters without a limit", kStrict, file(long240), 0, {}, is(long240)},
        {"relative, in the movies folder", kStrict, file(L"  sub/show.flv "), 0, {}, is(L"sub/show.flv")},
        {"relative, missing folder, strict", kStrict, file(L"nosub/show.flv"), kFailed,
         {L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more "
          L"than 255 characters, the filename contains invalid characters(:), or the directory you are trying to "
          L"store the file into does not already exist."}},
        {"absolute, missing folder, fix", kFix, file(base + L"/none/show.flv"), 0,
         {L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more "
          L"than 255 characters, the filename contains invalid characters(:), or the directory you are trying to "
          L"store the file into does not already exist. Using default filename, sample.flv"},
         is(L"sample.flv")},
        {"only an extension, fix, F4V", kFix,
         [&](CStartupProfile& p) {
             h264(p);
             file(L"sub/.f4v")(p);
         },
         0,
         {L"FileName to save encoded data is invalid. The absolute path of file is invalid, the filename contains more "
          L"than 255 characters, the filename contains invalid characters(:), or the directory you are trying to "
          L"store the file into does not already exist. Using default filename, \"sample.f4v\""},
         is(L"sample.f4v")},
        {"H.264 with .flv, strict", kStrict,
         [&](CStartupProfile& p) {
             h264(p);
             file(L"sub/show_%I.flv")(p);
         },
         kFailed, {L"Name of the file to which encoded video is to be saved, has wrong extension. It should be .f4v"}},
        {"H.264 with .flv, fix", kFix,
         [&](CStartupProfile& p) {
             h264(p);
             file(L"sub/show_%I.flv")(p);
         },
         0,
         {L"Name of the file to which encoded video is to be saved, has wrong extension. Changing the extension to "
          L".f4v"},
         is(L"sub/show_%I.f4v")},
        {"no extension, fix", kFix, file(L"show"), 0,
         {L"Name of the file to which encoded video is to be saved, has wrong extension. Changing the extension to "
          L".flv"},
         is(L"show.flv")},
        {"corrected name too long, fix", kFix, file(long240.substr(0, 237) + L".f", true), 0,
         {L"Name of the file to which encoded video is to be saved, has wrong extension. On changing the extension to "
          L".flv, the absolute file path length exceeds 255 characters(including date_timestamp). Using default "
          L"filename, \"sample.flv\""},
         is(L"sample.flv")},
        {"empty, strict", kStrict, file(L""), kFailed,
         {L"Name of the file to which encoded video is to be saved, is empty"}},
        {"empty, fix", kFix, file(L""), 0,
         {L"Name of the file to which encoded data is to be saved, is empty. Using default filename, \"sample.flv\""},
         is(L"sample.flv")},
        {"file off, sound only in AAC", kStrict,
         [](CStartupProfile& p) {
             Sound(3, 2, L"44100", L"128")(p);
             p.m_filePath.assign(L"x");
             p.m_limitBySize = true;
         },
         0, {},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_filePath, L"sample.f4v");
             EXPECT_FALSE(p.m_limitBySize);
             EXPECT_EQ(p.m_limitSize, L"10");
         }},
    });
}

// Catches: limits off by one, a decimal limit truncated to 0 kept on, the duration check missing
// hours and minutes both 0.
TEST_F(ValidatorOutput, FileLimits) {
    auto size = [](const wchar_t* mb) {
        return [=](CStartupProfile& p) {
            p.m_fileEnabled = true;
            p.m_filePath.assign(L"show.flv");
            p.m_limitBySize = true;
            p.m_limitSize.assign(mb);
        };
    };
    auto duration = [](const wchar_t* hours, const wchar_t* minutes) {
        return [=](CStartupProfile& p) {
            p.m_fileEnabled = true;
            p.m_filePath.assign(L"show.flv");
            p.m_limitByDuration = true;
            p.m_limitHours.assign(hours);
            p.m_limitMinutes.assign(minutes);
        };
    };
    auto sizeIs = [](bool on, const wchar_t* mb) {
        return [=](const CStartupProfile& p) {
            EXPECT_EQ(p.m_limitBySize, on);
            EXPECT_EQ(p.m_limitSize, mb);
        };
    };
    auto durationIs = [](bool on, const wchar_t* hours, const wchar_t* minutes) {
        return [=](const CStartupProfile& p) {
            EXPECT_EQ(p.m_limitByDuration, on);
            EXPECT_EQ(p.m_limitHours, hours);
            EXPECT_EQ(p.m_limitMinutes, minutes);
        };
    };
    Run({
        {"0.5 MB, fix", kFix, size(L"0.5"), 0,
         {L"Decimal Value provided for Limit by Size. After truncating it to its integer value, it becomes 0, which "
          L"is invalid. Disabling Limit by Size feature."},
         sizeIs(false, L"0")},
        {"0.5 MB, strict", kStrict, size(L"0.5"), kFailed,
         {L"Decimal Value provided for Limit by Size. Expected Integer Type"}},
        {"123456, strict", kStrict, size(L"123456"), kFailed,
         {L"Value provided for Limit by Size is greater than 99999 MB, which is invalid."}},
        {"123456, fix", kFix, size(L"123456"), 0,
         {L"Value provided for Limit by Size is greater than 99999 MB, which is invalid. Setting value of Limit by "
          L"size to 99999 MB."},
         sizeIs(true, L"99999")},
        {"99999", kStrict, size(L"99999"), 0, {}, sizeIs(true, L"99999")},
        {"123456.7, fix", kFix, size(L"123456.7"), 0,
         {L"Decimal Value provided for Limit by Size. After truncating it to its integer value, the value exceeds the "
          L"maximum value of 99999 MB. Setting the value of Limit by size to 99999 MB."},
         sizeIs(true, L"99999")},
        {"12.5, fix", kFix, size(L"12.5"), 0,
         {L"Decimal Value provided for Limit by Size. Truncating it to its integer value i.e. 12"},
         sizeIs(true, L"12")},
        {"0, fix", kFix, size(L"0"), 0,
         {L"Value provided for Limit by Size is 0, which is invalid. Disabling Limit by Size feature."},
         sizeIs(false, L"0")},
        {"empty, fix", kFix, size(L""), 0,
         {L"Value provided for Limit by Size is either empty or incorrect. Disabling the Limit by Size feature."},
         sizeIs(false, L"")},
        {"0 h 0 min, strict", kStrict, duration(L"0", L"0"), kFailed,
         {L"Both Hours and Minutes limit for Limit by Duration is equal to 0, which is invalid."}},
        {"0 h 0 min, fix", kFix, duration(L"0", L"0"), 0,
         {L"Both Hours and Minutes limit for Limit by Duration is equal to 0, which is invalid. Disabling the Limit by "
          L"Duration feature."},
         durationIs(false, L"0", L"0")},
        {"0 h 30 min", kStrict, duration(L"0", L"30"), 0, {}},
        {"1000 h 60 min, fix", kFix, duration(L"1000", L"60"), 0,
         {L"Hours limit for Limit by Duration is greater than 999, which is invalid. Setting it to value of 999 Hours",
          L"Minutes limit for Limit by Duration is greater than 59, which is invalid. Setting it to value of 59"},
         durationIs(true, L"999", L"59")},
        {"1000 h, strict", kStrict, duration(L"1000", L"0"), kFailed,
         {L"Hours limit for Limit by Duration is greater than 999 Hours, which is invalid."}},
        {"1.5 h 75.5 min, fix", kFix, duration(L"1.5", L"75.5"), 0,
         {L"Hours limit for Limit by Duration is a decimal value. Truncating it to its integer value i.e. 1",
          L"Minutes limit for Limit by Duration is a decimal value. On truncating it to its integer value i.e. 75, the "
          L"value exceeds the maximum value of 59. Setting the minutes limit to 59"},
         durationIs(true, L"1", L"59")},
        {"hours empty, fix", kFix, duration(L"", L"x"), 0,
         {L"Hours limit for Limit by Duration is either empty or incorrect. Disabling the Limit by Duration feature."},
         durationIs(false, L"", L"x")},
        {"minutes decimal, strict", kStrict, duration(L"1", L"0.5"), kFailed,
         {L"Minutes limit for Limit by Duration is a decimal value. Expected Integer Type"}},
    });
}

// Catches: a negative attempt count refused instead of warned, the interval not examined after a
// bad attempt count, the restart length limit missing, the log level left decimal, a missing log
// folder kept.
TEST_F(ValidatorOutput, ReconnectRestartAndLog) {
    auto reconnect = [](const wchar_t* attempts, const wchar_t* interval) {
        return [=](CStartupProfile& p) {
            p.m_reconnectEnabled = true;
            p.m_reconnectAttempts.assign(attempts);
            p.m_reconnectInterval.assign(interval);
        };
    };
    auto restart = [](const wchar_t* days, const wchar_t* hours, const wchar_t* minutes) {
        return [=](CStartupProfile& p) {
            p.m_restartEnabled = true;
            p.m_restartDays.assign(days);
            p.m_restartHours.assign(hours);
            p.m_restartMinutes.assign(minutes);
        };
    };
    auto log = [](const wchar_t* level, std::wstring folder) {
        return [=](CStartupProfile& p) {
            p.m_logEnabled = true;
            p.m_logLevel.assign(level);
            p.m_logDirectory.assign(folder);
        };
    };
    const wchar_t* warning = L"Value of re-connection attempts or re-connection interval is either negative or 0. KAZE "
                             L"will not attempt re-connection if connection to Orvo breaks during encoding.";
    const std::wstring home = movies;
    Run({
        {"attempts -1, strict", kStrict, reconnect(L"-1", L""), 0, {warning}},
        {"attempts -1, fix", kFix, reconnect(L"-1", L"5"), 0, {warning}},
        {"interval 0", kStrict, reconnect(L"", L"0"), 0, {warning}},
        {"abc and x, strict", kStrict, reconnect(L"abc", L"x"), kFailed,
         {L"Value for Reconnection Attempts is incorrect.", L"Value for Reconnection Interval is incorrect."}},
        {"abc, strict", kStrict, reconnect(L"abc", L"5"), kFailed, {L"Value for Reconnection Attempts is incorrect."}},
        {"abc and 2.5, fix", kFix, reconnect(L"abc", L"2.5"), 0,
         {L"Value for Reconnection Attempts is incorrect. Setting it to default.",
          L"Decimal value provided for Reconnection Interval. Truncating to its integer value i.e. 2"},
         [](const CStartupProfile& p) {
             EXPECT_EQ(p.m_reconnectAttempts, L"");
             EXPECT_EQ(p.m_reconnectInterval, L"2");
         }},
        {"3 and 5-, fix", kFix, reconnect(L"3", L"5-"), 0,
         {L"Value for Reconnection Interval is incorrect. Setting it to default value of 5 seconds."},
         [](const CStartupProfile& p) { EXPECT_EQ(p.m_reconnectInterval, L"5"); }},
        {"attempts 1.5, strict", kStrict, reconnect(L"1.5", L""), kFailed,
         {L"Decimal value provided for Reconnection Attempts. Expected Integer type."}},
        {"restart 100 days, strict", kStrict, restart(L"100", L"", L""), kFailed,
         {L"Value provided under restartinterval tag is incorrect"}},
        {"restart 100 days, fix", kFix, restart(L"100", L"1", L"2"), 0,
         {L"Value provided under restartinterval tag is incorrect. Disabling Automatic Restart Feature"},
         [](const CStartupProfile& p) {
             EXPECT_FALSE(p.m_restartEnabled);
             EXPECT_EQ(p.m_restartDays + p.m_restartHours + p.m_restartMinutes, L"000");
         }},
        {"restart 1.5 hours, fix", kFix, restart(L"", L"1.5", L""), 0,
         {L"Decimal Values provided under restartinterval tag. Disabling Automatic Restart Feature"},
         [](const CStartupProfile& p) { EXPECT_FALSE(p.m_restartEnabled); }},
        {"restart empty and 99", kStrict, restart(L"", L"99", L""), 0, {}},
        {"log level 2.7, fix", kFix, log(L"2.7", L""), 0,
         {L"Decimal value provided for Log Level. Truncating to its integer value i.e. 2"},
         [](const CStartupProfile& p) { EXPECT_EQ(p.m_logLevel, L"2"); }},
        {"log level empty, fix", kFix, log(L"", home), 0,
         {L"Value provided for Log Level is empty or incorrect. Setting it to 100"},
         [](const CStartupProfile& p) { EXPECT_EQ(p.m_logLevel, L"100"); }},
        {"missing log folder, fix", kFix, log(L"0", home + L"/gone"), 0,
         {L"Path provided for Log File Directory does not exist. Setting log directory to Movies directory by default"},
         [=](const CStartupProfile& p) { EXPECT_EQ(p.m_logDirectory, home); }},
        {"missing log folder, strict", kStrict, log(L"0", home + L"/gone"), kFailed,
         {L"Path provided for Log File Directory does not exist"}},
        {"log off", kStrict,
         [](CStartupProfile& p) {
             p.m_logLevel.assign(L"100");
             p.m_logDirectory.assign(L"/x");
         },
         0, {},
         [=](const CStartupProfile& p) {
             EXPECT_EQ(p.m_logLevel, L"0");
             EXPECT_EQ(p.m_logDirectory, home);
         }},
    });
}
