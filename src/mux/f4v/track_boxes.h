// The boxes of one track: 'trak' with 'tkhd', and 'mdia' with 'mdhd', 'hdlr', 'minf' (its media
// header, 'dinf' with 'dref', and the sample table). 'mdia' ends with a 'skip' box that keeps its
// size the same whatever the handler name.
//
// Contract: value members of the movie box's track slots; one thread at a time, no locks. The
// header boxes rewrite their durations in place (UpdateDuration); a handler name longer than the
// 'mdia' reserve is refused with a log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mux/f4v/box.h"
#include "mux/f4v/sample_table_boxes.h"

namespace Quillon_New {

// The unity matrix of movie and track headers.
void WriteUnityMatrix(BoxWriter& w);

class TrackHeaderBox : public FullBox {
public:
    TrackHeaderBox();
    uint64_t WriteExtnBox(Stream* stream) override;
    void setDuration(uint64_t duration) { m_duration = duration; }
    uint64_t duration() const { return m_duration; }
    // Rewrites only the duration field at the box's remembered place.
    void UpdateDuration(Stream* stream);

    uint64_t creationTime, modificationTime;
    uint32_t trackId = 1;
    uint16_t layer = 0, alternateGroup = 0;
    uint16_t volume = 0x0100;
    uint32_t width = 0, height = 0;  // pixels; written as 16.16 values

private:
    uint64_t m_duration = 0;
};

class MediaHeaderBox : public FullBox {
public:
    MediaHeaderBox();
    uint64_t WriteExtnBox(Stream* stream) override;
    void setDuration(double duration, uint32_t timeScale);
    uint64_t duration() const { return m_duration; }
    uint32_t timeScale() const { return m_timeScale; }
    void setPad(bool pad) { m_pad = pad; }
    // Three 5-bit letters, each the letter minus 0x60 ("eng" is 0x15C7).
    void setLanguage(uint16_t packed) { m_language = packed & 0x7FFF; }
    // Rewrites only the time scale and duration at the box's remembered place.
    void UpdateDuration(Stream* stream);

    uint64_t creationTime, modificationTime;

private:
    uint32_t m_timeScale = 1000;
    uint64_t m_duration = 0;
    bool m_pad = false;
    uint16_t m_language = 0;
};

class HandlerBox : public FullBox {
public:
    static constexpr size_t kMaxName = 1024;  // what the 'mdia' reserve holds
    HandlerBox() : FullBox(FourCC("hdlr"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    // Written with its length and no terminating zero; a name longer than kMaxName is refused
    // (logged, false) and the old one kept.
    bool setName(const std::string& name);
    const std::string& name() const { return m_name; }
    uint32_t handlerType = 0;

private:
    std::string m_name;
};

class VideoMediaHeaderBox : public FullBox {
public:
    VideoMediaHeaderBox() : FullBox(FourCC("vmhd"), 0, 1) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    void setOpColor(uint16_t red, uint16_t green, uint16_t blue) { m_opColor[0] = red, m_opColor[1] = green, m_opColor[2] = blue; }
    uint16_t graphicsMode = 0;

private:
    uint16_t m_opColor[3] = {};
};

class SoundMediaHeaderBox : public FullBox {
public:
    SoundMediaHeaderBox() : FullBox(FourCC("smhd"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint16_t balance = 0;
};

class HintMediaHeaderBox : public FullBox {
public:
    HintMediaHeaderBox() : FullBox(FourCC("hmhd"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint16_t maxPduSize = 0, averagePduSize = 0;
    uint32_t maxBitrate = 0, averageBitrate = 0;
};

class NullMediaHeaderBox : public FullBox {
public:
    NullMediaHeaderBox() : FullBox(FourCC("nmhd"), 0, 0) {}
    uint64_t WriteExtnBox(Stream*) override { return 0; }
};

// 'url ' with flag 1: the media data is in this file.
class DataEntryUrlBox : public FullBox {
public:
    DataEntryUrlBox() : FullBox(FourCC("url "), 0, 1) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    std::string location;
};

class DataEntryUrnBox : public FullBox {
public:
    DataEntryUrnBox() : FullBox(FourCC("urn "), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    std::string name, location;
};

class DataReferenceBox : public FullBox {
public:
    DataReferenceBox() : FullBox(FourCC("dref"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    int entryKind = 1;  // 2: the 'urn ' entry, else 'url '
    DataEntryUrlBox url;
    DataEntryUrnBox urn;
};

class DataInfoBox : public Box {
public:
    DataInfoBox() : Box(FourCC("dinf")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    DataReferenceBox dref;
};

// Media header kinds of 'minf'.
enum MediaHeaderKind : int { kVideoMediaHeader = 1, kSoundMediaHeader = 2, kHintMediaHeader = 3, kNullMediaHeader = 5 };

class MediaInfoBox : public Box {
public:
    MediaInfoBox() : Box(FourCC("minf")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    int mediaHeaderKind = kVideoMediaHeader;
    VideoMediaHeaderBox vmhd;
    SoundMediaHeaderBox smhd;
    HintMediaHeaderBox hmhd;
    NullMediaHeaderBox nmhd;
    DataInfoBox dinf;
    SampleTableBox stbl;
};

class MediaBox : public Box {
public:
    MediaBox() : Box(FourCC("mdia")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    MediaHeaderBox mdhd;
    HandlerBox hdlr;
    MediaInfoBox minf;

private:
    FreeSpaceBox m_skip;
};

class TrackBox : public Box {
public:
    TrackBox() : Box(FourCC("trak")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    TrackHeaderBox tkhd;
    MediaBox mdia;
    SampleTableBox& stbl() { return mdia.minf.stbl; }
    SampleDescriptionBox& stsd() { return mdia.minf.stbl.stsd; }
};

}  // namespace Quillon_New
