// A process's entry in the kernel's process table as the tests read it for themselves, apart from
// the reader they judge (kaze::OS::ProcessFieldsOf): what a test expects of a process (its start,
// whether it has ended) never comes from the code under test.
//
// /proc/<pid>/stat is "<pid> (<short name>) <field 3> <field 4> ...", one field a word; the short
// name may hold spaces, parentheses and line breaks, and ends at the entry's last ')'. Fields are
// numbered as proc(5) numbers them. /proc/<pid>/status gives some of them again, a line each.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// The whole of /proc/<pid>/<file>; "" where it cannot be read.
inline std::string ProcFileOf(pid_t pid, const std::string& file) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct tStatReading {
    std::string name;  // the short name, as it was set
    // field[n] is field n; fields 1 and 2 (the id and the name) are left empty.
    std::vector<std::string> field;

    // Field `n` as a number; 0 where the entry has no such field.
    unsigned long long Number(size_t n) const {
        return n < field.size() ? std::strtoull(field[n].c_str(), nullptr, 10) : 0;
    }
    char State() const { return field.size() > 3 && !field[3].empty() ? field[3][0] : '?'; }
    long ParentId() const { return long(Number(4)); }
    unsigned long Flags() const { return (unsigned long)Number(9); }
    unsigned long long Start() const { return Number(22); }  // clock ticks after boot
    unsigned long EnvironmentStart() const { return (unsigned long)Number(50); }
    unsigned long EnvironmentEnd() const { return (unsigned long)Number(51); }
};

// Process `pid`'s stat entry; none where it cannot be read or holds no start (field 22).
inline std::optional<tStatReading> StatReadingOf(pid_t pid) {
    const std::string text = ProcFileOf(pid, "stat");
    const size_t open = text.find(" ("), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    tStatReading reading;
    reading.name = text.substr(open + 2, close - open - 2);
    reading.field = {"", "", ""};
    std::istringstream words(text.substr(close + 1));
    for (std::string word; words >> word;) reading.field.push_back(word);
    if (reading.field.size() <= 22) return std::nullopt;
    return reading;
}

// The start of process `pid` (field 22 of its stat entry), the start a registry line gives it; 0
// where it cannot be read.
inline unsigned long long StartTicksOf(pid_t pid) {
    const std::optional<tStatReading> reading = StatReadingOf(pid);
    return reading ? reading->Start() : 0;
}

// The value of line "<key>:" of /proc/<pid>/status, without the tab before it; "" where there is none.
inline std::string StatusValueOf(pid_t pid, const std::string& key) {
    std::istringstream lines(ProcFileOf(pid, "status"));
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, key.size() + 2, key + ":\t") == 0) return line.substr(key.size() + 2);
    return "";
}

// The processes whose parent is `pid` (field 4 of each entry), ended ones not yet collected among
// them, in the order /proc lists them.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t child = pid_t(std::atol(entry->d_name));
        if (child <= 0) continue;
        const std::optional<tStatReading> reading = StatReadingOf(child);
        if (reading && reading->ParentId() == pid) children.push_back(child);
    }
    closedir(proc);
    return children;
}

}  // namespace test_support
