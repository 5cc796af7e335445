// CStartupProfile: one session profile in memory — every setting of an encoding session, mostly as
// the texts of the profile XML, one presence flag per optional block, and the advanced encoder
// settings records. Read from and written to the profile file (UTF-16 XML, root "halvane_profile";
// the older root "quendra_profile" is read too).
//
// Contract
// - Owned by one front end and used by one thread at a time; no lock.
// - The constructor applies Default(), so no member is ever without a value. Read() starts with
//   Default() as well, so nothing of an earlier read survives.
// - Initialize(path) stores the file Read() and Write() use; Default() never changes it.
// - Write() saves through a temporary file beside the profile that then replaces it in one step,
//   so an interrupted save never destroys the profile. Otherwise it acts as a plain rewrite of the
//   file: a link is followed to the profile it names, a profile this process may not write is
//   left as it was, and a profile keeps its mode (and its owner and group where this process may
//   give them); a new profile is readable by its owner only. Write() and Write(file) return
//   0x80000008 when the file cannot be written.
// - The server URLs are kept and saved as typed (they may carry credentials); WriteMasked(file)
//   writes the same document with user information and credential query values replaced, for every
//   copy of a profile into a session log.
#pragma once

#include <list>
#include <string>
#include <utility>

#include "base/text/string.h"
#include "graph/com.h"
#include "settings/encoder_settings.h"

class ITWFileReadWrite;
namespace kaze::XML {
class Element;
}

class CStartupProfile {
public:
    using WString = velkor::common::TWString<wchar_t>;

    struct tStrSize {
        WString m_width;
        WString m_height;
    };

    CStartupProfile();

    void Default();
    HRESULT Initialize(const WString& path);
    static bool isTrue(const WString& text);
    static WString isTrue(bool flag);

    // 0, or 0x80000008 with `title` and `message` set for the user (not for an empty path).
    HRESULT Read(WString& title, WString& message);
    HRESULT Write(ITWFileReadWrite* file);
    HRESULT WriteMasked(ITWFileReadWrite* file);
    HRESULT Write();

    WString m_rootElementName;
    WString m_presetName;
    WString m_presetDescription;
    bool m_videoEnabled;
    WString m_videoDevice;
    WString m_videoWidth;
    WString m_videoHeight;
    WString m_videoFrameRate;
    int32_t m_videoFormat;  // 1 VP6, 2 H.264, 3 neither
    std::list<WString> m_videoDatarates;
    std::list<tStrSize> m_outputSizes;
    bool m_autoAdjustEnabled;
    WString m_autoAdjustMaxBufferSize;
    bool m_dropFramesEnabled;
    bool m_degradeQualityEnabled;
    WString m_minVideoBitrate;
    bool m_preservePFQ;
    EncoderSettings m_vp6Settings;
    H264EncoderSettings m_h264Settings;
    bool m_timecodeEnabled;
    bool m_systemTimecode;
    bool m_deviceTimecodeEnabled;
    bool m_burnTimecode;
    WString m_verticalLineNo;
    WString m_timecodeFrameRate;
    TimecodePosition m_timecodePosition;
    bool m_cropEnabled;
    WString m_cropLeft;
    WString m_cropTop;
    WString m_cropRight;
    WString m_cropBottom;
    bool m_deinterlace;
    bool m_preserveAspect;
    bool m_audioEnabled;
    WString m_audioDevice;
    int32_t m_audioFormat;  // 1 MP3, 2 Nellymoser, 3 AAC, 4 HE-AAC, 5 none of these
    WString m_audioDatarate;
    WString m_audioSampleRate;
    int32_t m_audioChannels;  // 1, 2, 3 parametric stereo, 4 none of these
    WString m_audioInputVolume;
    bool m_restartEnabled;
    WString m_restartDays;
    WString m_restartHours;
    WString m_restartMinutes;
    bool m_reconnectEnabled;
    WString m_reconnectAttempts;
    WString m_reconnectInterval;
    bool m_streamEnabled;
    WString m_serverUrl;
    WString m_backupServerUrl;
    WString m_streamName;
    bool m_fileEnabled;
    bool m_limitBySize;
    WString m_limitSize;
    bool m_limitByDuration;
    WString m_limitHours;
    WString m_limitMinutes;
    WString m_filePath;
    std::list<std::pair<std::wstring, std::wstring>> m_metadata;
    bool m_inputZoomEnabled;
    bool m_outputZoomEnabled;
    bool m_audioPreviewEnabled;
    WString m_inputZoom;
    WString m_outputZoom;
    bool m_logEnabled;
    WString m_logLevel;
    WString m_logDirectory;
    WString m_profilePath;

private:
    void ReadTree(const kaze::XML::Element& root);
    kaze::XML::Element BuildTree(bool masked) const;
    HRESULT WriteTree(ITWFileReadWrite* file, bool masked) const;
};
