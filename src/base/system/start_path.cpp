// The path the process was started by: argv[0] made absolute, or found on PATH, at the start.
#include "base/system/start_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/files/file_system.h"

namespace kaze::OS {

namespace {

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// `path` without its "." folders ("a/./b", "./a", "a/."), which name the folder they stand in.
std::string WithoutDotFolders(const std::string& path) {
    std::string out;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string level = path.substr(start, end - start);
        if (level != ".") {
            if (!out.empty() || start > 0) out += '/';
            out += level;
        }
        start = end + 1;
    }
    return out;
}

std::string Absolute(const std::string& path, const std::string& workingFolder) {
    if (!path.empty() && path.front() == '/') return WithoutDotFolders(path);
    if (workingFolder.empty() || workingFolder.front() != '/') return {};
    return WithoutDotFolders(Joined(workingFolder, path));
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string WorkingFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

std::string DefaultSearchPath() {
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n == 0) return "/bin:/usr/bin";
    std::string path(n, '\0');
    ::confstr(_CS_PATH, path.data(), n);
    path.resize(n - 1);
    return path;
}

// The same file as the one the process runs, where /proc can tell; true where it cannot.
bool NamesThisProgram(const std::string& path) {
    return ::access("/proc/self/exe", F_OK) != 0 || PlatformFileManager::SameFile(path, "/proc/self/exe");
}

// A path another image of this process handed on comes through the environment, which a parent
// sets as it likes (and sudo may carry across to another user): it is taken only where it names
// the very file this process runs. An old image that ran the program where its file stood, the
// file since removed, hands on the path the kernel still names for it.
bool NamesThisProgramOrWhereItStood(const std::string& path) {
    std::string named;
    return PlatformFileManager::SameFile(path, "/proc/self/exe") ||
           (ProgramNamedBy("/proc/self/exe", named) && named == path);
}

std::once_flag g_noted;
std::string g_startPath;  // written once under g_noted

}  // namespace

std::string StartPathOf(const std::string& argv0, const std::string& workingFolder, const std::string& searchPath) {
    if (argv0.empty()) return {};
    if (argv0.find('/') != std::string::npos) return Absolute(argv0, workingFolder);
    for (size_t start = 0;;) {
        const size_t colon = searchPath.find(':', start);
        const std::string folder = searchPath.substr(start, colon == std::string::npos ? colon : colon - start);
        const std::string candidate = Absolute(Joined(folder, argv0), workingFolder);
        if (!candidate.empty() && IsExecutableFile(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

void NoteStartPath(const char* argv0, const std::string& handed) {
    std::call_once(g_noted, [argv0, &handed] {
        if (!handed.empty() && NamesThisProgramOrWhereItStood(handed)) {
            g_startPath = handed;
            return;
        }
        const char* searchPath = std::getenv("PATH");
        const std::string path =
            StartPathOf(argv0 ? argv0 : "", WorkingFolder(), searchPath ? searchPath : DefaultSearchPath());
        if (!path.empty() && NamesThisProgram(path)) g_startPath = path;
    });
}

bool ProgramNamedBy(const std::string& exeLink, std::string& named) {
    std::vector<char> buffer(4096);
    ssize_t n;
    while ((n = ::readlink(exeLink.c_str(), buffer.data(), buffer.size())) == ssize_t(buffer.size()))
        buffer.resize(buffer.size() * 2);
    if (n <= 0) return false;
    named.assign(buffer.data(), size_t(n));
    // The kernel marks a file unlinked since it was started, unless the path still leads to it.
    const std::string deleted = " (deleted)";
    if (named.size() > deleted.size() && named.compare(named.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        !PlatformFileManager::SameFile(named, exeLink))
        named.resize(named.size() - deleted.size());
    return true;
}

tRunningProgram RunningProgram() {
    tRunningProgram running;
    if (!ProgramNamedBy(running.image, running.named)) return running;
    if (NamesThisProgram(running.named)) running.file = running.named;
    return running;
}

std::string StartPath() {
    // Noted already, or noted now as nothing, so the answer never changes.
    NoteStartPath(nullptr);
    return g_startPath;
}

}  // namespace kaze::OS
