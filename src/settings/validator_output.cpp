// The validator's output rules: primary server and stream names, the output file name with its
// tags and extension, the file limits, reconnection, scheduled restart and the session log.
#include <list>
#include <string>

#include "base/files/file_system.h"
#include "base/text/url_mask.h"
#include "engine/config/core_config.h"
#include "settings/file_utils.h"
#include "settings/tidewell_utils.h"
#include "settings/validator.h"
#include "settings/validator_messages.h"

namespace {

using WString = Validator::WString;
using TWCore::FileUtils;
namespace T = ValidatorText;

constexpr const wchar_t* kDefaultStreamName = L"livestream%I";
constexpr size_t kLongestPath = 255;
// Counted out: 1 + 8 + 1 + 6 = 16 characters once the date and time are filled in.
constexpr size_t kPieceStampLength = 16;  // "." + "%Y%m%d" + "_" + "%H%M%S" added to each piece's name
constexpr int kLargestSizeLimit = 99999;
constexpr int kLargestHours = 999;
constexpr int kLargestMinutes = 59;

// Callers test the result first and read isDecimal when it is false, so a value that is not a
// number is reported as bad and not as decimal.
bool is_bad(const WString& value, bool& isDecimal) {
    return Validator::IsEmptyOrAlphaNumericOrFloat(value, isDecimal, true);
}

// The invalid-name message's list of prefixes: "flv:", "mp4:" or "raw:".
std::wstring prefix_list(const std::list<WString>& prefixes) {
    std::wstring text;
    size_t k = 0;
    for (const WString& prefix : prefixes) {
        // The separator goes in front of an item, so the first gets none. With three prefixes, k =
        // 1 gives ", " (2 is not 3) and k = 2 gives " or " (3 equals 3).
        if (k > 0) text += k + 1 == prefixes.size() ? L" or " : L", ";
        text += L"\"" + prefix + L":\"";
        ++k;
    }
    return text;
}

}  // namespace

// ---- streaming ----

int32_t Validator::ValidateStreamingValues() {
    CStartupProfile& p = *m_Profile;
    // Trimming comes before the empty test, so a name made of spaces alone is handled as an empty
    // one. It changes the profile in strict mode too.
    p.m_streamName.TrimRight(L' ');
    if (p.m_serverUrl.empty()) {
        if (Strict()) return Fail(T::kServerEmpty);
        if (Fix()) {
            p.m_serverUrl.assign(TWCore::kDefaultServerUrl);
            Note(std::wstring(T::kServerEmptyFix) + TWCore::kDefaultServerUrl);
        }
    }
    if (p.m_streamName.empty()) {
        if (Strict()) return Fail(T::kStreamEmpty);
        if (Fix()) {
            p.m_streamName.assign(kDefaultStreamName);
            Note(T::kStreamEmptyFix);
        }
    }

    // A named local, because prefixes may refer into it for the rest of the method; a temporary
    // would be gone after the next statement.
    const CConfigProfile fallback;
    const std::list<WString>& prefixes = (m_ConfigProfile ? *m_ConfigProfile : fallback).m_allowedPrefixes;
    std::list<std::wstring> names;
    const bool several = FileUtils::IsNameSeparatedByDelimiter(p.m_streamName, L';', names);
    // Without a delimiter the whole string is checked as one name, by the same loop that serves a
    // list.
    if (!several) names.push_back(p.m_streamName);
    for (const std::wstring& name : names) {
        if (FileUtils::StreamNameIsValid(WString(name), prefixes)) continue;
        const std::wstring invalid = std::wstring(T::kStreamNameInvalid) + prefix_list(prefixes);
        if (Strict()) return Fail(invalid + T::kStreamNameInvalidEnding);
        if (Fix()) {
            Note(invalid + T::kStreamNameInvalidFixEnding);
            p.m_streamName.assign(kDefaultStreamName);
        }
        // One invalid name settles the matter: the fix has replaced the whole list with the
        // default name, so neither the remaining names nor their count matter any more.
        return 0;
    }
    // One name serves any number of streams; a list needs a name per stream.
    if (!several || !p.m_videoEnabled || names.size() >= p.m_videoDatarates.size()) return 0;
    if (Strict()) return Fail(T::kStreamNamesTooFew);
    if (Fix()) {
        std::wstring name = names.front();
        const size_t query = name.find(L'?');
        name.insert(query == std::wstring::npos ? name.size() : query, L"%I");
        p.m_streamName.assign(name);
        // A stream name may carry credentials in its query: the message shows them masked.
        Note(std::wstring(T::kStreamNamesTooFewFix) + URL::mask_secrets(name));
    }
    return 0;
}

