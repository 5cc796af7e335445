// Tests of QBDataParser and QBSimpleParser: big-endian forms, the short-read rules, growth, skipping.
#include <gtest/gtest.h>

#include <string>

#include "rtmp/messages/qb_simple_parser.h"
#include "rtmp/rtmp_test_util.h"

namespace {

// Copies what has been written so far, up to the position; the allocated size is larger and would
// include unused bytes.
Bytes Written(const QBDataParser& p) { return Bytes(p.GetBuffer(), p.GetBuffer() + p.GetPosition()); }

TEST(QBDataParser, BigEndianRoundTrip) {
    // Built without input, a parser writes into a buffer that it grows itself; built over bytes,
    // it reads them, and isStoring tells the two apart.
    QBDataParser w;
    w.PutByte(0xAB);
    w.PutWord(0x1234);
    w.PutDWord(0x89ABCDEF);
    w.PutDouble(1.0);
    // The type selects the length field: 2 writes a 16-bit length and 12 a 32-bit one. The type
    // itself is not written, so the reader must be told the same one.
    w.PutString("hi", 2);
    w.PutString("long", 12);
    w.PutString("none", 5);  // other types write nothing
    EXPECT_EQ(Written(w), Cat({B({0xAB, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}),
                               Key("hi"), B({0, 0, 0, 4}), Text("long")}));

    Bytes bytes = Written(w);
    QBDataParser r(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_FALSE(r.isStoring());
    EXPECT_EQ(r.GetByte(), 0xAB);
    EXPECT_EQ(r.GetWord(), 0x1234);
    EXPECT_EQ(r.GetDWord(), 0x89ABCDEFu);
    EXPECT_EQ(r.GetDouble(), 1.0);
    // GetString returns a new array that the caller frees. GetTmpString below hands out a pointer
    // and a length that are not freed, and the text is built from that length, not from a
    // terminator.
    char* s = r.GetString(2);
    EXPECT_STREQ(s, "hi");
    delete[] s;
    int len = 0;
    const char* t = r.GetTmpString(len, 12);
    EXPECT_EQ(std::string(t, static_cast<size_t>(len)), "long");
    EXPECT_FALSE(r.HasError());
    EXPECT_TRUE(r.AtEnd());
}

// A short read must fail loudly and keep failing, never read on from a shifted position.
TEST(QBDataParser, ShortReadSetsErrorAndStillAdvances) {
    Bytes three = B({1, 2, 3});
    QBDataParser r(three.data(), 3);
    // Four bytes are wanted and three are there. The result is 0, not a value made of the three,
    // and the position still moves to 4, past the end, which is why the next read fails as well.
    EXPECT_EQ(r.GetDWord(), 0u);
    EXPECT_TRUE(r.HasError());
    EXPECT_EQ(r.GetPosition(), 4u);
    EXPECT_EQ(r.GetByte(), 0);  // later reads fail too
    EXPECT_EQ(r.GetPosition(), 5u);

    struct Case { Bytes data; int type; } strings[] = {
        {B({0, 5, 'a', 'b'}), 2},                     // 16-bit length past the end
        {B({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), 12},       // huge 32-bit length: no allocation, no overflow
        {B({0}), 2},                                  // length itself cut short
    };
    for (const auto& c : strings) {
        QBDataParser p(c.data.data(), static_cast<int>(c.data.size()));
        // Even a failed read returns an allocated empty string and not null, so callers can use
        // and free the result without a check.
        char* s = p.GetString(c.type);
        EXPECT_STREQ(s, "");
        EXPECT_TRUE(p.HasError());
        delete[] s;
    }
    QBDataParser tags(three.data(), 1);
    // Starts at a value other than 0 to show that a failed GetTag resets the length. One byte is
    // too short even for the two-byte short header.
    int len = 7;
    EXPECT_EQ(tags.GetTag(len), -1);
    EXPECT_EQ(len, 0);
    QBDataParser data(three.data(), 3);
    EXPECT_EQ(data.GetData(4, true), nullptr);
    EXPECT_TRUE(data.HasError());
}

TEST(QBDataParser, GrowthSizes) {
    QBDataParser w;
    // The buffer starts at 256 bytes and doubles once when the 257th is written.
    for (int i = 0; i < 300; ++i) w.PutByte('x');
    EXPECT_EQ(w.GetSize(), 512u);

    QBDataParser v;
    std::string k(1000, 'k');
    v.PutData(k.data(), 1000);  // 0 -> 256 -> ... -> 1000 + 1024
    EXPECT_EQ(v.GetSize(), 2024u);
    // Small pieces let doubling suffice at each step. The same first 1000 bytes in one piece, as
    // above, end at 2024 instead of 1024.
    QBDataParser u;
    u.PutData(k.data(), 200);
    u.PutData(k.data(), 200);  // 256 -> 512
    u.PutData(k.data(), 200);  // 512 -> 1024
    u.PutData(k.data(), 400);  // at 600 needs 1000: still 1024
    u.PutData(k.data(), 400);  // at 1000 with 1024: doubling to 2048 fits 1400
    EXPECT_EQ(u.GetSize(), 2048u);
    // When doubling is not enough, the new size is the bytes in use plus the new data plus 1024.
    QBDataParser x;
    x.PutData(k.data(), 600);  // 256 too small -> 600 + 1024
    x.PutData(k.data(), 400);  // 1000 of 1624
    std::string big(5000, 'b');
    EXPECT_EQ(x.GetSize(), 1624u);
    x.PutData(big.data(), 5000);  // doubling gives 3248, too small -> 1000 + 5000 + 1024
    EXPECT_EQ(x.GetSize(), 7024u);
}

TEST(QBDataParser, Tags) {
    QBDataParser w;
    // The flag chooses the header form. Short: 5 * 64 + 2 = 0x142, with the length in the low six
    // bits. Long: 9 * 64 + 63 = 0x27F, where 63 says that a four-byte length follows.
    w.StartTag(5, false);
    w.PutByte(1);
    w.PutByte(2);
    // The length is known only once the body is written, so FinishTag goes back to fill in the
    // header. Each StartTag needs its FinishTag before the next tag begins.
    w.FinishTag();
    w.StartTag(9, true);
    w.PutByte(3);
    w.FinishTag();
    Bytes b = Written(w);
    EXPECT_EQ(b, B({0x01, 0x42, 1, 2, 0x02, 0x7F, 0, 0, 0, 1, 3}));
    QBDataParser r(b.data(), static_cast<int>(b.size()));
    int len = 0;
    EXPECT_EQ(r.GetTag(len), 5);
    EXPECT_EQ(len, 2);
    // GetTag stops at the start of the body, so the two bytes must be passed over before the next
    // header can be read.
    r.GetData(2, false);
    EXPECT_EQ(r.GetTag(len), 9);
    EXPECT_EQ(len, 1);
}

TEST(QBSimpleParser, AnonymousValues) {
    QBSimpleParser w;
    w.PutAnonymousString(GlintString("play"));
    w.PutAnonymousNumber(0);
    w.PutAnonymousNull();
    // The full double is stored. The fraction is lost only in GetAnonymousNumber, which cuts
    // towards zero: 3.99 reads as 3 and -3.99 as -3.
    w.PutAnonymousDouble(3.99);
    w.PutAnonymousDouble(-3.99);
    EXPECT_EQ(Written(w.Parser()), Cat({Str("play"), Num(0), B({5}), Num(3.99), Num(-3.99)}));

    Bytes b = Written(w.Parser());
    QBSimpleParser r(b.data(), static_cast<int>(b.size()));
    GlintString s;
    long n = 99;
    EXPECT_FALSE(r.GetAnonymousNumber(n));  // a string is next: nothing consumed
    EXPECT_EQ(r.Parser().GetPosition(), 0u);
    EXPECT_TRUE(r.GetAnonymousString(s));
    EXPECT_STREQ(s.c_str(), "play");
    EXPECT_TRUE(r.GetAnonymousNumber(n));
    EXPECT_EQ(n, 0);
    // The next value is a null, so this fails without consuming the marker, and the
    // GetAnonymousNull after it still finds it.
    EXPECT_FALSE(r.GetAnonymousString(s));
    EXPECT_TRUE(r.GetAnonymousNull());
    EXPECT_TRUE(r.GetAnonymousNumber(n));
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(r.GetAnonymousNumber(n));
    EXPECT_EQ(n, -3);
    EXPECT_FALSE(r.Parser().HasError());
    // At the end a missing marker reads as a number 0, with the error flag set.
    EXPECT_TRUE(r.GetAnonymousNumber(n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(r.Parser().HasError());
}

TEST(QBSimpleParser, LongStringAndHostileNumbers) {
    // Longer than the 65535 that a 16-bit length can hold, so the writer must change to marker 12
    // with a four-byte length. 70000 is 0x11170, and 5 header bytes + 70000 make 70005.
    std::string big(70000, 'q');
    QBSimpleParser w;
    w.PutAnonymousString(GlintString(big.c_str()));
    Bytes b = Written(w.Parser());
    ASSERT_EQ(b.size(), 70005u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), B({12, 0, 1, 0x11, 0x70}));
    QBSimpleParser r(b.data(), static_cast<int>(b.size()));
    GlintString s;
    ASSERT_TRUE(r.GetAnonymousString(s));
    EXPECT_EQ(s.Length(), 70000);

    // NaN and huge doubles from a server must not reach an undefined cast.
    Bytes nan = Cat({B({0, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0}), Num(1e300), Num(-1e300)});
    QBSimpleParser h(nan.data(), static_cast<int>(nan.size()));
    // Starts at 5 so that the 0 for NaN proves that n was written.
    long n = 5;
    EXPECT_TRUE(h.GetAnonymousNumber(n));
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(h.GetAnonymousNumber(n));
    // Checks only the sign, because the width of long, and so its largest value, differs between
    // platforms.
    EXPECT_GT(n, 0);
    EXPECT_TRUE(h.GetAnonymousNumber(n));
    EXPECT_LT(n, 0);
}

// skipVar must land exactly after each value, whatever it nests.
TEST(QBSimpleParser, SkipVarLandsAfterEachValue) {
    // Puts an ecma array and a strict array inside an object. Each inner end marker must close
    // only its own level, or the skip would stop too early.
    Bytes nested = Cat({B({3}), Key("a"), Num(1), Key("e"), B({8, 0, 0, 0, 1}), Key("x"), Str("y"), Key(""), B({9}),
                        Key("s"), B({10, 0, 0, 0, 2}), Num(2), B({1, 1}), Key(""), B({9})});
    // Each row holds one complete value and the marker that skipVar must return. An unknown marker
    // such as 0x42 counts as one byte, since its length cannot be known.
    struct Case { const char* what; Bytes value; int marker; } cases[] = {
        {"number", Num(5), 0},
        {"boolean", B({1, 1}), 1},
        {"string", Str("abc"), 2},
        {"movie clip", Cat({B({4}), Key("mc")}), 4},
        {"object with nested arrays", nested, 3},
        {"ecma array", Cat({B({8, 0, 0, 0, 0}), Key(""), B({9})}), 8},
        {"typed object", Cat({B({16}), Key("Cls"), Key("p"), B({5}), Key(""), B({9})}), 16},
        {"strict array", Cat({B({10, 0, 0, 0, 2}), Num(1), Str("z")}), 10},
        {"date", B({11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 11},
        {"long string", B({12, 0, 0, 0, 2, 'h', 'i'}), 12},
        {"xml", B({15, 0, 0, 0, 1, 'x'}), 15},
        {"reference", B({7, 0, 1}), 7},
        {"null", B({5}), 5},
        {"undefined", B({6}), 6},
        {"unknown", B({0x42}), 0x42},
    };
    for (const auto& c : cases) {
        // The null after the value is a sentinel: a skip that is one byte short or long fails the
        // position check and does not find it.
        Bytes data = Cat({c.value, B({5})});
        QBSimpleParser p(data.data(), static_cast<int>(data.size()));
        EXPECT_EQ(p.skipVar(), c.marker) << c.what;
        EXPECT_EQ(p.Parser().GetPosition(), c.value.size()) << c.what;
        EXPECT_FALSE(p.Parser().HasError()) << c.what;
        EXPECT_TRUE(p.GetAnonymousNull()) << c.what;
        // At the end the answer is 9, the object end marker. A missing byte reads as 0, which
        // would otherwise look like a number.
        EXPECT_EQ(p.skipVar(), 9) << c.what;  // at the end
    }
}

TEST(QBSimpleParser, SkipVarBoundsHostileInput) {
    // Nesting deeper than the cap is an error, not a deep recursion.
    Bytes deep;
    // Each round opens an object whose only key, k, holds the next object, so four bytes add one
    // level and nothing is ever closed.
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(3);
        deep.push_back(0);
        deep.push_back(1);
        deep.push_back('k');
    }
    QBSimpleParser d(deep.data(), static_cast<int>(deep.size()));
    d.skipVar();
    EXPECT_TRUE(d.Parser().HasError());

    Bytes shallow;
    // Ten one-element arrays around a single null stay under the cap, so the limit does not reject
    // modest nesting. The marker returned is that of the outermost array.
    for (int i = 0; i < 10; ++i) shallow.insert(shallow.end(), {10, 0, 0, 0, 1});
    shallow.push_back(5);
    QBSimpleParser s(shallow.data(), static_cast<int>(shallow.size()));
    EXPECT_EQ(s.skipVar(), 10);
    EXPECT_FALSE(s.Parser().HasError());

    // A count of four billion over two bytes ends at once.
    Bytes huge = B({10, 0xFF, 0xFF, 0xFF, 0xFF, 5, 5});
    QBSimpleParser h(huge.data(), static_cast<int>(huge.size()));
    // The return value is still the array's marker, so it says what was skipped and not whether
    // the value was complete.
    EXPECT_EQ(h.skipVar(), 10);
    EXPECT_TRUE(h.Parser().AtEnd());
    // The declared length runs far past the single byte that follows, so the skip must end in an
    // error.
    Bytes longStr = B({12, 0xFF, 0xFF, 0xFF, 0xF0, 'a'});
    QBSimpleParser l(longStr.data(), static_cast<int>(longStr.size()));
    l.skipVar();
    EXPECT_TRUE(l.Parser().HasError());
    // The boolean under key a lacks its value byte and the object has no end. skipVar still
    // returns 3, so callers must check HasError to notice the cut.
    Bytes openObj = B({3, 0, 1, 'a', 1});
    QBSimpleParser o(openObj.data(), static_cast<int>(openObj.size()));
    EXPECT_EQ(o.skipVar(), 3);
    EXPECT_TRUE(o.Parser().HasError());
}

}  // namespace
