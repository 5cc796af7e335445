// Corvane and the relaunch list: "/r" registers the session's command line for Relaunchor, "/u"
// removes a registration, and the login item follows whether anything is registered.
#include "base/files/file_system.h"
#include "cli/login_item.h"
#include "cli/session_id.h"
#include "cli/shared_file.h"
#include "cli/tidewell_cmd.h"

void CTidewellCmd::RegisterBeforeSession() {
    const tCmdSessionValues& v = m_values;
    m_streamNames.clear();
    m_fileNames.clear();
    if (v.streamEnabled) {
        WString first;
        switch (SessionId::FirstStreamName(v.streamName, TagValues(0), first)) {
            case SessionId::eFirstName::kEmptyList:
                LogString(L"Stream Name is empty. Cannot register for OS launch");
                return;
            case SessionId::eFirstName::kEmptyFirstName:
                LogString(L"First Stream Name is empty. Cannot register for OS launch");
                return;
            case SessionId::eFirstName::kOk:
                m_streamNames.push_back(first);
        }
    }
    if (v.fileEnabled) m_fileNames.push_back(SessionId::FirstFileName(v.filePath, TagValues(0)));
    LogString(SUCCEEDED(RegisterForOsLaunch()) ? L"Successfully registered for OS launch."
                                               : L"Failed to register for OS launch.");
}

HRESULT CTidewellCmd::RegisterForOsLaunch() {
    const std::wstring path = CSharedFile::ListPath(true);
    const bool made =
        !path.empty() && (PlatformFileManager::FileExists(path) || CSharedFile(path).WriteFromListToFile());
    // The list's folder, or its lock's, refused: named before the failure it causes.
    ReportRefusedFolders();
    if (!made) {
        LogString(L"File " + WString(path.empty() ? L"OSLaunch.dat" : path) + L" could't be created.\n");
        return kFail;
    }
    WString id;
    if (FAILED(GetUniqueIdentifier(id))) {
        LogString(L"GetUniqueIdentifier Failed!");
        return kFail;
    }
    if (!CSharedFile(path).AddToFile(id, m_savedCommandLine)) {
        LogString(L"Failed to Add entry in OSLaunch.dat file. This entry may already exist.\n");
        return kFail;
    }
    // An autostart folder refused is named: the session is registered, but no login will start it.
    if (!m_programFolder.empty() && !LoginItem::Ensure(m_programFolder + L"/relaunchor")) ReportRefusedFolders();
    return 0;
}

HRESULT CTidewellCmd::UnregisterForOsLaunch() {
    const std::wstring path = CSharedFile::ListPath(false);
    CSharedFile list(path);
    ReportRefusedFolders();
    const WString& typed = m_params.strUnregisterId;
    HRESULT result = 0;
    if (!typed.empty()) {
        if (path.empty() || !PlatformFileManager::FileExists(path)) {
            LogString(L"File OSLaunch.dat not found.\n");
            return kFail;
        }
        // A file session may be named by its file alone; a server id is looked up without user
        // information, as it was registered.
        WString key;
        if (!SessionId::KeyOfTypedId(typed, m_moviesFolder, key)) key = typed;
        if (list.DeleteEntryOfKey(key)) {
            LogString(L"Successfully unregistered.\n");
        } else {
            const std::wstring keys = list.GetEntriesString();
            if (keys.empty())
                LogString(L"No KAZE session is registered for OS Launch operation.\n");
            else
                LogString(L"KAZE with provided Unique Identifier not registered for OS Launch operation..\n"
                          L"All registered KAZE sessions are:\n" +
                          keys);
            result = kFail;
        }
    } else {
        const std::wstring keys = list.GetEntriesString();
        if (keys.empty())
            LogString(L"No KAZE session is registered for OS Launch.\n");
        else
            LogString(L"All registered KAZE sessions are:\n" + keys);
    }
    // Nothing left to relaunch: no login item either.
    std::wstring error;
    if (list.ReadFromFileToList(error) && list.Entries().empty()) LoginItem::Remove();
    return result;
}
