// AMF0 writers (exact bytes, bounded forms) and readers (values, nesting, hostile input).
#include "base/formats/amf0.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace BrixFlvSDK;

namespace {

using Bytes = std::vector<unsigned char>;

// Runs a writer on a roomy buffer and returns exactly the bytes it claims to have written.
Bytes written(const std::function<unsigned(unsigned char*, unsigned)>& write, unsigned start = 0) {
    Bytes buf(start + 80000, 0xEE);
    const unsigned end = write(buf.data(), start);
    return Bytes(buf.begin() + start, buf.begin() + end);
}

struct Decoded {
    int type;
    void* value;
    unsigned left;
    ~Decoded() { deleteDeserialized(type, value); }
};

std::unique_ptr<Decoded> decode(const Bytes& in) {
    const unsigned char* cursor = in.data();
    unsigned left = static_cast<unsigned>(in.size());
    void* value = nullptr;
    const int type = deserializebuf(cursor, left, value);
    EXPECT_EQ(cursor, in.data() + (in.size() - left)) << "cursor and count moved apart";
    return std::unique_ptr<Decoded>(new Decoded{type, value, left});
}

const DESERIALIZEDOBJECT& object(const Decoded& d) { return *static_cast<DESERIALIZEDOBJECT*>(d.value); }

}  // namespace

