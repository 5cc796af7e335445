// CEcmaArray: setter rule, exact bytes and order of Write, deep copies, refused keys.
#include "base/formats/ecma_array.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/streams/buf_stream.h"

using namespace BrixFlvSDK;
using BrixGlint::IEcmaArray;
using Bytes = std::vector<unsigned char>;

namespace {

// The tests fill an array through its setters, then read it back through the getters or turn it
// into bytes with writeOut, which also holds GetSize to the length actually written. ArrayRef owns
// one reference for the length of a scope, so a test releases only the further references it
// obtains from QueryInterface, GetEcmaArray or Clone.
struct ArrayRef {
    CEcmaArray* p = new CEcmaArray;
    ArrayRef() { p->AddRef(); }
    ~ArrayRef() { p->Release(); }
    CEcmaArray* operator->() const { return p; }
};

Bytes writeOut(IEcmaArray* a) {
    // The 16 spare bytes let a Write that runs past GetSize succeed, so the size comparison below
    // reports it instead of a short stream.
    Bytes buf(a->GetSize() + 16, 0xEE);
    CBufStream s(buf.data(), static_cast<uint32_t>(buf.size()));
    EXPECT_EQ(a->Write(&s), S_OK);
    ULARGE_INTEGER at{};
    // The stream began at 0, so its position is the number of bytes written.
    s.Seek({0}, STREAM_SEEK_CUR, &at);
    buf.resize(at.QuadPart);
    EXPECT_EQ(buf.size(), a->GetSize()) << "GetSize must match what Write writes";
    return buf;
}

}  // namespace

TEST(EcmaArray, EmptyArrayBytes) {
    ArrayRef a;
    // One marker byte, four count bytes and the three closing bytes 0, 0, 9.
    EXPECT_EQ(a->GetSize(), 8u);
    EXPECT_EQ(writeOut(a.p), (Bytes{0x08, 0, 0, 0, 0, 0, 0, 0x09}));
}

// Keys go out in byte order (upper case first), with the real count and each value's marker.
TEST(EcmaArray, KeyOrderAndValueBytes) {
    ArrayRef a;
    EXPECT_EQ(a->PutNumber("b", 1.0), S_OK);
    EXPECT_EQ(a->PutBoolean("a", 2), S_OK);
    EXPECT_EQ(a->PutString("B", "hi"), S_OK);
    EXPECT_EQ(a->GetCount(), 3u);
    // Put in as b, a, B and written as B, a, b. Lengths, count and the eight bytes of the double
    // go high byte first, so 1.0 starts 0x3F, 0xF0.
    const Bytes expect = {0x08, 0, 0, 0, 3,
                          0, 1, 'B', 0x02, 0, 2, 'h', 'i',
                          0, 1, 'a', 0x01, 2,  // the boolean byte as stored
                          0, 1, 'b', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0,
                          0, 0, 9};
    EXPECT_EQ(writeOut(a.p), expect);
}

TEST(EcmaArray, SetterRule) {
    ArrayRef a;
    EXPECT_EQ(a->PutNumber("duration", 5.0), S_OK);
    // S_FALSE means an existing value was replaced. A value of another type is refused and leaves
    // the 7.0 in place.
    EXPECT_EQ(a->PutNumber("duration", 7.0), S_FALSE);
    EXPECT_EQ(a->GetCount(), 1u);
    EXPECT_EQ(a->PutBoolean("duration", 1), E_INVALIDARG);
    double d = 0;
    EXPECT_EQ(a->GetNumber("duration", &d), S_OK);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(a->PutNumber(nullptr, 1.0), E_POINTER);
    // A null text is refused only when a length claims there are bytes behind it; with length 0 it
    // stores an empty string.
    EXPECT_EQ(a->PutString("s", nullptr, 3), E_INVALIDARG);
    EXPECT_EQ(a->PutString("s", nullptr, 0), S_OK);
    EXPECT_EQ(a->PutEcmaArray("x", nullptr), E_POINTER);

    char* text = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(a->GetString("missing", &text), S_FALSE);
    EXPECT_EQ(text, reinterpret_cast<char*>(0x1)) << "a missing key leaves the out pointer alone";
    EXPECT_EQ(a->GetString("duration", &text), E_INVALIDARG);
    EXPECT_EQ(a->GetString("s", &text), S_OK);
    EXPECT_STREQ(text, "");
    // GetString hands out a malloc'd copy, which the caller must free.
    std::free(text);
    BrixGlint::DataType t{};
    EXPECT_EQ(a->GetDataType("s", &t), S_OK);
    EXPECT_EQ(t, BrixGlint::DT_STRING);
    EXPECT_EQ(writeOut(a.p), (Bytes{0x08, 0, 0, 0, 2, 0, 8, 'd', 'u', 'r', 'a', 't', 'i', 'o', 'n', 0x00, 0x40, 0x1C, 0, 0, 0, 0, 0, 0,
                                    0, 1, 's', 0x02, 0, 0, 0, 0, 9}));
}

