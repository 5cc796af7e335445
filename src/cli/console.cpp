// Corvane's console: UTF-8 output and line time stamps.
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/text/text_conversion.h"

namespace CmdConsole {

std::string ToUTF8(const std::wstring& text) {
    std::wstring clean(text);
    for (auto& c : clean) {
        const auto v = static_cast<uint32_t>(c);
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) c = L'\uFFFD';
    }
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(clean, out);
    return out;
}

void WriteStdout(const std::string& utf8) {
    // One write, not the line-buffered stream's one a line: what a terminal echoes meanwhile (a
    // typed "^C") lands before or after the text, not between its lines.
    std::fflush(stdout);
    for (size_t done = 0; done < utf8.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, utf8.data() + done, utf8.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

std::string Framed(const std::string& utf8, bool terminal, const std::string& erase) {
    std::string text = !erase.empty() ? erase : terminal ? std::string("\r\x1B[2K") : std::string();
    text.reserve(text.size() + utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i)
        if (utf8[i] != '\r' || i + 1 == utf8.size() || utf8[i + 1] != '\n') text.push_back(utf8[i]);
    return text;
}

std::wstring TimeStamp(const std::tm& local) {
    // Names of days and months come from the C locale: the program only sets LC_CTYPE.
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, "%a %b %d %Y %H:%M:%S", &local);
    std::wstring stamp(buffer, buffer + n);
    return stamp + L" : ";
}

std::wstring TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return TimeStamp(local);
}

}  // namespace CmdConsole
