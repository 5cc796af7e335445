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

#include "base/string.h"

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

}  // namespace SessionId
