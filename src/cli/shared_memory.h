// CSharedMemory: the registry of running Corvane sessions, one line per session in a small file
// shared by every Corvane process of the user: session id, the session's process (its id and
// start, see process_liveness.h), the DVR command sequence and four flags (stop, DVR start, DVR
// stop, DVR state). A second invocation leaves a stop
// request or a DVR command in a session's line; the session reads its line once a second.
//
// Contract
// - One object per process, used by one thread at a time (no lock of its own in the process).
// - The file is "KAZEMappingObject" in the folder given to init (the product's "tmp" folder,
//   `relative` to the per-user state folder `base`), 8192 bytes: UTF-32 little-endian text of at
//   most 2047 characters and a zero, lines "%ls#%ls:%d:%d:%d:%d:%d\n". It belongs to its user
//   alone: created 0600 in 0700 folders, never through a link; one another user owns or can open is
//   refused.
// - Between processes every change is a read of the whole text, the change and a write of the whole
//   text under an exclusive flock of the file; reads take a shared one. A change whose text would
//   not fit is refused and writes nothing. Every operation reads the text afresh.
// - The text is read and written with pread and pwrite, never through a mapping, so a file that
//   another process shortened cannot fault this one: a short file reads as empty, and the next
//   change writes the whole 8192 bytes again.
// - Every operation works on the file the registry's path names at that moment. A file removed or
//   replaced since it was opened (the folder is a "tmp" folder that cleaners visit) is opened again
//   first: every folder below `base` is made again if it went (0700, as at first; a folder, or
//   one a link leads to, that another user owns or may write is refused), the file opened or else
//   created (0600, never truncated, so processes that find it gone at once share the one file they
//   make); the check is made again under the lock. A replacement that is not private is not opened: the
//   registry stays on the file it had, and tries again at the next operation.
// - init never removes the file: a failure to open leaves every other session's line in place.
// - The destructor closes the file; the file stays for the other sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

struct EntryType {
    std::wstring strKey;
    std::wstring strValue;
    uint8_t cmdSequence = 0;
    uint8_t stopRequested = 0;
    uint8_t dvrStart = 0;
    uint8_t dvrStop = 0;
    uint8_t dvrState = 0;
};

class CSharedMemory {
public:
    static constexpr size_t kSize = 8192;
    static constexpr size_t kMaxCharacters = kSize / 4 - 1;
    static constexpr const wchar_t* kName = L"KAZEMappingObject";

    CSharedMemory() = default;
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Makes the private folders `relative` under `base` (DirEnsurePrivate) and opens or creates the
    // registry in the last; true at once when already open. On failure a later call tries again;
    // ErrorText() tells why when the file (not its folders) failed.
    bool init(const std::wstring& base, const std::wstring& relative);
    bool IsInitialized() const { return m_fd >= 0; }
    const std::wstring& ErrorText() const { return m_error; }

    bool AddToSharedMemory(EntryType entry);
    bool DeleteEntryOfKey(const std::wstring& key);
    bool FindValueOfKey(const std::wstring& key, EntryType& entry);
    bool GetNextKeyValue(int position, std::wstring& key, std::wstring& value);
    std::wstring GetEntriesString();

    // One read-change-write under the exclusive lock: `change` edits the list and answers whether
    // to write it back. False when the registry is not open, `change` declined, or the new text
    // would not fit (then nothing is written).
    bool Change(const std::function<bool(std::list<EntryType>&)>& change);

    // The text to list and back, as the lines are stored.
    static std::list<EntryType> Parse(const std::wstring& text);
    static std::wstring Format(const std::list<EntryType>& entries);

private:
    void ReadFromShrdMemToMap();
    bool WriteFromMapToShrdMem();
    // Opens or creates the registry file in `folder` and sizes it; -1 with m_error set on failure.
    int OpenFile(const std::wstring& folder);
    // True while the open file is the one the path names (not removed, not replaced).
    bool IsCurrent() const;
    // Takes flock `mode` on the file the path names now, opening it again first when the open one
    // was removed or replaced; the caller releases it.
    void LockCurrent(int mode);

    int m_fd = -1;
    std::wstring m_base, m_relative;  // the registry's folder is m_base/m_relative
    std::string m_path;  // the file's native path, for the identity check
    std::list<EntryType> m_entries;  // the working copy, read afresh by every operation
    std::wstring m_error;
};
