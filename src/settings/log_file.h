// CLogFile: the session log of a front end, a UTF-16 little-endian file (no byte-order mark) that
// receives the header block and then the lines the front end composes.
//
// Contract
// - Owned by one front end, which serialises Open, Write and Close; no lock of its own.
// - Open moves an older file of the same name aside to the first free ".n" name (the number goes
//   into the file name only), never replacing anything, and creates the new log exclusively,
//   without following a link, readable by its owner only. When the older file cannot be moved, the
//   new log takes the numbered name and the older file stays untouched; the notice says which.
//   A name another session takes meanwhile (two started within one second share it) sends the new
//   log to the next free numbered name with the same notice: Open fails only where no log can be
//   made at all.
// - Write appends the text as given (the caller adds time stamps, and line ends as Line makes
//   them); before Open or after Close it does nothing. Write errors are not reported. The
//   destructor closes the file, unless it was shared (SharedFile): the last holder closes it, and
//   writes to it with WriteTo.
// - A log line is written exactly as given: masking secrets is the callers' concern.
#pragma once

#include <functional>
#include <memory>
#include <string>

class ITWFileReadWrite;

class CLogFile {
public:
    // Moves the item at the second path to the name of the first, never replacing one; the file
    // manager's rename unless a test needs a rename that fails.
    using RenameFunction = std::function<bool(const std::wstring& newPath, const std::wstring& existingPath)>;

    CLogFile();
    explicit CLogFile(RenameFunction rename);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // True when the log is open; `notice` is set only when an older file of the name was found.
    bool Open(const std::wstring& path, std::wstring& notice);
    void Write(const std::wstring& text);
    void Close();

    // `text` as a line of the log: every line end in it CR LF, and one at its end.
    static std::wstring Line(const std::wstring& text);
    // Appends `text` to `file`, encoded as the log is: for a holder of the shared file.
    static void WriteTo(ITWFileReadWrite& file, const std::wstring& text);

    bool IsOpen() const { return m_bOpen; }
    // The open file, for the header block; null when closed.
    ITWFileReadWrite* File() const { return m_pFile.get(); }
    // The open file, kept open by the holder past Close, for a line that comes after the front end
    // has closed its log (a scheduled restart's failed exec); null when closed. The holder writes
    // only once this object no longer does.
    std::shared_ptr<ITWFileReadWrite> SharedFile() const { return m_pFile; }

private:
    RenameFunction m_rename;
    std::shared_ptr<ITWFileReadWrite> m_pFile;
    bool m_bOpen = false;
};
