// The "DVRGetStreamInfo" answer turned into a description.
#include "rtmp/connection/dvr_result_handler.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/formats/amf0.h"
#include "rtmp/connection/server_connection.h"

using namespace BrixFlvSDK;

namespace {

// The properties of the answer's "data" object that the description shows.
void ReadStats(const DESERIALIZEDOBJECT& data, DVRGetInfoResultHandler::tDVRStats& stats) {
    // A property counts only when both its name and its AMF type match, so a "currLen" sent as a
    // string leaves the default in place. When a name comes twice, the later one wins.
    for (const auto& p : data.properties) {
        if (!p.name || !p.value) continue;
        if (std::strcmp(p.name, "streamName") == 0 && p.type == AMF0_STRING) {
            stats.streamName = static_cast<const char*>(p.value);
        } else if (std::strcmp(p.name, "isRec") == 0 && p.type == AMF0_BOOLEAN) {
            stats.recording = *static_cast<const uint8_t*>(p.value) != 0;
        } else if (std::strcmp(p.name, "currLen") == 0 && p.type == AMF0_NUMBER) {
            stats.currentLength = *static_cast<const double*>(p.value);
        } else if (std::strcmp(p.name, "callTime") == 0 && p.type == AMF0_DATE) {
            // Dates arrive in milliseconds and the fraction is dropped: 1700000000999 becomes
            // 1700000000.
            stats.callTime = static_cast<const DESERIALIZEDDATE*>(p.value)->milliseconds / 1000;
        }
    }
}

}  // namespace

void DVRGetInfoResultHandler::onResult(const unsigned char* data, unsigned len) {
    const unsigned char* cursor = data;
    // A null pointer makes the length 0, whatever `len` says, so the decoder is never told to read
    // from it.
    unsigned left = data ? len : 0;
    void* value = nullptr;
    const int type = deserializebuf(cursor, left, value);
    // Null and undefined carry no value by nature and go on to be reported as a wrong type. With
    // any other type a missing value ends here without a line.
    if (!value && type != AMF0_NULL && type != AMF0_UNDEFINED) return;
    if (type != AMF0_OBJECT) {
        if (m_sink)
            m_sink->LogMessage(("Data returned by DVRGetStreamInfo is not of object type(type : " + std::to_string(type) + ")").c_str());
        deleteDeserialized(type, value);
        return;
    }
    // The defaults stand for whatever the answer leaves out. An object without "data" is still
    // logged, with an empty name, false, 0.00 and "Not Available".
    tDVRStats stats;
    const auto* answer = static_cast<const DESERIALIZEDOBJECT*>(value);
    for (const auto& p : answer->properties)
        if (p.name && std::strcmp(p.name, "data") == 0 && p.type == AMF0_OBJECT && p.value)
            ReadStats(*static_cast<const DESERIALIZEDOBJECT*>(p.value), stats);
    if (m_sink) m_sink->LogMessage(CreateDesc(stats).c_str());
    // The stream name was copied into a std::string, so `stats` holds no pointer into the decoded
    // tree released here.
    deleteDeserialized(type, value);
}

void DVRGetInfoResultHandler::onError(const char* code, const char* level, const char* description) {
    // Any other code is dropped here without a report.
    if (m_sink && code && std::strcmp(code, "NetConnection.Call.Failed") == 0) m_sink->HandleError(code, level, description);
}

std::string DVRGetInfoResultHandler::CreateDesc(const tDVRStats& stats) {
    std::string text = "\r\nStream Name          : " + stats.streamName;
    text += stats.recording ? "\r\nRecording being done : true" : "\r\nRecording being done : false";
    char length[64];
    // 90.5 is shown as "90.50". A huge value such as 1e300 has more digits than the buffer holds
    // and is cut at 63 characters, not written past the end.
    std::snprintf(length, sizeof length, "%.2lf", stats.currentLength);
    text += "\r\nRecorded Duration    : " + std::string(length) + " seconds";
    text += "\r\nLast Update Time     : ";
    if (stats.callTime == -1) return text + "Not Available";
    // The asctime form ("Tue Nov 14 22:13:20 2023" and a line feed), from a checked local time: a
    // server's date out of range gives a text of its own.
    char when[64];
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(stats.callTime);
    // The comparison after the cast catches a time_t too narrow for the value. tm_year counts from
    // 1900, so the two bounds admit the years 0 to 9999.
    if (static_cast<int64_t>(t) == stats.callTime && localtime_r(&t, &local) && local.tm_year >= -1900 &&
        local.tm_year <= 9999 - 1900 && std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local) > 0)
        return text + when;
    return text + "Out of range (" + std::to_string(stats.callTime) + ")\n";
}
