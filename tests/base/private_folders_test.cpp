// DirEnsurePrivate: which folders may hold the user's settings and state, and how a refusal is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "base/files/file_system.h"
#include "base/files/refused_folders.h"
#include "base/temp_home.h"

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
