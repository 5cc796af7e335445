// The F4V writer's write stream: IVWriteStream and CWriteStream, which gathers bytes in a buffer,
// orders multi-byte values and hands whole buffers to a port at the positions they belong to.
//
// Contract
// - Made and destroyed by its owner (the F4V writer front) through the virtual destructor; the
//   reference count is a plain counter that never frees the stream. The port is borrowed and
//   must outlive the stream; with the close-port flag an open stream closes it when destroyed.
// - One thread at a time (the one holding the output channel's lock); no locks. Calls that reach
//   the port block on its file I/O.
// - Results are the layer's codes of mux/file_port.h. A byte the port refuses is still counted
//   as written (positions never depend on the port). The first refusal sticks: every later
//   Write, Put..., Flush and SetPos returns it, and so does close, which then clears it (open
//   clears it too: a new file owes nothing). GetError reads it without side effects, so an owner
//   can tell a full disk from a good file at any time.
// - From the first refusal on nothing more reaches the port, so the file holds exactly the bytes
//   before GetErrorPosition (each in place as last written) and nothing after it but what the
//   refused write itself may have left. Recover starts again at a position the owner chose.
// - Rewriting earlier bytes: SetPos back, Put..., SetPos forward again.
#pragma once

#include <cstdint>
#include <string>

#include "mux/file_port.h"

class CIOStream;

namespace Quillon {

struct _VGUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};

class IVUnknown {
public:
    virtual uint32_t QueryInterface(const _VGUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
};

// 1: multi-byte values in host order; any other value: reversed (big-endian on this system).
enum ByteOrdering : int32_t { kHostOrder = 1 };

class IVWriteStream : public IVUnknown {
public:
    virtual uint32_t open() = 0;
    virtual uint32_t close() = 0;
    virtual bool isOpen() = 0;
    virtual uint32_t GetPos(unsigned long long* pos) = 0;
    virtual uint32_t SetPos(unsigned long long pos) = 0;
    virtual uint32_t PutBool(unsigned char b) = 0;
    virtual uint32_t PutByte(unsigned char b) = 0;
    virtual uint32_t PutShort(short v) = 0;
    virtual uint32_t PutInt(long v) = 0;
    virtual uint32_t PutUInt(unsigned long v) = 0;
    virtual uint32_t PutSize_t(unsigned long v) = 0;
    virtual uint32_t PutFloat(float v) = 0;
    virtual uint32_t PutDouble(double v) = 0;
    virtual uint32_t PutZeroPadding(long count) = 0;
    virtual uint32_t Write(unsigned long length, const void* data) = 0;
    virtual uint32_t Flush(unsigned char alsoPort) = 0;
};

}  // namespace Quillon

class CWriteStream : public Quillon::IVWriteStream {
public:
    CWriteStream(Quillon::CFilePort* port, const std::wstring& path, Quillon::ByteOrdering ordering,
                 unsigned long bufferSize, unsigned long startPos, unsigned char closePort);
    CWriteStream(Quillon::CFilePort& port, Quillon::ByteOrdering ordering, unsigned long bufferSize,
                 unsigned long startPos, unsigned char closePort);
    virtual ~CWriteStream();
    CWriteStream(const CWriteStream&) = delete;
    CWriteStream& operator=(const CWriteStream&) = delete;

    uint32_t QueryInterface(const Quillon::_VGUID& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    uint32_t open() override;
    uint32_t close() override;
    bool isOpen() override;
    uint32_t GetPos(unsigned long long* pos) override;
    uint32_t SetPos(unsigned long long pos) override;
    uint32_t PutBool(unsigned char b) override { return PutByte(b); }
    uint32_t PutByte(unsigned char b) override { return Write(1, &b); }
    uint32_t PutShort(short v) override;
    uint32_t PutInt(long v) override;
    uint32_t PutUInt(unsigned long v) override;
    uint32_t PutSize_t(unsigned long v) override { return PutUInt(v); }
    uint32_t PutFloat(float v) override;
    uint32_t PutDouble(double v) override;
    uint32_t PutZeroPadding(long count) override;
    uint32_t Write(unsigned long length, const void* data) override;
    uint32_t Flush(unsigned char alsoPort) override;

    bool FlipBytes() const;
    // The sticky refusal, 0 while the port has taken every byte since the stream was opened.
    uint32_t GetError() const;
    // Where the first refused write began; meaningful while GetError is not 0.
    unsigned long long GetErrorPosition() const;
    // Drops what is buffered and the refusal, and goes on writing at `pos`.
    void Recover(unsigned long long pos);
    uint32_t SetLoggerStream(CIOStream* stream);

    class CWriteStreamImp;

private:
    uint32_t put32(uint32_t v);

    CIOStream* m_pLogger = nullptr;   // not owned, never used
    CWriteStreamImp* m_pImp;          // owned
    std::wstring m_path;
};

// Writes `count` elements of `elementSize` bytes, each in the stream's byte order.
uint32_t WriteBufferToStream(const void* data, unsigned long elementSize, unsigned long count, CWriteStream* stream);
// Each character's low 16 bits through PutShort, then a 0 when `terminate`; always 0.
uint32_t VUtilsWriteStringToStream(CWriteStream& stream, std::wstring text, bool terminate);
// Reverses `length` bytes in place.
void Flip(void* data, long length);
