// FlvFileWriter: writes the packets of one multiplexer output channel as an FLV file;
// FlvFileWriterFactory makes and destroys it.
//
// Contract
// - Made and destroyed only by FlvFileWriterFactory (through FileWriterManager).
// - One engine file adapter drives a writer from the thread that holds its channel lock; no locks
//   inside. Every call blocks on file I/O only; nothing is buffered, so each call's bytes are in
//   the file when it returns.
// - The packets carry ready tag bodies. The writer adds the file header (with the first packet
//   after FWSetParameters), an 11-byte tag header and a 32-bit back-pointer around each body,
//   reserves the onMetaData tag (kind 6) and overwrites it in place with the final one (kind 4),
//   and rebases audio, video and onFI time stamps so the file starts at 0.
// - A write error (a full disk) cuts the file back to the end of the last whole tag, so what was
//   written stays playable; FWLastError tells the system's reason.
// - The file is created new: an item already at its name (a link included) is neither followed
//   nor replaced; moving an older file aside is the engine's business.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "mux/file_writer.h"

class ITWFileReadWrite;

class FlvFileWriter : public IFileWriter {
public:
    // Thrown inside the writer when the file takes fewer bytes than asked; never leaves it.
    struct WriteError : std::runtime_error {
        WriteError() : std::runtime_error("FLV write failed") {}
    };

    FlvFileWriter() = default;
    ~FlvFileWriter() override;
    FlvFileWriter(const FlvFileWriter&) = delete;
    FlvFileWriter& operator=(const FlvFileWriter&) = delete;

    HRESULT FWOpen(const wchar_t* path) override;
    HRESULT FWSetParameters(void* fileInfo) override;
    HRESULT FWWrite(unsigned kind, unsigned codec, unsigned char* data, unsigned long length,
                    unsigned time) override;
    bool FWIsOpen() override { return m_pFile != nullptr; }
    HRESULT FWClose() override;
    uint64_t FWGetFileSize() override { return m_FileSize; }
    double FWGetFileDuration() override;
    bool FWIsCurrentSampleDescMax(int) override { return false; }
    void FWSetFileSize(uint64_t size) override { m_FileSize = size; }
    void FWSetFileDuration(uint32_t first, uint32_t last) override;
    int FWLastError() override { return m_LastError; }

private:
    void writeHeader();
    void writeTag(uint8_t type, const unsigned char* body, unsigned long length, uint32_t time);
    void writeBytes(const void* data, unsigned long length);
    int64_t position();
    bool seekTo(int64_t position);

    ITWFileReadWrite* m_pFile = nullptr;  // owned; null while closed
    bool m_bHeaderWritten = false;        // since the last FWSetParameters
    bool m_bMetadataWritten = false;      // a placeholder was reserved in this file
    tFileInfo m_FileInfo{};
    int64_t m_MetadataOffset = 0;         // where the placeholder tag starts
    uint64_t m_MetadataSize = 0;          // its body length
    uint32_t m_FirstTime = 0;             // ms, first audio/video packet of the file
    uint32_t m_LastTime = 0;              // ms, latest audio/video packet
    uint64_t m_FileSize = 0;
    bool m_bFirstSample = false;          // header written, no audio/video yet
    int m_LastError = 0;                  // of the last FWWrite
};

class FlvFileWriterFactory : public IFileWriterFactory {
public:
    IFileWriter* MakeFileWriter() override;
    void ReleaseFileWriter(IFileWriter* writer) override;
};
