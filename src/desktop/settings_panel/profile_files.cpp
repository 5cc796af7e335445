/*
 * Builds the save names and message texts of profiles by plain string work; SavePath trims both
 * ends and leaves the extension to SaveName.
 */
#include "desktop/settings_panel/profile_files.h"

#include <cwctype>

#include "base/text/string.h"

namespace ProfileFiles {

std::wstring SaveName(const std::wstring& typed) {
    velkor::common::TWString<wchar_t> trimmed(typed);
    std::wstring name = trimmed.TrimRight(L' ');
    // The length test protects the subtraction below, which would wrap around for a shorter name
    // and make substr throw. "show.XML" stays as it is, while "show.xm" becomes "show.xm.xml".
    bool xml = name.size() > 3;
    if (xml) {
        const std::wstring tail = name.substr(name.size() - 4);
        const wchar_t* want = L".xml";
        for (size_t i = 0; i < 4; ++i)
            if (std::towlower(static_cast<wint_t>(tail[i])) != static_cast<wint_t>(want[i])) xml = false;
    }
    if (!xml) name += L".xml";
    return name;
}

std::wstring SavePath(const std::wstring& chosen) {
    velkor::common::TWString<wchar_t> trimmed(chosen);
    return SaveName(trimmed.Trim(L' '));
}

std::wstring WarningsText(const std::list<std::wstring>& messages) {
    if (messages.empty()) return {};
    std::wstring text = L"Profile Warnings : ";
    int n = 0;
    for (const std::wstring& message : messages) text += std::to_wstring(++n) + L". " + message + L"\r\n";
    return text;
}

std::optional<std::wstring> DeviceMismatchText(const std::wstring& wanted, const std::wstring& selected) {
    // The comparison is exact, so names differing only in case count as a mismatch.
    if (wanted.empty() || wanted == selected) return std::nullopt;
    return L"Profile specified the device: " + wanted + L"\r\n Selected default device: " + selected;
}

}  // namespace ProfileFiles
