// Corvane's option names.
#include "cli/cmd_options.h"

#include <cwctype>

namespace CmdOptions {

std::wstring Lower(const std::wstring& text) {
    std::wstring lower(text);
    for (auto& c : lower) c = wchar_t(std::towlower(wint_t(c)));
    return lower;
}

bool IsOptionNamed(const std::wstring& arg) {
    static const wchar_t* const kNames[] = {L"/p", L"/l", L"/ap", L"/ab",   L"/s",     L"/t", L"/r",
                                            L"/u", L"/h", L"/?",  L"/help", L"/error", L"/d", L"/g"};
    const std::wstring lower = Lower(arg);
    for (const wchar_t* name : kNames)
        if (lower == name) return true;
    return false;
}

}  // namespace CmdOptions
