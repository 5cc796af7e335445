// PlatformFileManager: XDG folder mapping, folder creation, file objects, renames, UTF-8 paths.
#include "base/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/refused_folders.h"
#include "base/temp_home.h"
#include "base/text_conversion.h"
#include "common/folder_names.h"
#include "common/run_program.h"

namespace fs = std::filesystem;
using PFM = PlatformFileManager;
using test_support::FolderNames;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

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

namespace {

// The path as the system names it: its bytes read as UTF-8, whatever the locale.
std::wstring wide(const fs::path& path) { return PlatformStringConversion::PlatformUTF8ToUTF32(path.string()); }

bool save_text(const fs::path& path, const std::string& text, bool completes = true, ESaveKind kind = eSavePrivateFile) {
    return PFM::FileSave(wide(path), kind, [&](ITWFileReadWrite& file) {
        return file.Write(text.data(), static_cast<unsigned long>(text.size())) && completes;
    });
}

}  // namespace

// Catches: a save that leaves the old file in place, a failed one that changes the file, leaves its
// temporary or is reported as done, one that deletes or trips over a file of the user's named like a
// temporary, a name too long for a temporary, and one of the system's own files written through a
// link.
TEST_F(FileSystemTest, SaveSwapsInTheWholeNewFile) {
    const fs::path list = root / "list";
    put(list, "old");
    put(root / "list.saving", "the user's own");
    fs::create_directories(root / ".list.saving/held");
    EXPECT_TRUE(save_text(list, "new"));
    EXPECT_EQ(slurp(list), "new");
    EXPECT_FALSE(save_text(list, "broken off", false));
    EXPECT_EQ(slurp(list), "new");
    EXPECT_EQ(slurp(root / "list.saving"), "the user's own");
    EXPECT_EQ(FolderNames(root), (std::vector<std::string>{".list.saving", "home", "list", "list.saving"}));
    EXPECT_FALSE(save_text(root / "missing/list", "x"));

    // A name as long as a name may be, also one whose temporary's name is cut inside a character.
    for (const std::string& name : {std::string(255, 'n'), std::string(244, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}) {
        fs::create_directories(root / "long");
        std::string temporary;
        EXPECT_TRUE(PFM::FileSave(wide(root / "long" / name), eSavePrivateFile, [&](ITWFileReadWrite& file) {
            for (const std::string& entry : FolderNames(root / "long")) temporary = entry;
            return file.Write("first", 5);
        }));
        ASSERT_EQ(temporary.size(), name.size() == 255 ? 255u : 254u) << temporary;
        const std::string kept = temporary.substr(1, temporary.size() - 8);  // between "." and ".XXXXXX"
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
        EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80);  // no half character
        EXPECT_TRUE(save_text(root / "long" / name, "second"));
        EXPECT_EQ(slurp(root / "long" / name), "second");
        EXPECT_EQ(FolderNames(root / "long"), std::vector<std::string>{name});
        fs::remove_all(root / "long");
    }

    put(root / "victim", "v");
    fs::create_symlink(root / "victim", root / "linked");
    EXPECT_TRUE(save_text(root / "linked", "mine"));
    EXPECT_FALSE(fs::is_symlink(root / "linked"));
    EXPECT_EQ(slurp(root / "linked"), "mine");
    EXPECT_EQ(slurp(root / "victim"), "v");
    struct stat st;
    ASSERT_EQ(::stat((root / "linked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Catches: two saves of one file at once that take each other's temporary, so one puts the other's
// unfinished file in place and the other reports a failure although its content stands.
TEST_F(FileSystemTest, TwoSavesOfOneFileAtOnceEachPutAWholeVersion) {
    for (const ESaveKind kind : {eSaveUserFile, eSavePrivateFile}) {
        const fs::path profile = root / "shared" / "startup.xml";
        fs::create_directories(profile.parent_path());
        put(profile, "old");
        const std::string first(64 * 1024, 'a');
        bool second = false;
        const bool firstSaved = PFM::FileSave(wide(profile), kind, [&](ITWFileReadWrite& file) {
            const unsigned long half = static_cast<unsigned long>(first.size() / 2);
            if (!file.Write(first.data(), half)) return false;
            // Another session stops meanwhile and writes its own version back.
            second = save_text(profile, "second", true, kind);
            EXPECT_EQ(slurp(profile), "second");
            return file.Write(first.data() + half, half);
        });
        EXPECT_TRUE(firstSaved);
        EXPECT_TRUE(second);
        EXPECT_TRUE(slurp(profile) == first) << slurp(profile).size() << " bytes";
        EXPECT_EQ(FolderNames(profile.parent_path()), std::vector<std::string>{"startup.xml"});
        fs::remove_all(profile.parent_path());
    }
}

// Catches: a saved file that kept the old mode when it could not keep the old group (or owner), so
// the old group's members, now among the others, or the new group's members gain a right. Saved as
// another user than root, who may give any file any owner and group.
TEST_F(FileSystemTest, ASaveThatCannotKeepTheGroupOrOwnerGivesNoOneMore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the files an owner and group of another user";
    constexpr uid_t kUser = 65534;   // the user that saves
    constexpr gid_t kOther = 0;      // a group it is not a member of
    struct Case {
        uid_t owner;
        mode_t before, after;
    } cases[] = {
        // its own file, the group not kept: the group gets nothing, the others what both had
        {kUser, 0604, 0600}, {kUser, 0640, 0600}, {kUser, 0644, 0604}, {kUser, 0664, 0604},
        {kUser, 0666, 0606}, {kUser, 0646, 0604}, {kUser, 02664, 0604}, {kUser, 01666, 01606},
        // another user's file it may write, neither kept: it owns the new file with the rights it
        // had, and the others get no more than the old owner and the old group had
        {0, 0646, 0604}, {0, 0466, 0604}, {0, 04666, 0606},
    };
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    const fs::path folder = root / "saved";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        files.push_back(folder / ("f" + std::to_string(files.size())));
        put(files.back(), "old");
        ASSERT_EQ(::chown(files.back().c_str(), c.owner, kOther), 0);
        ASSERT_EQ(::chmod(files.back().c_str(), c.before), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(100);
        int failed = 0;
        for (const fs::path& file : files) failed += save_text(file, "new", true, eSaveUserFile) ? 0 : 1;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        struct stat st;
        ASSERT_EQ(::stat(files[i].c_str(), &st), 0);
        EXPECT_EQ(slurp(files[i]), "new");
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_gid, kUser);
        EXPECT_EQ(st.st_mode & 07777, cases[i].after) << std::oct << (st.st_mode & 07777);
    }
}

namespace {

// A user who tries the saved files, with the groups it belongs to (the first its own).
struct Identity {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;
};

// Runs `act` in a child that has become `who`; answers its exit code, or -1.
int as_user(const Identity& who, const std::function<int()>& act) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t own = who.groups[0];
        if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setresgid(own, own, own) != 0 ||
            ::setresuid(who.uid, who.uid, who.uid) != 0)
            ::_exit(100);
        ::_exit(act());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// What `who` may do with each file, as its opens find: 1 read, 2 write. Empty when it could not try.
std::vector<int> rights_of(const Identity& who, const std::vector<fs::path>& files) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const int rc = as_user(who, [&] {
        for (const fs::path& file : files) {
            char rights = 0;
            for (const auto& [flag, bit] : {std::pair{O_RDONLY, 1}, std::pair{O_WRONLY, 2}}) {
                const int fd = ::open(file.c_str(), flag | O_CLOEXEC);
                if (fd >= 0) rights = static_cast<char>(rights | bit);
                if (fd >= 0) ::close(fd);
            }
            if (::write(ends[1], &rights, 1) != 1) return 1;
        }
        return 0;
    });
    ::close(ends[1]);
    std::vector<int> found;
    char rights;
    while (::read(ends[0], &rights, 1) == 1) found.push_back(rights);
    ::close(ends[0]);
    return rc == 0 && found.size() == files.size() ? found : std::vector<int>();
}

int run_tool(const std::vector<std::string>& args, const fs::path& scratch, std::string& output) {
    return test_support::RunProgram(args, (scratch / "tool.out").string(), output);
}

}  // namespace

// Catches: a save that drops the file's access list, so that the owning group gains the rights of the
// list's mask and a user or group the list names loses its own, or others gain what a named entry
// denied; one that keeps the list a folder's default gives the temporary, widened by the old mode;
// and, where the owner or group cannot be kept, one that drops the list or lets anyone gain a right.
// Each user tries the file as itself before and after the save.
TEST_F(FileSystemTest, ASaveKeepsTheAccessListSoEveryoneMayDoWhatTheyCouldBefore) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to save and try the files as other users";
    ASSERT_TRUE(test_support::ProgramAvailable("setfacl")) << "scripts/install-deps.sh installs acl";
    std::string output;
    put(root / "probe", "x");
    if (run_tool({"setfacl", "-m", "u:2002:r", (root / "probe").string()}, root, output) != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no access lists: " << output;

    // The files belong to `owner` and group 3001; the others try them.
    const Identity owner{"owner", 2001, {3001}}, ann{"ann (named)", 2002, {3003}}, gus{"gus (group)", 2003, {3001}},
        nia{"nia (named group)", 2004, {3002}}, bea{"bea (group and named group)", 2005, {3001, 3002}},
        oli{"oli (other)", 2006, {3004}}, ownerOutside{"owner outside its group", 2001, {3004}};
    const std::vector<const Identity*> everyone = {&owner, &ann, &gus, &nia, &bea, &oli};
    struct Case {
        const char* what;
        mode_t mode;             // before the list is set
        const char* list;        // setfacl -m, or "" for none
        const char* folderList;  // setfacl -d -m on the folder after the file is made, or ""
        const Identity* saver;
        std::set<std::string> mayLose;  // whose rights may narrow as the owner or group is not kept
    } cases[] = {
        {"a named user, the mask wider than the owning group", 0640, "u:2002:rw,g::r,m::rw", "", &owner, {}},
        {"a named group", 0600, "g:3002:rw,g::r,m::rw", "", &owner, {}},
        {"the mask narrower than the owning group", 0660, "u:2002:rw,g::rw,m::r", "", &owner, {}},
        {"others with rights a named user and group lack", 0606, "u:2002:---,g:3002:r,g::rw,m::rw", "", &owner, {}},
        {"a plain file in a folder whose default list names a user", 0640, "", "u:2002:rw", &owner, {}},
        {"saved by a named user, so neither owner nor group is kept", 0604, "u:2002:rw,g::r,g:3002:rw,m::rw", "",
         &ann, {owner.name}},
        {"saved by its owner outside its group, which is not kept", 0604, "u:2002:rw,g::r,m::rw", "", &ownerOutside,
         {oli.name}},
    };
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    std::vector<fs::path> files;
    std::vector<std::string> listsBefore;
    for (const Case& c : cases) {
        const fs::path folder = root / ("row" + std::to_string(files.size()));
        files.push_back(folder / "startup.xml");
        fs::create_directories(folder);
        put(files.back(), "old");
        ASSERT_EQ(::chown(files.back().c_str(), owner.uid, owner.groups[0]), 0);
        ASSERT_EQ(::chmod(files.back().c_str(), c.mode), 0);
        if (*c.list) {
            ASSERT_EQ(run_tool({"setfacl", "-m", c.list, files.back().string()}, root, output), 0) << output;
        }
        if (*c.folderList) {
            ASSERT_EQ(run_tool({"setfacl", "-d", "-m", c.folderList, folder.string()}, root, output), 0) << output;
        }
        ASSERT_EQ(::chown(folder.c_str(), c.saver->uid, c.saver->groups[0]), 0);  // where the temporary is made
        ASSERT_EQ(run_tool({"getfacl", "-p", "-n", "--omit-header", files.back().string()}, root, output), 0) << output;
        listsBefore.push_back(output);
    }
    std::vector<std::vector<int>> before;
    for (const Identity* who : everyone) {
        before.push_back(rights_of(*who, files));
        ASSERT_EQ(before.back().size(), files.size()) << who->name;
    }

    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(as_user(*cases[i].saver, [&] { return save_text(files[i], "new", true, eSaveUserFile) ? 0 : 1; }), 0)
            << cases[i].what;

    std::vector<std::vector<int>> after;
    for (const Identity* who : everyone) {
        after.push_back(rights_of(*who, files));
        ASSERT_EQ(after.back().size(), files.size()) << who->name;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(slurp(files[i]), "new");
        for (size_t w = 0; w < everyone.size(); ++w) {
            const int was = before[w][i], is = after[w][i];
            if (cases[i].mayLose.count(everyone[w]->name) == 0)
                EXPECT_EQ(is, was) << everyone[w]->name << " (1 read, 2 write)";
            else
                EXPECT_EQ(is & ~was, 0) << everyone[w]->name << " gained a right: " << was << " -> " << is;
        }
        if (cases[i].mayLose.empty()) {  // the list itself is as it was
            ASSERT_EQ(run_tool({"getfacl", "-p", "-n", "--omit-header", files[i].string()}, root, output), 0) << output;
            EXPECT_EQ(output, listsBefore[i]);
        }
    }
}

// Catches: a private folder the user replaced with a link to a private folder of their own refused
// (so their settings are never used), or a link followed to a folder that is not private (one
// others may write or another user owns), to a file, to nothing (where folders would then be made
// wherever it points) or round a loop; and a refusal that does not say which folder and why, or
// that is named again at every lookup.
TEST_F(FileSystemTest, DirEnsurePrivateJudgesTheFolderALevelLeadsTo) {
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
        ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
    };
    const Case cases[] = {
        {"a link to a private folder of the user's",
         [&](auto& level, auto& place) { folder(place, 0700); fs::create_directory_symlink(place, level); },
         EDirRefusal::kNone, true, false},
        {"a folder others may write", [&](auto& level, auto&) { folder(level, 0775); }, EDirRefusal::kOthersMayWrite,
         false, false},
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
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root_user) continue;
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
    EXPECT_EQ(told[0], W(root / "1" / "level") + L" is not used: other users may write to it.");
    if (root_user) {
        EXPECT_EQ(told[3], W(root / "4" / "level") + L" (a link to " + W(root / "place4") +
                               L") is not used: it belongs to another user.");
    }
    EXPECT_TRUE(RefusedFolders::TakeNew().empty());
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
