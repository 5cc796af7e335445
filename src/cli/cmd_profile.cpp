// Corvane's profile handling: loading and validating the profile and the expert configuration, the
// working values and their defaults, the engine configuration and the tags of stream and file names.
#include <cmath>

#include "base/files/file_system.h"
#include "cli/session_id.h"
#include "cli/tidewell_cmd.h"
#include "engine/config/h264_levels.h"
#include "settings/config_validator.h"
#include "settings/file_utils.h"
#include "settings/tidewell_utils.h"

namespace {

using WString = CTidewellCmd::WString;

int ToInt(const WString& text) { return text.GetInteger(); }

WString Decimal(long value) { return WString::IntergerToString(value); }

WString Formatted(const wchar_t* format, double value) {
    WString text;
    text.Format(format, value);
    return text;
}

// The zoom text "100%" reads as 100.
int ZoomValue(const WString& text) { return ToInt(text); }

// Clamps where a bare cast would wrap: 300 becomes 255, not 44, and -1 becomes 0.
uint8_t Byte(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }
// The same clamp for 16 bits: 70000 becomes 65535 and a negative value 0.
uint16_t Word(int value) { return static_cast<uint16_t>(value < 0 ? 0 : value > 65535 ? 65535 : value); }

}  // namespace

// Reads the expert configuration, then the profile, then opens the log, and only then reports what
// went wrong with the profile, so that the messages can reach the log file. The one exception is a
// failing InitializeCmdParams, which returns before the log is set up. On success m_values holds
// the working values and the restart timer settings are decided.
HRESULT CTidewellCmd::LoadProfile() {
    // The configuration comes first because the profile validator takes it as an argument.
    // m_configRead later decides whether CreateCoreConfig copies any expert settings.
    m_config.Read(m_env.configFile);
    m_configRead = m_config.m_loaded;
    CConfigValidator(&m_config).ValidateProfile(kValidateFix);

    // Two separate results are kept until the log is open: found is false only when a profile
    // named on the command line does not exist, and loaded fails when an existing one could not be
    // read or validated.
    bool found = false;
    HRESULT loaded = kFail;
    WString messages;
    // The start-up profile is written back at the end whichever profile is read: its folder is
    // looked up now, so a refused one is named at start.
    std::wstring startup;
    TidewellUtils::GetDefaultProfileFilePath(startup, !m_params.bProfile);
    if (m_params.bProfile) {
        if (PlatformFileManager::FileExists(m_params.strProfilePath)) {
            found = true;
            loaded = LoadAndValidateStartupProfile(m_params.strProfilePath, messages);
            // The copy into m_values has to happen before LogInit, which takes the log folder from
            // m_values and the level from m_logLevel.
            if (SUCCEEDED(loaded) && FAILED(InitializeCmdParams())) return kFail;
        }
    } else {
        found = true;
        if (PlatformFileManager::FileExists(startup)) {
            loaded = LoadAndValidateStartupProfile(startup, messages);
            if (SUCCEEDED(loaded) && FAILED(InitializeCmdParams())) return kFail;
        } else {
            // A missing start-up profile is no error: the built-in defaults count as a successful
            // load, with no messages.
            Default();
            loaded = 0;
        }
    }

    // The argument matters at log level 0: after a good load LogInit then opens no file, but after
    // a failed one it opens the log all the same.
    const HRESULT logged = LogInit(found && SUCCEEDED(loaded));
    // A settings folder refused in the lookup above is named at start, in the log when it opened.
    ReportRefusedFolders();
    if (FAILED(logged)) return kFail;

    if (!found) {
        LogString(L"Error opening profile. The xml file for the profile does not exist.");
        return kFail;
    }
    if (FAILED(loaded)) {
        ErrorDialog(L"Profile validation Error", L"Validator failed.");
        if (!messages.empty()) {
            ErrorDialog(L"Profile Validation",
                        m_params.bFixProfile ? L"Some of the tags in the profile have incorrect or no values, which "
                                               L"cannot be corrected. For details, please refer to encoding logs."
                                             : L"Some of the tags in the profile have incorrect or no values. For "
                                               L"details, please refer to encoding logs.");
            LogString(messages);
        }
        return kFail;
    }
    // Messages can accompany a successful validation. They are shown and logged, and start-up goes
    // on.
    if (!messages.empty()) {
        ErrorDialog(L"Profile Validation",
                    L"Some of the tags in the profile have incorrect or no values. Halvane will use default values "
                    L"for these tags. For details, please refer to encoding logs.");
        LogString(messages);
    }
    // A restart time from the command line wins over the profile. Both end up as total minutes: 1
    // day, 2 hours and 30 minutes give 1440 + 120 + 30 = 1590.
    if (m_params.bRestart) {
        m_restartArmed = true;
        m_restartMinutes = m_params.nRestartMinutes;
    } else if (m_values.restartEnabled) {
        m_restartArmed = true;
        m_restartMinutes = m_values.restartDays * 1440 + m_values.restartHours * 60 + m_values.restartMinutes;
    }
    return 0;
}

