// CBitstreamReader: bounded, most-significant-bit-first reads over a configuration's bytes.
#include "mux/aac_bitstream.h"

#include "base/system/assertion.h"
#include "base/streams/byte_fields.h"

// Reads bits from a caller's buffer, which is not copied and must outlive the reads. The position
// is a byte pointer plus a bit offset of 0 to 7, counted from the top bit. Running past the end
// sets m_underflow, and getBit then yields 1s until set, reset or rewind clears it. The single
// saved position starts at the buffer's beginning; reset leaves it alone.
int CBitstreamReader::set(const unsigned char* buffer, long length) {
    if (!buffer || length < 0) return -2;
    m_start = buffer;
    m_length = length;
    m_savedCur = buffer;
    m_savedBits = 0;
    return reset();
}

int CBitstreamReader::reset() {
    m_cur = m_start;
    m_bits = 0;
    m_underflow = false;
    return 0;
}

long CBitstreamReader::bitsRead() const { return m_start ? (m_cur - m_start) * 8 + m_bits : 0; }
long CBitstreamReader::bitsLeft() const { return m_length * 8 - bitsRead(); }
// A started byte counts as read here and as left in bytesLeft: 19 bits into 10 bytes gives 3 read
// and 8 left.
long CBitstreamReader::bytesRead() const { return m_start ? (m_cur - m_start) + (m_bits ? 1 : 0) : 0; }
long CBitstreamReader::bytesLeft() const { return m_start ? m_length - (m_cur - m_start) : 0; }

unsigned CBitstreamReader::getBit() {
    if (m_underflow || bitsLeft() <= 0) {
        m_underflow = true;
        return 1;
    }
    // At m_bits 2 the shift is 5, which picks the third bit from the top.
    const unsigned bit = (*m_cur >> (7 - m_bits)) & 1u;
    if (++m_bits == 8) {
        m_bits = 0;
        ++m_cur;
    }
    return bit;
}

// Bad counts are only logged: zero or less returns 0. With bits 01 left, a count of 4 returns
// 0111, or 7.
unsigned CBitstreamReader::getBits(int count) {
    if (count > 32) WriteToLog(__FILE__, __LINE__, "bit_count <= 32");
    if (count <= 0) WriteToLog(__FILE__, __LINE__, "bit_count > 0");
    unsigned value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | getBit();
    return value;
}

unsigned CBitstreamReader::checkBit() {
    // Unlike getBit, peeking at the end does not set m_underflow.
    if (m_underflow || bitsLeft() <= 0) return 1;
    return (*m_cur >> (7 - m_bits)) & 1u;
}

unsigned CBitstreamReader::checkBits(int count) {
    const unsigned char* cur = m_cur;
    const int bits = m_bits;
    const unsigned value = getBits(count);
    m_cur = cur;
    m_bits = bits;
    return value;
}

unsigned CBitstreamReader::checkDWord() {
    if (m_bits == 0 && bytesLeft() >= 4)
        return kaze::Bytes::GetBE32(m_cur);
    const bool underflowed = m_underflow;
    const unsigned value = checkBits(32);
    // getBits may have set the flag near the end; restoring it lets getBit still return the real
    // bits that remain.
    m_underflow = underflowed;
    return value;
}

long CBitstreamReader::skipBits(long count) {
    if (count <= 0 || !m_start) return 0;
    const long left = bitsLeft();
    if (count > left) {
        count = left;
        m_underflow = true;
    }
    // From bit 13, skipping 6 gives 19: byte 2, bit 3.
    const long at = bitsRead() + count;
    m_cur = m_start + at / 8;
    m_bits = static_cast<int>(at % 8);
    return count;
}

long CBitstreamReader::skipBytes(long count) {
    if (m_bits != 0) WriteToLog(__FILE__, __LINE__, "m_bits == 0");
    if (count <= 0 || !m_start) return 0;
    const long left = bytesLeft();
    if (count > left) {
        count = left;
        m_underflow = true;
    }
    m_cur += count;
    // A skip from a partial byte that reaches the end keeps the read inside the buffer.
    if (m_cur - m_start == m_length) m_bits = 0;
    return count;
}

void CBitstreamReader::byteAlign() {
    // A nonzero offset means m_cur is inside the buffer, so the step reaches the end at most.
    if (m_bits == 0) return;
    m_bits = 0;
    ++m_cur;
}

void CBitstreamReader::storeState() {
    m_savedCur = m_cur;
    m_savedBits = m_bits;
}

void CBitstreamReader::rewind() {
    m_cur = m_savedCur;
    m_bits = m_savedBits;
    m_underflow = false;
}
