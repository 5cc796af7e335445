// CBitstreamReader: reads a borrowed byte buffer bit by bit, most significant bit first.
//
// Contract: the buffer belongs to the caller and must outlive the reader's use of it. Reads never
// leave the buffer: past its end every bit reads as 1 and the underflow flag is set, which the
// parsers check once at the end. One thread at a time; nothing blocks.
#pragma once

#include <cstdint>

class CBitstreamReader {
public:
    // Null buffer or negative length: -2 and nothing changes; else starts over on it: 0.
    int set(const unsigned char* buffer, long length);
    int reset();

    unsigned getBit();
    unsigned getBits(int count);
    unsigned checkBit();
    unsigned checkBits(int count);
    unsigned checkDWord();
    long skipBits(long count);
    long skipBytes(long count);

    long bytesLeft() const;
    long bitsLeft() const;
    long bytesRead() const;  // a partly read byte counts
    long bitsRead() const;
    const unsigned char* getPosition() const { return m_cur; }
    void byteAlign();
    void storeState();
    void rewind();  // back to the stored state; clears the underflow flag
    bool underflow() const { return m_underflow; }

private:
    const unsigned char* m_start = nullptr;
    const unsigned char* m_cur = nullptr;
    int m_bits = 0;  // position in the current byte, 0 = most significant bit
    const unsigned char* m_savedCur = nullptr;
    int m_savedBits = 0;
    long m_length = 0;
    bool m_underflow = false;
};