// Fills m_profile and validates it, but copies only the preview settings to m_values; the caller
// runs InitializeCmdParams for the rest once this succeeds. Validation messages are returned in
// messages for LoadProfile to report after the log is set up, whereas a read error is reported
// here at once.
HRESULT CTidewellCmd::LoadAndValidateStartupProfile(const WString& path, WString& messages) {
    HRESULT hr = m_profile.Initialize(path);
    if (FAILED(hr)) return hr;
    WString title, text;
    hr = m_profile.Read(title, text);
    if (FAILED(hr)) {
        ErrorDialog(title, text);
        return hr;
    }
    // The command line's restart time is put into the profile before validation, so the validator
    // checks it and InitializeCmdParams copies it like any other value. 1590 minutes split into
    // 1590 / 1440 = 1 day, 26 % 24 = 2 hours and 1590 % 60 = 30 minutes.
    if (m_params.bRestart) {
        const int minutes = m_params.nRestartMinutes;
        m_profile.m_restartEnabled = true;
        m_profile.m_restartDays = Decimal(minutes / 1440);
        m_profile.m_restartHours = Decimal((minutes / 60) % 24);
        m_profile.m_restartMinutes = Decimal(minutes % 60);
    }
    // The validator sees a profile without preview; InitializeProfileParam puts it back.
    m_values.previewInput = m_profile.m_inputZoomEnabled;
    m_values.previewOutput = m_profile.m_outputZoomEnabled;
    m_values.previewAudio = m_profile.m_audioPreviewEnabled;
    m_values.inputZoom = ZoomValue(m_profile.m_inputZoom);
    m_values.outputZoom = ZoomValue(m_profile.m_outputZoom);
    // This must follow the copies above, or the user's preview choices would be lost. The zoom
    // texts stay in the profile.
    m_profile.m_inputZoomEnabled = m_profile.m_outputZoomEnabled = m_profile.m_audioPreviewEnabled = false;

    std::vector<WString> found;
    // A non-zero result means failure, whatever the list holds; found may also have entries when
    // the result is zero. With bFixProfile the validator runs in fix mode, otherwise in strict
    // mode.
    const int32_t result =
        m_env.validateProfile(m_profile, m_config, m_params.bFixProfile ? kValidateFix : kValidateStrict, found);
    messages.clear();
    if (!found.empty()) {
        messages.assign(L"Profile Warnings : ");
        // Numbers the findings from 1, each on its own line. With no findings messages stays
        // empty, which LoadProfile takes as nothing to report.
        for (size_t i = 0; i < found.size(); ++i) messages += Decimal(long(i + 1)) + L". " + found[i] + L"\r\n";
    }
    return result != 0 ? kFail : 0;
}

