// Sample descriptions: entries of fixed size and the 'stsd' reserve that keeps its size.
#include "mux/f4v/sample_description.h"

#include <cstring>

#include "base/system/assertion.h"

namespace Quillon_New {

// Writes the sample descriptions of one track so that their box keeps its size while entries are
// brought into use. Each video or sound entry pads its optional configuration box with a 'skip',
// which gives entries of a kind equal sizes. The description box creates its entries up front,
// hands them out by index and lowers its reserve by the size of each one taken. Choose the kind
// first, take an entry, fill it in through its accessor, then write or rewrite the box.
uint64_t SampleDescTypeBox::WriteBaseBox(Stream* stream) {
    const uint64_t header = Box::WriteBaseBox(stream);
    BoxWriter w(stream);
    w.zeros(6);
    w.u16(dataReferenceIndex);
    return header + w.count();
}

bool AVCConfigurationBox::setConfigBuffer(const uint8_t* data, size_t length) {
    // The limit plus the 8-byte box header is 1032, exactly the video entry's reserve. A zero
    // length is accepted, even with a null pointer, and empties the record.
    if (length > kMaxRecord || (length && !data)) {
        WriteToLog(__FILE__, __LINE__, "AVC configuration record within 1024 bytes");
        return false;
    }
    m_record.assign(data, data + length);
    return true;
}

uint64_t AVCConfigurationBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.bytes(m_record.data(), m_record.size());
    return w.count();
}

void VideoSampleDescBox::setCompressorName(const char* name) {
    // Clearing first keeps the tail of a longer earlier name out of the entry. The name "abc"
    // gives the length byte 3, three letters and 28 zeros.
    std::memset(m_compressorName, 0, sizeof m_compressorName);
    const size_t length = name ? strnlen(name, 31) : 0;
    m_compressorName[0] = static_cast<uint8_t>(length);
    if (length) std::memcpy(m_compressorName + 1, name, length);
}

uint64_t VideoSampleDescBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u16(0);  // pre-defined
    w.u16(0);  // reserved
    w.zeros(12);
    w.u16(width);
    w.u16(height);
    w.u32(horizontalResolution);
    w.u32(verticalResolution);
    w.u32(0);
    w.u16(frameCount);
    w.bytes(m_compressorName, sizeof m_compressorName);
    w.u16(depth);
    w.u16(0xFFFF);
    uint64_t avcSize = 0;
    if (m_avcPresent) {
        // A 40-byte record makes a 48-byte 'avcC' and leaves a 'skip' payload of 984. Without
        // 'avcC' the payload is 1032, so the two boxes take 1040 bytes in both cases.
        avcSize = m_avcC.TotalSize();
        w.box(m_avcC);
    }
    // setConfigBuffer keeps the record within the reserve, so this never goes below zero.
    m_skip.setPayload(avcSize <= kReserve ? kReserve - avcSize : 0);
    w.box(m_skip);
    return w.count();
}

bool DecoderSpecificInfo::setSpecificInfo(const uint8_t* data, size_t length) {
    if (length > MAX_ASC_CONFIG_LENGTH || (length && !data)) {
        WriteToLog(__FILE__, __LINE__, "MAX_ASC_CONFIG_LENGTH >= len");
        return false;
    }
    // All five bytes are written whatever the length given, so a 2-byte configuration is followed
    // by three zeros and the descriptor's size stays fixed.
    std::memset(m_info, 0, sizeof m_info);
    if (length) std::memcpy(m_info, data, length);
    return true;
}

uint64_t DecoderSpecificInfo::WriteExtnDesc(Stream* stream) {
    BoxWriter w(stream);
    w.bytes(m_info, sizeof m_info);
    return w.count();
}

uint64_t DecoderConfigDescriptor::WriteExtnDesc(Stream* stream) {
    BoxWriter w(stream);
    w.u8(objectTypeIndication);
    // The stream type sits above the two flag bits: the default 5 becomes 0x14, and the
    // specific-info flag makes it 0x15.
    w.u8(uint32_t(streamType) << 2 | (upStream ? 0x02 : 0) | (specificInfoPresent ? 0x01 : 0));
    w.u24(bufferSize);
    w.u32(maxBitrate);
    w.u32(avgBitrate);
    if (specificInfoPresent) w.desc(specificInfo);
    return w.count();
}

uint64_t SLConfigDescriptor::WriteExtnDesc(Stream* stream) {
    BoxWriter w(stream);
    w.u8(predefined);
    return w.count();
}

uint64_t ESDescriptor::WriteExtnDesc(Stream* stream) {
    BoxWriter w(stream);
    w.u16(esId);
    // The mask keeps a priority above 31 from spilling into the three flag bits.
    w.u8((streamDependence ? 0x80 : 0) | (urlFlag ? 0x40 : 0) | (ocrStream ? 0x20 : 0) | (streamPriority & 0x1F));
    if (ocrStream) w.u16(ocrEsId);
    w.desc(decoderConfig);
    w.desc(slConfig);
    return w.count();
}

uint64_t ESDSBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.desc(es);
    return w.count();
}

AudioSampleDescBox::AudioSampleDescBox() : SampleDescTypeBox(FourCC("mp4a")) {}

