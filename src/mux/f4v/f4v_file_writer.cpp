// The F4V file writer front: packets sorted by kind, FLV codec bytes mapped to the container's
// codes, metadata keys to item types, and the file's port, stream and container per piece.
#include "mux/f4v/f4v_file_writer.h"

#include <cerrno>
#include <new>

#include "base/system/assertion.h"
#include "base/files/file_system.h"
#include "mux/output_file.h"

namespace {

using namespace Quillon_New;

// Turns a run of FWOpen, FWSetParameters, FWWrite and FWClose calls into a fragmented F4V file.
// FWOpen only creates the file; FWSetParameters hands it to a port, puts a buffered stream on the
// port and a CF4VWriter on the stream. FWWrite sends media and metadata pairs down that chain and
// then looks at the stream's error state before the container's answer. When a write was refused,
// the file is ended, the chain is released, and m_lastError keeps FWWrite and FWClose failing
// until the next FWOpen.
constexpr unsigned kPacketAudio = 1, kPacketVideo = 2, kPacketScript = 3, kPacketFinalMetadata = 4,
                   kPacketMetadataPair = 5;
constexpr size_t kMaxItemValue = 254;

// The container's codec code and flag for an FLV video or audio byte; false for a codec the
// container cannot carry.
bool videoCodec(const unsigned char* body, int& code, int& flag) {
    // Only H.264 takes the flag from its second byte: a body starting 0x17 0x00 gives flag 0, one
    // starting 0x17 0x01 gives flag 1. Reading body[1] needs two bytes, which add_media_chunk
    // checks before calling.
    flag = 1;
    switch (body[0] & 0x0F) {
        case 7: code = kF4VVideoH264, flag = body[1] != 0; return true;
        case 4:
        case 5: code = kF4VVideoVP6; return true;
        case 2: code = kF4VVideoH263; return true;
        default: return false;
    }
}

bool audioCodec(const unsigned char* body, int& code, int& flag) {
    flag = 1;
    // The sound format sits in the high four bits, unlike the video codec in the low four: 0xAF
    // gives 10, AAC, and 0x2F gives 2, MP3.
    switch (body[0] >> 4) {
        case 2: code = kF4VSoundMP3; return true;
        case 10: code = kF4VSoundAAC, flag = body[1] != 0; return true;
        case 6: code = kF4VSoundNelly; return true;
        case 5: code = kF4VSoundNelly8k; return true;
        case 4: code = kF4VSoundNelly16k; return true;
        case 11: code = kF4VSoundSpeex; return true;
        default: return false;
    }
}

}  // namespace

// Keys must match whole and in lower case; on a miss `type` is left as the caller set it.
bool CF4VWriter::ItemType(const std::string& key, uint32_t& type) {
    static const struct {
        const char* key;
        uint32_t type;
    } kItems[] = {
        {"author", FourCC("\xA9" "art")}, {"copyright", FourCC("\xA9" "prt")}, {"description", FourCC("desc")},
        {"keywords", FourCC("keyw")},     {"rating", FourCC("rtng")},          {"title", FourCC("\xA9" "nam")},
    };
    for (const auto& item : kItems) {
        if (key == item.key) {
            type = item.type;
            return true;
        }
    }
    return false;
}

bool CF4VWriter::init(CWriteStream* stream) {
    m_pWriteStream = stream;
    // The container gets the stream before it is opened. The return value covers this step alone;
    // a failed open shows only in m_state, so callers must also ask IsWriterStateRunning.
    const bool accepted = SetWriteStream(stream) == 0;
    m_started = false;
    // The stream stays open for the file's life: its port already holds the file, which is made
    // once by FWOpen and never again.
    m_state = stream && stream->open() == 0 ? 1 : 0;
    return accepted;
}

bool CF4VWriter::term(double, double, unsigned long) {
    m_state = 0;
    // Without a first media chunk Initialize never ran, so Terminate is skipped and the empty
    // piece counts as a success.
    if (!m_started) return true;
    return Terminate() == 0;
}

bool CF4VWriter::initFragment() {
    CreateNextFragment();
    m_state = 1;
    return true;
}

bool CF4VWriter::termFragment(double, double, unsigned long) { return TerminateFragment() == 0; }