// Turns the texts of the validated m_profile into the typed values of m_values;
// InitializeProfileParam is the way back. The preview fields are left out on purpose:
// LoadAndValidateStartupProfile has already saved them and cleared their flags in the profile. It
// fails only when the bit rate and output size lists differ in length, and m_values is then partly
// filled.
HRESULT CTidewellCmd::InitializeCmdParams() {
    const CStartupProfile& p = m_profile;
    tCmdSessionValues& v = m_values;
    v.presetName = p.m_presetName;
    v.presetDescription = p.m_presetDescription;

    v.videoEnabled = p.m_videoEnabled;
    v.videoDevice = p.m_videoDevice;
    v.captureWidth = ToInt(p.m_videoWidth);
    v.captureHeight = ToInt(p.m_videoHeight);
    v.frameRate = p.m_videoFrameRate.GetDouble();
    v.videoFormat = p.m_videoFormat;
    // Cleared before the test, so a profile without video leaves no streams from an earlier fill.
    v.streams.clear();
    if (v.videoEnabled) {
        // Bit rates and output sizes pair up one to one; the validator has made them agree.
        if (p.m_videoDatarates.size() != p.m_outputSizes.size()) return kFail;
        // The iterator moves in step with the bit rates and has no end test of its own; the length
        // check above keeps it within the list.
        auto size = p.m_outputSizes.begin();
        for (const WString& rate : p.m_videoDatarates) {
            v.streams.push_back({ToInt(rate), ToInt(size->m_width), ToInt(size->m_height)});
            ++size;
        }
    }
    v.extraVideoValue = 0;
    // Format 1 selects VP6 and 2 selects H.264. Only the chosen encoder's settings are copied; the
    // other's keep the values they had.
    if (v.videoFormat == 1) v.vp6 = p.m_vp6Settings;
    if (v.videoFormat == 2) v.h264 = p.m_h264Settings;

    v.timecodeEnabled = p.m_timecodeEnabled;
    v.systemTimecode = p.m_systemTimecode;
    v.deviceTimecode = p.m_deviceTimecodeEnabled;
    v.burnTimecode = p.m_burnTimecode;
    v.timecodeFrameInterval = ToInt(p.m_timecodeFrameRate);
    v.verticalLine = ToInt(p.m_verticalLineNo);
    v.timecodePosition = p.m_timecodePosition;

    v.cropEnabled = p.m_cropEnabled;
    v.cropLeft = ToInt(p.m_cropLeft);
    v.cropTop = ToInt(p.m_cropTop);
    v.cropRight = ToInt(p.m_cropRight);
    v.cropBottom = ToInt(p.m_cropBottom);
    v.deinterlace = p.m_deinterlace;
    v.preserveAspect = p.m_preserveAspect;

    v.autoAdjustEnabled = p.m_autoAdjustEnabled;
    v.autoAdjustMaxBuffer = p.m_autoAdjustMaxBufferSize;
    v.dropFrames = p.m_dropFramesEnabled;
    v.degradeQuality = p.m_degradeQualityEnabled;
    v.minVideoBitrate = p.m_minVideoBitrate;
    v.preserveQuality = p.m_preservePFQ;

    v.audioEnabled = p.m_audioEnabled;
    v.audioDevice = p.m_audioDevice;
    v.audioFormat = p.m_audioFormat;
    v.audioBitrate = ToInt(p.m_audioDatarate);
    v.sampleRate = ToInt(p.m_audioSampleRate);
    v.channels = p.m_audioChannels;
    v.inputVolume = ToInt(p.m_audioInputVolume);
    v.extraAudioValue = 0;

    v.restartEnabled = p.m_restartEnabled;
    v.restartDays = ToInt(p.m_restartDays);
    v.restartHours = ToInt(p.m_restartHours);
    v.restartMinutes = ToInt(p.m_restartMinutes);

    v.reconnectEnabled = p.m_reconnectEnabled;
    // An empty text means "not given" and is replaced by -1 attempts or an interval of 5. If both
    // are empty, reconnecting is turned off even when the profile enables it; with only the
    // interval set to "10", the flag stands and the values are -1 and 10.
    const bool noAttempts = p.m_reconnectAttempts.empty(), noInterval = p.m_reconnectInterval.empty();
    // Negative numbers are raised to 0, so -1 can only stand for an empty text.
    v.reconnectAttempts = noAttempts ? -1 : std::max(0, ToInt(p.m_reconnectAttempts));
    v.reconnectInterval = noInterval ? 5 : std::max(0, ToInt(p.m_reconnectInterval));
    if (noAttempts && noInterval) v.reconnectEnabled = false;

    v.streamEnabled = p.m_streamEnabled;
    v.primaryUrl = p.m_serverUrl;
    v.backupUrl = p.m_backupServerUrl;
    v.streamName = p.m_streamName;

    v.fileEnabled = p.m_fileEnabled;
    v.splitBySize = p.m_limitBySize;
    v.splitSize = p.m_limitSize;
    v.splitByDuration = p.m_limitByDuration;
    v.splitHours = p.m_limitHours;
    v.splitMinutes = p.m_limitMinutes;
    v.filePath = p.m_filePath;

    v.metadata.assign(p.m_metadata.begin(), p.m_metadata.end());
    v.metadataEnabled = !v.metadata.empty();

    // Disabled logging is expressed as level 0. The copy in m_logLevel is the one LogInit and
    // LogToFile test, so the two must be set together.
    v.logLevel = p.m_logEnabled ? ToInt(p.m_logLevel) : 0;
    v.logDirectory = p.m_logDirectory;
    m_logLevel = v.logLevel;
    return 0;
}

