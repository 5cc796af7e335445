// CWriteStream: the buffered, byte-ordered write stream over a port.
#include "mux/write_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/system/assertion.h"

class CWriteStream::CWriteStreamImp {
public:
    CWriteStreamImp(Quillon::CFilePort* port, Quillon::ByteOrdering ordering, unsigned long bufferSize,
                    unsigned long startPos, bool closePort)
        : m_buffer(bufferSize), m_cursor(0), m_ordering(ordering), m_pPort(port), m_filePos(startPos),
          m_closePort(closePort) {}
    ~CWriteStreamImp() {
        if (m_closePort && m_state == 0 && m_pPort) m_pPort->Close();
    }

    int32_t m_refCount = 0;
    std::vector<unsigned char> m_buffer;
    size_t m_cursor;  // bytes waiting at the start of the buffer
    Quillon::ByteOrdering m_ordering;
    Quillon::CFilePort* m_pPort;  // not owned
    unsigned long long m_filePos;  // file position of the buffer's first byte
    bool m_closePort;
    int32_t m_state = -1;  // -1 closed, 0 open
    uint32_t m_error = 0;  // the first refusal since the stream was opened; 0 while none
    unsigned long long m_errorPos = 0;  // where the refused write began

    uint32_t fail(uint32_t result, unsigned long long pos) {
        if (result != 0 && m_error == 0) {
            m_error = result;
            m_errorPos = pos;
        }
        return m_error;
    }
    // Hands bytes to the port; a missing port refuses like a closed one. After a refusal nothing
    // more goes out: bytes past a hole would not make a file.
    void toPort(unsigned long long pos, size_t length, const void* data) {
        if (m_error) return;
        fail(m_pPort ? m_pPort->Write(pos, static_cast<long>(length), data) : Quillon::kQNoFile, pos);
    }
};

CWriteStream::CWriteStream(Quillon::CFilePort* port, const std::wstring& path, Quillon::ByteOrdering ordering,
                           unsigned long bufferSize, unsigned long startPos, unsigned char closePort)
    : m_pImp(new CWriteStreamImp(port, ordering, bufferSize, startPos, closePort != 0)), m_path(path) {}

CWriteStream::CWriteStream(Quillon::CFilePort& port, Quillon::ByteOrdering ordering, unsigned long bufferSize,
                           unsigned long startPos, unsigned char closePort)
    : CWriteStream(&port, std::wstring(), ordering, bufferSize, startPos, closePort) {}

CWriteStream::~CWriteStream() {
    Flush(0);
    delete m_pImp;
}

uint32_t CWriteStream::QueryInterface(const Quillon::_VGUID&, void**) { return Quillon::kQNoInterface; }
uint32_t CWriteStream::AddRef() { return static_cast<uint32_t>(++m_pImp->m_refCount); }
uint32_t CWriteStream::Release() {
    // The owner destroys the stream; the count only records use.
    if (m_pImp->m_refCount > 0) --m_pImp->m_refCount;
    return static_cast<uint32_t>(m_pImp->m_refCount);
}

uint32_t CWriteStream::open() {
    if (m_pImp->m_state == 0) return 0;
    if (!m_pImp->m_pPort) return 1;
    if (m_pImp->m_pPort->Open(m_path.c_str()) == Quillon::kQOk) {
        m_pImp->m_state = 0;
        m_pImp->m_error = 0;  // a new file: what the last one refused is no longer owed
        return 0;
    }
    m_pImp->m_state = -1;
    WriteToLog(__FILE__, __LINE__, "m_hFile != -1");
    return 1;
}

uint32_t CWriteStream::close() {
    // The refusal is handed over once more, then the stream starts clean.
    const uint32_t error = m_pImp->m_error;
    m_pImp->m_error = 0;
    if (m_pImp->m_state != 0) return error;
    if (!m_pImp->m_pPort) return 8;
    m_pImp->m_pPort->Close();
    m_pImp->m_state = -1;
    return error;
}

uint32_t CWriteStream::GetError() const { return m_pImp->m_error; }

unsigned long long CWriteStream::GetErrorPosition() const { return m_pImp->m_errorPos; }

void CWriteStream::Recover(unsigned long long pos) {
    m_pImp->m_cursor = 0;
    m_pImp->m_filePos = pos;
    m_pImp->m_error = 0;
}

bool CWriteStream::isOpen() { return m_pImp->m_state == 0; }

uint32_t CWriteStream::GetPos(unsigned long long* pos) {
    if (!pos) return Quillon::kQNullArgument;
    *pos = m_pImp->m_filePos + m_pImp->m_cursor;
    return 0;
}

