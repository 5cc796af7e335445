// PlatformFileManager: XDG folder mapping, folder creation, file objects, renames, UTF-8 paths.
#include "base/files/file_system.h"
#include "base/files/file_system_detail.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/files/refused_folders.h"
#include "base/temp_home.h"
#include "base/text/text_conversion.h"
#include "common/child_wait.h"
#include "common/folder_names.h"
#include "common/run_program.h"

namespace fs = std::filesystem;
using PFM = PlatformFileManager;
using test_support::FolderNames;

class FileSystemTest : public TempHome {};

// Catches: folders mapped to the wrong XDG variable, relative XDG values honoured, or a shared
// machine-wide folder used for the all-users one.
TEST_F(FileSystemTest, ApplicationSupportFoldersFollowXdg) {
    struct Case {
        const char* config;  // null: unset
        const char* state;
        fs::path user;       // relative to root
        fs::path all_users;
    } cases[] = {
        {nullptr, nullptr, "home/.config", "home/.local/state"},
        {"ROOT/cfg", "ROOT/st/", "cfg", "st"},
        {"relative/cfg", "", "home/.config", "home/.local/state"},
    };
    for (const auto& c : cases) {
        auto apply = [&](const char* name, const char* value) {
            if (!value) return Unset(name);
            std::string v = value;
            if (v.rfind("ROOT", 0) == 0) v = root.string() + v.substr(4);
            Set(name, v);
        };
        apply("XDG_CONFIG_HOME", c.config);
        apply("XDG_STATE_HOME", c.state);
        std::wstring user, all;
        ASSERT_TRUE(PFM::DirGetUserApplicationSupportFolderPath(user, false));
        ASSERT_TRUE(PFM::DirGetAllUsersApplicationSupportFolderPath(all, false));
        EXPECT_EQ(user, W(root / c.user));
        EXPECT_EQ(all, W(root / c.all_users));
        struct stat st;
        ASSERT_EQ(::stat((root / c.all_users).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);  // made private when missing
        fs::remove_all(home / ".config");
        fs::remove_all(home / ".local");
    }
}

TEST_F(FileSystemTest, VideosFolderFallsBack) {
    Set("XDG_CONFIG_HOME", (root / "cfg").string());
    fs::create_directories(root / "cfg");
    std::wstring path;

    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));  // nothing else: HOME itself
    EXPECT_EQ(path, W(home));

    fs::create_directories(home / "Videos");
    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
    EXPECT_EQ(path, W(home / "Videos"));

    fs::create_directories(home / "Filme");
    put(root / "cfg/user-dirs.dirs", "# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
    EXPECT_EQ(path, W(home / "Filme"));

    fs::create_directories(root / "abs");
    put(root / "cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + (root / "abs").string() + "\"\n");
    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
    EXPECT_EQ(path, W(root / "abs"));

    put(root / "cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Gone\"\n");  // missing: next candidate
    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
    EXPECT_EQ(path, W(home / "Videos"));

    // A configuration folder others may write could hold their file, naming a folder of their choice.
    put(root / "cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + (root / "abs").string() + "\"\n");
    ASSERT_EQ(::chmod((root / "cfg").c_str(), 0777), 0);
    ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
    EXPECT_EQ(path, W(home / "Videos"));
}

