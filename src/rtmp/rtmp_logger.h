// Logger: the one component log of the RTMP library, "rtmplog.txt" in the folder "rtmp".
//
// Contract: Logger::Instance() makes the log on first use and keeps it until CloseLogger (which
// nothing calls in normal runs); creation is safe when several RTMP threads ask at once. Writing
// goes through LogString from any thread; the log serialises its own lines. The file exists only
// while component logs are switched on.
//
// Until the platform layer's component log is part of the build, a closed stand-in with the same
// calls (init, IsOpen, LogString) takes its place here; it writes nothing.
#pragma once

namespace rtmp_log_standin {
class CIOStream {
public:
    CIOStream() = default;
    virtual ~CIOStream() = default;
    bool init(const char* fileName, const wchar_t* subFolder, bool numbered);
    bool IsOpen() { return false; }
    void LogString(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
}  // namespace rtmp_log_standin

class Logger : public rtmp_log_standin::CIOStream {
public:
    static Logger* Instance();
    static void CloseLogger();
};
