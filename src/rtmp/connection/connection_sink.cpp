// CConnectionSink: the status, command and log lines of one server connection.
#include "rtmp/connection/connection_sink.h"

std::string WithoutQuery(const char* text) {
    std::string s = text ? text : "";
    auto q = s.find('?');
    return q == std::string::npos ? s : s.substr(0, q);
}

void CConnectionSink::Emit(const std::string& line, bool always) {
    if (!m_info.callback || (!always && !m_advised)) return;
    m_info.callback(line.c_str());
}

void CConnectionSink::NConStatus(const char* code, const char* level, const char* description, const char* info,
                                 const char* url) {
    std::string line = m_info.name + " - Network Status: " + (code ? code : "");
    for (const char* part : {level, description, info}) {
        if (part) line += std::string(" ") + part;
    }
    if (url) line += " " + WithoutQuery(url);
    Emit(line);
}

void CConnectionSink::NConCommand(const char* name, const unsigned char*, unsigned, IRetValue*) {
    Emit(m_info.name + " - Network Command: " + (name ? name : ""));
}

void CConnectionSink::NSonStatus(const char* stream, const char* code, const char*, const char*, const char*) {
    Emit(m_info.name + " - Stream[" + WithoutQuery(stream) + "] Status: " + (code ? code : ""));
}

void CConnectionSink::NSonCommand(const char* stream, const char* name, const unsigned char*, unsigned, IRetValue*) {
    Emit(m_info.name + " - Stream[" + WithoutQuery(stream) + "] Command: " + (name ? name : ""));
}

void CConnectionSink::LogMessage(const char* text) {
    Emit("\r\nFor " + m_info.name + " Orvo Server :-" + (text ? text : ""), true);
}
