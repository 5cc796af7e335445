// Name and path rules, and the session log's file name and header block.
#include "settings/file_utils.h"

#include <cwctype>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"

namespace TWCore {

namespace {

using WString = FileUtils::WString;

// ":" is missing here because StreamNameIsValid has its own rule for it; "/" is missing too, so
// stream names may contain it.
constexpr const wchar_t* kForbiddenInStreamNames = L"\\*<>|\"";
constexpr const wchar_t* kSeparatorLine = L"=================================================================";
constexpr const wchar_t* kVersion = L"3.1.0.8703";

bool equal_no_case(const std::wstring& a, const std::wstring& b) {
    // Equal lengths are settled first, which keeps b[i] in range in the loop.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// The last element of a path (after its last "/").
std::wstring last_element(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    // A path ending in "/" gives an empty element.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The extension of the last element, dot included; empty without a dot.
std::wstring extension_of(const std::wstring& path) {
    // The dot is looked for in the last element only, so "a.b/clip" has no extension, while ".flv"
    // is all extension.
    const std::wstring name = last_element(path);
    const size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

}  // namespace

void FileUtils::ReplaceTag(WString& text, const WString& tag, const WString& value) {
    // An empty tag is found at every position, so the loop below would never end.
    if (tag.empty()) return;
    // Going on behind the inserted value keeps a value that contains its own tag from being
    // replaced again without end.
    for (size_t at = text.find(tag); at != WString::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

// Each replacement works on the result of the one before, so the order matters: a tag inside an
// inserted value is itself replaced if its turn comes later.
FileUtils::WString FileUtils::ReplaceTags(const WString& text, const tTagTexts& v) {
    WString name = text;
    auto replace = [&name](const wchar_t* upper, const wchar_t* lower, const WString& value) {
        ReplaceTag(name, WString(upper), value);
        ReplaceTag(name, WString(lower), value);
    };
    const bool video = v.videoOn && v.videoBitrate;
    if (video) replace(L"%V", L"%v", *v.videoBitrate);
    if (v.videoOn && v.frameSize) replace(L"%F", L"%f", *v.frameSize);
    if (v.audioOn) {
        replace(L"%A", L"%a", v.audioBitrate);
        replace(L"%S", L"%s", v.sampleRate);
    }
    // With "500" and "96" the tag becomes "596"; adding as long long keeps two large int values
    // from overflowing. When video is on but its bit rate is absent, no branch runs and the tag
    // stays, rather than showing the sound rate as the total.
    if (video && v.audioOn)
        replace(L"%B", L"%b",
                WString(std::to_wstring(static_cast<long long>(v.videoBitrate->GetInteger()) + v.audioBitrate.GetInteger())));
    else if (video)
        replace(L"%B", L"%b", *v.videoBitrate);
    else if (v.audioOn && !v.videoOn)
        replace(L"%B", L"%b", v.audioBitrate);
    replace(L"%I", L"%i", WString(std::to_wstring(static_cast<unsigned long long>(v.index) + 1)));
    return name;
}

// "a;;b;" gives "a", "" and "b": the loop ends once the position after the last delimiter reaches
// the end of the text. Pieces are appended, so a caller that wants only these must pass an empty
// list.
bool FileUtils::IsNameSeparatedByDelimiter(const WString& text, wchar_t delimiter, std::list<std::wstring>& pieces) {
    size_t found = text.find(delimiter);
    if (found == WString::npos) return false;
    pieces.push_back(text.substr(0, found));
    size_t from = found + 1;
    while (from < text.size()) {
        found = text.find(delimiter, from);
        if (found == WString::npos) {
            pieces.push_back(text.substr(from));
            break;
        }
        pieces.push_back(text.substr(from, found - from));
        from = found + 1;
    }
    return true;
}

bool FileUtils::StreamNameIsValid(const WString& name, const std::list<WString>& prefixes) {
    if (name.find_first_of(kForbiddenInStreamNames) != WString::npos) return false;
    const size_t colon = name.find(L':');
    if (colon == WString::npos) return true;
    // Refuses "a:b:c" and "mp4:"; "mp4:clip" goes on to the prefix check. A name without ":" was
    // accepted above, even an empty one.
    if (name.find(L':', colon + 1) != WString::npos || colon + 1 == name.size()) return false;
    const std::wstring prefix = name.substr(0, colon);
    for (const WString& allowed : prefixes)
        if (equal_no_case(prefix, allowed)) return true;
    return false;
}

// Cuts at the first character that is any one of the delimiters. A text starting with a delimiter
// gives an empty prefix but still true, so only the return value tells whether one was found.
bool FileUtils::FindPrefix(WString& prefix, const WString& text, const WString& delimiters) {
    const size_t found = text.find_first_of(delimiters);
    if (found == WString::npos) {
        prefix.clear();
        return false;
    }
    prefix.assign(text.substr(0, found));
    return true;
}

WString FileUtils::FileDirPath(const WString& path) {
    const size_t slash = path.rfind(L'/');
    if (slash == WString::npos) return WString();
    // "/clip.flv" must give "/", as cutting at position 0 would leave an empty text, which stands
    // for no folder; "/a/clip.flv" gives "/a".
    return WString(slash == 0 ? std::wstring(L"/") : path.substr(0, slash));
}

bool FileUtils::FullPath(WString& path, const WString& folder, const WString& name) {
    std::wstring joined;
    // A name that starts with "/" is already absolute and ignores the folder. An empty name fails
    // even with a folder, and the output path is then left alone.
    if (name.empty() || name[0] == L'/' || folder.empty())
        joined = name;
    else
        joined = folder.back() == L'/' ? folder + name : folder + L"/" + name;
    if (joined.empty()) return false;
    path.assign(joined);
    return true;
}

bool FileUtils::ExtIsValid(const WString& path, const WString& ext) {
    // An empty path passes, so callers must test for a missing name themselves. The extension is
    // compared with its dot, so `ext` must be ".flv", not "flv".
    return path.empty() || equal_no_case(extension_of(path), ext);
}

bool FileUtils::IsNoFileName(const WString& path) {
    const std::wstring name = last_element(path);
    const size_t dot = name.rfind(L'.');
    // A dot at position 0 means nothing stands before the extension, as in "out/.flv".
    return name.empty() || dot == 0;
}

void FileUtils::CorrectExtn(WString& path, const WString& ext) {
    if (path.empty() || equal_no_case(extension_of(path), ext)) return;
    const size_t slash = path.rfind(L'/');
    const size_t start = slash == WString::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    // Only a dot within the last element is cut at: "clip.mp4" becomes "clip.flv", but "a.b/clip"
    // becomes "a.b/clip.flv".
    const size_t stem_end = dot != WString::npos && dot >= start ? dot : path.size();
    path.assign(path.substr(0, stem_end) + ext);
}

bool FileUtils::FileIsValid(const WString& path, bool checkFolder) {
    // A ":" is refused anywhere in the path, folders included, whether or not the folder is
    // checked.
    if (path.find(L':') != WString::npos) return false;
    if (!checkFolder) return true;
    const WString folder = FileDirPath(path);
    // A bare file name has no folder part to look up and passes.
    return folder.empty() || PlatformFileManager::DirExists(folder);
}

void FileUtils::LogFileName(const WString& folder, WString& path, const std::tm& local) {
    WString name;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give "202401".
    name.Format(L"kaze_session_%04d%02d%02d_%02d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
    if (!FullPath(path, folder, name)) path.clear();
}

void FileUtils::LogFileName(const WString& folder, WString& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this call's own record; localtime shares one between threads, which would
    // break the any-thread contract.
    localtime_r(&now, &local);
    LogFileName(folder, path, local);
}

std::wstring FileUtils::LogHeaderText() {
    std::wstring program;
    // Without a program path the "File: " line stays, with nothing after it.
    if (!PlatformFileManager::DirGetModuleFilePath(program)) program.clear();
    const std::wstring eol = L"\r\n";
    return std::wstring(kSeparatorLine) + eol + L"File: " + program + eol +
           L"Halvane 3.1 live audio and video encoder" + eol +
           L"Copyright (c) Velkor. All rights reserved. Halvane and Velkor are trademarks of Velkor." + eol +
           L"Version: " + kVersion + eol + kSeparatorLine + eol + eol + eol;
}

void FileUtils::LogHeader(ITWFileReadWrite* file) {
    if (!file) return;
    // The same UTF-16LE conversion as in CLogFile::WriteTo, so the header and the later log lines
    // share one encoding.
    const std::string bytes = PlatformStringConversion::UTF32ToUTF16LEBytes(LogHeaderText());
    file->Write(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

}  // namespace TWCore
