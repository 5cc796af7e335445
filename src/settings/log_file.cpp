// The session log file: moving an older log aside, exclusive creation, UTF-16 writing.
#include "settings/log_file.h"

#include <cerrno>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"

namespace {

// Names taken one after another by other sessions before this one gives up.
constexpr int kMaxCreateAttempts = 100;

// The path with ".n" inserted before the last "." of its file name, or appended without one.
std::wstring numbered(const std::wstring& path, unsigned n) {
    const size_t slash = path.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    const std::wstring number = L"." + std::to_wstring(n);
    if (dot == std::wstring::npos || dot < start) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// The first numbered name from `next` on that no item holds; `next` moves past it.
std::wstring takeFreeNumber(const std::wstring& path, unsigned& next) {
    while (PlatformFileManager::FileExists(numbered(path, next))) ++next;
    return numbered(path, next++);
}

}  // namespace

CLogFile::CLogFile() : m_rename(&PlatformFileManager::FileRename) {}

CLogFile::CLogFile(RenameFunction rename) : m_rename(std::move(rename)) {}

CLogFile::~CLogFile() = default;

bool CLogFile::Open(const std::wstring& path, std::wstring& notice) {
    if (path.empty()) return false;
    // Only an older log (or a link, which is renamed, not followed) is moved aside: a device or a
    // FIFO at the name is left alone.
    if (PlatformFileManager::FileIsOther(path)) return false;
    // Sessions started in the same second share the log's name, so another one may move or take
    // any name between our look and our use of it: a name found taken is passed by, never a reason
    // to fail.
    const auto usedByAnother = [&](const std::wstring& candidate) {
        notice = L"File " + path + L" is used by another process. " + L"Writing logs in file " + candidate;
    };
    std::wstring target = path;
    unsigned next = 0;  // the numbers below it are known taken
    while (PlatformFileManager::FileExists(path)) {
        const std::wstring candidate = takeFreeNumber(path, next);
        if (m_rename(candidate, path)) {
            notice = L"Renaming existing file from " + path + L" to " + candidate;
            break;
        }
        if (!PlatformFileManager::FileExists(path)) break;  // moved aside by another: the name is free
        if (PlatformFileManager::FileExists(candidate)) continue;  // taken meanwhile
        usedByAnother(candidate);
        target = candidate;
        break;
    }
    for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
        errno = 0;
        m_pFile.reset(PlatformFileManager::FileCreateNew(target));
        // Only a taken name is passed by: anything else (no folder, no right to write) fails.
        if (m_pFile || errno != EEXIST) break;
        target = takeFreeNumber(path, next);
        usedByAnother(target);
    }
    m_bOpen = m_pFile != nullptr;
    return m_bOpen;
}

void CLogFile::Write(const std::wstring& text) {
    if (m_bOpen && m_pFile) WriteTo(*m_pFile, text);
}

std::wstring CLogFile::Line(const std::wstring& text) {
    std::wstring line;
    line.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) line.push_back(L'\r');
        line.push_back(text[i]);
    }
    return line + L"\r\n";
}

void CLogFile::WriteTo(ITWFileReadWrite& file, const std::wstring& text) {
    const std::string bytes = PlatformStringConversion::UTF32ToUTF16LEBytes(text);
    file.Write(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

void CLogFile::Close() {
    if (!m_bOpen || !m_pFile) return;
    m_pFile.reset();
    m_bOpen = false;
}
