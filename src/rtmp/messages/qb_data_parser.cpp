// QBDataParser: bounded big-endian reads and growing big-endian writes.
#include "rtmp/messages/qb_data_parser.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/streams/byte_fields.h"

// Reads and writes big-endian values over one buffer and one position. Reads claim their bytes
// through Take, which checks the bounds and latches m_error, so callers can read several fields
// and test HasError once. Writes append through PutData, which has CheckBufferSize grow the
// buffer. m_ownsBuffer separates the two uses: an owned buffer is grown and freed here, a borrowed
// one is not. StartTag reserves a header that FinishTag fills in once the body length is known;
// m_tagStart remembers one tag, so tags cannot nest.
QBDataParser::QBDataParser() : m_ownsBuffer(1) {}

QBDataParser::QBDataParser(const unsigned char* data, int length)
    : m_buffer(const_cast<uint8_t*>(data)), m_size(data && length > 0 ? static_cast<size_t>(length) : 0) {}

QBDataParser::~QBDataParser() {
    if (m_ownsBuffer) delete[] m_buffer;
}

// Drops the buffer and the error; the next write allocates a new one. Pointers into an owned
// buffer, such as from GetBuffer, die here.
void QBDataParser::Init() {
    if (m_ownsBuffer) delete[] m_buffer;
    m_buffer = nullptr;
    m_pos = m_size = 0;
    m_error = 0;
    m_ownsBuffer = 0;
}

bool QBDataParser::Take(size_t n, const uint8_t** where) {
    if (m_error || n > Remaining()) {
        m_error = 1;
        // Moves on even when failing, stopping at the largest size_t so the position cannot wrap
        // back into the buffer. A 4-byte read at position 8 of 10 leaves 12.
        m_pos = n > std::numeric_limits<size_t>::max() - m_pos ? std::numeric_limits<size_t>::max() : m_pos + n;
        *where = nullptr;
        return false;
    }
    *where = m_buffer + m_pos;
    m_pos += n;
    return true;
}

uint8_t QBDataParser::GetByte() {
    const uint8_t* p;
    return Take(1, &p) ? p[0] : 0;
}

uint16_t QBDataParser::GetWord() {
    const uint8_t* p;
    return Take(2, &p) ? kaze::Bytes::GetBE16(p) : 0;
}

uint32_t QBDataParser::GetDWord() {
    const uint8_t* p;
    if (!Take(4, &p)) return 0;
    return kaze::Bytes::GetBE32(p);
}

