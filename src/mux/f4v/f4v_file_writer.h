// The F4V file writer: F4vFileWriter is the IFileWriter the file-writer manager hands out for
// format 2, F4vFileWriterFactory makes and destroys it, and CF4VWriter is the thin front over the
// fragmented container that maps FLV codec bytes and metadata keys to what the container takes.
//
// Contract
// - Writers are made and destroyed only by F4vFileWriterFactory (through FileWriterManager).
// - One engine file adapter drives a writer from the thread that holds its output channel's lock:
//   FWOpen creates the file (new, never over an existing item), FWSetParameters builds the port,
//   the buffered big-endian write stream and the container over it, FWWrite feeds packets,
//   FWClose finishes the file (last fragment) and releases everything. A cut file repeats
//   FWOpen and FWSetParameters for each piece; every piece is a complete file. No locks; calls
//   block on file I/O.
// - Write errors reach the engine: once the stream has had a write refused, every FWWrite and the
//   FWClose that finishes the file answer E_FAIL, so a full disk never passes for a good file.
//   The file is ended at once: cut back to what landed, its last fragment closed with the samples
//   that fit (see CF4VContainerWithMoof::PlanEnding), so it plays up to there. A refusal before
//   the movie box landed whole leaves the 'ftyp' alone (or an empty file): never half a box.
// - FWGetFileSize counts the bytes of the packets accepted (not the file's size); the media times
//   move with audio and video packets that carry media (not decoder configurations).
#pragma once

#include <cstdint>
#include <string>

#include "mux/f4v/f4v_container.h"
#include "mux/file_writer.h"

class ITWFileReadWrite;

class CF4VWriter : public Quillon_New::CF4VContainerWithMoof {
public:
    enum eMediaType { kData = 0, kAudio = 1, kVideo = 2 };

    CF4VWriter() = default;

    // Gives the stream to the container and opens it (its port already holds the file); true
    // when the container took the stream. The writer runs while the stream is open.
    bool init(CWriteStream* stream);
    // Finishes the file when anything was started; true when the final flush succeeded.
    bool term(double, double, unsigned long);
    // One FLV tag body: true when taken or skipped, false when its codec is refused or the
    // container refused it. The first call writes the file header.
    bool add_media_chunk(eMediaType kind, const unsigned char* data, unsigned long length, unsigned long time);
    // One item of the file's item list; the value is cut to 254 bytes. A key without an item
    // type is skipped (true, nothing written).
    bool add_untimed_metadata(const std::string& key, const std::string& value);
    void SetVideoSize(unsigned long width, unsigned long height) {
        CF4VContainerWithMoof::SetVideoSize(uint32_t(width), uint32_t(height));
    }
    bool IsWriterStateRunning() const { return m_state == 1; }
    bool initFragment();
    bool termFragment(double, double, unsigned long);
    bool hasStsdChangedSinceLastCall() { return HasStsdChangedSinceLastCall(); }

    // The item type of a metadata key (first byte first); false for a key without one.
    static bool ItemType(const std::string& key, uint32_t& type);

private:
    CWriteStream* m_pWriteStream = nullptr;  // not owned
    int m_state = 0;                         // 0 not running, 1 running
    int m_audioCodec = -1, m_videoCodec = -1;  // last handed to the container
    bool m_started = false;                  // the file header is written
};

class F4vFileWriter : public IFileWriter {
public:
    F4vFileWriter() = default;
    ~F4vFileWriter() override;
    F4vFileWriter(const F4vFileWriter&) = delete;
    F4vFileWriter& operator=(const F4vFileWriter&) = delete;

    HRESULT FWOpen(const wchar_t* path) override;
    HRESULT FWSetParameters(void* fileInfo) override;
    HRESULT FWWrite(unsigned kind, unsigned codec, unsigned char* data, unsigned long length, unsigned time) override;
    bool FWIsOpen() override { return m_pF4VWriter && m_pF4VWriter->IsWriterStateRunning(); }
    HRESULT FWClose() override;
    uint64_t FWGetFileSize() override { return m_byteCount; }
    double FWGetFileDuration() override { return static_cast<uint32_t>(m_lastTime - m_firstTime) / 1000.0; }
    bool FWIsCurrentSampleDescMax(int kind) override {
        return m_pF4VWriter && m_pF4VWriter->IsCurrentSampleDescMax(kind);
    }
    void FWSetFileSize(uint64_t size) override { m_byteCount = size; }
    void FWSetFileDuration(uint32_t first, uint32_t last) override {
        m_firstTime = first;
        m_lastTime = last;
    }
    int FWLastError() override { return m_lastError; }

private:
    bool streamFailed() const { return m_pWriteStream && m_pWriteStream->GetError() != 0; }
    // After a refused write: ends the file as it fitted and releases the container, the stream
    // and the port; keeps the system's error number. E_FAIL.
    HRESULT EndAfterWriteError();
    void Release();

    CWriteStream* m_pWriteStream = nullptr;   // owned; from FWSetParameters to FWClose
    CF4VWriter* m_pF4VWriter = nullptr;       // owned; from FWSetParameters to FWClose
    Quillon::CFilePort* m_pFileIO = nullptr;  // owned; from FWSetParameters to FWClose
    ITWFileReadWrite* m_pNewFile = nullptr;   // owned; made by FWOpen until the port takes it
    std::wstring m_path;
    uint32_t m_firstTime = 0, m_lastTime = 0;  // ms
    uint64_t m_byteCount = 0;
    bool m_firstPacket = true;
    int m_lastError = 0;  // of the write error that ended the file; 0 while none
};

class F4vFileWriterFactory : public IFileWriterFactory {
public:
    IFileWriter* MakeFileWriter() override;
    void ReleaseFileWriter(IFileWriter* writer) override;
};
