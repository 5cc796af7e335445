// DirEnsurePrivate: which folders may hold the user's settings and state, and how a refusal is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/as_user.h"
#include "base/files/file_system.h"
#include "base/files/refused_folders.h"
#include "base/temp_home.h"
#include "common/run_program.h"

namespace fs = std::filesystem;
using PFM = PlatformFileManager;

class PrivateFoldersTest : public TempHome {};

// Catches: a private folder the user replaced with a link to a private folder of their own refused
// (so their settings are never used), or a link followed to a folder that is not private (one
// others may write or another user owns), to a file, to nothing (where folders would then be made
// wherever it points) or round a loop; and a refusal that does not say which folder and why, or
// that is named again at every lookup.
TEST_F(PrivateFoldersTest, DirEnsurePrivateJudgesTheFolderALevelLeadsTo) {
    const bool root_user = ::geteuid() == 0;
    struct Case {
        const char* what;
        // Puts what stands at `level`, with `place` as somewhere else a link may lead.
        std::function<void(const fs::path& level, const fs::path& place)> make;
        EDirRefusal reason;
        bool link;
        bool needsRoot;  // gives a folder to another user
    };
    const auto folder = [](const fs::path& p, mode_t mode, uid_t owner = ::geteuid()) {
        fs::create_directory(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_EQ(::chown(p.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
    };
    const Case cases[] = {
        {"a link to a private folder of the user's",
         [&](auto& level, auto& place) { folder(place, 0700); fs::create_directory_symlink(place, level); },
         EDirRefusal::kNone, true, false},
        {"a folder a group with another member may write",
         [&](auto& level, auto&) { folder(level, 0775); ASSERT_EQ(::chown(level.c_str(), -1, 65534), 0); },
         EDirRefusal::kOthersMayWrite, false, true},
        {"a folder of another user", [&](auto& level, auto&) { folder(level, 0700, 65534); },
         EDirRefusal::kOtherOwner, false, true},
        {"a link to a folder others may write",
         [&](auto& level, auto& place) { folder(place, 0777); fs::create_directory_symlink(place, level); },
         EDirRefusal::kOthersMayWrite, true, false},
        {"a link to a folder of another user",
         [&](auto& level, auto& place) { folder(place, 0700, 65534); fs::create_directory_symlink(place, level); },
         EDirRefusal::kOtherOwner, true, true},
        {"a link to a file", [&](auto& level, auto& place) { put(place, "x"); fs::create_symlink(place, level); },
         EDirRefusal::kNotAFolder, true, false},
        {"a link that leads nowhere", [&](auto& level, auto& place) { fs::create_directory_symlink(place, level); },
         EDirRefusal::kLinkLeadsNowhere, true, false},
        {"a loop of links",
         [&](auto& level, auto& place) { fs::create_symlink(level, place); fs::create_symlink(place, level); },
         EDirRefusal::kLinkLoop, true, false},
    };
    RefusedFolders::TakeNew();
    std::vector<std::wstring> lines;
    std::string notTried;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root_user) {
            notTried += std::string(notTried.empty() ? "" : "; ") + c.what;
            continue;
        }
        const fs::path base = root / std::to_string(i), level = base / "level";
        const fs::path place = root / ("place" + std::to_string(i));
        fs::create_directories(base);
        c.make(level, place);
        for (const bool create : {false, true}) {
            SCOPED_TRACE(create ? "made" : "looked up");
            tDirRefusal refusal;
            refusal.reason = EDirRefusal::kCannotReach;  // a stale value must not survive a pass
            EXPECT_EQ(PFM::DirEnsurePrivate(W(base), L"level/sub", create, &refusal), c.reason == EDirRefusal::kNone);
            EXPECT_EQ(refusal.reason, c.reason);
            if (c.reason == EDirRefusal::kNone) continue;
            EXPECT_EQ(refusal.folder, W(level));
            EXPECT_EQ(refusal.target, c.link ? W(place) : L"");
        }
        struct stat st;
        const bool made = ::lstat((place / "sub").c_str(), &st) == 0;
        EXPECT_EQ(made, c.reason == EDirRefusal::kNone);
        if (made) {
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
        if (c.reason == EDirRefusal::kLinkLeadsNowhere) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(place)));
        }
        if (c.reason != EDirRefusal::kNone) lines.push_back(W(level));
    }
    // Each refused folder is named once, though it was looked up twice.
    const std::vector<std::wstring> told = RefusedFolders::TakeNew();
    ASSERT_EQ(told.size(), lines.size());
    for (size_t i = 0; i < told.size(); ++i) EXPECT_EQ(told[i].rfind(lines[i] + L" ", 0), 0u) << told[i];
    if (root_user) {
        EXPECT_EQ(told[0], W(root / "1" / "level") + L" is not used: other users may write to it.");
        EXPECT_EQ(told[3], W(root / "4" / "level") + L" (a link to " + W(root / "place4") +
                               L") is not used: it belongs to another user.");
    }
    EXPECT_TRUE(RefusedFolders::TakeNew().empty());
    if (!notTried.empty()) GTEST_SKIP() << "needs root, to lay folders out for another user; not tried: " << notTried;
}

