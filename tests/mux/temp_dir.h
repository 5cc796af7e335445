// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mux_test {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/halvane_mux_XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::wstring wide(const std::string& name) const {
        const std::string p = file(name);
        return std::wstring(p.begin(), p.end());
    }
    std::string path;
};

}  // namespace mux_test
