// The boxes of a movie fragment: 'moof' with 'mfhd' and up to three 'traf' boxes (video track 1,
// sound 2, data 3), each with its 'tfhd' and any number of 'trun' boxes. A 'trun' remembers where
// it wrote its last sample duration, so the duration can be patched once the next sample's time
// is known. The random-access boxes are not built: the files carry no index.
//
// Contract: a 'moof' is owned by the F4V container from the start of a fragment until it has been
// written after its 'mdat'; its 'trun' boxes are allocated as samples arrive. One thread at a
// time, no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mux/f4v/box.h"

namespace Quillon_New {

class MovieFragmentHeaderBox : public FullBox {
public:
    MovieFragmentHeaderBox() : FullBox(FourCC("mfhd"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint32_t sequenceNumber = 0;
};

// tfhd flags
constexpr uint32_t kTfhdBaseDataOffset = 0x000001, kTfhdSampleDescriptionIndex = 0x000002,
                   kTfhdDefaultDuration = 0x000008, kTfhdDefaultSize = 0x000010, kTfhdDefaultFlags = 0x000020;

class TrackFragmentHeaderBox : public FullBox {
public:
    explicit TrackFragmentHeaderBox(uint32_t trackId) : FullBox(FourCC("tfhd"), 0, 0), trackId(trackId) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    uint32_t trackId;
    uint64_t baseDataOffset = 0;
    uint32_t sampleDescriptionIndex = 1;
    uint32_t defaultSampleDuration = 0, defaultSampleSize = 0, defaultSampleFlags = 0;
};

// trun flags
constexpr uint32_t kTrunDataOffset = 0x000001, kTrunFirstSampleFlags = 0x000004, kTrunDuration = 0x000100,
                   kTrunSize = 0x000200, kTrunFlags = 0x000400, kTrunCompositionOffset = 0x000800;

class TrackRunBox : public FullBox {
public:
    struct Sample {
        uint32_t duration, size, flags, compositionOffset;
    };
    explicit TrackRunBox(uint32_t flags) : FullBox(FourCC("trun"), 0, flags) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    void addSample(uint32_t duration, uint32_t size, uint32_t flags, uint32_t compositionOffset) {
        m_samples.push_back({duration, size, flags, compositionOffset});
    }
    const std::vector<Sample>& samples() const { return m_samples; }
    // Keeps the first `count` samples.
    void KeepSamples(size_t count) {
        if (count < m_samples.size()) m_samples.resize(count);
    }
    void SetLastDuration(uint32_t duration) {
        if (!m_samples.empty()) m_samples.back().duration = duration;
    }
    // Where the last sample's duration was written; kNoPosition before, or without durations.
    uint64_t GetLastDurationPosition() const { return m_lastDurationPos; }

    int32_t dataOffset = 0;
    uint32_t firstSampleFlags = 0;

private:
    std::vector<Sample> m_samples;
    uint64_t m_lastDurationPos = kNoPosition;
};

class TrackFragmentBox : public Box {
public:
    explicit TrackFragmentBox(uint32_t trackId) : Box(FourCC("traf")), tfhd(trackId) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    // A new run, written after the runs made before it.
    TrackRunBox* AddNewTRun(uint32_t flags);
    const std::vector<std::unique_ptr<TrackRunBox>>& runs() const { return m_runs; }
    // Keeps only the samples whose bytes end at or before file position `end` (each run's data
    // lies at the base data offset plus its data offset) and drops the runs left empty; answers
    // whether any run remains.
    bool KeepSamplesEndingBy(uint64_t end);
    // The last-duration position of the last run written that has one.
    uint64_t GetLastDurationPosition() const { return m_lastDurationPos; }

    TrackFragmentHeaderBox tfhd;
    uint32_t number = 0;  // 1-based place in its 'moof', set when written

private:
    std::vector<std::unique_ptr<TrackRunBox>> m_runs;
    uint64_t m_lastDurationPos = kNoPosition;
};

class MovieFragmentBox : public Box {
public:
    MovieFragmentBox() : Box(FourCC("moof")), video(1), audio(2), meta(3) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    // The file position after the header, once written; kNoPosition before.
    uint64_t payloadPosition() const { return m_filePos == kNoPosition ? kNoPosition : m_filePos + BoxSize(); }

    MovieFragmentHeaderBox mfhd;
    TrackFragmentBox video, audio, meta;
    bool videoPresent = false, audioPresent = false, metaPresent = false;
};

}  // namespace Quillon_New
