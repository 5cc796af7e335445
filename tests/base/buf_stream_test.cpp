// CBufStream over a fixed block, and the FLV byte-order helpers.
#include "base/streams/buf_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/streams/flv_byte_order.h"

using namespace BrixFlvSDK;

namespace {
// The stream tests lay a CBufStream over a local array and compare result codes, transfer counts,
// bytes and the position after each step. The position carries over from one step to the next, so
// the order of calls matters. `where` reads it with a zero move from the current place, which
// changes nothing and can go between any two steps. The last test uses no stream and checks the
// byte swaps on plain integers.
LARGE_INTEGER move(int64_t v) { return LARGE_INTEGER{v}; }
ULARGE_INTEGER count(uint64_t v) { return ULARGE_INTEGER{v}; }
uint64_t where(CBufStream& s) {
    ULARGE_INTEGER at{};
    EXPECT_EQ(s.Seek(move(0), STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}
}  // namespace

// The block never grows: writes and reads past the end are cut short with S_FALSE.
TEST(BufStream, ShortTransfersAtTheEnd) {
    unsigned char block[9] = {};
    block[8] = 0x5A;  // outside the stream's 8 bytes
    CBufStream s(block, 8);
    const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Starts at a value no transfer here gives, so the 8 below must come from Write.
    ULONG n = 99;
    EXPECT_EQ(s.Write(ten, 10, &n), S_FALSE);
    EXPECT_EQ(n, 8u);
    // At the end a write is still no error: it takes 0 bytes and gives S_FALSE.
    EXPECT_EQ(s.Write(ten, 1, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(block[8], 0x5A);

    EXPECT_EQ(s.Seek(move(3), STREAM_SEEK_SET, nullptr), S_OK);
    unsigned char out[8] = {};
    EXPECT_EQ(s.Read(out, 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(0, std::memcmp(out, ten + 3, 4));
    // The position is 3 + 4 = 7, so one of the four bytes asked for is left. The read takes it and
    // ends at 8, and a null count is accepted.
    EXPECT_EQ(s.Read(out, 4, nullptr), S_FALSE);
    EXPECT_EQ(where(s), 8u);
}

TEST(BufStream, SeekBounds) {
    unsigned char block[8] = {};
    CBufStream s(block, 8);
    // Moves the position to 5, so a refused seek that reset it to 0 would be noticed.
    s.Write(block, 5, nullptr);
    EXPECT_EQ(where(s), 5u);
    struct Case {
        int64_t move;
        DWORD origin;
        HRESULT hr;
        uint64_t after;
    };
    // The rows depend on their order: `after` is also where the next row starts. From 8, a move of
    // 1 or -9 would land on 9 or -1 and is refused, while -8 lands on 0.
    const Case cases[] = {
        {9, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},  {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
        {8, STREAM_SEEK_SET, S_OK, 8},                   {1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 8},
        {-9, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 8}, {-8, STREAM_SEEK_CUR, S_OK, 0},
        {INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0}, {INT64_MIN, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0},
        {1, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},  {0, STREAM_SEEK_END, S_OK, 0},
        {0, 3, STG_E_INVALIDFUNCTION, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s.Seek(move(c.move), c.origin, nullptr), c.hr) << c.move << " from " << c.origin;
        EXPECT_EQ(where(s), c.after) << c.move << " from " << c.origin;
    }
}

TEST(BufStream, CopyToTakesWhatIsLeft) {
    unsigned char src[6] = {1, 2, 3, 4, 5, 6}, dst[16] = {};
    CBufStream from(src, 6), to(dst, 16);
    from.Seek(move(2), STREAM_SEEK_SET, nullptr);
    // Preset to 7 so that both counts must be written. From position 2 of 6 only 4 bytes remain,
    // and CopyTo gives S_OK for them although 100 were asked for, where Read would give S_FALSE.
    ULARGE_INTEGER r{7}, w{7};
    EXPECT_EQ(from.CopyTo(&to, count(100), &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 4u);
    EXPECT_EQ(w.QuadPart, 4u);
    EXPECT_EQ(0, std::memcmp(dst, src + 2, 4));
    EXPECT_EQ(where(from), 6u);

    from.Seek(move(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(from.CopyTo(&to, count(2), nullptr, nullptr), S_OK);
    EXPECT_EQ(where(from), 2u);
    // A stream refuses itself as the target, and the count left at 4 by the first copy must go
    // back to 0.
    EXPECT_EQ(from.CopyTo(&from, count(1), &r, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(r.QuadPart, 0u);
    EXPECT_EQ(from.CopyTo(nullptr, count(1), nullptr, nullptr), E_POINTER);
}

TEST(BufStream, InterfaceFaces) {
    unsigned char b[1];
    CBufStream s(b, 1);
    for (const IID* iid : {&IID_IUnknown, &IID_IStream, &IID_ISequentialStream}) {
        void* p = nullptr;
        EXPECT_EQ(s.QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IStream*>(&s));
        // QueryInterface added a reference; the answer 1 shows the count is back where it started.
        EXPECT_EQ(s.Release(), 1u);
    }
    // A junk pointer, never followed, shows that Clone clears the result even though it fails.
    IStream* clone = reinterpret_cast<IStream*>(0x1);
    EXPECT_EQ(s.Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(s.SetSize(count(4)), E_NOTIMPL);
}

TEST(FlvByteOrder, SwapsAndRoundTrips) {
    using namespace BrixFlvSDK::FLV;
    EXPECT_EQ(hton16(0x1234), 0x3412);
    EXPECT_EQ(ntoh16(0xABCD1234u), 0x3412) << "only the low 16 bits count";
    EXPECT_EQ(hton32(0x11223344u), 0x44332211u);
    // The top byte 0xFF is dropped and the other three are reversed.
    EXPECT_EQ(hton24(0xFF112233u), 0x00332211u);
    // hton24 loses the top byte, so only values below 0x01000000 can come back unchanged.
    for (uint32_t v : {0u, 1u, 0x00ABCDEFu, 0x00FFFFFFu}) EXPECT_EQ(ntoh24(hton24(v)), v);
    for (uint32_t v : {0u, 0xDEADBEEFu}) EXPECT_EQ(ntoh32(hton32(v)), v);
}
