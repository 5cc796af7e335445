// The session profile record: defaults, the profile path and the boolean texts.
#include "settings/startup_profile.h"

CStartupProfile::CStartupProfile() { Default(); }

// Sets every member except m_profilePath. A new field must be added here as well: the bool and
// int32_t members have no initialisers of their own, so one left out would start with an undefined
// value.
void CStartupProfile::Default() {
    for (WString* text : {&m_rootElementName, &m_presetName, &m_presetDescription, &m_videoDevice, &m_videoWidth,
                          &m_videoHeight, &m_videoFrameRate, &m_autoAdjustMaxBufferSize, &m_minVideoBitrate,
                          &m_verticalLineNo, &m_timecodeFrameRate, &m_cropLeft, &m_cropTop, &m_cropRight,
                          &m_cropBottom, &m_audioDevice, &m_audioDatarate, &m_audioSampleRate, &m_audioInputVolume,
                          &m_restartDays, &m_restartHours, &m_restartMinutes, &m_reconnectAttempts,
                          &m_reconnectInterval, &m_serverUrl, &m_backupServerUrl, &m_streamName, &m_limitSize,
                          &m_limitHours, &m_limitMinutes, &m_filePath, &m_inputZoom, &m_outputZoom, &m_logDirectory})
        text->clear();
    for (bool* flag : {&m_videoEnabled, &m_autoAdjustEnabled, &m_dropFramesEnabled, &m_degradeQualityEnabled,
                       &m_preservePFQ, &m_timecodeEnabled, &m_deviceTimecodeEnabled, &m_burnTimecode, &m_cropEnabled,
                       &m_deinterlace, &m_preserveAspect, &m_audioEnabled, &m_restartEnabled, &m_reconnectEnabled,
                       &m_streamEnabled, &m_fileEnabled, &m_limitBySize, &m_limitByDuration, &m_inputZoomEnabled,
                       &m_outputZoomEnabled, &m_audioPreviewEnabled, &m_logEnabled})
        *flag = false;
    // The one switch that starts on.
    m_systemTimecode = true;
    // 3, 5 and 4 are the "none of these" values of their fields, so an unset format or channel
    // count stays distinct from a chosen one.
    m_videoFormat = 3;
    m_audioFormat = 5;
    m_audioChannels = 4;
    m_logLevel.assign(L"0");
    m_videoDatarates.clear();
    m_outputSizes.clear();
    m_metadata.clear();
    m_vp6Settings.SetDefaultValues();
    m_h264Settings.SetDefaultValues();
    m_timecodePosition.SetDefaultValues();
}

// Touches no file, so S_OK says nothing about whether the profile exists or can be read.
HRESULT CStartupProfile::Initialize(const WString& path) {
    m_profilePath = path;
    return S_OK;
}

// Only the word "true", in any case, counts: an empty text, "1" and "yes" all give false.
bool CStartupProfile::isTrue(const WString& text) { return text.EqualNoCase(WString(L"true")); }

CStartupProfile::WString CStartupProfile::isTrue(bool flag) { return WString(flag ? L"true" : L"false"); }
