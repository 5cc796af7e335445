// Serialisation of the AVC decoder configuration record.
#include "video_encoders/avc_decoder_configuration.h"

#include <algorithm>
#include <cstring>

namespace brixds {

// Serialises the AVC decoder configuration record into one array sized beforehand. The writers
// store an integer high byte first and return the pointer they were given, not one moved on, so
// the caller advances by the width written. CopyIndicationsFromSequenceParameterSet has to run
// before GetByteArray if the header is to match the stream.
uint8_t* WriteUI8(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    return p;
}

// 0x1234 is stored as 0x12, 0x34; bits above the low sixteen are dropped.
uint8_t* WriteUI16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p;
}

uint8_t* WriteUI24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
    return p;
}

uint8_t* WriteUI32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
    return p;
}

// A decoder checks the record against the stream's own sequence parameter set, so the record
// takes its indications from there, level 1b's signalling and the constraint flags included.
bool AVCDecoderConfigurationRecord::CopyIndicationsFromSequenceParameterSet() {
    // Bytes 1 to 3 are read below, so a shorter set is refused and the fields keep their values.
    if (sequenceParameterSets.empty() || sequenceParameterSets.front()->length < 4) return false;
    const uint8_t* sps = sequenceParameterSets.front()->data.get();
    AVCProfileIndication = sps[1];
    profile_compatibility = sps[2];
    AVCLevelIndication = sps[3];
    return true;
}

uint8_t* AVCDecoderConfigurationRecord::GetByteArray(long& len) {
    const size_t sps_count = std::min<size_t>(sequenceParameterSets.size(), 31);
    const size_t pps_count = std::min<size_t>(pictureParameterSets.size(), 255);
    // Six header bytes and the picture-set count. One 10-byte sequence set and one 4-byte picture
    // set give 7 + 12 + 6 = 25.
    size_t size = 7;
    for (size_t i = 0; i < sps_count; ++i) size += 2 + sequenceParameterSets[i]->length;
    for (size_t i = 0; i < pps_count; ++i) size += 2 + pictureParameterSets[i]->length;

    // Frees the array from the previous call, so its pointer dies here.
    m_bytes = std::make_unique<uint8_t[]>(size);
    uint8_t* p = m_bytes.get();
    WriteUI8(p++, configurationVersion);
    WriteUI8(p++, AVCProfileIndication);
    WriteUI8(p++, profile_compatibility);
    WriteUI8(p++, AVCLevelIndication);
    WriteUI8(p++, 0xFCu | (lengthSizeMinusOne & 3u));
    // The count shares its byte with three set bits: one set gives 0xE1. More than 31 would spill
    // into them.
    WriteUI8(p++, 0xE0u | uint32_t(sps_count));
    for (size_t i = 0; i < sps_count; ++i) {
        const SequenceParameterSet& s = *sequenceParameterSets[i];
        WriteUI16(p, s.length);
        std::memcpy(p + 2, s.data.get(), s.length);
        p += 2 + s.length;
    }
    WriteUI8(p++, uint32_t(pps_count));
    for (size_t i = 0; i < pps_count; ++i) {
        const PictureParameterSet& s = *pictureParameterSets[i];
        WriteUI16(p, s.length);
        std::memcpy(p + 2, s.data.get(), s.length);
        p += 2 + s.length;
    }
    len = long(size);
    return m_bytes.get();
}

}  // namespace brixds
