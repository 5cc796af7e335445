// A session profile read, validated in strict mode and turned into an engine configuration, the
// way the command-line program fills it for a headless session (a small stand-in: video, sound,
// servers and files; "%I" in a file path or stream name becomes the stream's number from 1, and a
// stream list separated by ";" names the streams one by one). Test servers listen on ports chosen
// at run time: `port`, when given, replaces the port of every server URL in the profile.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/config/core_config.h"
#include "settings/config_profile.h"
#include "settings/startup_profile.h"
#include "settings/validator.h"

namespace engine_test {

// Reads a stored profile, puts it through the validator and copies the accepted settings into an
// engine configuration for a test. A failed read or validation ends the work early with an error
// text and a configuration that has not even received its defaults, so callers look at the error
// first. The video section fixes the number of streams, and the stream names and output files
// further down are numbered from it.
struct ProfileSession {
    std::string error;  // empty when the profile was read and passed the validator
    TWCore::tTidewellCoreConfig config;
};

// `pattern` with "%I" (either case) replaced by `index` + 1.
inline std::wstring NumberedName(std::wstring pattern, size_t index) {
    // Replaces the first occurrence of each spelling: "cam%I" with index 0 becomes "cam1", and a
    // pattern without a tag comes back unchanged.
    for (const wchar_t* tag : {L"%I", L"%i"})
        if (const size_t at = pattern.find(tag); at != std::wstring::npos) pattern.replace(at, 2, std::to_wstring(index + 1));
    return pattern;
}

// `url` ("rtmp://host:port/app") on `port` instead.
inline std::wstring WithPort(const std::wstring& url, int port) {
    const size_t host = url.find(L"://");
    if (host == std::wstring::npos) return url;
    const size_t colon = url.find(L':', host + 3), slash = url.find(L'/', host + 3);
    // A search that finds nothing gives npos, the largest size_t, so the smaller value is
    // whichever separator exists. With neither, substr takes the whole URL and the port is
    // appended.
    const size_t hostEnd = std::min(colon, slash);
    return url.substr(0, hostEnd) + L":" + std::to_wstring(port) + (slash == std::wstring::npos ? L"" : url.substr(slash));
}

// A `port` of 0 keeps the ports written in the profile.
inline ProfileSession LoadProfileSession(const std::filesystem::path& profilePath, const std::filesystem::path& outFolder,
                                         int port = 0) {
    using WString = velkor::common::TWString<wchar_t>;
    ProfileSession out;
    CStartupProfile p;
    p.Initialize(WString(profilePath.wstring()));
    WString title, message;
    if (FAILED(p.Read(title, message))) {
        out.error = "unreadable profile";
        return out;
    }
    CConfigProfile expert;
    Validator validator(&p, &expert);
    if (validator.ValidateProfile(kValidateStrict) != 0) {
        out.error = "validator:";
        // Going through a filesystem path turns the wide message into a narrow string for the
        // error text.
        for (const auto& m : validator.m_messages) out.error += " " + std::filesystem::path(std::wstring(m)).string();
        return out;
    }

    TWCore::tTidewellCoreConfig& c = out.config;
    // Must come before the assignments below, which would otherwise be overwritten; fields the
    // profile does not set keep these defaults.
    c.ApplyDefaults();
    c.interactive = false;
    c.presetName = p.m_presetName;
    c.hasVideo = p.m_videoEnabled;
    if (c.hasVideo) {
        auto& video = c.videoinfo;
        video.deviceName = p.m_videoDevice;
        video.frameRate = p.m_videoFrameRate.GetDouble();
        video.inputSize = {uint16_t(p.m_videoWidth.GetInteger()), uint16_t(p.m_videoHeight.GetInteger())};
        video.format = uint16_t(p.m_videoFormat);
        // Removes entries left by the defaults, which would otherwise count as extra streams.
        video.encVideoInfo.clear();
        // Rates and sizes are paired by position and the shorter list decides: three rates with
        // two sizes give two streams.
        auto size = p.m_outputSizes.begin();
        for (const WString& rate : p.m_videoDatarates) {
            if (size == p.m_outputSizes.end()) break;
            video.encVideoInfo.push_back({uint32_t(rate.GetInteger()), uint16_t(size->m_width.GetInteger()),
                                          uint16_t(size->m_height.GetInteger())});
            ++size;
        }
        // Format 1 fills the VP6 settings; every other value fills the H.264 ones.
        if (video.format == 1) {
            auto& vp6 = video.encoderSettings.vp6;
            vp6.keyframeFrequency = uint8_t(p.m_vp6Settings.m_keyframeFrequency);
            vp6.quality = uint8_t(p.m_vp6Settings.m_quality);
            vp6.noiseReduction = uint8_t(p.m_vp6Settings.m_noiseReduction);
            vp6.datarateWindow = uint8_t(p.m_vp6Settings.m_datarateWindow);
            vp6.cpuUsage = uint8_t(p.m_vp6Settings.m_cpuUsage);
        } else {
            auto& h264 = video.encoderSettings.h264;
            h264.profile = p.m_h264Settings.m_profile == H264EncoderSettings::kBaseline ? TWCore::kH264BaselineProfile
                           : p.m_h264Settings.m_profile == H264EncoderSettings::kMain ? TWCore::kH264MainProfile
                                                                                       : TWCore::kH264NoProfile;
            h264.level = p.m_h264Settings.Level();
            h264.keyframeFrequency = uint8_t(p.m_h264Settings.m_keyframeFrequency);
        }
    }
    c.hasAudio = p.m_audioEnabled;
    if (c.hasAudio) {
        auto& audio = c.audioinfo;
        audio.deviceName = p.m_audioDevice;
        audio.format = uint16_t(p.m_audioFormat);
        audio.volume = uint16_t(p.m_audioInputVolume.GetInteger());
        audio.channels = uint16_t(p.m_audioChannels);
        audio.sampleRate = uint16_t(p.m_audioSampleRate.GetInteger());
        audio.bitrate = uint16_t(p.m_audioDatarate.GetInteger());
    }
    // A session without video still counts as one stream, so it gets one name and one file.
    const size_t streams = c.hasVideo ? c.videoinfo.encVideoInfo.size() : 1;
    c.streamToServer = p.m_streamEnabled;
    c.rtmpinfo.connections.clear();
    if (c.streamToServer) {
        std::vector<std::wstring> names;
        const std::wstring streamText(p.m_streamName);
        if (streamText.find(L';') != std::wstring::npos) {
            // Splits at ";" and skips empty parts, so "a;;b" gives "a" and "b". When no separator
            // is left, `to` becomes the length, and the next start lies beyond it, which ends the
            // loop.
            for (size_t from = 0, to; from < streamText.size(); from = to + 1) {
                to = streamText.find(L';', from);
                if (to == std::wstring::npos) to = streamText.size();
                if (to > from) names.push_back(streamText.substr(from, to - from));
            }
        } else {
            for (size_t i = 0; i < streams; ++i) names.push_back(NumberedName(streamText, i));
        }
        // An empty URL adds no connection, so a profile without a backup server ends up with the
        // primary alone. Each connection receives the full list of stream names.
        auto add = [&](const std::wstring& url, const wchar_t* name) {
            if (url.empty()) return;
            TWCore::tTidewellCoreConfig::tConnection connection;
            connection.url = port ? WithPort(url, port) : url;
            connection.name.assign(name);
            connection.streams.assign(names.begin(), names.end());
            c.rtmpinfo.connections.push_back(std::move(connection));
        };
        add(std::wstring(p.m_serverUrl), L"Primary");
        add(std::wstring(p.m_backupServerUrl), L"Backup");
        if (p.m_reconnectEnabled) {
            c.rtmpinfo.customReconnect = true;
            c.rtmpinfo.reconnectAttempts = uint32_t(p.m_reconnectAttempts.GetInteger());
            c.rtmpinfo.reconnectInterval = uint32_t(p.m_reconnectInterval.GetInteger());
        }
    }
    c.saveToFile = p.m_fileEnabled;
    if (c.saveToFile) {
        auto& save = c.saveFileSettings;
        save.limitBySize = p.m_limitBySize;
        save.maxFileSize = p.m_limitBySize ? uint32_t(p.m_limitSize.GetInteger()) : 0;
        // Hours and minutes are joined into seconds: 1 hour 30 minutes is 5400. Without the limit
        // the value is 0.
        save.limitByTime = p.m_limitByDuration;
        save.maxTime =
            p.m_limitByDuration ? uint32_t(p.m_limitHours.GetInteger() * 3600 + p.m_limitMinutes.GetInteger() * 60) : 0;
        c.fileNames.clear();
        // One file per stream, numbered like the stream names. Joining with "/" follows the path
        // rules, so an absolute path in the profile replaces the output folder.
        for (size_t i = 0; i < streams; ++i)
            c.fileNames.push_back((outFolder / NumberedName(std::wstring(p.m_filePath), i)).wstring());
    }
    return out;
}

}  // namespace engine_test
