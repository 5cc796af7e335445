// Product folders and files, time and number texts, metadata keys and console helpers.
#include "settings/tidewell_utils.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <limits>

#include "base/files/file_system.h"

namespace TidewellUtils {

namespace {

constexpr const wchar_t* kStandardMetadataKeys[] = {
    L"creationdate", L"duration",      L"lastkeyframetimestamp", L"lasttimestamp", L"presetname",
    L"videodevice",  L"framerate",     L"width",                 L"height",        L"videocodecid",
    L"videodatarate", L"videokeyframe_frequency", L"audiodevice", L"audiosamplerate", L"audiochannels",
    L"audioinputvolume", L"audiocodecid", L"audiodatarate",
};

std::wstring join(const std::wstring& folder, const std::wstring& name) {
    if (folder.empty()) return name;
    return folder.back() == L'/' ? folder + name : folder + L"/" + name;
}

constexpr const wchar_t* kStartupProfileName = L"startup.xml";

// The folder that holds the absolute folder `folder`.
std::wstring parent(const std::wstring& folder) {
    const size_t slash = folder.rfind(L'/');
    return slash == 0 || slash == std::wstring::npos ? L"/" : folder.substr(0, slash);
}

// The product's folder under an application-support base; empty when the base cannot be found.
std::wstring product_folder(bool allUsers, bool create) {
    std::wstring base;
    const bool found = allUsers ? PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(base, create)
                                : PlatformFileManager::DirGetUserApplicationSupportFolderPath(base, create);
    if (!found) return {};
    // A way to the folder that others may change would let them choose where the user's settings
    // are read and written: such a folder is not used (DirEnsurePrivate notes it for the programs
    // to name).
    if (!PlatformFileManager::DirEnsurePrivate(base, kProductFolder, create)) return {};
    return join(base, kProductFolder);
}

void product_file(std::wstring& path, bool allUsers, bool create, const wchar_t* name) {
    const std::wstring folder = product_folder(allUsers, create);
    path = folder.empty() ? std::wstring() : join(folder, name);
}

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The size the terminal on standard output reports; false away from a terminal. Asked afresh on
// each call, so a resized terminal is seen at the next call without a signal handler.
bool console_size(winsize& size) {
    size = winsize{};
    return ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
}

}  // namespace

void GetMyVideoFolderPath(std::wstring& path) {
    std::wstring found;
    path = PlatformFileManager::DirGetUsersVideoPath(found, false) ? found : std::wstring();
}

void GetDefaultProfileFolderPath(std::wstring& path, bool create) { path = product_folder(false, create); }

void GetDefaultProfileFilePath(std::wstring& path, bool create) {
    product_file(path, false, create, kStartupProfileName);
}

std::wstring SessionProfileNotWrittenText(const std::wstring& path) {
    std::wstring file = path;
    std::wstring base;
    // A settings folder refused, or not made, is still where the profile belongs; there is none to
    // name only where no folder stands to hold it either (a home that does not exist).
    if (file.empty() && PlatformFileManager::DirNameUserApplicationSupportFolderPath(base) &&
        (PlatformFileManager::DirExists(base) || PlatformFileManager::DirExists(parent(base))))
        file = join(join(base, kProductFolder), kStartupProfileName);
    if (file.empty())
        return L"The session profile could not be written: there is no settings folder (neither XDG_CONFIG_HOME nor "
               L"HOME leads to one).";
    return L"The session profile could not be written to " + file + L".";
}

void GetOSLaunchFilePath(std::wstring& path, bool create) { product_file(path, true, create, L"OsLaunch.dat"); }

void GetTOLVSessionsFilePath(std::wstring& path, bool create) {
    product_file(path, true, create, L"tolvsessions.dat");
}

void GetConfigFilePath(std::wstring& path, bool isBundle) {
    std::wstring folder;
    if (!PlatformFileManager::DirGetModuleDirPath(folder, isBundle)) {
        path.clear();
        return;
    }
    if (!isBundle) {
        // The command-line program lives in a folder of the installation folder.
        const size_t slash = folder.rfind(L'/');
        if (slash != std::wstring::npos) folder = slash == 0 ? L"/" : folder.substr(0, slash);
    }
    // The file is only ever read: nothing is made beside the program's folder (in a system
    // installation that would be a folder beside /usr/bin).
    path = join(join(folder, L"conf"), L"config.xml");
}

void MsToString(int ms, velkor::common::TWString<wchar_t>& out) {
    const int hours = ms / 3600000;
    const int rest = ms % 3600000;
    out.Format(L"%d:%02d:%02d", hours, rest / 60000, (rest % 60000) / 1000);
}

bool IsStandardMetadataKey(const std::wstring& key) {
    const std::wstring wanted = lower(key);
    for (const wchar_t* standard : kStandardMetadataKeys)
        if (wanted == standard) return true;
    return false;
}

bool IsInteger(const std::wstring& text, int& value) {
    if (text.find_first_not_of(L"-.0123456789") != std::wstring::npos) return false;
    const int read = velkor::common::TWString<wchar_t>::tw_atoi(text.c_str());
    if (read < 0) return false;
    value = read;
    return true;
}

int Difference(int a, int b, int c, int d) {
    const long long dx = static_cast<long long>(c) - a;
    const long long dy = static_cast<long long>(d) - b;
    const long double sum = static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy;
    return sum > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(sum);
}

double Difference(double a, double b, double c, double d) { return (c - a) * (c - a) + (d - b) * (d - b); }

int IsAACAvailable() { return 1; }

std::string EraseLinesText(int count) {
    if (count <= 0) return {};
    // From column 0: whatever the terminal echoed meanwhile (a typed "^C") left the cursor further
    // right, and the next line would begin there. The row it ends on is cleared too, so that no
    // part of a longer line is left beside the next one.
    std::string text = "\r";
    for (int i = 0; i < count; ++i) text += "\x1B[2K\x1B[A";
    return text + "\x1B[2K";
}

int EraseLines(int count) {
    // Control sequences in a redirected log would only be noise.
    if (!::isatty(STDOUT_FILENO)) return 1;
    std::fputs(EraseLinesText(count).c_str(), stdout);
    std::fflush(stdout);
    return 1;
}

int GetConsoleBufferColumnSize(unsigned int& width) {
    winsize size;
    // Some terminals (a serial line, a pseudo-terminal nobody sized) report 0: the preset stands.
    if (!console_size(size) || size.ws_col == 0) return 0;
    width = size.ws_col;
    return 1;
}

int GetConsoleBufferRowSize(unsigned int& rows) {
    winsize size;
    if (!console_size(size) || size.ws_row == 0) return 0;
    rows = size.ws_row;
    return 1;
}

int SystemOSVesionInfo(int&) { return 1; }

}  // namespace TidewellUtils
