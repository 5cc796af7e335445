// The MPEG-4 AudioSpecificConfig reader (an ADTS header is accepted in its place): the F4V
// container learns an AAC stream's sample rate and channel layout from it.
//
// Contract: plain functions over a caller-owned record whose buffer the caller owns; the bytes
// come from outside (the first AAC packet), so every read is bounded by `bufferLength`. Any
// thread, one record at a time; nothing blocks. Results: 0 success, -4 not supported or
// malformed, 1 no input.
#pragma once

#include <cstdint>

#include "mux/aac_bitstream.h"

constexpr int kAscStatusParsed = 0xFF00;

struct aad_asconfig_s {
    int status = 0;                       // kAscStatusParsed once parsed successfully
    int audioObjectType = 0;
    int samplingFrequency = 0;            // Hz
    int channelConfiguration = 0;
    int sbrPresentFlag = -1;              // -1 not known, 0, 1
    int extensionAudioObjectType = 0;
    int extensionSamplingFrequency = 0;   // Hz
    int frameLengthFlag = 0;
    int numOfSubFrame = 0;                // ER BSAC only; filled, read by nobody
    int layerLength = 0;                  // ER BSAC only; filled, read by nobody
    long bufferLength = 0;
    const unsigned char* buffer = nullptr;
};

// The sampling frequency of an index (index 12 is 7350 Hz); 0 for 13 to 15 and any other value.
int sridx2sr(unsigned index);

int parseAudioSpecConfig(aad_asconfig_s* config);
int parseGeneralAudioSpecConfig(CBitstreamReader& reader, aad_asconfig_s* config);
// Reads a program configuration element; `count` becomes its number of elements.
int parseProgramConfig(CBitstreamReader& reader, int& count);
// The object types this system can carry, as a bit set (bit n = object type n).
int supportedFeatures(uint32_t* features);
int checkAudioObjectType(int type);
int checkSamplingRate(int rate);
int checkChannelConfig(int count);
// Parses unless already parsed, then checks that the stream is one the system can carry.
int checkStreamInfo(aad_asconfig_s* config);
