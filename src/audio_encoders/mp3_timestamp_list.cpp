// The MP3 filter's time-stamp queue.
#include "audio_encoders/mp3_timestamp_list.h"

#include <cstdio>

#include "base/system/assertion.h"

namespace MP3Trans {

namespace {

constexpr const char* kSource = "mp3translib/src/TimestampList";
constexpr double kSecondsPer100ns = 1.0 / 10000000.0;

// A failed condition is logged and execution goes on, so each method needs its own test for the
// empty list after calling this.
void check(bool cond, int line, const char* text) {
    if (!cond) WriteToLog(kSource, line, text);
}

}  // namespace

// The frame count stays 0 and the MP3 start equals the PCM start until Enque works out both.
CListItem::CListItem(REFERENCE_TIME start, REFERENCE_TIME stop, long samples, long samplesPrevious)
    : m_Start(start),
      m_Stop(stop),
      m_Mp3StartTime(start),
      m_Samples(samples),
      m_SamplesLeft(samples),
      m_Mp3Frames(0),
      m_Mp3FramesOutput(0),
      m_SamplesPrevious(samplesPrevious),
      m_SampleNext(0) {}

void CTimestampList::Init(int sampleRate, int frameSize, int channels) {
    m_SampleRate = sampleRate;
    m_MP3FrameSize = frameSize;
    m_Channels = channels;
}

// A node records how many frames begin in one PCM sample and when the first of them starts.
// Callers pass samples greater than samplesPrevious, as transform ensures. The rate, frame size
// and channel count must be set beforehand; at 0 the steps that divide by them are skipped.
void CTimestampList::Enque(REFERENCE_TIME start, REFERENCE_TIME stop, long samples, long samplesPrevious) {
    CListItem item(start, stop, samples, samplesPrevious);
    const long frame = m_MP3FrameSize;
    const long d = samples - samplesPrevious;
    if (frame > 0) {
        // Values the next sample must add to fill the last frame begun here. With a frame of 2304,
        // 5000 samples and 1000 previous, d is 4000, 608 are missing and 2 frames begin; an exact
        // multiple such as 4608 lacks none.
        item.m_SampleNext = d % frame == 0 ? 0 : (d / frame + 1) * frame - d;
        check((d + item.m_SampleNext) % frame == 0, __LINE__,
              "(item.m_Samples - item.m_SamplesPrevious + item.m_SampleNext)%m_MP3FrameSize == 0");
        item.m_Mp3Frames = (d + item.m_SampleNext) / frame;
    }
    // The values that complete the earlier frame come first; the first frame of this sample begins
    // after them. Integer arithmetic gives the exact truncated time.
    const long long valuesPerSecond = (long long)m_SampleRate * m_Channels;
    // The cast comes before the multiplication because 1000 x 10000000 already exceeds 32 bits. At
    // 44100 Hz stereo, 1000 earlier values move the start by 113378 units, about 11.3 ms.
    if (valuesPerSecond > 0) item.m_Mp3StartTime = start + (long long)samplesPrevious * 10000000 / valuesPerSecond;
    m_ItemsList.push_back(item);
    m_log.LogString("Enque: start=%f stop=%f samples=%d QueueLength=%d", double(start) * kSecondsPer100ns,
                    double(stop) * kSecondsPer100ns, int(samples), int(m_ItemsList.size()));
}

// Frames leave in the order their PCM arrived, so the oldest node is the one to ask. On an empty
// list t is left untouched.
bool CTimestampList::GetTimestamp(REFERENCE_TIME& t) const {
    check(!m_ItemsList.empty(), __LINE__, "front != m_ItemsList.end()");
    if (m_ItemsList.empty()) return false;
    t = m_ItemsList.front().m_Mp3StartTime;
    return true;
}

bool CTimestampList::SetTimestamp(REFERENCE_TIME t) {
    check(!m_ItemsList.empty(), __LINE__, "front != m_ItemsList.end()");
    if (m_ItemsList.empty()) return false;
    m_ItemsList.front().m_Mp3StartTime = t;
    return true;
}

// Works at the back, on the sample now being fed, while the frames coming out belong to the front:
// the kit runs behind its input. This count does not decide when a node goes; the frame count
// does.
void CTimestampList::ReduceSamples(long count) {
    check(!m_ItemsList.empty(), __LINE__, "front != m_ItemsList.end()");
    check(!m_ItemsList.empty(), __LINE__, "last != m_ItemsList.end()");
    if (m_ItemsList.empty()) return;
    CListItem& item = m_ItemsList.back();
    check(item.m_SamplesLeft > 0, __LINE__, "item.m_SamplesLeft > 0");
    if (item.m_SamplesLeft > 0) item.m_SamplesLeft -= count;
}

// Call this once per frame, after the frame's time has been read and moved on, because counting a
// node's last frame removes it. A node of 2 frames goes on the second call.
void CTimestampList::IncrementMp3FrameCount(long frames) {
    check(!m_ItemsList.empty(), __LINE__, "front != m_ItemsList.end()");
    if (m_ItemsList.empty()) return;
    CListItem& item = m_ItemsList.front();
    check(item.m_Mp3FramesOutput < item.m_Mp3Frames, __LINE__, "item.m_Mp3FramesOutput < item.m_Mp3Frames");
    item.m_Mp3FramesOutput += frames;
    check(item.m_Mp3FramesOutput <= item.m_Mp3Frames, __LINE__, "item.m_Mp3FramesOutput <= item.m_Mp3Frames");
    CheckToDeleteFront();
}

void CTimestampList::CheckToDeleteFront() {
    if (m_ItemsList.empty()) return;
    // The test is for equality, so a count that jumps past m_Mp3Frames would leave the node at the
    // front and later frames would go on taking their times from it.
    if (m_ItemsList.front().m_Mp3FramesOutput == m_ItemsList.front().m_Mp3Frames) PopFront();
}

void CTimestampList::PopFront() {
    if (m_ItemsList.empty()) return;
    m_ItemsList.pop_front();
    m_log.LogString("Front Removed.");
}

void CTimestampList::PrintQueueNodes(const char* title) const {
    if (!m_log.IsOpen()) return;  // a dump per frame costs nothing when nobody reads it
    m_log.LogString("BEGIN[%s]", title);
    int n = 1;
    for (const CListItem& item : m_ItemsList) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "Node[%4d]:\n\t m_Start          =%f\n\t m_Stop           =%f\n\t m_Mp3StartTime   =%f\n\t "
                      "m_Samples        =%d\n\t m_SamplesLeft    =%d\n\t m_Mp3Frames      =%d\n\t "
                      "m_Mp3FramesOutput=%d\n\t m_SamplesPrevious=%d\n\t m_SampleNext     =%d",
                      n++, double(item.m_Start) * kSecondsPer100ns, double(item.m_Stop) * kSecondsPer100ns,
                      double(item.m_Mp3StartTime) * kSecondsPer100ns, int(item.m_Samples), int(item.m_SamplesLeft),
                      int(item.m_Mp3Frames), int(item.m_Mp3FramesOutput), int(item.m_SamplesPrevious),
                      int(item.m_SampleNext));
        // The text goes through "%s" so that it is not itself read as a format; snprintf has
        // already cut it to the buffer.
        m_log.LogString("%s", line);
    }
    m_log.LogString("End\n\n");
}

}  // namespace MP3Trans