// ---- output file name ----

Validator::WString Validator::ReplaceTags(unsigned long index) const {
    // Works on one stream at a time and returns the expanded name. The profile's m_filePath keeps
    // its tags, since the caller expands it again for the next stream.
    const CStartupProfile& p = *m_Profile;
    FileUtils::tTagTexts tags;
    // A stream beyond the lists (no such stream) leaves its tags in the name.
    tags.videoOn = p.m_videoEnabled;
    if (index < p.m_videoDatarates.size()) {
        tags.videoBitrate = *std::next(p.m_videoDatarates.begin(), static_cast<long>(index));
        // The size list may be shorter than the datarate list. Such a stream still gets its
        // bitrate; the test keeps std::next from running past the end of the sizes.
        if (index < p.m_outputSizes.size()) {
            const CStartupProfile::tStrSize& size = *std::next(p.m_outputSizes.begin(), static_cast<long>(index));
            tags.frameSize = WString(size.m_width + L"x" + size.m_height);
        }
    }
    tags.audioOn = p.m_audioEnabled;
    tags.audioBitrate = p.m_audioDatarate;
    tags.sampleRate = p.m_audioSampleRate;
    tags.index = index;
    return FileUtils::ReplaceTags(p.m_filePath, tags);
}

// Goes from cheap checks to costly ones: empty name, raw name, full path for each stream, then
// extension. A fix ends the method at once, so one call makes at most one replacement and gives
// one message about it.
int32_t Validator::ValidateSaveFileName() {
    CStartupProfile& p = *m_Profile;
    const int kind = GetMediaFormat() == 2 ? 0 : 1;  // index into the per-kind texts: F4V, FLV
    const wchar_t* defaultName = kind == 0 ? L"sample.f4v" : L"sample.flv";
    const WString ext(kind == 0 ? L".f4v" : L".flv");
    const bool pieces = p.m_limitBySize || p.m_limitByDuration;

    if (p.m_filePath.empty()) {
        if (Strict()) return Fail(T::kFileNameEmpty);
        if (Fix()) {
            p.m_filePath.assign(defaultName);
            Note(T::kFileNameEmptyFix[kind]);
        }
        return 0;
    }
    p.m_filePath.Trim(L' ');
    // This looks at the name as typed, tags included. The expanded full path is checked separately
    // for each stream below, with the flag set to true.
    if (!FileUtils::FileIsValid(p.m_filePath, false)) {
        if (Strict()) return Fail(T::kFileNameColon);
        if (Fix()) {
            p.m_filePath.assign(defaultName);
            Note(T::kFileNameColonFix[kind]);
        }
        return 0;
    }

    // Names that are not absolute live in the user's movies folder (which exists: the videos folder,
    // else ~/Videos, else the home folder).
    std::wstring movies;
    // On failure the base is made empty, so that nothing the call may have left in movies is used
    // as a folder.
    if (!PlatformFileManager::DirGetUsersVideoPath(movies, false)) movies.clear();
    const WString base(movies);
    // Room for the stamp is reserved when the output is cut into pieces: a path of 239 characters
    // fits (239 + 16 = 255) and one of 240 does not. Without pieces the full 255 are available.
    auto fits = [&](const WString& full) { return full.size() + (pieces ? kPieceStampLength : 0) <= kLongestPath; };

    // With video off or no datarates there is still one pass, with index 0, so an audio-only file
    // name is checked as well.
    const size_t streams = p.m_videoEnabled && !p.m_videoDatarates.empty() ? p.m_videoDatarates.size() : 1;
    std::vector<WString> expanded;
    for (size_t index = 0; index < streams; ++index) {
        WString name = ReplaceTags(index), full;
        // The order matters: full is an output of FullPath, so the tests after it make sense only
        // once that call has succeeded.
        const bool good = FileUtils::FullPath(full, base, name) && fits(full) && !FileUtils::IsNoFileName(full) &&
                          FileUtils::FileIsValid(full, true);
        if (!good) {
            if (Strict()) return Fail(pieces ? T::kFileNameInvalidPieces : T::kFileNameInvalid);
            if (Fix()) {
                // The template is shared by the streams, so one bad expansion replaces it for all
                // of them and the loop need not go on.
                p.m_filePath.assign(defaultName);
                Note((pieces ? T::kFileNameInvalidPiecesFix : T::kFileNameInvalidFix)[kind]);
            }
            return 0;
        }
        // Stores the expanded name and not the full path, because the extension fix below changes
        // the name and joins it to the base again.
        expanded.push_back(name);
    }

    for (WString& name : expanded) {
        if (FileUtils::ExtIsValid(name, ext)) continue;
        if (Strict()) return Fail(T::kExtensionWrong[kind]);
        if (Fix()) {
            // The template is what gets saved; the expanded copy is corrected alongside it so that
            // the resulting length can be measured. A path of 252 characters that gains ".flv"
            // would reach 256 and no longer fit, and then the default name is used.
            FileUtils::CorrectExtn(p.m_filePath, ext);
            FileUtils::CorrectExtn(name, ext);
            WString full;
            if (FileUtils::FullPath(full, base, name) && fits(full)) {
                Note(T::kExtensionChanged[kind]);
            } else {
                p.m_filePath.assign(defaultName);
                Note((pieces ? T::kExtensionTooLongPieces : T::kExtensionTooLong)[kind]);
            }
        }
        return 0;
    }
    return 0;
}

