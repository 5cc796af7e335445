// The help launcher's thread: load the help client, show the home page, unload it.
#include "desktop/shell/launch_help.h"

#include <dlfcn.h>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "base/files/trusted_library.h"
#include "platform/help_client/help_client.h"

CLaunchHelp::CLaunchHelp(std::string installationFolder, Failure failure)
    : kaze::OS::Thread(false), m_installationFolder(std::move(installationFolder)), m_failure(std::move(failure)) {}

// Closing here, before the members go, keeps a running pass from using the folder, the failure
// function or this class's ThreadProc after they are destroyed.
CLaunchHelp::~CLaunchHelp() { Close(); }

void CLaunchHelp::Launch() {
    Close();
    Start();
}

std::wstring CLaunchHelp::FailureTitle() { return L"Error opening help"; }

std::wstring CLaunchHelp::FailureText() {
    return L"Error encountered while opening help. Please check if " HALVANE_HELP_FRAMEWORK
           L" is present, your internet connection is working, or try re-installing the application";
}

// Each step runs only when the one before it succeeded, and false covers every failure alike, so
// ThreadProc has one result to report.
bool CLaunchHelp::ShowHome() {
    std::string folder = m_installationFolder;
    if (folder.empty()) {
        std::wstring installation;
        if (!PlatformFileManager::DirGetModuleDirPath(installation, true) ||
            !PlatformStringConversion::PlatformUTF32ToUTF8(installation, folder))
            return false;
    }
    const std::string frameworks = folder + "/Frameworks";
    const std::string path = PlatformLibrary::TrustedPath(
        frameworks, frameworks + "/" HALVANE_HELP_FRAMEWORK "/" HALVANE_HELP_LIBRARY);
    if (path.empty()) return false;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    using Initialize = int (*)(const char*, const char*, int);
    using PageCall = int (*)(const char*);
    auto initialize = reinterpret_cast<Initialize>(dlsym(library, "HelpClientInitialize"));
    // dlsym answers null for a missing entry, so each pointer is tested before its call; a null
    // one counts as a failure.
    bool shown = initialize && initialize("Halvane/3.1", "en_US", 1) == 0;
    if (shown) {
        auto validate = reinterpret_cast<PageCall>(dlsym(library, "HelpClientValidatePage"));
        shown = validate && validate(HALVANE_HELP_HOME_PAGE) == 0;
    }
    if (shown) {
        auto display = reinterpret_cast<PageCall>(dlsym(library, "HelpClientDisplayPage"));
        shown = display && display(HALVANE_HELP_HOME_PAGE) == 0;
    }
    // Reached on every path once the library is loaded. The entry pointers are dead after this
    // line; only the plain bool leaves.
    dlclose(library);
    return shown;
}

unsigned int CLaunchHelp::ThreadProc() {
    // An empty failure function is allowed: calling it would throw on this thread, so the failure
    // then passes silently.
    if (!ShowHome() && m_failure) m_failure(FailureTitle(), FailureText());
    return 0;
}
