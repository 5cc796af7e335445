// The movie box 'moov' of a fragmented file, written once at the start and then only rewritten in
// place: 'mvhd', 'mvex' (one 'trex' per track that is switched on, padded to a fixed size), three
// track slots (video, sound, data) and 'udta' with the item list. A slot always occupies the
// default track box's size plus 8 bytes: a 'skip' box alone, or the 'trak' followed by a smaller
// 'skip'. Switching a track on and adding sample descriptions rewrites the slot in place.
//
// Contract: owned by the F4V container; one thread at a time, no locks. Constructing it builds
// every track with its full sample-description capacity (the only large allocation). Rewrites
// that would not fit their slot are refused with a log line.
#pragma once

#include <cstdint>

#include "mux/f4v/box.h"
#include "mux/f4v/metadata_boxes.h"
#include "mux/f4v/track_boxes.h"

namespace Quillon_New {

class MovieHeaderBox : public FullBox {
public:
    MovieHeaderBox();
    uint64_t WriteExtnBox(Stream* stream) override;
    void setDuration(double duration, uint32_t timeScale);
    uint64_t getDuration() const { return m_duration; }
    uint32_t getTimeScale() const { return m_timeScale; }
    // Rewrites only the time scale and duration at the box's remembered place.
    void UpdateDuration(Stream* stream);

    uint64_t creationTime, modificationTime;
    uint32_t nextTrackId = 4;

private:
    uint32_t m_timeScale = 1000;
    uint64_t m_duration = 0;
};

class TrackExtendsBox : public FullBox {
public:
    explicit TrackExtendsBox(uint32_t trackId = 1) : FullBox(FourCC("trex"), 0, 0), trackId(trackId) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint32_t trackId;
    uint32_t defaultSampleDescriptionIndex = 1, defaultSampleDuration = 1, defaultSampleSize = 1,
             defaultSampleFlags = 1;
};

class MovieExtendsHeaderBox : public FullBox {
public:
    MovieExtendsHeaderBox() : FullBox(FourCC("mehd"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint64_t fragmentDuration = 0;
};

// 'mvex': the 'trex' of each track switched on, then a 'skip' for the others (always 112 bytes).
class MovieExtendsBox : public Box {
public:
    MovieExtendsBox();
    uint64_t WriteExtnBox(Stream* stream) override;
    void enableVideo(bool on) { m_on[0] = on; }
    void enableAudio(bool on) { m_on[1] = on; }
    void enableMeta(bool on) { m_on[2] = on; }
    TrackExtendsBox& trex(int track) { return m_trex[track]; }  // 0 video, 1 sound, 2 data

private:
    TrackExtendsBox m_trex[3];
    bool m_on[3] = {};
    FreeSpaceBox m_skip;
};

class MovieBox : public Box {
public:
    enum Slot { kVideo = 0, kAudio = 1, kMeta = 2 };

    MovieBox();
    uint64_t WriteExtnBox(Stream* stream) override;

    void enableMvex(bool on) { m_mvexOn = on; }
    void enableUdta(bool on) { m_udtaOn = on; }
    // Switch a track slot on or off; the slot keeps its size either way.
    void enableVideo(bool on) { m_slots[kVideo].on = on; }
    void enableAudio(bool on) { m_slots[kAudio].on = on; }
    void enableMeta(bool on) { m_slots[kMeta].on = on; }
    bool isEnabled(Slot slot) const { return m_slots[slot].on; }

    // For a track switched on: its 'trex' is switched on in 'mvex' (rewritten in place when mvex
    // is on), then the slot is rewritten in place. Nothing happens for a track switched off.
    void UpdateDumpedVideoTrackBox(Stream* stream) { updateSlot(stream, kVideo); }
    void UpdateDumpedAudioTrackBox(Stream* stream) { updateSlot(stream, kAudio); }
    void UpdateDumpedMetaTrackBox(Stream* stream) { updateSlot(stream, kMeta); }
    // Rewrites 'mvhd', 'mvex' and every slot switched on.
    uint64_t UpdateDumpedBox(Stream* stream) override;

    MovieHeaderBox mvhd;
    MovieExtendsBox mvex;
    UdtaBox udta;
    TrackBox& track(Slot slot) { return m_slots[slot].trak; }
    IlstBox& ilst() { return udta.meta.ilst; }
    uint64_t slotSize(Slot slot) const { return m_slots[slot].size; }

private:
    struct TrackSlot {
        TrackBox trak;
        FreeSpaceBox skip;
        bool on = false;
        uint64_t size = 0;                  // 'skip' header + the default track box
        uint64_t position = kNoPosition;    // where the slot starts in the file
    };
    // Writes the slot at the stream's position; refuses (logged, nothing written) a track box that
    // has outgrown the slot.
    uint64_t writeSlot(BoxWriter& w, TrackSlot& slot);
    void updateSlot(Stream* stream, Slot slot);

    bool m_mvexOn = false, m_udtaOn = false;
    TrackSlot m_slots[3];
};

}  // namespace Quillon_New
