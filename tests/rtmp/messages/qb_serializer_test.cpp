// Tests of the AMF0 value model and QBCSerializer: byte-exact writing, reading rules, references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rtmp/messages/qb_serializer.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// Checks the AMF0 serializer against hand-built bytes. `Write` turns one value into bytes and
// `Read` turns bytes back into a value plus marker, error flag and end position, so the serializer
// tests compare whole outputs and can tell a failed read from a short one. Arrays are created with
// `new` and handed to `QBData`, whose copies share them; that sharing is what produces references
// on the wire. The last two tests leave the serializer out and pin the conversions, comparisons
// and array growth of the value model itself.
GlintStringPtr Name(const char* s) { return GlintStringPtr(new GlintString(s)); }

// Takes the value by copy because `PutVar` wants a pointer to it. The bytes are copied out before
// the local serializer goes away. A null `name` picks the overload without a name, while an empty
// string still goes through the named one.
Bytes Write(QBData v, const char* name = nullptr) {
    QBCSerializer w;
    if (name) w.PutVar(&v, Name(name), true);
    else w.PutVar(&v, true);
    return Bytes(w.WrittenData(), w.WrittenData() + w.WrittenLength());
}

struct ReadResult {
    QBData value;
    int marker;
    bool error;
    size_t pos;
};

// `start` is what the value holds before reading, so a test can tell a value left untouched from
// one that was set.
ReadResult Read(const Bytes& b, QBData start = QBData()) {
    QBCSerializer r(b.data(), static_cast<int>(b.size()));
    ReadResult out{start, 0, false, 0};
    out.marker = r.GetVar(&out.value, true);
    out.error = r.HasError();
    out.pos = r.GetPosition();
    return out;
}

TEST(QBCSerializer, WritesByteExactForms) {
    std::string s65535(65535, 'a'), s65536(65536, 'b');
    QBData date;
    // 1500.0 is the double 0x4097700000000000, and -60 as a signed 16-bit number is 0xFFC4; these
    // are the ten bytes expected after marker 11 below.
    date.setDate(1500.0, -60);
    QBData null;
    null.setKind(QBData::kNull);
    QBData unsupported;
    unsupported.setKind(4);
    QBData xml;
    xml.setKind(15);
    struct Case { const char* what; QBData value; Bytes bytes; } cases[] = {
        {"number", QBData(1.5), Num(1.5)},
        {"true", QBData(true), B({1, 1})},
        {"false", QBData(false), B({1, 0})},
        {"string", QBData("abc"), Str("abc")},
        {"empty string", QBData(""), B({2, 0, 0})},
        {"null", null, B({5})},
        {"undefined", QBData(), B({6})},
        {"date", date, B({11, 0x40, 0x97, 0x70, 0, 0, 0, 0, 0, 0xFF, 0xC4})},
        {"movie clip kind", unsupported, B({13})},
        {"xml", xml, B({15, 0, 0, 0, 0})},
        {"empty object", QBData(new QBDataArray, 3), B({3, 0, 0, 9})},
        {"empty ecma array", QBData(new QBDataArray, 8), B({8, 0, 0, 0, 0, 0, 0, 9})},
        {"empty strict array", QBData(new QBDataArray, 10), B({10, 0, 0, 0, 0})},
        {"typed object without constructor", QBData(new QBDataArray, 16), Cat({B({16}), Key("Object"), B({0, 0, 9})})},
    };
    for (auto& c : cases) EXPECT_EQ(Write(c.value), c.bytes) << c.what;

    // 65535 is the largest length that fits the two-byte form: 1 marker + 2 length + 65535
    // characters = 65538 bytes. One character more switches to marker 12 with a four-byte length:
    // 1 + 4 + 65536 = 65541.
    Bytes b = Write(QBData(s65535.c_str()));
    EXPECT_EQ(b.size(), 65538u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 3), B({2, 0xFF, 0xFF}));
    b = Write(QBData(s65536.c_str()));
    EXPECT_EQ(b.size(), 65541u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), B({12, 0, 1, 0, 0}));
    ReadResult r = Read(b);
    // The long form exists only on the wire; once read, the value has the ordinary string kind.
    EXPECT_EQ(r.value.getKind(), QBData::kString);
    EXPECT_EQ(r.value.stringLen(), 65536);
    EXPECT_EQ(Read(Write(QBData(s65535.c_str()))).value.stringLen(), 65535);

    EXPECT_EQ(Write(QBData(2.0), "n"), Cat({Key("n"), Num(2.0)}));
    EXPECT_EQ(Write(QBData(2.0), ""), Num(2.0));  // an empty name writes nothing
}

