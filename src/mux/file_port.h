// Ports: positioned byte stores under the F4V write stream. CFilePort is a file on disk,
// CStaticRamFilePort a memory block its user supplies.
//
// Contract
// - A port belongs to whoever made it (the F4V writer front, or the caller of a static factory);
//   streams borrow it and never destroy it. One thread at a time; no locks. File ports block on
//   file I/O.
// - Results are this layer's own codes (see QuillonResult), never HRESULTs; nothing throws out.
// - A file port creates its file anew, without following a link at its name.
#pragma once

#include <cstdint>
#include <utility>

class ITWFileReadWrite;

namespace Quillon {

// Result codes of the write-stream layer.
enum QuillonResult : uint32_t {
    kQOk = 0,
    kQNullArgument = 0xC0080001,
    kQInvalidArgument = 0xC0080003,
    kQNoFile = 0xC00C0001,
    kQSeekFailed = 0xC00C0002,
    kQReadWriteFailed = 0xC00C0003,
    kQCloseFailed = 0xC00C0008,
    kQException = 0xC0010005,
    kQNoInterface = 0x400D0004,
};

enum AccessMode : int32_t { kReadOnly = 0, kWrite = 1, kReadWrite = 2 };

class CPort {
public:
    virtual ~CPort() = default;
    virtual unsigned long long Size() const = 0;
    virtual uint32_t Size(unsigned long long newSize) = 0;
    virtual uint32_t Close() = 0;
    virtual uint32_t Read(unsigned long long pos, long length, void* buffer) const = 0;
    virtual uint32_t Write(unsigned long long pos, long length, const void* data) = 0;
    virtual uint32_t Flush() { return kQOk; }
    virtual bool IsSequential() const { return false; }
    virtual uint32_t ReadSequential(unsigned long long pos, long length, long& read, void* buffer) const;

    // New ports the caller owns; (false, null) when a file port cannot open its file.
    static std::pair<bool, CPort*> FilePort(const wchar_t* path, AccessMode mode);
    static std::pair<bool, CPort*> StaticRamPort(void* memory, unsigned long long size);
    static std::pair<bool, CPort*> ReadOnlyRamPort(const void* memory, unsigned long long size);
};

class CFilePort : public CPort {
public:
    CFilePort(AccessMode mode, unsigned char);
    ~CFilePort() override;
    CFilePort(const CFilePort&) = delete;
    CFilePort& operator=(const CFilePort&) = delete;

    unsigned long long Size() const override { return 0; }  // not supported
    // Cuts the file to `newSize` bytes.
    uint32_t Size(unsigned long long newSize) override;
    uint32_t Close() override;
    uint32_t Read(unsigned long long pos, long length, void* buffer) const override;
    uint32_t Write(unsigned long long pos, long length, const void* data) override;
    // Creates the file afresh (modes 1 and 2; mode 0 always fails). A port that already holds a
    // file (see Adopt) keeps it: 0.
    virtual uint32_t Open(const wchar_t* path);
    // Takes a file its owner created (ownership passes to the port), so a writer that made its file
    // once never has it made again; any file held before is closed.
    void Adopt(ITWFileReadWrite* file);
    // The system's error number of the file's last failed call; 0 while none failed.
    int LastError() const;

private:
    AccessMode m_mode;
    ITWFileReadWrite* m_pFile = nullptr;  // owned; null while closed
};

class CStaticRamFilePort : public CPort {
public:
    CStaticRamFilePort(void* memory, unsigned long long size, AccessMode mode, unsigned char);

    unsigned long long Size() const override { return m_size; }
    uint32_t Size(unsigned long long) override { return kQOk; }
    uint32_t Close() override { return kQOk; }
    // Both refuse a range outside the block; Write also refuses a read-only port.
    uint32_t Read(unsigned long long pos, long length, void* buffer) const override;
    uint32_t Write(unsigned long long pos, long length, const void* data) override;

private:
    AccessMode m_mode;
    unsigned char* m_memory;  // not owned
    unsigned long long m_size;
};

}  // namespace Quillon
