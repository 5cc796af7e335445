// File and memory ports of the F4V write stream.
#include "mux/file_port.h"

#include <cstring>
#include <new>
#include <string>

#include "base/files/file_system.h"
#include "mux/output_file.h"

namespace Quillon {

// Implements positioned reads and writes over a disk file or a caller's memory block, with
// failures reported as result codes. The static factories make ports the caller must delete; a
// file port is handed out only after Open has succeeded. File calls need a file from Open or Adopt
// first, and Close drops it. Both ports fail a read they cannot fill completely, so after a
// successful ReadSequential the requested length is also the number of bytes read.
uint32_t CPort::ReadSequential(unsigned long long pos, long length, long& read, void* buffer) const {
    const uint32_t result = Read(pos, length, buffer);
    read = length;
    return result;
}

// Mode kReadOnly ends in (false, null), because Open creates no file in that mode. A port whose
// Open fails is deleted here, so the caller has nothing to free.
std::pair<bool, CPort*> CPort::FilePort(const wchar_t* path, AccessMode mode) {
    try {
        auto* port = new CFilePort(mode, 0);
        if (port->Open(path) == kQOk) return {true, port};
        delete port;
    } catch (...) {
    }
    return {false, nullptr};
}

std::pair<bool, CPort*> CPort::StaticRamPort(void* memory, unsigned long long size) {
    return {true, new CStaticRamFilePort(memory, size, kReadWrite, 0)};
}

std::pair<bool, CPort*> CPort::ReadOnlyRamPort(const void* memory, unsigned long long size) {
    // The block is only ever read through this port: writes to a read-only port are refused.
    return {true, new CStaticRamFilePort(const_cast<void*>(memory), size, kReadOnly, 0)};
}

CFilePort::CFilePort(AccessMode mode, unsigned char) : m_mode(mode) {}

CFilePort::~CFilePort() { delete m_pFile; }

uint32_t CFilePort::Open(const wchar_t* path) {
    if (!path) return kQNullArgument;
    // An open port reports success without looking at the new path; Close must come first to
    // switch to another file.
    if (m_pFile) return kQOk;
    try {
        if (m_mode == kWrite || m_mode == kReadWrite) m_pFile = halvane_mux::CreateOutputFile(path);
    } catch (...) {
        // An exception from creating the file becomes kQNoFile below, so none leaves this method.
        m_pFile = nullptr;
    }
    return m_pFile ? kQOk : kQNoFile;
}

void CFilePort::Adopt(ITWFileReadWrite* file) {
    // Without this test, adopting the file already held would delete it and keep a dangling
    // pointer.
    if (file == m_pFile) return;
    delete m_pFile;
    m_pFile = file;
}

uint32_t CFilePort::Size(unsigned long long newSize) {
    if (!m_pFile) return kQNoFile;
    return m_pFile->SetSize(static_cast<long long>(newSize)) ? kQOk : kQReadWriteFailed;
}

int CFilePort::LastError() const { return m_pFile ? m_pFile->LastError() : 0; }

uint32_t CFilePort::Close() {
    // Deleting null does nothing, so closing twice, or before Open, also returns kQOk. The null
    // set afterwards keeps the destructor from deleting the file again.
    delete m_pFile;
    m_pFile = nullptr;
    return kQOk;
}

uint32_t CFilePort::Read(unsigned long long pos, long length, void* buffer) const {
    if (!m_pFile) return kQSeekFailed;
    // A negative length would turn into a huge unsigned count.
    if (length < 0 || (length > 0 && !buffer)) return kQReadWriteFailed;
    long long at = 0;
    const uint32_t seek = m_pFile->Seek(static_cast<long long>(pos), eSeekFromStart, at) ? kQOk : kQSeekFailed;
    unsigned long got = 0;
    if (length > 0 && (!m_pFile->Read(buffer, static_cast<unsigned long>(length), got) ||
                       got != static_cast<unsigned long>(length)))
        return kQReadWriteFailed;
    return seek;
}

uint32_t CFilePort::Write(unsigned long long pos, long length, const void* data) {
    if (!m_pFile) return kQNoFile;
    if (length < 0 || (length > 0 && !data)) return kQReadWriteFailed;
    long long at = 0;
    const uint32_t seek = m_pFile->Seek(static_cast<long long>(pos), eSeekFromStart, at) ? kQOk : kQSeekFailed;
    if (length > 0 && !m_pFile->Write(data, static_cast<unsigned long>(length))) return kQReadWriteFailed;
    return seek;
}

// A null block gets size 0 whatever size was passed, so the range checks refuse every transfer of
// one byte or more.
CStaticRamFilePort::CStaticRamFilePort(void* memory, unsigned long long size, AccessMode mode, unsigned char)
    : m_mode(mode), m_memory(static_cast<unsigned char*>(memory)), m_size(memory ? size : 0) {}

uint32_t CStaticRamFilePort::Read(unsigned long long pos, long length, void* buffer) const {
    // The order of the tests matters: length is known not to be negative before the cast, and pos
    // not to exceed m_size before the subtraction, which could otherwise wrap. With a 100-byte
    // block and pos 90, a length of 10 passes and 11 is refused.
    if (length < 0 || pos > m_size || static_cast<unsigned long long>(length) > m_size - pos ||
        (length > 0 && !buffer))
        return kQReadWriteFailed;
    if (length > 0) std::memcpy(buffer, m_memory + pos, static_cast<size_t>(length));
    return kQOk;
}

uint32_t CStaticRamFilePort::Write(unsigned long long pos, long length, const void* data) {
    if (m_mode == kReadOnly || length < 0 || pos > m_size ||
        static_cast<unsigned long long>(length) > m_size - pos || (length > 0 && !data))
        return kQReadWriteFailed;
    // A zero length is accepted even with a null data pointer, so memcpy is skipped for it.
    if (length > 0) std::memcpy(m_memory + pos, data, static_cast<size_t>(length));
    return kQOk;
}

}  // namespace Quillon
