// CSharedMemory: the session registry file, its line format and its locked changes.
#include "cli/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/files/file_system.h"
#include "cli/private_files.h"

namespace {

void TakeLock(int fd, int mode) {
    while (flock(fd, mode) != 0 && errno == EINTR) {
    }
}

// Releases the lock of one operation on the registry.
class Unlock {
public:
    explicit Unlock(int fd) : m_fd(fd) {}
    ~Unlock() { flock(m_fd, LOCK_UN); }
    Unlock(const Unlock&) = delete;
    Unlock& operator=(const Unlock&) = delete;

private:
    int m_fd;
};

// Leading decimal digits; none read as 0. Large numbers saturate rather than overflow.
unsigned long LeadingNumber(const std::wstring& text) {
    unsigned long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') break;
        value = value > 100000000UL ? value : value * 10 + unsigned(c - L'0');
    }
    return value;
}

}  // namespace

CSharedMemory::~CSharedMemory() {
    if (m_fd >= 0) close(m_fd);
}

bool CSharedMemory::init(const std::wstring& base, const std::wstring& relative) {
    if (m_fd >= 0) return true;
    m_error.clear();
    const std::wstring folder = base + L"/" + relative;
    if (!PlatformFileManager::DirEnsurePrivate(base, relative)) return false;
    std::string path;
    if (!PlatformFileManager::NativePath(folder + L"/" + kName, path)) path.clear();
    const int fd = OpenFile(folder);
    if (fd < 0) return false;
    m_fd = fd;
    m_base = base;
    m_relative = relative;
    m_path = path;
    return true;
}

int CSharedMemory::OpenFile(const std::wstring& folder) {
    // Created without truncation: two processes that find the file gone at once make and open one file.
    const int fd = PrivateFiles::OpenPrivateFile(folder + L"/" + kName, O_RDWR, true);
    if (fd < 0) {
        m_error = L"The session registry in " + folder + L" cannot be opened, or another user can reach it.";
        return -1;
    }
    struct stat st;
    // Sizing never shortens: a file another process has written meanwhile keeps its text.
    if (fstat(fd, &st) != 0 || (st.st_size < off_t(kSize) && ftruncate(fd, kSize) != 0)) {
        m_error = L"The session registry cannot be sized.";
        close(fd);
        return -1;
    }
    return fd;
}

bool CSharedMemory::IsCurrent() const {
    struct stat open, named;
    return fstat(m_fd, &open) == 0 && open.st_nlink > 0 && !m_path.empty() && lstat(m_path.c_str(), &named) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

void CSharedMemory::LockCurrent(int mode) {
    // The path may change again while the lock is awaited, so the check is made again under it; a
    // path that keeps changing gets a few tries, then the lock of the file at hand.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!IsCurrent()) {
            // The folders may have gone with the file, up to the maker's: made again as init made them.
            if (!PlatformFileManager::DirEnsurePrivate(m_base, m_relative)) break;
            const int fd = OpenFile(m_base + L"/" + m_relative);
            if (fd < 0) break;  // kept on the file it has; the next operation tries again
            close(m_fd);
            m_fd = fd;
        }
        TakeLock(m_fd, mode);
        if (IsCurrent()) return;
        flock(m_fd, LOCK_UN);
    }
    TakeLock(m_fd, mode);
}