TEST(QBCSerializer, WritesPropertiesAndReferences) {
    auto* inner = new QBDataArray;
    inner->setValue(0, Name("k"), QBData("v"));
    // Reference ids follow the order in which arrays are first written: `outer` is 0 and `inner`
    // is 1, hence the bytes 7, 0, 1 for "again". The ECMA array is written with a count of 0
    // although it holds one property, so its end is marked by the empty name and 9.
    auto* outer = new QBDataArray;
    outer->setValue(0, Name("num"), QBData(3));
    outer->setValue(1, Name("ecma"), QBData(inner, 8));
    outer->setValue(2, Name("again"), QBData(inner, 3));  // the same array: written as a reference
    auto* list = new QBDataArray;
    // Strict array entries go out by position and their names are dropped. There is no end marker
    // after them; the empty name and 9 that close the expected bytes belong to `outer`.
    list->setValue(0, Name("ignored"), QBData(true));
    list->setValue(1, Name(""), QBData("x"));
    outer->setValue(3, Name("list"), QBData(list, 10));
    Bytes expect = Cat({B({3}), Key("num"), Num(3), Key("ecma"), B({8, 0, 0, 0, 0}), Key("k"), Str("v"), Key(""), B({9}),
                        Key("again"), B({7, 0, 1}), Key("list"), B({10, 0, 0, 0, 2, 1, 1}), Str("x"), Key(""), B({9})});
    EXPECT_EQ(Write(QBData(outer, 3)), expect);

    auto* typed = new QBDataArray;
    // The "constructor" entry supplies the class name after marker 16 and is not written again as
    // a property. Reading does the reverse and stores the class name under "constructor".
    typed->setValue(0, Name("constructor"), QBData("Point"));
    typed->setValue(1, Name("x"), QBData(1));
    EXPECT_EQ(Write(QBData(typed, 16)), Cat({B({16}), Key("Point"), Key("x"), Num(1), Key(""), B({9})}));
}

TEST(QBCSerializer, ReadsValuesAndObjects) {
    ReadResult r = Read(Cat({B({16}), Key("ABC"), Key(""), B({9})}));
    ASSERT_EQ(r.value.getKind(), 16);
    ASSERT_EQ(r.value.getArray()->length(), 1u);
    EXPECT_STREQ((*r.value.getArray())["constructor"].str(), "ABC");

    // The ECMA array "c" declares 9 entries but holds one, so its end must come from the end
    // marker and not the count. Otherwise "e", "u" and "f" would be taken into "c" and the outer
    // length would not be 6.
    Bytes obj = Cat({B({3}), Key("a"), Num(1), Key("b"), Str("two"), Key("c"), B({8, 0, 0, 0, 9}), Key("d"), B({1, 1}),
                     Key(""), B({9}), Key("e"), B({10, 0, 0, 0, 2}), B({5}), B({6}), Key("u"), B({0x33}), Key("f"), B({1, 2}),
                     Key(""), B({9})});
    r = Read(obj);
    EXPECT_EQ(r.marker, 3);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.pos, obj.size());
    // `a` refers to the array held by `r.value`, so it must not be used once `r` is assigned again
    // below.
    QBDataArray& a = *r.value.getArray();
    ASSERT_EQ(a.length(), 6u);
    EXPECT_EQ(a["a"].toDouble(), 1.0);
    EXPECT_STREQ(a["b"].str(), "two");
    EXPECT_EQ(a["c"].getKind(), 8);
    EXPECT_TRUE((*a["c"].getArray())["d"].getBool());
    EXPECT_EQ(a["e"].getKind(), 8);  // a strict array is kept as an ECMA array
    EXPECT_EQ(a["e"].getArray()->getPropertyValue(0).getKind(), 5);
    EXPECT_EQ(a["u"].getKind(), 6);  // unknown marker: an undefined property, reading goes on
    EXPECT_EQ(a["f"].getKind(), 1);
    EXPECT_FALSE(a["f"].getBool());  // only the byte 1 is true
    EXPECT_EQ(a["missing"].getKind(), 6);
    EXPECT_EQ(a[nullptr].getKind(), 6);

    Bytes date = B({11, 0x40, 0x97, 0x70, 0, 0, 0, 0, 0, 0, 5});
    r = Read(date);
    EXPECT_EQ(r.value.getKind(), 11);
    EXPECT_EQ(r.value.toDouble(), 1.5);
    EXPECT_EQ(r.value.toLong(), 0);
    EXPECT_EQ(r.value.getTimeZone(), 5);
    // Markers 4 and 15 both come back as plain strings, the first with a two-byte length and the
    // second with a four-byte one.
    EXPECT_EQ(Read(B({4, 0, 1, 'm'})).value.getKind(), 2);
    EXPECT_EQ(Read(B({15, 0, 0, 0, 1, 'x'})).value.getKind(), 2);
    EXPECT_EQ(Read(B({13})).value.getKind(), 6);
}

