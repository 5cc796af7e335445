// AudioSpecificConfig reader: the bit reader's bounds, and configurations as the AAC encoder and
// other sources write them.
#include "mux/asc_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/private_test_folder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Packs (value, bit count) fields most significant bit first, zero-padded to a byte.
Bytes bits(std::initializer_list<std::pair<unsigned, int>> fields) {
    // Starting at 8 marks the current byte as full, so the first bit appends one. No fields
    // therefore give no bytes, and a last field that ends on a byte boundary adds no spare zero
    // byte. Bits of a value above its count are dropped. For example {2, 5}, {4, 4}, {2, 4} packs
    // 00010 0100 0010 and three zero bits into 0x12 0x10, the bytes of the lc_44100_stereo case.
    Bytes out;
    int used = 8;
    for (auto [value, count] : fields) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= static_cast<unsigned char>(((value >> i) & 1u) << (7 - used++));
        }
    }
    return out;
}

TEST(BitstreamReaderTest, ReadsStayInsideTheBuffer) {
    CBitstreamReader r;
    EXPECT_EQ(r.set(nullptr, 4), -2);
    const unsigned char data[] = {0xA5, 0x3C, 0x0F};
    EXPECT_EQ(r.set(data, -1), -2);
    ASSERT_EQ(r.set(data, 3), 0);

    // The data is 10100101 00111100 00001111. checkBits only looks, so the next read starts at bit
    // 0 again: three bits give 101, and the nine after them 001010011, or 0x53, leaving 12.
    EXPECT_EQ(r.checkBits(4), 0xAu);
    EXPECT_EQ(r.bitsRead(), 0);
    EXPECT_EQ(r.getBits(3), 0x5u);
    EXPECT_EQ(r.bytesRead(), 1);  // a partly read byte counts
    EXPECT_EQ(r.getBits(9), 0x53u);
    EXPECT_EQ(r.bitsLeft(), 12);
    EXPECT_EQ(r.checkDWord(), 0xC0FFFFFFu);  // unaligned and short: padded with ones
    // Looking past the end with checkDWord does not count as underflow; the skip below, which asks
    // for more than is left, does.
    EXPECT_FALSE(r.underflow());
    r.storeState();
    EXPECT_EQ(r.skipBits(100), 12);  // clamped to what is left
    EXPECT_TRUE(r.underflow());
    EXPECT_EQ(r.getBits(5), 0x1Fu);  // past the end every bit is 1
    EXPECT_EQ(r.checkBit(), 1u);
    // Returns to the state stored at bit 12, which also clears the underflow. Aligning then moves
    // to bit 16, so one whole byte remains for the clamped skipBytes.
    r.rewind();
    EXPECT_FALSE(r.underflow());
    EXPECT_EQ(r.bitsLeft(), 12);
    r.byteAlign();
    EXPECT_EQ(r.bytesLeft(), 1);
    EXPECT_EQ(r.skipBytes(5), 1);
    EXPECT_TRUE(r.underflow());
    EXPECT_EQ(r.getPosition(), data + 3);

    ASSERT_EQ(r.reset(), 0);
    EXPECT_EQ(r.checkDWord(), 0xA53C0FFFu);
    const unsigned char four[] = {1, 2, 3, 4};
    ASSERT_EQ(r.set(four, 4), 0);
    EXPECT_EQ(r.checkDWord(), 0x01020304u);
    EXPECT_EQ(r.getBits(33), 0x02040609u);  // 33 bits, the last past the end; the first falls off the top
    // Read only after the 33-bit request, whose count breaks the condition looked for. A log that
    // cannot be opened reads as an empty string and fails the search.
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Condition=bit_count <= 32"), std::string::npos);
}

// The two results are separate because a configuration can parse and still be refused by the
// check, as object type 29 is. Rows whose parse fails leave out the remaining fields, which are
// compared only when parse is 0.
struct AscCase {
    const char* name;
    Bytes data;
    int parse;  // parseAudioSpecConfig
    int check;  // checkStreamInfo
    int type = 0, frequency = 0, channels = 0, sbr = 0, extType = 0, extFrequency = 0;
};

class AscParseTest : public ::testing::TestWithParam<AscCase> {};

TEST_P(AscParseTest, Fields) {
    const AscCase& c = GetParam();
    aad_asconfig_s config;
    config.buffer = c.data.data();
    config.bufferLength = static_cast<long>(c.data.size());
    EXPECT_EQ(parseAudioSpecConfig(&config), c.parse);
    EXPECT_EQ(config.status, c.parse == 0 ? kAscStatusParsed : 0);
    if (c.parse == 0) {
        EXPECT_EQ(config.audioObjectType, c.type);
        EXPECT_EQ(config.samplingFrequency, c.frequency);
        EXPECT_EQ(config.channelConfiguration, c.channels);
        EXPECT_EQ(config.sbrPresentFlag, c.sbr);
        EXPECT_EQ(config.extensionAudioObjectType, c.extType);
        EXPECT_EQ(config.extensionSamplingFrequency, c.extFrequency);
    }
    // A second, untouched structure makes checkStreamInfo work from the bytes alone, not from
    // fields the parse above has filled in.
    aad_asconfig_s fresh;
    fresh.buffer = c.data.data();
    fresh.bufferLength = static_cast<long>(c.data.size());
    EXPECT_EQ(checkStreamInfo(&fresh), c.check);
}

