// Corvane and the session registry: a session's own line, the stop and DVR commands other
// invocations leave in it, and the session's once-a-second look at its line.
#include <algorithm>

#include "base/files/file_system.h"
#include "cli/process_liveness.h"
#include "cli/private_files.h"
#include "cli/session_id.h"
#include "cli/tidewell_cmd.h"
#include "settings/tidewell_utils.h"

namespace {

using WString = CTidewellCmd::WString;

// This process's line for session `id`, `own` the value of this process's lines. Another process
// may hold a line of the same id: one that registered while this one could not keep its line in a
// registry that was removed.
bool IsOwnLine(const EntryType& e, const WString& id, const std::wstring& own) {
    return e.strKey == id && NameOneProcess(e.strValue, own);
}

// Whether a stop command was left in a line this process kept across its restart.
bool StopLeftInKeptEntries(const std::list<EntryType>& entries, const std::wstring& own) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const EntryType& e) { return NameOneProcess(e.strValue, own) && e.stopRequested != 0; });
}

// Takes the lines this process kept across its restart out of `entries`; true where there was one.
bool RemoveKeptEntries(std::list<EntryType>& entries, const std::wstring& own) {
    const size_t before = entries.size();
    entries.remove_if([&](const EntryType& e) { return NameOneProcess(e.strValue, own); });
    return entries.size() != before;
}

// Opens `registry` where every Corvane process meets; false where it cannot be opened.
bool InitRegistry(CSharedMemory& registry) {
    std::wstring base;
    return PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(base, true) &&
           registry.init(base, TidewellUtils::ProductTmpFolder());
}

}  // namespace

HRESULT CTidewellCmd::GetUniqueIdentifier(WString& id) const {
    const tCmdSessionValues& v = m_values;
    const WString stream = m_streamNames.empty() ? WString() : m_streamNames.front();
    const WString file = m_fileNames.empty() ? WString() : m_fileNames.front();
    return SessionId::Make(v.streamEnabled, v.primaryUrl, stream, v.fileEnabled, file, m_moviesFolder, id) ? 0 : kFail;
}

bool CTidewellCmd::OpenRegistry() {
    if (m_registry.IsInitialized() || InitRegistry(m_registry)) return true;
    if (!m_registry.ErrorText().empty()) WriteConsole(m_registry.ErrorText() + L"\n");
    ReportRefusedFolders();
    LogString(L"Unable to initialize Shared Memory.");
    return false;
}

HRESULT CTidewellCmd::RegisterAppShrdMem() {
    if (!OpenRegistry()) return 1;
    WString id;
    if (FAILED(GetUniqueIdentifier(id))) {
        LogString(L"GetUniqueIdentifier Failed!");
        return kFail;
    }
    // After a restart, the lines of this process are its previous image's: this session takes their
    // place, with its DVR state afresh, unless a stop command was left there meanwhile.
    const bool restarted = m_keptLines.load();
    const std::wstring own = ThisProcessValue();
    bool stopLeft = false, refused = false;
    m_lineHolder.clear();
    const bool written = m_registry.Change([&](std::list<EntryType>& entries) {
        stopLeft = restarted && StopLeftInKeptEntries(entries, own);
        const bool removed = restarted && RemoveKeptEntries(entries, own);
        if (stopLeft) return removed;
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->strKey != id) continue;
            // The line of a session that still runs (or might) is not ours to take.
            const eLiveness state = LivenessOf(it->strValue);
            if (state == eLiveness::kItsProcessRuns || state == eLiveness::kUnknownName) {
                refused = true;
                m_lineHolder = it->strValue;
                return removed;
            }
            entries.erase(it);
            break;
        }
        entries.push_back(EntryType{id, own});
        return true;
    });
    if (written) m_keptLines = false;
    if (stopLeft) return kStoppedBeforeStart;
    return written && !refused ? 0 : kFail;
}

bool CTidewellCmd::LineHeldByRestartedParent() const {
    return m_restartedParent && !m_lineHolder.empty() && NamesParentProcess(m_lineHolder);
}