// ---- file limits ----

int32_t Validator::ValidateSaveFileSettings() {
    // The size and duration limits are independent. A repaired size limit falls through to the
    // duration checks, while a strict failure returns straight away.
    CStartupProfile& p = *m_Profile;
    bool isDecimal = false;
    if (!p.m_limitBySize) {
        DefaultIfNoLimitBySize();
    } else if (is_bad(p.m_limitSize, isDecimal)) {
        if (Strict()) return Fail(T::kSizeLimitBad);
        if (Fix()) {
            // There is no sensible number to put in place of an unreadable one, so the limit is
            // switched off and its text is left as it was.
            p.m_limitBySize = false;
            Note(T::kSizeLimitBadFix);
        }
    } else if (isDecimal) {
        if (Strict()) return Fail(T::kSizeLimitDecimal);
        if (Fix()) {
            // The range is tested after the cut to a whole number: 0.5 becomes 0 and turns the
            // limit off, 100000.7 becomes 100000 and is lowered to 99999, and 12.9 stays as 12.
            SetTruncated(p.m_limitSize);
            const int size = p.m_limitSize.GetInteger();
            if (size == 0) {
                p.m_limitBySize = false;
                Note(T::kSizeLimitDecimalZeroFix);
            } else if (size > kLargestSizeLimit) {
                p.m_limitSize = NumberText(kLargestSizeLimit);
                Note(T::kSizeLimitDecimalAboveFix);
            } else {
                Note(std::wstring(T::kSizeLimitDecimalFix) + p.m_limitSize);
            }
        }
    } else if (p.m_limitSize.GetInteger() <= 0) {
        if (Strict()) return Fail(T::kSizeLimitZero);
        if (Fix()) {
            p.m_limitBySize = false;
            Note(T::kSizeLimitZeroFix);
        }
    } else if (p.m_limitSize.GetInteger() > kLargestSizeLimit) {
        if (Strict()) return Fail(T::kSizeLimitAbove);
        if (Fix()) {
            p.m_limitSize = NumberText(kLargestSizeLimit);
            Note(T::kSizeLimitAboveFix);
        }
    }

    if (!p.m_limitByDuration) {
        DefaultIfNoLimitByDuration();
        return 0;
    }
    if (is_bad(p.m_limitHours, isDecimal)) {
        if (Strict()) return Fail(T::kHoursBad);
        if (Fix()) {
            // Hours and minutes form one limit, so unreadable hours switch off the whole duration
            // limit and the minutes are not examined.
            p.m_limitByDuration = false;
            Note(T::kHoursBadFix);
        }
        return 0;
    }
    if (isDecimal) {
        if (Strict()) return Fail(T::kHoursDecimal);
        if (Fix()) {
            // Zero hours are accepted here, unlike a zero size, because the minutes may still give
            // a duration, as in 0 hours 30 minutes. The case where both are zero is caught at the
            // end.
            SetTruncated(p.m_limitHours);
            if (p.m_limitHours.GetInteger() > kLargestHours) {
                p.m_limitHours = NumberText(kLargestHours);
                Note(T::kHoursDecimalAboveFix);
            } else {
                Note(std::wstring(T::kHoursDecimalFix) + p.m_limitHours);
            }
        }
    } else if (p.m_limitHours.GetInteger() > kLargestHours) {
        if (Strict()) return Fail(T::kHoursAbove);
        if (Fix()) {
            p.m_limitHours = NumberText(kLargestHours);
            Note(T::kHoursAboveFix);
        }
    }

    if (is_bad(p.m_limitMinutes, isDecimal)) {
        if (Strict()) return Fail(T::kMinutesBad);
        if (Fix()) {
            p.m_limitByDuration = false;
            Note(T::kMinutesBadFix);
        }
        return 0;
    }
    if (isDecimal) {
        if (Strict()) return Fail(T::kMinutesDecimal);
        if (Fix()) {
            SetTruncated(p.m_limitMinutes);
            if (p.m_limitMinutes.GetInteger() > kLargestMinutes) {
                // The message has to be built before the value is replaced, since it quotes the
                // truncated number: 75.5 is reported as 75 and then stored as 59.
                Note(std::wstring(T::kMinutesDecimalAboveFix) + p.m_limitMinutes + T::kMinutesDecimalAboveFixEnding);
                p.m_limitMinutes = NumberText(kLargestMinutes);
            } else {
                Note(std::wstring(T::kMinutesDecimalFix) + p.m_limitMinutes);
            }
        }
    } else if (p.m_limitMinutes.GetInteger() > kLargestMinutes) {
        if (Strict()) return Fail(T::kMinutesAbove);
        if (Fix()) {
            p.m_limitMinutes = NumberText(kLargestMinutes);
            Note(T::kMinutesAboveFix);
        }
    }

    // Comes last because the repairs above can produce zeros: 0.5 hours and 0.9 minutes both
    // become 0, which leaves no duration to limit by.
    if (p.m_limitHours.GetInteger() <= 0 && p.m_limitMinutes.GetInteger() <= 0) {
        if (Strict()) return Fail(T::kDurationZero);
        if (Fix()) {
            p.m_limitByDuration = false;
            Note(T::kDurationZeroFix);
        }
    }
    return 0;
}

