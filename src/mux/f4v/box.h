// The base of the MP4 box library: Box, FullBox and Descriptor with their write protocol, the
// big-endian field writer every box writes through, the 'skip' box that keeps reserves, and the
// 1904-based times of the movie, track and media headers.
//
// Contract
// - Boxes are plain values owned by their parent box (or by the container for mdat and moof).
//   Nothing here allocates while samples flow except where a box says so.
// - One thread at a time (the F4V writer's caller); no locks. Writes block only in the stream's
//   port.
// - Write protocol: WriteExtnBox(null) gives the payload size and writes nothing; DumpBox(s)
//   sizes the box, remembers where it starts (when `s` is set), writes header and payload and
//   returns the total; DumpBox(null) only sizes. UpdateDumpedBox rewrites a box at its remembered
//   place and refuses (log line, result 0) when its size has changed, so a rewrite never spills
//   over the boxes behind it.
// - Stream results are not checked per field: the write stream keeps its first refusal, and the
//   container reads it when it flushes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mux/write_stream.h"

namespace Quillon_New {

using Stream = Quillon::IVWriteStream;

// A four-character code as the big-endian 32-bit value of its bytes.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// No remembered file position.
constexpr uint64_t kNoPosition = ~uint64_t(0);

// Seconds since 1904-01-01 00:00:00 UTC, with a leap day in every fourth year from 1904 (true
// until 2100; the 32-bit fields of version-0 headers wrap in 2040). `month` 1-12, `day` 1-31.
uint64_t Mp4Time(int year, int month, int day, int hour, int minute, int second);
// The current UTC time in the same count.
uint64_t CurrentMp4Time();

// A double duration as an unsigned 64-bit count: truncated, values from 2^63 on converted through
// 2^63, negative or not-a-number values 0.
uint64_t DurationFromDouble(double value);

// Writes big-endian fields onto a stream and counts them; with a null stream it only counts.
class BoxWriter {
public:
    explicit BoxWriter(Stream* stream) : m_stream(stream) {}
    void u8(uint32_t v);
    void u16(uint32_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const void* data, size_t length);
    void zeros(uint64_t count);
    void box(class Box& box);
    void desc(class Descriptor& descriptor);
    uint64_t count() const { return m_count; }
    Stream* stream() const { return m_stream; }

private:
    Stream* m_stream;
    uint64_t m_count = 0;
};

class Box {
public:
    // `userType`: 16 bytes, read only for the type 'uuid'.
    explicit Box(uint32_t type, const uint8_t* userType = nullptr);
    virtual ~Box() = default;
    Box(const Box&) = default;
    Box& operator=(const Box&) = default;

    // Header size: 8, or 16 in the 64-bit form, plus 16 for 'uuid'.
    virtual uint64_t BoxSize() const;
    // Takes the payload size and picks the 32- or 64-bit size form.
    virtual void SetBoxSize(uint64_t payload);
    // Writes the header; returns its size.
    virtual uint64_t WriteBaseBox(Stream* stream);
    // Writes the payload (only counts it with a null stream); returns its size.
    virtual uint64_t WriteExtnBox(Stream* stream) = 0;
    // Sizes, remembers the start, writes header and payload; returns the total.
    virtual uint64_t DumpBox(Stream* stream);
    // Rewrites the box at its remembered start and returns to where the stream was; the total
    // written, or 0 when it was never written or its size changed (nothing is written then).
    virtual uint64_t UpdateDumpedBox(Stream* stream);

    // The total size as the box now stands (a sizing pass).
    uint64_t TotalSize();
    uint32_t type() const { return m_type; }
    void setType(uint32_t type) { m_type = type; }
    uint32_t size() const { return m_size; }
    uint64_t largeSize() const { return m_largeSize; }
    // Where the last DumpBox with a stream started the box; kNoPosition before.
    uint64_t filePosition() const { return m_filePos; }
    void setFilePosition(uint64_t position) { m_filePos = position; }

protected:
    uint32_t m_type;
    uint32_t m_size;          // 1: the 64-bit form, m_largeSize holds the total
    uint64_t m_largeSize = 0;
    uint8_t m_userType[16] = {};
    uint64_t m_filePos = kNoPosition;
    uint64_t m_dumpedSize = 0;  // total at the last DumpBox with a stream
};

class FullBox : public Box {
public:
    FullBox(uint32_t type, uint8_t version, uint32_t flags) : Box(type), m_version(version), m_flags(flags & 0xFFFFFF) {}
    uint64_t BoxSize() const override { return Box::BoxSize() + 4; }
    uint64_t WriteBaseBox(Stream* stream) override;
    uint8_t version() const { return m_version; }
    uint32_t flags() const { return m_flags; }
    void setVersion(uint8_t version) { m_version = version; }
    void setFlags(uint32_t flags) { m_flags = flags & 0xFFFFFF; }

protected:
    uint8_t m_version;
    uint32_t m_flags;  // 24 bits
};

// 'skip': a run of zero bytes that reserves room inside its parent.
class FreeSpaceBox : public Box {
public:
    explicit FreeSpaceBox(uint64_t payload = 0) : Box(FourCC("skip")), m_payload(payload) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint64_t payload() const { return m_payload; }
    void setPayload(uint64_t payload) { m_payload = payload; }

private:
    uint64_t m_payload;
};

// An MPEG-4 systems descriptor: tag, a four-byte size, payload.
class Descriptor {
public:
    explicit Descriptor(uint8_t tag) : m_tag(tag) {}
    virtual ~Descriptor() = default;
    Descriptor(const Descriptor&) = default;
    Descriptor& operator=(const Descriptor&) = default;

    // Always 5: the tag and a four-byte size.
    virtual uint64_t DescSize() const { return 5; }
    virtual void SetDescSize(uint64_t payload) { m_size = static_cast<uint32_t>(payload); }
    virtual uint64_t WriteBaseDesc(Stream* stream);
    virtual uint64_t WriteExtnDesc(Stream* stream) = 0;
    virtual uint64_t DumpDesc(Stream* stream);
    uint8_t tag() const { return m_tag; }

protected:
    uint8_t m_tag;
    uint32_t m_size = 0;
};

}  // namespace Quillon_New
