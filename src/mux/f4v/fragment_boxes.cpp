// Movie fragment boxes.
#include "mux/f4v/fragment_boxes.h"

#include <algorithm>
#include <utility>

namespace Quillon_New {

// Serialises a 'moof' from the inside out: each WriteExtnBox writes its own fields, then its child
// boxes, and returns the byte count. The flags of 'tfhd' and 'trun' decide which optional fields
// appear, so a value set without its flag is not written. Positions of the last durations travel
// up from run to track for later patching.
uint64_t MovieFragmentHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(sequenceNumber);
    return w.count();
}

uint64_t TrackFragmentHeaderBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(trackId);
    if (m_flags & kTfhdBaseDataOffset) w.u64(baseDataOffset);
    if (m_flags & kTfhdSampleDescriptionIndex) w.u32(sampleDescriptionIndex);
    if (m_flags & kTfhdDefaultDuration) w.u32(defaultSampleDuration);
    if (m_flags & kTfhdDefaultSize) w.u32(defaultSampleSize);
    if (m_flags & kTfhdDefaultFlags) w.u32(defaultSampleFlags);
    return w.count();
}

uint64_t TrackRunBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(m_samples.size()));
    if (m_flags & kTrunDataOffset) w.u32(static_cast<uint32_t>(dataOffset));
    if (m_flags & kTrunFirstSampleFlags) w.u32(firstSampleFlags);
    for (const Sample& s : m_samples) {
        if (m_flags & kTrunDuration) {
            // A position exists only when there is a stream. Each sample overwrites the one
            // before, leaving the last sample's.
            if (stream) {
                unsigned long long at = 0;
                stream->GetPos(&at);
                m_lastDurationPos = at;
            }
            w.u32(s.duration);
        }
        if (m_flags & kTrunSize) w.u32(s.size);
        if (m_flags & kTrunFlags) w.u32(s.flags);
        if (m_flags & kTrunCompositionOffset) w.u32(s.compositionOffset);
    }
    return w.count();
}

TrackRunBox* TrackFragmentBox::AddNewTRun(uint32_t flags) {
    m_runs.push_back(std::make_unique<TrackRunBox>(flags));
    return m_runs.back().get();
}

bool TrackFragmentBox::KeepSamplesEndingBy(uint64_t end) {
    for (auto& run : m_runs) {
        // The data offset is signed; widening it through int64_t lets a negative one subtract
        // correctly. With data starting at 1000, three samples of 300 bytes and `end` 1700, the
        // ends are 1300, 1600 and 1900, so two samples stay. One ending exactly at `end` is kept.
        uint64_t at = tfhd.baseDataOffset + uint64_t(int64_t(run->dataOffset));
        size_t keep = 0;
        for (const TrackRunBox::Sample& sample : run->samples()) {
            at += sample.size;
            if (at > end) break;
            ++keep;
        }
        run->KeepSamples(keep);
    }
    m_runs.erase(std::remove_if(m_runs.begin(), m_runs.end(), [](const auto& run) { return run->samples().empty(); }),
                 m_runs.end());
    return !m_runs.empty();
}

uint64_t TrackFragmentBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(tfhd);
    for (auto& run : m_runs) {
        w.box(*run);
        // A run without durations keeps the position of the one before.
        if (stream && run->GetLastDurationPosition() != kNoPosition) m_lastDurationPos = run->GetLastDurationPosition();
    }
    return w.count();
}

uint64_t MovieFragmentBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(mfhd);
    uint32_t number = 0;
    const std::pair<bool, TrackFragmentBox*> trafs[] = {{videoPresent, &video}, {audioPresent, &audio}, {metaPresent, &meta}};
    for (auto [present, traf] : trafs) {
        if (!present) continue;
        // Numbers follow the tracks present, not the track ids: with sound and data alone, sound
        // gets 1 and data 2.
        traf->number = ++number;
        w.box(*traf);
    }
    return w.count();
}

}  // namespace Quillon_New
