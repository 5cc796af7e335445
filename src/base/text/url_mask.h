// URL::masked and URL::mask_secrets: the printable form of server URLs and of texts that may hold
// them, for every log line, status and copied profile.
//
// Contract
// - Pure functions of their argument; any thread; nothing blocks.
// - A URL's user information ("user:pass@") becomes "***@"; the value of every credential query
//   key (password, token, secret, auth, ...; compared without regard to case) becomes "***".
// - mask_secrets finds every "scheme://..." in a free text (up to white space or a quote) and masks
//   it, and masks credential "key=value" pairs that follow "?", "&" or ";" anywhere (stream names
//   carry such queries without a scheme). The rest of the text is left exactly as it stands.
#pragma once

#include <string>

namespace URL {

inline constexpr const wchar_t* kMask = L"***";

std::wstring masked(const std::wstring& url);
std::wstring mask_secrets(const std::wstring& text);

// True for the query keys whose values are credentials.
bool is_credential_key(const std::wstring& key);

}  // namespace URL
