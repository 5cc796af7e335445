// The XDG autostart entry of Relaunchor.
#include "cli/login_item.h"

#include <memory>

#include "base/files/file_system.h"
#include "cli/console.h"

namespace LoginItem {

namespace {

constexpr wchar_t kFolder[] = L"autostart";
constexpr wchar_t kEntry[] = L"halvane-relaunchor.desktop";

// The autostart folder, made when `create`; empty where another user may change the way to it and
// so choose where the entry goes (DirEnsurePrivate notes it for Corvane to name).
std::wstring Folder(bool create) {
    std::wstring config;
    if (!PlatformFileManager::DirGetUserApplicationSupportFolderPath(config, true)) return {};
    if (!PlatformFileManager::DirEnsurePrivate(config, kFolder, create)) return {};
    return config + L"/" + kFolder;
}

}  // namespace

std::wstring EntryPath() {
    const std::wstring folder = Folder(false);
    return folder.empty() ? folder : folder + L"/" + kEntry;
}

std::string ExecValue(const std::string& program) {
    // Inside the quotes ", `, $ and \ take a backslash, and % is doubled (field codes); then the
    // string rule doubles every backslash once more.
    std::string quoted = "\"";
    for (char c : program) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

namespace {

std::string EntryText(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Halvane OS Relaunch Utility\n"
           "Comment=Starts the Corvane sessions registered for relaunch\nExec=" +
           exec + "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::string Slurp(const std::wstring& path) {
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path));
    std::string bytes;
    if (!file) return bytes;
    char chunk[1024];
    unsigned long n = 0;
    while (file->Read(chunk, sizeof chunk, n) && n > 0) bytes.append(chunk, n);
    return bytes;
}

}  // namespace

bool Ensure(const std::wstring& relaunchor) {
    const std::wstring folder = Folder(true);
    const std::string exec = ExecValue(CmdConsole::ToUTF8(relaunchor));
    if (folder.empty() || exec.empty()) return false;
    const std::wstring path = folder + L"/" + kEntry;
    const std::string text = EntryText(exec);
    if (Slurp(path) == text) return true;
    return PlatformFileManager::FileSave(path, eSavePrivateFile, [&text](ITWFileReadWrite& file) {
        return file.Write(text.data(), static_cast<unsigned long>(text.size()));
    });
}

bool Remove() {
    const std::wstring path = EntryPath();
    return path.empty() || !PlatformFileManager::FileExists(path) || PlatformFileManager::FileDelete(path);
}

}  // namespace LoginItem