bool CF4VWriter::add_media_chunk(eMediaType kind, const unsigned char* data, unsigned long length,
                                 unsigned long time) {
    if (!m_started) {
        // The header goes out on the first call even when that body is then skipped as empty or
        // refused for its codec. Later calls find m_started set and go straight to the container.
        m_started = true;
        Initialize();
    }
    if (!IsWriterStateRunning() || length == 0 || !data) return true;
    int code = 0, flag = 0;
    uint32_t result = 0;
    switch (kind) {
        case kVideo:
            if (length < 2 || !videoCodec(data, code, flag)) return false;
            m_videoCodec = code;
            result = AddMediaDataChunk(kF4VVideo, code, data, uint32_t(length), flag, uint32_t(time));
            break;
        case kAudio:
            if (length < 2 || !audioCodec(data, code, flag)) return false;
            m_audioCodec = code;
            result = AddMediaDataChunk(kF4VSound, code, data, uint32_t(length), flag, uint32_t(time));
            break;
        case kData: result = AddMediaDataChunk(kF4VData, 0, data, uint32_t(length), 0, uint32_t(time)); break;
    }
    return result == 0;
}

bool CF4VWriter::add_untimed_metadata(const std::string& key, const std::string& value) {
    uint32_t type = 0;
    // An item of type 0 would mean nothing to any reader.
    if (!ItemType(key, type)) return true;
    const size_t length = value.size() < kMaxItemValue ? value.size() : kMaxItemValue;
    return AddUntimedMetadata(type, reinterpret_cast<const uint8_t*>(value.data()), uint32_t(length)) == 0;
}

F4vFileWriter::~F4vFileWriter() { FWClose(); }

HRESULT F4vFileWriter::FWOpen(const wchar_t* path) {
    if (!path) return E_FAIL;
    if (m_pF4VWriter || m_pNewFile) {
        WriteToLog(__FILE__, __LINE__, "FWClose before FWOpen");
        FWClose();
    }
    m_path = path;
    // Clearing the error lets a writer whose last file ended on a failed write start another
    // piece. The byte count is not reset here; it runs on until FWSetFileSize changes it.
    m_lastError = 0;
    m_pNewFile = halvane_mux::CreateOutputFile(m_path, /*exclusive=*/true);
    return m_pNewFile ? S_OK : E_FAIL;
}

HRESULT F4vFileWriter::FWSetParameters(void* fileInfo) {
    if (!fileInfo) return E_FAIL;
    // FWClose also drops a file waiting in m_pNewFile, so a second call without an FWOpen in
    // between ends in the failure below.
    if (m_pF4VWriter) FWClose();  // a new piece needs a new file
    if (!m_pNewFile) {
        WriteToLog(__FILE__, __LINE__, "FWOpen before FWSetParameters");
        return E_FAIL;
    }
    const tFileInfo& info = *static_cast<const tFileInfo*>(fileInfo);
    m_pFileIO = new (std::nothrow) Quillon::CFilePort(Quillon::kReadWrite, 0);
    if (!m_pFileIO) WriteToLog(__FILE__, __LINE__, "m_pFileIO != NULL");
    m_pF4VWriter = new (std::nothrow) CF4VWriter();
    if (!m_pF4VWriter) WriteToLog(__FILE__, __LINE__, "m_pF4VWriter != NULL");
    if (m_pFileIO) {
        // Ownership passes to the port, and the pointer is cleared so that Release does not delete
        // the file a second time. If the port could not be allocated, m_pNewFile still owns the
        // file and the FWClose below frees it.
        m_pFileIO->Adopt(m_pNewFile);
        m_pNewFile = nullptr;
        m_pWriteStream = new (std::nothrow) CWriteStream(m_pFileIO, m_path, static_cast<Quillon::ByteOrdering>(0),
                                                         4096, 0, 0);
    }
    if (!m_pWriteStream) WriteToLog(__FILE__, __LINE__, "m_pWriteStream != NULL");
    if (m_pF4VWriter && m_pWriteStream) {
        m_pF4VWriter->init(m_pWriteStream);
        // Only the low byte of videoPresent counts: 0x100 reads as no video.
        if (info.videoPresent & 0xFF) m_pF4VWriter->SetVideoSize(info.videoWidth, info.videoHeight);
    }
    m_firstPacket = true;
    // The failures above only log and fall through to this check. Without a port there is no
    // stream, without a stream init is not called, and m_state stays 0, so each of them ends here
    // with everything released.
    if (m_pF4VWriter && m_pF4VWriter->IsWriterStateRunning()) return S_OK;
    FWClose();
    return E_FAIL;
}

