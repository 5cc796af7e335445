// QBDataParser: big-endian reader and writer over a byte buffer.
//
// Contract: made without data it writes into a buffer of its own that grows as needed; made over
// the caller's bytes it reads them (not copied; they must outlive the parser). Reads never leave
// the buffer: a read that does not fit sets the error flag, yields zero and still moves the
// position on by the item's size. Once the flag is set every later read fails too, so a parse of
// hostile data ends at its first fault. One thread at a time; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>

class QBDataParser {
public:
    QBDataParser();
    QBDataParser(const unsigned char* data, int length);
    virtual ~QBDataParser();
    QBDataParser(const QBDataParser&) = delete;
    QBDataParser& operator=(const QBDataParser&) = delete;

    void Init();

    uint8_t GetByte();
    uint16_t GetWord();
    uint32_t GetDWord();
    double GetDouble();
    char* GetString(int type);  // new[]; the caller frees it
    const char* GetTmpString(int& length, int type);
    const uint8_t* GetData(int length, bool copy);  // copy: new[]; the caller frees it
    int GetTag(int& length);
    // Steps over n bytes under the same rules as a read.
    bool Skip(size_t n) {
        const uint8_t* p;
        return Take(n, &p);
    }

    void PutByte(uint8_t v);
    void PutWord(uint16_t v);
    void PutDWord(uint32_t v);
    void PutDouble(double v);
    void PutString(const char* text, int type);
    void PutData(const void* bytes, size_t length);
    void StartTag(int code, bool longForm);
    void FinishTag();

    bool HasError() const { return m_error != 0; }
    void SetError() { m_error = 1; }
    bool isStoring() const { return m_ownsBuffer != 0; }
    size_t GetPosition() const { return m_pos; }
    void SetPosition(size_t pos) { m_pos = pos; }
    size_t GetSize() const { return m_size; }
    size_t Remaining() const { return m_pos < m_size ? m_size - m_pos : 0; }
    bool AtEnd() const { return m_pos >= m_size; }
    const uint8_t* GetBuffer() const { return m_buffer; }
    // Peeks the next byte without moving; 0 at the end.
    uint8_t PeekByte() const { return m_pos < m_size ? m_buffer[m_pos] : 0; }

protected:
    // Claims n bytes for a read: false (error flag set, position still moved) when they are not there.
    bool Take(size_t n, const uint8_t** where);
    bool CheckBufferSize(size_t n);

    uint8_t m_error = 0;
    uint8_t m_ownsBuffer = 0;
    uint8_t* m_buffer = nullptr;
    size_t m_pos = 0;
    size_t m_size = 0;
    int m_tagCode = 0;
    size_t m_tagStart = 0;
    uint8_t m_tagLong = 0;
};
