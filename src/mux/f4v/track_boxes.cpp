// Track boxes: headers with in-place duration updates, handler, media information.
#include "mux/f4v/track_boxes.h"

#include "base/system/assertion.h"

namespace Quillon_New {

// Writes a track's boxes depth first: every WriteExtnBox here sends its fields through a
// BoxWriter, passes child boxes to w.box and returns the writer's count. The order of the write
// calls is the layout on disk, so the offsets in the two UpdateDuration methods depend on it.
// Durations are first set in memory; once a header box has a remembered place in the stream,
// UpdateDuration patches them there without writing the rest again.
void WriteUnityMatrix(BoxWriter& w) {
    static const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : kMatrix) w.u32(v);
}

namespace {

// A time or duration field: 32 bits in version 0, 64 in version 1.
void putTime(BoxWriter& w, uint8_t version, uint64_t value) {
    // The width depends on the box version, so a field must be rewritten under the version it was
    // first written with; otherwise it would spill into the next field or leave half of itself
    // stale. Version 0 keeps just the low 32 bits.
    if (version == 1)
        w.u64(value);
    else
        w.u32(static_cast<uint32_t>(value));
}

}  // namespace

TrackHeaderBox::TrackHeaderBox() : FullBox(FourCC("tkhd"), 0, 0) { creationTime = modificationTime = CurrentMp4Time(); }

uint64_t TrackHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    putTime(w, m_version, creationTime);
    putTime(w, m_version, modificationTime);
    w.u32(trackId);
    w.u32(0);
    putTime(w, m_version, m_duration);
    w.u32(0);
    w.u32(0);
    w.u16(layer);
    w.u16(alternateGroup);
    w.u16(volume);
    w.u16(0);
    WriteUnityMatrix(w);
    // The shift makes 16.16 fixed point: 1920 (0x0780) becomes 0x07800000. Only the low 16 bits of
    // the pixel count fit.
    w.u32(width << 16);
    w.u32(height << 16);
    return w.count();
}

void TrackHeaderBox::UpdateDuration(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return;
    // The last 8 bytes are the track id and the zero word after it; before them come two times of
    // 4 or 8 bytes. The duration thus lies 16 bytes into the fields in version 0 and 24 in version
    // 1.
    const uint64_t field = m_filePos + BoxSize() + (m_version == 1 ? 16 : 8) + 8;
    unsigned long long back = 0;
    stream->GetPos(&back);
    stream->SetPos(field);
    BoxWriter w(stream);
    putTime(w, m_version, m_duration);
    // Going back to the saved position lets the caller carry on writing where it was before the
    // patch.
    stream->SetPos(back);
}

MediaHeaderBox::MediaHeaderBox() : FullBox(FourCC("mdhd"), 0, 0) { creationTime = modificationTime = CurrentMp4Time(); }

void MediaHeaderBox::setDuration(double duration, uint32_t timeScale) {
    m_duration = DurationFromDouble(duration);
    m_timeScale = timeScale;
}

uint64_t MediaHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    putTime(w, m_version, creationTime);
    putTime(w, m_version, modificationTime);
    w.u32(m_timeScale);
    putTime(w, m_version, m_duration);
    // The pad flag takes the top bit and setLanguage masks its value to 15 bits, so they cannot
    // collide: 0x15C7 with the pad set is written as 0x95C7.
    w.u16((m_pad ? 0x8000 : 0) | m_language);
    w.u16(0);
    return w.count();
}

void MediaHeaderBox::UpdateDuration(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return;
    // Skips just the two times, so the patch starts at the time scale; setDuration changes scale
    // and duration together and both must be rewritten.
    const uint64_t field = m_filePos + BoxSize() + (m_version == 1 ? 16 : 8);
    unsigned long long back = 0;
    stream->GetPos(&back);
    stream->SetPos(field);
    BoxWriter w(stream);
    w.u32(m_timeScale);
    putTime(w, m_version, m_duration);
    stream->SetPos(back);
}

bool HandlerBox::setName(const std::string& name) {
    // A name of exactly 1024 bytes passes. This limit also keeps the unsigned subtraction in
    // MediaBox::WriteExtnBox from wrapping.
    if (name.size() > kMaxName) {
        WriteToLog(__FILE__, __LINE__, "handler name within 1024 bytes");
        return false;
    }
    m_name = name;
    return true;
}

uint64_t HandlerBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(0);
    w.u32(handlerType);
    w.zeros(12);
    w.bytes(m_name.data(), m_name.size());
    return w.count();
}

uint64_t VideoMediaHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u16(graphicsMode);
    for (uint16_t c : m_opColor) w.u16(c);
    return w.count();
}

uint64_t SoundMediaHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u16(balance);
    w.u16(0);
    return w.count();
}

uint64_t HintMediaHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u16(maxPduSize);
    w.u16(averagePduSize);
    w.u32(maxBitrate);
    w.u32(averageBitrate);
    w.u32(0);
    return w.count();
}

uint64_t DataEntryUrlBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.bytes(location.data(), location.size());
    return w.count();
}

uint64_t DataEntryUrnBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.bytes(name.data(), name.size());
    w.bytes(location.data(), location.size());
    return w.count();
}

uint64_t DataReferenceBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    // The entry count; it must stay 1 while exactly one of the two entries is written below.
    w.u32(1);
    if (entryKind == 2)
        w.box(urn);
    else
        w.box(url);
    return w.count();
}

uint64_t DataInfoBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(dref);
    return w.count();
}

uint64_t MediaInfoBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    switch (mediaHeaderKind) {
        case kSoundMediaHeader: w.box(smhd); break;
        case kHintMediaHeader: w.box(hmhd); break;
        case kNullMediaHeader: w.box(nmhd); break;
        // Any kind without a case of its own, 4 for example, gets the video header.
        default: w.box(vmhd); break;
    }
    w.box(dinf);
    w.box(stbl);
    return w.count();
}

uint64_t MediaBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(mdhd);
    w.box(hdlr);
    w.box(minf);
    // HandlerBox::setName keeps the name within the reserve.
    m_skip.setPayload(HandlerBox::kMaxName - hdlr.name().size());
    // Name and skip payload together make 1024 bytes: a 12-byte name leaves a payload of 1012, an
    // empty one the full 1024.
    w.box(m_skip);
    return w.count();
}

uint64_t TrackBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(tkhd);
    w.box(mdia);
    return w.count();
}

}  // namespace Quillon_New
