// tCmdEnvironment: what Corvane reaches outside itself, gathered so that tests can put doubles in
// place: the engine's entry points, the attached capture devices, the profile validator and the
// console.
//
// Contract: a plain record of callables, copied into CTidewellCmd at construction and never
// changed afterwards. DefaultCmdEnvironment() gives the real ones: ITWCreateCore and ITWDestroyCore,
// the capture layer's device lists, the settings layer's Validator, standard output (a terminal or
// not, and its size), the installation's "conf/config.xml", PlatformProcess, a minute of sixty
// seconds.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "engine/core/core_interfaces.h"
#include "settings/config_profile.h"
#include "settings/startup_profile.h"
#include "settings/validator_mode.h"

struct tCmdEnvironment {
    using WString = velkor::common::TWString<wchar_t>;

    std::function<void(TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink* sink)> createCore;
    std::function<void(TWCore::ITidewellCore* core)> destroyCore;
    std::function<void(std::vector<std::wstring>& names)> videoDevices;
    std::function<void(std::vector<std::wstring>& names)> audioDevices;
    // 0 when the profile is usable; the validator's messages in order.
    std::function<int32_t(CStartupProfile& profile, CConfigProfile& config, eValidatorParam mode,
                          std::vector<WString>& messages)>
        validateProfile;
    CmdConsole::Writer console;
    // The console is a terminal: only then is the statistics block drawn (and redrawn in place with
    // escape codes); on a pipe, a file or a journal it would grow by a block every second.
    bool consoleIsTerminal = false;
    // The terminal's size in characters, asked at each redraw so that a resize is followed; each
    // count is left as preset (80 columns, 0 rows: no limit) where the terminal tells none.
    std::function<void(unsigned int& columns, unsigned int& rows)> consoleSize;
    // The expert configuration "config.xml" of the installation.
    std::wstring configFile;
    // Starts a program (PlatformProcess::Start without the process id): 0 or the errno.
    std::function<int(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& environment, bool newSession, bool searchPath)>
        startProcess;
    // The restart interval's unit: a minute, unless the test-only variable
    // HALVANE_TEST_RESTART_MINUTE_MS shortens it.
    std::chrono::milliseconds minute{60000};
};

tCmdEnvironment DefaultCmdEnvironment();
