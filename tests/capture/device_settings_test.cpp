// Per-device settings: one file for all devices, names that need escaping, entries kept on save.
#include "capture/device_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "common/folder_names.h"
#include "common/scoped_env.h"

namespace {

class DeviceSettings : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("halvane-devset-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        config_.emplace("XDG_CONFIG_HOME", dir_.c_str());
    }
    // The program's own configuration folder comes back: the tests after these must not look up a
    // camera's settings in the home of the user who runs them.
    void TearDown() override {
        config_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::optional<test_support::ScopedEnv> config_;
};

TEST_F(DeviceSettings, RoundTripsSeveralDevicesInOneFile) {
    EXPECT_TRUE(TWCore::LoadDeviceSettings("USB Camera").empty());  // no file yet
    const std::string odd = "Cam <2> & \"friends\"";
    ASSERT_TRUE(TWCore::SaveDeviceSettings("USB Camera", {{"brightness", 12}, {"contrast", -3}}));
    ASSERT_TRUE(TWCore::SaveDeviceSettings(odd, {{"gain", 40}}));
    ASSERT_TRUE(TWCore::SaveDeviceSettings("USB Camera", {{"hue", 5}}));  // replaces its own entry only

    EXPECT_EQ(TWCore::LoadDeviceSettings("USB Camera"), (TWCore::DeviceControls{{"hue", 5}}));
    EXPECT_EQ(TWCore::LoadDeviceSettings(odd), (TWCore::DeviceControls{{"gain", 40}}));
    EXPECT_TRUE(TWCore::LoadDeviceSettings("usb camera").empty());

    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// Catches: settings readable by others, a save written through a link planted at the file's path
// (the new file replaces the link; its target is left alone), or a temporary left behind.
TEST_F(DeviceSettings, SavedPrivatelyInOneStep) {
    std::filesystem::create_directories(dir_ / "Velkor/Halvane 3.1");
    const std::filesystem::path file = dir_ / "Velkor/Halvane 3.1/devicesettings.xml";
    const std::filesystem::path victim = dir_ / "victim";
    FILE* f = std::fopen(victim.c_str(), "w");
    std::fputs("v", f);
    std::fclose(f);
    std::filesystem::create_symlink(victim, file);
    std::filesystem::create_symlink(victim, file.string() + ".saving");
    ASSERT_TRUE(TWCore::SaveDeviceSettings("X", {{"gain", 1}}));
    EXPECT_EQ(std::filesystem::file_size(victim), 1u);
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    // The link planted under the name a temporary once had is no temporary of this save: it stays,
    // and nothing else is left beside the file.
    EXPECT_TRUE(std::filesystem::is_symlink(file.string() + ".saving"));
    EXPECT_EQ(test_support::FolderNames(file.parent_path()).size(), 2u);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TWCore::LoadDeviceSettings("X").size(), 1u);
}

TEST_F(DeviceSettings, DamagedFileReadsAsNoSettings) {
    std::filesystem::create_directories(dir_ / "Velkor/Halvane 3.1");
    FILE* f = std::fopen((dir_ / "Velkor/Halvane 3.1/devicesettings.xml").c_str(), "w");
    std::fputs("<halvane_device_settings><device><name>X", f);
    std::fclose(f);
    EXPECT_TRUE(TWCore::LoadDeviceSettings("X").empty());
    EXPECT_TRUE(TWCore::SaveDeviceSettings("X", {{"gain", 1}}));
    EXPECT_EQ(TWCore::LoadDeviceSettings("X").size(), 1u);
}

// Catches: device settings read from, or saved into, a settings folder whose way another user may
// change (the user's link leads into a folder anyone may write, where the folder it leads to may
// be renamed away and another put in its place).
TEST_F(DeviceSettings, NotKeptWhereAnotherUserMayChangeTheWay) {
    const std::filesystem::path open = dir_ / "open", file = open / "Velkor/Halvane 3.1/devicesettings.xml";
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::permissions(open, std::filesystem::perms::all);
    std::filesystem::create_directory_symlink(open / "Velkor", dir_ / "Velkor");
    const std::string planted = "<halvane_device_settings><device><name>X</name><control><key>gain</key>"
                                "<value>9</value></control></device></halvane_device_settings>";
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(planted.c_str(), f);
    std::fclose(f);
    EXPECT_EQ(TWCore::DeviceSettingsPath(), L"");
    EXPECT_TRUE(TWCore::LoadDeviceSettings("X").empty());
    EXPECT_FALSE(TWCore::SaveDeviceSettings("X", {{"gain", 1}}));
    EXPECT_EQ(std::filesystem::file_size(file), planted.size());
    EXPECT_EQ(test_support::FolderNames(file.parent_path()).size(), 1u);
}

}  // namespace