// An sbr of -1 means the stream signals nothing, and extFrequency then repeats the core rate. In
// explicit_sbr the leading type 5 moves to extType, index 3 gives the extension's 48000, and the
// type 2 that follows becomes the core type. In adts_header, 0x50 holds profile 1 (object type 2)
// and rate index 4, and the channel count 2 straddles 0x50 and 0x80.
const AscCase kCases[] = {
    {"lc_44100_stereo", {0x12, 0x10}, 0, 0, 2, 44100, 2, -1, 0, 44100},
    {"main_8000_mono_short_frames", bits({{1, 5}, {11, 4}, {1, 4}, {1, 1}, {0, 2}}), 0, 0, 1, 8000, 1, -1, 0, 8000},
    {"explicit_sbr", bits({{5, 5}, {6, 4}, {2, 4}, {3, 4}, {2, 5}, {0, 3}}), 0, 0, 2, 24000, 2, 1, 5, 48000},
    {"explicit_frequency", bits({{2, 5}, {15, 4}, {7350, 24}, {1, 4}, {0, 3}}), 0, 0, 2, 7350, 1, -1, 0, 7350},
    {"index_12_is_7350", bits({{2, 5}, {12, 4}, {1, 4}, {0, 3}}), 0, 0, 2, 7350, 1, -1, 0, 7350},
    {"index_13_is_zero", bits({{2, 5}, {13, 4}, {1, 4}, {0, 3}}), 0, 0, 2, 0, 1, -1, 0, 0},
    {"backward_compatible_sbr",
     bits({{2, 5}, {6, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {3, 4}}), 0, 0, 2, 24000, 2, 1, 5, 48000},
    {"sync_word_other_extension", bits({{2, 5}, {4, 4}, {2, 4}, {0, 3}, {0x2B7, 11}, {9, 5}}), 0, 0, 2, 44100, 2, -1, 9,
     44100},
    {"adts_header", {0xFF, 0xF1, 0x50, 0x80}, 0, 0, 2, 44100, 2, -1, 2, 44100},
    // Channel configuration 0: the program configuration's element count (front 1, back 1, LFE 1).
    {"program_config",
     bits({{2, 5}, {3, 4}, {0, 4}, {0, 3}, {0, 4}, {1, 2}, {3, 4}, {1, 4}, {0, 4}, {1, 4}, {1, 2}, {0, 3}, {0, 4},
           {0, 1}, {0, 1}, {0, 1}, {0, 5}, {1, 5}, {2, 4}, {0, 2}, {2, 8}, {0x4142, 16}}),
     0, 0, 2, 48000, 3, -1, 0, 48000},
    {"object_type_29_not_supported", bits({{29, 5}, {4, 4}, {2, 4}}), 0, -4, 29, 44100, 2, -1, 0, 44100},
    {"object_type_8_malformed", bits({{8, 5}, {4, 4}, {2, 4}}), -4, -4},
    {"error_protection_config_2", bits({{17, 5}, {4, 4}, {2, 4}, {0, 3}, {2, 2}}), -4, -4},
    {"extension_flag_3", bits({{17, 5}, {4, 4}, {2, 4}, {0, 2}, {1, 1}, {0, 3}, {1, 1}}), -4, -4},
    {"truncated", {0x12}, -4, -4},
    {"truncated_program_config", bits({{2, 5}, {3, 4}, {0, 4}, {0, 3}, {0, 4}, {1, 2}, {3, 4}, {15, 4}}), -4, -4},
    {"empty", {}, 1, -4},
};

// The case name becomes part of the test name, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Configs, AscParseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AscCheckTest, SupportLimits) {
    struct {
        int type;
        int result;
    } types[] = {{1, 0}, {2, 0}, {5, 0}, {0, -4}, {3, -4}, {29, -4}, {31, -4}, {-1, -4}, {40, -4}};
    for (const auto& t : types) EXPECT_EQ(checkAudioObjectType(t.type), t.result) << t.type;
    EXPECT_EQ(checkSamplingRate(-1), -4);
    // A rate of 0 passes, which is why index_13_is_zero expects 0 from the check too.
    EXPECT_EQ(checkSamplingRate(0), 0);
    EXPECT_EQ(checkChannelConfig(64), 0);
    EXPECT_EQ(checkChannelConfig(65), -4);
    EXPECT_EQ(checkChannelConfig(-1), -4);
    // A null configuration gives 1 from both functions, whereas an empty buffer gives 1 from the
    // parse but -4 from the check.
    EXPECT_EQ(parseAudioSpecConfig(nullptr), 1);
    EXPECT_EQ(checkStreamInfo(nullptr), 1);
}

}  // namespace
