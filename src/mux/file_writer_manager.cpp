// FileWriterManager: factories per format and the list of writers handed out.
#include "mux/file_writer_manager.h"

#include <algorithm>
#include <new>

#include "base/system/assertion.h"
#include "mux/f4v/f4v_file_writer.h"
#include "mux/flv_file_writer.h"

// Hands out file writers by format and remembers which format each came from, so that each goes
// back to the factory that made it. GetFileWriter lists a writer, CloseFileWriter takes it off the
// list and releases it, and the destructor releases the rest. A factory that could not be
// allocated stays null, and its format then yields no writers.
FileWriterManager::FileWriterManager() {
    m_pFlvFactory = new (std::nothrow) FlvFileWriterFactory();
    if (!m_pFlvFactory) WriteToLog(__FILE__, __LINE__, "m_pFlvFactory");
    m_pF4vFactory = new (std::nothrow) F4vFileWriterFactory();
    if (!m_pF4vFactory) WriteToLog(__FILE__, __LINE__, "m_pF4vFactory");
}

FileWriterManager::~FileWriterManager() {
    // Writers go before the factories, since releasing one is a call on its factory.
    for (auto& [format, writer] : m_writers) {
        IFileWriterFactory* factory = GetFactory(format);
        if (writer && factory) factory->ReleaseFileWriter(writer);
    }
    m_writers.clear();
    delete m_pFlvFactory;
    delete m_pF4vFactory;
}

IFileWriterFactory* FileWriterManager::GetFactory(MediaFormat format) {
    switch (format) {
        case FLV: return m_pFlvFactory;
        case F4V: return m_pF4vFactory;
        default: return nullptr;
    }
}

bool FileWriterManager::SetFactory(MediaFormat format, IFileWriterFactory* factory) {
    IFileWriterFactory** slot = format == FLV ? &m_pFlvFactory : format == F4V ? &m_pF4vFactory : nullptr;
    // A listed writer must be released by its own factory, so that factory may not be swapped out
    // while the writer is listed.
    const bool inUse = std::any_of(m_writers.begin(), m_writers.end(), [&](const auto& w) { return w.first == format; });
    if (!slot || inUse) {
        delete factory;
        return false;
    }
    delete *slot;
    *slot = factory;
    return true;
}

IFileWriter* FileWriterManager::GetFileWriter(MediaFormat format) {
    IFileWriterFactory* factory = GetFactory(format);
    if (!factory) return nullptr;
    IFileWriter* writer = factory->MakeFileWriter();
    if (writer) m_writers.emplace_back(format, writer);
    return writer;
}

bool FileWriterManager::CloseFileWriter(IFileWriter*& writer) {
    if (!writer) return true;
    for (auto it = m_writers.begin(); it != m_writers.end(); ++it) {
        if (it->second != writer) continue;
        // Copied before the erase, which invalidates the iterator.
        const MediaFormat format = it->first;
        m_writers.erase(it);
        if (IFileWriterFactory* factory = GetFactory(format)) factory->ReleaseFileWriter(writer);
        writer = nullptr;
        return true;
    }
    writer = nullptr;  // not ours: the caller forgets it, its maker still owns it
    return false;
}
