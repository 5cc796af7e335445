// The sample table 'stbl' and its tables: 'stts', 'ctts', 'stsc', 'stsz', 'co64', 'stss'. In the
// fragmented files of this system the tables stay empty (samples are described by 'trun' boxes);
// they are written so every track has a complete, valid sample table.
//
// Contract: value members of a track box; one thread at a time, no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "mux/f4v/box.h"
#include "mux/f4v/sample_description.h"

namespace Quillon_New {

struct CountValue {
    uint32_t count;
    uint32_t value;
};

class TimeToSampleBox : public FullBox {
public:
    TimeToSampleBox() : FullBox(FourCC("stts"), 0, 0) {}
    void addSample(uint32_t count, uint32_t delta) { m_entries.push_back({count, delta}); }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<CountValue> m_entries;
};

// Frame types for composition offsets by type.
enum FrameType : int { IFrame = 0, PFrame = 1, BFrame = 2, InvalidFrame = 3 };

class CompositionOffsetBox : public FullBox {
public:
    CompositionOffsetBox() : FullBox(FourCC("ctts"), 0, 0) {}
    void addSample(uint32_t count, uint32_t offset) { m_entries.push_back({count, offset}); }
    // Offsets of a stream in decoding order from its frame types: an anchor waits for the next
    // anchor, B frames between them get 0.
    void addSampleByType(FrameType type, uint32_t delta);
    const std::vector<CountValue>& entries() const { return m_entries; }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<CountValue> m_entries;
    bool m_anchorPending = false;
    uint32_t m_bCount = 0;
};

class SampleToChunkBox : public FullBox {
public:
    SampleToChunkBox() : FullBox(FourCC("stsc"), 0, 0) {}
    // Describes the current chunk; an entry is added only when the run changes.
    void addSampleChunk(uint32_t samplesPerChunk, uint32_t descriptionIndex);
    // The following samples go to the next chunk.
    void MarkNextChunk() { ++m_chunk; }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    struct Entry {
        uint32_t firstChunk, samplesPerChunk, descriptionIndex;
    };
    std::vector<Entry> m_entries;
    uint32_t m_chunk = 1;
};

class SampleSizeBox : public FullBox {
public:
    SampleSizeBox() : FullBox(FourCC("stsz"), 0, 0) {}
    void addSampleSize(uint32_t size) { m_sizes.push_back(size); }
    uint64_t WriteExtnBox(Stream* stream) override;
    uint32_t sampleSize = 0;  // non-zero: every sample has this size and no list follows

private:
    std::vector<uint32_t> m_sizes;
};

class ChunkLargeOffsetBox : public FullBox {
public:
    ChunkLargeOffsetBox() : FullBox(FourCC("co64"), 0, 0) {}
    void addChunckOff(uint64_t offset) { m_offsets.push_back(offset); }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<uint64_t> m_offsets;
};

class SyncSampleBox : public FullBox {
public:
    SyncSampleBox() : FullBox(FourCC("stss"), 0, 0) {}
    void addSyncSample(uint32_t number) { m_samples.push_back(number); }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<uint32_t> m_samples;
};

class SampleTableBox : public Box {
public:
    SampleTableBox() : Box(FourCC("stbl")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    void enableCtts(bool on) { m_cttsOn = on; }
    void enableStss(bool on) { m_stssOn = on; }

    SampleDescriptionBox stsd;
    TimeToSampleBox stts;
    SampleToChunkBox stsc;
    SampleSizeBox stsz;
    ChunkLargeOffsetBox co64;
    CompositionOffsetBox ctts;
    SyncSampleBox stss;

private:
    bool m_cttsOn = false, m_stssOn = false;
};

}  // namespace Quillon_New
