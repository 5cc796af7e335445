// Test fixture: a private temporary HOME with the XDG variables pointed inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "common/private_test_folder.h"

// The environment belongs to the whole process, so each test saves it, changes it and puts it
// back. A derived fixture with its own SetUp or TearDown must call these too.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::TempFolder("halvane-base-");
        ASSERT_FALSE(root.empty());
        home = root / "home";
        std::filesystem::create_directories(home);
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            const char* old = std::getenv(name);
            // nullopt records a variable that was not set, which differs from one set to "".
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        Set("HOME", home.string());
        // With these unset, the XDG defaults apply, which lie below HOME and so inside the
        // temporary folder.
        Unset("XDG_CONFIG_HOME");
        Unset("XDG_STATE_HOME");
    }
    void TearDown() override {
        // Only the names saved in SetUp are restored; a test that sets another variable must undo
        // that itself.
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    static void Unset(const char* name) { ::unsetenv(name); }
    static std::wstring W(const std::filesystem::path& p) { return p.wstring(); }
    // A file that cannot be opened reads as "", just like an empty one.
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    std::filesystem::path root;
    std::filesystem::path home;
    std::map<std::string, std::optional<std::string>> saved;
};
