// CFileAdapter: pieces, cut points, the onMetaData of every piece, dated piece names; the media
// format rule and the writer's parameter record.
#include "engine/outputs/file_adapter.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "base/system/assertion.h"
#include "base/streams/buf_stream.h"
#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "mux/flv_mux_outpin.h"

namespace TWCore {

namespace {

// An AMF0 string "onMetaData": type byte, 16-bit length, ten characters.
constexpr unsigned char kOnMetaData[] = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
// 13 bytes: 1 type byte, 2 length bytes and 10 characters. The array is built from single
// characters, so no terminating zero is counted.
constexpr uint32_t kOnMetaDataSize = sizeof kOnMetaData;
// A dated name already taken gets ".1", ".2", ... before the extension, up to this many.
constexpr int kMaxNameCounter = 1000;

// The frame type is the high four bits of the first body byte: 0x17 gives 1 and counts as a key
// frame, 0x27 gives 2 and does not. A sequence header that starts with 0x17 therefore passes too,
// and can be the packet a new piece starts with.
bool IsKeyFrame(const BrixFlvSDK::tPacket& packet) {
    return packet.kind == BrixFlvSDK::kPacketVideo && packet.data && packet.length >= 1 && (packet.data[0] >> 4) == 1;
}

// Looks at the codec but not at the packet kind, so the caller has to let only audio and video
// packets through first, as Write does.
bool IsSequenceHeader(const BrixFlvSDK::tPacket& packet, int32_t codec) {
    return packet.codec == codec && packet.data && packet.length >= 2 && packet.data[1] == 0;
}

// Converts character by character, so the length stays the same and a position found in the
// lowered text also holds in the original.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = wchar_t(std::towlower(wint_t(c)));
    return text;
}

}  // namespace

// Video decides alone: with video format 1 and audio format 3 the result is FLV, because the audio
// format is read only when there is no video. An unknown format gives kMediaNone, which has no
// extension, so such a session can never name a second piece.
uint32_t MediaFormatOf(const tTidewellCoreConfig& config) {
    if (config.hasVideo) {
        switch (config.videoinfo.format) {
            case 1: return kMediaFLV;
            case 2: return kMediaF4V;
            default: return kMediaNone;
        }
    }
    if (config.hasAudio) {
        switch (config.audioinfo.format) {
            case 1:
            case 2: return kMediaFLV;
            case 3:
            case 4: return kMediaF4V;
            default: return kMediaNone;
        }
    }
    return kMediaFLV;
}

// The record starts zeroed, so whatever belongs to an absent medium stays 0.
tFileInfo MakeFileInfo(const tTidewellCoreConfig& config, int32_t width, int32_t height) {
    tFileInfo info{};
    info.videoPresent = config.hasVideo ? 1 : 0;
    if (config.hasVideo) {
        // The writer numbers codecs differently from the configuration: video format 2 becomes 1,
        // format 1 becomes 2, and anything else 0.
        info.videoCodec = config.videoinfo.format == 2 ? 1 : config.videoinfo.format == 1 ? 2 : 0;
        info.videoWidth = uint32_t(width);
        info.videoHeight = uint32_t(height);
        const double frameRate = config.videoinfo.frameRate;
        // The frame rate travels as the raw bytes of a double. The assertion stops the build if
        // the field and the double ever differ in size, which would make the copy below overrun or
        // fall short.
        static_assert(sizeof info.videoSetting == sizeof frameRate);
        std::memcpy(info.videoSetting, &frameRate, sizeof frameRate);
    }
    info.audioPresent = config.hasAudio ? 1 : 0;
    if (config.hasAudio) {
        const uint16_t format = config.audioinfo.format;
        // Audio format 2 becomes 3, format 1 becomes 4, formats 3 and 4 both become 5, and the
        // rest 0.
        info.audioCodec = format == 2 ? 3 : format == 1 ? 4 : (format == 3 || format == 4) ? 5 : 0;
        info.audioSetting[0] = config.audioinfo.sampleRate;
        const uint16_t channels = config.audioinfo.channels;
        // Channel value 3 is written as 2, like 2 itself; values outside 1 to 3 give 0.
        info.audioSetting[1] = channels == 1 ? 1 : (channels == 2 || channels == 3) ? 2 : 0;
        info.audioSetting[2] = config.audioinfo.bitrate;
    }
    return info;
}

