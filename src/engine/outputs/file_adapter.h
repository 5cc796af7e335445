// TWCore::CFileAdapter: one output file of an encoding session, subscribed to one output channel.
// It opens the file at the first packet, cuts it into dated pieces when a size or duration limit
// is reached, begins every later piece with what a player needs, and completes onMetaData when a
// piece ends. Also the session's media-format rule and the writer's parameter record.
//
// Contract
// - Made, driven and deleted by the output manager (CreateFile / ReleaseFile); the writer belongs
//   to the manager's FileWriterManager, the onMetaData array to the multiplexer (the adapter holds
//   a counted reference while it uses it).
// - Write runs on the channel's multiplexer thread under the channel lock; WriteMetadataToFile and
//   Close run on the engine's thread under the output manager's m_cs and the channel lock, or after
//   the adapter has left its channel. The adapter has no lock of its own.
// - Messages and change notices go to ICFileAdapterSink, which takes no output-manager lock.
// - Nothing is ever replaced: every piece is a new file, a dated name that is taken gets a counter.
// - A write error (a full disk) is told at once with the system's text for it; the file is left
//   as the writer ended it, nothing more is written for the channel, and the sink hears
//   NotifyFileWriteFailed. A piece that cannot be created or named is told the same way, and the
//   sink hears NotifyFileCreateFailed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "base/com/com_base.h"
#include "base/formats/ecma_array.h"
#include "engine/config/core_config.h"
#include "engine/outputs/output_interfaces.h"
#include "graph/com_ptr.h"
#include "mux/file_writer.h"
#include "mux/flv_packet.h"

namespace TWCore {

// Media formats of the session's files (MediaFormat of the writers, plus none).
enum : uint32_t { kMediaFLV = 1, kMediaF4V = 2, kMediaNone = 3 };

// The media format of a session: VP6 video or MP3/Nellymoser sound alone give FLV, H.264 video or
// AAC sound alone give F4V; no media at all gives FLV.
uint32_t MediaFormatOf(const tTidewellCoreConfig& config);
// The writer's parameter record for one stream of output size width x height.
tFileInfo MakeFileInfo(const tTidewellCoreConfig& config, int32_t width, int32_t height);
// ".flv" for FLV, ".f4v" for F4V, empty for any other format.
const wchar_t* FileExtensionOf(uint32_t mediaFormat);
// Position of the last occurrence of `extension` in the file-name part of `path` (after the last
// '/'), compared without regard to case; npos when it has none.
size_t FindExtension(const std::wstring& path, const std::wstring& extension, bool last);

// The wall clock that dates pieces and onMetaData's creation date (seconds since the epoch).
using WallClock = std::function<std::time_t()>;

class CFileAdapter {
public:
    CFileAdapter(IFileWriter* writer, ICFileAdapterSink* sink, uint32_t maxFileSizeMB, uint32_t maxDurationS,
                 uint32_t fileFormat, WallClock clock = {});
    ~CFileAdapter();
    CFileAdapter(const CFileAdapter&) = delete;
    CFileAdapter& operator=(const CFileAdapter&) = delete;

    // Stores the configured name as the name of the first piece; opens nothing yet.
    HRESULT Open(const wchar_t* fileName);
    HRESULT SetParameters(const tFileInfo& info);
    void SetMetadata(BrixGlint::IEcmaArray* metadata);
    void SetChannelID(uint32_t id) { m_nChannelID = id; }
    void SetSubscriberID(uint32_t id) { m_nSubscriberID = id; }
    void SetFileID(uint32_t id) { m_nFileID = id; }
    uint32_t GetChannelID() const { return m_nChannelID; }
    uint32_t GetSubscriberID() const { return m_nSubscriberID; }
    uint32_t GetFileID() const { return m_nFileID; }
    const std::wstring& GetFileName() const { return m_strFileName; }
    const std::wstring& GetCurrentFileName() const { return m_strCurrentFileName; }
    IFileWriter* GetWriter() const { return m_pWriter; }

    bool IsOpen();
    uint64_t GetFileSize();
    double GetFileDuration();

    // The channel's subscriber: writes one packet, cutting the file first when the packet is a
    // cut point. The writer's result, or 0x80000008.
    HRESULT Write(BrixFlvSDK::tPacket& packet);
    // Writes the final onMetaData of the open piece (and F4V's untimed pairs).
    void WriteFinalMetadata(bool untimedToo);
    // Completes and closes the open piece.
    void Close();

private:
    bool CreateMetadataInfo(BrixFlvSDK::tPacket& packet);
    bool CreateMetadata(std::vector<unsigned char>& body);
    void CreateUntimedMetadata();
    void UpdateCreationTimeInMetadata();
    bool AddDateTimeToFileName();
    void CopyPacket(tCachedPacket& copy, const BrixFlvSDK::tPacket& packet);
    // Hands one packet to the writer; a write error ends the file (WriteFailed), a metadata
    // packet the writer refuses is reported.
    HRESULT WritePacket(const BrixFlvSDK::tPacket& packet);
    void WriteFailed(int error);
    // A piece could not be created or named: nothing more is written, the sink hears. E_FAIL.
    HRESULT CreateFailed();
    void Message(const std::wstring& text);
    std::time_t Now() const;

    bool m_bOpen = false;
    bool m_bFailed = false;
    tFileInfo m_FileInfo{};
    IFileWriter* const m_pWriter;  // owned by the file-writer manager
    std::wstring m_strFileName;
    std::wstring m_strCurrentFileName;
    uint32_t m_nChannelID = 0;
    uint32_t m_nSubscriberID = 0;
    uint32_t m_nFileID = 0;
    bool m_bLimitReached = false;
    bool m_bMetadataWritten = false;
    bool m_bSampleDescFull = false;
    bool m_bUntimedMetadataWritten = false;
    const uint32_t m_nFileFormat;
    const uint32_t m_nMaxFileSize;  // MB (2^20 bytes) per piece; 0 none
    const uint32_t m_nMaxDuration;  // seconds per piece; 0 none
    tCachedPacket m_AVCConfig;      // F4V: the newest AVC decoder configuration
    tCachedPacket m_AACConfig;      // F4V: the newest AAC sequence header
    ICFileAdapterSink* const m_pFileSink;
    kaze::com_ptr<BrixGlint::IEcmaArray> m_Metadata;
    WallClock m_Clock;
};

}  // namespace TWCore
