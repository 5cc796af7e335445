// CSharedFile: the relaunch list "OsLaunch.dat", the command lines registered with "/r" that
// Relaunchor starts again after login: UTF-16LE lines of session id, "#" and the saved command
// line, each ending in a line feed. Corvane adds and removes lines; Relaunchor reads them.
//
// Contract
// - An object holds the lock "OsLaunchFile" from its construction to its destruction, so one
//   registration, unregistration or relaunch pass at a time reads and rewrites the list. The lock is
//   an flock on a close-on-exec lock file in the product's tmp folder (freed by the kernel when a
//   holder dies), counted per process so the same thread may take it again (Lock/Unlock). Objects
//   are used on one thread; a second thread that takes the lock waits for the first.
// - Every operation reads the whole file first: bytes, then text (a surrogate pair is never split),
//   then lines; empty lines are skipped. A line without "#" is an invalid entry: reading stops there
//   with an error text, and adds and deletes are refused, so the lines behind it are never lost.
// - The list belongs to its user alone: read only when it is a regular file (not a link) owned by
//   this user that no one else may open, rewritten whole through a 0600 temporary file renamed over
//   it, in a 0700 folder. A list that fails that test reads as an invalid one.
// - The authentication strings a registered line may hold are never printed from here.
#pragma once

#include <list>
#include <string>

class CSharedFile {
public:
    struct Entry {
        std::wstring key;
        std::wstring value;
    };

    CSharedFile();
    explicit CSharedFile(const std::wstring& path);
    ~CSharedFile();
    CSharedFile(const CSharedFile&) = delete;
    CSharedFile& operator=(const CSharedFile&) = delete;

    void Lock();
    void Unlock();

    // True when the list was read (or there is no file: the list is then left as it was).
    bool ReadFromFileToList(std::wstring& errorText);
    bool WriteFromListToFile();
    bool AddToFile(const std::wstring& key, const std::wstring& value);
    bool DeleteEntryOfKey(const std::wstring& key);
    bool FindValueOfKey(const std::wstring& key, std::wstring& value);
    bool GetNextKeyValue(int index, std::wstring& key, std::wstring& value, std::wstring& message);
    bool GetNextValue(int index, std::wstring& value, std::wstring& message);
    std::wstring GetEntriesString();

    const std::list<Entry>& Entries() const { return m_entries; }

    // "OsLaunch.dat" in the product's folder of the per-user state folder; with `create` the
    // folders are made private to the user. Empty when the folder is unknown.
    static std::wstring ListPath(bool create);

    // The lines as stored, and back.
    static std::string Encode(const std::list<Entry>& entries);
    static bool Decode(const std::string& bytes, std::list<Entry>& entries, size_t& invalidLine);

private:
    std::wstring m_path;
    std::list<Entry> m_entries;
    std::wstring m_errorText;
};
