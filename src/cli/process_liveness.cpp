// The liveness test of registered sessions.
#include "cli/process_liveness.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>

#include "base/files/file_system.h"
#include "base/system/start_path.h"

namespace {

bool IsCorvaneName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "corvane";
}

}  // namespace

eLiveness ProcessLiveness(long pid) {
    if (pid <= 0 || pid > INT_MAX) return eLiveness::kDead;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return eLiveness::kDead;
    const std::string entry = "/proc/" + std::to_string(pid);
    // The program a process runs is its file, whatever the process calls itself: a start through a
    // link or a copy of another name gives the name of that, and an exec through /proc/self/exe
    // names it "exe" until its main names it again.
    std::string program;
    if (kaze::OS::ProgramNamedBy(entry + "/exe", program)) {
        const bool corvane = IsCorvaneName(program.substr(program.rfind('/') + 1)) ||
                             PlatformFileManager::SameFile(entry + "/exe", "/proc/self/exe");
        return corvane ? eLiveness::kCorvane : eLiveness::kOtherProgram;
    }
    std::ifstream comm(entry + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return eLiveness::kUnknownName;
    return IsCorvaneName(name) ? eLiveness::kCorvane : eLiveness::kOtherProgram;
}

long ProcessIdOf(const std::wstring& value) {
    long pid = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') break;
        if (pid > INT_MAX / 10) return 0;
        pid = pid * 10 + (c - L'0');
    }
    return pid;
}
