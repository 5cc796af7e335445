// Masking of user information and credential query values in URLs and in free texts.
#include "base/text/url_mask.h"

#include <cwctype>

#include "base/text/url.h"

namespace URL {

namespace {

// Entries must be lower case: is_credential_key lowers the decoded key before an exact comparison,
// so a capital here would never match.
constexpr const wchar_t* kCredentialKeys[] = {
    L"user",     L"username", L"pass",  L"password",  L"passwd",      L"pwd",    L"secret", L"token",
    L"auth",     L"authkey",  L"key",   L"response",  L"access_token", L"apikey", L"api_key", L"sig",
    L"signature", L"credentials",
};

bool is_query_separator(wchar_t c) { return c == L'?' || c == L'&' || c == L';'; }

bool ends_url(wchar_t c) {
    return std::iswspace(static_cast<wint_t>(c)) || c == L'"' || c == L'\'' || c == L'<' || c == L'>';
}

bool is_scheme_char(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
           c == L'-' || c == L'.';
}

// Replaces the values of credential keys in every "key=value" that starts after a query separator.
std::wstring mask_credential_pairs(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        out.push_back(c);
        ++i;
        if (!is_query_separator(c)) continue;
        size_t eq = i;
        while (eq < text.size() && text[eq] != L'=' && !is_query_separator(text[eq]) && !ends_url(text[eq])) ++eq;
        // On a non-match i still stands at the key's start, so the text is copied on unit by unit
        // and a later separator is still noticed.
        if (eq >= text.size() || text[eq] != L'=' || !is_credential_key(text.substr(i, eq - i))) continue;
        size_t end = eq + 1;
        while (end < text.size() && !is_query_separator(text[end]) && !ends_url(text[end]) && text[end] != L'#') ++end;
        out.append(text, i, eq + 1 - i);
        // An empty value gets no mask: "?token=abc&a=1" becomes "?token=***&a=1", while
        // "?token=&a=1" stays as it is.
        if (end > eq + 1) out += kMask;
        // end rests on the separator, not past it, so the main loop copies it and then tests the
        // key that follows.
        i = end;
    }
    return out;
}

}  // namespace

bool is_credential_key(const std::wstring& key) {
    std::wstring decoded;
    // Decoding comes first, so an escaped spelling such as "p%61ss" is still compared as "pass".
    unescape(key.c_str(), static_cast<unsigned long>(key.size()), decoded);
    for (wchar_t& c : decoded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    for (const wchar_t* k : kCredentialKeys)
        if (decoded == k) return true;
    return false;
}

std::wstring masked(const std::wstring& url) {
    wstrparser parts(url.c_str(), static_cast<unsigned long>(url.size()));
    std::wstring out = url;
    if (parts.m_userinfo.len > 0) {
        // The part points into url, not out; the offset carries over because out is still an
        // identical copy.
        const size_t at = static_cast<size_t>(parts.m_userinfo.ptr - url.c_str());
        out.replace(at, parts.m_userinfo.len, kMask);
    }
    return mask_credential_pairs(out);
}

std::wstring mask_secrets(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    size_t copied = 0;
    size_t search = 0;
    while (true) {
        const size_t sep = text.find(L"://", search);
        if (sep == std::wstring::npos) break;
        size_t start = sep;
        while (start > copied && is_scheme_char(text[start - 1])) --start;
        size_t end = sep + 3;
        while (end < text.size() && !ends_url(text[end])) ++end;
        out.append(text, copied, start - copied);
        out += masked(text.substr(start, end - start));
        copied = end;
        search = end;
    }
    out.append(text, copied, std::wstring::npos);
    // Catches pairs outside any URL; values already masked come out unchanged.
    return mask_credential_pairs(out);
}

}  // namespace URL
