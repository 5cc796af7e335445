// The session's description for its audience: the "onMetaData" data message each server stream
// receives first, and the values the engine puts into every multiplexer's onMetaData.
//
// Contract: pure functions of the configuration record; any thread, nothing blocks. Texts are
// UTF-8; a key of 65,536 bytes or more is left out (an AMF0 property name holds 16 bits of
// length), a string value of that size is written as a long string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/config/core_config.h"

namespace TWCore {

// "avclevel": the level times ten, rounded half down; level 1b (1.6) is 11.
int AvcLevelCode(float level);
// "avcprofile": 66 baseline, 77 main, else 0.
int AvcProfileCode(uint8_t profile);
// "videocodecid" and "audiocodecid" (empty for a sound format without one).
const char* VideoCodecId(uint16_t format);
const char* AudioCodecId(uint16_t format);
// UTF-8 of a configuration text; characters that cannot be encoded become U+FFFD.
std::string MetadataText(const std::wstring& text);

// The AMF0 message: the string "onMetaData" and an object with the keys in the session's order,
// for output stream `stream`, with `creationDate` as "creationdate".
std::vector<unsigned char> BuildServerMetadata(const tTidewellCoreConfig& config, size_t stream,
                                               const std::string& creationDate);

}  // namespace TWCore