// Catches: a ~/Videos another user put in the home (a folder of theirs, or their link, though it
// leads to a folder of the user's) followed, so the recordings and session logs go where they
// chose, or passed over without a word, or named at every lookup; the user's own link to a folder
// of their choosing passed over; and a home the settings lookup refuses named as not used where the
// videos still go there (or as used for them where they go to ~/Videos).
TEST_F(FileSystemTest, VideosFolderFallBacksAreTheUsersOwn) {
    const bool rootUser = ::geteuid() == 0;
    const auto folder = [](const fs::path& p, mode_t mode, uid_t owner) {
        fs::create_directory(p);
        ASSERT_EQ(::chown(p.c_str(), owner, owner == ::geteuid() ? ::getegid() : owner), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    // Lays out ~/Videos in `home`, with `elsewhere` for a link to lead to.
    using Make = std::function<void(const fs::path& videos, const fs::path& elsewhere)>;
    const Make none = [](auto&, auto&) {};
    const Make usersFolder = [&](auto& videos, auto&) { folder(videos, 0700, ::geteuid()); };
    const Make theirFolder = [&](auto& videos, auto&) { folder(videos, 0700, 65534); };
    enum Line { kHomeNotUsed, kHomeForVideos, kTheirFolder, kTheirLink };
    struct Case {
        const char* what;
        Make make;
        mode_t homeMode;
        bool followed;  // ~/Videos is the videos folder; else the home is
        std::vector<Line> named;
        bool needsRoot;  // gives a folder or link to another user
    };
    const Case cases[] = {
        {"none", none, 0700, false, {}, false},
        {"the user's folder", usersFolder, 0700, true, {}, false},
        {"a file", [&](auto& videos, auto&) { put(videos, "x"); }, 0700, false, {}, false},
        {"the user's link to a folder of another user",
         [&](auto& videos, auto& elsewhere) {
             folder(elsewhere, 0700, 65534);
             fs::create_directory_symlink(elsewhere, videos);
         },
         0700, true, {}, true},
        {"a folder of another user", theirFolder, 0700, false, {kTheirFolder}, true},
        {"another user's link to a folder of the user's",
         [&](auto& videos, auto& elsewhere) {
             folder(elsewhere, 0700, ::geteuid());
             fs::create_directory_symlink(elsewhere, videos);
             ASSERT_EQ(::lchown(videos.c_str(), 65534, 65534), 0);
         },
         0700, false, {kTheirLink}, true},
        {"none, in a home others may write", none, 0777, false, {kHomeForVideos}, false},
        {"the user's folder, in a home others may write", usersFolder, 0777, true, {kHomeNotUsed}, false},
        {"a folder of another user, in a home others may write", theirFolder, 0777, false,
         {kHomeForVideos, kTheirFolder}, true},
    };
    RefusedFolders::TakeNew();
    std::vector<std::string> notTried;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !rootUser) {
            notTried.push_back(c.what);
            continue;
        }
        // A home of its own: a refusal is named once a run.
        const fs::path user = root / ("home" + std::to_string(i)), videos = user / "Videos";
        const fs::path elsewhere = root / ("elsewhere" + std::to_string(i));
        Set("HOME", user.string());
        folder(user, c.homeMode, ::geteuid());
        c.make(videos, elsewhere);
        if (HasFatalFailure()) return;
        const auto text = [&](Line line) -> std::wstring {
            switch (line) {
                case kHomeNotUsed: return W(user) + L" is not used: other users may write to it.";
                case kHomeForVideos:
                    return W(user) + L" is used for the videos only, not for settings or state: other users may "
                                     L"write to it.";
                case kTheirFolder: return W(videos) + L" is not used: it belongs to another user.";
                case kTheirLink:
                    return W(videos) + L" (a link to " + W(elsewhere) + L") is not used: another user put the link.";
            }
            return {};
        };
        std::vector<std::wstring> lines;
        for (const Line line : c.named) lines.push_back(text(line));
        // The settings looked up first, as the programs do: the home's line is made before any lookup
        // of the videos folder.
        std::wstring path;
        EXPECT_EQ(PFM::DirGetUserApplicationSupportFolderPath(path, true), c.homeMode == 0700);
        for (int lookup = 0; lookup < 2; ++lookup) {
            ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
            EXPECT_EQ(path, W(c.followed ? videos : user));
        }
        EXPECT_EQ(RefusedFolders::TakeNew(), lines);
    }
    if (!notTried.empty())
        GTEST_SKIP() << "needs root, to give a folder or link to another user; not tried: "
                     << testing::PrintToString(notTried);
}

