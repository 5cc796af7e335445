// The test suite's FLV walker on damaged files and hostile AMF0: every fault ends the walk with an
// error text, never a read past the bytes.
#include "mux/flv_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = std::vector<uint8_t>;

// Thirteen bytes, the least parseFlv accepts: the nine-byte header, then the zero back-pointer
// that precedes the first tag. The default flags announce both sound and picture.
Bytes header(uint8_t flags = 0x05) { return {'F', 'L', 'V', 1, flags, 0, 0, 0, 9, 0, 0, 0, 0}; }

// A backPointer of 0 means the correct one, 11 plus the body size; another value is written as
// given, so a case can lie about it. The time's top byte follows its low 24 bits: 0x01020304 is
// stored as 02 03 04 01.
Bytes tag(uint8_t type, Bytes body, uint32_t time, uint32_t backPointer = 0) {
    const uint32_t n = uint32_t(body.size());
    Bytes t = {type, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), uint8_t(time >> 16), uint8_t(time >> 8),
               uint8_t(time), uint8_t(time >> 24), 0, 0, 0};
    t.resize(11 + body.size());
    std::copy(body.begin(), body.end(), t.begin() + 11);
    const uint32_t bp = backPointer ? backPointer : 11 + n;
    t.insert(t.end(), {uint8_t(bp >> 24), uint8_t(bp >> 16), uint8_t(bp >> 8), uint8_t(bp)});
    return t;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file cut or lying anywhere gives an error and keeps the tags before the fault.
TEST(FlvReader, DamagedFilesEndTheWalk) {
    // The tags take 20 and 17 bytes after the header, 50 in all. Cutting three leaves 14 at the
    // second tag, one short of the 15 that an empty tag needs.
    const Bytes good = join({header(), tag(9, {0x17, 1, 0, 0, 0}, 0x01020304), tag(8, {0x2F, 1}, 40)});
    const flv_test::File ok = flv_test::parseFlv(good);
    ASSERT_EQ(ok.error, "");
    ASSERT_EQ(ok.tags.size(), 2u);
    EXPECT_EQ(ok.flags, 0x05);
    EXPECT_EQ(ok.tags[0].time, 0x01020304u);
    EXPECT_EQ(ok.tags[0].frameType(), 1);
    EXPECT_EQ(ok.tags[0].videoCodec(), 7);
    EXPECT_EQ(ok.tags[0].avcPacketType(), 1);
    EXPECT_EQ(ok.tags[1].soundFormat(), 2);

    struct Case {
        const char* what;
        Bytes file;
        // Whole tags expected before the fault; a tag is stored only after its back-pointer
        // matches.
        size_t tags;
    } cases[] = {
        {"cut in a tag header", Bytes(good.begin(), good.end() - 3), 1},
        {"back-pointer off by one", join({header(), tag(8, {1, 2}, 0, 14)}), 0},
        {"body size past the end", join({header(), Bytes{8, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}}), 0},
        {"unknown tag type", join({header(), tag(7, {1}, 0)}), 0},
        {"reserved flags", header(0x08), 0},
        {"not an FLV", Bytes{'F', 'L', 'X', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        const flv_test::File f = flv_test::parseFlv(c.file);
        EXPECT_NE(f.error, "") << c.what;
        EXPECT_EQ(f.tags.size(), c.tags) << c.what;
    }
}

// Script bodies keep their keys in stream order; truncation and runaway nesting are errors.
TEST(FlvReader, ScriptBodies) {
    // The walker skips the array's count of 2; the closing 0, 0, 9 is what ends the entries. 3F F0
    // and six zeros are the double 1.0.
    const Bytes onFI = {0x02, 0, 4, 'o', 'n', 'F', 'I', 0x08, 0, 0, 0, 2, 0, 2, 's', 'd', 0x02, 0, 1, 'x',
                        0, 2, 'a', 'b', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    const flv_test::Script s = flv_test::parseScript(onFI);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.name, "onFI");
    EXPECT_EQ(s.size, onFI.size());
    ASSERT_EQ(s.value.kind, flv_test::Value::EcmaArray);
    EXPECT_EQ(s.value.keys, (std::vector<std::string>{"sd", "ab"}));
    EXPECT_EQ(s.value.find("sd")->text, "x");
    EXPECT_EQ(s.value.find("ab")->number, 1.0);

    // The end marker's 9 is the last byte, so even the longest cut leaves the array open.
    for (size_t cut = 1; cut < onFI.size(); ++cut)
        EXPECT_NE(flv_test::parseScript(Bytes(onFI.begin(), onFI.begin() + long(cut))).error, "") << cut;

    // Each round opens an object whose key "k" holds the next one, so the value after the name
    // passes the depth limit of 32.
    Bytes deep = {0x02, 0, 1, 'x'};
    for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x03, 0, 1, 'k'});
    EXPECT_NE(flv_test::parseScript(deep).error, "");
}

}  // namespace
