// FileWriterManager: one writer factory per file format, and the record of which writer came
// from which factory.
//
// Contract: owned by the engine's output manager; called only from the engine thread that holds
// the output-channel lock (no locks inside). Writers it hands out stay owned by it: return them
// with CloseFileWriter; the destructor releases every writer still listed.
#pragma once

#include <utility>
#include <vector>

#include "mux/file_writer.h"

class FileWriterManager {
public:
    FileWriterManager();
    ~FileWriterManager();
    FileWriterManager(const FileWriterManager&) = delete;
    FileWriterManager& operator=(const FileWriterManager&) = delete;

    // The factory of a format, or null for a format without one.
    IFileWriterFactory* GetFactory(MediaFormat format);
    // Puts `factory` (owned from now on, null allowed) in place of the format's factory; refused
    // (false, `factory` deleted) for an unknown format or while writers of that format are listed.
    // Tests put recording writers in place this way.
    bool SetFactory(MediaFormat format, IFileWriterFactory* factory);
    // A new writer of the format, listed; null when there is no factory or it cannot make one.
    IFileWriter* GetFileWriter(MediaFormat format);
    // Releases a listed writer through its factory (true) or refuses an unknown one (false,
    // leaving it alive); null counts as done. `writer` is null afterwards in every case.
    bool CloseFileWriter(IFileWriter*& writer);

private:
    IFileWriterFactory* m_pFlvFactory = nullptr;  // owned
    IFileWriterFactory* m_pF4vFactory = nullptr;  // owned
    std::vector<std::pair<MediaFormat, IFileWriter*>> m_writers;  // in creation order
};
