/*
 * Checks the start settings in a fixed order, video, audio, file, then stream, and skips the parts
 * that are switched off. Run copies the stream rows and file name into an Outcome, which the
 * checks correct in place and fill with resolved names. The first failure ends the sequence, and
 * its box is the last one in the list; notes about corrections made earlier stay in front of it.
 * File and stream names are resolved once per pass, where Passes gives the number of names needed.
 * The functions at the end apply the format rules for file extensions and the DVR prefix.
 */
#include "desktop/session/start_checks.h"

#include <set>

#include "base/text/url.h"
#include "settings/file_utils.h"
#include "settings/server_names.h"

namespace StartChecks {
namespace {

using WString = velkor::common::TWString<wchar_t>;
using TWCore::FileUtils;

const wchar_t* const kInvalidStreamName = L"Invalid Orvo Stream name";
const wchar_t* const kInvalidOutputFile = L"Invalid output file name.";
const wchar_t* const kBadFileCharacters =
    L"Filename cannot contain invalid characters(:) and the directory you are trying to store the file into must "
    L"exist.";

// Collects the boxes and ends the sequence on the first failure.
struct Run_ {
    // Held by reference, so a Run_ must not outlive the Input given to Run.
    const Input& in;
    Outcome out;

    // Returns false so that a check can record its box and leave in one return statement.
    bool Fail(const std::wstring& title, const std::wstring& text, Focus focus = Focus::None, int type = 5) {
        out.shown.push_back({title, text, type, false});
        out.focus = focus;
        out.ok = false;
        return false;
    }
    // Adds a box without ending the sequence; used for corrections the user should know about.
    void Note(const std::wstring& title, const std::wstring& text, bool toDisplay = false) {
        out.shown.push_back({title, text, 5, toDisplay});
    }
    std::wstring Tags(const std::wstring& name, size_t k) const {
        return in.replaceTags ? in.replaceTags(name, k) : name;
    }
    // With video on, one name is needed for each row of the stream list; audio alone needs a
    // single name.
    size_t Passes() const { return in.videoOn ? out.streams.size() : 1; }

