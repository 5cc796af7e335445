// Presets and Preset: the desktop program's ready-made encoding presets from "presets.xml" (root
// "halvane_preset"), one record per preset element in file order, values kept as text.
//
// Contract: filled and read by the desktop program's user-interface thread; no lock. parse() appends
// to the list (it does not empty it) and keeps the presets read before a file breaks off; the file
// stays owned by the caller.
#pragma once

#include <cstdio>
#include <vector>

#include "base/text/string.h"
#include "settings/encoder_settings.h"

class ITWFileReadOnly;
namespace kaze::XML {
class Document;
}

class Preset {
public:
    using WString = velkor::common::TWString<wchar_t>;

    struct tStrVideoSize {
        WString m_width;
        WString m_height;
    };
    struct tBitrateSizeInfo {
        WString m_bitrate;
        tStrVideoSize m_size;
    };

    WString m_name;
    WString m_description;
    WString m_videoFormat;
    WString m_frameSize;  // "%dx%d" of video/size
    WString m_frameRate;
    std::vector<tBitrateSizeInfo> m_bitrateSizes;
    EncoderSettings m_vp6Settings;
    H264EncoderSettings m_h264Settings;
    WString m_sampleRate;
    WString m_channels;
    WString m_audioFormat;
    WString m_audioDatarate;
};

class Presets {
public:
    // 0 for the root "halvane_preset" (presets appended), -1 otherwise (nothing added).
    int32_t parse(ITWFileReadOnly* file);
    int32_t parse(FILE* file);

    std::vector<Preset> m_presets;

private:
    int32_t read(const kaze::XML::Document& document);
};
