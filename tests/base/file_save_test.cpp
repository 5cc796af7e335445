// FileSave: a whole new version put in place at once, keeping the owner, mode and access list the
// old file had, and giving no one more where it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "base/as_user.h"
#include "base/files/file_system.h"
#include "base/temp_home.h"
#include "base/text/text_conversion.h"
#include "common/child_wait.h"
#include "common/folder_names.h"
#include "common/run_program.h"

namespace fs = std::filesystem;
using PFM = PlatformFileManager;
using test_support::FolderNames;
using test_support::Identity;
using test_support::as_user;
using test_support::rights_of;

class FileSaveTest : public TempHome {};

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
TEST_F(FileSaveTest, SaveSwapsInTheWholeNewFile) {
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
TEST_F(FileSaveTest, TwoSavesOfOneFileAtOnceEachPutAWholeVersion) {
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
TEST_F(FileSaveTest, ASaveThatCannotKeepTheGroupOrOwnerGivesNoOneMore) {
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
    const int status = test_support::WaitOrKill(child);
    ASSERT_TRUE(status != -1 && WIFEXITED(status)) << status;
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

int run_tool(const std::vector<std::string>& args, const fs::path& scratch, std::string& output) {
    return test_support::RunProgram(args, (scratch / "tool.out").string(), output);
}

}  // namespace

// Catches: a save that drops the file's access list, so that the owning group gains the rights of the
// list's mask and a user or group the list names loses its own, or others gain what a named entry
// denied; one that keeps the list a folder's default gives the temporary, widened by the old mode;
// and, where the owner or group cannot be kept, one that drops the list or lets anyone gain a right.
// Each user tries the file as itself before and after the save.
TEST_F(FileSaveTest, ASaveKeepsTheAccessListSoEveryoneMayDoWhatTheyCouldBefore) {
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
        // Narrowed by the old owner's read, the mask would be empty and the kernel would pass the list
        // over: the user or group it denies would read as others do.
        {"saved by a member of its group, a named user denied", 0604, "u::r,u:2002:-,g::w,m::w,o::r", "", &gus,
         {owner.name, bea.name}},
        {"saved by a member of its group, a named group denied", 0604, "u::r,g:3002:-,g::w,m::w,o::r", "", &gus,
         {owner.name, bea.name}},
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
