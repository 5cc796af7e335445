// The movie box with its fixed-size track slots, 'mvhd' and 'mvex'.
#include "mux/f4v/movie_box.h"

#include "base/system/assertion.h"

namespace Quillon_New {

// Writes the movie box once and then patches it in place, which works because each part keeps the
// byte count it had at the first write. Track slots and 'mvex' fill whatever they do not use with
// a 'skip' box. The first write to a stream records where each slot starts; later updates seek
// there, write the slot again and put the stream position back. Switch 'mvex' and 'udta' on or off
// before that first write, since they reserve no room while off.
MovieHeaderBox::MovieHeaderBox() : FullBox(FourCC("mvhd"), 0, 0) { creationTime = modificationTime = CurrentMp4Time(); }

// Changes memory only; UpdateDuration carries the new values to a box already written. The time
// scale takes no part in converting the duration.
void MovieHeaderBox::setDuration(double duration, uint32_t timeScale) {
    m_duration = DurationFromDouble(duration);
    m_timeScale = timeScale;
}

uint64_t MovieHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    const bool wide = m_version == 1;
    wide ? w.u64(creationTime) : w.u32(uint32_t(creationTime));
    wide ? w.u64(modificationTime) : w.u32(uint32_t(modificationTime));
    w.u32(m_timeScale);
    wide ? w.u64(m_duration) : w.u32(uint32_t(m_duration));
    w.u32(0x00010000);  // rate
    w.u16(0x0100);      // volume
    w.u16(0);
    w.u32(0);
    w.u32(0);
    WriteUnityMatrix(w);
    w.zeros(24);
    w.u32(nextTrackId);
    return w.count();
}

void MovieHeaderBox::UpdateDuration(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return;
    const bool wide = m_version == 1;
    unsigned long long back = 0;
    stream->GetPos(&back);
    // Steps over the header and the two times to reach the time scale, 12 + 8 = 20 bytes into a
    // version 0 box. The version must still be the one the box was written with.
    stream->SetPos(m_filePos + BoxSize() + (wide ? 16 : 8));
    BoxWriter w(stream);
    w.u32(m_timeScale);
    wide ? w.u64(m_duration) : w.u32(uint32_t(m_duration));
    stream->SetPos(back);
}

uint64_t TrackExtendsBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(trackId);
    w.u32(defaultSampleDescriptionIndex);
    w.u32(defaultSampleDuration);
    w.u32(defaultSampleSize);
    w.u32(defaultSampleFlags);
    return w.count();
}

uint64_t MovieExtendsHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    m_version == 1 ? w.u64(fragmentDuration) : w.u32(uint32_t(fragmentDuration));
    return w.count();
}

MovieExtendsBox::MovieExtendsBox() : Box(FourCC("mvex")), m_trex{TrackExtendsBox(1), TrackExtendsBox(2), TrackExtendsBox(3)} {}

uint64_t MovieExtendsBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    uint64_t room = 0;
    // Each 'trex' is 32 bytes. With video alone on, 32 bytes plus a 'skip' of 8 + 64 make 104, the
    // same as a lone 'skip' of 8 + 96.
    for (int i = 0; i < 3; ++i) {
        const uint64_t size = m_trex[i].TotalSize();
        room += size;
        if (m_on[i]) {
            w.box(m_trex[i]);
            room -= size;
        }
    }
    m_skip.setPayload(room);
    w.box(m_skip);
    return w.count();
}

MovieBox::MovieBox() : Box(FourCC("moov")) {
    // Every slot is sized for the largest track box its defaults give: the video one counts the
    // composition-offset and sync-sample tables too, which the container switches off again.
    m_slots[kVideo].trak.stbl().enableCtts(true);
    m_slots[kVideo].trak.stbl().enableStss(true);
    // The extra 8 bytes are the header of the 'skip' that ends each slot, even when its payload is
    // zero.
    for (TrackSlot& slot : m_slots) slot.size = slot.trak.TotalSize() + 8;
}

uint64_t MovieBox::writeSlot(BoxWriter& w, TrackSlot& slot) {
    uint64_t trak = 0;
    if (slot.on) {
        trak = slot.trak.TotalSize();
        // Checked before any output, so a refusal leaves the stream untouched and the payload
        // subtraction below cannot wrap.
        if (trak + 8 > slot.size) {
            WriteToLog(__FILE__, __LINE__, "track box within its slot");
            return 0;
        }
    }
    if (Stream* s = w.stream()) {
        unsigned long long at = 0;
        s->GetPos(&at);
        slot.position = at;
    }
    if (slot.on) w.box(slot.trak);
    // For a slot of 1008 bytes and a track box of 900, the payload is 100: 900 + 8 + 100 = 1008. A
    // track switched off counts as 0.
    slot.skip.setPayload(slot.size - 8 - trak);
    w.box(slot.skip);
    return slot.size;
}

uint64_t MovieBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(mvhd);
    if (m_mvexOn) w.box(mvex);
    for (TrackSlot& slot : m_slots) {
        // A refused slot still takes its room, so nothing behind it moves.
        if (writeSlot(w, slot) == 0) w.zeros(slot.size);
    }
    if (m_udtaOn) w.box(udta);
    return w.count();
}

void MovieBox::updateSlot(Stream* stream, Slot which) {
    TrackSlot& slot = m_slots[which];
    if (!slot.on) return;
    if (m_mvexOn) {
        // The 'trex' must name the same track as its 'tkhd', so the ID is copied just before
        // 'mvex' is rewritten.
        mvex.trex(which).trackId = slot.trak.tkhd.trackId;
        if (which == kVideo) mvex.enableVideo(true);
        if (which == kAudio) mvex.enableAudio(true);
        if (which == kMeta) mvex.enableMeta(true);
        mvex.UpdateDumpedBox(stream);
    }
    if (!stream || slot.position == kNoPosition) return;
    unsigned long long back = 0;
    stream->GetPos(&back);
    stream->SetPos(slot.position);
    BoxWriter w(stream);
    writeSlot(w, slot);
    stream->SetPos(back);
}

uint64_t MovieBox::UpdateDumpedBox(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return 0;
    uint64_t total = mvhd.UpdateDumpedBox(stream);
    if (m_mvexOn) total += mvex.UpdateDumpedBox(stream);
    // Each slot that is on may also switch on its 'trex' and rewrite 'mvex'. The returned total
    // counts 'mvhd' and 'mvex' only.
    for (int i = 0; i < 3; ++i) updateSlot(stream, static_cast<Slot>(i));
    return total;
}

}  // namespace Quillon_New

