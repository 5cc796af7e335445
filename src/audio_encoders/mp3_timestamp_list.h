// MP3Trans::CTimestampList: matches the MP3 frames the kit hands out to the PCM samples they began
// in, in order of arrival, so each frame is stamped from the input's own time line.
//
// Contract
// - Owned by the MP3 filter; used only under the filter lock (the streaming thread in transform,
//   the control thread when a run starts).
// - One CListItem per input sample that begins at least one frame; the front item is the oldest
//   with frames still to be delivered. Broken invariants are reported to the assertion sink and
//   the list goes on.
#pragma once

#include <list>

#include "base/streams/io_stream.h"
#include "graph/interfaces.h"

namespace MP3Trans {

class CListItem {
public:
    CListItem(REFERENCE_TIME start, REFERENCE_TIME stop, long samples, long samplesPrevious);

    REFERENCE_TIME m_Start;
    REFERENCE_TIME m_Stop;
    REFERENCE_TIME m_Mp3StartTime;  // start of the next frame to deliver for this item
    long m_Samples;                 // PCM values in the input sample
    long m_SamplesLeft;             // of these, not yet handed to the kit
    long m_Mp3Frames;               // frames that begin inside the input sample
    long m_Mp3FramesOutput;         // of these, already delivered
    long m_SamplesPrevious;         // values at the head that complete a frame begun earlier
    long m_SampleNext;              // values the next input must supply to complete the last frame
};

class CTimestampList {
public:
    explicit CTimestampList(CIOStream& log) : m_log(log) {}

    void Init(int sampleRate, int frameSize, int channels);
    void Enque(REFERENCE_TIME start, REFERENCE_TIME stop, long samples, long samplesPrevious);
    bool GetTimestamp(REFERENCE_TIME& t) const;
    bool SetTimestamp(REFERENCE_TIME t);
    void ReduceSamples(long count);
    void IncrementMp3FrameCount(long frames);
    void CheckToDeleteFront();
    void PopFront();
    void PrintQueueNodes(const char* title) const;
    bool IsEmpty() const { return m_ItemsList.empty(); }
    void Clear() { m_ItemsList.clear(); }

    std::list<CListItem> m_ItemsList;
    int m_SampleRate = 0;
    int m_MP3FrameSize = 0;  // PCM values (all channels) per frame
    int m_Channels = 0;

private:
    CIOStream& m_log;
};

}  // namespace MP3Trans