TEST(QBCSerializer, ReadErrorsAndReferences) {
    // A failed read returns 9 in place of the marker it met. The object started here is still
    // delivered, empty, so the caller gets a usable array.
    ReadResult r = Read(B({3}));
    EXPECT_EQ(r.marker, 9);
    EXPECT_EQ(r.value.getKind(), 3);
    EXPECT_EQ(r.value.getArray()->length(), 0u);
    // A number needs eight bytes after its marker and only four are there, so the value stays 0
    // and no partial double is built.
    r = Read(B({0, 1, 2, 3, 4}));
    EXPECT_EQ(r.marker, 9);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.value.toDouble(), 0.0);

    // Two arrays registered (ids 0 and 1): id 5 leaves the value as it was.
    Bytes refs = Cat({B({10, 0, 0, 0, 3}), B({3, 0, 0, 9}), B({7, 0, 5}), B({7, 0, 1})});
    r = Read(refs);
    QBDataArray& list = *r.value.getArray();
    ASSERT_EQ(list.length(), 3u);
    // The unresolved reference still takes its place in the list, as an undefined entry, so later
    // entries keep their index.
    EXPECT_EQ(list.getPropertyValue(1).getKind(), 6);
    EXPECT_EQ(list.getPropertyValue(2).getKind(), 8);  // the reference is the same array, as an ECMA array
    EXPECT_EQ(list.getPropertyValue(2).getArray(), list.getPropertyValue(0).getArray());

    // A reference to the enclosing object would be a cycle: it is ignored, like an unknown id.
    r = Read(Cat({B({3}), Key("self"), B({7, 0, 0}), Key(""), B({9})}));
    EXPECT_EQ(r.value.getArray()->length(), 1u);
    EXPECT_EQ(r.value.getArray()->getPropertyValue(0).getKind(), 6);

    // Nesting beyond the cap is an error, not a stack overflow.
    Bytes deep;
    // Each round adds eight bytes: an ECMA marker, a four-byte count, a name length of 1 and the
    // name "k". The value of "k" is the next round's array, which gives 200000 open levels.
    for (int i = 0; i < 200000; ++i) deep.insert(deep.end(), {8, 0, 0, 0, 0, 0, 1, 'k'});
    r = Read(deep);
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.marker, 9);
    // A huge declared count over a few bytes ends at the first missing value.
    r = Read(B({10, 0xFF, 0xFF, 0xFF, 0xFF, 5, 5}));
    EXPECT_EQ(r.value.getArray()->length(), 2u);
    EXPECT_TRUE(r.error);
    r = Read(B({12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}));
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.value.stringLen(), 0);
    // A marker above 16 leaves the value as it was.
    r = Read(B({0x42}), QBData(7));
    EXPECT_EQ(r.marker, 0x42);
    EXPECT_EQ(r.value.toDouble(), 7.0);
}

TEST(QBCSerializer, RoundTripKeepsStructure) {
    auto* inner = new QBDataArray;
    inner->setValue(0, Name("z"), QBData(-0.5));
    auto* outer = new QBDataArray;
    outer->setValue(0, Name("s"), QBData("text"));
    outer->setValue(1, Name("o"), QBData(inner, 3));
    outer->setValue(2, Name("r"), QBData(inner, 3));
    QBData v(outer, 8);
    Bytes b = Write(v);
    ReadResult r = Read(b);
    ASSERT_EQ(r.marker, 8);
    EXPECT_EQ(r.pos, b.size());
    QBDataArray& a = *r.value.getArray();
    EXPECT_TRUE(a.equals(*outer));
    // The same pointer, not merely equal contents: the reference must restore the sharing, or
    // writing the value again would repeat the object and the bytes would differ.
    EXPECT_EQ(a["r"].getArray(), a["o"].getArray());
    EXPECT_EQ((*a["o"].getArray())["z"].toDouble(), -0.5);
    EXPECT_EQ(Write(r.value), b);
}