void AudioSampleDescBox::setESDSPresent(bool present) { m_esdsPresent = present; }

uint64_t AudioSampleDescBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(0);
    w.u32(0);
    w.u16(channelCount);
    w.u16(sampleSize);
    w.u16(0);
    w.u16(0);
    // The integer part has 16 bits, so the rate must not exceed 65535 Hz; 44100 becomes
    // 0xAC440000.
    w.u32(sampleRate << 16);
    // The 'skip' holds what an 'esds' would take, so the entry keeps its size either way.
    const uint64_t esdsSize = m_esds.TotalSize();
    if (m_esdsPresent) w.box(m_esds);
    // With the default descriptors 'esds' is 54 bytes, so the tail is 54 + 8 or 8 + 54. Options
    // that add or drop descriptor fields change that size, and the entry's with it.
    m_skip.setPayload(m_esdsPresent ? 0 : esdsSize);
    w.box(m_skip);
    return w.count();
}

uint64_t HintSampleDescBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(data.size()));
    w.bytes(data.data(), data.size());
    return w.count();
}

// The vectors get their full capacity here and addEntry never grows them, so references to entries
// stay valid. The first reserve matches the default kind, video: 200 × 1126 = 225200 bytes.
SampleDescriptionBox::SampleDescriptionBox()
    : FullBox(FourCC("stsd"), 0, 0), m_video(kMaxVideo), m_audio(kMaxAudio), m_meta(kMaxMeta) {
    m_reserve.setPayload(uint64_t(kMaxVideo) * m_video[0].TotalSize());
}

// Entry 0 stands for all entries of its kind, as they are equal in size. For sound, 10 × 98 gives
// 980 bytes, or 784 with two in use. Changing the kind changes the size of the whole box, so it
// belongs before the first write.
void SampleDescriptionBox::setSampleDescType(SampleDescKind kind) {
    m_kind = kind;
    switch (kind) {
        case sampleDescVideo:
            m_reserve.setPayload(uint64_t(kMaxVideo - m_videoInUse) * m_video[0].TotalSize());
            break;
        case sampleDescAudio:
            m_reserve.setPayload(uint64_t(kMaxAudio - m_audioInUse) * m_audio[0].TotalSize());
            break;
        case sampleDescMeta:
            m_reserve.setPayload(uint64_t(kMaxMeta - m_metaInUse) * m_meta[0].TotalSize());
            break;
        default: break;
    }
}

// Nothing is constructed here: the next ready-made entry is counted as in use and its size leaves
// the reserve. A refusal changes neither the count nor the reserve.
template <typename Entry>
int SampleDescriptionBox::addEntry(std::vector<Entry>& entries, int& inUse, SampleDescKind kind,
                                   const char* assertion) {
    if (m_kind != kind) {
        WriteToLog(__FILE__, __LINE__, assertion);
        return -1;
    }
    if (inUse >= static_cast<int>(entries.size())) {
        WriteToLog(__FILE__, __LINE__, "sample description entries within their reserve");
        return -1;
    }
    const uint64_t size = entries[size_t(inUse)].TotalSize();
    // Guards the unsigned subtraction below from wrapping.
    if (size > m_reserve.payload()) {
        WriteToLog(__FILE__, __LINE__, "sample description entries within their reserve");
        return -1;
    }
    m_reserve.setPayload(m_reserve.payload() - size);
    return inUse++;
}

int SampleDescriptionBox::addNewVideoSampleDesc() {
    return addEntry(m_video, m_videoInUse, sampleDescVideo, "type == sampleDescVideo");
}

int SampleDescriptionBox::addNewAudioSampleDesc() {
    return addEntry(m_audio, m_audioInUse, sampleDescAudio, "type == sampleDescAudio");
}

int SampleDescriptionBox::addNewMetaSampleDesc() {
    return addEntry(m_meta, m_metaInUse, sampleDescMeta, "type == sampleDescMeta");
}

// For video the total stays at 12 + 4 + 225200 + 8 = 225224 bytes however many entries are in use,
// because each one written shortens the closing 'skip' by its own size.
uint64_t SampleDescriptionBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    switch (m_kind) {
        case sampleDescVideo:
            w.u32(uint32_t(m_videoInUse));
            for (int i = 0; i < m_videoInUse; ++i) w.box(m_video[size_t(i)]);
            break;
        case sampleDescAudio:
            w.u32(uint32_t(m_audioInUse));
            for (int i = 0; i < m_audioInUse; ++i) w.box(m_audio[size_t(i)]);
            break;
        case sampleDescMeta:
            w.u32(uint32_t(m_metaInUse));
            for (int i = 0; i < m_metaInUse; ++i) w.box(m_meta[size_t(i)]);
            break;
        default:
            // A hint description is a single entry with no reserve behind it, so its size follows
            // its data.
            w.u32(1);
            w.box(m_hint);
            return w.count();
    }
    w.box(m_reserve);
    return w.count();
}

uint64_t SampleDescriptionBox::UpdateDumpedBox(Stream* stream, bool) { return Box::UpdateDumpedBox(stream); }

}  // namespace Quillon_New
