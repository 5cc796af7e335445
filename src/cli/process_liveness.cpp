// The liveness test of registered sessions.
#include "cli/process_liveness.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <ostream>

#include "base/files/file_system.h"
#include "base/system/process_fields.h"
#include "base/system/start_path.h"

namespace {

bool IsCorvaneName(std::string name) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which bytes above 0x7F would give where char is signed.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "corvane";
}

// Decimal digits, the whole text; none where it holds anything else or overflows.
std::optional<unsigned long long> Number(const std::wstring& text) {
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        // At or below this limit, value * 10 + 9 still fits, so the next line cannot wrap. The
        // limit is tested before the digit is known, so the few largest values, from
        // 18446744073709551610 on, are refused too.
        if (c < L'0' || c > L'9' || value > (ULLONG_MAX - 9) / 10) return std::nullopt;
        value = value * 10 + unsigned(c - L'0');
    }
    return value;
}

// The start of process `pid`; none where its entry cannot be read.
std::optional<unsigned long long> ProcessStart(long pid) {
    const std::optional<kaze::OS::tProcessFields> fields = kaze::OS::ProcessFieldsOf(pid);
    if (!fields) return std::nullopt;
    return fields->start;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, eLiveness state) {
    switch (state) {
        case eLiveness::kDead: return out << "kDead";
        case eLiveness::kItsProcessRuns: return out << "kItsProcessRuns";
        case eLiveness::kOtherProgram: return out << "kOtherProgram";
        case eLiveness::kUnknownName: return out << "kUnknownName";
    }
    // Reached only by a value outside the enumerators. With no default in the switch, compilers
    // can warn when a new enumerator lacks a case.
    return out << "eLiveness(" << int(state) << ")";
}

eLiveness LivenessOf(const std::wstring& value) {
    const long pid = ProcessIdOf(value);
    const std::optional<unsigned long long> start = ProcessStartOf(value);
    // No usable start, so the id alone has to decide.
    if (!start) return ProcessLiveness(pid);
    // The upper bound keeps the cast to pid_t from turning a large number into another process's
    // id.
    if (pid <= 0 || pid > INT_MAX) return eLiveness::kDead;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return eLiveness::kDead;
    const std::optional<unsigned long long> running = ProcessStart(pid);
    // The process answered the signal, so an unreadable start is no proof of its death; this also
    // covers one that ends between the two queries.
    if (!running) return eLiveness::kUnknownName;
    return *running == *start ? eLiveness::kItsProcessRuns : eLiveness::kDead;
}

eLiveness ProcessLiveness(long pid) {
    if (pid <= 0 || pid > INT_MAX) return eLiveness::kDead;
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return eLiveness::kDead;
    const std::string entry = "/proc/" + std::to_string(pid);
    // The program a process runs is its file, whatever the process calls itself: a start through a
    // link or a copy of another name gives the name of that, and an exec through /proc/self/exe
    // names it "exe" until its main names it again.
    std::string program;
    if (kaze::OS::ProgramNamedBy(entry + "/exe", program)) {
        // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is taken as the
        // name. The SameFile test recognises a program file that was renamed, as long as this
        // process runs the same one.
        const bool corvane = IsCorvaneName(program.substr(program.rfind('/') + 1)) ||
                             PlatformFileManager::SameFile(entry + "/exe", "/proc/self/exe");
        return corvane ? eLiveness::kItsProcessRuns : eLiveness::kOtherProgram;
    }
    std::ifstream comm(entry + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name)) return eLiveness::kUnknownName;
    return IsCorvaneName(name) ? eLiveness::kItsProcessRuns : eLiveness::kOtherProgram;
}

// Reads the leading digits and stops at the first other character: "123/456" gives 123, "x" gives
// 0.
long ProcessIdOf(const std::wstring& value) {
    long pid = 0;
    for (wchar_t c : value) {
        if (c < L'0' || c > L'9') break;
        // Tested before the next digit is added, so the result can still pass INT_MAX slightly:
        // "2147483649" comes through whole. The liveness functions therefore check the upper bound
        // again.
        if (pid > INT_MAX / 10) return 0;
        pid = pid * 10 + (c - L'0');
    }
    return pid;
}

std::optional<unsigned long long> ProcessStartOf(const std::wstring& value) {
    // Both sides of the first slash must be plain numbers: "123/456" gives 456, while "/456",
    // "123x/456" and "123/456/7" give none, and LivenessOf then judges by id alone.
    const size_t slash = value.find(L'/');
    if (slash == std::wstring::npos || !Number(value.substr(0, slash))) return std::nullopt;
    return Number(value.substr(slash + 1));
}

std::wstring ThisProcessValue() {
    const pid_t pid = getpid();
    const std::optional<unsigned long long> start = ProcessStart(pid);
    return std::to_wstring(pid) + (start ? L"/" + std::to_wstring(*start) : std::wstring());
}

bool NamesParentProcess(const std::wstring& value) {
    // Without the demand for a start, LivenessOf would fall back to the program's name, and a
    // recycled id could pass for the parent.
    return ProcessIdOf(value) == long(getppid()) && ProcessStartOf(value) &&
           LivenessOf(value) == eLiveness::kItsProcessRuns;
}

bool NameOneProcess(const std::wstring& value, const std::wstring& other) {
    if (ProcessIdOf(value) != ProcessIdOf(other)) return false;
    const std::optional<unsigned long long> start = ProcessStartOf(value), otherStart = ProcessStartOf(other);
    // A missing start matches any start, so the relation does not chain: "12/5" and "12/6" each
    // match "12" but not one another.
    return !start || !otherStart || *start == *otherStart;
}
