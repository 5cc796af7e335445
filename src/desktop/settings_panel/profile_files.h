// The profile roads' texts that need no window: the path Save Profile writes to, the numbered
// warning text of a profile validated in fix mode, and the device-mismatch message of Open.
//
// Contract: pure functions; any thread.
#pragma once

#include <list>
#include <optional>
#include <string>

namespace ProfileFiles {

// The chosen path without blanks at both ends and with ".xml" added unless it ends so (any case).
std::wstring SavePath(const std::wstring& chosen);

// "Profile Warnings : 1. a\r\n2. b\r\n", or empty for no messages.
std::wstring WarningsText(const std::list<std::wstring>& messages);

// The text telling that the profile's device (`wanted`) is absent and `selected` was taken, or
// nothing when the profile named no device or the same one is selected.
std::optional<std::wstring> DeviceMismatchText(const std::wstring& wanted, const std::wstring& selected);

}  // namespace ProfileFiles
