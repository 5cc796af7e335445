// The login item that runs Relaunchor when the user's desktop session starts: an XDG autostart
// entry, "$XDG_CONFIG_HOME/autostart/halvane-relaunchor.desktop" (else ~/.config/autostart/).
// A desktop session starts it with a display, so Relaunchor can open terminal windows and leave its
// sessions running after it ends; a machine without a desktop session does not relaunch.
//
// Contract: stateless functions on the caller's thread; they block on the file system only.
// Ensure writes the entry whole (through a temporary renamed into place) when it is missing or
// names another program; Remove deletes it. Both answer whether the entry is as asked afterwards.
// The autostart folder is used only where no other user may change the way to it
// (PlatformFileManager::DirEnsurePrivate, which notes a refusal): elsewhere EntryPath is empty,
// Ensure fails and Remove leaves things as they are.
#pragma once

#include <string>

namespace LoginItem {

std::wstring EntryPath();
// The Exec value for one program path, quoted by the Desktop Entry rules; empty for a path those
// rules cannot carry (a control character).
std::string ExecValue(const std::string& program);
bool Ensure(const std::wstring& relaunchor);
bool Remove();

}  // namespace LoginItem