double QBDataParser::GetDouble() {
    const uint8_t* p;
    if (!Take(8, &p)) return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The result points into the buffer without a terminator, so use length. Failure gives "" and
// length 0, the same as an empty string; HasError tells them apart.
const char* QBDataParser::GetTmpString(int& length, int type) {
    size_t len = type == 2 ? GetWord() : GetDWord();
    const uint8_t* p;
    if (m_error || !Take(len, &p) || len > static_cast<size_t>(std::numeric_limits<int>::max())) {
        m_error = 1;
        length = 0;
        return "";
    }
    length = static_cast<int>(len);
    return reinterpret_cast<const char*>(p);
}

char* QBDataParser::GetString(int type) {
    int len = 0;
    const char* p = GetTmpString(len, type);
    char* s = new char[static_cast<size_t>(len) + 1];
    if (len) std::memcpy(s, p, static_cast<size_t>(len));
    s[len] = 0;
    return s;
}

const uint8_t* QBDataParser::GetData(int length, bool copy) {
    if (length < 0) {
        m_error = 1;
        return nullptr;
    }
    const uint8_t* p;
    if (!Take(static_cast<size_t>(length), &p)) return nullptr;
    if (!copy) return p;
    uint8_t* c = new uint8_t[static_cast<size_t>(length) + 1];
    std::memcpy(c, p, static_cast<size_t>(length));
    return c;
}

int QBDataParser::GetTag(int& length) {
    uint16_t head = GetWord();
    length = head & 0x3F;
    // 0x3F announces a separate 32-bit length, whose top bit is masked to keep the int
    // non-negative. Without it, 0x0245 splits into code 9 and length 5.
    if (length == 0x3F) length = static_cast<int>(GetDWord() & 0x7FFFFFFF);
    if (m_error) {
        length = 0;
        return -1;
    }
    return head >> 6;
}

bool QBDataParser::CheckBufferSize(size_t n) {
    if (!m_ownsBuffer) {
        if (m_buffer) {  // a borrowed buffer is never written to
            m_error = 1;
            return false;
        }
        m_ownsBuffer = 1;  // after Init: become a writer again
    }
    if (n > std::numeric_limits<size_t>::max() / 4 - m_pos) {
        m_error = 1;
        return false;
    }
    if (m_pos + n <= m_size) return true;
    // Doubles up to 65536, then adds 65536. A write that needs more gets its end plus 1024: 1000
    // bytes at position 250 of 256 give 2274.
    size_t grown = m_size <= 65536 ? m_size * 2 : m_size + 65536;
    if (grown < 256) grown = 256;
    if (grown < m_pos + n) grown = m_pos + n + 1024;
    uint8_t* fresh = new (std::nothrow) uint8_t[grown];
    if (!fresh) {
        m_error = 1;
        return false;
    }
    // Only the bytes before the position are kept; after SetPosition moves back, later bytes do
    // not survive growth.
    if (m_pos) std::memcpy(fresh, m_buffer, m_pos);
    delete[] m_buffer;
    m_buffer = fresh;
    m_size = grown;
    return true;
}

void QBDataParser::PutByte(uint8_t v) { PutData(&v, 1); }

void QBDataParser::PutWord(uint16_t v) {
    uint8_t b[2];
    kaze::Bytes::PutBE16(b, v);
    PutData(b, 2);
}

void QBDataParser::PutDWord(uint32_t v) {
    uint8_t b[4];
    kaze::Bytes::PutBE32(b, v);
    PutData(b, 4);
}

void QBDataParser::PutDouble(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    uint8_t b[8];
    for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<uint8_t>(bits);
    PutData(b, 8);
}

void QBDataParser::PutString(const char* text, int type) {
    size_t len = text ? std::strlen(text) : 0;
    if (type == 12) {
        if (len > 0xFFFFFFFFu) len = 0xFFFFFFFFu;
        PutDWord(static_cast<uint32_t>(len));
    } else if (type == 2) {
        if (len > 0xFFFF) len = 0xFFFF;  // keep the length field true to the bytes that follow
        PutWord(static_cast<uint16_t>(len));
    } else {
        return;
    }
    PutData(text, len);
}

// bytes must not point into this buffer, since growth frees it before the copy. A zero length
// returns first, which lets PutString pass a null text.
void QBDataParser::PutData(const void* bytes, size_t length) {
    if (!length || !CheckBufferSize(length)) return;
    std::memcpy(m_buffer + m_pos, bytes, length);
    m_pos += length;
}

void QBDataParser::StartTag(int code, bool longForm) {
    m_tagCode = code;
    m_tagLong = longForm ? 1 : 0;
    m_tagStart = m_pos;
    if (longForm) {
        PutWord(0);
        PutDWord(0);
    } else {
        PutWord(0);
    }
}

void QBDataParser::FinishTag() {
    size_t header = m_tagLong ? 6 : 2;
    if (!m_buffer || m_tagStart + header > m_pos) return;
    size_t body = m_pos - m_tagStart - header;
    uint8_t* p = m_buffer + m_tagStart;
    // The short form holds at most 62 bytes, since 0x3F announces the long one; the caller must
    // choose longForm for more. Code 9 with 5 bytes gives 0x0245.
    unsigned len = m_tagLong ? 0x3F : static_cast<unsigned>(body & 0x3F);
    uint16_t head = static_cast<uint16_t>(static_cast<unsigned>(m_tagCode) << 6 | len);
    kaze::Bytes::PutBE16(p, head);
    if (m_tagLong) kaze::Bytes::PutBE32(p + 2, static_cast<uint32_t>(body));
}