// ---- reconnection ----

int32_t Validator::ValidateReconnectValues() {
    CStartupProfile& p = *m_Profile;
    WString& attempts = p.m_reconnectAttempts;
    WString& interval = p.m_reconnectInterval;
    // An empty value is not examined: it means the default.
    bool attemptsNegative = false, attemptsDecimal = false, intervalNegative = false, intervalDecimal = false;
    // The empty test short-circuits the call, so for an empty value the negative and decimal flags
    // keep their initial false and the later tests pass over it.
    const bool attemptsBad = !attempts.empty() &&
        IsEmptyOrAlphaNumericOrFloat_IncludeNegative(attempts, attemptsNegative, attemptsDecimal, true);
    const bool intervalBad = !interval.empty() &&
        IsEmptyOrAlphaNumericOrFloat_IncludeNegative(interval, intervalNegative, intervalDecimal, true);

    if (Strict()) {
        // When both values are bad, both messages are given: this one is only noted, then the
        // interval's Fail returns. If the attempts alone are bad, the plain failure code is
        // returned because the message is already recorded.
        if (attemptsBad) Note(T::kAttemptsBad);
        if (intervalBad) return Fail(T::kIntervalBad);
        if (attemptsBad) return kValidatorFailure;
        if (attemptsDecimal) return Fail(T::kAttemptsDecimal);
        if (intervalDecimal) return Fail(T::kIntervalDecimal);
    } else if (Fix()) {
        if (attemptsBad) {
            // Bad attempts go back to empty, which means the default, whereas a bad interval gets
            // an explicit 5.
            attempts.clear();
            Note(T::kAttemptsBadFix);
        }
        if (intervalBad) {
            interval.assign(L"5");
            Note(T::kIntervalBadFix);
        }
        // A bad value has just been replaced, so it must not be truncated as well, even if its
        // decimal flag is set. If the cut leaves "0", the warning below is given too.
        if (attemptsDecimal && !attemptsBad) {
            SetTruncated(attempts);
            Note(std::wstring(T::kAttemptsDecimalFix) + attempts);
        }
        if (intervalDecimal && !intervalBad) {
            SetTruncated(interval);
            Note(std::wstring(T::kIntervalDecimalFix) + interval);
        }
    }
    // A warning only: the session simply does not reconnect.
    if ((attemptsNegative && !attemptsBad) || (intervalNegative && !intervalBad) || attempts == L"0" ||
        interval == L"0")
        Note(T::kReconnectOff);
    return 0;
}

