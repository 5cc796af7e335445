// The engine's log lines and status reports: time-stamped "FileLog" and "DisplayLog" lines, server
// messages, the DV-correction notice and connection state changes, all through the one sink.
#include <ctime>
#include <algorithm>

#include "base/assertion.h"
#include "base/text_conversion.h"
#include "base/url_mask.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"

namespace TWCore {

namespace {

// A secret shorter than this is masked only as part of the whole authentication string; masking
// every occurrence of a two-letter password would garble the log without protecting much.
constexpr size_t kMinSecretPart = 4;

bool is_control(wchar_t c) { return (c < 0x20 && c != L'\t') || (c >= 0x7F && c <= 0x9F); }

void replace_all(std::wstring& text, const std::wstring& what, const std::wstring& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::wstring::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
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
    std::vector<std::wstring> secrets;
    for (const auto& connection : config.rtmpinfo.connections) {
        const std::wstring& auth = connection.authentication;
        if (auth.empty()) continue;
        secrets.push_back(auth);
        const size_t colon = auth.find(L':');
        if (colon != std::wstring::npos && auth.size() - colon - 1 >= kMinSecretPart)
            secrets.push_back(auth.substr(colon + 1));
    }
    // Longest first, so a whole string is masked before a part of it could split it.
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
    for (const std::wstring& secret : m_secrets) replace_all(out, secret, URL::kMask);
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
