// The AVC decoder configuration record (ISO/IEC 14496-15) and the big-endian writers it is
// serialised with.
//
// Contract: plain owned data; no threads, nothing blocks. The record owns its parameter sets and
// the byte array `GetByteArray` last built, which stays valid until the next call or the record's
// end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace brixds {

// One parameter-set NAL unit without its start code.
struct SequenceParameterSet {
    uint16_t length = 0;
    std::unique_ptr<uint8_t[]> data;
};

struct PictureParameterSet {
    uint16_t length = 0;
    std::unique_ptr<uint8_t[]> data;
};

class AVCDecoderConfigurationRecord {
public:
    uint8_t configurationVersion = 1;
    uint8_t AVCProfileIndication = 0;
    uint8_t profile_compatibility = 0;
    uint8_t AVCLevelIndication = 0;
    uint8_t lengthSizeMinusOne = 3;  // four-byte NAL unit lengths
    std::vector<std::unique_ptr<SequenceParameterSet>> sequenceParameterSets;
    std::vector<std::unique_ptr<PictureParameterSet>> pictureParameterSets;

    // Profile, compatibility flags and level as the first sequence parameter set states them
    // (its bytes 1, 2 and 3 after the NAL header); false when there is no such set.
    bool CopyIndicationsFromSequenceParameterSet();

    // Serialises the record: version, the three indications, 0xFC | lengthSizeMinusOne,
    // 0xE0 | number of sequence sets, each set as a 16-bit big-endian length and its bytes, the
    // number of picture sets, each picture set likewise. At most 31 sequence sets and 255 picture
    // sets are written, the most the record's count fields hold.
    uint8_t* GetByteArray(long& len);

private:
    std::unique_ptr<uint8_t[]> m_bytes;
};

// Most significant byte first at `p`; each returns `p`.
uint8_t* WriteUI8(uint8_t* p, uint32_t v);
uint8_t* WriteUI16(uint8_t* p, uint32_t v);
uint8_t* WriteUI24(uint8_t* p, uint32_t v);
uint8_t* WriteUI32(uint8_t* p, uint32_t v);

}  // namespace brixds
