// The engine's file operations: a new output file per stream (an older file of that name moved
// aside first) and the end of file writing.
#include "engine/core/tidewell_core.h"

#include "base/system/assertion.h"
#include "base/files/file_system.h"

namespace TWCore {

namespace {
using WString = velkor::common::TWString<wchar_t>;
}

HRESULT TidewellCore::CreateNewFile(const std::wstring& fileName, uint32_t channelId, uint32_t maxFileSizeMB,
                                    uint32_t maxDurationS, int32_t width, int32_t height) {
    HRESULT hr = RenameFileIfExist(fileName);
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"RenameFileIfExist(strFileName)"));
        return E_FAIL;
    }
    const tTidewellCoreConfig config = ConfigCopy();
    const tFileInfo info = MakeFileInfo(config, width, height);
    uint32_t fileId = 0;
    hr = m_OutputManager.CreateFile(fileName, MediaFormatOf(config), info, fileId, channelId, maxFileSizeMB,
                                    maxDurationS);
    if (FAILED(hr)) {
        LogToFile(FailedWith(hr, L"m_OutputManager.CreateFile(strFileName,fileFormat,fileinfo,fileID,chID, maxSize, maxDuration)"));
        return E_FAIL;
    }
    std::lock_guard<std::mutex> lock(m_filesLock);
    if (m_listOpenFiles.count(fileId)) WriteToLog(__FILE__, __LINE__, "m_listOpenFiles.find(fileID)==m_listOpenFiles.end()");
    m_listOpenFiles[fileId] = tFileDetails{fileName, channelId, width, height};
    return S_OK;
}

HRESULT TidewellCore::RenameFileIfExist(const std::wstring& fileName) {
    if (!PlatformFileManager::FileExists(fileName)) return S_OK;
    // Only an older recording (or a link, renamed and never followed) is moved aside: a device or
    // a FIFO at the name stays.
    if (!PlatformFileManager::FileIsRegularOrLink(fileName)) {
        LogString(L"Unable to use " + fileName + L": it is not a regular file.");
        return E_FAIL;
    }
    const std::wstring extension = FileExtensionOf(MediaFormatOf(ConfigCopy()));
    if (extension.empty()) {
        LogString(L"Unknown file format.");
        return E_FAIL;
    }
    // The counter goes in front of the first extension of the file name itself, never into a
    // folder of the path; the user's spelling of the name is kept.
    const size_t pos = FindExtension(fileName, extension, /*last=*/false);
    if (pos == std::wstring::npos) return E_FAIL;
    std::wstring newName;
    for (unsigned i = 0;; ++i) {
        newName = fileName.substr(0, pos) + L"." + std::to_wstring(i) + fileName.substr(pos);
        if (!PlatformFileManager::FileExists(newName)) break;
        if (i == 0xFFFFFFFFu) return E_FAIL;
    }
    // The move never replaces an item that appeared at the new name meanwhile.
    if (PlatformFileManager::FileRename(newName, fileName)) {
        LogString(L"Renaming existing file from " + fileName + L" to " + newName);
        return S_OK;
    }
    LogString(L"Unable to rename existing file " + fileName +
              L". Close any program that might be using the file and try again.");
    return E_FAIL;
}

HRESULT TidewellCore::StopFileWriting(uint32_t fileId) {
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(m_filesLock);
        auto it = m_listOpenFiles.find(fileId);
        if (it == m_listOpenFiles.end()) return S_OK;
        name = it->second.fileName;
    }
    const HRESULT hr = m_OutputManager.ReleaseFile(fileId);
    if (FAILED(hr)) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
        LogString(L"Unable to close file " + name + L".");
        return E_FAIL;
    }
    std::lock_guard<std::mutex> lock(m_filesLock);
    m_listOpenFiles.erase(fileId);
    return S_OK;
}

HRESULT TidewellCore::StopAllFileWriting() {
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_filesLock);
        for (const auto& [id, details] : m_listOpenFiles) ids.push_back(id);
    }
    // Each file once, in id order: a file that cannot be released stays listed and is passed over.
    bool any = false;
    for (uint32_t id : ids)
        if (SUCCEEDED(StopFileWriting(id))) any = true;
    return any ? S_OK : E_FAIL;
}

}  // namespace TWCore
