// The real outside world of Corvane: the engine, the capture layer's device lists, the profile
// validator and standard output.
#include "cli/cmd_environment.h"

#include <unistd.h>

#include <cstdlib>

#include "base/system/process_start.h"
#include "capture/device_query.h"
#include "settings/tidewell_utils.h"
#include "settings/validator.h"

// Fills the record with callables that look at the outside world when they are called, and with a
// few values taken once, here: whether standard output is a terminal, the configuration path and
// the length of a minute. The callables for devices, validation and console size hold no state of
// their own and hand their results back through the caller's references.
tCmdEnvironment DefaultCmdEnvironment() {
    tCmdEnvironment env;
    env.createCore = [](TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink* sink) { ITWCreateCore(core, sink); };
    env.destroyCore = [](TWCore::ITidewellCore* core) { ITWDestroyCore(core); };
    env.videoDevices = [](std::vector<std::wstring>& names) {
        std::vector<TWCore::DeviceName> devices;
        TWCore::DShowUtils::GetAttachedVideoDevices(devices);
        names.assign(devices.begin(), devices.end());
    };
    env.audioDevices = [](std::vector<std::wstring>& names) {
        std::vector<TWCore::DeviceName> devices;
        TWCore::DShowUtils::GetAttachedAudioDevices(devices);
        names.assign(devices.begin(), devices.end());
    };
    env.validateProfile = [](CStartupProfile& profile, CConfigProfile& config, eValidatorParam mode,
                             std::vector<velkor::common::TWString<wchar_t>>& messages) {
        // The validator is given the addresses of the caller's own profile and config, not copies,
        // and its messages are copied out before it goes away at the end of the call.
        Validator validator(&profile, &config);
        const int32_t result = validator.ValidateProfile(mode);
        messages = validator.m_messages;
        return result;
    };
    env.console = CmdConsole::WriteStdout;
    env.consoleIsTerminal = isatty(STDOUT_FILENO) == 1;
    env.consoleSize = [](unsigned int& columns, unsigned int& rows) {
        TidewellUtils::GetConsoleBufferColumnSize(columns);
        TidewellUtils::GetConsoleBufferRowSize(rows);
    };
    TidewellUtils::GetConfigFilePath(env.configFile, false);
    env.startProcess = [](const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, bool newSession, bool searchPath) {
        return PlatformProcess::Start(program, args, environment, newSession, searchPath);
    };
    if (const char* minute = std::getenv("HALVANE_TEST_RESTART_MINUTE_MS")) {
        const long ms = std::strtol(minute, nullptr, 10);
        // Text without a leading number reads as 0, and 0 or less keeps the preset minute; "50"
        // makes each minute last 50 milliseconds.
        if (ms > 0) env.minute = std::chrono::milliseconds(ms);
    }
    return env;
}