HRESULT CTidewellCmd::UnregisterAppShrdMem() {
    if (!m_registry.IsInitialized()) return 0;
    WString id;
    if (FAILED(GetUniqueIdentifier(id))) {
        LogString(L"GetUniqueIdentifier Failed!\n");
        return kFail;
    }
    const std::wstring own = ThisProcessValue();
    const bool deleted = m_registry.Change([&](std::list<EntryType>& entries) {
        const size_t before = entries.size();
        entries.remove_if([&](const EntryType& e) { return IsOwnLine(e, id, own); });
        return entries.size() != before;
    });
    if (!deleted) {
        LogString(L"UnregisterAppShrdMem Failed!\n");
        return kFail;
    }
    return 0;
}

HRESULT CTidewellCmd::RemoveStaleShrdMemEnties() {
    if (!OpenRegistry()) return 1;
    m_registry.Change([](std::list<EntryType>& entries) {
        const size_t before = entries.size();
        entries.remove_if([](const EntryType& e) {
            const eLiveness state = LivenessOf(e.strValue);
            return state == eLiveness::kDead || state == eLiveness::kOtherProgram;
        });
        return entries.size() != before;
    });
    return 0;
}

void CTidewellCmd::RemoveKeptLines(CSharedMemory& registry) {
    if (!registry.IsInitialized() && !InitRegistry(registry)) return;
    const std::wstring own = ThisProcessValue();
    registry.Change([&](std::list<EntryType>& entries) { return RemoveKeptEntries(entries, own); });
}

bool CTidewellCmd::RemoveKeptLinesIfStopped(CSharedMemory& registry) {
    if (!registry.IsInitialized() && !InitRegistry(registry)) return false;
    const std::wstring own = ThisProcessValue();
    bool stopLeft = false;
    registry.Change([&](std::list<EntryType>& entries) {
        stopLeft = StopLeftInKeptEntries(entries, own);
        return stopLeft && RemoveKeptEntries(entries, own);
    });
    return stopLeft;
}

void CTidewellCmd::ListRunningSessions() {
    const std::wstring keys = m_registry.GetEntriesString();
    if (keys.empty())
        LogString(L"No KAZE process is running.\n");
    else
        LogString(L"All running KAZE sessions are:\n" + keys);
}

// Changes the lines of the session `typed` names, on behalf of "/s" and the DVR commands. 0 with
// the message written, or the failure when the lines could not be replaced.
HRESULT CTidewellCmd::ChangeSessionLine(const WString& typed, const std::function<void(EntryType&)>& change,
                                        const WString& success) {
    if (!OpenRegistry()) return 1;
    if (typed.empty()) {
        ListRunningSessions();
        return 0;
    }
    WString key;
    bool found = false;
    const bool changed = SessionId::KeyOfTypedId(typed, m_moviesFolder, key) &&
                         m_registry.Change([&](std::list<EntryType>& entries) {
                             std::list<EntryType> changedLines;
                             for (auto it = entries.begin(); it != entries.end();) {
                                 if (it->strKey != key) {
                                     ++it;
                                     continue;
                                 }
                                 // A changed line goes to the end, as a delete and an add.
                                 change(*it);
                                 changedLines.splice(changedLines.end(), entries, it++);
                             }
                             found = !changedLines.empty();
                             entries.splice(entries.end(), changedLines);
                             return found;
                         });
    if (!found) {
        LogString(L"KAZE with provided Unique Identifier not running.");
        ListRunningSessions();
        return 0;
    }
    if (!changed) return kFail;
    LogString(success);
    return 0;
}

HRESULT CTidewellCmd::StopRunningTOLVProcess() {
    return ChangeSessionLine(m_params.strStopId, [](EntryType& e) { e.stopRequested = 1; }, L"Stop command send to KAZE.\n");
}

