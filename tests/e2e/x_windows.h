// The desktop program's windows on the virtual X server the tests run on (tests/on_virtual_x.sh),
// found as a user finds them: by title, listed in the server's window tree and mapped.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "e2e/program_rig.h"

namespace e2e {

// A command's standard output.
inline std::string Command(const std::string& line) {
    std::string out;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// The id ("0x...") of a window titled `title` that is viewable; empty when there is none.
inline std::string ViewableWindow(const std::string& title) {
    std::istringstream tree(Command("xwininfo -root -tree 2>/dev/null"));
    for (std::string line; std::getline(tree, line);) {
        if (!Contains(line, "\"" + title + "\"")) continue;
        std::istringstream fields(line);
        std::string id;
        fields >> id;
        if (id.rfind("0x", 0) == 0 && Contains(Command("xwininfo -id " + id + " 2>/dev/null"), "Map State: IsViewable"))
            return id;
    }
    return "";
}

inline bool WindowViewable(const std::string& title) { return !ViewableWindow(title).empty(); }

}  // namespace e2e
