// The rules on server URLs and stream names that both front ends apply before a session publishes:
// which URLs and names are accepted, the message that lists the allowed prefixes, and when two
// names would publish one stream.
//
// Contract: pure functions without state, callable from any thread.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "base/text/string.h"

namespace ServerNames {

using WString = velkor::common::TWString<wchar_t>;

// No blank, control character or "#": such text would reach RTMP commands and session ids.
bool HasOnlySafeCharacters(const std::wstring& text);

// A server URL a session can publish to: rtmp or rtmpt (any case), a host, an application path or
// a query, and only safe characters.
bool UrlIsValid(const std::wstring& url);

// A stream name of safe characters that FileUtils::StreamNameIsValid accepts under `prefixes`.
bool StreamNameIsValid(const std::wstring& name, const std::list<WString>& prefixes);

// The invalid-stream-name message with the allowed prefixes listed.
std::wstring InvalidStreamNameText(const std::list<WString>& prefixes);

// Whether two names publish one stream: names are compared up to their first "?", since the query
// does not name another stream.
bool HasDuplicateStreams(const std::vector<std::wstring>& names);
bool HasDuplicateStreams(const std::vector<WString>& names);

}  // namespace ServerNames
