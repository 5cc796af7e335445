// The checks Start runs over the settings panel's values before the engine sees them, with their
// corrections (even output sizes, the trimmed file name, the codec's file extension) and the
// resolved file and stream names; the file-format rules and the DVR prefix warning beside them.
//
// Contract: pure functions of their arguments except that the file checks look at the file system
// (whether a folder exists); no state; any thread. Run never shows anything: it returns the
// message boxes in the order the user must see them, and the caller shows them.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "base/text/string.h"

namespace StartChecks {

// A row of the session's stream list: enabled flag, bit rate text, output width and height.
struct StreamRow {
    bool enabled = true;
    std::wstring bitrate;
    int width = 0;
    int height = 0;
    bool operator==(const StreamRow&) const = default;
};

// The field that gets the keyboard focus after a failed check.
enum class Focus { None, LimitFileSize, LimitDurHours, EditFile, PrimaryServer, BackupServer, EditStream };

// One message box: `type` is the box's picture (5 information, 6 error); `toDisplay` also writes
// it to the log panel. Every box goes to the session log file as title + ":" + text.
struct Message {
    std::wstring title;
    std::wstring text;
    int type = 5;
    bool toDisplay = false;
};

struct Input {
    bool videoOn = false;
    bool audioOn = false;
    bool saveOn = false;
    bool streamOn = false;
    int videoFormat = 0;  // 2 is H.264
    int audioFormat = 0;  // 3 and 4 are AAC and HE-AAC
    std::wstring videoDevice;
    std::wstring audioDevice;
    int inputWidth = 0;
    int inputHeight = 0;
    std::vector<StreamRow> streams;  // the complete stream list
    bool cropOn = false;
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool limitBySize = false;
    std::wstring limitSizeText;
    bool limitByDuration = false;
    std::wstring limitHours;
    std::wstring limitMinutes;
    std::wstring fileName;
    std::wstring videoFolder;  // where relative file names go
    std::wstring primaryUrl;
    std::wstring backupUrl;
    std::wstring streamText;
    std::list<velkor::common::TWString<wchar_t>> prefixes;  // allowed stream-name prefixes
    // The name's %-tags for stream k of `streams`; the name itself when not given.
    std::function<std::wstring(const std::wstring& name, size_t k)> replaceTags;
};

struct Outcome {
    bool ok = false;
    std::vector<Message> shown;         // in order; when !ok the last one is the failure
    std::vector<std::wstring> logLines; // lines for the log panel (not boxes)
    Focus focus = Focus::None;
    std::vector<StreamRow> streams;     // the stream list with even sizes
    std::vector<size_t> evenedRows;     // rows whose size was made even (the panel shows them so)
    bool fileNameChanged = false;       // `fileName` goes back to the panel
    std::wstring fileName;
    bool outputFilesResolved = false;   // file output was checked: `outputFileNames` replaces the old
    std::vector<std::wstring> outputFileNames;
    bool streamNamesResolved = false;   // streaming was checked: `streamNames` replaces the old
    std::vector<std::wstring> streamNames;
};

Outcome Run(const Input& input);

bool IsF4VOutput(bool videoOn, int videoFormat, bool audioOn, int audioFormat);
std::wstring FileExtension(bool videoOn, int videoFormat, bool audioOn, int audioFormat);

// The DVR warning for H.264 or AAC streams when a name lacks the "mp4:" prefix; nothing otherwise.
std::optional<std::wstring> MP4PrefixWarning(const std::vector<std::wstring>& streamNames, bool videoOn,
                                             int videoFormat, bool audioOn, int audioFormat);


}  // namespace StartChecks
