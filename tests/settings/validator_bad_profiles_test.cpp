// Small profiles with one fault each, read from tests/data, validated in both modes, and in fix
// mode written, read back and compared with the expected fixed profile.
#include <gtest/gtest.h>

#include <memory>

#include "base/files/file_system.h"
#include "settings/validator_fixture.h"

namespace {

using namespace validator_test;
namespace fs = std::filesystem;

const fs::path kFolder = fs::path(HALVANE_TEST_DATA) / "settings" / "bad_profiles";

struct BadProfile {
    const char* name;
    std::wstring strict;  // the one short message
    Messages fix;         // the long messages
};

const std::wstring kInvalidName = L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is "
                                  L"allowed only with prefixes like \"flv:\", \"mp4:\" or \"raw:\"";

const std::vector<BadProfile> kBadProfiles = {
    {"audio_device", L"Audio device in profile Mic Missing is busy or not connected to the system.",
     {L"Audio device in profile Mic Missing is busy or not connected to the system. Changing to device Mic One."}},
    {"audio_video_format", L"Specified audio format is not a valid format for selected video format.",
     {L"Specified audio format is not a valid format for selected video format. Using the audio format that is "
      L"supported for selected video format."}},
    {"audio_channels", L"The specified audio channel setting is not valid for the audio format selected.",
     {L"The specified audio channel setting is not valid for the audio format selected. Using the mono setting."}},
    {"audio_sample_rate", L"Audio sample rate 48000 Hz is not supported by selected audio codec.",
     {L"Audio sample rate 48000 Hz is not supported by selected audio codec. Halvane will use the nearest supported "
      L"audio sample rate 44100 Hz."}},
    {"audio_bitrate", L"Audio bit rate 44 Kbps is not supported by selected sample rate and audio format combination.",
     {L"Audio bit rate 44 Kbps is not supported by selected sample rate and audio format combination. Halvane will "
      L"use the nearest supported bitrate 48 Kbps."}},
    {"audio_volume", L"Invalid audio volume.", {L"Audio volume changed to 75 %."}},
    {"stream_names",
     L"The number of stream names provided is less than the number of streams being published. Please provide names "
     L"for all the streams being published, or use parameterized stream name",
     {L"The number of stream names provided is less than the number of streams being published. Changing stream name "
      L"to parameterized name a%I"}},
    {"stream_prefix", kInvalidName + L". Please enter valid stream name.",
     {kInvalidName + L".Changing stream name to livestream%I"}},
    {"file_extension", L"Name of the file to which encoded video is to be saved, has wrong extension. It should be .f4v",
     {L"Name of the file to which encoded video is to be saved, has wrong extension. Changing the extension to .f4v"}},
    {"limit_by_size", L"Value provided for Limit by Size is greater than 99999 MB, which is invalid.",
     {L"Value provided for Limit by Size is greater than 99999 MB, which is invalid. Setting value of Limit by size "
      L"to 99999 MB."}},
    {"restart_interval", L"Value provided under restartinterval tag is incorrect",
     {L"Value provided under restartinterval tag is incorrect. Disabling Automatic Restart Feature"}},
    {"log_folder", L"Path provided for Log File Directory does not exist",
     {L"Path provided for Log File Directory does not exist. Setting log directory to Movies directory by default"}},
};

class ValidatorBadProfiles : public ValidatorHomeTest {
protected:
    static CStartupProfile Load(const fs::path& path) {
        CStartupProfile p;
        p.Initialize(WS(path.wstring()));
        WS title, message;
        EXPECT_EQ(p.Read(title, message), S_OK) << path;
        return p;
    }

    // What the profile writer makes of `p`, as text (the fixtures hold only characters below U+10000).
    std::wstring Written(CStartupProfile p, const char* name) {
        const fs::path path = dir / name;
        {
            std::unique_ptr<ITWFileReadWrite> file(PlatformFileManager::FileOpenNew(path.wstring()));
            EXPECT_TRUE(file);
            if (!file) return {};
            EXPECT_EQ(p.Write(file.get()), S_OK);
        }
        const std::string bytes = settings_test::Slurp(path);
        std::wstring text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         static_cast<unsigned char>(bytes[i + 1]) << 8);
        return text;
    }

    // The expected fixed profile, with the movies folder of this test's home in place of "@MOVIES@".
    CStartupProfile Expected(const char* name) {
        std::string text = settings_test::Slurp(kFolder / (std::string(name) + ".fixed.xml"));
        const std::string marker = "@MOVIES@";
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
            text.replace(at, marker.size(), (dir / "Videos").string());
        const fs::path path = dir / "expected.xml";
        settings_test::Put(path, text);
        return Load(path);
    }
};

}  // namespace

// Catches: a strict run that notes more than the one failure or goes on, a fix that notes the wrong
// text, and a repair the profile writer and reader do not carry (a fixed profile must also pass).
TEST_F(ValidatorBadProfiles, EachFaultInBothModes) {
    ASSERT_EQ(kBadProfiles.size(), 12u);
    for (const BadProfile& bad : kBadProfiles) {
        SCOPED_TRACE(bad.name);
        const fs::path path = kFolder / (std::string(bad.name) + ".xml");
        FakeDevices devices = TwoCameras();
        CConfigProfile config;

        CStartupProfile strict = Load(path);
        Validator strictRun(&strict, &config, devices);
        EXPECT_EQ(strictRun.ValidateProfile(kValidateStrict), 1);
        EXPECT_EQ(MessagesOf(strictRun), Messages{bad.strict});

        CStartupProfile fixed = Load(path);
        Validator fixRun(&fixed, &config, devices);
        EXPECT_EQ(fixRun.ValidateProfile(kValidateFix), 0);
        EXPECT_EQ(MessagesOf(fixRun), bad.fix);

        Written(fixed, "written.xml");
        CStartupProfile back = Load(dir / "written.xml");
        EXPECT_EQ(Written(back, "back.xml"), Written(Expected(bad.name), "expected-back.xml"));

        Validator again(&back, &config, devices);
        EXPECT_EQ(again.ValidateProfile(kValidateStrict), 0);
        EXPECT_EQ(MessagesOf(again), Messages{});
    }
}
