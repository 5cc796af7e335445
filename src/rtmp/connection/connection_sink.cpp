// CConnectionSink: the status, command and log lines of one server connection, with what a server
// says bounded in length and repeats summarised.
#include "rtmp/connection/connection_sink.h"

#include <algorithm>

// Turns server callbacks into text lines and hands them to the manager's callback. Status and
// command lines go through EmitServerLine, which passes a line the first time and counts repeats
// until CloseWindow turns the counts into summaries; log messages go straight to Emit. The
// window's state is shared under m_floodLock, which is released before the callback runs.
std::string WithoutQuery(const char* text) {
    std::string s = text ? text : "";
    auto q = s.find('?');
    return q == std::string::npos ? s : s.substr(0, q);
}

std::string ServerText(const char* text, size_t limit) {
    std::string s = text ? text : "";
    if (s.size() <= limit) return s;
    // If a three-byte character starts at byte 255 and the limit is 256, byte 256 is a
    // continuation byte, so the cut moves back to 255. The dots come on top of the limit.
    size_t cut = limit;
    // Never inside a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
}

// Without `always`, a line is dropped while the sink is not advised, which is why UnAdvice flushes
// before it clears the flag.
void CConnectionSink::Emit(const std::string& line, bool always) {
    if (!m_info.callback || (!always && !m_advised)) return;
    m_info.callback(line.c_str());
}

std::vector<std::string> CConnectionSink::CloseWindow() {
    std::vector<std::string> summaries;
    // A line received five times was shown once and has repeats 4, so its summary says 4 more
    // times. Lines seen once need none.
    for (const tSeen& seen : m_seen)
        if (seen.repeats > 0) summaries.push_back(seen.line + " (repeated " + std::to_string(seen.repeats) + " more times)");
    if (m_unshown > 0)
        summaries.push_back(m_info.name + " - " + std::to_string(m_unshown) + " more server messages not shown");
    m_seen.clear();
    m_unshown = 0;
    m_windowStart = std::chrono::steady_clock::now();
    return summaries;
}

void CConnectionSink::Flush(bool now) {
    std::vector<std::string> summaries;
    {
        std::lock_guard<std::mutex> g(m_floodLock);
        if (!now && std::chrono::steady_clock::now() - m_windowStart < std::chrono::milliseconds(kRepeatWindowMs)) return;
        summaries = CloseWindow();
    }
    for (const std::string& line : summaries) Emit(line);
}

void CConnectionSink::EmitServerLine(const std::string& line) {
    // Lines arriving before the sink is advised are not counted either.
    if (!m_advised) return;
    std::vector<std::string> out;
    {
        std::lock_guard<std::mutex> g(m_floodLock);
        // An expired window is closed first, so its summaries come out ahead of the new line and
        // that line counts as new.
        if (std::chrono::steady_clock::now() - m_windowStart >= std::chrono::milliseconds(kRepeatWindowMs)) out = CloseWindow();
        auto seen = std::find_if(m_seen.begin(), m_seen.end(), [&](const tSeen& s) { return s.line == line; });
        if (seen != m_seen.end()) {
            ++seen->repeats;
        } else if (m_seen.size() < kMaxDistinctLines) {
            m_seen.push_back({line, 0});
            out.push_back(line);
        } else {
            ++m_unshown;
        }
    }
    // Passed on outside the lock: the callback reaches the engine's log.
    for (const std::string& l : out) Emit(l);
}

void CConnectionSink::NConStatus(const char* code, const char* level, const char* description, const char* info,
                                 const char* url) {
    std::string line = m_info.name + " - Network Status: " + ServerText(code);
    // Null parts are skipped, so they leave no double spaces.
    for (const char* part : {level, description, info}) {
        if (part) line += " " + ServerText(part);
    }
    if (url) line += " " + ServerText(WithoutQuery(url).c_str());
    EmitServerLine(line);
}

void CConnectionSink::NConCommand(const char* name, const unsigned char*, unsigned, IRetValue*) {
    EmitServerLine(m_info.name + " - Network Command: " + ServerText(name));
}

void CConnectionSink::NSonStatus(const char* stream, const char* code, const char*, const char*, const char*) {
    EmitServerLine(m_info.name + " - Stream[" + WithoutQuery(stream) + "] Status: " + ServerText(code));
}

void CConnectionSink::NSonCommand(const char* stream, const char* name, const unsigned char*, unsigned, IRetValue*) {
    EmitServerLine(m_info.name + " - Stream[" + WithoutQuery(stream) + "] Command: " + ServerText(name));
}

void CConnectionSink::LogMessage(const char* text) {
    // Bypasses both the advised test and the repeat counting, with a limit of 4 * 256 = 1024
    // bytes.
    Emit("\r\nFor " + m_info.name + " Orvo Server :-" + ServerText(text, 4 * kMaxServerText), true);
}
