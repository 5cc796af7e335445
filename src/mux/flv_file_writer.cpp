// FlvFileWriter: FLV header, tags with back-pointers, the reserved onMetaData tag, rebased times.
#include "mux/flv_file_writer.h"

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "base/system/assertion.h"
#include "base/streams/byte_fields.h"
#include "base/files/file_system.h"
#include "mux/output_file.h"

namespace {

constexpr unsigned kAudio = 1, kVideo = 2, kOnFI = 3, kFinalMetadata = 4, kMetadataSize = 6;
constexpr unsigned long kMaxBody = 0xFFFFFF;  // the tag header holds the body size in 24 bits
constexpr int64_t kHeaderSize = 13;            // file header and PreviousTagSize0

using kaze::Bytes::PutBE24;
using kaze::Bytes::PutBE32;

}  // namespace

FlvFileWriter::~FlvFileWriter() { FWClose(); }

HRESULT FlvFileWriter::FWOpen(const wchar_t* path) {
    if (!path) return E_FAIL;
    if (m_pFile) {
        WriteToLog(__FILE__, __LINE__, "!m_pFile");
        FWClose();
    }
    m_pFile = halvane_mux::CreateOutputFile(path, /*exclusive=*/true);
    return m_pFile ? S_OK : E_FAIL;
}

HRESULT FlvFileWriter::FWSetParameters(void* fileInfo) {
    if (fileInfo) m_FileInfo = *static_cast<const tFileInfo*>(fileInfo);
    m_bHeaderWritten = false;
    m_bFirstSample = false;
    m_MetadataOffset = 0;
    m_MetadataSize = 0;
    // A placeholder belongs to one file: a final onMetaData in the next piece must not be
    // written over that piece's header at the reset offset 0.
    m_bMetadataWritten = false;
    return S_OK;
}

HRESULT FlvFileWriter::FWClose() {
    delete m_pFile;
    m_pFile = nullptr;
    return S_OK;
}

double FlvFileWriter::FWGetFileDuration() {
    return static_cast<uint32_t>(m_LastTime - m_FirstTime) / 1000.0;
}

void FlvFileWriter::FWSetFileDuration(uint32_t first, uint32_t last) {
    m_FirstTime = first;
    m_LastTime = last;
}

int64_t FlvFileWriter::position() {
    long long at = -1;
    if (!m_pFile || !m_pFile->Tell(at)) WriteToLog(__FILE__, __LINE__, "hr == S_OK");
    return at;
}

bool FlvFileWriter::seekTo(int64_t to) {
    long long at = -1;
    if (m_pFile && to >= 0 && m_pFile->Seek(to, eSeekFromStart, at)) return true;
    WriteToLog(__FILE__, __LINE__, "hr == S_OK");
    return false;
}

void FlvFileWriter::writeBytes(const void* data, unsigned long length) {
    if (m_pFile && m_pFile->Write(data, length)) return;
    m_LastError = m_pFile && m_pFile->LastError() ? m_pFile->LastError() : EIO;
    throw WriteError();
}

void FlvFileWriter::writeHeader() {
    if (m_bHeaderWritten) WriteToLog(__FILE__, __LINE__, "!m_bHeaderWritten");
    if (!seekTo(0)) throw WriteError();
    unsigned char header[kHeaderSize] = {'F', 'L', 'V', 1, 0, 0, 0, 0, 9, 0, 0, 0, 0};
    if ((m_FileInfo.videoPresent & 0xFF) != 0) header[4] |= 0x01;
    if ((m_FileInfo.audioPresent & 0xFF) != 0) header[4] |= 0x04;
    writeBytes(header, sizeof header);
    if (position() != kHeaderSize) WriteToLog(__FILE__, __LINE__, "tag_start == 13");
    m_FileSize = kHeaderSize;
}

