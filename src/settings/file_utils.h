// TWCore::FileUtils: the rules on names and paths (tags in names, ";" lists, stream names, folder
// and file joins, extensions, the save-file path) and the session log's name and header.
//
// Contract: static functions without state, callable from any thread. Paths use "/". Only
// FileIsValid (with the folder check) and LogHeader touch the file system.
#pragma once

#include <ctime>
#include <list>
#include <optional>
#include <string>

#include "base/text/string.h"

class ITWFileReadWrite;

namespace TWCore {

class FileUtils {
public:
    using WString = velkor::common::TWString<wchar_t>;

    // Every occurrence of `tag` replaced by `value`, searching on after each inserted value; an
    // empty tag leaves the text alone.
    static void ReplaceTag(WString& text, const WString& tag, const WString& value);

    // What the name tags of one stream's file and stream names stand for. A video text that is
    // absent (a stream past the list, a stream without a size) leaves its tag in the name.
    struct tTagTexts {
        bool videoOn = false;
        std::optional<WString> videoBitrate;  // of the stream
        std::optional<WString> frameSize;     // "<width>x<height>" of the stream
        bool audioOn = false;
        WString audioBitrate;
        WString sampleRate;
        unsigned long index = 0;  // the stream, from 0
    };
    // The tags replaced with ReplaceTag in this order, each in upper and then lower case: "%V" and
    // "%F" while video is on, "%A" and "%S" while sound is on, "%B" (both on: the two bit rates read
    // as integers and added; only one on: its bit-rate text), "%I" (index + 1). A tag whose medium
    // is off stays in the name.
    static WString ReplaceTags(const WString& text, const tTagTexts& values);
    // False when `delimiter` does not occur; else appends the pieces (empty ones between two
    // delimiters included, none after a trailing delimiter) and returns true.
    static bool IsNameSeparatedByDelimiter(const WString& text, wchar_t delimiter, std::list<std::wstring>& pieces);
    // No \ * < > | ", and at most one ":" that is not last and follows an allowed prefix.
    static bool StreamNameIsValid(const WString& name, const std::list<WString>& prefixes);
    static bool FindPrefix(WString& prefix, const WString& text, const WString& delimiters);
    static WString FileDirPath(const WString& path);
    static bool FullPath(WString& path, const WString& folder, const WString& name);
    static bool ExtIsValid(const WString& path, const WString& ext);
    static bool IsNoFileName(const WString& path);
    static void CorrectExtn(WString& path, const WString& ext);
    static bool FileIsValid(const WString& path, bool checkFolder);

    // "kaze_session_%04d%02d%02d_%02d%02d%02d.log" of the local time, joined to `folder`.
    static void LogFileName(const WString& folder, WString& path);
    static void LogFileName(const WString& folder, WString& path, const std::tm& local);
    // The header block of a new session log, in one write.
    static void LogHeader(ITWFileReadWrite* file);
    static std::wstring LogHeaderText();
};

}  // namespace TWCore