TEST(QBData, ConversionsTable) {
    QBData date;
    date.setDate(1500.0, 0);
    // Fractions are cut toward zero. `toShort` keeps the low 16 bits, so 70000 gives 70000 - 65536
    // = 4464, while `toULong` clamps: -3.99 gives 0 and 5e9 gives 4294967295. The 5e9 row expects
    // `toLong` to return the full number, which needs a 64-bit `long`.
    struct Case { const char* what; QBData v; long l; short s; unsigned long ul; long long ll; double d; } cases[] = {
        {"3.99", QBData(3.99), 3, 3, 3, 3, 3.99},
        {"-3.99", QBData(-3.99), -3, -3, 0, -3, -3.99},
        {"70000", QBData(70000.0), 70000, 4464, 70000, 70000, 70000.0},
        {"5e9", QBData(5e9), 5000000000L, static_cast<short>(static_cast<int>(5000000000L)), 4294967295UL, 5000000000LL, 5e9},
        {"nan", QBData(std::nan("")), 0, 0, 0, 0, std::nan("")},
        {"true", QBData(true), 1, 1, 1, 1, 1.0},
        {"string", QBData("42.7"), 42, 42, 42, 42, 42.7},
        {"date", date, 0, 0, 0, 0, 1.5},
        {"undefined", QBData(), 0, 0, 0, 0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.toLong(), c.l) << c.what;
        EXPECT_EQ(c.v.toShort(), c.s) << c.what;
        EXPECT_EQ(c.v.toULong(), c.ul) << c.what;
        EXPECT_EQ(c.v.toLongLong(), c.ll) << c.what;
        // NaN never compares equal to itself, so it needs its own check.
        if (std::isnan(c.d)) EXPECT_TRUE(std::isnan(c.v.toDouble()));
        else EXPECT_DOUBLE_EQ(c.v.toDouble(), c.d) << c.what;
    }
    QBData s;
    QBData(2.5).toString(s);
    EXPECT_STREQ(s.str(), "2.500000");
    QBData(false).toString(s);
    EXPECT_STREQ(s.str(), "false");
    // -1 means "not a string", which keeps it apart from the empty string's 0. `str()` makes no
    // such difference and gives "" for a number.
    EXPECT_EQ(QBData(1).stringLen(), -1);
    EXPECT_EQ(QBData("").stringLen(), 0);
    EXPECT_STREQ(QBData(1).str(), "");
    QBData big;
    // This is 2^53 + 1, which a double cannot hold, so it rounds to 2^53. Had it passed through 32
    // bits, the result would be 1.
    big = 9007199254740993LL;  // converted from its full 64-bit value
    EXPECT_EQ(big.toDouble(), 9007199254740992.0);
    char* owned = new char[4]{'a', 'b', 'c', 0};
    QBData taken;
    taken.setStr(owned);
    EXPECT_STREQ(taken.str(), "abc");

    QBData c(3.0);
    c.changeType(QBData::kString);
    EXPECT_STREQ(c.str(), "3.000000");
    // Changing to an object wraps the old value as entry 0 of a new array, and the kind becomes 8.
    // Changing to null below ends as undefined, kind 6.
    c.changeType(QBData::kObject);
    ASSERT_EQ(c.getKind(), 8);
    EXPECT_STREQ(c.getArray()->getPropertyValue(0).str(), "3.000000");
    c.changeType(QBData::kNull);
    EXPECT_EQ(c.getKind(), 6);
    EXPECT_TRUE(QBData(1) < QBData(2));
    // Values of different kinds are not converted to be compared: 1 is neither less than "2" nor
    // equal to `true`.
    EXPECT_FALSE(QBData(1) < QBData("2"));
    EXPECT_TRUE(QBData(false) < QBData(true));
    EXPECT_TRUE(QBData() == QBData());
    EXPECT_FALSE(QBData(1) == QBData(true));
}

TEST(QBDataArray, SetValueGapsAndSharing) {
    QBDataArray a;
    // Writing at index 3 of an empty array fills 0 to 2 with empty, non-null names and undefined
    // values. Entries made by reading past the end can have null names instead, so check a name
    // before dereferencing it.
    a.setValue(3, Name("n"), QBData(1));
    ASSERT_EQ(a.length(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a.getPropertyName(i)->Length(), 0);
        EXPECT_EQ(a.getPropertyValue(i).getKind(), 6);
    }
    EXPECT_STREQ(a.getPropertyName(3)->c_str(), "n");
    a.getPropertyValue(5);  // reading past the end extends with null names
    EXPECT_EQ(a.length(), 6u);
    EXPECT_FALSE(a.getPropertyName(5));

    // Copies share arrays; the array lives while any value holds it.
    auto* shared = new QBDataArray;
    shared->setValue(0, Name("k"), QBData("v"));
    QBData first(shared, 3);
    {
        QBData second(first);
        EXPECT_EQ(second.getArray(), shared);
        // `second` is now the only holder, so the raw `shared` pointer stays valid just until this
        // block ends.
        first.clear();
        EXPECT_STREQ((*second.getArray())["k"].str(), "v");
    }
    QBDataArray target;
    target.setValue(0, Name("x"), QBData(1));
    target.setValue(1, Name("y"), QBData(2));
    QBDataArray src;
    src.setValue(0, Name("a"), QBData(9));
    // Assignment overwrites by position, not by name: slot 0 changes from x=1 to a=9, and slot 1
    // keeps y=2.
    target = src;
    ASSERT_EQ(target.length(), 2u);  // entries beyond the source's length stay
    EXPECT_EQ(target["a"].toLong(), 9);
    EXPECT_EQ(target["y"].toLong(), 2);
}

}  // namespace