uint32_t CWriteStream::SetPos(unsigned long long pos) {
    unsigned long long now = 0;
    GetPos(&now);
    if (now == pos) return m_pImp->m_error;
    // Bytes the port refused still count as written, so the move happens whatever the flush says;
    // the refusal is only reported.
    const uint32_t flushed = Flush(1);
    m_pImp->m_filePos = pos;
    return flushed;
}

bool CWriteStream::FlipBytes() const { return m_pImp->m_ordering != Quillon::kHostOrder; }

uint32_t CWriteStream::PutShort(short v) {
    const auto u = static_cast<uint16_t>(v);
    if (!FlipBytes()) return Write(2, &u);
    const uint32_t result = PutByte(static_cast<unsigned char>(u >> 8));
    if (result != 0) return result;
    return PutByte(static_cast<unsigned char>(u));
}

uint32_t CWriteStream::put32(uint32_t u) {
    if (!FlipBytes()) return Write(4, &u);
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const uint32_t result = PutByte(static_cast<unsigned char>(u >> shift))) return result;
    return 0;
}

uint32_t CWriteStream::PutInt(long v) { return put32(static_cast<uint32_t>(v)); }
uint32_t CWriteStream::PutUInt(unsigned long v) { return put32(static_cast<uint32_t>(v)); }

uint32_t CWriteStream::PutFloat(float v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    if (FlipBytes()) Flip(b, 4);
    return Write(4, b);
}

uint32_t CWriteStream::PutDouble(double v) {
    unsigned char b[8];
    std::memcpy(b, &v, 8);
    if (FlipBytes()) Flip(b, 8);
    return Write(8, b);
}

uint32_t CWriteStream::PutZeroPadding(long count) {
    uint32_t result = m_pImp->m_error;
    for (long i = 0; i < count; ++i) result = PutByte(0);
    return result;
}

uint32_t CWriteStream::Write(unsigned long length, const void* data) {
    CWriteStreamImp& s = *m_pImp;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (length > 0 && !bytes) return Quillon::kQInvalidArgument;
    const size_t room = s.m_buffer.size() - s.m_cursor;
    if (length <= room) {
        if (length) std::memcpy(s.m_buffer.data() + s.m_cursor, bytes, length);
        s.m_cursor += length;
        return s.m_error;
    }
    if (room) std::memcpy(s.m_buffer.data() + s.m_cursor, bytes, room);
    s.m_cursor += room;
    Flush(0);  // a refusal is kept, the rest still goes on so positions stay true
    const size_t rest = length - room;
    if (rest * 2 > s.m_buffer.size()) {
        s.toPort(s.m_filePos, rest, bytes + room);
        s.m_filePos += rest;
        return s.m_error;
    }
    return Write(static_cast<unsigned long>(rest), bytes + room);
}

uint32_t CWriteStream::Flush(unsigned char alsoPort) {
    CWriteStreamImp& s = *m_pImp;
    if (s.m_cursor == 0) return s.m_error;
    s.toPort(s.m_filePos, s.m_cursor, s.m_buffer.data());
    s.m_filePos += s.m_cursor;
    s.m_cursor = 0;
    if (alsoPort && s.m_pPort && s.m_error == 0) return s.fail(s.m_pPort->Flush(), s.m_filePos);
    return s.m_error;
}

uint32_t CWriteStream::SetLoggerStream(CIOStream* stream) {
    if (!stream) return 1;
    m_pLogger = stream;
    return 0;
}

uint32_t WriteBufferToStream(const void* data, unsigned long elementSize, unsigned long count, CWriteStream* stream) {
    const uint32_t total = static_cast<uint32_t>(elementSize * count);
    if (!data || !stream || total == 0) return Quillon::kQInvalidArgument;
    // A product that does not fit 32 bits would leave elements unwritten or unflipped.
    if (count != 0 && elementSize > 0xFFFFFFFFul / count) return Quillon::kQInvalidArgument;
    if (!stream->FlipBytes() || elementSize == 1) return stream->Write(total, data);
    std::vector<unsigned char> flipped;
    try {
        flipped.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + total);
    } catch (const std::bad_alloc&) {
        return Quillon::kQException;
    }
    for (unsigned long i = 0; i < count; ++i) Flip(flipped.data() + i * elementSize, static_cast<long>(elementSize));
    return stream->Write(total, flipped.data());
}

uint32_t VUtilsWriteStringToStream(CWriteStream& stream, std::wstring text, bool terminate) {
    for (wchar_t c : text) stream.PutShort(static_cast<short>(static_cast<uint32_t>(c) & 0xFFFF));
    if (terminate) stream.PutShort(0);
    return 0;
}

void Flip(void* data, long length) {
    if (!data || length <= 0) return;
    auto* b = static_cast<unsigned char*>(data);
    std::reverse(b, b + length);
}
