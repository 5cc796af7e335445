// CSharedFile: the relaunch list, its lock and its line format.
#include "cli/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/files/file_system.h"
#include "base/product/product_folder.h"
#include "base/text/text_conversion.h"
#include "cli/private_files.h"
#include "settings/tidewell_utils.h"

namespace {

// The lock "OsLaunchFile": in the process a recursive mutex and a count; between processes an flock
// taken by the first holder and released by the last.
struct OsLaunchLock {
    // Recursive because each CSharedFile takes the lock in its constructor, and one thread may
    // hold several such objects at once.
    std::recursive_mutex mutex;
    int count = 0;  // guarded by mutex
    int fd = -1;    // guarded by mutex

    void Lock() {
        mutex.lock();
        // Only the outermost holder takes the flock; nested calls just raise the count.
        if (count++ > 0) return;
        std::wstring base;
        const std::wstring tmp = TidewellUtils::ProductTmpFolder();
        if (PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(base, true) &&
            PlatformFileManager::DirEnsurePrivate(base, tmp))
            fd = PrivateFiles::OpenPrivateFile(base + L"/" + tmp + L"/OsLaunchFile", O_RDWR, true);
        // A signal can interrupt the wait for another process. That is not a lock gained, so the
        // call is repeated.
        if (fd >= 0)
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    void Unlock() {
        // The flock goes with the last holder, while the mutex is still held: count and fd must be
        // settled before another thread can enter Lock.
        if (--count == 0 && fd >= 0) {
            flock(fd, LOCK_UN);
            close(fd);
            fd = -1;
        }
        mutex.unlock();
    }
};

OsLaunchLock& TheLock() {
    // Created on first use and shared by all CSharedFile objects of the process, whatever path
    // they work on.
    static OsLaunchLock lock;
    return lock;
}

}  // namespace

// With create false nothing is made on disk and only the path is formed. An empty result means
// that the base folder or the private product folder could not be had.
std::wstring CSharedFile::ListPath(bool create) {
    std::wstring base;
    if (!PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(base, create)) return {};
    if (create && !PlatformFileManager::DirEnsurePrivate(base, kProductFolder)) return {};
    std::wstring path;
    TidewellUtils::GetOSLaunchFilePath(path, false);
    return path;
}

// The lock lasts as long as the object, so reading, changing and writing back form one step for
// other processes. They wait meanwhile, so keep such objects short-lived.
CSharedFile::CSharedFile() { Lock(); }

CSharedFile::CSharedFile(const std::wstring& path) : m_path(path) { Lock(); }

CSharedFile::~CSharedFile() { Unlock(); }

void CSharedFile::Lock() { TheLock().Lock(); }

void CSharedFile::Unlock() { TheLock().Unlock(); }

// Key "a" and value "b" become the line "a#b". A key must hold neither "#" nor a line feed, a
// value no line feed, or Decode would split the line elsewhere.
std::string CSharedFile::Encode(const std::list<Entry>& entries) {
    std::wstring text;
    for (const Entry& e : entries) text += e.key + L"#" + e.value + L"\n";
    return PlatformStringConversion::UTF32ToUTF16LEBytes(text);
}

bool CSharedFile::Decode(const std::string& bytes, std::list<Entry>& entries, size_t& invalidLine) {
    // The whole file is decoded at once, so no surrogate pair is ever cut in two.
    std::wstring text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    // Two bytes form one unit, low byte first; an odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned unit = b[i] | unsigned(b[i + 1]) << 8;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned low = b[i + 2] | unsigned(b[i + 3]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2
                // below skips the low half.
                text.push_back(wchar_t(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                i += 2;
                continue;
            }
        }
        // A surrogate without its partner becomes the replacement character, so it costs one
        // character and not the whole list.
        text.push_back(unit >= 0xD800 && unit <= 0xDFFF ? L'\uFFFD' : wchar_t(unit));
    }
    entries.clear();
    size_t start = 0, line = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        // The last line may lack its line feed.
        if (end == std::wstring::npos) end = text.size();
        const std::wstring piece = text.substr(start, end - start);
        start = end + 1;
        // Empty lines are skipped before the count, so invalidLine numbers only lines with
        // content.
        if (piece.empty()) continue;
        ++line;
        // The first "#" divides the line: "k#a#b" has key "k" and value "a#b". On a line without
        // one, decoding stops, but the entries before it stay in the list.
        const size_t hash = piece.find(L'#');
        if (hash == std::wstring::npos) {
            invalidLine = line;
            return false;
        }
        entries.push_back({piece.substr(0, hash), piece.substr(hash + 1)});
    }
    return true;
}

