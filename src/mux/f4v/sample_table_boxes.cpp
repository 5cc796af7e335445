// The sample table and its (normally empty) tables.
#include "mux/f4v/sample_table_boxes.h"

namespace Quillon_New {

namespace {

// Writes a track's sample table, with each table as an entry count followed by its entries in
// big-endian MP4 layout. The composition and chunk tables take samples in decoding order and store
// runs instead of one record per sample. The enclosing box writes the five fixed tables first,
// then the two optional ones.
uint64_t writePairs(Stream* stream, const std::vector<CountValue>& entries) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(entries.size()));
    for (const CountValue& e : entries) {
        w.u32(e.count);
        w.u32(e.value);
    }
    return w.count();
}

}  // namespace

uint64_t TimeToSampleBox::WriteExtnBox(Stream* stream) { return writePairs(stream, m_entries); }

uint64_t CompositionOffsetBox::WriteExtnBox(Stream* stream) { return writePairs(stream, m_entries); }

void CompositionOffsetBox::addSampleByType(FrameType type, uint32_t delta) {
    switch (type) {
        case PFrame:
            if (m_anchorPending) {
                addSample(1, (m_bCount + 1) * delta);
                if (m_bCount) addSample(m_bCount, 0);
            }
            m_anchorPending = true;
            m_bCount = 0;
            break;
        case BFrame: ++m_bCount; break;
        case IFrame:
            if (!m_anchorPending) {
                addSample(1, delta);
            } else if (!m_bCount) {
                addSample(2, delta);
            } else {
                addSample(1, (m_bCount + 1) * delta);
                addSample(m_bCount, 0);
                addSample(1, delta);
            }
            m_anchorPending = false;
            m_bCount = 0;
            break;
        default: break;
    }
}

void SampleToChunkBox::addSampleChunk(uint32_t samplesPerChunk, uint32_t descriptionIndex) {
    // An entry holds for all chunks up to the next entry's first chunk, so only a change is
    // stored: chunks of 10, 10 and 5 samples need two entries.
    if (!m_entries.empty() && m_entries.back().samplesPerChunk == samplesPerChunk &&
        m_entries.back().descriptionIndex == descriptionIndex)
        return;
    m_entries.push_back({m_chunk, samplesPerChunk, descriptionIndex});
}

uint64_t SampleToChunkBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(m_entries.size()));
    for (const Entry& e : m_entries) {
        w.u32(e.firstChunk);
        w.u32(e.samplesPerChunk);
        w.u32(e.descriptionIndex);
    }
    return w.count();
}

uint64_t SampleSizeBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(sampleSize);
    w.u32(static_cast<uint32_t>(m_sizes.size()));
    // A nonzero common size replaces the per-sample list, while the count above is still written.
    if (sampleSize == 0)
        for (uint32_t size : m_sizes) w.u32(size);
    return w.count();
}

uint64_t ChunkLargeOffsetBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(m_offsets.size()));
    for (uint64_t offset : m_offsets) w.u64(offset);
    return w.count();
}

uint64_t SyncSampleBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(static_cast<uint32_t>(m_samples.size()));
    for (uint32_t n : m_samples) w.u32(n);
    return w.count();
}

uint64_t SampleTableBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(stsd);
    w.box(stts);
    w.box(stsc);
    w.box(stsz);
    w.box(co64);
    // Leaving out 'stss' declares every sample a sync sample, whereas an empty one declares none.
    // Both switches change the track box's size, which the 'skip' in its movie box slot absorbs.
    if (m_cttsOn) w.box(ctts);
    if (m_stssOn) w.box(stss);
    return w.count();
}

}  // namespace Quillon_New