const wchar_t* FileExtensionOf(uint32_t mediaFormat) {
    switch (mediaFormat) {
        case kMediaFLV: return L".flv";
        case kMediaF4V: return L".f4v";
        default: return L"";
    }
}

// The result indexes the whole path, not just the name: for "/a.flv/Out.FLV" the name starts at 7,
// ".flv" is found at 3 in it, and 10 is returned. The match need not end the name, so
// "out.flv.bak" gives 3. An empty extension is turned away first, since a search for empty text
// would always succeed.
size_t FindExtension(const std::wstring& path, const std::wstring& extension, bool last) {
    if (extension.empty()) return std::wstring::npos;
    const size_t slash = path.rfind(L'/');
    const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring name = Lower(path.substr(nameStart));
    const std::wstring ext = Lower(extension);
    const size_t pos = last ? name.rfind(ext) : name.find(ext);
    return pos == std::wstring::npos ? pos : nameStart + pos;
}

CFileAdapter::CFileAdapter(IFileWriter* writer, ICFileAdapterSink* sink, uint32_t maxFileSizeMB,
                           uint32_t maxDurationS, uint32_t fileFormat, WallClock clock)
    : m_pWriter(writer),
      m_nFileFormat(fileFormat),
      m_nMaxFileSize(maxFileSizeMB),
      m_nMaxDuration(maxDurationS),
      m_pFileSink(sink),
      m_Clock(std::move(clock)) {
    // A null writer is logged but the object still gets built, so the methods that can be called
    // from outside test m_pWriter themselves.
    if (!m_pWriter) WriteToLog(__FILE__, __LINE__, "m_pWriter");
}

// Does not call Close: the owner must do so first, or an open piece misses its final metadata.
CFileAdapter::~CFileAdapter() = default;

// m_strFileName stays as configured and is the base for each dated name; only m_strCurrentFileName
// moves on from piece to piece. A null name becomes an empty one.
HRESULT CFileAdapter::Open(const wchar_t* fileName) {
    m_strFileName = fileName ? fileName : L"";
    m_strCurrentFileName = m_strFileName;
    return S_OK;
}

// Kept as a copy because each new piece hands it to the writer again. It has to be set before the
// first Write, which also reads videoPresent to find cut points.
HRESULT CFileAdapter::SetParameters(const tFileInfo& info) {
    m_FileInfo = info;
    return S_OK;
}

// The adapter writes into this array as well: duration, last timestamp and creation date are put
// there before it is serialized.
void CFileAdapter::SetMetadata(BrixGlint::IEcmaArray* metadata) {
    if (!metadata) WriteToLog(__FILE__, __LINE__, "metadata != NULL");
    m_Metadata = metadata;
}

bool CFileAdapter::IsOpen() { return m_pWriter && m_pWriter->FWIsOpen(); }
uint64_t CFileAdapter::GetFileSize() { return m_pWriter ? m_pWriter->FWGetFileSize() : 0; }
double CFileAdapter::GetFileDuration() { return m_pWriter ? m_pWriter->FWGetFileDuration() : 0.0; }

std::time_t CFileAdapter::Now() const { return m_Clock ? m_Clock() : std::time(nullptr); }

void CFileAdapter::Message(const std::wstring& text) {
    if (!m_pFileSink) return;
    // The engine reads these texts as UTF-8, so a file name keeps every character.
    std::string utf8;
    PlatformStringConversion::PlatformUTF32ToUTF8(text, utf8);
    m_pFileSink->OnFileMessage(utf8.c_str());
}

// Copies the body, since the configuration is written again at the start of later pieces, long
// after the call that delivered the packet.
void CFileAdapter::CopyPacket(tCachedPacket& copy, const BrixFlvSDK::tPacket& packet) {
    copy.kind = packet.kind;
    copy.codec = packet.codec;
    copy.timestamp = packet.timestamp;
    copy.body.assign(packet.data, packet.data + packet.length);
}

HRESULT CFileAdapter::WritePacket(const BrixFlvSDK::tPacket& packet) {
    const HRESULT hr = m_pWriter->FWWrite(unsigned(packet.kind), unsigned(packet.codec), packet.data, packet.length,
                                          packet.timestamp);
    // WriteFailed may come back here to write the final metadata. With m_bFailed already set, a
    // second failure simply returns instead of starting the failure handling again.
    if (SUCCEEDED(hr) || m_bFailed) return hr;
    // Only a nonzero error from the writer ends the file. A refusal without one leaves the piece
    // open, and is reported just for metadata packets.
    if (const int error = m_pWriter->FWLastError()) {
        WriteFailed(error);
    } else if (packet.kind == BrixFlvSDK::kPacketMetadataSize || packet.kind == BrixFlvSDK::kPacketFinalMetadata) {
        Message(L"The metadata of file " + m_strCurrentFileName + L" cannot be written: it is larger than the file "
                L"format allows.");
    }
    return hr;
}

