// The settings folders both programs refuse and must name: a product folder others may write (as
// one made by hand under umask 002 is) and a maker's folder of another user (as after a run with
// sudo), each made afresh under a configuration folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace test_support {

struct RefusedSettingsFolder {
    const char* what;
    bool makerLevel;  // the maker's folder is the one refused, else the product's
    mode_t mode;
    bool otherUser;   // the refused folder belongs to uid 65534
    const char* reason;
};

inline constexpr RefusedSettingsFolder kRefusedSettingsFolders[] = {
    {"a product folder others may write", false, 0775, false, "other users may write to it"},
    {"a maker's folder of another user", true, 0700, true, "it belongs to another user"},
};

// "<config>/Velkor/Halvane 3.1" made afresh with the case's refused level (`refused`) given its mode
// and owner; a folder of another user needs root.
inline bool MakeRefusedSettingsFolder(const std::filesystem::path& config, const RefusedSettingsFolder& c,
                                      std::filesystem::path& refused) {
    const uid_t owner = c.otherUser ? 65534 : ::geteuid();
    const std::filesystem::path maker = config / "Velkor";
    refused = c.makerLevel ? maker : maker / "Halvane 3.1";
    std::filesystem::remove_all(maker);
    std::filesystem::create_directories(maker / "Halvane 3.1");
    return ::chmod(refused.c_str(), c.mode) == 0 && ::chown(refused.c_str(), owner, owner) == 0;
}

}  // namespace test_support
