// CmdRig: a Corvane front end over FakeCore for the unit tests, in a private home folder (its own
// XDG folders and Videos folder), with the console captured and the validator scripted.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/text_conversion.h"
#include "cli/tidewell_cmd.h"
#include "common/fake_core.h"

namespace cli_test {

inline std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void Put(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A UTF-16LE file read back as UTF-8 text (session logs, profiles).
inline std::string SlurpUtf16(const std::filesystem::path& p) {
    const std::string bytes = Slurp(p);
    std::wstring wide;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide.push_back(wchar_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(wide, out);
    return out;
}

// Arguments as main receives them: writable strings the front end may blank.
class Args {
public:
    Args(std::initializer_list<std::string> args) : Args(std::vector<std::string>(args)) {}
    explicit Args(const std::vector<std::string>& args) {
        for (const auto& a : args) m_storage.push_back(std::make_unique<std::string>(a));
        for (auto& s : m_storage) m_argv.push_back(s->data());
        m_argv.push_back(nullptr);
    }
    int argc() const { return int(m_argv.size()) - 1; }
    char** argv() { return m_argv.data(); }
    std::string operator[](int i) const { return m_argv[size_t(i)]; }

private:
    std::vector<std::unique_ptr<std::string>> m_storage;
    std::vector<char*> m_argv;
};

class CmdRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("halvane-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        videos = home / "Videos";
        std::filesystem::create_directories(videos);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        unsetenv("HALVANE_PRIMARY_AUTH");
        unsetenv("HALVANE_BACKUP_AUTH");
        videoDevices = {L"Halvane Test Pattern"};
        audioDevices = {L"Halvane Test Tone"};
        configFile = home / "no-config.xml";
    }
    void TearDown() override {
        cmd.reset();
        std::filesystem::remove_all(home);
    }

    tCmdEnvironment Environment() {
        tCmdEnvironment env;
        env.createCore = core.Factory();
        env.destroyCore = core.Destroyer();
        env.videoDevices = [this](std::vector<std::wstring>& names) { names = videoDevices; };
        env.audioDevices = [this](std::vector<std::wstring>& names) { names = audioDevices; };
        env.validateProfile = [this](CStartupProfile& profile, CConfigProfile&, eValidatorParam mode,
                                     std::vector<CTidewellCmd::WString>& messages) {
            validatedMode = mode;
            validatedPreview = profile.m_inputZoomEnabled || profile.m_outputZoomEnabled;
            messages = validatorMessages;
            return validatorResult;
        };
        env.console = [this](const std::string& text) {
            std::lock_guard lock(consoleMutex);
            console += text;
        };
        env.consoleIsTerminal = terminal;
        env.consoleSize = [this](unsigned int& columns, unsigned int& rows) {
            if (terminalColumns != 0) columns = terminalColumns;
            if (terminalRows != 0) rows = terminalRows;
        };
        env.configFile = configFile.wstring();
        env.startProcess = [this](const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& environment, bool newSession, bool searchPath) {
            std::lock_guard lock(startsMutex);
            starts.push_back({program, args, environment, newSession, searchPath});
            return startResult;
        };
        env.minute = minute;
        return env;
    }

    // A front end over the fake engine for `args`; Initialize's result in `initialized`.
    CTidewellCmd& Make(Args& args) {
        cmd = std::make_unique<CTidewellCmd>(args.argc(), args.argv(), Environment());
        initialized = cmd->Initialize(args.argc(), args.argv());
        return *cmd;
    }

    std::string Console() {
        std::lock_guard lock(consoleMutex);
        return console;
    }
    void ClearConsole() {
        std::lock_guard lock(consoleMutex);
        console.clear();
    }

    // The newest session log in the Videos folder, as text.
    std::string SessionLog() {
        std::filesystem::path newest;
        for (const auto& entry : std::filesystem::directory_iterator(videos))
            if (entry.path().extension() == ".log" && entry.path().filename().string().rfind("kaze_session_", 0) == 0)
                newest = entry.path();
        return newest.empty() ? std::string() : SlurpUtf16(newest);
    }

    std::filesystem::path home, videos, configFile;
    test_support::FakeCore core;
    std::vector<std::wstring> videoDevices, audioDevices;
    int32_t validatorResult = 0;
    std::vector<CTidewellCmd::WString> validatorMessages;
    eValidatorParam validatedMode = kValidateFix;
    bool validatedPreview = true;
    std::mutex consoleMutex;
    std::string console;
    bool terminal = false;  // the console the front end believes it writes to
    // The size that terminal reports; 0 tells none.
    unsigned int terminalColumns = 0, terminalRows = 0;
    std::unique_ptr<CTidewellCmd> cmd;
    HRESULT initialized = 0;

    // Programs the front end started, through the environment's starter.
    struct tStart {
        std::string program;
        std::vector<std::string> args, environment;
        bool newSession, searchPath;
    };
    std::vector<tStart> Starts() {
        std::lock_guard lock(startsMutex);
        return starts;
    }
    std::mutex startsMutex;
    std::vector<tStart> starts;
    int startResult = 0;
    std::chrono::milliseconds minute{60000};
};

}  // namespace cli_test
