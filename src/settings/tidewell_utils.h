// TidewellUtils: where the system's own files live, and the small text, number and console helpers
// the settings panel, the validator and the command-line program share.
//
// Contract
// - Stateless free functions, callable from any thread. The path getters block on the file system
//   only when asked to create folders; they never create a file.
// - Folders: the product's folder is kProductFolder ("Velkor/Halvane 3.1") inside the user's
//   application-support folder (start-up profile) or the all-users one (relaunch list, sessions
//   file); see PlatformFileManager for how those map onto the XDG folders. A failed lookup gives an
//   empty path; a product folder refused by DirEnsurePrivate (the whole way to it judged, links and
//   all) is noted in RefusedFolders, for the programs to name.
// - Numbers are read with saturating parses: a text of many digits gives the largest int, never an
//   overflow.
#pragma once

#include <string>

#include "base/files/file_system.h"
#include "base/product/product_folder.h"
#include "base/text/string.h"

namespace TidewellUtils {

// The product's "tmp" folder, relative to the all-users application-support folder: the session
// registry and the relaunch list's lock meet there.
inline std::wstring ProductTmpFolder() { return std::wstring(kProductFolder) + L"/tmp"; }

void GetMyVideoFolderPath(std::wstring& path);
void GetDefaultProfileFolderPath(std::wstring& path, bool create);
void GetDefaultProfileFilePath(std::wstring& path, bool create);
// The line for a session profile that could not be written to `path`. An empty `path` (the
// settings or the product's folder was refused, or could not be made) gives the file a save would
// have written where the settings folder is named, refused or missing; where neither that folder
// nor the one to hold it exists (a home that does not exist), or none is named (neither
// XDG_CONFIG_HOME nor HOME leads to one), the line says there is no settings folder.
std::wstring SessionProfileNotWrittenText(const std::wstring& path);
void GetOSLaunchFilePath(std::wstring& path, bool create);
void GetTOLVSessionsFilePath(std::wstring& path, bool create);
// "config.xml" in "conf" of the installation folder; both program kinds reach the same one. "conf"
// is made (owner-only) when missing; a read-only installation is no error.
void GetConfigFilePath(std::wstring& path, bool isBundle);

// "%d:%02d:%02d" of hours, minutes and seconds; hours are not limited (25 h gives 25:00:00).
void MsToString(int ms, velkor::common::TWString<wchar_t>& out);
bool IsStandardMetadataKey(const std::wstring& key);
// True with the value for a text of "-", "." and digits whose leading integer is not negative.
bool IsInteger(const std::wstring& text, int& value);
// Squared distance of (a, b) and (c, d); the integer form saturates at the int range.
int Difference(int a, int b, int c, int d);
double Difference(double a, double b, double c, double d);
int IsAACAvailable();
// Erases `count` lines of the console above the cursor; writes nothing when standard output is not
// a terminal. Returns 1.
int EraseLines(int count);
// The escape codes that erase `count` lines above the cursor: CR, then ESC "[2K" (clear the row) and
// ESC "[A" (cursor up) `count` times, and ESC "[2K" again; the cursor ends at column 0 of the top
// row, every row from there to the one it started on cleared. Nothing for a count of 0.
std::string EraseLinesText(int count);
// The console's width and height in characters: those of the terminal on standard output, asked
// at each call. Each sets its count and returns 1 when the terminal reports it; away from a
// terminal, or on one that reports 0, it returns 0 and leaves the count as the caller preset it.
int GetConsoleBufferColumnSize(unsigned int& width);
int GetConsoleBufferRowSize(unsigned int& rows);
int SystemOSVesionInfo(int& version);

}  // namespace TidewellUtils