void CFileAdapter::WriteFailed(int error) {
    // The writer has left what it wrote playable; the file only gets its final metadata, which
    // takes no new room, and the engine hears at once.
    m_bFailed = true;
    Message(L"Error writing file " + m_strCurrentFileName + L": " +
            PlatformStringConversion::PlatformUTF8ToUTF32(std::strerror(error)) +
            L". From now, No data would be written for this channel to file.");
    // CreateMetadata sets m_bMetadataWritten before its packet is written, so if the final
    // metadata itself was what failed, it is not tried again. This must come before m_bOpen is
    // cleared, because WriteFinalMetadata does nothing on a closed piece.
    if (m_nFileFormat == kMediaFLV && !m_bMetadataWritten) WriteFinalMetadata(false);
    m_pWriter->FWClose();
    m_bOpen = false;
    if (m_pFileSink) m_pFileSink->NotifyFileWriteFailed();
}

// m_bFailed is never cleared, so each later Write returns E_FAIL at its first test.
HRESULT CFileAdapter::CreateFailed() {
    // Told at once, as a write error is: a recording that never began must not run on unnoticed.
    m_bFailed = true;
    if (m_pFileSink) m_pFileSink->NotifyFileCreateFailed();
    return E_FAIL;
}

HRESULT CFileAdapter::Write(BrixFlvSDK::tPacket& packet) {
    if (m_bFailed || !m_pWriter) return E_FAIL;
    // A kPacketMetadataSize packet carries a length with no body, as CreateMetadataInfo builds it,
    // so it is exempt from the null-data test.
    if (packet.length && !packet.data && packet.kind != BrixFlvSDK::kPacketMetadataSize) return E_FAIL;

    bool newAVCConfig = false;
    // An F4V piece after a cut needs the decoder configurations that arrived earlier in the
    // stream, so the newest of each is cached whether or not a cut is near.
    if (m_nFileFormat == kMediaF4V &&
        (packet.kind == BrixFlvSDK::kPacketAudio || packet.kind == BrixFlvSDK::kPacketVideo)) {
        if (IsSequenceHeader(packet, BrixFlvSDK::kCodecH264)) {
            CopyPacket(m_AVCConfig, packet);
            newAVCConfig = true;
        }
        if (IsSequenceHeader(packet, BrixFlvSDK::kCodecAAC)) CopyPacket(m_AACConfig, packet);
    }

    // Without video any packet may start a piece; with video the cut waits for a key frame, so
    // that the new piece can be decoded from its start. Only the low byte of videoPresent counts.
    const bool cutPoint = !(m_FileInfo.videoPresent & 0xFF) || (m_bLimitReached && IsKeyFrame(packet));
    bool cut = false;
    // Two reasons to cut: a limit was reached and this packet is a cut point, or the writer has no
    // room for another sample description and this packet brings a new AVC configuration. The
    // second does not wait for a limit.
    if (m_bOpen && ((m_bLimitReached && cutPoint) || (m_bSampleDescFull && newAVCConfig))) {
        // The old piece has to be completed before FWClose, while the writer still reports its
        // duration.
        WriteFinalMetadata(true);
        if (m_bFailed) return E_FAIL;  // the piece could not be finished: no next one either
        m_pWriter->FWClose();
        m_pWriter->FWSetFileSize(0);
        m_pWriter->FWSetFileDuration(0, 0);
        // Clearing m_bOpen sends this same packet into the opening block below, so it becomes part
        // of the new piece. `cut` tells that block that this is a later piece, not the first.
        m_bOpen = m_bLimitReached = m_bSampleDescFull = false;
        cut = true;
    }

    if (!m_bOpen) {
        if (cut) {
            if (!AddDateTimeToFileName()) {
                Message(L"Error creating new chunk file for original file " + m_strFileName +
                        L". From now, No data would be written for this channel to file.");
                return CreateFailed();
            }
            Message(L"New chunk file " + m_strCurrentFileName + L" created for original file " + m_strFileName + L".");
        }
        if (FAILED(m_pWriter->FWOpen(m_strCurrentFileName.c_str()))) {
            m_bOpen = false;
            Message(L"Error creating file " + m_strCurrentFileName);
            return CreateFailed();
        }
        m_bOpen = true;
        if (FAILED(m_pWriter->FWSetParameters(&m_FileInfo))) {
            WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
            // The next packet tries again with a new file, so the empty one we made goes.
            m_pWriter->FWClose();
            PlatformFileManager::FileDelete(m_strCurrentFileName);
            m_bOpen = false;
            return E_FAIL;
        }
        if (cut) {
            // Comes before CreateMetadataInfo, which measures the array: the new date must already
            // be in it when room is reserved.
            UpdateCreationTimeInMetadata();
            if (m_nFileFormat == kMediaFLV) {
                BrixFlvSDK::tPacket info{};
                if (CreateMetadataInfo(info)) WritePacket(info);
            } else if (m_nFileFormat == kMediaF4V) {
                // Skipped when the current packet is itself the new AVC configuration, because it
                // is written further down anyway.
                if (!m_AVCConfig.body.empty() && !newAVCConfig) WritePacket(m_AVCConfig.Packet());
                if (!m_AACConfig.body.empty()) WritePacket(m_AACConfig.Packet());
            }
        }
        // The cut left these flags true for the old piece. Without the reset, Close would take the
        // new piece's metadata as already written.
        m_bMetadataWritten = m_bUntimedMetadataWritten = false;
        if (m_pFileSink) m_pFileSink->NotifyFileChange();
    }

    const HRESULT hr = WritePacket(packet);

    // Checked after the write, so the packet that reaches the limit stays in this piece, and the
    // piece goes on growing until a cut point arrives. The shift rounds down to whole MB: with a
    // limit of 10, 10485759 bytes give 9 and 10485760 give 10.
    if (!m_bLimitReached && m_nMaxFileSize && (m_pWriter->FWGetFileSize() >> 20) >= m_nMaxFileSize)
        m_bLimitReached = true;
    if (!m_bLimitReached && m_nMaxDuration && m_pWriter->FWGetFileDuration() >= double(m_nMaxDuration))
        m_bLimitReached = true;
    // Asked after each F4V write until it turns true; the next new AVC configuration then forces a
    // cut.
    if (m_nFileFormat == kMediaF4V && !m_bSampleDescFull) m_bSampleDescFull = m_pWriter->FWIsCurrentSampleDescMax(1);
    return hr;
}

