// tCmdSessionValues: the working values of a Corvane session, the profile's settings converted to
// numbers and lists (CTidewellCmd::InitializeCmdParams) or set to the built-in defaults
// (CTidewellCmd::Default), from which the engine configuration is built.
//
// Contract: owned by CTidewellCmd. The worker thread reads and writes every field; the capture size
// and frame rate are also written by the engine sink on engine threads, so those three are atomic.
// Everything else is touched only before the engine runs or on the worker thread.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/text/string.h"
#include "settings/encoder_settings.h"

struct tCmdStreamEncoding {
    int bitrate = 0;  // kbit/s
    int width = 0;
    int height = 0;
};

struct tCmdSessionValues {
    using WString = velkor::common::TWString<wchar_t>;

    WString presetName;
    WString presetDescription;

    bool videoEnabled = false;
    WString videoDevice;
    std::atomic<int> captureWidth{0};
    std::atomic<int> captureHeight{0};
    std::atomic<double> frameRate{0.0};
    int videoFormat = 1;  // 1 VP6, 2 H.264
    std::vector<tCmdStreamEncoding> streams;
    int extraVideoValue = 0;
    EncoderSettings vp6;
    H264EncoderSettings h264;

    bool timecodeEnabled = false;
    bool systemTimecode = false;
    bool deviceTimecode = false;
    bool burnTimecode = false;
    int timecodeFrameInterval = 0;
    int verticalLine = 0;
    TimecodePosition timecodePosition;

    bool cropEnabled = false;
    int cropLeft = 0;
    int cropTop = 0;
    int cropRight = 0;
    int cropBottom = 0;
    bool deinterlace = false;
    bool preserveAspect = false;

    bool autoAdjustEnabled = false;
    WString autoAdjustMaxBuffer;
    bool dropFrames = false;
    bool degradeQuality = false;
    WString minVideoBitrate;
    bool preserveQuality = false;

    bool audioEnabled = false;
    WString audioDevice;
    int audioFormat = 1;  // 1 MP3, 2 Nellymoser, 3 AAC, 4 HE-AAC
    int audioBitrate = 0;
    int sampleRate = 0;
    int channels = 1;  // 1 mono, 2 stereo, 3 parametric stereo
    int inputVolume = 0;
    int extraAudioValue = 0;

    bool restartEnabled = false;
    int restartDays = 0;
    int restartHours = 0;
    int restartMinutes = 0;

    bool reconnectEnabled = false;
    int reconnectAttempts = -1;  // -1: no limit
    int reconnectInterval = 5;

    bool streamEnabled = false;
    WString primaryUrl;
    WString backupUrl;
    WString streamName;

    bool fileEnabled = false;
    bool splitBySize = false;
    WString splitSize;
    bool splitByDuration = false;
    WString splitHours;
    WString splitMinutes;
    WString filePath;

    bool metadataEnabled = false;
    std::vector<std::pair<std::wstring, std::wstring>> metadata;

    bool previewInput = false;
    bool previewOutput = false;
    bool previewAudio = false;
    int inputZoom = 100;
    int outputZoom = 100;

    int logLevel = 100;
    WString logDirectory;
};
