// The settings folders both programs refuse and must name, each laid out afresh under the
// configuration folder and a folder beside it: a product folder a group with another member may
// write (as one made by hand under umask 002 in a shared group is), a maker's folder of another
// user (as after a run with sudo), a link another member of the configuration folder's group put
// there, and the user's own link into a folder anyone may write. The other user is nobody, whose
// primary group nogroup thereby has a member besides the user.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace test_support {

struct RefusedSettingsFolder {
    const char* what;
    bool needsRoot;  // gives a folder or link to another user
    // Lays the case out under `config`, with `elsewhere` as the folder beside it that a link may
    // lead to; answers the line that names the refusal, or "" where the layout could not be made.
    std::string (*make)(const std::filesystem::path& config, const std::filesystem::path& elsewhere);
};

namespace refused_detail {

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

inline bool folder(const std::filesystem::path& p, mode_t mode, uid_t owner, gid_t group) {
    std::filesystem::create_directories(p);
    return ::chown(p.c_str(), owner, group) == 0 && ::chmod(p.c_str(), mode) == 0;
}

// The configuration folder private to this user again, and nothing of the last case left.
inline bool reset(const std::filesystem::path& config, const std::filesystem::path& elsewhere) {
    std::filesystem::remove_all(config / "Velkor");
    std::filesystem::remove_all(elsewhere);
    return folder(config, 0700, ::geteuid(), ::getegid());
}

inline std::string named(const std::filesystem::path& refused, const char* reason) {
    return refused.string() + " is not used: " + reason + ".";
}

}  // namespace refused_detail

inline constexpr RefusedSettingsFolder kRefusedSettingsFolders[] = {
    {"a product folder a group with another member may write", true,
     [](const std::filesystem::path& config, const std::filesystem::path& elsewhere) {
         using namespace refused_detail;
         const std::filesystem::path product = config / "Velkor" / "Halvane 3.1";
         const bool made = reset(config, elsewhere) && folder(config / "Velkor", 0700, ::geteuid(), ::getegid()) &&
                           folder(product, 0775, ::geteuid(), kOtherGroup);
         return made ? named(product, "other users may write to it") : std::string();
     }},
    {"a maker's folder of another user", true,
     [](const std::filesystem::path& config, const std::filesystem::path& elsewhere) {
         using namespace refused_detail;
         const std::filesystem::path maker = config / "Velkor";
         const bool made = reset(config, elsewhere) && folder(maker / "Halvane 3.1", 0700, ::geteuid(), ::getegid()) &&
                           folder(maker, 0700, kOtherUser, kOtherGroup);
         return made ? named(maker, "it belongs to another user") : std::string();
     }},
    {"another member's link in a configuration folder of a shared group", true,
     [](const std::filesystem::path& config, const std::filesystem::path& elsewhere) {
         using namespace refused_detail;
         // It leads to the user's own private copy: only who put it there is wrong.
         const bool made =
             reset(config, elsewhere) && folder(elsewhere / "Halvane 3.1", 0700, ::geteuid(), ::getegid()) &&
             folder(elsewhere, 0700, ::geteuid(), ::getegid()) && folder(config, 0775, ::geteuid(), kOtherGroup) &&
             ::symlink(elsewhere.c_str(), (config / "Velkor").c_str()) == 0 &&
             ::lchown((config / "Velkor").c_str(), kOtherUser, kOtherGroup) == 0;
         return made ? named(config, "other users may write to it") : std::string();
     }},
    {"the user's own link into a folder anyone may write", false,
     [](const std::filesystem::path& config, const std::filesystem::path& elsewhere) {
         using namespace refused_detail;
         const bool made = reset(config, elsewhere) &&
                           folder(elsewhere / "Velkor" / "Halvane 3.1", 0700, ::geteuid(), ::getegid()) &&
                           folder(elsewhere, 0777, ::geteuid(), ::getegid()) &&
                           ::symlink((elsewhere / "Velkor").c_str(), (config / "Velkor").c_str()) == 0;
         return made ? named(elsewhere, "other users may write to it") : std::string();
     }},
};

}  // namespace test_support