// 65,535 bytes still fit a 16-bit length; from 65,536 the value needs 0x0C and 4 length bytes.
TEST(EcmaArray, LongStringValues) {
    for (ULONG n : {65535u, 65536u}) {
        ArrayRef a;
        std::string text(n, 'v');
        ASSERT_EQ(a->PutString("k", text.data(), n), S_OK);
        // Header 5, closing bytes 3, key 2 + 1, then the text with its marker and length, 1 + 2 or
        // 1 + 4. That makes 65,549 bytes for the first length and 65,552 for the second.
        EXPECT_EQ(a->GetSize(), 5 + 3 + 3 + n + (n < 65536 ? 3 : 5)) << n;
        const Bytes out = writeOut(a.p);
        // The header takes bytes 0 to 4 and the key 5 to 7, so byte 8 is the value's marker.
        EXPECT_EQ(out[8], n < 65536 ? 0x02 : 0x0C) << n;
    }
}

// A key the 16-bit length field cannot describe is refused instead of written with a wrong length.
TEST(EcmaArray, OverlongKeyRefused) {
    ArrayRef a;
    EXPECT_EQ(a->PutNumber(std::string(65535, 'k').c_str(), 1.0), S_OK);
    const std::string tooLong(65536, 'k');
    EXPECT_EQ(a->PutNumber(tooLong.c_str(), 1.0), E_INVALIDARG);
    EXPECT_EQ(a->PutString(tooLong.c_str(), "x"), E_INVALIDARG);
    // Only the 65,535-byte key is there: a refused put leaves no entry behind.
    EXPECT_EQ(a->GetCount(), 1u);
}

// Copies are deep in both directions: what was put and what is got stay independent.
TEST(EcmaArray, NestedArraysAreCopied) {
    ArrayRef inner;
    inner->PutNumber("n", 1.0);
    ArrayRef outer;
    EXPECT_EQ(outer->PutEcmaArray("in", inner.p), S_OK);
    // Changed after the put, so the stored copy must still show 1.0 and a single key.
    inner->PutNumber("n", 2.0);
    inner->PutNumber("extra", 3.0);

    IEcmaArray* got = nullptr;
    ASSERT_EQ(outer->GetEcmaArray("in", &got), S_OK);
    double d = 0;
    EXPECT_EQ(got->GetNumber("n", &d), S_OK);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(got->GetCount(), 1u);
    got->PutNumber("n", 9.0);
    got->Release();

    IEcmaArray* clone = nullptr;
    ASSERT_EQ(outer->Clone(&clone), S_OK);
    EXPECT_EQ(writeOut(clone), writeOut(outer.p));
    // The caller held the clone's only reference, so this release brings it to 0.
    EXPECT_EQ(clone->Release(), 0u);

    EXPECT_EQ(outer->PutEcmaArray("in", inner.p), S_FALSE);
    ASSERT_EQ(outer->GetEcmaArray("in", &got), S_OK);
    EXPECT_EQ(got->GetCount(), 2u);
    EXPECT_EQ(outer->PutEcmaArray("in", got), S_FALSE) << "a copy is not the stored object";
    got->Release();
    // The inner array takes 8 + 12 for "n" + 16 for "extra" = 36 bytes. Its own first byte serves
    // as the value's marker, so the outer adds only 8 and the key's 2 + 2, giving 48.
    EXPECT_EQ(outer->GetSize(), 8 + 2 + 2 + (8 + 2 + 1 + 9 + 2 + 5 + 9));
}

TEST(EcmaArray, ShortStreamGivesFail) {
    ArrayRef a;
    a->PutString("key", "value");
    // The whole array needs 21 bytes. These sizes run out before the first byte, inside the count,
    // right after the key and inside the text.
    for (uint32_t room : {0u, 4u, 10u, 15u}) {
        // The extra byte keeps data() from being null when room is 0.
        Bytes buf(room + 1);
        CBufStream s(buf.data(), room);
        EXPECT_EQ(a->Write(&s), E_FAIL) << room;
    }
    EXPECT_EQ(a->Write(nullptr), E_POINTER);
}

TEST(EcmaArray, QueryInterface) {
    ArrayRef a;
    void* p = nullptr;
    EXPECT_EQ(a->QueryInterface(BrixGlint::IID_IEcmaArray, &p), S_OK);
    EXPECT_EQ(p, static_cast<IEcmaArray*>(a.p));
    EXPECT_EQ(a->Release(), 1u);
    EXPECT_EQ(a->QueryInterface(IID_IStream, &p), E_NOINTERFACE);
    // p still held the array from the first query, so a refused query must clear it.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(a->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}
