// AudioSpecificConfig and ADTS header parsing for the F4V sound track's sample entry.
#include "mux/asc_parser.h"

#include <initializer_list>

namespace {

// Turns the first bytes of an AAC stream into a filled aad_asconfig_s and judges whether the
// system can carry it. parseAudioSpecConfig resets the record's status, sets one bit reader on the
// buffer and hands it down, so a helper must consume exactly the bits of its part for the next
// read to start in the right place. Running past the end becomes an error once, after the last
// read. checkStreamInfo parses if the status says that is still to be done, then applies the type,
// rate and channel checks.
constexpr int kOk = 0, kUnsupported = -4, kNoInput = 1;

// A 4-bit index, or for 15 the explicit 24-bit frequency that follows it.
int readFrequency(CBitstreamReader& r) {
    // Index 4 costs 4 bits and gives 44100 Hz; the escape value 15 costs 28 bits in all.
    const unsigned index = r.getBits(4);
    return index == 15 ? static_cast<int>(r.getBits(24)) : sridx2sr(index);
}

bool oneOf(int v, std::initializer_list<int> set) {
    for (int s : set)
        if (v == s) return true;
    return false;
}

}  // namespace

int sridx2sr(unsigned index) {
    static const int rates[13] = {96000, 88200, 64000, 48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000, 7350};
    return index < 13 ? rates[index] : 0;
}

// Fields other than the counts are read only to move the reader past them. The sum put in `count`
// is at most 15 + 15 + 15 + 3 = 48, under the limit of 64 in checkChannelConfig.
int parseProgramConfig(CBitstreamReader& r, int& count) {
    r.getBits(4);  // element tag
    r.getBits(2);  // object type
    r.getBits(4);  // sampling index
    const unsigned front = r.getBits(4), side = r.getBits(4), back = r.getBits(4), lfe = r.getBits(2);
    const unsigned assoc = r.getBits(3), coupling = r.getBits(4);
    if (r.getBit()) r.getBits(4);  // mono mix-down
    if (r.getBit()) r.getBits(4);  // stereo mix-down
    if (r.getBit()) r.getBits(3);  // matrix mix-down index and pseudo-surround
    for (unsigned i = 0; i < front + side + back; ++i) r.getBits(5);
    for (unsigned i = 0; i < lfe + assoc; ++i) r.getBits(4);
    for (unsigned i = 0; i < coupling; ++i) r.getBits(5);
    r.byteAlign();
    const unsigned comment = r.getBits(8);
    // Past the end a length byte reads as 255, so the underflow test ends the loop instead of
    // stepping through bytes that are not there.
    for (unsigned i = 0; i < comment && !r.underflow(); ++i) r.getBits(8);
    count = static_cast<int>(front + side + back + lfe);
    return kOk;
}

int parseGeneralAudioSpecConfig(CBitstreamReader& r, aad_asconfig_s* c) {
    c->frameLengthFlag = static_cast<int>(r.getBit());
    if (r.getBit()) r.skipBits(14);  // core coder delay
    const unsigned extension = r.getBit();
    if (c->channelConfiguration == 0) {
        int count = 0;
        parseProgramConfig(r, count);
        c->channelConfiguration = count;
    }
    const int type = c->audioObjectType;
    if (type == 6 || type == 20) r.skipBits(3);  // layer number
    if (extension) {
        if (type == 22) {
            c->numOfSubFrame = static_cast<int>(r.getBits(5));
            c->layerLength = static_cast<int>(r.getBits(11));
        }
        if (oneOf(type, {17, 19, 20, 23})) r.skipBits(3);  // resilience flags
        if (r.getBit()) return kUnsupported;                // extension flag 3
    }
    return kOk;
}

