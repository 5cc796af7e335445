/*
 * Decides whether a server URL or a stream name may be used for publishing, words the refusal of a
 * bad stream name and finds names that repeat. The URL check and the name check both start with
 * the same character test, so a text with a blank is refused before any parsing. Both forms of the
 * duplicate check run through one template.
 */
#include "settings/server_names.h"

#include <cwctype>
#include <set>

#include "base/text/url.h"
#include "settings/file_utils.h"

namespace ServerNames {

bool HasOnlySafeCharacters(const std::wstring& text) {
    for (wchar_t c : text)
        if (std::iswspace(static_cast<wint_t>(c)) || std::iswcntrl(static_cast<wint_t>(c)) || c == L'#') return false;
    return true;
}

bool UrlIsValid(const std::wstring& url) {
    if (!HasOnlySafeCharacters(url)) return false;
    WString lower(url);
    lower.MakeLower();
    URL::wstrparser parser(lower.c_str());
    const std::wstring scheme = parser.scheme();
    return (scheme == L"rtmp" || scheme == L"rtmpt") && parser.m_host.len > 0 &&
           (parser.m_path.len > 0 || parser.m_query.len > 0);
}

bool StreamNameIsValid(const std::wstring& name, const std::list<WString>& prefixes) {
    return HasOnlySafeCharacters(name) && TWCore::FileUtils::StreamNameIsValid(WString(name), prefixes);
}

std::wstring InvalidStreamNameText(const std::list<WString>& prefixes) {
    std::wstring text =
        L"Special characters in stream name(\\ * \" < > |) are not allowed. Colon(:) is allowed only with prefixes "
        L"like ";
    size_t i = 0;
    for (const WString& prefix : prefixes) {
        // Three prefixes a, b and c read "a:", "b:" or "c:"; a single prefix gets no separator.
        if (i > 0) text += i + 1 == prefixes.size() ? L" or " : L", ";
        text += L"\"" + prefix + L":\"";
        ++i;
    }
    return text + L". Please enter valid stream name.";
}

namespace {

template <typename Name>
bool HasDuplicates(const std::vector<Name>& names) {
    std::set<std::wstring> seen;
    // Without a "?" find() gives npos and the whole name is kept. "live?a=1" and "live?b=2" both
    // become "live", so the second insert fails and the answer is true. Case counts.
    for (const std::wstring& name : names)
        if (!seen.insert(name.substr(0, name.find(L'?'))).second) return true;
    return false;
}

}  // namespace

bool HasDuplicateStreams(const std::vector<std::wstring>& names) { return HasDuplicates(names); }
bool HasDuplicateStreams(const std::vector<WString>& names) { return HasDuplicates(names); }

}  // namespace ServerNames
