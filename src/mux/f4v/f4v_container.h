// CF4VContainerWithMoof: turns FLV tag bodies into a fragmented F4V file: 'ftyp', one movie box
// written at the start with room for everything learnt later, then fragments, each an 'mdat'
// followed by the 'moof' that describes it; no index at the end. Up to three tracks (video 1,
// sound 2, timed AMF0 data 3) learn their sample descriptions from the stream (codec byte, AVC
// decoder configuration, AAC AudioSpecificConfig). Sample durations come from consecutive times;
// H.264 composition offsets are the ones each FLV body carries (the encoder's own, from its
// presentation and decoding times, so they hold whatever the spacing of the times); fragments are
// cut on key frames. Samples go into the file in decoding order, as they come.
//
// Contract
// - One container per output file, owned by the F4V writer front; no lock and no thread: every
//   call comes from the thread that holds the output channel's lock. Calls that write block in
//   the stream's port.
// - The stream is borrowed (SetWriteStream) and must outlive the container's writes. Nothing is
//   written before Initialize, which the front calls with the first chunk; Terminate writes what
//   is held and the last 'moof'. The destructor writes nothing.
// - Boxes already in the file are only ever rewritten in place at the same size: the movie box's
//   durations, track slots, sample descriptions and item list, each 'mdat' header, and the last
//   video duration of a fragment once the next picture's time is known.
// - Results: 0 success; kQInvalidArgument for a chunk or item refused because it would pass a
//   reserve (200 video, 10 sound and 10 data descriptions, a 1024-byte AVC record, a 5-byte
//   AudioSpecificConfig, the item list) or could not be described (media before its decoder
//   configuration); each refusal is logged. Write errors are the stream's (its GetError), and
//   TerminateFragment and Terminate return the final Flush's result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mux/f4v/file_boxes.h"
#include "mux/f4v/fragment_boxes.h"
#include "mux/f4v/movie_box.h"

namespace Quillon_New {

// Media kinds and codec codes the front hands in.
enum : int { kF4VSound = 0, kF4VVideo = 1, kF4VData = 4 };
enum : int { kF4VVideoH263 = 0, kF4VVideoVP6 = 1, kF4VVideoH264 = 3 };
enum : int { kF4VSoundMP3 = 0, kF4VSoundAAC = 1, kF4VSoundNelly = 2, kF4VSoundNelly8k = 3, kF4VSoundNelly16k = 4,
             kF4VSoundSpeex = 5 };
enum : int { kF4VDataAMF0 = 2, kF4VDataAMF3 = 3 };

class CF4VContainerWithMoof {
public:
    CF4VContainerWithMoof();
    virtual ~CF4VContainerWithMoof();
    CF4VContainerWithMoof(const CF4VContainerWithMoof&) = delete;
    CF4VContainerWithMoof& operator=(const CF4VContainerWithMoof&) = delete;

    // Null: 1 and nothing changes; else the stream is kept (not owned): 0.
    uint32_t SetWriteStream(Quillon::IVWriteStream* stream);
    // A non-zero value replaces the stored dimension; used for the video track header when
    // Initialize runs and for every video description made afterwards.
    uint32_t SetVideoSize(uint32_t width, uint32_t height);
    // Writes 'ftyp', the movie box and the first 'mdat' header.
    uint32_t Initialize();
    uint32_t WriteInitialMoovAtom();
    // One FLV tag body (without the tag header) with its time in ms; `flag` carries the AVC or
    // AAC packet type (0 configuration, else media) and is ignored for other codecs.
    uint32_t AddMediaDataChunk(int kind, int codec, const uint8_t* data, uint32_t length, int flag, uint32_t time);
    // One item of the movie's item list, rewritten in place.
    uint32_t AddUntimedMetadata(uint32_t fourcc, const uint8_t* data, uint32_t length);
    uint32_t CreateNextFragment();
    uint32_t TerminateFragment();
    uint32_t Terminate();
    // Whether the video or sound description count (of tracks present) moved since the last call.
    bool HasStsdChangedSinceLastCall();
    // 1 video (200 in use), 2 sound (10), 3 data (10): whether that description table is full.
    bool IsCurrentSampleDescMax(int kind);

    // Ending a file whose stream refused a write, so that it plays up to what fitted. PlanEnding
    // picks the last fragment whose 'mdat' header lies within the first `landed` bytes, keeps of
    // it only the samples that end early enough for the 'moof' describing them to fit as well,
    // and answers the length the file must be cut to; `moofDue` tells whether WriteEnding must
    // then rewrite that 'mdat' header and write the 'moof' at the cut, through the stream, which
    // the caller has set to write there. Nothing else is written afterwards. EndingStart is
    // where the picked fragment begins: a cut there needs nothing written. When the movie box
    // itself did not land whole, the cut keeps only the 'ftyp' before it (or nothing): no box is
    // ever left running past the end of the file.
    uint64_t PlanEnding(uint64_t landed, bool& moofDue);
    void WriteEnding();
    uint64_t EndingStart() const { return m_endingStart; }