    bool Video();
    bool Audio();
    bool File();
    bool Stream();
};

// Accepts digits only, so signs and spaces are refused. The limit of nine digits keeps the result
// at 999999999 or less, which fits a 32-bit int. "1500" builds up as 1, 15, 150, 1500. After a
// failure, value may hold a partial number and must not be used.
bool ParseInt(const std::wstring& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    return true;
}

// Allows one leading minus before the digits: "-5" gives -5, while "-" alone fails because nothing
// is left to parse.
bool ParseSignedInt(const std::wstring& text, int& value) {
    if (!text.empty() && text[0] == L'-') {
        if (!ParseInt(text.substr(1), value)) return false;
        value = -value;
        return true;
    }
    return ParseInt(text, value);
}

std::wstring TrimSpaces(std::wstring text) {
    WString t(text);
    t.Trim(L' ');
    return t;
}


bool Run_::Video() {
    if (in.videoDevice.empty())
        return Fail(L"Video capture device not selected",
                    L"Please select video capture device connected to your system.", Focus::None, 6);
    if (in.inputWidth == 0 || in.inputHeight == 0) return Fail(L"Invalid Video Size.", L"Please select a valid size.");
    // Rows are checked whether or not they are enabled, and one bad row fails the whole start.
    for (size_t i = 0; i < out.streams.size(); ++i) {
        StreamRow& row = out.streams[i];
        int bitrate = 0;
        if (!ParseSignedInt(row.bitrate, bitrate) || bitrate <= 0)
            return Fail(L"Invalid Video Bit Rate.", L"Please enter valid video bitrate.");
        if (row.width <= 0 || row.height <= 0)
            return Fail(L"Invalid output video size.", L"Please enter valid output video size.");
        // Tested before the sizes are made even. The lower limits are even themselves, so rounding
        // down cannot leave the range: a width of 81 becomes 80, which is still allowed.
        if (row.width < 80 || row.width > 1920 || row.height < 60 || row.height > 1080)
            return Fail(L"Out of range output video size",
                        L"Output video size and height are out of range. Please provide video size in range 80X60 "
                        L"to 1920X1080.");
        // Rounds down, so 853x481 becomes 852x480. The row is a reference into out.streams, so the
        // corrected size reaches the caller, and the index is recorded for the panel. Each
        // corrected row adds its own note.
        if (row.width % 2 != 0 || row.height % 2 != 0) {
            row.width -= row.width % 2;
            row.height -= row.height % 2;
            out.evenedRows.push_back(i);
            Note(L"Invalid output video size.",
                 L"Odd values of video height and width are not supported. Taking nearest even values.");
        }
    }
    // Zero is allowed, and the values are ignored while cropping is off.
    if (in.cropOn && (in.cropLeft < 0 || in.cropRight < 0 || in.cropTop < 0 || in.cropBottom < 0))
        return Fail(L"Invalid Crop Value", L"Please enter positive value.");
    return true;
}

bool Run_::Audio() {
    if (in.audioDevice.empty())
        return Fail(L"Audio capture device not selected",
                    L"Please select audio capture device connected to your system.", Focus::None, 6);
    return true;
}

bool Run_::File() {
    if (in.limitBySize) {
        int size = 0;
        if (!ParseInt(in.limitSizeText, size) || size < 1 || size > 99999)
            return Fail(L"Invalid Value for Limit by Size",
                        L"The value specified for Limit by Size is either empty or invalid. Please enter a valid "
                        L"integer value, greater than 0 and less than or equal to 99999 MB.",
                        Focus::LimitFileSize);
    }
    if (in.limitByDuration) {
        // An empty field counts as zero, so empty hours with "30" minutes means half an hour. Both
        // at zero is refused, and so is 1 hour with 75 minutes, since minutes stop at 59.
        int hours = 0, minutes = 0;
        const bool read = (in.limitHours.empty() || ParseInt(in.limitHours, hours)) &&
                          (in.limitMinutes.empty() || ParseInt(in.limitMinutes, minutes));
        if (!read || (hours == 0 && minutes == 0) || hours > 999 || minutes > 59)
            return Fail(L"Inavlid Value for Limit by Duration",
                        L"The value specified for Limit for Duration is either empty or invalid. Please enter a valid "
                        L"integer value for hours and/or minutes, greater than 0 and less than or equal to 999 hours "
                        L"and 59 minutes.",
                        Focus::LimitDurHours);
    }
    out.fileName = TrimSpaces(in.fileName);
    out.fileNameChanged = out.fileName != in.fileName;
    // Set before the name checks, so that even a failed check tells the caller to replace its old
    // names, then with an empty list.
    out.outputFilesResolved = true;
    if (out.fileName.empty()) return Fail(L"Invalid Output file name.", L"Filename cannot be empty.", Focus::EditFile);
    // Tests the name as typed, before tags are replaced; each full path is tested again in the
    // loop below.
    if (!FileUtils::FileIsValid(WString(out.fileName), false))
        return Fail(kInvalidOutputFile, kBadFileCharacters, Focus::EditFile);

    const bool limits = in.limitBySize || in.limitByDuration;
    // A size or duration limit reserves 16 characters for the date and time stamp, which leaves
    // 239 for the path.
    const size_t maxLength = limits ? 255 - 16 : 255;
    const WString extension(FileExtension(in.videoOn, in.videoFormat, in.audioOn, in.audioFormat));
    bool extensionChanged = false;
    for (size_t k = 0; k < Passes(); ++k) {
        WString full;
        const bool made = FileUtils::FullPath(full, WString(in.videoFolder), WString(Tags(out.fileName, k)));
        if (!made || full.size() > maxLength || FileUtils::IsNoFileName(full)) {
            // Paths from earlier passes are dropped, so a failed outcome does not carry a partial
            // list.
            out.outputFileNames.clear();
            return Fail(kInvalidOutputFile,
                        limits ? L"Filename cannot be invalid and absolute path of the file cannot exceed 255 "
                                 L"characters(including date_timestamp)."
                               : L"Filename cannot be invalid and absolute path of the file cannot exceed 255 "
                                 L"characters.",
                        Focus::EditFile);
        }
        full.Trim(L' ');
        if (!FileUtils::FileIsValid(full, true)) {
            out.outputFileNames.clear();
            return Fail(kInvalidOutputFile, kBadFileCharacters, Focus::EditFile);
        }
        if (!FileUtils::ExtIsValid(full, extension)) {
            FileUtils::CorrectExtn(full, extension);
            // The corrected extension may be longer than the old one, so the length has to be
            // measured again.
            if (full.size() > maxLength) {
                out.outputFileNames.clear();
                WString text;
                text.Format(limits ? L"The extension provided in the filename is not supported by selected "
                                     L"audio/video codec. On changing the file extension to supported %ls extension, "
                                     L"the absolute filename exceeds 255 characters(including date_timestamp)."
                                   : L"The extension provided in the filename is not supported by selected "
                                     L"audio/video codec. On changing the file extension to supported %ls extension, "
                                     L"the absolute filename exceeds 255 characters.",
                            extension.c_str());
                return Fail(L"Changing the file extension", text, Focus::EditFile);
            }
            extensionChanged = true;
        }
        out.outputFileNames.push_back(full);
    }
    // A set drops repeats, so a smaller count means two streams would write to one file. Two
    // streams resolving to the same path give a set of 1 against a list of 2. This runs after the
    // extension corrections, so names that became equal through them are caught as well.
    const std::set<std::wstring> distinct(out.outputFileNames.begin(), out.outputFileNames.end());
    if (distinct.size() != out.outputFileNames.size()) {
        out.outputFileNames.clear();
        return Fail(L"Invalid Output file name",
                    L"On replacing tags in filename with their values, two or more files have the same name. Please "
                    L"use %i tag in filename to prevent this from happening.",
                    Focus::EditFile);
    }
    // One note covers all the paths. The extension is also corrected in the name before tag
    // replacement, so the panel gets back a name with its tags still in place.
    if (extensionChanged) {
        Note(L"Changing the file extension",
             L"The extension provided in the filename is not supported by audio/video codec, changing the file "
             L"extension to supported " + std::wstring(extension) + L" extension.",
             true);
        WString corrected(out.fileName);
        FileUtils::CorrectExtn(corrected, extension);
        out.fileName = corrected;
        out.fileNameChanged = true;
    }
    return true;
}

bool Run_::Stream() {
    // As with the files, set first so that a failure also clears the caller's old stream names.
    out.streamNamesResolved = true;
    if (in.primaryUrl.empty() || in.streamText.empty())
        return Fail(L"Invalid Orvo Server specification.", L"Both Orvo Server URL and Stream name must be provided.",
                    Focus::PrimaryServer);
    WString primary(in.primaryUrl), backup(in.backupUrl), text(in.streamText);
    primary.TrimRight(L'/');
    backup.TrimRight(L'/');
    text.TrimRight(L' ');
    if (primary.EqualNoCase(backup))
        return Fail(L"Invalid Orvo URL's", L"Primary and backup Orvo Server URL's are the same", Focus::BackupServer);
    if (!ServerNames::UrlIsValid(primary))
        return Fail(L"Invalid Primary Orvo URL",
                    L"Please enter Primary URL in rtmp[t]://hostname:[portno]/applicationpath format. Special "
                    L"characters in URL are not allowed.",
                    Focus::PrimaryServer);
    // The backup server is optional; an empty one skips the format check.
    if (!backup.empty() && !ServerNames::UrlIsValid(backup))
        return Fail(L"Invalid Backup Orvo URL",
                    L"Please enter Backup URL in rtmp[t]://hostname:[portno]/applicationpath format. Special "
                    L"characters in URL are not allowed.",
                    Focus::BackupServer);
    // Catches a name made only of spaces, which passes the first empty test and is blank after
    // trimming.
    if (text.empty())
        return Fail(kInvalidStreamName, L"Stream name cannot be left blank. Please enter valid stream name.");

    // Clears names gathered so far, so that every naming failure from here on returns an empty
    // list.
    auto failNames = [&](const std::wstring& message) {
        out.streamNames.clear();
        return Fail(kInvalidStreamName, message, Focus::EditStream);
    };
    auto valid = [&](const std::wstring& name) { return ServerNames::StreamNameIsValid(name, in.prefixes); };
    const size_t streams = Passes();
    std::list<std::wstring> listed;
    // A separated list supplies one name per stream and is used without tag replacement. A single
    // name is instead expanded once per stream further down.
    if (FileUtils::IsNameSeparatedByDelimiter(text, L';', listed)) {
        if (listed.empty() || (in.videoOn && listed.size() < streams))
            return failNames(
                L"The number of stream names provided is less than the number of streams being published. Please "
                L"provide names for all the streams being published, or use parameterized stream name");
        // Surplus names are dropped from the end: three names for two streams keep the first two.
        // With video on, a log line tells the user; with audio alone, the cut is silent.
        if (listed.size() > streams) {
            if (in.videoOn) {
                WString line;
                line.Format(streams > 1 ? L"The number of stream names provided are more than the number of streams "
                                          L"being published. Considering only first %d stream names."
                                        : L"The number of stream names provided are more than the number of streams "
                                          L"being published. Considering only first %d stream name.",
                            int(streams));
                out.logLines.push_back(line);
            }
            listed.resize(streams);
        }
        for (const std::wstring& piece : listed) {
            WString name(piece);
            name.TrimRight(L' ');
            out.streamNames.push_back(name);
        }
        for (const std::wstring& name : out.streamNames) {
            if (name.empty())
                return failNames(
                    L"One of the stream names is empty. Please enter valid stream names separated by a semicolon, or "
                    L"use parameterized stream name.");
            if (!valid(name)) return failNames(ServerNames::InvalidStreamNameText(in.prefixes));
        }
        if (ServerNames::HasDuplicateStreams(out.streamNames))
            return failNames(
                L"Two or more streams have the same name. Please provide valid and unique names for different "
                L"streams, or use parameterized stream name.");
        return true;
    }
    // Without a replaceTags function each pass returns the same text, so "live" for two streams
    // gives "live" twice and the duplicate check below refuses it.
    for (size_t k = 0; k < streams; ++k) out.streamNames.push_back(Tags(text, k));
    for (const std::wstring& name : out.streamNames)
        if (!valid(name)) return failNames(ServerNames::InvalidStreamNameText(in.prefixes));
    if (ServerNames::HasDuplicateStreams(out.streamNames))
        return failNames(
            L"On replacing tags in stream name with their values, two or more streams have the same name. Please use "
            L"%i tag in stream name to prevent this from happening.");
    return true;
}

}  // namespace

Outcome Run(const Input& input) {
    Run_ run{input, {}};
    // Must come before the checks: Video corrects these rows, and Passes counts them for the file
    // and stream names.
    run.out.streams = input.streams;
    run.out.fileName = input.fileName;
    if (input.videoOn && !run.Video()) return run.out;
    if (input.audioOn && !run.Audio()) return run.out;
    if (input.saveOn && !run.File()) return run.out;
    if (input.streamOn && !run.Stream()) return run.out;
    // Reached only when every enabled check has passed; notes may still be waiting in the list.
    run.out.ok = true;
    return run.out;
}

// Video decides whenever it is on, and the audio format counts only without it. Video format 1
// with audio format 3 is therefore not F4V, while audio format 3 alone is.
bool IsF4VOutput(bool videoOn, int videoFormat, bool audioOn, int audioFormat) {
    if (videoOn) return videoFormat == 2;
    return audioOn && (audioFormat == 3 || audioFormat == 4);
}

std::wstring FileExtension(bool videoOn, int videoFormat, bool audioOn, int audioFormat) {
    return IsF4VOutput(videoOn, videoFormat, audioOn, audioFormat) ? L".f4v" : L".flv";
}

// Unlike the file extension rule, AAC audio matters here even beside another video format: video
// format 1 with audio format 3 saves as .flv but can still bring this warning. The first name
// without the prefix is enough, so at most one warning is returned.
std::optional<std::wstring> MP4PrefixWarning(const std::vector<std::wstring>& streamNames, bool videoOn,
                                             int videoFormat, bool audioOn, int audioFormat) {
    const bool h264 = videoOn && videoFormat == 2;
    const bool aac = audioOn && (audioFormat == 3 || audioFormat == 4);
    if (!h264 && !aac) return std::nullopt;
    for (const std::wstring& name : streamNames) {
        const size_t colon = name.find(L':');
        // A name without a colon gets an empty prefix and so triggers the warning. Case is
        // ignored, so "MP4:live" passes.
        const WString prefix(colon == std::wstring::npos ? std::wstring() : name.substr(0, colon));
        if (!prefix.EqualNoCase(WString(L"mp4")))
            return std::wstring(
                L"Warning : Please prefix 'mp4:' to the stream name to record H264/AAC/HE-AAC encoded data at Orvo "
                L"using DVR feature.");
    }
    return std::nullopt;
}

}  // namespace StartChecks