// Builds the working values for a first run without a start-up profile. They do not pass through
// the validator, so a change here must itself be a valid combination. m_moviesFolder has to be set
// beforehand, as it becomes the log folder.
void CTidewellCmd::Default() {
    tCmdSessionValues& v = m_values;
    std::vector<std::wstring> devices;
    v.presetName.clear();
    v.presetDescription.clear();

    // The first device listed is taken. With none, video is disabled and the name stays empty, so
    // the session can still run with audio alone.
    m_env.videoDevices(devices);
    v.videoEnabled = !devices.empty();
    v.videoDevice = devices.empty() ? WString() : WString(devices.front());
    v.captureWidth = 320;
    v.captureHeight = 240;
    v.frameRate = 15.0;
    v.videoFormat = 1;
    // A single stream with bit rate 200, at the same 320 by 240 as the capture size.
    v.streams = {{200, 320, 240}};
    v.extraVideoValue = 0;
    v.vp6.SetDefaultValues();
    v.h264.SetDefaultValues();

    v.timecodeEnabled = false;
    v.systemTimecode = true;
    v.deviceTimecode = false;
    v.burnTimecode = false;
    v.verticalLine = 16;
    v.timecodeFrameInterval = 15;
    v.timecodePosition.SetDefaultValues();

    v.cropEnabled = false;
    v.cropLeft = v.cropTop = v.cropRight = v.cropBottom = 0;
    v.preserveAspect = true;
    v.deinterlace = false;
    v.autoAdjustEnabled = false;

    // The list is shared with the video lookup and emptied here, so that no camera name can be
    // taken for an audio device.
    devices.clear();
    m_env.audioDevices(devices);
    v.audioEnabled = !devices.empty();
    v.audioDevice = devices.empty() ? WString() : WString(devices.front());
    v.audioFormat = 1;
    v.audioBitrate = 48;
    v.sampleRate = 22050;
    v.channels = 1;
    v.inputVolume = 75;
    v.extraAudioValue = 0;

    v.restartEnabled = false;
    v.restartDays = v.restartHours = v.restartMinutes = 0;
    v.reconnectEnabled = false;
    // The same pair that InitializeCmdParams gives for empty texts.
    v.reconnectAttempts = -1;
    v.reconnectInterval = 5;

    v.streamEnabled = true;
    v.primaryUrl.assign(TWCore::kDefaultServerUrl);
    v.backupUrl.clear();
    v.streamName.assign(L"livestream");

    v.fileEnabled = true;
    v.filePath.assign(L"sample.flv");
    // Both limits are off, yet their texts hold usable values. CreateCoreConfig passes 0 for a
    // limit that is off, so the texts count only once its switch is set.
    v.splitBySize = false;
    v.splitSize.assign(L"10");
    v.splitByDuration = false;
    v.splitHours.assign(L"1");
    v.splitMinutes.assign(L"0");

    v.metadataEnabled = false;
    v.metadata.clear();
    v.previewInput = v.previewOutput = v.previewAudio = false;
    v.inputZoom = v.outputZoom = 100;
    v.logLevel = 100;
    v.logDirectory = m_moviesFolder;
    m_logLevel = v.logLevel;
}