void CFileAdapter::WriteFinalMetadata(bool untimedToo) {
    if (!m_bOpen || !m_pWriter) return;
    std::vector<unsigned char> body;
    if (CreateMetadata(body)) {
        // The packet only points into `body`, which must live until WritePacket returns.
        BrixFlvSDK::tPacket packet{BrixFlvSDK::kPacketFinalMetadata, 0, body.data(), uint32_t(body.size()), 0};
        WritePacket(packet);
    }
    if (untimedToo && m_nFileFormat == kMediaF4V) CreateUntimedMetadata();
}

void CFileAdapter::Close() {
    if (!m_pWriter) return;
    if (m_bOpen && !m_bMetadataWritten) WriteFinalMetadata(false);
    // m_bOpen is tested afresh at each step because a write error in the step before closes the
    // piece through WriteFailed; the pairs and the closing message are then left out. A second
    // Close writes nothing for the same reason.
    if (m_bOpen && m_nFileFormat == kMediaF4V && !m_bUntimedMetadataWritten) CreateUntimedMetadata();
    m_pWriter->FWClose();
    if (m_bOpen) Message(L"File " + m_strCurrentFileName + L" closed.");
    m_bOpen = false;
}

// Builds a request for space, not data: the length is the array's size plus 13 bytes for the name
// plus the multiplexer's reserve, and the data pointer is null.
bool CFileAdapter::CreateMetadataInfo(BrixFlvSDK::tPacket& packet) {
    if (!m_Metadata) {
        WriteToLog(__FILE__, __LINE__, "m_Metadata != NULL");
        return false;
    }
    // Room for what the final record adds, as the multiplexer reserves for the first piece.
    packet = {BrixFlvSDK::kPacketMetadataSize, 0, nullptr,
              m_Metadata->GetSize() + kOnMetaDataSize + BrixFlvMux::Outpin::kMetadataRoom, 0};
    return true;
}

