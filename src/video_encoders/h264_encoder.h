// One H.264 encoder of one output stream: a kit encoder, the writer it writes into, its settings
// record, the ring of preview records, and the stream's AVC decoder configuration.
//
// Contract:
// - Owned by the H.264 encoder filter (one per stream, made at start, destroyed at stop) or made
//   for a moment to build a decoder configuration. Not copyable.
// - Used by one thread at a time (the filter holds its locks around every call). The output
//   callback runs on the calling thread, from inside `PutFrame` and `UnInitialize` (which flushes
//   the pictures the kit still holds), and must not call back into this encoder.
// - Life: constructed with defaults -> `InitEncoder` (kit encoder and writer) -> `SetPreviewFourcc`
//   (the preview format) -> any number of `PutFrame` -> `UnInitialize`, after which `InitEncoder`
//   may run again (as `ReintWithNewParams` does). The settings record lives as long as the object.
// - Previews: the kit makes a reconstructed picture only for a frame handed over with a preview
//   record, which `PutFrame` does only when asked to. The ring holds what the kit can have in
//   flight (its delay and the record being handed over); its buffers are made when a record is
//   first handed and freed once no record is out and none is asked for, so a stream nobody
//   previews holds no preview memory.
// - The first chunk after every `InitEncoder` is preceded by a chunk holding four zero bytes and
//   the decoder configuration record, flagged as configuration.
// - Results are HRESULT-style: 0 success, 0x80000003 invalid argument, 0x80000008 failure.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "platform/h264_kit/h264_kit.h"
#include "video_encoders/avc_decoder_configuration.h"
#include "video_encoders/buffered_stream_writer.h"

// 0 baseline, 1 main.
enum H264Profiles : int32_t { H264_BASELINE = 0, H264_MAIN = 1 };

// Ten times the H.264 level (10 ... 51), 16 for level 1b.
using H264Levels = int32_t;

namespace brixds {

// Which stream a chunk belongs to, and whether it is the decoder configuration.
struct tUIDAndConfRecord {
    uint32_t uid = 0;
    bool bConfRecord = false;
};

using tH264OutputCallback = std::function<void(tUIDAndConfRecord, tCallbackInfo)>;

struct H264CompressorConfig {
    h264_v_settings settings{};
};

// The kit calls an encoder makes once its settings are filled: the kit's own unless the owner
// names others (tests script an encoder's output with them).
struct H264KitCalls {
    decltype(&h264OutVideoNew) New = &h264OutVideoNew;
    decltype(&h264OutVideoInit) Init = &h264OutVideoInit;
    decltype(&h264OutVideoPutFrame) PutFrame = &h264OutVideoPutFrame;
    decltype(&h264OutVideoGetParSets) GetParSets = &h264OutVideoGetParSets;
    decltype(&h264OutVideoDone) Done = &h264OutVideoDone;
    decltype(&h264OutVideoFree) Free = &h264OutVideoFree;
};

class CH264Encoder {
public:
    // The records the kit may hold (its delay) and the one being handed over.
    static constexpr int kPreviewRecords = H264_MAX_PREVIEW_DELAY + 1;

    CH264Encoder(unsigned id, const tH264OutputCallback& callback, const H264KitCalls& kit = H264KitCalls());
    ~CH264Encoder();
    CH264Encoder(const CH264Encoder&) = delete;
    CH264Encoder& operator=(const CH264Encoder&) = delete;

    void SetDefault();
    int32_t SetProfile(H264Profiles profile);
    int32_t GetProfile(H264Profiles& profile);
    int32_t SetLevel(H264Levels level);
    int32_t GetLevel(H264Levels& level);
    int32_t SetWidthHeight(const unsigned& width, const unsigned& height);
    int32_t GetWidthHeight(unsigned& width, unsigned& height);
    int32_t SetFrameRate(double fps);
    int32_t GetFrameRate(double& fps);
    int32_t SetBitrate(unsigned bps);
    int32_t GetBitrate(unsigned& bps);
    int32_t SetKeyFrameInterval(int frames);
    int32_t GetKeyFrameInterval(int* frames);
    int32_t GetSubPelMode(int* mode);

    // True when the kit accepts `c` (adjusting it at most in fields other than the frame size);
    // otherwise `c` is restored and false returned.
    bool CheckSettings(H264CompressorConfig& c);
    int32_t InitEncoder();
    int32_t UnInitialize();
    int32_t ReintWithNewParams(unsigned bps);
    int32_t SetPreviewFourcc(unsigned fourcc);

    // Encodes one "YV12", "I420" or "YUYV" picture, with a preview record for it when
    // `makePreview` and a preview format is set. When the oldest outstanding preview record is
    // complete and `preview` can hold it, copies it there and sets `length` to its size; else
    // `length` becomes 0 (a complete record nobody takes is passed over).
    int32_t PutFrame(uint8_t* data, int width, int height, unsigned fourcc, uint8_t* preview,
                     unsigned& length, bool makePreview = true);
    // Preview buffers held now (for tests and the memory they account for).
    bool HoldsPreviewBuffers() const { return m_pPreviewBuffer[0] != nullptr; }

    // The writer's callback: every chunk the kit confirms.
    void GetFrame(tCallbackInfo c);

    // Builds the decoder configuration with a temporary kit encoder made from these settings; the
    // caller owns `data` (array delete).
    int32_t GetAVCDecoderConfig(uint8_t*& data, int& len);

    // Splits Annex B data with four-byte start codes into its sequence (type 7) and picture
    // (type 8) parameter sets, in order; other NAL units are skipped. Returns true.
    static bool ExtractParameterSets(const uint8_t* p, int n,
                                     std::list<std::unique_ptr<PictureParameterSet>>& pictureSets,
                                     std::list<std::unique_ptr<SequenceParameterSet>>& sequenceSets);

    // The motion-search precision a stream gets: main-profile pictures above a size that depends
    // on the processor count search at full-pel precision, to keep encoding within a frame time.
    static int SubPelPrecisionFor(int32_t profile_id, uint32_t width, uint32_t height, int processors);

    // The writer's buffer: room for the largest NAL unit a picture of this size can give.
    static uint32_t WriterBufferSize(uint32_t width, uint32_t height);

    // The kit settings, for the filter, which sets stream fields directly.
    H264CompressorConfig& Config() { return m_Config; }

private:
    int32_t OpenWriter(bufstream*& writer, tBufStreamCallback callback) const;
    // The ring's buffers and records in the preview format; false when it has none.
    bool MakePreviewBuffers();
    void FreePreviewBuffers();

    uint32_t m_uid;
    tH264OutputCallback m_Callback;
    H264KitCalls m_kit;
    h264venc_tt* m_pEncoderInstance = nullptr;
    bufstream* m_pBufferStream = nullptr;
    h264_preview_frame m_PreviewRecords[kPreviewRecords]{};
    uint8_t* m_pPreviewBuffer[kPreviewRecords]{};
    uint32_t m_PreviewBufferLen = 0;
    uint32_t m_PreviewFourcc = 0;
    H264CompressorConfig m_Config;
    H264Levels m_Level = 31;
    H264Profiles m_Profile = H264_BASELINE;
    int m_KeyFrameInterval = 33;
    uint32_t m_PreviewWriteCount = 0;
    uint64_t m_ChunkCount = 0;
    uint32_t m_PreviewReadIndex = 0;
    uint32_t m_PreviewsOut = 0;  // records handed to the kit and not yet read back
};

}  // namespace brixds
