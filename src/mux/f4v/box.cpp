// Box, FullBox, Descriptor, the field writer, the 'skip' box and 1904-based times.
#include "mux/f4v/box.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "base/system/assertion.h"
#include "base/streams/byte_fields.h"

namespace Quillon_New {

// Gives the MP4 boxes their byte form and supplies the 1904-based seconds for their headers.
// BoxWriter puts big-endian fields on a stream or, without one, only counts them, so one payload
// routine serves for sizing and for writing. A dump to a stream therefore runs that routine twice,
// first to learn the size the header must state, then to write. Both passes must come to the same
// length, or the stated size is wrong. DumpBox also keeps the start and total that UpdateDumpedBox
// needs later.
uint64_t Mp4Time(int year, int month, int day, int hour, int minute, int second) {
    static const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    if (year < 1904 || month < 1 || month > 12) return 0;
    // For 1970-01-01 this is 66 * 365 + 69 / 4 = 24107 days, or 2082844800 seconds.
    uint64_t days = uint64_t(year - 1904) * 365 + uint64_t(year - 1904 + 3) / 4;  // leap days of earlier years
    days += kDaysBefore[month - 1];
    if (year % 4 == 0 && month > 2) ++days;
    days += day > 0 ? uint64_t(day - 1) : 0;
    return days * 86400 + uint64_t(hour) * 3600 + uint64_t(minute) * 60 + uint64_t(second);
}

uint64_t CurrentMp4Time() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (!gmtime_r(&now, &utc)) return 0;
    return Mp4Time(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

uint64_t DurationFromDouble(double value) {
    // Written as a negation so that a not-a-number value, for which the comparison is false, ends
    // here too.
    if (!(value > 0)) return 0;
    constexpr double kTwo63 = 9223372036854775808.0;
    if (value >= 2 * kTwo63) return ~uint64_t(0);
    if (value >= kTwo63) return uint64_t(value - kTwo63) + (uint64_t(1) << 63);
    return uint64_t(value);
}

void BoxWriter::u8(uint32_t v) {
    const uint8_t b = static_cast<uint8_t>(v);
    bytes(&b, 1);
}

void BoxWriter::u16(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    bytes(b, 2);
}

void BoxWriter::u24(uint32_t v) {
    uint8_t b[3];
    kaze::Bytes::PutBE24(b, v);
    bytes(b, 3);
}

void BoxWriter::u32(uint32_t v) {
    uint8_t b[4];
    kaze::Bytes::PutBE32(b, v);
    bytes(b, 4);
}

void BoxWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
}

// Counts the bytes even when nothing is written, which is what makes a sizing pass agree with a
// writing pass.
void BoxWriter::bytes(const void* data, size_t length) {
    if (m_stream && length) m_stream->Write(static_cast<unsigned long>(length), data);
    m_count += length;
}

void BoxWriter::zeros(uint64_t count) {
    static const uint8_t kZeros[4096] = {};
    // Sizing a large reserve adds its length at once instead of looping; with a stream, 10000
    // bytes go out as 4096, 4096 and 1808.
    if (!m_stream) {
        m_count += count;
        return;
    }
    while (count) {
        const size_t n = count < sizeof kZeros ? size_t(count) : sizeof kZeros;
        bytes(kZeros, n);
        count -= n;
    }
}

void BoxWriter::box(Box& box) { m_count += box.DumpBox(m_stream); }

void BoxWriter::desc(Descriptor& descriptor) { m_count += descriptor.DumpDesc(m_stream); }

Box::Box(uint32_t type, const uint8_t* userType) : m_type(type), m_size(8) {
    if (type == FourCC("uuid")) {
        m_size = 24;
        if (userType) std::memcpy(m_userType, userType, sizeof m_userType);
    }
}

uint64_t Box::BoxSize() const { return (m_size == 1 ? 16 : 8) + (m_type == FourCC("uuid") ? 16 : 0); }

// BoxSize is virtual, so the four bytes of a FullBox land in `extra`: a payload of 100 gives 8 + 4
// + 100 = 112. Judging by the 64-bit total keeps the choice independent of the form used before.
void Box::SetBoxSize(uint64_t payload) {
    // What the header holds besides the size and type (user type, version and flags, entry fields).
    const uint64_t extra = BoxSize() - (m_size == 1 ? 16 : 8);
    const uint64_t total = 16 + extra + payload;  // as the 64-bit form would need
    if (total <= 0xFFFFFFFFull) {
        m_size = static_cast<uint32_t>(8 + extra + payload);
        m_largeSize = 0;
    } else {
        m_size = 1;
        m_largeSize = total;
    }
}

uint64_t Box::WriteBaseBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(m_size);
    w.u32(m_type);
    if (m_size == 1) w.u64(m_largeSize);
    if (m_type == FourCC("uuid")) w.bytes(m_userType, sizeof m_userType);
    return w.count();
}

uint64_t Box::DumpBox(Stream* stream) {
    const uint64_t payload = WriteExtnBox(nullptr);
    SetBoxSize(payload);
    if (!stream) return BoxSize() + payload;
    unsigned long long at = 0;
    stream->GetPos(&at);
    m_filePos = at;
    const uint64_t total = WriteBaseBox(stream) + WriteExtnBox(stream);
    m_dumpedSize = total;
    return total;
}

// Not a pure query: the sizing stores the new size in the header fields.
uint64_t Box::TotalSize() {
    const uint64_t payload = WriteExtnBox(nullptr);
    SetBoxSize(payload);
    return BoxSize() + payload;
}

uint64_t Box::UpdateDumpedBox(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return 0;
    if (TotalSize() != m_dumpedSize) {
        WriteToLog(__FILE__, __LINE__, "box size unchanged before rewriting in place");
        return 0;
    }
    unsigned long long back = 0;
    stream->GetPos(&back);
    stream->SetPos(m_filePos);
    const uint64_t total = WriteBaseBox(stream) + WriteExtnBox(stream);
    stream->SetPos(back);
    return total;
}

// The bytes added here are the 4 that FullBox::BoxSize counts; the two must change together.
uint64_t FullBox::WriteBaseBox(Stream* stream) {
    const uint64_t header = Box::WriteBaseBox(stream);
    BoxWriter w(stream);
    w.u8(m_version);
    w.u24(m_flags);
    return header + w.count();
}

uint64_t FreeSpaceBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.zeros(m_payload);
    return w.count();
}

// A size of 300 is written as 80 80 82 2C, since 300 = 2 * 128 + 44. The fixed length lets
// DescSize stay 5; sizes of 2^28 and more do not fit.
uint64_t Descriptor::WriteBaseDesc(Stream* stream) {
    BoxWriter w(stream);
    w.u8(m_tag);
    // Four bytes of seven size bits each, the first three with the continuation bit.
    w.u8(0x80 | ((m_size >> 21) & 0x7F));
    w.u8(0x80 | ((m_size >> 14) & 0x7F));
    w.u8(0x80 | ((m_size >> 7) & 0x7F));
    w.u8(m_size & 0x7F);
    return w.count();
}

uint64_t Descriptor::DumpDesc(Stream* stream) {
    const uint64_t payload = WriteExtnDesc(nullptr);
    SetDescSize(payload);
    if (!stream) return DescSize() + payload;
    return WriteBaseDesc(stream) + WriteExtnDesc(stream);
}

}  // namespace Quillon_New