    // The container's own face too, though the front does not call them.
    uint32_t InitializeUntimedMetaTrak();
    uint32_t WriteHeader();
    uint32_t UpdateHeader();
    uint32_t parseMetadata() { return 1; }
    uint32_t IsDifferentH264Header(const uint8_t* data, uint32_t length) const;
    uint32_t IsDifferentAACHeader(const uint8_t* data, uint32_t length) const;
    // The sound properties an FLV sound byte gives for a codec code.
    static uint32_t FindSampleRate(int codec, const uint8_t* buf);
    static int FindSampleSize(const uint8_t* buf);
    static int FindMode(int codec, const uint8_t* buf);
    // Rate and channel mode from an AudioSpecificConfig; false (nothing changed) when it does
    // not parse.
    bool FillAACPropsFromASCHeader(const uint8_t* data, uint32_t length);

    // Sound properties: channel mode 3 stereo, 4 mono; bytes per sample 1 or 2; rate in Hz.
    struct AudioOutProps {
        int channelMode = 3;
        int bytesPerSample = 2;
        uint32_t sampleRate = 44100;
    };

private:
    struct MediaEntry {
        int codec = 0;
        std::vector<uint8_t> data;
        uint32_t time = 0;  // start while pending; end once held
        bool key = false;
        FrameType frameType = InvalidFrame;  // H.264 only
        uint32_t offset = 0;                 // H.264 only: the composition offset, ms
    };
    struct Track {
        bool present = false;       // switched on in the movie box
        bool firstChunk = true;
        bool descChanged = false;
        bool firstFlush = true;     // nothing of this track flushed in the current fragment
        int codec = 0;
        uint32_t descIndex = 1;
        uint32_t chunks = 0;        // counted since the last cut
        uint32_t held = 0;
        uint32_t firstTime = 0, lastWritten = 0, lastDuration = 0;
        bool hasPending = false;
        MediaEntry pending;
        std::vector<MediaEntry> list;
    };
    class AutoWriteStreamOpen;

    uint32_t HandleVideoDataPacket(int codec, const uint8_t* payload, uint32_t length, bool key, uint32_t time,
                                   uint32_t offset = 0);
    uint32_t HandleH264VideoPacket(const uint8_t* payload, uint32_t length, int packetType, bool key, uint32_t time,
                                   uint32_t offset);
    uint32_t HandleAudioDataPacket(int codec, const uint8_t* body, uint32_t length, uint32_t time);
    uint32_t HandleAACAudioPacket(const uint8_t* body, uint32_t length, int packetType, uint32_t time);
    uint32_t HandleMetaDataPacket(int kind, const uint8_t* data, uint32_t length, uint32_t time);

    // Switches a track on in the movie box (and 'mvex') and rewrites its slot.
    void MakePresent(MovieBox::Slot slot, Track& track);
    void RewriteSlot(MovieBox::Slot slot);
    bool AddVideoSampleDesc(int codec);
    bool AddAudioSampleDesc(int codec);
    bool AddMetaSampleDesc(int kind);
    // The pending entry moves to the held list ending at `time`, or the track's times start.
    void Store(Track& track, const MediaEntry& entry, bool patching);
    void Cut(Track& track);

    void DumpMediaData();
    void DumpVideoData();
    void DumpAudioData(Track& track, int trackId, TrackFragmentBox& traf);
    void FlushVideoSamplesToTrun(TrackRunBox& trun);
    void WriteVideoSample(MediaEntry& entry, TrackRunBox& trun, uint32_t duration);
    uint32_t UpdateTrackLength(uint64_t duration, uint32_t timeScale, int trackId);
    uint32_t UpdateLastH264PacketDuration(uint32_t duration);
    void WriteMoof();
    uint64_t Position();
    uint32_t Refuse(const char* why);

    Quillon::IVWriteStream* m_pStream = nullptr;  // not owned
    FileTypeBox m_ftyp;
    std::unique_ptr<MovieBox> m_pMoovAtom;
    std::unique_ptr<MediaDataBox> m_pMediaDataAtom;
    std::unique_ptr<MovieFragmentBox> m_pMoofAtom;
    // The fragment written last, kept so a file whose next fragment fails can end with it.
    std::unique_ptr<MediaDataBox> m_pPrevMdat;
    std::unique_ptr<MovieFragmentBox> m_pPrevMoof;
    // What PlanEnding picked.
    MediaDataBox* m_endingMdat = nullptr;
    MovieFragmentBox* m_endingMoof = nullptr;
    uint64_t m_endingCut = 0, m_endingStart = kNoPosition;

    Track m_video, m_audio, m_meta;
    // video
    uint32_t m_keyFrames = 0;
    bool m_patch = false;  // the last written video duration waits for the next picture's time
    uint64_t m_lastDurationPos = kNoPosition;
    std::vector<uint8_t> m_avcConfig;
    bool m_avcConfigSeen = false;
    uint32_t m_width = 320, m_height = 240;
    // sound
    AudioOutProps m_audioOutProps;
    std::vector<uint8_t> m_asc;
    bool m_ascSeen = false;

    uint32_t m_moofSequence = 0;
    bool m_terminating = false;
    int m_lastVideoDescs = 0, m_lastAudioDescs = 0;
};

}  // namespace Quillon_New
