// The session log file: moving an older log aside, exclusive creation, UTF-16 writing.
#include "settings/log_file.h"

#include "base/file_system.h"
#include "base/text_conversion.h"

namespace {

// The path with ".n" inserted before the last "." of its file name, or appended without one.
std::wstring numbered(const std::wstring& path, unsigned n) {
    const size_t slash = path.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const size_t dot = path.rfind(L'.');
    const std::wstring number = L"." + std::to_wstring(n);
    if (dot == std::wstring::npos || dot < start) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

}  // namespace

CLogFile::CLogFile() : m_rename(&PlatformFileManager::FileRename) {}

CLogFile::CLogFile(RenameFunction rename) : m_rename(std::move(rename)) {}

CLogFile::~CLogFile() = default;

bool CLogFile::Open(const std::wstring& path, std::wstring& notice) {
    std::wstring target = path;
    // Only an older log (or a link, which is renamed, not followed) is moved aside: a device or a
    // FIFO at the name is left alone.
    if (!path.empty() && PlatformFileManager::FileExists(path) && !PlatformFileManager::FileIsRegularOrLink(path))
        return false;
    if (!path.empty() && PlatformFileManager::FileExists(path)) {
        std::wstring candidate;
        for (unsigned n = 0;; ++n) {
            candidate = numbered(path, n);
            if (!PlatformFileManager::FileExists(candidate)) break;
        }
        if (m_rename(candidate, path)) {
            notice = L"Renaming existing file from " + path + L" to " + candidate;
        } else {
            notice = L"File " + path + L" is used by another process. " + L"Writing logs in file " + candidate;
            target = candidate;
        }
    }
    if (target.empty()) return false;
    m_pFile.reset(PlatformFileManager::FileCreateNew(target));
    m_bOpen = m_pFile != nullptr;
    return m_bOpen;
}

void CLogFile::Write(const std::wstring& text) {
    if (!m_bOpen || !m_pFile) return;
    const std::string bytes = PlatformStringConversion::UTF32ToUTF16LEBytes(text);
    m_pFile->Write(bytes.data(), static_cast<unsigned long>(bytes.size()));
}

void CLogFile::Close() {
    if (!m_bOpen || !m_pFile) return;
    m_pFile.reset();
    m_bOpen = false;
}