void FlvFileWriter::writeTag(uint8_t type, const unsigned char* body, unsigned long length, uint32_t time) {
    unsigned char header[11] = {type};
    PutBE24(header + 1, static_cast<uint32_t>(length));
    PutBE24(header + 4, time & 0xFFFFFF);
    header[7] = static_cast<unsigned char>(time >> 24);
    writeBytes(header, sizeof header);
    if (length) writeBytes(body, length);
    unsigned char back[4];
    PutBE32(back, static_cast<uint32_t>(11 + length));
    writeBytes(back, sizeof back);
}

HRESULT FlvFileWriter::FWWrite(unsigned kind, unsigned, unsigned char* data, unsigned long length,
                               unsigned time) {
    m_LastError = 0;
    if (!m_bHeaderWritten) {
        try {
            writeHeader();
        } catch (const WriteError&) {
            if (m_pFile) m_pFile->SetSize(0);
            return E_FAIL;
        }
        m_bHeaderWritten = true;
        m_bFirstSample = true;
    }
    uint8_t type;
    switch (kind) {
        case kAudio: type = 8; break;
        case kVideo: type = 9; break;
        case kOnFI:
        case kFinalMetadata:
        case kMetadataSize: type = 18; break;
        default: return E_FAIL;
    }
    // A body the 24-bit size field cannot state, or one that is missing, would corrupt the file.
    if (length > kMaxBody || (kind != kMetadataSize && length != 0 && !data)) return E_FAIL;

    const int64_t tagStart = position();
    if (tagStart < 0) return E_FAIL;
    try {
        if (kind == kMetadataSize) {
            std::vector<unsigned char> placeholder(length, 0);
            if (length) placeholder[0] = 0x02;
            m_MetadataOffset = tagStart;
            m_MetadataSize = length;
            writeTag(type, placeholder.data(), length, time);
            m_bMetadataWritten = true;
        } else if (kind == kFinalMetadata) {
            if (!m_bMetadataWritten) {
                WriteToLog(__FILE__, __LINE__, "m_bMetadataWritten");
                return S_OK;
            }
            // The tags after the placeholder must survive: a longer body cannot be placed and is
            // refused. A shorter one is the rule (room was reserved for what the final record
            // adds): it is padded with zeros after its end marker.
            if (length > m_MetadataSize) {
                WriteToLog(__FILE__, __LINE__, "m_MetadataSize == bufLen");
                return E_FAIL;
            }
            std::vector<unsigned char> body(m_MetadataSize, 0);
            if (length) std::copy(data, data + length, body.begin());
            if (!seekTo(m_MetadataOffset)) throw WriteError();
            writeTag(type, body.data(), body.size(), time);
            if (!seekTo(tagStart)) throw WriteError();
        } else {
            if (m_bFirstSample && (kind == kAudio || kind == kVideo)) m_FirstTime = time;
            // A tag earlier than the file's first audio or video packet starts the file; unsigned
            // arithmetic would stamp it about 49 days later.
            writeTag(type, data, length, time >= m_FirstTime ? time - m_FirstTime : 0);
        }
    } catch (const WriteError&) {
        // What part of the tag reached the disk goes again, so the file ends with a whole tag.
        // A failed rewrite of the placeholder leaves the tags behind it as they were.
        if (kind != kFinalMetadata) m_pFile->SetSize(tagStart);
        seekTo(tagStart);
        return E_FAIL;
    }
    if (kind != kFinalMetadata) {
        const int64_t end = position();
        if (end > tagStart) m_FileSize += static_cast<uint64_t>(end - tagStart);
    }
    if (kind == kAudio || kind == kVideo) {
        if (m_bFirstSample) {
            m_bFirstSample = false;
            m_FirstTime = time;
        }
        m_LastTime = time;
    }
    return S_OK;
}

IFileWriter* FlvFileWriterFactory::MakeFileWriter() { return new (std::nothrow) FlvFileWriter(); }

void FlvFileWriterFactory::ReleaseFileWriter(IFileWriter* writer) {
    if (!writer) return;
    writer->FWClose();
    delete writer;
}