// Catches: a folder in the home that user-dirs.dirs names followed though another user put its entry
// there, where the configuration lies outside the home: named below $HOME ("$HOME/Videos", as it is
// by default) or by another spelling of the same entry ("//", "./", "..", the home's absolute path,
// a link to the home), so the recordings go into their folder; or its refusal said other than once,
// as the same line for every spelling.
TEST_F(FileSystemTest, AFolderUserDirsNamesInTheHomeIsTheUsersOwn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
    const fs::path config = root / "config";
    fs::create_directories(config);
    ASSERT_EQ(::chmod(config.c_str(), 0700), 0);
    Set("XDG_CONFIG_HOME", config.string());
    // HOME and LINK stand for the home's path and a link of root's that leads to it.
    const char* const values[] = {"$HOME/Videos/rec", "$HOME//Videos", "$HOME/./Videos", "$HOME/Mine/../Videos",
                                  "HOME/Videos", "LINK/Videos"};
    RefusedFolders::TakeNew();
    for (size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        // A home of its own: a refusal is named once a run.
        const fs::path user = root / ("user" + std::to_string(i)), theirs = user / "Videos";
        const fs::path link = root / ("link" + std::to_string(i));
        fs::create_directories(theirs / "rec");
        fs::create_directories(user / "Mine");
        fs::create_directory_symlink(user, link);
        ASSERT_EQ(::chmod(user.c_str(), 0700), 0);
        for (const fs::path& p : {theirs, theirs / "rec"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        std::string value = values[i];
        if (value.rfind("HOME/", 0) == 0) value = user.string() + value.substr(4);
        if (value.rfind("LINK/", 0) == 0) value = link.string() + value.substr(4);
        put(config / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + value + "\"\n");
        Set("HOME", user.string());
        for (int lookup = 0; lookup < 2; ++lookup) {
            std::wstring path;
            ASSERT_TRUE(PFM::DirGetUsersVideoPath(path, false));
            EXPECT_EQ(path, W(user));
        }
        EXPECT_EQ(RefusedFolders::TakeNew(),
                  std::vector<std::wstring>{W(theirs) + L" is not used: it belongs to another user."});
    }
}

// Catches: a ~/Videos no other user could have put there refused as theirs, so the recordings go
// into the home: a file system mounted there (only root, or the user through a mount of their own,
// can put one) whose root another user owns, as a share that shows one owner for all does, be it
// another file system or a bind mount of the home's own; and, in a home that shows another owner
// for all, a ~/Videos of that same owner (the home itself is used). One of yet another user there
// is still refused.
TEST_F(FileSystemTest, AVideosFolderNoOtherUserCouldPutIsFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to other users and to mount at ~/Videos";
    struct Case {
        const char* what;
        uid_t homeOwner, videosOwner;  // ~/Videos's, or its mounted root's
        enum { kNone, kTmpfs, kBind } mount;
        bool followed;  // ~/Videos is the videos folder; else the home is
    };
    const uid_t me = ::geteuid(), nobody = 65534, tester = 1001;
    const Case cases[] = {
        {"a file system of another user's root mounted there", me, nobody, Case::kTmpfs, true},
        {"a folder of another user's bound there", me, nobody, Case::kBind, true},
        {"the home's owner's, in a home of another user's", nobody, nobody, Case::kNone, true},
        {"yet another user's, in a home of another user's", nobody, tester, Case::kNone, false},
    };
    // No user-dirs.dirs, in a configuration folder of the user's outside the home.
    fs::create_directories(root / "config");
    Set("XDG_CONFIG_HOME", (root / "config").string());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path user = root / ("home" + std::to_string(i)), videos = user / "Videos";
        const fs::path shared = root / ("shared" + std::to_string(i));
        for (const auto& [folder, owner] : {std::pair{user, c.homeOwner}, std::pair{videos, c.mount ? me : c.videosOwner},
                                            std::pair{shared, c.videosOwner}}) {
            fs::create_directory(folder);
            ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        }
        Set("HOME", user.string());
        // Looked up in a child with a mount namespace of its own, which the mount leaves with it.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ends[0]);
            const std::string owner = "uid=" + std::to_string(c.videosOwner) + ",gid=" + std::to_string(c.videosOwner);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                (c.mount == Case::kTmpfs && ::mount("tmpfs", videos.c_str(), "tmpfs", 0, owner.c_str()) != 0) ||
                (c.mount == Case::kBind && ::mount(shared.c_str(), videos.c_str(), nullptr, MS_BIND, nullptr) != 0))
                ::_exit(2);
            RefusedFolders::TakeNew();
            std::wstring path, found;
            for (int lookup = 0; lookup < 2; ++lookup) found += (PFM::DirGetUsersVideoPath(path, false) ? path : L"") + L"\n";
            for (const std::wstring& line : RefusedFolders::TakeNew()) found += line + L"\n";
            std::string told;
            PlatformStringConversion::PlatformUTF32ToUTF8(found, told);
            ::_exit(::write(ends[1], told.data(), told.size()) == ssize_t(told.size()) ? 0 : 1);
        }
        ::close(ends[1]);
        std::string told;
        char buffer[512];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
        ::close(ends[0]);
        const int rc = test_support::ExitCodeWithin(child);
        if (rc == 2) GTEST_SKIP() << "no mount namespace of its own here, to mount at ~/Videos";
        ASSERT_EQ(rc, 0);
        const std::string answer = (c.followed ? videos : user).string() + "\n";
        const std::string refused = c.followed ? "" : videos.string() + " is not used: it belongs to another user.\n";
        EXPECT_EQ(told, answer + answer + refused);
    }
}

