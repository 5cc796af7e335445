// The session id: the one name by which Corvane, its commands and Relaunchor refer to a session.
// Streaming: the primary server URL, "+" and the first stream name; else the first output file as
// a complete path against the movies folder.
//
// Contract
// - Pure functions; any thread.
// - The URL enters the id without user information ("user:password@"), so a credential is never
//   printed as part of an id or stored in the registry, and without trailing "/", so a profile's
//   "rtmp://h/live/" and the session's trimmed "rtmp://h/live" name one session.
// - An id that holds "#", CR, LF or NUL is no id: it would break the line that stores it.
#pragma once

#include "base/text/string.h"

namespace SessionId {

using WString = velkor::common::TWString<wchar_t>;

// False (and `id` untouched) when there is no id: streaming without a URL or stream name, no
// output at all, a file name that cannot be made complete, or a character an id cannot hold.
bool Make(bool streaming, const WString& primaryUrl, const WString& firstStreamName, bool fileOutput,
          const WString& firstFile, const WString& moviesFolder, WString& id);

// The URL without its user information; other texts unchanged.
WString WithoutUserInfo(const WString& url);

// The registry key an id typed by the user names: a file id (ending ".flv" or ".f4v", exact case)
// made complete against the movies folder, a server id ("+") without user information; false for
// anything else.
bool KeyOfTypedId(const WString& typed, const WString& moviesFolder, WString& key);

bool IsUsable(const WString& id);

// What the name tags of stream and file names stand for, for one stream. Corvane's are its checked
// numbers; Relaunchor reads the profile's texts as integers too (not as texts), so that both form
// one id from one profile.
struct tTagValues {
    bool video = false;
    int videoBitrate = 0;  // of this stream
    int width = 0;
    int height = 0;
    bool audio = false;
    int audioBitrate = 0;
    int sampleRate = 0;
};

// The tags of `name` replaced for the stream number `index` (from 0) by the rule of every output
// name (TWCore::FileUtils::ReplaceTags), the numbers written as decimal integers.
WString ExpandTags(const WString& name, int index, const tTagValues& values);

// The names a session registers under, as a start or "/r" forms them from the profile's texts:
// the first stream name (a ";" list's first name without trailing blanks, else the text's tags
// replaced for the first stream) and the first file (the path's tags replaced, trimmed).
enum class eFirstName { kOk, kEmptyList, kEmptyFirstName };
eFirstName FirstStreamName(const WString& streamText, const tTagValues& first, WString& name);
WString FirstFileName(const WString& pathText, const tTagValues& first);

}  // namespace SessionId