HRESULT CTidewellCmd::SendDVRCmdToKAZE(bool start, bool stop, bool state) {
    const WString& typed = m_params.bDVRStart  ? m_params.strDVRStartId
                           : m_params.bDVRStop ? m_params.strDVRStopId
                                               : m_params.strDVRStateId;
    const wchar_t* success = m_params.bDVRStart  ? L"DVR Start command send to KAZE.\n"
                             : m_params.bDVRStop ? L"DVR Stop command send to KAZE.\n"
                                                 : L"DVR State command send to KAZE.\n";
    const HRESULT hr = ChangeSessionLine(
        typed,
        [&](EntryType& e) {
            if (e.cmdSequence == 0 || e.cmdSequence == 2)
                e.cmdSequence = 1;
            else if (e.cmdSequence == 1)
                e.cmdSequence = 2;
            e.dvrStart = start;
            e.dvrStop = stop;
            e.dvrState = state;
        },
        success);
    return hr == kFail ? 0 : hr;
}

bool CTidewellCmd::ReadOwnLine(EntryType& entry) {
    WString id;
    if (FAILED(GetUniqueIdentifier(id))) return false;
    const std::wstring own = ThisProcessValue();
    bool found = false;
    m_registry.Change([&](std::list<EntryType>& entries) {
        for (const EntryType& e : entries) {
            if (!IsOwnLine(e, id, own)) continue;
            entry = e;
            found = true;
            return false;  // nothing to write
        }
        // The line went while the session runs (a registry someone shortened or emptied, or one
        // removed or replaced, which the registry has opened again): without it no "/s" finds the
        // session and a second session could take its id, so it is written again, also beside the
        // line of a session that took the id meanwhile. It carries the DVR sequence last acted on,
        // so the next command, which moves the sequence on, is seen as new.
        entry = EntryType{id, own, m_lastCmdSequence};
        entries.push_back(entry);
        found = true;
        return true;
    });
    return found;
}

bool CTidewellCmd::IsStopOperation() {
    EntryType entry;
    return ReadOwnLine(entry) && entry.stopRequested != 0;
}

bool CTidewellCmd::IsDVRCmdIssued(bool& start, bool& stop, bool& state) {
    start = stop = state = false;
    EntryType entry;
    if (!ReadOwnLine(entry)) return false;
    if (entry.cmdSequence == 0 || entry.cmdSequence == m_lastCmdSequence) return false;
    start = entry.dvrStart != 0;
    stop = entry.dvrStop != 0;
    state = entry.dvrState != 0;
    m_lastCmdSequence = entry.cmdSequence;
    return true;
}

HRESULT CTidewellCmd::SendDVRInfo(bool start, bool stop) {
    if (!m_values.streamEnabled) {
        LogString(L"Streaming to Orvo is disabled. Requested DVR operation will not be performed.");
        return kFail;
    }
    if (!start && !stop) return 0;
    TWCore::tTidewellCoreConfig::tDVRInfo record{};
    record.startRecNow = start;
    record.stopRecNow = !start;
    record.startRec = -1;
    record.stopRec = -1;
    record.append = !m_firstDvrCommand;
    if (m_pCore == nullptr) return 0;
    if (start) {
        LogString(L"Start DVR command received");
        CheckIfStreamHasMP4Prefix();
        UsageEvent("During_Encoding", "DVR", "DVR_Record");
    } else {
        LogString(L"Stop DVR command received");
        UsageEvent("During_Encoding", "DVR", "DVR_Pause");
    }
    m_pCore->TWDynamicRequest(8, &record);
    m_firstDvrCommand = false;
    return 0;
}

HRESULT CTidewellCmd::GetDVRInfo() {
    LogString(L"Get DVR State command received");
    if (m_pCore != nullptr) m_pCore->TWDynamicRequest(9, nullptr);
    return 0;
}

bool CTidewellCmd::PollRegistry() {
    if (!m_registry.IsInitialized()) return false;
    bool start = false, stop = false, state = false;
    if (IsDVRCmdIssued(start, stop, state)) {
        if (start || stop)
            SendDVRInfo(start, stop);
        else if (state)
            GetDVRInfo();
    }
    return IsStopOperation();
}

void CTidewellCmd::ClearFirstDvrCommand() { m_firstDvrCommand = false; }
