// A scratch folder for one test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/private_test_folder.h"

namespace mux_test {

struct TempDir {
    TempDir() {
        path = test_support::TempFolder("halvane_mux_");
        EXPECT_FALSE(path.empty());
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
