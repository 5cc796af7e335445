// Corvane's option names.
#include "cli/cmd_options.h"

#include <algorithm>
#include <cwctype>

namespace CmdOptions {

std::wstring Lower(const std::wstring& text) {
    std::wstring lower(text);
    for (auto& c : lower) c = wchar_t(std::towlower(wint_t(c)));
    return lower;
}

// Only the argument is folded to lower case, so each name in the table must itself be lower case.
// The whole argument has to match: "/HELP" is an option, "/helpme" is not.
bool IsOptionNamed(const std::wstring& arg) {
    static const wchar_t* const kNames[] = {L"/p", L"/l", L"/ap", L"/ab",   L"/s",     L"/t", L"/r",
                                            L"/u", L"/h", L"/?",  L"/help", L"/error", L"/d", L"/g"};
    const std::wstring lower = Lower(arg);
    for (const wchar_t* name : kNames)
        if (lower == name) return true;
    return false;
}

// A quote counts only at the start of an argument: a"b c" gives a"b and c", while "a b"c gives a b
// and then c, since the scan resumes right after the closing quote.
std::vector<std::string> ConvertStringToArgV(const std::string& text) {
    constexpr size_t kMaxArguments = 1023, kMaxLength = 1023;
    std::vector<std::string> args;
    size_t i = 0;
    while (i < text.size() && args.size() < kMaxArguments) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            const size_t end = close == std::string::npos ? text.size() : close;
            arg = text.substr(i + 1, end - i - 1);
            i = close == std::string::npos ? text.size() : close + 1;
        } else {
            const size_t end = std::min(text.find(' ', i), text.size());
            arg = text.substr(i, end - i);
            i = end;
        }
        // The cut comes after i has moved past the whole argument, so the excess is dropped and
        // does not turn into a further argument.
        if (arg.size() > kMaxLength) arg.resize(kMaxLength);
        args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace CmdOptions