namespace {

// The user whose settings are looked up, with a user private group; another user: nobody, whose
// primary group nogroup is thereby a group with a member besides the user; a user whose primary
// group is shared with directory accounts that no database lists, as a domain's users group is; a
// user whose group bears the user's name but lists another member; and a user whose private group
// lists no member but is the primary group of another account (made with useradd -N -g).
const test_support::Identity kUser{"user", 2101, {2101}};
const test_support::Identity kOther{"nobody", 65534, {65534}};
const test_support::Identity kDomainUser{"dana", 2102, {3000}};
const test_support::Identity kNamesake{"carl", 2104, {2104}};
const test_support::Identity kHost{"erin", 2105, {2105}};
const test_support::Identity kLodger{"fern", 2106, {2105}};
constexpr gid_t kSharedGroup = 65534;

// The user and group databases the probe reads in place of the machine's, through the module that
// libnss-wrapper preloads: the users above and root, and their groups.
std::vector<std::string> StandInDatabase(const fs::path& folder, const fs::path& home) {
    const fs::path passwd = folder / "passwd", group = folder / "group";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                          << "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
    for (const test_support::Identity* who : {&kUser, &kDomainUser, &kNamesake, &kHost, &kLodger})
        std::ofstream(passwd, std::ios::app) << who->name << ":x:" << who->uid << ":" << who->groups[0] << "::"
                                             << home.string() << ":/bin/sh\n";
    std::ofstream(group) << "root:x:0:\nnogroup:x:65534:\nuser:x:2101:\ndomainusers:x:3000:\ncarl:x:2104:nobody\n"
                         << "erin:x:2105:\n";
    for (const fs::path& file : {passwd, group}) fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                                                           fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> environment = {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + passwd.string(),
                                            "NSS_WRAPPER_GROUP=" + group.string()};
    // A sanitizer's runtime need not come first where the module is preloaded before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
    for (const char* name : {"LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    return environment;
}

// What `who`'s lookup of the settings folder under `config` answers, as Corvane makes it, over the
// stand-in database (`database`): the line naming its refusal (the base folder's, where its lookup
// failed; marked where it was not noted for the programs to name), "used", or why the probe could
// not tell.
std::string SettingsFolderAs(const test_support::Identity& who, const std::vector<std::string>& database,
                             const fs::path& config, bool create) {
    const char* bin = std::getenv("HALVANE_BINARY_DIR");
    if (!bin) return "run through ctest";
    std::vector<std::string> environment = database;
    environment.push_back("XDG_CONFIG_HOME=" + config.string());
    std::string told;
    const int rc = test_support::run_as_user(
        who, {std::string(bin) + "/tests/settings_folder_probe", create ? "make" : "look"}, environment, told);
    const size_t newline = told.find('\n');
    if (rc != 0 || newline == std::string::npos) return "the probe failed (" + std::to_string(rc) + "): " + told;
    if (told.compare(0, newline, who.name) != 0)
        return "the stand-in user database was not read (scripts/install-deps.sh installs libnss-wrapper)";
    return told.substr(newline + 1);
}

}  // namespace

// Catches: a settings folder used though another user may change the way to it, so that user
// decides where the settings are read and written: a link another member of the configuration
// folder's group put there, the user's own link into a folder anyone may write (the folder it
// leads to may be renamed away), another user's link in a shared sticky folder, a sticky folder
// as the settings folder itself, a folder whose access list lets another user write, a level
// looked up before it is made in a sticky folder (another user may make it first; not named, as
// the user's lookup that makes it takes it), and a configuration folder made where anyone may
// rename it away, a folder of the user's primary group where that group is shared with accounts
// the database does not list (a domain's users group), bears the user's name but lists another
// member, or lists none but is another account's primary group; a refusal that names a link in a
// chain instead of the folder behind it; and the ways only the user may change refused: the
// user's own links, the user's folder in a sticky folder, folders its user private group may
// write (as made under umask 002). Judged for users other than root, as their own lookup makes
// it, over a stand-in user database.
TEST_F(PrivateFoldersTest, TheWayToASettingsFolderIsOneOnlyTheUserMayChange) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to lay folders out for other users";
    ASSERT_TRUE(test_support::ProgramAvailable("setfacl")) << "scripts/install-deps.sh installs acl";
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const auto folder = [](const fs::path& p, mode_t mode, uid_t owner, gid_t group) {
        fs::create_directories(p);
        ASSERT_EQ(::chown(p.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    const auto own = [&](const fs::path& p, mode_t mode = 0700) { folder(p, mode, kUser.uid, kUser.groups[0]); };
    const std::vector<std::string> database = StandInDatabase(root, home);
    const auto link = [](const fs::path& target, const fs::path& at, uid_t owner) {
        fs::create_directory_symlink(target, at);
        ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0);
    };
    // The user's private copy: "<mine>/Halvane 3.1".
    const auto mine = [&](const fs::path& p) { own(p); own(p / "Halvane 3.1"); };
    struct Case {
        const char* what;
        const char* config;  // XDG_CONFIG_HOME, below the case's folder
        std::function<void(const fs::path& dir, const fs::path& config)> make;
        const char* named;   // the item refused, below the case's folder; "" where the folder is used
        const char* target;  // where its link leads, below the case's folder, or ""
        const char* reason;
        bool usedOnceMade;   // refused, not noted, where it is looked up, and the user's own once made
        const test_support::Identity* who = &kUser;
    };
    const Case cases[] = {
        {"another member's link in a configuration folder of a shared group", "config",
         [&](auto& dir, auto& config) {
             folder(config, 0775, kUser.uid, kSharedGroup);
             mine(dir / "mine");
             ASSERT_EQ(test_support::as_user(kOther, [&] {
                           return ::symlink((dir / "mine").c_str(), (config / "Velkor").c_str()) == 0 ? 0 : 1;
                       }), 0);
         },
         "config", "", "other users may write to it", false},
        {"the user's link into a folder anyone may write", "config",
         [&](auto& dir, auto& config) {
             own(config);
             folder(dir / "open", 0777, 0, 0);
             mine(dir / "open" / "Velkor");
             link(dir / "open" / "Velkor", config / "Velkor", kUser.uid);
         },
         "open", "", "other users may write to it", false},
        {"the user's link into a sticky folder, to another user's link there", "config",
         [&](auto& dir, auto& config) {
             own(config);
             folder(dir / "sticky", 01777, 0, 0);
             mine(dir / "mine");
             link(dir / "mine", dir / "sticky" / "entry", kOther.uid);
             link(dir / "sticky" / "entry", config / "Velkor", kUser.uid);
         },
         "sticky/entry", "mine", "another user put the link", false},
        {"a chain of the user's links to a folder of a shared group", "config",
         [&](auto& dir, auto& config) {
             own(config);
             folder(dir / "far", 0775, kUser.uid, kSharedGroup);
             own(dir / "far" / "Halvane 3.1");
             link(dir / "far", dir / "hop", kUser.uid);
             link(dir / "hop", config / "Velkor", kUser.uid);
         },
         "config/Velkor", "far", "other users may write to it", false},
        {"a sticky settings folder", "config",
         [&](auto&, auto& config) {
             own(config);
             own(config / "Velkor");
             own(config / "Velkor" / "Halvane 3.1", 01777);
         },
         "config/Velkor/Halvane 3.1", "", "other users may write to it", false},
        {"a folder of the user's private group whose access list lets another user write", "config",
         [&](auto& dir, auto& config) {
             own(config);
             own(config / "Velkor", 0775);
             std::string output;
             ASSERT_EQ(test_support::RunProgram({"setfacl", "-m", "u:65534:rwx", (config / "Velkor").string()},
                                                (dir / "setfacl.out").string(), output), 0) << output;
         },
         "config/Velkor", "", "other users may write to it", false},
        {"a level not made yet in a sticky configuration folder", "config",
         [&](auto&, auto& config) { folder(config, 01777, 0, 0); },
         "config/Velkor", "", "it is missing where other users may make it", true},
        {"a configuration folder not made yet, in a folder anyone may write", "open/config",
         [&](auto& dir, auto&) { folder(dir / "open", 0777, 0, 0); }, "open", "", "other users may write to it", false},
        {"the user's link to the user's own folder", "config",
         [&](auto& dir, auto& config) {
             own(config);
             mine(dir / "mine");
             link(dir / "mine", config / "Velkor", kUser.uid);
         },
         "", "", "", false},
        {"the user's folder in a sticky folder", "config",
         [&](auto&, auto& config) {
             own(config);
             folder(config / "Velkor", 01777, 0, 0);
             own(config / "Velkor" / "Halvane 3.1");
         },
         "", "", "", false},
        {"a folder of the user's primary group, shared with accounts no database lists", "config",
         [&](auto&, auto& config) { folder(config, 0775, kDomainUser.uid, kDomainUser.groups[0]); }, "config", "",
         "other users may write to it", false, &kDomainUser},
        {"a folder of a group bearing the user's name that lists another member", "config",
         [&](auto&, auto& config) { folder(config, 0775, kNamesake.uid, kNamesake.groups[0]); }, "config", "",
         "other users may write to it", false, &kNamesake},
        {"a folder of the user's private group that is another account's primary group", "config",
         [&](auto&, auto& config) { folder(config, 0770, kHost.uid, kHost.groups[0]); }, "config", "",
         "other users may write to it", false, &kHost},
        {"folders of the user's private group", "config",
         [&](auto&, auto& config) {
             own(config, 0775);
             own(config / "Velkor", 0775);
             own(config / "Velkor" / "Halvane 3.1", 0775);
         },
         "", "", "", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path dir = root / std::to_string(i), config = dir / c.config;
        fs::create_directories(dir);
        c.make(dir, config);
        if (HasFatalFailure()) return;
        const bool configLaidOut = fs::exists(fs::symlink_status(config));
        std::string named = "used";
        if (*c.named) {
            named = (dir / c.named).string() + (*c.target ? " (a link to " + (dir / c.target).string() + ")" : "") +
                    " is not used: " + c.reason + ".";
        }
        EXPECT_EQ(SettingsFolderAs(*c.who, database, config, false), named + (c.usedOnceMade ? " [not noted]" : ""));
        EXPECT_EQ(SettingsFolderAs(*c.who, database, config, true), c.usedOnceMade ? "used" : named);
        if (!configLaidOut && *c.named) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(config))) << "made where it is refused";
        }
    }
}

// Catches: a program run where another user could have put it (the start path a restart runs, judged
// as it is run): a file others may write, or another user's, or one reached through a folder others
// may write (above the home too) or a link another user put, or another user's file where the
// user's own was removed from a sticky folder; and the user's own program refused in a folder of
// theirs below a sticky one, or one the program's own owner put in place. Where it may be run, the
// descriptor holds the very file judged.
TEST_F(PrivateFoldersTest, FileOpenTrustedProgramJudgesTheFileAndTheWayToIt) {
    const bool root_user = ::geteuid() == 0;
    constexpr uid_t kOther = 65534;
    const auto folder = [](const fs::path& p, mode_t mode, uid_t owner = ::geteuid()) {
        fs::create_directories(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_EQ(::chown(p.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
    };
    const auto program = [this](const fs::path& p, mode_t mode, uid_t owner = ::geteuid()) {
        put(p, "#!/bin/sh\n");
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_EQ(::chown(p.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
    };
    constexpr EDirRefusal kRun = EDirRefusal::kNone, kMissing = EDirRefusal::kCannotReach;
    struct Case {
        const char* what;
        // Lays the case out in `at`; answers the path judged.
        std::function<fs::path(const fs::path& at)> make;
        uid_t alsoTrusted;
        EDirRefusal expected;  // kRun: opened; kMissing: nothing there to run (ENOENT)
        bool needsRoot;
    };
    const Case cases[] = {
        {"the user's program in a private folder",
         [&](auto& at) { folder(at / "bin", 0755); program(at / "bin" / "corvane", 0755); return at / "bin" / "corvane"; },
         0, kRun, false},
        {"a program not there (yet), in a private folder",
         [&](auto& at) { folder(at / "bin", 0755); return at / "bin" / "corvane"; }, 0, kMissing, false},
        {"the user's folder in a sticky folder anyone may write",
         [&](auto& at) {
             folder(at / "tmp", 01777);
             folder(at / "tmp" / "bin", 0700);
             program(at / "tmp" / "bin" / "corvane", 0700);
             return at / "tmp" / "bin" / "corvane";
         },
         0, kRun, false},
        {"the user's program in a sticky folder anyone may write",
         [&](auto& at) {
             folder(at / "tmp", 01777);
             program(at / "tmp" / "corvane", 0755);
             return at / "tmp" / "corvane";
         },
         0, root_user ? EDirRefusal::kOthersMayHavePutIt : kRun, false},
        {"a program not there yet, in a sticky folder anyone may write",
         [&](auto& at) { folder(at / "tmp", 01777); return at / "tmp" / "corvane"; }, 0, kMissing, false},
        {"a program in a folder anyone may write",
         [&](auto& at) { folder(at / "bin", 0777); program(at / "bin" / "evil.sh", 0755); return at / "bin" / "evil.sh"; },
         0, EDirRefusal::kOthersMayWrite, false},
        {"the user's program in their home, below a folder anyone may write",
         [&](auto& at) {
             folder(at / "shared", 0777);
             folder(at / "shared" / "home" / "bin", 0755);
             program(at / "shared" / "home" / "bin" / "corvane", 0755);
             Set("HOME", (at / "shared" / "home").string());
             return at / "shared" / "home" / "bin" / "corvane";
         },
         0, EDirRefusal::kOthersMayWrite, false},
        {"a program anyone may write",
         [&](auto& at) { folder(at / "bin", 0755); program(at / "bin" / "evil.sh", 0777); return at / "bin" / "evil.sh"; },
         0, EDirRefusal::kOthersMayWrite, false},
        {"a folder where the program would be",
         [&](auto& at) { folder(at / "bin" / "corvane", 0755); return at / "bin" / "corvane"; }, 0,
         EDirRefusal::kNotAFolder, false},
        {"a program of another user",
         [&](auto& at) {
             folder(at / "bin", 0755);
             program(at / "bin" / "evil.sh", 0755, kOther);
             return at / "bin" / "evil.sh";
         },
         0, EDirRefusal::kOtherOwner, true},
        {"another user's program where the user's was, in a sticky folder anyone may write",
         [&](auto& at) {
             folder(at / "tmp", 01777);
             program(at / "tmp" / "corvane", 0755, kOther);
             return at / "tmp" / "corvane";
         },
         0, EDirRefusal::kOtherOwner, true},
        {"a program of the program's own owner, in a folder of theirs",
         [&](auto& at) {
             folder(at / "bin", 0755, kOther);
             program(at / "bin" / "corvane", 0755, kOther);
             return at / "bin" / "corvane";
         },
         kOther, kRun, true},
        {"the user's program through a link another user put",
         [&](auto& at) {
             folder(at / "bin", 0755);
             program(at / "bin" / "corvane", 0755);
             fs::create_symlink(at / "bin" / "corvane", at / "link");
             EXPECT_EQ(::lchown((at / "link").c_str(), kOther, kOther), 0);
             return at / "link";
         },
         0, EDirRefusal::kOtherUsersLink, true},
    };
    RefusedFolders::TakeNew();
    const std::string home = std::getenv("HOME");
    std::string notTried;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root_user) {
            notTried += std::string(notTried.empty() ? "" : "; ") + c.what;
            continue;
        }
        const fs::path at = root / std::to_string(i);
        fs::create_directories(at);
        const fs::path judged = c.make(at);
        tDirRefusal refusal;
        const int fd = PFM::FileOpenTrustedProgram(judged.string(), c.alsoTrusted, refusal);
        Set("HOME", home);
        if (c.expected == kRun) {
            EXPECT_GE(fd, 0) << int(refusal.reason) << " " << refusal.error;
            struct stat opened {}, there {};
            ASSERT_EQ(::fstat(fd, &opened), 0);
            ASSERT_EQ(::stat(judged.c_str(), &there), 0);
            EXPECT_TRUE(opened.st_dev == there.st_dev && opened.st_ino == there.st_ino);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(refusal.reason, c.expected == kMissing ? EDirRefusal::kNone : c.expected);
            if (c.expected == kMissing) {
                EXPECT_EQ(refusal.error, ENOENT);
            }
        }
    }
    EXPECT_TRUE(RefusedFolders::TakeNew().empty());  // a program judged is never named as a folder
    if (!notTried.empty()) GTEST_SKIP() << "needs root, to lay files out for another user; not tried: " << notTried;
}

// Catches: a program taken from a sticky folder others may write because its owner is trusted, though
// its owner says nothing of who put it there (a rename keeps the owner, and anyone may rename a file
// out of a folder of their own; a hard link is one more name of the same file): root's file, the
// user's own file with a second name, root's link; and a session of root's taking any entry there.
// And how the file opened is to be run: a script (its interpreter opens it again by name) by the
// name the judged way reached it by, where only the trusted may put another file at it, and by none
// in a sticky folder others may write; a file whose start its user may not read is not taken for a
// script, and is told as not readable. Judged as an ordinary user and as root.
TEST_F(PrivateFoldersTest, FileOpenTrustedProgramTakesFromASharedFolderOnlyTheUsersOwnOnlyName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to lay out files of root's and of an ordinary user's";
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const auto item = [](const fs::path& p, const std::string& text, mode_t mode, uid_t owner) {
        put(p, text);
        ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    const std::string binary = "\x7f" "ELF", script = "#!/bin/sh\n";
    // The user's program in bin, and a link of `owner`'s to it in tmp.
    const auto link_to_program = [&](const fs::path& at, uid_t user, uid_t owner) {
        item(at / "bin" / "corvane", binary, 0755, user);
        fs::create_symlink(at / "bin" / "corvane", at / "tmp" / "corvane");
        EXPECT_EQ(::lchown((at / "tmp" / "corvane").c_str(), owner, owner), 0);
        return at / "tmp" / "corvane";
    };
    constexpr EDirRefusal kRun = EDirRefusal::kNone, kPut = EDirRefusal::kOthersMayHavePutIt;
    struct Row {
        const char* what;
        // Lays the row out in `at` for `user`, beside a sticky folder anyone may write (tmp) and a
        // folder of the user's (bin); answers the path judged.
        std::function<fs::path(const fs::path& at, uid_t user)> make;
        EDirRefusal asUser, asRoot;
        const char* name;  // the name to run it by, below `at`; "" for none
        bool script;       // as root, who reads every file; the user reads it where `readable`
        bool readable = true;
    };
    const Row rows[] = {
        {"the user's program, its only name, in the sticky folder",
         [&](auto& at, uid_t user) { item(at / "tmp" / "corvane", binary, 0755, user); return at / "tmp" / "corvane"; },
         kRun, kPut, "", false},
        {"a program of root's another user moved into the sticky folder",
         [&](auto& at, uid_t) { item(at / "tmp" / "corvane", binary, 0755, 0); return at / "tmp" / "corvane"; }, kPut,
         kPut, "", false},
        {"the user's program with a second name, in the sticky folder",
         [&](auto& at, uid_t user) {
             item(at / "bin" / "tee", binary, 0755, user);
             fs::create_hard_link(at / "bin" / "tee", at / "tmp" / "corvane");
             return at / "tmp" / "corvane";
         },
         kPut, kPut, "", false},
        {"a link of root's in the sticky folder, to the user's program",
         [&](auto& at, uid_t user) { return link_to_program(at, user, 0); }, kPut, kPut, "", false},
        {"the user's link in the sticky folder, to the user's program",
         [&](auto& at, uid_t user) { return link_to_program(at, user, user); }, kRun, kPut, "bin/corvane", false},
        {"the user's script, its only name, in the sticky folder",
         [&](auto& at, uid_t user) { item(at / "tmp" / "corvane", script, 0755, user); return at / "tmp" / "corvane"; },
         kRun, kPut, "", true},
        {"the user's script in a folder of theirs, through a link of theirs",
         [&](auto& at, uid_t user) {
             item(at / "bin" / "corvane", script, 0755, user);
             fs::create_directory_symlink("bin", at / "current");
             EXPECT_EQ(::lchown((at / "current").c_str(), user, user), 0);
             return at / "current" / "corvane";
         },
         kRun, kRun, "bin/corvane", true},
        {"a script of root's its user may run but not read",
         [&](auto& at, uid_t) { item(at / "bin" / "corvane", script, 0711, 0); return at / "bin" / "corvane"; }, kRun,
         kRun, "bin/corvane", true, false},
    };
    // What the judge tells, as one line: the refusal, whether it is a script, whether its start was
    // read or its reading refused, and the name to run it by below `at`.
    const auto judged = [](const fs::path& at, const fs::path& path) {
        tDirRefusal refusal;
        PFM::tProgramRun run;
        const int fd = PFM::FileOpenTrustedProgram(path.string(), 0, refusal, &run);
        if (fd >= 0) ::close(fd);
        const std::string name =
            run.trustedPath.empty() ? "" : fs::path(run.trustedPath).lexically_relative(at).string();
        return std::to_string(int(refusal.reason)) + (fd >= 0 ? " opened" : " refused") +
               (run.script ? " script" : "") + (run.startRead ? " read" : "") +
               (run.startReadError == EACCES ? " not readable" : "") + " by '" + name + "'";
    };
    const auto expected = [](EDirRefusal reason, const Row& row, bool read) {
        return std::to_string(int(reason)) + (reason == kRun ? " opened" : " refused") +
               (reason == kRun && read && row.script ? " script" : "") + (reason == kRun && read ? " read" : "") +
               (reason == kRun && !read ? " not readable" : "") + " by '" + (reason == kRun ? row.name : "") + "'";
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        for (const uid_t user : {kUser.uid, uid_t(0)}) {
            const fs::path at = root / (std::to_string(i) + (user == 0 ? "-root" : "-user"));
            fs::create_directories(at / "tmp");
            ASSERT_EQ(::chmod((at / "tmp").c_str(), 01777), 0);
            fs::create_directories(at / "bin");
            ASSERT_EQ(::chown((at / "bin").c_str(), user, user), 0);
            ASSERT_EQ(::chmod((at / "bin").c_str(), 0755), 0);
            const fs::path path = row.make(at, user);
            if (user == 0) {
                EXPECT_EQ(judged(at, path), expected(row.asRoot, row, true));
                continue;
            }
            std::string told;
            EXPECT_EQ(test_support::as_user_telling(kUser, [&](int out) {
                          const std::string line = judged(at, path);
                          return ::write(out, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 1;
                      }, told), 0);
            EXPECT_EQ(told, expected(row.asUser, row, row.readable)) << "as an ordinary user";
        }
    }
}