std::list<EntryType> CSharedMemory::Parse(const std::wstring& text) {
    std::list<EntryType> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 1;
        const size_t hash = line.find(L'#');
        if (line.empty() || hash == std::wstring::npos) continue;
        EntryType entry;
        entry.strKey = line.substr(0, hash);
        const std::wstring rest = line.substr(hash + 1);
        const size_t colon = rest.find(L':');
        if (colon != std::wstring::npos) {
            entry.strValue = rest.substr(0, colon);
            uint8_t* fields[] = {&entry.cmdSequence, &entry.stopRequested, &entry.dvrStart, &entry.dvrStop,
                                 &entry.dvrState};
            size_t at = colon + 1;
            for (int i = 0; i < 5 && at <= rest.size(); ++i) {
                size_t next = rest.find(L':', at);
                if (next == std::wstring::npos) next = rest.size();
                const unsigned long number = LeadingNumber(rest.substr(at, next - at));
                *fields[i] = i == 0 ? uint8_t(number & 0xFF) : uint8_t(number != 0);
                at = next + 1;
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::wstring CSharedMemory::Format(const std::list<EntryType>& entries) {
    std::wstring text;
    for (const EntryType& e : entries) {
        text += e.strKey + L"#" + e.strValue + L":" + std::to_wstring(e.cmdSequence) + L":" +
                std::to_wstring(e.stopRequested) + L":" + std::to_wstring(e.dvrStart) + L":" +
                std::to_wstring(e.dvrStop) + L":" + std::to_wstring(e.dvrState) + L"\n";
    }
    return text;
}

void CSharedMemory::ReadFromShrdMemToMap() {
    m_entries.clear();
    if (m_fd < 0) return;
    // The file is read, never touched through a mapping: any process of the user may shorten it,
    // and a mapped page past its end would kill this one. A short file reads as empty.
    struct stat st;
    if (fstat(m_fd, &st) != 0 || st.st_size < off_t(kSize)) return;
    std::vector<wchar_t> text(kMaxCharacters + 1, 0);
    const size_t bytes = kMaxCharacters * sizeof(wchar_t);
    ssize_t got;
    do {
        got = pread(m_fd, text.data(), bytes, 0);
    } while (got < 0 && errno == EINTR);
    if (got != ssize_t(bytes)) return;
    size_t length = 0;
    while (length < kMaxCharacters && text[length] != 0) ++length;
    m_entries = Parse(std::wstring(text.data(), length));
}

bool CSharedMemory::WriteFromMapToShrdMem() {
    if (m_fd < 0) return false;
    const std::wstring text = Format(m_entries);
    if (text.size() > kMaxCharacters) return false;
    // The whole block every time, so a file someone shortened regains its size.
    std::vector<wchar_t> block(kSize / sizeof(wchar_t), 0);
    std::copy(text.begin(), text.end(), block.begin());
    const char* p = reinterpret_cast<const char*>(block.data());
    size_t done = 0;
    while (done < kSize) {
        const ssize_t n = pwrite(m_fd, p + done, kSize - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool CSharedMemory::Change(const std::function<bool(std::list<EntryType>&)>& change) {
    if (m_fd < 0) return false;
    LockCurrent(LOCK_EX);
    const Unlock unlock(m_fd);
    ReadFromShrdMemToMap();
    if (!change(m_entries)) return false;
    return WriteFromMapToShrdMem();
}

bool CSharedMemory::AddToSharedMemory(EntryType entry) {
    return Change([&](std::list<EntryType>& entries) {
        for (const auto& e : entries)
            if (e.strKey == entry.strKey) return false;
        entries.push_back(entry);
        return true;
    });
}

bool CSharedMemory::DeleteEntryOfKey(const std::wstring& key) {
    return Change([&](std::list<EntryType>& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->strKey == key) {
                entries.erase(it);
                return true;
            }
        }
        return false;
    });
}

bool CSharedMemory::FindValueOfKey(const std::wstring& key, EntryType& entry) {
    if (m_fd < 0) return false;
    LockCurrent(LOCK_SH);
    const Unlock unlock(m_fd);
    ReadFromShrdMemToMap();
    for (const auto& e : m_entries) {
        if (e.strKey == key) {
            entry = e;
            return true;
        }
    }
    return false;
}

bool CSharedMemory::GetNextKeyValue(int position, std::wstring& key, std::wstring& value) {
    if (m_fd < 0 || position < 0) return false;
    LockCurrent(LOCK_SH);
    const Unlock unlock(m_fd);
    ReadFromShrdMemToMap();
    if (size_t(position) >= m_entries.size()) return false;
    auto it = m_entries.begin();
    std::advance(it, position);
    key = it->strKey;
    value = it->strValue;
    return true;
}

std::wstring CSharedMemory::GetEntriesString() {
    if (m_fd < 0) return {};
    LockCurrent(LOCK_SH);
    const Unlock unlock(m_fd);
    ReadFromShrdMemToMap();
    std::wstring text;
    for (const auto& e : m_entries) text += e.strKey + L"\n";
    return text;
}