HRESULT F4vFileWriter::FWWrite(unsigned kind, unsigned, unsigned char* data, unsigned long length, unsigned time) {
    if (!m_pF4VWriter || m_lastError) return E_FAIL;
    CF4VWriter::eMediaType medium;
    switch (kind) {
        case kPacketAudio: medium = CF4VWriter::kAudio; break;
        case kPacketVideo: medium = CF4VWriter::kVideo; break;
        case kPacketScript: medium = CF4VWriter::kData; break;
        case kPacketFinalMetadata: return S_OK;  // F4V files carry no onMetaData
        case kPacketMetadataPair: {
            const auto* pair = reinterpret_cast<const tMetadataPair*>(data);
            if (!pair || !pair->key || !pair->value) return E_FAIL;
            const bool taken = m_pF4VWriter->add_untimed_metadata(pair->key, pair->value);
            if (streamFailed()) return EndAfterWriteError();
            if (!taken) return E_FAIL;
            m_byteCount += length;
            return S_OK;
        }
        default: return E_FAIL;
    }
    // Every media body starts with its codec byte and a second byte the times depend on.
    if (!data || length < 2) return E_FAIL;
    const bool taken = m_pF4VWriter->add_media_chunk(medium, data, length, time);
    // The stream is asked first because a refused write must end the file, while a refused codec
    // rejects just this packet and leaves the writer usable for the next.
    if (streamFailed()) return EndAfterWriteError();
    if (!taken) return E_FAIL;
    // A decoder configuration (second byte 0 of an H.264 or AAC body) carries no media time.
    const bool configuration = ((medium == CF4VWriter::kVideo && (data[0] & 0x0F) == 7) ||
                                (medium == CF4VWriter::kAudio && (data[0] >> 4) == 10)) &&
                               data[1] == 0;
    // Script data and configurations leave the times alone. With an AAC configuration at 0 and
    // sound at 40 and 1040, m_firstTime is 40, m_lastTime 1040 and the duration 1.0 second.
    if (medium != CF4VWriter::kData && !configuration) {
        if (m_firstPacket) {
            m_firstTime = time;
            m_firstPacket = false;
        }
        m_lastTime = time;
    }
    m_byteCount += length;
    return S_OK;
}

HRESULT F4vFileWriter::FWClose() {
    bool good = !m_lastError;
    if (m_pF4VWriter) {
        // The last fragment is written through the stream, so this has to come before the stream
        // is closed. A write refused here ends the file the same way as one in FWWrite.
        good = m_pF4VWriter->term(0, 0, 0) && good;
        if (streamFailed()) return EndAfterWriteError();
    }
    if (m_pWriteStream && m_pWriteStream->close() != 0) good = false;
    Release();
    return good ? S_OK : E_FAIL;
}

void F4vFileWriter::Release() {
    // Users go before what they use: the container writes to the stream, the stream to the port.
    // Nulling each pointer lets Release run again without effect.
    delete m_pF4VWriter;
    m_pF4VWriter = nullptr;
    delete m_pWriteStream;
    m_pWriteStream = nullptr;
    delete m_pFileIO;
    m_pFileIO = nullptr;
    delete m_pNewFile;
    m_pNewFile = nullptr;
    m_firstPacket = true;
}

HRESULT F4vFileWriter::EndAfterWriteError() {
    // EIO fills in when the port reports no number, so m_lastError is nonzero in either case;
    // FWWrite and FWClose depend on that to keep failing.
    m_lastError = m_pFileIO && m_pFileIO->LastError() ? m_pFileIO->LastError() : EIO;
    uint64_t landed = m_pWriteStream->GetErrorPosition();
    bool ended = false;
    // Each try that fails again has found less room than it thought, and asks for less.
    for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
        bool moofDue = false;
        // The plan gives the position to cut at and whether a closing 'moof' must follow. File and
        // stream both go back to the cut before WriteEnding, so the box lands right behind the
        // kept data, and the flush tells whether it fitted.
        const uint64_t cut = m_pF4VWriter->PlanEnding(landed, moofDue);
        m_pFileIO->Size(cut);
        m_pWriteStream->Recover(cut);
        if (moofDue) m_pF4VWriter->WriteEnding();
        ended = m_pWriteStream->Flush(1) == 0;
        if (!ended) landed = m_pWriteStream->GetErrorPosition();
    }
    // Still no room: the file ends with the fragment before, which needs nothing written.
    if (!ended && m_pF4VWriter->EndingStart() != Quillon_New::kNoPosition) {
        m_pWriteStream->Recover(m_pF4VWriter->EndingStart());
        m_pFileIO->Size(m_pF4VWriter->EndingStart());
    }
    m_pWriteStream->close();
    Release();
    return E_FAIL;
}

IFileWriter* F4vFileWriterFactory::MakeFileWriter() { return new (std::nothrow) F4vFileWriter(); }

void F4vFileWriterFactory::ReleaseFileWriter(IFileWriter* writer) {
    if (!writer) return;
    // This finishes the file and releases its parts; the FWClose in the destructor then finds only
    // null pointers.
    writer->FWClose();
    delete writer;
}