// Writes m_values back into m_profile as texts, the reverse of InitializeCmdParams, and also
// restores the preview settings that were removed for validation. A value added to one of the two
// methods needs its counterpart in the other, or it is lost between loading and saving.
void CTidewellCmd::InitializeProfileParam() {
    CStartupProfile& p = m_profile;
    const tCmdSessionValues& v = m_values;
    p.m_presetName = v.presetName;
    p.m_presetDescription = v.presetDescription;

    p.m_videoEnabled = v.videoEnabled;
    p.m_videoDevice = v.videoDevice;
    p.m_videoWidth = Decimal(v.captureWidth);
    p.m_videoHeight = Decimal(v.captureHeight);
    // Two decimals are kept: 15 becomes "15.00" and 29.97 stays "29.97".
    p.m_videoFrameRate = Formatted(L"%.2f", v.frameRate);
    p.m_videoFormat = v.videoFormat;
    // Both lists are emptied and refilled in one loop, so they keep the equal length that
    // InitializeCmdParams insists on.
    p.m_videoDatarates.clear();
    p.m_outputSizes.clear();
    for (const auto& stream : v.streams) {
        p.m_videoDatarates.push_back(Decimal(stream.bitrate));
        p.m_outputSizes.push_back({Decimal(stream.width), Decimal(stream.height)});
    }
    if (v.videoFormat == 1) p.m_vp6Settings = v.vp6;
    if (v.videoFormat == 2) p.m_h264Settings = v.h264;

    p.m_timecodeEnabled = v.timecodeEnabled;
    p.m_systemTimecode = v.systemTimecode;
    p.m_deviceTimecodeEnabled = v.deviceTimecode;
    p.m_burnTimecode = v.burnTimecode;
    p.m_timecodeFrameRate = Decimal(v.timecodeFrameInterval);
    p.m_verticalLineNo = Decimal(v.verticalLine);
    p.m_timecodePosition = v.timecodePosition;

    p.m_cropEnabled = v.cropEnabled;
    p.m_cropLeft = Decimal(v.cropLeft);
    p.m_cropTop = Decimal(v.cropTop);
    p.m_cropRight = Decimal(v.cropRight);
    p.m_cropBottom = Decimal(v.cropBottom);
    p.m_deinterlace = v.deinterlace;
    p.m_preserveAspect = v.preserveAspect;

    p.m_autoAdjustEnabled = v.autoAdjustEnabled;
    p.m_autoAdjustMaxBufferSize = v.autoAdjustMaxBuffer;
    p.m_dropFramesEnabled = v.dropFrames;
    p.m_degradeQualityEnabled = v.degradeQuality;
    p.m_minVideoBitrate = v.minVideoBitrate;
    p.m_preservePFQ = v.preserveQuality;

    p.m_audioEnabled = v.audioEnabled;
    p.m_audioDevice = v.audioDevice;
    p.m_audioFormat = v.audioFormat;
    p.m_audioDatarate = Decimal(v.audioBitrate);
    p.m_audioSampleRate = Decimal(v.sampleRate);
    p.m_audioChannels = v.channels;
    p.m_audioInputVolume = Decimal(v.inputVolume);

    p.m_restartEnabled = v.restartEnabled;
    p.m_restartDays = Decimal(v.restartDays);
    p.m_restartHours = Decimal(v.restartHours);
    p.m_restartMinutes = Decimal(v.restartMinutes);

    p.m_reconnectEnabled = v.reconnectEnabled;
    // -1 goes back to an empty text; written as "-1" it would be read as 0 attempts at the next
    // load.
    p.m_reconnectAttempts = v.reconnectAttempts == -1 ? WString() : Decimal(v.reconnectAttempts);
    p.m_reconnectInterval = Decimal(v.reconnectInterval);

    p.m_streamEnabled = v.streamEnabled;
    p.m_serverUrl = v.primaryUrl;
    p.m_backupServerUrl = v.backupUrl;
    p.m_streamName = v.streamName;

    p.m_fileEnabled = v.fileEnabled;
    p.m_limitBySize = v.splitBySize;
    p.m_limitSize = v.splitSize;
    p.m_limitByDuration = v.splitByDuration;
    p.m_limitHours = v.splitHours;
    p.m_limitMinutes = v.splitMinutes;
    p.m_filePath = v.filePath;

    p.m_metadata.assign(v.metadata.begin(), v.metadata.end());

    p.m_inputZoomEnabled = v.previewInput;
    p.m_outputZoomEnabled = v.previewOutput;
    p.m_audioPreviewEnabled = v.previewAudio;
    // The percent sign belongs to the profile's form of the value: 100 is written as "100%", which
    // ZoomValue reads back as 100.
    p.m_inputZoom = Decimal(v.inputZoom) + L"%";
    p.m_outputZoom = Decimal(v.outputZoom) + L"%";

    // The flag is written as true even for level 0, and the level text carries the off state: "0"
    // still loads as level 0. Any other level is saved as "100".
    p.m_logEnabled = true;
    p.m_logLevel.assign(v.logLevel != 0 ? L"100" : L"0");
    p.m_logDirectory = v.logDirectory;
}

