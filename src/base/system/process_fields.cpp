// The fields of a process's entry in the kernel's process table.
#include "base/system/process_fields.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

namespace kaze::OS {

namespace {

// The whole file: an entry is read through to its end, whatever line breaks it holds.
bool ReadWhole(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, size_t(n));
    ::close(fd);
    return n == 0;
}

}  // namespace

std::optional<tProcessFields> ProcessFieldsOf(long pid) {
    std::string stat;
    if (pid <= 0 || !ReadWhole("/proc/" + std::to_string(pid) + "/stat", stat)) return std::nullopt;
    const size_t name = stat.rfind(')');
    if (name == std::string::npos) return std::nullopt;
    std::istringstream in(stat.substr(name + 1));
    tProcessFields fields;
    std::string skipped;
    in >> fields.state;  // 3
    for (int i = 4; i < 9; ++i) in >> skipped;
    in >> fields.flags;  // 9
    for (int i = 10; i < 22; ++i) in >> skipped;
    if (!(in >> fields.start)) return std::nullopt;  // 22
    for (int i = 23; i < 50; ++i) in >> skipped;
    if (!(in >> fields.environmentStart >> fields.environmentEnd)) fields.environmentStart = fields.environmentEnd = 0;
    return fields;
}

}  // namespace kaze::OS
