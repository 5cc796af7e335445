// Logger: the one component log of the RTMP library, "rtmplog.txt" in the folder "rtmp".
//
// Contract: Logger::Instance() makes the log on first use and keeps it until CloseLogger (which
// nothing calls in normal runs); creation is safe when several RTMP threads ask at once. Writing
// goes through CIOStream::LogString from any thread; the log serialises its own lines. The file
// exists only while component logs are switched on in the expert configuration.
#pragma once

#include "base/streams/io_stream.h"

class Logger : public CIOStream {
public:
    static Logger* Instance();
    static void CloseLogger();
};
