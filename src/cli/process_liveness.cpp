// The liveness test of registered sessions.
#include "cli/process_liveness.h"

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>

eLiveness ProcessLiveness(long pid) {
    if (pid <= 0 || pid > INT_MAX) return eLiveness::kDead;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return eLiveness::kDead;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return eLiveness::kUnknownName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "corvane" ? eLiveness::kCorvane : eLiveness::kOtherProgram;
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
