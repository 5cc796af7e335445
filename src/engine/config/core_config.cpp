// Clearing the session configuration record and applying the engine's defaults.
#include "engine/config/core_config.h"

namespace TWCore {

// The flags and plain numbers have no initializers of their own, so the constructor relies on this
// body: a field added to the record must be cleared here too, or it starts indeterminate.
void tTidewellCoreConfig::Clear() {
    interactive = false;
    hasVideo = false;
    videoinfo = tVideoInfo{};
    hasAudio = false;
    audioinfo = tAudioInfo{};
    streamToServer = false;
    rtmpinfo = tRtmpInfo{};
    metadata.clear();
    presetName.clear();
    saveToFile = false;
    saveFileSettings = tSaveFileSettings{};
    fileNames.clear();
    filler = false;
    fillerDuration = 0.0;
    streamSync = false;
    useReferenceTime = false;
    referenceMonth = 0;
    referenceYear = 0;
    rtmpBufferControl = false;
    maxRtmpBufferSize = 0;
    maxRtmpBufferLength = 0;
    connectionTimeoutSet = false;
    connectionTimeout = 0;
    dvSync = false;
    dvSyncLowerThreshold = 0;
    dvSyncUpperThreshold = 0;
}

void tTidewellCoreConfig::ApplyDefaults() {
    interactive = true;
    hasVideo = true;

    tVideoInfo& v = videoinfo;
    v.deviceName.assign(L"0");
    v.frameRate = 15.0;
    v.encVideoInfo.assign(1, tEncVideoInfo{200, 320, 240});
    v.format = 1;
    v.inputSize = {320, 240};
    v.crossbarPin = 0;
    // Positional, in declaration order: key-frame frequency 4, quality 2, no noise reduction,
    // window 2, dedicated CPU usage.
    v.encoderSettings.vp6 = {4, 2, 0, 2, 3};
    v.timecode = false;
    v.crop = false;
    v.autoAdjust = false;
    v.deinterlace = false;
    // The reset must precede the next two lines, or it would wipe their values.
    v.timecodeinfo = tTimecodeSettings{};
    v.timecodeinfo.frameInterval = 15;
    v.timecodeinfo.verticalLineNo = 16;
    v.autoAdjustInfo = tAutoAdjustInfo{};

    // Audio stays off, but its settings are filled in, ready for a caller that sets only the flag.
    hasAudio = false;
    audioinfo.deviceName.assign(L"0");
    audioinfo.format = 1;
    audioinfo.volume = 75;
    audioinfo.channels = 1;
    audioinfo.sampleRate = 22050;
    audioinfo.bitrate = 48;
    audioinfo.crossbarPin = 0;

    streamToServer = true;
    tConnection primary;
    primary.url.assign(kDefaultServerUrl);
    primary.name.assign(L"Primary");
    primary.streams.assign(1, CoreString(L"livestream"));
    // Replaces the whole list, so a backup connection set earlier is dropped.
    rtmpinfo.connections.assign(1, primary);
    rtmpinfo.customReconnect = false;
    rtmpinfo.reconnectAttempts = 0;
    rtmpinfo.reconnectInterval = 0;

    metadata.clear();
    presetName.clear();
    saveToFile = true;
    saveFileSettings = tSaveFileSettings{};
    fileNames.assign(1, CoreString(L"sample.flv"));
}

}  // namespace TWCore