// Translates m_values, the command line's authentication and DVR options, and the expert
// configuration into the engine's configuration. m_streamNames and m_fileNames must be filled
// before the call, since they are copied as they stand. Clear runs first, so a section that is
// switched off below keeps its cleared state and nothing survives from an earlier use of c.
void CTidewellCmd::CreateCoreConfig(TWCore::tTidewellCoreConfig& c) {
    const tCmdSessionValues& v = m_values;
    c.Clear();
    c.interactive = false;
    c.presetName = v.presetName;

    c.hasVideo = v.videoEnabled;
    if (v.videoEnabled) {
        auto& video = c.videoinfo;
        video.deviceName = v.videoDevice;
        video.frameRate = v.frameRate;
        for (const auto& stream : v.streams)
            video.encVideoInfo.push_back({uint32_t(std::max(0, stream.bitrate)), Word(stream.width), Word(stream.height)});
        video.format = Word(v.videoFormat);
        video.inputSize = {Word(v.captureWidth), Word(v.captureHeight)};
        video.crossbarPin = Word(v.extraVideoValue);
        // Only the selected encoder's settings are filled in, narrowed to a byte by clamping.
        if (v.videoFormat == 1) {
            auto& vp6 = video.encoderSettings.vp6;
            vp6.keyframeFrequency = Byte(v.vp6.m_keyframeFrequency);
            vp6.quality = Byte(v.vp6.m_quality);
            vp6.noiseReduction = Byte(v.vp6.m_noiseReduction);
            vp6.datarateWindow = Byte(v.vp6.m_datarateWindow);
            vp6.cpuUsage = Byte(v.vp6.m_cpuUsage);
        } else if (v.videoFormat == 2) {
            auto& h264 = video.encoderSettings.h264;
            // Any profile other than baseline or main is passed as kH264NoProfile.
            h264.profile = v.h264.m_profile == H264EncoderSettings::kBaseline ? TWCore::kH264BaselineProfile
                           : v.h264.m_profile == H264EncoderSettings::kMain   ? TWCore::kH264MainProfile
                                                                              : TWCore::kH264NoProfile;
            h264.level = v.h264.Level();
            h264.keyframeFrequency = Byte(v.h264.m_keyframeFrequency);
        }
        if (v.timecodeEnabled) {
            video.timecode = true;
            auto& tc = video.timecodeinfo;
            tc.frameInterval = Byte(v.timecodeFrameInterval);
            tc.systemTimecode = v.systemTimecode;
            tc.deviceTimecode = v.deviceTimecode;
            tc.burn = v.burnTimecode;
            tc.verticalLineNo = Byte(v.verticalLine);
            tc.row = Byte(v.timecodePosition.m_row);
            tc.column = Byte(v.timecodePosition.m_column);
        }
        if (v.cropEnabled) {
            video.crop = true;
            video.cropRect = {Word(v.cropLeft), Word(v.cropTop), Word(v.cropRight), Word(v.cropBottom)};
        }
        video.deinterlace = v.deinterlace;
        // Auto-adjust needs streaming as well as its own switch; a session that only saves to a
        // file leaves it off.
        if (v.streamEnabled && v.autoAdjustEnabled) {
            video.autoAdjust = true;
            auto& aa = video.autoAdjustInfo;
            // The value is still text here, so it is parsed first and clamped after: "300" arrives
            // as 255.
            aa.maxBufferSize = Byte(ToInt(v.autoAdjustMaxBuffer));
            aa.dropFrames = v.dropFrames;
            aa.degradeQuality = v.degradeQuality;
            aa.minVideoBitrate = Word(ToInt(v.minVideoBitrate));
            aa.preservePFQ = v.preserveQuality;
        }
    }

    c.hasAudio = v.audioEnabled;
    if (v.audioEnabled) {
        auto& audio = c.audioinfo;
        audio.deviceName = v.audioDevice;
        audio.format = Word(v.audioFormat);
        audio.volume = Word(v.inputVolume);
        audio.channels = Word(v.channels);
        // Rates up to 65535 pass unchanged, such as 22050, 44100 or 48000.
        audio.sampleRate = Word(v.sampleRate);
        audio.bitrate = Word(v.audioBitrate);
        audio.crossbarPin = Word(v.extraAudioValue);
    }

    c.streamToServer = v.streamEnabled;
    if (v.streamEnabled) {
        auto& rtmp = c.rtmpinfo;
        // Each connection gets its own copy of the same stream names. The authentication text is
        // taken only when its option was given, otherwise it is empty.
        auto add = [&](const WString& url, const wchar_t* name, bool hasAuth, const WString& auth) {
            TWCore::tTidewellCoreConfig::tConnection connection;
            connection.url = url;
            connection.name.assign(name);
            connection.authentication = hasAuth ? auth : WString();
            connection.streams.assign(m_streamNames.begin(), m_streamNames.end());
            rtmp.connections.push_back(std::move(connection));
        };
        // An empty address adds no connection, so the list may hold two, one or none, with the
        // primary ahead of the backup.
        if (!v.primaryUrl.empty()) add(v.primaryUrl, L"Primary", m_params.bPrimaryAuth, m_params.strPrimaryAuth);
        if (!v.backupUrl.empty()) add(v.backupUrl, L"Backup", m_params.bBackupAuth, m_params.strBackupAuth);
        if (v.reconnectEnabled) {
            rtmp.customReconnect = true;
            // The -1 for "no number given" becomes 4294967295 in the unsigned field.
            rtmp.reconnectAttempts = uint32_t(v.reconnectAttempts);
            rtmp.reconnectInterval = uint32_t(v.reconnectInterval);
        }
        // The DVR start option has effect only inside this branch, that is, when the session
        // streams to a server.
        if (m_params.bDVRStart) {
            // A session that records from its first publish, without limits.
            rtmp.dvr = true;
            rtmp.dvrInfo = {};
            rtmp.dvrInfo.startRecNow = true;
            rtmp.dvrInfo.startRec = -1;
            rtmp.dvrInfo.stopRec = -1;
        }
    }

    for (const auto& [key, value] : v.metadata) c.metadata.emplace_back(key, value);

    c.saveToFile = v.fileEnabled;
    if (v.fileEnabled) {
        auto& save = c.saveFileSettings;
        save.limitBySize = v.splitBySize;
        // A limit that is off is passed as 0. Negative values are raised to 0 before the
        // conversion, which would otherwise turn -1 into 4294967295.
        save.maxFileSize = v.splitBySize ? uint32_t(std::max(0, ToInt(v.splitSize))) : 0;
        save.limitByTime = v.splitByDuration;
        save.maxTime = v.splitByDuration ? uint32_t(std::max(0, GetMaxTime())) : 0;
        c.fileNames.assign(m_fileNames.begin(), m_fileNames.end());
    }

    // Without a loaded configuration file the whole block is skipped and the engine keeps the
    // state that Clear gave these fields.
    if (m_configRead) {
        const CConfigProfile& x = m_config;
        c.filler = x.m_fillerConfigured;
        c.fillerDuration = x.m_fillerConfigured ? x.m_fillerDuration.GetDouble() : 0.0;
        // The reference time is taken only together with the multi-bit-rate section; its own flag
        // merely says whether to use it.
        if (x.m_mbrConfigured) {
            c.streamSync = x.m_streamSyncEnabled;
            c.useReferenceTime = x.m_referenceTimeConfigured;
            c.referenceMonth = ToInt(x.m_referenceMonth);
            c.referenceYear = ToInt(x.m_referenceYear);
        }
        if (x.m_rtmpConfigured) {
            c.rtmpBufferControl = x.RtmpBufferControlOn();
            c.maxRtmpBufferSize = ToInt(x.m_maxRtmpBufferSize);
            c.maxRtmpBufferLength = ToInt(x.m_maxRtmpBufferLength);
            if (x.m_connectionTimeoutConfigured) {
                c.connectionTimeoutSet = true;
                // The configured number is multiplied by 1000, so 30 becomes 30000; a negative one
                // becomes 0. connectionTimeoutSet tells a configured 0 from no setting.
                c.connectionTimeout = uint32_t(std::max(0, ToInt(x.m_connectionTimeout))) * 1000u;
            }
        }
        c.dvSync = x.m_dvSyncEnabled;
        c.dvSyncLowerThreshold = ToInt(x.m_dvSyncLowerThreshold);
        c.dvSyncUpperThreshold = ToInt(x.m_dvSyncUpperThreshold);
    }
}

