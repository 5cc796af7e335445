// The profile roads' texts that need no window: the name and path Save Profile writes to, the
// numbered warning text of a profile validated in fix mode, and the device-mismatch message of Open.
//
// Contract: pure functions; any thread.
#pragma once

#include <list>
#include <optional>
#include <string>

namespace ProfileFiles {

// A name typed for Save Profile as it is written: without blanks at its end, with ".xml" added
// unless it ends so (any case). The save dialog shows it before it asks about replacing a file.
std::wstring SaveName(const std::wstring& typed);
// The chosen path without blanks at both ends, named by SaveName.
std::wstring SavePath(const std::wstring& chosen);

// "Profile Warnings : 1. a\r\n2. b\r\n", or empty for no messages.
std::wstring WarningsText(const std::list<std::wstring>& messages);

// The text telling that the profile's device (`wanted`) is absent and `selected` was taken, or
// nothing when the profile named no device or the same one is selected.
std::optional<std::wstring> DeviceMismatchText(const std::wstring& wanted, const std::wstring& selected);

}  // namespace ProfileFiles