// Catches: a user-space file system another user mounted on a folder of theirs at ~/Videos (in a
// home others may write) taken as a mount only root or the user could put there, whoever its files
// claim to belong to. Read off the mount table as the kernel writes it.
TEST(FuseMountOwner, IsTheUserWhoMountedIt) {
    const std::string table =
        "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "40 22 0:35 / /home/u/Videos rw,nosuid,nodev shared:20 - fuse.sshfs me@host: rw,user_id=1002,group_id=1002\n"
        "41 22 0:36 / /home/u/Music rw - fuse /dev/fuse rw,user_id=1001,group_id=1001,allow_other\n"
        "42 22 0:37 / /mnt/disk rw master:3 - fuseblk /dev/sdb1 rw,user_id=0,group_id=0\n"
        "43 22 0:38 / /home/u/Share rw - tmpfs tmpfs rw,uid=1002\n"
        "44 22 0:39 / /home/u/Odd rw - fuse.odd src rw,user_id=x12\n";
    const struct {
        uint64_t mount;
        long owner;
    } rows[] = {{40, 1002}, {41, 1001}, {42, 0}, {43, -1}, {44, -1}, {22, -1}, {99, -1}};
    for (const auto& row : rows)
        EXPECT_EQ(file_system_detail::fuse_mount_owner(table, row.mount), row.owner) << "mount " << row.mount;
}

TEST_F(FileSystemTest, ModulePaths) {
    std::wstring file, dir, install;
    ASSERT_TRUE(PFM::DirGetModuleFilePath(file));
    ASSERT_TRUE(PFM::DirGetModuleDirPath(dir, false));
    ASSERT_TRUE(PFM::DirGetModuleDirPath(install, true));
    EXPECT_EQ(file, dir + L"/base_os_tests");
    EXPECT_EQ(dir.substr(0, install.size() + 1), install + L"/");
    EXPECT_EQ(dir.find(L'/', install.size() + 1), std::wstring::npos);
    PFM::SetIsBundle(true);
    EXPECT_TRUE(PFM::IsBundle());
    PFM::SetIsBundle(false);
    EXPECT_FALSE(PFM::IsBundle());
}

