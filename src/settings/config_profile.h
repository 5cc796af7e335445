// CConfigProfile: the read-only expert configuration "config.xml" (root "halvane_config") in memory:
// filler, multi-bit-rate limits and stream synchronisation, the RTMP send-buffer watchdog and
// connection time-out, the DV synchronisation correction, and the allowed stream-name prefixes.
//
// Contract
// - Owned by one front end, read once at start, used by one thread at a time; no lock.
// - Read() starts from Default(); a missing file or one with another root keeps the defaults and
//   answers 0 (m_loaded stays false); a broken file with the right root answers 0x80000008.
// - Booleans count only for the exact text "true". Prefixes listed in the file are added, lower-cased
//   and without duplicates, after the built-in "flv", "mp4" and "raw".
// - Numbers stay text; their users read them with saturating parses.
#pragma once

#include <list>

#include "base/text/string.h"
#include "graph/com.h"

class CConfigProfile {
public:
    using WString = velkor::common::TWString<wchar_t>;

    CConfigProfile() { Default(); }
    void Default();
    HRESULT Read(const WString& path);

    // The RTMP send-buffer watchdog runs when its block is present and enabled: the one switch the
    // front ends copy into the engine configuration.
    bool RtmpBufferControlOn() const { return m_bufferControlConfigured && m_bufferControlEnabled; }

    bool m_loaded;
    bool m_fillerConfigured;
    WString m_fillerDuration;
    bool m_mbrConfigured;
    bool m_maxStreamsConfigured;
    WString m_maxStreams;
    bool m_streamSyncConfigured;
    bool m_streamSyncEnabled;
    bool m_referenceTimeConfigured;
    WString m_referenceMonth;
    WString m_referenceYear;
    bool m_rtmpConfigured;
    bool m_bufferControlConfigured;
    bool m_bufferControlEnabled;
    WString m_maxRtmpBufferSize;
    WString m_maxRtmpBufferLength;
    bool m_connectionTimeoutConfigured;
    WString m_connectionTimeout;
    bool m_dvSyncEnabled;
    WString m_dvSyncLowerThreshold;
    WString m_dvSyncUpperThreshold;
    std::list<WString> m_allowedPrefixes;
    // The filler duration already holds seconds: normalising it again would divide it again.
    bool m_fillerInSeconds;
};
