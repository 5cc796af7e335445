// The abstract file writer, its factory, the file formats and the writer's parameter record.
//
// Contract
// - A writer is made and destroyed only by the factory that made it (IFileWriterFactory), normally
//   through FileWriterManager; nobody deletes one directly.
// - The engine drives a writer from the thread that holds its output channel's lock: FWOpen,
//   FWSetParameters, FWWrite..., FWClose; for the next piece of a cut file FWSetFileSize(0),
//   FWSetFileDuration(0, 0), FWOpen and FWSetParameters again. Writers take no locks of their own.
// - Calls block on file I/O only. Results are HRESULT-style: 0 success, negative failure.
#pragma once

#include <cstdint>

#include "base/com/com_base.h"

// The container a file writer produces; any other value selects no factory.
enum MediaFormat : int { FLV = 1, F4V = 2 };

// Handed to FWSetParameters: zeroed by the engine, then filled.
struct tFileInfo {
    uint32_t videoPresent;      // 0 or 1; only the low byte is read
    uint32_t videoCodec;        // packet codec code: 1 H.264, 2 VP6
    uint32_t videoWidth;
    uint32_t videoHeight;
    uint32_t videoSetting[2];   // copied from the engine's configuration, not read by the writers
    uint32_t audioPresent;      // 0 or 1; only the low byte is read
    uint32_t audioCodec;        // packet codec code: 3 Nellymoser, 4 MP3, 5 AAC
    uint32_t audioSetting[3];   // copied from the engine's configuration, not read by the writers
};
static_assert(sizeof(tFileInfo) == 44, "the parameter record is eleven 32-bit words");

// The body of a kind-5 packet (an untimed metadata pair for the F4V item list): both strings are
// NUL-terminated and borrowed for the duration of the FWWrite call.
struct tMetadataPair {
    const char* key;
    const char* value;
};

class IFileWriter {
public:
    // Creates a new file. An existing item of that name (file, link or anything else) is never
    // replaced or followed: E_FAIL. Moving an older file aside is the engine's business.
    virtual HRESULT FWOpen(const wchar_t* path) = 0;
    // Takes a tFileInfo and starts a new file's state; returns 0.
    virtual HRESULT FWSetParameters(void* fileInfo) = 0;
    // One multiplexed packet (kinds and codecs as in the packet record); 0 or E_FAIL.
    virtual HRESULT FWWrite(unsigned kind, unsigned codec, unsigned char* data, unsigned long length,
                            unsigned time) = 0;
    virtual bool FWIsOpen() = 0;
    virtual HRESULT FWClose() = 0;
    // Bytes of the current file, 64-bit so limits past 4 GiB can fire.
    virtual uint64_t FWGetFileSize() = 0;
    virtual double FWGetFileDuration() = 0;
    virtual bool FWIsCurrentSampleDescMax(int) = 0;
    virtual void FWSetFileSize(uint64_t size) = 0;
    virtual void FWSetFileDuration(uint32_t first, uint32_t last) = 0;
    // The system's error number of the write that made the last FWWrite fail, or 0 when that
    // packet was refused for what it held (the file is then as it was). After such a write error
    // the file holds what was written before it, still readable, and takes nothing more.
    virtual int FWLastError() { return 0; }
    virtual ~IFileWriter() = default;
};

class IFileWriterFactory {
public:
    // A new writer, or null when it cannot be made.
    virtual IFileWriter* MakeFileWriter() = 0;
    // Closes and destroys a writer this factory made; null is ignored.
    virtual void ReleaseFileWriter(IFileWriter* writer) = 0;
    virtual ~IFileWriterFactory() = default;
};
