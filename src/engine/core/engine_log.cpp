// The engine's log lines and status reports: time-stamped "FileLog" and "DisplayLog" lines, server
// messages, the DV-correction notice and connection state changes, all through the one sink.
#include <algorithm>
#include <ctime>
#include <cwctype>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"
#include "base/text/url_mask.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace TWCore {

namespace {

bool is_control(wchar_t c) { return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F); }

bool is_blank_or_quote(wchar_t c) {
    return std::iswspace(wint_t(c)) || c == L'"' || c == L'\'' || c == L'`';
}

bool opens_token(wchar_t c) { return is_blank_or_quote(c) || c == L'(' || c == L'[' || c == L'{' || c == L'<'; }

// Whether a token ends before text[at]: the end, a blank, a quote, a closing bracket, or a
// punctuation mark that itself ends the text or stands before one of those.
bool closes_token(const std::wstring& text, size_t at) {
    if (at >= text.size()) return true;
    const wchar_t c = text[at];
    if (is_blank_or_quote(c) || c == L')' || c == L']' || c == L'}' || c == L'>') return true;
    if (c == L'.' || c == L',' || c == L';' || c == L':' || c == L'!' || c == L'?')
        return at + 1 >= text.size() || is_blank_or_quote(text[at + 1]);
    return false;
}

// Masks `secret` where it stands as a token of its own. Inside a word or a URL it is ordinary
// text: masking it there would garble the line and tell the reader the secret.
void mask_token(std::wstring& text, const std::wstring& secret) {
    if (secret.empty()) return;
    const std::wstring mask = URL::kMask;
    for (size_t at = text.find(secret); at != std::wstring::npos;) {
        const size_t end = at + secret.size();
        if ((at == 0 || opens_token(text[at - 1])) && closes_token(text, end)) {
            text.replace(at, secret.size(), mask);
            at = text.find(secret, at + mask.size());
        } else {
            at = text.find(secret, at + 1);
        }
    }
}

}  // namespace

std::wstring TidewellCore::MakeLogLine(const std::wstring& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t stamp[1024];
    const size_t n = std::wcsftime(stamp, sizeof stamp / sizeof stamp[0], L"%a %b %d %Y %H:%M:%S", &local);
    return std::wstring(stamp, n) + L" : " + text;
}

std::string TidewellCore::WStringToString(const std::wstring& text) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(text, out);
    return out;
}

void TidewellCore::RememberSecrets(const tTidewellCoreConfig& config) {
    // Only the whole authentication text as typed: its password part alone is often an ordinary
    // word ("live"), and URL user information and credential values are masked wherever they stand.
    std::vector<std::wstring> secrets;
    for (const auto& connection : config.rtmpinfo.connections)
        if (!connection.authentication.empty()) secrets.push_back(connection.authentication);
    // Longest first, so a whole string is masked before a shorter one could split it.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::lock_guard<std::mutex> lock(m_secretsLock);
    m_secrets = std::move(secrets);
}

std::wstring TidewellCore::SafeText(const std::wstring& text) const {
    std::wstring out = text;
    for (wchar_t& c : out)
        if (is_control(c)) c = 0xFFFD;
    out = URL::mask_secrets(out);
    std::lock_guard<std::mutex> lock(m_secretsLock);
    for (const std::wstring& secret : m_secrets) mask_token(out, secret);
    return out;
}

void TidewellCore::SendStatus(const wchar_t* category, const wchar_t* event, const std::wstring& text1,
                              const std::wstring& text2) {
    if (m_pSink) m_pSink->OnStatus(category, event, text1, text2);
}

velkor::common::TWString<wchar_t> TidewellCore::FailedWith(HRESULT hr, const std::wstring& call) {
    return velkor::common::TWString<wchar_t>().Format(L"Failed with error %x:", unsigned(hr)) + call.c_str();
}

HRESULT TidewellCore::LogToFile(const velkor::common::TWString<wchar_t>& text) {
    SendStatus(Status::kLog, Status::kFileLog, MakeLogLine(SafeText(text)));
    return S_OK;
}

HRESULT TidewellCore::LogString(const velkor::common::TWString<wchar_t>& text) {
    LogToFile(text);
    SendStatus(Status::kLog, Status::kDisplayLog, MakeLogLine(SafeText(text)));
    return S_OK;
}

HRESULT TidewellCore::LogAutoAdjustMsg(velkor::common::TWString<wchar_t> text) {
    const HRESULT hr = LogString(text);
    if (FAILED(hr)) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return hr;
}

HRESULT TidewellCore::LogAutoAdjustMsgToFile(velkor::common::TWString<wchar_t> text) {
    const HRESULT hr = LogToFile(text);
    if (FAILED(hr)) WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return hr;
}

void TidewellCore::OnMessage(const char* text) {
    // Connection and server texts arrive as UTF-8; SafeText (inside LogString) neutralises what a
    // server could put there.
    LogString(PlatformStringConversion::PlatformUTF8ToUTF32(text ? text : ""));
}

void TidewellCore::DVFixInvokedCallback() { SendStatus(Status::kLog, Status::kLumetrakLog); }

void TidewellCore::NotifyStateChange() { SendStatus(Status::kConnectionEvents, Status::kStateChange); }

}  // namespace TWCore