bool CFileAdapter::CreateMetadata(std::vector<unsigned char>& body) {
    if (!m_Metadata) {
        WriteToLog(__FILE__, __LINE__, "m_Metadata != NULL");
        return false;
    }
    const double duration = m_pWriter->FWGetFileDuration();
    // Duration is in seconds and lasttimestamp in milliseconds, so 12.5 gives 12500. Both go in
    // before GetSize, since adding them can change the size the buffer is made for.
    m_Metadata->PutNumber("duration", duration);
    m_Metadata->PutNumber("lasttimestamp", duration * 1000.0);
    const uint32_t size = m_Metadata->GetSize();
    body.assign(kOnMetaDataSize + size, 0);
    std::memcpy(body.data(), kOnMetaData, kOnMetaDataSize);
    BrixFlvSDK::CBufStream stream(body.data() + kOnMetaDataSize, size);
    if (FAILED(m_Metadata->Write(&stream))) {
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(m_Metadata->Write(&stream))");
        return false;
    }
    // Means that the body was built, not that it reached the file. When serializing fails the flag
    // is not set, so Close can try once more.
    m_bMetadataWritten = true;
    return true;
}

void CFileAdapter::CreateUntimedMetadata() {
    static const char* const kKeys[] = {"author", "copyright", "description", "keywords", "rating", "title"};
    if (m_Metadata) {
        for (const char* key : kKeys) {
            char* value = nullptr;
            if (m_Metadata->GetString(key, &value) == S_OK && value) {
                // The packet's data is the pair record itself and its length the record's size,
                // not the length of the text. The value may be freed only after WritePacket.
                tMetadataPair pair{key, value};
                BrixFlvSDK::tPacket packet{BrixFlvSDK::kPacketMetadataPair, 0, reinterpret_cast<unsigned char*>(&pair),
                                           uint32_t(sizeof pair), 0};
                WritePacket(packet);
            }
            std::free(value);
        }
    }
    // Set even when there is no metadata or none of the keys has a value, so that Close does not
    // go through them again.
    m_bUntimedMetadataWritten = true;
}

void CFileAdapter::UpdateCreationTimeInMetadata() {
    if (!m_Metadata) {
        WriteToLog(__FILE__, __LINE__, "m_Metadata != NULL");
        return;
    }
    const std::time_t now = Now();
    std::tm local{};
    char text[64] = {};
    // If the time cannot be converted, the array keeps its earlier date. The text asctime_r makes
    // ends in a newline, which strlen counts along.
    if (!localtime_r(&now, &local) || !asctime_r(&local, text)) return;
    m_Metadata->PutString("creationdate", text, ULONG(std::strlen(text)));
}

// Starts from the configured name each time, so dates do not pile up from piece to piece.
// m_strCurrentFileName changes only on success.
bool CFileAdapter::AddDateTimeToFileName() {
    const std::wstring extension = FileExtensionOf(m_nFileFormat);
    // The user's own spelling of the extension is kept ("OUT.FLV" goes on as "OUT.<date>.FLV"),
    // and only the file-name part is searched: a folder is never renamed into.
    const size_t pos = FindExtension(m_strFileName, extension, /*last=*/true);
    if (pos == std::wstring::npos) return false;
    const std::time_t now = Now();
    std::tm local{};
    if (!localtime_r(&now, &local)) return false;
    wchar_t date[1024] = {}, time[1024] = {};
    std::wcsftime(date, 1024, L"%Y%m%d", &local);
    std::wcsftime(time, 1024, L"%H%M%S", &local);
    // With "/rec/show.flv" pos is 9, and the stem becomes "/rec/show.<date>_<time>" in local time.
    // Text behind the extension is dropped: "out.flv.bak" continues as "out.<date>_<time>.flv".
    const std::wstring stem = m_strFileName.substr(0, pos) + L"." + date + L"_" + time;
    const std::wstring userExtension = m_strFileName.substr(pos, extension.size());
    // Two pieces begun within one second would share a name: a taken name gets a counter.
    for (int i = 0; i < kMaxNameCounter; ++i) {
        // Round 0 tries the name without a counter and the last round tries ".999"; if all 1000
        // are taken, the method fails and Write ends the recording through CreateFailed.
        const std::wstring name = stem + (i ? L"." + std::to_wstring(i) : std::wstring()) + userExtension;
        if (PlatformFileManager::FileExists(name)) continue;
        m_strCurrentFileName = name;
        return true;
    }
    return false;
}

}  // namespace TWCore