// ---- restart ----

int32_t Validator::ValidateRestartValues() {
    // The three values are checked whether or not m_restartEnabled is set, and empty ones are
    // accepted.
    CStartupProfile& p = *m_Profile;
    WString* values[] = {&p.m_restartDays, &p.m_restartHours, &p.m_restartMinutes};
    bool bad = false, decimal = false;
    for (const WString* value : values) {
        bool isDecimal = false;
        if (value->empty()) continue;
        if (is_bad(*value, isDecimal)) {
            bad = true;
            // The first offending value decides which message is used: days of 1.5 followed by
            // unreadable hours are reported as decimal.
            break;
        }
        if (isDecimal) {
            decimal = true;
            break;
        }
    }
    // The length is tested once the values are known to be whole numbers. Two characters are the
    // limit, so "99" passes and "100" counts as bad.
    if (!bad && !decimal)
        for (const WString* value : values) bad = bad || value->size() > 2;
    if (!bad && !decimal) return 0;
    if (Strict()) return Fail(bad ? T::kRestartBad : T::kRestartDecimal);
    if (Fix()) {
        // One wrong value resets all three and turns the restart off, so no schedule is left that
        // mixes the user's numbers with defaults.
        for (WString* value : values) value->assign(L"0");
        p.m_restartEnabled = false;
        Note(bad ? T::kRestartBadFix : T::kRestartDecimalFix);
    }
    return 0;
}

// ---- session log ----

int32_t Validator::ValidateLogValues() {
    CStartupProfile& p = *m_Profile;
    bool replaced = false;
    // A negative result means failure and ends the method before the folder is looked at.
    if (ValidateWholeNumber(p.m_logLevel, L"100", T::kLogLevel, replaced) < 0) return kValidatorFailure;
    const WString& folder = p.m_logDirectory;
    // An empty folder is accepted as it is. Otherwise the text is checked first, and the disk is
    // asked only about a path that passed.
    if (!folder.empty() && (!FileUtils::FileIsValid(folder, true) || !PlatformFileManager::DirExists(folder))) {
        if (Strict()) return Fail(T::kLogFolderMissing);
        if (Fix()) {
            std::wstring movies;
            TidewellUtils::GetMyVideoFolderPath(movies);
            p.m_logDirectory.assign(movies);
            Note(T::kLogFolderMissingFix);
        }
    }
    return 0;
}
