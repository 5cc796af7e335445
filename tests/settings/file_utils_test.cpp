// Name and path rules: tags, ";" lists, stream names, joins, extensions and the save-file check.
#include "settings/file_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using TWCore::FileUtils;
using WS = FileUtils::WString;

}  // namespace

// Catches: a replacement that never ends (empty tag, value holding the tag) or that misses one.
TEST(FileUtilsTest, ReplaceTagEnds) {
    WS text(L"out_%V_%V.flv");
    FileUtils::ReplaceTag(text, WS(L"%V"), WS(L"%V%V"));
    EXPECT_EQ(text, L"out_%V%V_%V%V.flv");
    FileUtils::ReplaceTag(text, WS(L""), WS(L"x"));
    EXPECT_EQ(text, L"out_%V%V_%V%V.flv");
    FileUtils::ReplaceTag(text, WS(L"%V"), WS(L"500"));
    EXPECT_EQ(text, L"out_500500_500500.flv");
    FileUtils::ReplaceTag(text, WS(L"500"), WS(L""));
    EXPECT_EQ(text, L"out__.flv");
}

TEST(FileUtilsTest, SplitTable) {
    struct Row {
        const wchar_t* text;
        bool split;
        std::list<std::wstring> pieces;
    } rows[] = {
        {L"s1", false, {}},
        {L"s1;s2", true, {L"s1", L"s2"}},
        {L"a;;b", true, {L"a", L"", L"b"}},
        {L"a;", true, {L"a"}},
        {L";a", true, {L"", L"a"}},
        {L";", true, {L""}},
    };
    for (const Row& row : rows) {
        std::list<std::wstring> pieces{L"kept"};
        EXPECT_EQ(FileUtils::IsNameSeparatedByDelimiter(WS(row.text), L';', pieces), row.split) << row.text;
        std::list<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), row.pieces.begin(), row.pieces.end());
        EXPECT_EQ(pieces, expected) << row.text;
    }
}

// Catches: characters a server or file system cannot take in a stream name, and prefixes that are
// not allowed.
TEST(FileUtilsTest, StreamNameTable) {
    const std::list<WS> prefixes{WS(L"flv"), WS(L"mp4"), WS(L"raw")};
    struct Row {
        const wchar_t* name;
        bool valid;
    } rows[] = {
        {L"raw:x", true},  {L"MP4:event1", true}, {L"live", true},     {L"", true},
        {L"live:x", false}, {L"mp4:", false},     {L"a:b:c", false},   {L"mp4:a:b", false},
        {L"x|y", false},   {L"a\\b", false},      {L"a*", false},      {L"<a>", false},
        {L"say\"hi", false},
    };
    for (const Row& row : rows) EXPECT_EQ(FileUtils::StreamNameIsValid(WS(row.name), prefixes), row.valid) << row.name;
    EXPECT_FALSE(FileUtils::StreamNameIsValid(WS(L"flv:x"), {}));

    WS prefix(L"old");
    EXPECT_TRUE(FileUtils::FindPrefix(prefix, WS(L"mp4:event"), WS(L":")));
    EXPECT_EQ(prefix, L"mp4");
    EXPECT_FALSE(FileUtils::FindPrefix(prefix, WS(L"event"), WS(L":")));
    EXPECT_TRUE(prefix.empty());
}

TEST(FileUtilsTest, PathTables) {
    EXPECT_EQ(FileUtils::FileDirPath(WS(L"/a/b/c.flv")), L"/a/b");
    EXPECT_EQ(FileUtils::FileDirPath(WS(L"c.flv")), L"");
    EXPECT_EQ(FileUtils::FileDirPath(WS(L"/c.flv")), L"/");

    struct Join {
        const wchar_t *folder, *name, *joined;
    } joins[] = {
        {L"/Users/u/Movies", L"/tmp/a.flv", L"/tmp/a.flv"},
        {L"/Users/u/Movies/", L"a.flv", L"/Users/u/Movies/a.flv"},
        {L"/Users/u/Movies", L"a.flv", L"/Users/u/Movies/a.flv"},
        {L"", L"a.flv", L"a.flv"},
    };
    for (const Join& j : joins) {
        WS out(L"old");
        EXPECT_TRUE(FileUtils::FullPath(out, WS(j.folder), WS(j.name)));
        EXPECT_EQ(out, j.joined);
    }
    WS out(L"old");
    EXPECT_FALSE(FileUtils::FullPath(out, WS(L"/m"), WS(L"")));
    EXPECT_EQ(out, L"old");

    struct Ext {
        const wchar_t* path;
        bool valid;
        bool noFile;
        const wchar_t* corrected;
    } exts[] = {
        {L"", true, true, L""},
        {L"/a/b.FLV", true, false, L"/a/b.FLV"},
        {L"/a.b/c", false, false, L"/a.b/c.flv"},
        {L"/m/show.mp4", false, false, L"/m/show.flv"},
        {L"/m/.flv", true, true, L"/m/.flv"},
        {L"/m/", false, true, L"/m/.flv"},
        {L"a", false, false, L"a.flv"},
    };
    for (const Ext& e : exts) {
        EXPECT_EQ(FileUtils::ExtIsValid(WS(e.path), WS(L".flv")), e.valid) << e.path;
        EXPECT_EQ(FileUtils::IsNoFileName(WS(e.path)), e.noFile) << e.path;
        WS corrected(e.path);
        FileUtils::CorrectExtn(corrected, WS(L".flv"));
        EXPECT_EQ(corrected, e.corrected) << e.path;
    }
}

// Catches: a colon accepted in a save path, or a folder part that is a file taken as a folder.
TEST(FileUtilsTest, FileIsValidTable) {
    const fs::path dir = fs::temp_directory_path() / ("halvane-fileutils-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "plain").put('x');
    struct Row {
        std::wstring path;
        bool check, valid;
    } rows[] = {
        {L"c:/x.flv", false, false},
        {L"/tmp/a:b.flv", true, false},
        {L"bare.flv", true, true},
        {dir.wstring() + L"/out.flv", true, true},
        {dir.wstring() + L"/missing/out.flv", true, false},
        {dir.wstring() + L"/missing/out.flv", false, true},
        {dir.wstring() + L"/plain/out.flv", true, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FileUtils::FileIsValid(WS(row.path), row.check), row.valid)
            << std::string(row.path.begin(), row.path.end()) << " " << row.check;
    fs::remove_all(dir);
}
