// Result codes of the graph interfaces beyond the basic COM ones of base/com/com_base.h.
//
// Contract: constants only. Negative values are failures; 0 and positive values are successes.
#pragma once

#include "graph/guid.h"

constexpr HRESULT hresult(std::uint32_t v) { return static_cast<HRESULT>(v); }



inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = hresult(0x00040103);
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = hresult(0x80040200);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = hresult(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = hresult(0x80040204);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = hresult(0x80040207);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = hresult(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = hresult(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = hresult(0x8004020B);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = hresult(0x8004020F);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = hresult(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = hresult(0x80040212);
inline constexpr HRESULT VFW_E_NOT_FOUND = hresult(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = hresult(0x80040217);
inline constexpr HRESULT VFW_E_NOT_STOPPED = hresult(0x80040224);
inline constexpr HRESULT VFW_E_NOT_PAUSED = hresult(0x80040225);
inline constexpr HRESULT VFW_E_NOT_RUNNING = hresult(0x80040226);
inline constexpr HRESULT VFW_E_WRONG_STATE = hresult(0x80040227);
inline constexpr HRESULT VFW_E_START_TIME_AFTER_END = hresult(0x80040228);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = hresult(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = hresult(0x8004022B);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = hresult(0x8004022C);
inline constexpr HRESULT VFW_E_TIMEOUT = hresult(0x8004022E);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = hresult(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = hresult(0x80040251);
// Deliberately negative here, not the usual success value 0x00040270: the sample sources and
// consumers of this system test it with FAILED(), so a sample without a stop time is handled as a
// failure by a caller that checks nothing else, and a positive value would let it pass as success.
inline constexpr HRESULT VFW_S_NO_STOP_TIME = hresult(0x80040270);

// Graph event codes posted through IMediaEventSink::Notify.
inline constexpr LONG EC_COMPLETE = 0x01;
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;       // param1: the failing HRESULT
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