// Exact wire bytes of every writer; a wrong marker, byte order or width breaks every peer.
TEST(Amf0Writers, ExactBytes) {
    struct Case {
        const char* what;
        std::function<unsigned(unsigned char*, unsigned)> write;
        Bytes expect;
    };
    const std::vector<Case> cases = {
        {"string", [](unsigned char* b, unsigned p) { return serializeString("onMetaData", b, p); },
         {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'}},
        {"number", [](unsigned char* b, unsigned p) { return serializeDouble(1.0, b, p); },
         {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"int as number", [](unsigned char* b, unsigned p) { return serializeInt(1, b, p); },
         {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
        {"negative number", [](unsigned char* b, unsigned p) { return serializeDouble(-2.5, b, p); },
         {0x00, 0xC0, 0x04, 0, 0, 0, 0, 0, 0}},
        {"bool", [](unsigned char* b, unsigned p) { return serializeBool(true, b, p); }, {0x01, 0x01}},
        {"null and undefined", [](unsigned char* b, unsigned p) { return serializeUndefined(b, serializeNull(b, p)); },
         {0x05, 0x06}},
        {"date zero", [](unsigned char* b, unsigned p) { return serializeDate(0, 0, b, p); },
         {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"date with zone", [](unsigned char* b, unsigned p) { return serializeDate(1000, -60, b, p); },
         {0x0B, 0x40, 0x8F, 0x40, 0, 0, 0, 0, 0, 0xFF, 0xC4}},
        {"object",
         [](unsigned char* b, unsigned p) {
             p = beginObject(b, p);
             p = putString("a", 1, b, p);
             p = serializeNull(b, p);
             return endObject(b, p);
         },
         {0x03, 0x00, 0x01, 'a', 0x05, 0x00, 0x00, 0x09}},
        {"ecma array declares 0", [](unsigned char* b, unsigned p) { return endArray(b, beginArray(b, p)); },
         {0x08, 0, 0, 0, 0, 0, 0, 9}},
        {"strict array", [](unsigned char* b, unsigned p) { return endStrictArray(b, serializeBool(false, b, beginStrictArray(1, b, p))); },
         {0x0A, 0, 0, 0, 1, 0x01, 0x00}},
        {"words", [](unsigned char* b, unsigned p) { return putDWord(0x01020304, b, putWord(0xA1B2, b, putByte(7, b, p))); },
         {7, 0xA1, 0xB2, 1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.write), c.expect) << c.what;
        EXPECT_EQ(written(c.write, 5), c.expect) << c.what << " at position 5";
    }
}

// 70,000 bytes do not fit a 16-bit length: marker 0x0C and a 4-byte length, then every byte.
TEST(Amf0Writers, LongStringSwitchesAt65536) {
    for (unsigned length : {65535u, 65536u, 70000u}) {
        std::string text(length, 'x');
        text[length - 1] = 'z';
        const Bytes out = written([&](unsigned char* b, unsigned p) { return serializeString(text.c_str(), b, p); });
        const bool longForm = length >= 65536;
        ASSERT_EQ(out.size(), 1 + (longForm ? 4u : 2u) + length) << length;
        if (longForm) {
            EXPECT_EQ(out[0], 0x0C);
            EXPECT_EQ((Bytes{out.begin() + 1, out.begin() + 5}),
                      (Bytes{static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                             static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)}));
        } else {
            EXPECT_EQ((Bytes{out[0], out[1], out[2]}), (Bytes{0x02, 0xFF, 0xFF}));
        }
        EXPECT_EQ(out.back(), 'z');
    }
}

// The bounded forms write a value whole or not at all and never touch a byte past the span;
// an overflow is sticky so a caller checks the final position once.
TEST(Amf0Writers, BoundedFormsStopAtTheEnd) {
    unsigned char guard[16];
    std::memset(guard, 0xEE, sizeof guard);
    std::span<unsigned char> span(guard, 12);  // bytes 12..15 must stay untouched

    unsigned pos = serializeString("onMetaData", span, 0);  // 13 bytes: does not fit
    EXPECT_EQ(pos, kAmfOverflow);
    EXPECT_EQ(guard[0], 0xEE) << "a value that does not fit writes nothing";

    pos = serializeDouble(2.0, span, 0);  // 9 bytes: fits
    EXPECT_EQ(pos, 9u);
    pos = endObject(span, pos);  // 3 bytes: exactly fills
    EXPECT_EQ(pos, 12u);
    EXPECT_EQ(serializeNull(span, pos), kAmfOverflow);
    EXPECT_EQ(serializeBool(true, span, kAmfOverflow), kAmfOverflow) << "overflow is sticky";
    EXPECT_EQ(putString("ab", 2, span, 9), kAmfOverflow);
    EXPECT_EQ(serializeDate(1, 0, span, 2), kAmfOverflow);
    for (int i = 12; i < 16; ++i) EXPECT_EQ(guard[i], 0xEE) << i;

    // The whole DVR-style object through bounded writers fits a roomy buffer, same bytes as unchecked.
    unsigned char a[64] = {}, b[64] = {};
    auto build = [](auto buf) {
        unsigned p = beginObject(buf, 0);
        p = putString("isRec", 5, buf, p);
        p = serializeBool(true, buf, p);
        p = putString("callTime", 8, buf, p);
        p = serializeDate(1234, 0, buf, p);
        return endObject(buf, p);
    };
    const unsigned na = build(a);
    const unsigned nb = build(std::span<unsigned char>(b));
    EXPECT_EQ(na, nb);
    EXPECT_EQ(0, std::memcmp(a, b, na));
    EXPECT_EQ(build(std::span<unsigned char>(b, na - 1)), kAmfOverflow);
}

TEST(Amf0Readers, ScalarValues) {
    auto n = decode({0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(n->type, AMF0_NUMBER);
    EXPECT_EQ(*static_cast<double*>(n->value), 1.0);
    EXPECT_EQ(n->left, 0u);

    auto b = decode({0x01, 0x07});
    ASSERT_EQ(b->type, AMF0_BOOLEAN);
    EXPECT_EQ(*static_cast<uint8_t*>(b->value), 1);

    auto s = decode({0x02, 0x00, 0x02, 'h', 'i', 0x99});
    ASSERT_EQ(s->type, AMF0_STRING);
    EXPECT_STREQ(static_cast<char*>(s->value), "hi");
    EXPECT_EQ(s->left, 1u);

    // -1.5 ms truncates toward zero; the zone is signed.
    auto d = decode({0x0B, 0xBF, 0xF8, 0, 0, 0, 0, 0, 0, 0xFF, 0xC4});
    ASSERT_EQ(d->type, AMF0_DATE);
    EXPECT_EQ(static_cast<DESERIALIZEDDATE*>(d->value)->milliseconds, -1);
    EXPECT_EQ(static_cast<DESERIALIZEDDATE*>(d->value)->timeZone, -60);

    for (unsigned char marker : {0x05, 0x06}) {
        auto v = decode({marker});
        EXPECT_EQ(v->type, marker);
        EXPECT_EQ(v->value, nullptr);
    }
    auto high = decode({0x42});
    EXPECT_EQ(high->type, AMF0_UNDEFINED) << "markers above 0x10 read as undefined";
}

// A long string takes the 4-byte length form: it must come back whole, length and all.
TEST(Amf0Readers, LongStringRoundTrip) {
    std::string text(70000, 'q');
    Bytes buf(70010);
    const unsigned n = serializeString(text.c_str(), buf.data(), 0);
    buf.resize(n);
    auto v = decode(buf);
    ASSERT_EQ(v->type, AMF0_LONG_STRING);
    ASSERT_NE(v->value, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(v->value)), text);
    EXPECT_EQ(v->left, 0u);
}

TEST(Amf0Readers, ObjectWithNestedObjectAndArrays) {
    Bytes buf(256);
    unsigned p = beginObject(buf.data(), 0);
    p = putString("inner", 5, buf.data(), p);
    p = beginObject(buf.data(), p);
    p = putString("x", 1, buf.data(), p);
    p = serializeDouble(3.0, buf.data(), p);
    p = endObject(buf.data(), p);
    p = putString("list", 4, buf.data(), p);
    p = beginStrictArray(2, buf.data(), p);
    p = serializeString("s", buf.data(), p);
    p = serializeNull(buf.data(), p);
    p = putString("map", 3, buf.data(), p);
    p = beginArray(buf.data(), p);
    p = putString("k", 1, buf.data(), p);
    p = serializeBool(false, buf.data(), p);
    p = endArray(buf.data(), p);
    p = putString("after", 5, buf.data(), p);
    p = serializeInt(9, buf.data(), p);
    p = endObject(buf.data(), p);
    buf.resize(p + 1);  // one trailing byte must stay unread
    buf[p] = 0x05;

    auto v = decode(buf);
    ASSERT_EQ(v->type, AMF0_OBJECT);
    EXPECT_EQ(v->left, 1u) << "the object end leaves the cursor right after 00 00 09";
    const auto& props = object(*v).properties;
    ASSERT_EQ(props.size(), 4u);
    EXPECT_STREQ(props[0].name, "inner");
    ASSERT_EQ(props[0].type, AMF0_OBJECT);
    const auto& inner = static_cast<DESERIALIZEDOBJECT*>(props[0].value)->properties;
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(*static_cast<double*>(inner[0].value), 3.0);

    ASSERT_EQ(props[1].type, AMF0_STRICT_ARRAY);
    const auto& list = static_cast<DESERIALIZEDOBJECT*>(props[1].value)->properties;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].name, "0");
    EXPECT_STREQ(static_cast<char*>(list[0].value), "s");
    EXPECT_EQ(list[1].type, AMF0_NULL);

    ASSERT_EQ(props[2].type, AMF0_ECMA_ARRAY);
    EXPECT_EQ(static_cast<DESERIALIZEDOBJECT*>(props[2].value)->properties.size(), 1u);
    EXPECT_STREQ(props[3].name, "after") << "the property after nested values is read";
    EXPECT_EQ(*static_cast<double*>(props[3].value), 9.0);
}

// Truncated and malformed input: reads stay inside the data, cursor and count agree, and
// nothing leaks (AddressSanitizer run).
TEST(Amf0Readers, HostileInputFailsCleanly) {
    struct Case {
        const char* what;
        Bytes in;
        int type;
        bool hasValue;
        unsigned left;
    };
    const std::vector<Case> cases = {
        {"empty input", {}, AMF0_OBJECT_END, false, 0},
        {"string cut short keeps what is there", {0x02, 0x00, 0x05, 'a', 'b', 'c'}, AMF0_STRING, true, 0},
        {"string length itself cut", {0x02, 0x00}, AMF0_STRING, false, 0},
        {"number cut", {0x00, 0x3F, 0xF0}, AMF0_NUMBER, false, 0},
        {"date cut", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, AMF0_DATE, false, 0},
        {"bool cut", {0x01}, AMF0_BOOLEAN, false, 0},
        {"long string claims 4 GB", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, AMF0_LONG_STRING, true, 0},
        {"strict array claims 4 billion", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x05}, AMF0_STRICT_ARRAY, false, 0},
        {"strict array with an undecodable element", {0x0A, 0, 0, 0, 2, 0x05, 0x07, 0x05}, AMF0_STRICT_ARRAY, false, 1},
        {"ecma count cut", {0x08, 0x00, 0x00}, AMF0_ECMA_ARRAY, false, 0},
        {"object without end", {0x03, 0x00, 0x01, 'a', 0x05}, AMF0_OBJECT, true, 0},
        {"object name runs past the end", {0x03, 0x00, 0x09, 'a', 'b'}, AMF0_OBJECT, true, 0},
        {"reference not decoded", {0x07, 0x00, 0x01}, AMF0_REFERENCE, false, 2},
    };
    for (const auto& c : cases) {
        auto v = decode(c.in);
        EXPECT_EQ(v->type, c.type) << c.what;
        EXPECT_EQ(v->value != nullptr, c.hasValue) << c.what;
        EXPECT_EQ(v->left, c.left) << c.what;
    }
    auto cut = decode({0x02, 0x00, 0x05, 'a', 'b', 'c'});
    EXPECT_STREQ(static_cast<char*>(cut->value), "abc");

    // An unknown marker inside an object ends it and keeps the properties before it.
    auto partial = decode({0x03, 0x00, 0x01, 'a', 0x05, 0x00, 0x01, 'b', 0x0D, 0x00, 0x00, 0x09});
    ASSERT_EQ(partial->type, AMF0_OBJECT);
    EXPECT_EQ(object(*partial).properties.size(), 1u);
}

// Nesting beyond the cap is refused instead of recursing until the stack runs out.
TEST(Amf0Readers, NestingDepthIsCapped) {
    auto nested = [](int depth) {
        Bytes b;
        for (int i = 0; i < depth; ++i) {
            b.push_back(0x03);
            if (i + 1 < depth) b.insert(b.end(), {0x00, 0x01, 'n'});
        }
        for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00, 0x09});
        return b;
    };
    auto ok = decode(nested(kAmfMaxDepth));
    ASSERT_EQ(ok->type, AMF0_OBJECT);
    const DESERIALIZEDOBJECT* o = static_cast<DESERIALIZEDOBJECT*>(ok->value);
    int levels = 1;
    while (!o->properties.empty()) {
        o = static_cast<DESERIALIZEDOBJECT*>(o->properties[0].value);
        ++levels;
    }
    EXPECT_EQ(levels, kAmfMaxDepth);

    auto deep = decode(nested(300));
    ASSERT_EQ(deep->type, AMF0_OBJECT);
    o = static_cast<DESERIALIZEDOBJECT*>(deep->value);
    levels = 1;
    while (!o->properties.empty()) {
        o = static_cast<DESERIALIZEDOBJECT*>(o->properties[0].value);
        ++levels;
    }
    EXPECT_LE(levels, kAmfMaxDepth);
}

TEST(Amf0Readers, HugeDateStaysDefined) {
    // 1e300 ms cannot be held in 64 bits; the record saturates instead of undefined behaviour.
    Bytes in(11);
    serializeDate(0, 0, in.data(), 0);
    putDouble(1e300, in.data(), 1);
    auto v = decode(in);
    ASSERT_NE(v->value, nullptr);
    EXPECT_EQ(static_cast<DESERIALIZEDDATE*>(v->value)->milliseconds, INT64_MAX);
}

// A one-byte null decodes to far more than a byte: a value holding more elements than the cap is
// refused whole, at once, with the rest of the data taken; one at the cap still decodes.
TEST(Amf0Readers, ElementCountIsCapped) {
    auto strictNulls = [](uint32_t count, uint32_t present) {
        Bytes b = {0x0A, static_cast<unsigned char>(count >> 24), static_cast<unsigned char>(count >> 16),
                   static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
        b.insert(b.end(), present, 0x05);
        return b;
    };
    auto atCap = decode(strictNulls(kAmfMaxElements, kAmfMaxElements));
    ASSERT_NE(atCap->value, nullptr);
    EXPECT_EQ(object(*atCap).properties.size(), kAmfMaxElements);

    // 10 MB of nulls, as a strict array and as an object of unnamed nulls nested in an object.
    auto flood = decode(strictNulls(10000000, 10000000));
    EXPECT_EQ(flood->type, AMF0_STRICT_ARRAY);
    EXPECT_EQ(flood->value, nullptr);
    EXPECT_EQ(flood->left, 0u);
    Bytes nested = {0x03, 0x00, 0x01, 'a', 0x03};
    for (int i = 0; i < 3400000; ++i) nested.insert(nested.end(), {0x00, 0x00, 0x05});
    auto objects = decode(nested);
    EXPECT_EQ(objects->type, AMF0_OBJECT);
    EXPECT_EQ(objects->value, nullptr);
    EXPECT_EQ(objects->left, 0u);
}
