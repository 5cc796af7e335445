// CLaunchHelp: opens the product's help through the help client, a library loaded by path from the
// installation's Frameworks/ folder, on a thread of its own, so the window never waits for it.
//
// Contract
// - Owned by the application object for its whole life; Launch() runs on the UI thread: it waits
//   for a previous pass to end (Close) and starts a new one, so at most one pass runs at a time.
// - ThreadProc runs on the launcher's thread and touches no UI object: any failure (no trusted
//   library, a missing entry, an entry answering non-zero) ends in one call of the failure
//   function, which the application binds to a post of its message box to the UI thread.
// - The library is loaded only from Frameworks/ of the installation, when it is a regular file
//   owned by root or the running user and writable by nobody else, with every symbol bound at load
//   and kept local; it is unloaded at the end of every pass.
#pragma once

#include <functional>
#include <string>

#include "base/threads/thread.h"

class CLaunchHelp : public kaze::OS::Thread {
public:
    using Failure = std::function<void(const std::wstring& title, const std::wstring& text)>;

    // `installationFolder` as UTF-8; empty asks the platform for the folder above the program's.
    CLaunchHelp(std::string installationFolder, Failure failure);
    ~CLaunchHelp() override;

    void Launch();

    static std::wstring FailureTitle();
    static std::wstring FailureText();

protected:
    unsigned int ThreadProc() override;

private:
    bool ShowHome();

    const std::string m_installationFolder;
    const Failure m_failure;
};