bool CSharedFile::ReadFromFileToList(std::wstring& errorText) {
    m_errorText.clear();
    std::string native;
    struct stat st;
    // A missing file counts as success, which lets AddToFile create the first list. lstat looks at
    // a link itself, so a dangling link is not mistaken for a missing file.
    if (!PlatformFileManager::NativePath(m_path, native) || (lstat(native.c_str(), &st) != 0 && errno == ENOENT))
        return true;
    const int fd = PrivateFiles::OpenPrivateFile(m_path, O_RDONLY, false);
    if (fd < 0) {
        // Lookups ignore the return value, so the entries of an earlier read must go as well.
        m_entries.clear();
        m_errorText = L"File " + m_path + L" can be reached by other users; its entries are not used.\n";
        errorText += m_errorText;
        return false;
    }
    std::string bytes;
    char chunk[1024];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(chunk, size_t(n));
    }
    close(fd);
    size_t invalidLine = 0;
    if (!Decode(bytes, m_entries, invalidLine)) {
        m_errorText = L"File " + m_path + L" contains invalid entry.\n";
        errorText += m_errorText;
        return false;
    }
    return true;
}

bool CSharedFile::WriteFromListToFile() {
    // Written beside the list and renamed over it, so a reader never sees half a list.
    const std::string bytes = Encode(m_entries);
    return PlatformFileManager::FileSave(m_path, eSavePrivateFile, [&bytes](ITWFileReadWrite& file) {
        // An empty list is saved as an empty file, without a write of zero bytes.
        return bytes.empty() || file.Write(bytes.data(), static_cast<unsigned long>(bytes.size()));
    });
}

bool CSharedFile::AddToFile(const std::wstring& key, const std::wstring& value) {
    std::wstring error;
    // An unreadable list is never rewritten: after an invalid line m_entries holds only the part
    // before it, and saving that would lose the rest. A key already present keeps its value.
    if (!ReadFromFileToList(error)) return false;
    for (const Entry& e : m_entries)
        if (e.key == key) return false;
    m_entries.push_back({key, value});
    return WriteFromListToFile();
}

bool CSharedFile::DeleteEntryOfKey(const std::wstring& key) {
    std::wstring error;
    if (!ReadFromFileToList(error)) return false;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->key == key) {
            m_entries.erase(it);
            return WriteFromListToFile();
        }
    }
    return false;
}

bool CSharedFile::FindValueOfKey(const std::wstring& key, std::wstring& value) {
    std::wstring error;
    // The result is ignored on purpose: entries ahead of an invalid line can still be found.
    ReadFromFileToList(error);
    for (const Entry& e : m_entries) {
        if (e.key == key) {
            value = e.value;
            return true;
        }
    }
    return false;
}

bool CSharedFile::GetNextKeyValue(int index, std::wstring& key, std::wstring& value, std::wstring& message) {
    if (index < 0) return false;
    std::wstring error;
    // The list is read anew on each call, so a caller stepping through the indexes should keep one
    // object, and with it the lock, to have them stay put.
    const bool read = ReadFromFileToList(error);
    if (size_t(index) < m_entries.size()) {
        auto it = m_entries.begin();
        std::advance(it, index);
        key = it->key;
        value = it->value;
        return true;
    }
    // Past the end of a readable, filled list the message is left untouched, which tells a normal
    // end from a failure or an empty list.
    if (!read)
        message = m_errorText;
    else if (m_entries.empty())
        message = L"No entry found.\n";
    return false;
}

bool CSharedFile::GetNextValue(int index, std::wstring& value, std::wstring& message) {
    std::wstring key;
    return GetNextKeyValue(index, key, value, message);
}

std::wstring CSharedFile::GetEntriesString() {
    std::wstring error;
    ReadFromFileToList(error);
    std::wstring keys;
    for (const Entry& e : m_entries) keys += e.key + L"\n";
    return keys;
}