// Collects the values that can stand in for tags in a name. A negative index, or one past the last
// stream, leaves the bit rate, width and height as tTagValues initialises them, while the audio
// values are filled in either way.
SessionId::tTagValues CTidewellCmd::TagValues(int index) const {
    const tCmdSessionValues& v = m_values;
    SessionId::tTagValues tags;
    tags.video = v.videoEnabled;
    if (index >= 0 && size_t(index) < v.streams.size()) {
        tags.videoBitrate = v.streams[size_t(index)].bitrate;
        tags.width = v.streams[size_t(index)].width;
        tags.height = v.streams[size_t(index)].height;
    }
    tags.audio = v.audioEnabled;
    tags.audioBitrate = v.audioBitrate;
    tags.sampleRate = v.sampleRate;
    return tags;
}

// The index serves twice: it goes to ExpandTags itself and picks the stream whose values are used.
// The name passed in is not changed.
CTidewellCmd::WString CTidewellCmd::ReplaceTags(const WString& name, int index) const {
    return SessionId::ExpandTags(name, index, TagValues(index));
}

// Gives the split duration in seconds: "1" hour and "30" minutes make 3600 + 1800 = 5400. A text
// that is not an integer counts as 0, so one bad field does not spoil the other.
int CTidewellCmd::GetMaxTime() const {
    int hours = 0, minutes = 0;
    if (!m_values.splitHours.IsInteger(hours)) hours = 0;
    if (!m_values.splitMinutes.IsInteger(minutes)) minutes = 0;
    const long seconds = long(hours) * 3600 + long(minutes) * 60;
    // Keeps the result between 0 and INT32_MAX, as the return type is int and CreateCoreConfig
    // stores it in an unsigned field.
    return seconds > INT32_MAX ? INT32_MAX : seconds < 0 ? 0 : int(seconds);
}
