// The sample-description box 'stsd' and its entries: video ('avc1', 'VP6F', 'H263') with the
// optional 'avcC', sound ('mp4a', '.mp3', 'nmos', 'spex') with the optional 'esds' and its
// descriptors, and data ('amf0', 'amf3'). Every entry has a fixed size and the 'stsd' keeps a
// 'skip' reserve for the entries not yet in use, so entries can be added while streams change and
// the 'stsd' rewritten in place at the same size.
//
// Contract: value members of a track's sample table; one thread at a time, no locks. A request
// that would pass a reserve (a 201st video, 11th sound or 11th data entry, an entry of the wrong
// kind, an AVC record above 1024 bytes, an AudioSpecificConfig above 5 bytes) is refused with a
// log line and an error result; nothing is written past a reserve.
#pragma once

#include <cstdint>
#include <vector>

#include "mux/f4v/box.h"

namespace Quillon_New {

enum SampleDescKind : uint32_t {
    sampleDescVideo = FourCC("vide"),
    sampleDescAudio = FourCC("soun"),
    sampleDescMeta = FourCC("meta"),
    sampleDescHint = FourCC("hint"),
};

// The base of every entry: the box header, six zero bytes and the data reference index.
class SampleDescTypeBox : public Box {
public:
    explicit SampleDescTypeBox(uint32_t type) : Box(type) {}
    uint64_t BoxSize() const override { return Box::BoxSize() + 8; }
    uint64_t WriteBaseBox(Stream* stream) override;
    uint16_t dataReferenceIndex = 1;
};

// 'avcC': the AVC decoder configuration record as received.
class AVCConfigurationBox : public Box {
public:
    static constexpr size_t kMaxRecord = 1024;  // what the video entry's reserve holds
    AVCConfigurationBox() : Box(FourCC("avcC")) {}
    // Replaces the record; a longer one than kMaxRecord (or a null pointer with a length) is
    // refused and the record stays as it was.
    bool setConfigBuffer(const uint8_t* data, size_t length);
    const std::vector<uint8_t>& record() const { return m_record; }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<uint8_t> m_record;
};

// A video entry, 1126 bytes whatever it holds.
class VideoSampleDescBox : public SampleDescTypeBox {
public:
    static constexpr uint64_t kReserve = 1032;  // the 'avcC' box and the 'skip' box share it
    VideoSampleDescBox() : SampleDescTypeBox(FourCC("avc1")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    // Cut to 31 bytes; the length byte counts up to the first zero byte.
    void setCompressorName(const char* name);
    void setAVCPresent(bool present) { m_avcPresent = present; }
    bool avcPresent() const { return m_avcPresent; }
    AVCConfigurationBox& avcC() { return m_avcC; }

    uint16_t width = 0, height = 0;
    uint32_t horizontalResolution = 0x00480000, verticalResolution = 0x00480000;  // 72 dpi
    uint16_t frameCount = 1;
    uint16_t depth = 0x0018;

private:
    uint8_t m_compressorName[32] = {};  // length byte, then 31 name bytes zero-filled
    bool m_avcPresent = false;
    AVCConfigurationBox m_avcC;
    FreeSpaceBox m_skip;
};

// Descriptors of the 'esds' box, with the values this system writes.
class DecoderSpecificInfo : public Descriptor {
public:
    static constexpr size_t MAX_ASC_CONFIG_LENGTH = 5;
    DecoderSpecificInfo() : Descriptor(5) {}
    // Copies up to 5 bytes and zeroes the rest; a longer configuration is refused (logged, false)
    // and the bytes stay as they were.
    bool setSpecificInfo(const uint8_t* data, size_t length);
    const uint8_t* info() const { return m_info; }
    uint64_t WriteExtnDesc(Stream* stream) override;

private:
    uint8_t m_info[MAX_ASC_CONFIG_LENGTH] = {};
};

class DecoderConfigDescriptor : public Descriptor {
public:
    DecoderConfigDescriptor() : Descriptor(4) {}
    uint64_t WriteExtnDesc(Stream* stream) override;
    uint8_t objectTypeIndication = 0x40;
    uint8_t streamType = 5;
    bool upStream = false;
    uint32_t bufferSize = 0x000600;  // 24 bits
    uint32_t maxBitrate = 0, avgBitrate = 0;
    bool specificInfoPresent = true;
    DecoderSpecificInfo specificInfo;
};

class SLConfigDescriptor : public Descriptor {
public:
    SLConfigDescriptor() : Descriptor(6) {}
    uint64_t WriteExtnDesc(Stream* stream) override;
    uint8_t predefined = 2;
};

class ESDescriptor : public Descriptor {
public:
    ESDescriptor() : Descriptor(3) {}
    uint64_t WriteExtnDesc(Stream* stream) override;
    uint16_t esId = 0x0040;
    bool streamDependence = false, urlFlag = false, ocrStream = false;
    uint8_t streamPriority = 16;  // 5 bits
    uint16_t ocrEsId = 0;         // written only with the OCR flag
    DecoderConfigDescriptor decoderConfig;
    SLConfigDescriptor slConfig;
};

class ESDSBox : public FullBox {
public:
    ESDSBox() : FullBox(FourCC("esds"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    ESDescriptor es;
};

// A sound entry, 98 bytes with or without its 'esds'.
class AudioSampleDescBox : public SampleDescTypeBox {
public:
    AudioSampleDescBox();
    uint64_t WriteExtnBox(Stream* stream) override;
    void setESDSPresent(bool present);
    bool esdsPresent() const { return m_esdsPresent; }
    ESDSBox& esds() { return m_esds; }

    uint16_t channelCount = 2;
    uint16_t sampleSize = 16;
    uint32_t sampleRate = 0;  // Hz; written as a 16.16 value

private:
    bool m_esdsPresent = false;
    ESDSBox m_esds;
    FreeSpaceBox m_skip;
};

// A data entry: only the common entry part (16 bytes).
class MetaSampleDescBox : public SampleDescTypeBox {
public:
    MetaSampleDescBox() : SampleDescTypeBox(FourCC("amf0")) {}
    uint64_t WriteExtnBox(Stream*) override { return 0; }
};

// A hint entry: a byte count and the bytes.
class HintSampleDescBox : public SampleDescTypeBox {
public:
    HintSampleDescBox() : SampleDescTypeBox(FourCC("hint")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    std::vector<uint8_t> data;
};

class SampleDescriptionBox : public FullBox {
public:
    static constexpr int kMaxVideo = 200, kMaxAudio = 10, kMaxMeta = 10;
    SampleDescriptionBox();
    uint64_t WriteExtnBox(Stream* stream) override;

    // Sets the kind and sizes the reserve for that kind's capacity.
    void setSampleDescType(SampleDescKind kind);
    SampleDescKind sampleDescType() const { return m_kind; }
    // Takes the next unused entry of the kind: its 0-based index, or -1 when the kind differs or
    // every entry is in use (logged).
    int addNewVideoSampleDesc();
    int addNewAudioSampleDesc();
    int addNewMetaSampleDesc();
    // The numbers of entries in use.
    int getCurrentVideoSampleDesc() const { return m_videoInUse; }
    int getCurrentAudioSampleDesc() const { return m_audioInUse; }
    int getCurrentMetaSampleDesc() const { return m_metaInUse; }
    VideoSampleDescBox& videoEntry(int index) { return m_video[size_t(index)]; }
    AudioSampleDescBox& audioEntry(int index) { return m_audio[size_t(index)]; }
    MetaSampleDescBox& metaEntry(int index) { return m_meta[size_t(index)]; }
    HintSampleDescBox& hintEntry() { return m_hint; }
    uint64_t reserve() const { return m_reserve.payload(); }
    void setFileWritePos(uint64_t position) { m_filePos = position; }
    // Rewrites the box in place (its size cannot change; `recompute` is accepted for callers that
    // pass it and changes nothing).
    uint64_t UpdateDumpedBox(Stream* stream, bool recompute);
    using Box::UpdateDumpedBox;

private:
    template <typename Entry>
    int addEntry(std::vector<Entry>& entries, int& inUse, SampleDescKind kind, const char* assertion);

    SampleDescKind m_kind = sampleDescVideo;
    int m_videoInUse = 0, m_audioInUse = 0, m_metaInUse = 0;
    HintSampleDescBox m_hint;
    std::vector<VideoSampleDescBox> m_video;  // kMaxVideo, made once
    std::vector<AudioSampleDescBox> m_audio;  // kMaxAudio
    std::vector<MetaSampleDescBox> m_meta;    // kMaxMeta
    FreeSpaceBox m_reserve;
};

}  // namespace Quillon_New