TEST_F(FileSystemTest, DirEnsure) {
    const fs::path deep = root / "a/b/c";
    EXPECT_TRUE(PFM::DirEnsure(W(deep)));
    EXPECT_TRUE(fs::is_directory(deep));
    for (const fs::path& level : {root / "a", root / "a/b", deep}) {  // logs and settings live there
        struct stat st;
        ASSERT_EQ(::stat(level.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
    }
    EXPECT_TRUE(PFM::DirEnsure(W(deep) + L"/"));  // every level exists already
    EXPECT_TRUE(PFM::DirExists(W(deep)));
    put(root / "file", "x");
    EXPECT_FALSE(PFM::DirEnsure(W(root / "file/sub")));
    EXPECT_FALSE(PFM::DirEnsure(W(root / "file")));
    EXPECT_FALSE(PFM::DirExists(W(root / "file")));
    EXPECT_FALSE(PFM::DirEnsure(L""));
    const std::wstring long_name(300, L'n');
    EXPECT_TRUE(PFM::DirEnsure(W(root) + L"/" + long_name));
    EXPECT_TRUE(fs::is_directory(root / std::string(255, 'n')));
    EXPECT_TRUE(PFM::DirDelete(W(deep)));
    EXPECT_FALSE(fs::exists(deep));
}

TEST_F(FileSystemTest, AppendKeepsOrTruncates) {
    const fs::path p = root / "log.txt";
    put(p, "old");
    std::unique_ptr<ITWFileAppendOnly> keep(PFM::FileOpenAppend(W(p), eKeepContents));
    ASSERT_TRUE(keep);
    EXPECT_TRUE(keep->Append("+new", 4));
    keep.reset();
    EXPECT_EQ(slurp(p), "old+new");

    std::unique_ptr<ITWFileAppendOnly> fresh(PFM::FileOpenAppend(W(p), eTruncate));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->Append(std::wstring(L"ab")));
    fresh.reset();
    EXPECT_EQ(slurp(p).size(), 8u);

    std::unique_ptr<ITWFileAppendOnly> created(PFM::FileOpenAppend(W(root / "new.txt"), eKeepContents));
    EXPECT_TRUE(created);
    EXPECT_FALSE(PFM::FileOpenAppend(W(root / "missing/x.txt"), eKeepContents));
}

TEST_F(FileSystemTest, ReadWriteObject) {
    const fs::path p = root / "data.bin";
    put(p, "stale contents");
    std::unique_ptr<ITWFileReadWrite> f(PFM::FileOpenNew(W(p)));
    ASSERT_TRUE(f);
    long long size = -5, position = -5;
    EXPECT_TRUE(f->Size(size));
    EXPECT_EQ(size, 0);  // emptied
    EXPECT_TRUE(f->Write(std::wstring(L"xyz")));
    EXPECT_TRUE(f->Size(size));
    EXPECT_EQ(size, 12);  // four bytes per character
    const std::string sixty(60, 's');
    EXPECT_TRUE(f->Write(sixty.data(), 60));
    EXPECT_TRUE(f->Seek(32, eSeekFromStart, position));
    EXPECT_EQ(position, 32);
    char buffer[100];
    unsigned long got = 0;
    EXPECT_TRUE(f->Read(buffer, 100, got));
    EXPECT_EQ(got, 40u);
    EXPECT_FALSE(f->Read(buffer, 100, got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(f->Seek(-2, eSeekFromEnd, position));
    EXPECT_EQ(position, 70);
    EXPECT_TRUE(f->Seek(1, eSeekFromCurrent, position));
    EXPECT_TRUE(f->Tell(position));
    EXPECT_EQ(position, 71);
    EXPECT_FALSE(f->Seek(-500, eSeekFromStart, position));
    EXPECT_EQ(position, -1);
    f.reset();

    std::unique_ptr<ITWFileReadOnly> r(PFM::FileOpenReadOnly(W(p)));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Read(buffer, 4, got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(PFM::FileGetSize(W(p), size));
    EXPECT_EQ(size, 72);
    EXPECT_FALSE(PFM::FileGetSize(W(root / "none"), size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(PFM::FileOpenReadOnly(W(root / "none")));
    EXPECT_FALSE(PFM::FileOpenReadOnly(W(root)));  // a folder is not a file
}

TEST_F(FileSystemTest, CreateTruncateDelete) {
    const fs::path p = root / "made";
    EXPECT_TRUE(PFM::FileCreate(W(p)));
    EXPECT_FALSE(PFM::FileCreate(W(p)));  // exists already
    EXPECT_FALSE(PFM::FileCreate(W(root / "no/such/folder")));
    EXPECT_TRUE(PFM::FileExists(W(p)));
    put(p, "12345");
    EXPECT_TRUE(PFM::FileTruncate(W(p)));
    EXPECT_EQ(fs::file_size(p), 0u);
    EXPECT_TRUE(PFM::FileDelete(W(p)));
    EXPECT_FALSE(PFM::FileExists(W(p)));
    EXPECT_FALSE(PFM::FileDelete(W(p)));
    fs::create_directories(root / "emptydir");
    EXPECT_TRUE(PFM::FileExists(W(root / "emptydir")));
    EXPECT_TRUE(PFM::FileDelete(W(root / "emptydir")));
}

// Catches: a private file created over an existing one, through a planted link, or readable by others.
TEST_F(FileSystemTest, CreateNewIsExclusivePrivateAndNeverFollowsALink) {
    const fs::path p = root / "new.log";
    std::unique_ptr<ITWFileReadWrite> file(PFM::FileCreateNew(W(p)));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Write("ab", 2));
    file.reset();
    EXPECT_EQ(slurp(p), "ab");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PFM::FileCreateNew(W(p)), nullptr);  // taken
    EXPECT_EQ(slurp(p), "ab");
    fs::create_symlink(root / "target", root / "link.log");
    EXPECT_EQ(PFM::FileCreateNew(W(root / "link.log")), nullptr);
    EXPECT_FALSE(fs::exists(root / "target"));
}

// Catches: a log readable by others (also one left from before with a wider mode), or one written
// through a link planted at its path.
TEST_F(FileSystemTest, PrivateAppendIsPrivateAndNeverFollowsALink) {
    const fs::path p = root / "component.log";
    std::unique_ptr<ITWFileAppendOnly> log(PFM::FileOpenPrivateAppend(W(p)));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Append("a", 1));
    log.reset();
    put(root / "old.log", "x");
    ASSERT_EQ(::chmod((root / "old.log").c_str(), 0666), 0);
    log.reset(PFM::FileOpenPrivateAppend(W(root / "old.log")));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->Append("y", 1));
    log.reset();
    EXPECT_EQ(slurp(root / "old.log"), "xy");
    for (const fs::path& f : {p, root / "old.log"}) {
        struct stat st;
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    put(root / "victim", "v");
    fs::create_symlink(root / "victim", root / "link.log");
    EXPECT_EQ(PFM::FileOpenPrivateAppend(W(root / "link.log")), nullptr);
    EXPECT_EQ(slurp(root / "victim"), "v");
}

// Catches: a rename that moves files between folders or overwrites the file it was moving aside.
TEST_F(FileSystemTest, RenameStaysInItsFolderAndNeverReplaces) {
    fs::create_directories(root / "here");
    fs::create_directories(root / "elsewhere");
    put(root / "here/out.flv", "A");
    EXPECT_TRUE(PFM::FileRename(W(root / "elsewhere/out.0.flv"), W(root / "here/out.flv")));
    EXPECT_EQ(slurp(root / "here/out.0.flv"), "A");
    EXPECT_FALSE(fs::exists(root / "elsewhere/out.0.flv"));

    put(root / "here/out.flv", "B");
    EXPECT_FALSE(PFM::FileRename(L"out.0.flv", W(root / "here/out.flv")));
    EXPECT_EQ(slurp(root / "here/out.0.flv"), "A");
    EXPECT_EQ(slurp(root / "here/out.flv"), "B");
    EXPECT_FALSE(PFM::FileRename(L"x", W(root / "here/missing")));
    EXPECT_FALSE(PFM::FileRename(W(root / "here/"), W(root / "here/out.flv")));
}

// Catches: wide paths narrowed byte by byte, which open a different file than the one named.
TEST_F(FileSystemTest, PathsAreUtf8) {
    const std::wstring name = W(root) + L"/caf\u00e9-\u0141\U0001F600.txt";
    std::unique_ptr<ITWFileReadWrite> f(PFM::FileOpenNew(name));
    ASSERT_TRUE(f);
    f.reset();
    EXPECT_TRUE(fs::exists(root / "caf\xC3\xA9-\xC5\x81\xF0\x9F\x98\x80.txt"));
    EXPECT_FALSE(fs::exists(root / "caf\xE9-A\x00.txt"));
    EXPECT_TRUE(PFM::FileExists(name));

    const std::wstring lone = W(root) + L"/bad" + std::wstring(1, static_cast<wchar_t>(0xD800));
    EXPECT_FALSE(PFM::FileOpenNew(lone));
    EXPECT_FALSE(PFM::DirEnsure(lone));
    EXPECT_FALSE(PFM::FileExists(lone));
    std::wstring with_nul = W(root) + L"/cut";
    with_nul += L'\0';
    with_nul += L"tail";
    EXPECT_FALSE(PFM::FileOpenNew(with_nul));
    EXPECT_FALSE(fs::exists(root / "cut"));

    fs::create_directories(root / "\xC3\xBC");
    Set("XDG_CONFIG_HOME", (root / "\xC3\xBC").string());
    std::wstring user;
    ASSERT_TRUE(PFM::DirGetUserApplicationSupportFolderPath(user, false));
    EXPECT_EQ(user, W(root) + L"/\u00fc");
}

TEST_F(FileSystemTest, AbsolutePathOfName) {
    std::wstring path;
    ASSERT_TRUE(PFM::FileGetAbsolutePath(L"x.xml", path));
    EXPECT_EQ(path, W(fs::current_path()) + L"/x.xml");
    const int fd = PFM::FileOpen(W(root / "none"), 1);
    EXPECT_EQ(fd, -1);
}