int parseAudioSpecConfig(aad_asconfig_s* c) {
    if (!c) return kNoInput;
    c->status = 0;
    CBitstreamReader r;
    if (!c->buffer || c->bufferLength < 1 || r.set(c->buffer, c->bufferLength) != 0) return kNoInput;
    c->frameLengthFlag = 0;
    c->numOfSubFrame = 0;
    c->layerLength = 0;

    const unsigned word = r.checkDWord();
    // ADTS needs twelve sync bits, a zero layer, not profile 3 together with a set ID bit, and a
    // frequency index up to 11. FF F1 50 80 passes and gives type 2, 44100 Hz and 2 channels.
    const bool adts = (word & 0xFFF60000u) == 0xFFF00000u && (word & 0x0008C000u) != 0x0008C000u &&
                      (word & 0x3C00u) <= 0x2C00u && r.bitsLeft() > 27;
    if (adts) {
        r.skipBits(16);
        c->audioObjectType = static_cast<int>(r.getBits(2)) + 1;
        c->samplingFrequency = sridx2sr(r.getBits(4));
        r.skipBits(1);  // private bit
        c->channelConfiguration = static_cast<int>(r.getBits(3));
        c->sbrPresentFlag = -1;
        c->extensionAudioObjectType = c->audioObjectType;
        c->extensionSamplingFrequency = c->samplingFrequency;
    } else {
        c->audioObjectType = static_cast<int>(r.getBits(5));
        c->samplingFrequency = readFrequency(r);
        c->extensionSamplingFrequency = c->samplingFrequency;
        c->channelConfiguration = static_cast<int>(r.getBits(4));
        c->sbrPresentFlag = -1;
        // Type 5 announces SBR up front: 2B 92 08 gives 22050 Hz, 2 channels, an extension rate of
        // 44100 Hz and then the core type 2.
        if (c->audioObjectType == 5) {
            c->extensionAudioObjectType = 5;
            c->sbrPresentFlag = 1;
            c->extensionSamplingFrequency = readFrequency(r);
            c->audioObjectType = static_cast<int>(r.getBits(5));
        } else {
            c->extensionAudioObjectType = 0;
        }
    }

    const int type = c->audioObjectType;
    if (oneOf(type, {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23})) {
        const int result = parseGeneralAudioSpecConfig(r, c);
        if (result != kOk) return result;
    } else if (oneOf(type, {8, 9, 12, 13, 14, 15, 16, 24, 25, 26, 27, 28})) {
        return kUnsupported;
    }
    if (oneOf(type, {17, 19, 20, 21, 22, 23})) {
        const unsigned epConfig = r.getBits(2);
        if (epConfig == 2 || epConfig == 3) return kUnsupported;
    }

    // An 11-bit mark and a 5-bit type need 16 bits. The bytes 12 10 are used up by now and skip
    // this; 56 E5 behind them gives the mark 0x2B7 and type 5.
    if (c->extensionAudioObjectType != 5 && r.bitsLeft() > 15) {
        if (r.getBits(11) == 0x2B7) {
            c->extensionAudioObjectType = static_cast<int>(r.getBits(5));
            if (c->extensionAudioObjectType == 5) {
                c->sbrPresentFlag = static_cast<int>(r.getBit());
                if (c->sbrPresentFlag == 1) c->extensionSamplingFrequency = readFrequency(r);
            }
        }
    }

    // Bits read past the end are all ones, so the status stays 0 and the record does not count as
    // parsed.
    if (r.underflow()) return kUnsupported;
    c->status = kAscStatusParsed;
    return kOk;
}

int supportedFeatures(uint32_t* features) {
    if (!features) return kNoInput;
    // Main and LC, and SBR on top of LC.
    *features = 1u << 1 | 1u << 2 | 1u << 5;
    return kOk;
}

int checkAudioObjectType(int type) {
    uint32_t features = 0;
    supportedFeatures(&features);
    // The range is tested first because a shift by a negative number or by 32 and more is
    // undefined. The set is 0x26: type 2 gives 0x26 >> 2 = 9, whose low bit is set.
    return type >= 0 && type < 32 && (features >> type & 1u) ? kOk : kUnsupported;
}

int checkSamplingRate(int rate) { return rate < 0 ? kUnsupported : kOk; }

int checkChannelConfig(int count) { return count < 0 || count > 64 ? kUnsupported : kOk; }

int checkStreamInfo(aad_asconfig_s* c) {
    if (!c) return kNoInput;
    // A record parsed before is not read again, so new bytes in the buffer need the status cleared
    // first.
    if (c->status != kAscStatusParsed && parseAudioSpecConfig(c) != kOk) return kUnsupported;
    if (checkAudioObjectType(c->audioObjectType) != kOk || checkSamplingRate(c->samplingFrequency) != kOk ||
        checkChannelConfig(c->channelConfiguration) != kOk)
        return kUnsupported;
    if (c->audioObjectType == 22 && c->channelConfiguration != 1 && c->channelConfiguration != 2)
        return kUnsupported;
    return kOk;
}
