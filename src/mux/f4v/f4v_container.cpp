// The fragmented F4V container: chunk intake, sample descriptions learnt from the stream, held
// samples and their flushes, H.264 composition offsets, fragment cuts and in-place rewrites.
#include "mux/f4v/f4v_container.h"

#include <algorithm>
#include <cmath>

#include "base/system/assertion.h"
#include "mux/asc_parser.h"
#include "mux/f4v/h264_frame_type.h"

namespace Quillon_New {

namespace {

// Handler names. Each is written into the 'hdlr' of its track when the track's first chunk
// arrives; the 'mdia' reserve absorbs their different lengths.
constexpr const char* kHandlerAVC = "AVC Handler";
constexpr const char* kHandlerVP6 = "Brix";
constexpr const char* kHandlerH263 = "Baseline H263 Handler";
constexpr const char* kHandlerMP3 = "MP3 Sound Media Handler";
constexpr const char* kHandlerNelly = "FLV Speech Handler";
constexpr const char* kHandlerSpeex = "Speex Handler";
constexpr const char* kHandlerAAC = "Advanced Audio Coding Sound Handler";
constexpr const char* kHandlerData = "Timed Metadata Handler";

// Per-sample flag words; WriteVideoSample picks one of the two for each entry of a video run.
constexpr uint32_t kSyncSample = 0x02000000, kNonSyncSample = 0x01010000;
// Three letters of five bits, with a = 1: e, n, g are 5, 14 and 7, so 5 << 10 | 14 << 5 | 7 =
// 0x15C7.
constexpr uint16_t kLanguageEng = 0x15C7;
// One tick is a millisecond, so chunk times go into the tables unscaled.
constexpr uint32_t kTimeScale = 1000;

// b - a, or 0 when time runs backwards.
uint32_t span(uint32_t a, uint32_t b) { return b > a ? b - a : 0; }

// A track's length from its first time to the end of a sample starting at `start`.
uint64_t trackLength(uint32_t first, uint32_t start, uint32_t duration) {
    // The sum is made in 64 bits so that a start near 2^32 does not wrap before the subtraction.
    const uint64_t end = uint64_t(start) + duration;
    return end > first ? end - first : 0;
}

}  // namespace

// Opens a closed stream for the scope of one writing operation and closes it again.
class CF4VContainerWithMoof::AutoWriteStreamOpen {
public:
    explicit AutoWriteStreamOpen(Quillon::IVWriteStream* stream) : m_stream(stream) {
        // Guards nest freely: the outermost finds the stream closed and opens it, the inner ones
        // find it open and leave it alone, so it is closed once, at the end of the whole
        // operation. A failed open leaves m_opened false and nothing to close.
        if (m_stream && !m_stream->isOpen()) m_opened = m_stream->open() == 0;
    }
    ~AutoWriteStreamOpen() {
        if (m_opened) m_stream->close();
    }
    AutoWriteStreamOpen(const AutoWriteStreamOpen&) = delete;
    AutoWriteStreamOpen& operator=(const AutoWriteStreamOpen&) = delete;

private:
    Quillon::IVWriteStream* m_stream;
    bool m_opened = false;
};

CF4VContainerWithMoof::CF4VContainerWithMoof()
    : m_ftyp(FourCC("f4v "), 0), m_pMoovAtom(std::make_unique<MovieBox>()) {
    m_ftyp.AddCompatibleBrand(FourCC("isom"));
    m_ftyp.AddCompatibleBrand(FourCC("mp42"));
    m_ftyp.AddCompatibleBrand(FourCC("m4v "));
    m_pMoovAtom->enableMvex(true);
    m_pMoovAtom->enableUdta(true);
    CreateNextFragment();  // no stream yet: the first 'mdat' and 'moof' exist in memory only
}

CF4VContainerWithMoof::~CF4VContainerWithMoof() = default;

uint32_t CF4VContainerWithMoof::SetWriteStream(Quillon::IVWriteStream* stream) {
    if (!stream) return 1;
    m_pStream = stream;
    return 0;
}

// A zero keeps the value in place. Track headers take the size in WriteInitialMoovAtom and sample
// entries take it when they are added, so it has to be set before Initialize to reach both.
uint32_t CF4VContainerWithMoof::SetVideoSize(uint32_t width, uint32_t height) {
    if (width) m_width = width;
    if (height) m_height = height;
    return 0;
}

// `why` names the rule that had to hold, not what went wrong.
uint32_t CF4VContainerWithMoof::Refuse(const char* why) {
    WriteToLog(__FILE__, __LINE__, why);
    return Quillon::kQInvalidArgument;
}

uint64_t CF4VContainerWithMoof::Position() {
    unsigned long long at = 0;
    if (m_pStream) m_pStream->GetPos(&at);
    return at;
}

// The order is the layout of the file: 'ftyp', the movie box, then the header of the first 'mdat',
// behind which samples are appended. The outer guard keeps the stream open across all three.
uint32_t CF4VContainerWithMoof::Initialize() {
    AutoWriteStreamOpen guard(m_pStream);
    m_ftyp.DumpBox(m_pStream);
    WriteInitialMoovAtom();
    m_pMediaDataAtom->DumpBox(m_pStream);
    return 0;
}

uint32_t CF4VContainerWithMoof::WriteInitialMoovAtom() {
    MovieBox& moov = *m_pMoovAtom;
    moov.mvhd.setDuration(0, kTimeScale);
    struct Setup {
        MovieBox::Slot slot;
        uint32_t trackId;
        uint16_t volume;
        uint32_t width, height;
        uint32_t handlerType;
        const char* handlerName;
        int mediaHeader;
        SampleDescKind kind;
    } setups[] = {
        {MovieBox::kVideo, 1, 0, m_width, m_height, FourCC("vide"), kHandlerAVC, kVideoMediaHeader, sampleDescVideo},
        {MovieBox::kAudio, 2, 0x0100, 0, 0, FourCC("soun"), kHandlerMP3, kSoundMediaHeader, sampleDescAudio},
        {MovieBox::kMeta, 3, 0, 0, 0, 0, kHandlerData, kNullMediaHeader, sampleDescMeta},
    };
    for (const Setup& s : setups) {
        TrackBox& track = moov.track(s.slot);
        track.tkhd.setFlags(1);
        // UpdateTrackLength finds the slot as the track id minus 1, so the ids 1, 2, 3 must follow
        // the order of the slots.
        track.tkhd.trackId = s.trackId;
        track.tkhd.volume = s.volume;
        track.tkhd.width = s.width;
        track.tkhd.height = s.height;
        track.tkhd.setDuration(0);
        track.mdia.mdhd.setDuration(0, kTimeScale);
        track.mdia.mdhd.setLanguage(kLanguageEng);
        track.mdia.hdlr.handlerType = s.handlerType;
        track.mdia.hdlr.setName(s.handlerName);
        track.mdia.minf.mediaHeaderKind = s.mediaHeader;
        track.stsd().setSampleDescType(s.kind);
    }
    // The video slot was sized with these tables; no written track carries them.
    moov.track(MovieBox::kVideo).stbl().enableCtts(false);
    moov.track(MovieBox::kVideo).stbl().enableStss(false);
    moov.ilst().SetMaxNumOfEntries(10);
    AutoWriteStreamOpen guard(m_pStream);
    moov.DumpBox(m_pStream);
    return 0;
}

uint32_t CF4VContainerWithMoof::InitializeUntimedMetaTrak() {
    m_pMoovAtom->ilst().SetMaxNumOfEntries(10);
    return 0;
}

uint32_t CF4VContainerWithMoof::WriteHeader() {
    if (!m_pStream) return Quillon::kQReadWriteFailed;
    AutoWriteStreamOpen guard(m_pStream);
    // Unlike UpdateHeader, this writes a movie box at the current position and makes that its
    // remembered start.
    m_pMoovAtom->DumpBox(m_pStream);
    return 0;
}

uint32_t CF4VContainerWithMoof::UpdateHeader() {
    if (!m_pStream) return Quillon::kQReadWriteFailed;
    AutoWriteStreamOpen guard(m_pStream);
    m_pMoovAtom->UpdateDumpedBox(m_pStream);
    for (Track* t : {&m_video, &m_audio, &m_meta})
        if (t->present) t->chunks = 0;
    return 0;
}

// Strips the FLV codec bytes from video and passes the rest to the handler of the track: 2 bytes
// go for VP6, 1 for H.263, 5 for H.264, while the sound handlers strip their own. A chunk too
// short for these bytes is dropped with result 0 and is not counted. A handler's error is passed
// up, and that chunk is not counted either.
uint32_t CF4VContainerWithMoof::AddMediaDataChunk(int kind, int codec, const uint8_t* data, uint32_t length, int flag,
                                                  uint32_t time) {
    if (!data) length = 0;
    uint32_t result = 0;
    switch (kind) {
        case kF4VVideo: {
            // FLV frame type 1: a key frame.
            const bool key = length && (data[0] >> 4) == 1;
            if (codec == kF4VVideoVP6) {
                if (length < 2) return 0;
                result = HandleVideoDataPacket(codec, data + 2, length - 2, key, time);
            } else if (codec == kF4VVideoH263) {
                if (length == 0) return 0;
                result = HandleVideoDataPacket(codec, data + 1, length - 1, key, time);
            } else if (codec == kF4VVideoH264) {
                if (length <= 4) return 0;
                // The composition time: signed 24 bits; none reaches before its decoding time.
                const int32_t cts = int32_t(uint32_t(data[2]) << 24 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 8) >> 8;
                // Shifting the bytes to the top and back down extends the sign: 00 00 50 gives 80,
                // FF FF D8 gives -40 and becomes 0.
                result = HandleH264VideoPacket(data + 5, length - 5, flag, key, time, uint32_t(std::max(cts, 0)));
            } else {
                WriteToLog(__FILE__, __LINE__, "false");
            }
            if (result) return result;
            // Counted after the handler, so when the handler cuts, the count starts again with
            // this chunk as 1.
            ++m_video.chunks;
            return 0;
        }
        case kF4VSound:
            if (codec == kF4VSoundAAC) {
                if (length < 2) return 0;
                result = HandleAACAudioPacket(data, length, flag, time);
            } else if (codec == kF4VSoundMP3 || (codec >= kF4VSoundNelly && codec <= kF4VSoundSpeex)) {
                if (length == 0) return 0;
                result = HandleAudioDataPacket(codec, data, length, time);
            } else {
                WriteToLog(__FILE__, __LINE__, "false");
            }
            if (result) return result;
            ++m_audio.chunks;
            return 0;
        case kF4VData:
            result = HandleMetaDataPacket(kF4VDataAMF0, data, length, time);
            if (result) return result;
            ++m_meta.chunks;
            return 0;
        default: return 0;
    }
}

void CF4VContainerWithMoof::RewriteSlot(MovieBox::Slot slot) {
    AutoWriteStreamOpen guard(m_pStream);
    switch (slot) {
        case MovieBox::kVideo: m_pMoovAtom->UpdateDumpedVideoTrackBox(m_pStream); break;
        case MovieBox::kAudio: m_pMoovAtom->UpdateDumpedAudioTrackBox(m_pStream); break;
        case MovieBox::kMeta: m_pMoovAtom->UpdateDumpedMetaTrackBox(m_pStream); break;
    }
}

// The rewrite at the end carries the handler name into the file, so callers that change the name
// do so before calling this.
void CF4VContainerWithMoof::MakePresent(MovieBox::Slot slot, Track& track) {
    track.present = true;
    switch (slot) {
        case MovieBox::kVideo: m_pMoovAtom->enableVideo(true); break;
        case MovieBox::kAudio: m_pMoovAtom->enableAudio(true); break;
        case MovieBox::kMeta: m_pMoovAtom->enableMeta(true); break;
    }
    RewriteSlot(slot);
}

// Uses m_avcConfig for H.264, so the record must be stored before the call. A full table gives
// false; callers test for that beforehand and ignore the result.
bool CF4VContainerWithMoof::AddVideoSampleDesc(int codec) {
    SampleDescriptionBox& stsd = m_pMoovAtom->track(MovieBox::kVideo).stsd();
    const int index = stsd.addNewVideoSampleDesc();
    if (index < 0) return false;
    VideoSampleDescBox& entry = stsd.videoEntry(index);
    entry.width = static_cast<uint16_t>(m_width);
    entry.height = static_cast<uint16_t>(m_height);
    entry.dataReferenceIndex = 1;
    if (codec == kF4VVideoVP6) {
        entry.setType(FourCC("VP6F"));
        entry.setCompressorName("Brix Coding");
    } else if (codec == kF4VVideoH263) {
        entry.setType(FourCC("H263"));
        entry.setCompressorName("Sorenson H263");
    } else {
        entry.setType(FourCC("avc1"));
        entry.setCompressorName("AVC Coding");
        entry.avcC().setConfigBuffer(m_avcConfig.data(), m_avcConfig.size());
        entry.setAVCPresent(true);
    }
    AutoWriteStreamOpen guard(m_pStream);
    stsd.UpdateDumpedBox(m_pStream, false);
    return true;
}

bool CF4VContainerWithMoof::AddAudioSampleDesc(int codec) {
    SampleDescriptionBox& stsd = m_pMoovAtom->track(MovieBox::kAudio).stsd();
    const int index = stsd.addNewAudioSampleDesc();
    if (index < 0) return false;
    AudioSampleDescBox& entry = stsd.audioEntry(index);
    static const uint32_t kTypes[] = {FourCC(".mp3"), FourCC("mp4a"), FourCC("nmos"), FourCC("nmos"),
                                      FourCC("nmos"), FourCC("spex")};
    // The codec number is the index, so the table must keep the order of the kF4VSound values; the
    // intake lets no other codec through to here.
    entry.setType(kTypes[codec]);
    // FindMode and FillAACPropsFromASCHeader use 4 for one channel and 3 for two.
    entry.channelCount = m_audioOutProps.channelMode == 4 ? 1 : 2;
    entry.sampleSize = codec == kF4VSoundAAC || m_audioOutProps.bytesPerSample != 1 ? 16 : 8;
    entry.sampleRate = m_audioOutProps.sampleRate;
    entry.dataReferenceIndex = 1;
    if (codec == kF4VSoundAAC) {
        // The configuration was checked against the descriptor's room before anything changed.
        entry.esds().es.decoderConfig.specificInfo.setSpecificInfo(m_asc.data(), m_asc.size());
        entry.setESDSPresent(true);
    }
    AutoWriteStreamOpen guard(m_pStream);
    stsd.UpdateDumpedBox(m_pStream, false);
    return true;
}

bool CF4VContainerWithMoof::AddMetaSampleDesc(int kind) {
    SampleDescriptionBox& stsd = m_pMoovAtom->track(MovieBox::kMeta).stsd();
    const int index = stsd.addNewMetaSampleDesc();
    if (index < 0) return false;
    MetaSampleDescBox& entry = stsd.metaEntry(index);
    if (kind == kF4VDataAMF0)
        entry.setType(FourCC("amf0"));
    else if (kind == kF4VDataAMF3)
        entry.setType(FourCC("amf3"));
    else
        WriteToLog(__FILE__, __LINE__, "false");
    entry.dataReferenceIndex = 1;
    AutoWriteStreamOpen guard(m_pStream);
    stsd.UpdateDumpedBox(m_pStream, false);
    return true;
}

// A sample's duration is known only when the next one arrives, so the newest sample waits in
// `pending`. When the next comes, `pending.time` is changed from its start to its end and the
// sample moves to the list. For times 0, 40, 80 the list then holds the ends 40 and 80, and the
// sample of 80 is pending with lastDuration 40.
void CF4VContainerWithMoof::Store(Track& track, const MediaEntry& entry, bool patching) {
    if (track.hasPending && !patching) {
        track.lastDuration = span(track.pending.time, entry.time);
        track.pending.time = entry.time;  // from now on its end
        track.list.push_back(std::move(track.pending));
    } else {
        // After a flush that wrote the pending sample too, the track goes on: firstTime must stay,
        // or the track length would be measured from the middle.
        if (!patching) track.firstTime = entry.time;
        track.lastDuration = 0;
        track.firstChunk = false;
        track.lastWritten = entry.time;
    }
    track.pending = entry;
    track.hasPending = true;
    ++track.held;
}

// CreateNextFragment has to run before descIndex moves on, because it flushes samples that still
// belong to the old description. While descChanged is set for video, it also lets the pending
// video sample out. Only after that may the next fragment get the new index.
void CF4VContainerWithMoof::Cut(Track& track) {
    if (&track == &m_video) m_keyFrames = 0;
    if (track.chunks) CreateNextFragment();
    track.chunks = 0;
    if (track.descChanged) {
        ++track.descIndex;
        track.descChanged = false;
    }
}

uint32_t CF4VContainerWithMoof::HandleH264VideoPacket(const uint8_t* payload, uint32_t length, int packetType,
                                                      bool key, uint32_t time, uint32_t offset) {
    if (length == 0) return 0;
    if (packetType != 0) {
        // A picture makes the next configuration record count again.
        m_avcConfigSeen = false;
        return HandleVideoDataPacket(kF4VVideoH264, payload, length, key, time, offset);
    }
    if (m_avcConfigSeen) return 0;  // repeated with no picture in between
    if (length > AVCConfigurationBox::kMaxRecord) return Refuse("AVC configuration record within 1024 bytes");
    bool changed = true;
    // The track's first record is no change, so it cuts nothing. A record equal to the stored one
    // needs no new description. Otherwise `changed` stays true, also when the track held another
    // codec until now.
    if (m_video.codec == kF4VVideoH264 || m_video.firstChunk) {
        if (!m_video.present)
            changed = false;
        else if (!IsDifferentH264Header(payload, length)) {
            m_avcConfigSeen = true;
            return 0;
        }
    }
    SampleDescriptionBox& stsd = m_pMoovAtom->track(MovieBox::kVideo).stsd();
    // Tested before state changes, so a refused record leaves the track as it was.
    if (stsd.getCurrentVideoSampleDesc() >= SampleDescriptionBox::kMaxVideo)
        return Refuse("video sample descriptions within their reserve");
    m_avcConfigSeen = true;
    if (!m_video.present) {
        m_pMoovAtom->track(MovieBox::kVideo).mdia.hdlr.setName(kHandlerAVC);
        MakePresent(MovieBox::kVideo, m_video);
    }
    // Only noted here; the cut waits for the next picture, whose handler then ends the old
    // fragment.
    if (changed) m_video.descChanged = true;
    m_avcConfig.assign(payload, payload + length);
    AddVideoSampleDesc(kF4VVideoH264);
    m_video.codec = kF4VVideoH264;
    return 0;
}

uint32_t CF4VContainerWithMoof::HandleVideoDataPacket(int codec, const uint8_t* payload, uint32_t length, bool key,
                                                      uint32_t time, uint32_t offset) {
    FrameType type = InvalidFrame;
    if (codec == kF4VVideoVP6 || codec == kF4VVideoH263) {
        const bool change = m_video.present && codec != m_video.codec;
        if (!m_video.present || change) {
            if (m_pMoovAtom->track(MovieBox::kVideo).stsd().getCurrentVideoSampleDesc() >= SampleDescriptionBox::kMaxVideo)
                return Refuse("video sample descriptions within their reserve");
            if (!m_video.present) {
                m_pMoovAtom->track(MovieBox::kVideo).mdia.hdlr.setName(codec == kF4VVideoVP6 ? kHandlerVP6 : kHandlerH263);
                MakePresent(MovieBox::kVideo, m_video);
            }
            if (change) m_video.descChanged = true;
            AddVideoSampleDesc(codec);
            m_video.codec = codec;
        }
        // Flushes once ten samples were stored since the last flush. The newest stays pending
        // unless a new description is due, so the first ten samples give nine written ones.
        if (m_video.held > 9) DumpMediaData();
    } else {
        // Pictures that no description announces could not be decoded from the file.
        if (!m_video.present) return Refuse("H.264 pictures after their decoder configuration");
        type = FindFrameType(payload, length);
        if (type == InvalidFrame) {
            WriteToLog(__FILE__, __LINE__, "frameType!=InvalidFrame");
            return 0;
        }
        // A B picture does not trigger this flush, so more than ten samples can be held until
        // another kind of picture comes.
        if (m_video.held > 9 && type != BFrame) DumpMediaData();
    }

    // The 21st key frame after the fragment's first video flush, or a new description, cuts.
    if ((key && !m_video.firstFlush && ++m_keyFrames > 20) || m_video.descChanged) Cut(m_video);

    // Read after the cut, because the cut may flush the pending sample and set m_patch.
    const bool patching = m_patch;
    // That sample went out with the duration of the one before it as a stopgap. Now its real
    // length is known: flushed with start 80 and duration 40, then followed by a picture at 130,
    // it is corrected to 50.
    if (patching) UpdateLastH264PacketDuration(span(m_video.lastWritten, time));
    MediaEntry entry;
    entry.codec = codec;
    entry.data.assign(payload, payload + length);
    entry.time = time;
    entry.key = key;
    entry.frameType = type;
    entry.offset = offset;
    Store(m_video, entry, patching);
    m_patch = false;
    return 0;
}

// `body` includes the two leading bytes; the intake ensures at least that many, so `length - 2`
// cannot wrap.
uint32_t CF4VContainerWithMoof::HandleAACAudioPacket(const uint8_t* body, uint32_t length, int packetType,
                                                     uint32_t time) {
    const uint8_t* payload = body + 2;
    const uint32_t size = length - 2;
    if (size == 0) return 0;
    if (packetType != 0) {
        m_ascSeen = false;
        return HandleAudioDataPacket(kF4VSoundAAC, body, length, time);
    }
    if (m_ascSeen) return 0;
    // A configuration the descriptor cannot hold would leave a track no decoder could set up.
    if (size > DecoderSpecificInfo::MAX_ASC_CONFIG_LENGTH) return Refuse("MAX_ASC_CONFIG_LENGTH >= len");
    bool changed = true;
    if (m_audio.codec == kF4VSoundAAC || m_audio.firstChunk) {
        if (!m_audio.present)
            changed = false;
        else if (!IsDifferentAACHeader(payload, size)) {
            m_ascSeen = true;
            return 0;
        }
    }
    SampleDescriptionBox& stsd = m_pMoovAtom->track(MovieBox::kAudio).stsd();
    if (stsd.getCurrentAudioSampleDesc() >= SampleDescriptionBox::kMaxAudio)
        return Refuse("sound sample descriptions within their reserve");
    m_ascSeen = true;
    FillAACPropsFromASCHeader(payload, size);
    if (!m_audio.present) {
        m_pMoovAtom->track(MovieBox::kAudio).mdia.hdlr.setName(kHandlerAAC);
        MakePresent(MovieBox::kAudio, m_audio);
    }
    if (changed) m_audio.descChanged = true;
    m_asc.assign(payload, payload + size);
    AddAudioSampleDesc(kF4VSoundAAC);
    m_audio.codec = kF4VSoundAAC;
    return 0;
}

uint32_t CF4VContainerWithMoof::HandleAudioDataPacket(int codec, const uint8_t* body, uint32_t length, uint32_t time) {
    const uint32_t skip = codec == kF4VSoundAAC ? 2 : 1;
    if (codec == kF4VSoundAAC) {
        if (!m_audio.present) return Refuse("AAC frames after their AudioSpecificConfig");
    } else {
        const bool change = m_audio.present && codec != m_audio.codec;
        if (!m_audio.present || change) {
            if (m_pMoovAtom->track(MovieBox::kAudio).stsd().getCurrentAudioSampleDesc() >= SampleDescriptionBox::kMaxAudio)
                return Refuse("sound sample descriptions within their reserve");
            // The first byte carries rate, size and channels for these codecs; they must be known
            // before AddAudioSampleDesc uses them.
            m_audioOutProps.sampleRate = FindSampleRate(codec, body);
            m_audioOutProps.channelMode = FindMode(codec, body);
            m_audioOutProps.bytesPerSample = FindSampleSize(body);
            if (!m_audio.present) {
                const char* name = codec == kF4VSoundMP3 ? kHandlerMP3 : codec == kF4VSoundSpeex ? kHandlerSpeex : kHandlerNelly;
                m_pMoovAtom->track(MovieBox::kAudio).mdia.hdlr.setName(name);
                MakePresent(MovieBox::kAudio, m_audio);
            }
            if (change) m_audio.descChanged = true;
            AddAudioSampleDesc(codec);
            m_audio.codec = codec;
        }
    }
    MediaEntry entry;
    entry.codec = codec;
    entry.data.assign(body + skip, body + length);
    entry.time = time;
    // Stored before any cut, unlike video: the arrival of this sample completes the pending one,
    // which then goes out under the old description with its exact duration. The new sample stays
    // pending for the next fragment, so sound needs no later correction.
    Store(m_audio, entry, false);
    // With a video track, sound goes out when video flushes or cuts. Alone, it flushes at 20
    // stored samples and cuts once 2000 chunks were counted.
    if (!m_video.present) {
        if (m_audio.held > 19) DumpMediaData();
        if (m_audio.chunks > 1999) Cut(m_audio);
    }
    if (m_audio.descChanged) Cut(m_audio);
    return 0;
}

// Held data samples wait until video, sound, a cut or Terminate causes a flush; they have no count
// limit of their own.
uint32_t CF4VContainerWithMoof::HandleMetaDataPacket(int kind, const uint8_t* data, uint32_t length, uint32_t time) {
    if (length == 0) return 0;
    const bool change = m_meta.present && kind != m_meta.codec;
    if (!m_meta.present || change) {
        if (m_pMoovAtom->track(MovieBox::kMeta).stsd().getCurrentMetaSampleDesc() >= SampleDescriptionBox::kMaxMeta)
            return Refuse("data sample descriptions within their reserve");
        if (!m_meta.present) MakePresent(MovieBox::kMeta, m_meta);
        if (change) m_meta.descChanged = true;
        AddMetaSampleDesc(kind);
    }
    m_meta.codec = kind;
    MediaEntry entry;
    entry.codec = kind;
    entry.data.assign(data, data + length);
    entry.time = time;
    Store(m_meta, entry, false);
    if (m_meta.descChanged) Cut(m_meta);
    return 0;
}

// Appends the waiting samples of the three tracks to the open 'mdat' and records them as runs in
// the 'moof', which is still only in memory. It may run many times per fragment, and a track with
// samples due gets a new run each time.
void CF4VContainerWithMoof::DumpMediaData() {
    if (!m_pMoofAtom) WriteToLog(__FILE__, __LINE__, "m_pMoofAtom");
    if (!m_pMediaDataAtom) {
        WriteToLog(__FILE__, __LINE__, "m_pMediaDataAtom");
        return;
    }
    if (!m_pMoofAtom) return;
    AutoWriteStreamOpen guard(m_pStream);
    const uint64_t base = m_pMediaDataAtom->GetBaseDataOffset();
    // At the end, and for video before a new description, the pending sample goes out as well.
    const bool videoDue = !m_video.list.empty() || ((m_terminating || m_video.descChanged) && m_video.hasPending);
    const bool audioDue = !m_audio.list.empty() || (m_terminating && m_audio.hasPending);
    const bool metaDue = !m_meta.list.empty() || (m_terminating && m_meta.hasPending);
    MovieFragmentBox& moof = *m_pMoofAtom;
    struct {
        bool due;
        Track& track;
        TrackFragmentBox& traf;
        bool& present;
    } tracks[] = {{videoDue, m_video, moof.video, moof.videoPresent},
                  {audioDue, m_audio, moof.audio, moof.audioPresent},
                  {metaDue, m_meta, moof.meta, moof.metaPresent}};
    for (auto& t : tracks) {
        // Done once per track and fragment. The description index is fixed with the first flush,
        // which is why a new description needs a new fragment.
        if (!t.due || !t.track.firstFlush) continue;
        t.track.firstFlush = false;
        t.present = true;
        t.traf.tfhd.setFlags(t.traf.tfhd.flags() | kTfhdBaseDataOffset | kTfhdSampleDescriptionIndex);
        t.traf.tfhd.baseDataOffset = base;
        t.traf.tfhd.sampleDescriptionIndex = t.track.descIndex;
    }
    if (videoDue) DumpVideoData();
    if (audioDue) DumpAudioData(m_audio, 2, moof.audio);
    if (metaDue) DumpAudioData(m_meta, 3, moof.meta);
}

void CF4VContainerWithMoof::WriteVideoSample(MediaEntry& entry, TrackRunBox& trun, uint32_t duration) {
    // An IDR picture (or a key frame of another codec) is a sync sample.
    const bool sync = entry.codec == kF4VVideoH264 ? entry.frameType == IFrame : entry.key;
    m_pMediaDataAtom->WriteMediaData(m_pStream, entry.data.data(), entry.data.size(), 0);
    trun.addSample(duration, static_cast<uint32_t>(entry.data.size()), sync ? kSyncSample : kNonSyncSample, entry.offset);
    // Swapping with an empty vector gives the memory back at once; clear would keep the capacity.
    std::vector<uint8_t>().swap(entry.data);
}

// No successor has given this sample an end, so it takes the duration of the one before it.
// HandleVideoDataPacket corrects that when another picture comes.
void CF4VContainerWithMoof::FlushVideoSamplesToTrun(TrackRunBox& trun) {
    Track& v = m_video;
    if (v.hasPending) {
        v.lastWritten = v.pending.time;
        WriteVideoSample(v.pending, trun, v.lastDuration);
        v.hasPending = false;
    }
    UpdateTrackLength(trackLength(v.firstTime, v.lastWritten, v.lastDuration), kTimeScale, 1);
}

void CF4VContainerWithMoof::DumpVideoData() {
    Track& v = m_video;
    // v.codec may already name the new codec while samples of the old one are flushed, so the
    // codec is taken from the first sample to be written.
    const int codec = !v.list.empty() ? v.list.front().codec : v.hasPending ? v.pending.codec : v.codec;
    // H.264 runs alone carry composition offsets, the extra bit 0x000800.
    TrackRunBox& trun = *m_pMoofAtom->video.AddNewTRun(codec == kF4VVideoH264 ? 0x000F01 : 0x000701);
    // Offsets count from the base set in 'tfhd': at position 5000 with base 1200 the run gets
    // 3800.
    trun.dataOffset = static_cast<int32_t>(Position() - m_pMediaDataAtom->GetBaseDataOffset());
    for (MediaEntry& entry : v.list) {
        // entry.time is an end by now. With lastWritten 0 and the ends 40 and 80, both durations
        // are 40.
        const uint32_t end = entry.time;
        WriteVideoSample(entry, trun, span(v.lastWritten, end));
        v.lastWritten = end;
    }
    UpdateTrackLength(span(v.firstTime, v.lastWritten), kTimeScale, 1);
    v.list.clear();
    if (m_terminating || v.descChanged) {
        FlushVideoSamplesToTrun(trun);
        // Tells the next picture that the last duration written is provisional.
        m_patch = true;
    }
    v.held = 0;
}

// Serves sound and data. Durations come out as in DumpVideoData, but the pending sample is written
// only when terminating, and then with lastDuration, since no later sample will give it an end.
void CF4VContainerWithMoof::DumpAudioData(Track& track, int trackId, TrackFragmentBox& traf) {
    TrackRunBox& trun = *traf.AddNewTRun(0x000301);
    trun.dataOffset = static_cast<int32_t>(Position() - m_pMediaDataAtom->GetBaseDataOffset());
    for (MediaEntry& entry : track.list) {
        m_pMediaDataAtom->WriteMediaData(m_pStream, entry.data.data(), entry.data.size(), 0);
        trun.addSample(span(track.lastWritten, entry.time), static_cast<uint32_t>(entry.data.size()), 0, 0);
        track.lastWritten = entry.time;
    }
    UpdateTrackLength(span(track.firstTime, track.lastWritten), kTimeScale, trackId);
    track.list.clear();
    if (m_terminating && track.hasPending) {
        track.lastWritten = track.pending.time;
        m_pMediaDataAtom->WriteMediaData(m_pStream, track.pending.data.data(), track.pending.data.size(), 0);
        trun.addSample(track.lastDuration, static_cast<uint32_t>(track.pending.data.size()), 0, 0);
        std::vector<uint8_t>().swap(track.pending.data);
        track.hasPending = false;
        UpdateTrackLength(trackLength(track.firstTime, track.lastWritten, track.lastDuration), kTimeScale, trackId);
    }
    track.held = 0;
}

// Called after each dump, so the headers in the file keep up with the samples. The movie's length
// is raised only if this track is now longer, while the track's own fields are set each time.
// Returns 1 for done, 0 for a bad track id or scale.
uint32_t CF4VContainerWithMoof::UpdateTrackLength(uint64_t duration, uint32_t timeScale, int trackId) {
    if (trackId < 1 || trackId > 3 || timeScale == 0) return 0;
    MovieBox& moov = *m_pMoovAtom;
    TrackBox& track = moov.track(static_cast<MovieBox::Slot>(trackId - 1));
    const uint32_t movieScale = moov.mvhd.getTimeScale();
    const double seconds = double(duration) / timeScale;
    // In this container both scales are 1000, so the count is taken over as it is.
    const uint64_t inMovieScale = timeScale == movieScale ? duration : uint64_t(std::floor(seconds)) * movieScale;
    AutoWriteStreamOpen guard(m_pStream);
    if (movieScale && seconds > double(moov.mvhd.getDuration()) / movieScale) {
        moov.mvhd.setDuration(double(inMovieScale), movieScale);
        moov.mvhd.UpdateDuration(m_pStream);
    }
    track.mdia.mdhd.setDuration(double(duration), timeScale);
    track.mdia.mdhd.UpdateDuration(m_pStream);
    track.tkhd.setDuration(inMovieScale);
    track.tkhd.UpdateDuration(m_pStream);
    return 1;
}

// Overwrites four bytes in a 'moof' already in the file, for video of any codec, and goes back to
// the append position. Without a remembered place it does nothing and returns 0.
uint32_t CF4VContainerWithMoof::UpdateLastH264PacketDuration(uint32_t duration) {
    if (m_lastDurationPos == kNoPosition || !m_pStream) return 0;
    AutoWriteStreamOpen guard(m_pStream);
    const uint64_t back = Position();
    m_pStream->SetPos(m_lastDurationPos);
    BoxWriter(m_pStream).u32(duration);
    m_pStream->SetPos(back);
    // The copy kept of that fragment says the same, should the file have to end with it.
    if (m_pPrevMoof && !m_pPrevMoof->video.runs().empty()) m_pPrevMoof->video.runs().back()->SetLastDuration(duration);
    return 1;
}

// Finds where a file of which only `landed` bytes arrived can end and still be readable, and
// returns that length. With moofDue set, WriteEnding must then write the shortened 'moof' there.
// Samples are removed from that fragment's 'moof' in memory, so afterwards it no longer describes
// all the data it had.
uint64_t CF4VContainerWithMoof::PlanEnding(uint64_t landed, bool& moofDue) {
    moofDue = false;
    m_endingMdat = nullptr;
    m_endingMoof = nullptr;
    // Newest first: if the open fragment began within what landed, the one before it lies complete
    // and needs no cut.
    const std::pair<MediaDataBox*, MovieFragmentBox*> fragments[] = {{m_pMediaDataAtom.get(), m_pMoofAtom.get()},
                                                                     {m_pPrevMdat.get(), m_pPrevMoof.get()}};
    for (const auto& [mdat, moof] : fragments) {
        if (!mdat || !moof || mdat->filePosition() == kNoPosition || landed < mdat->filePosition()) continue;
        m_endingStart = mdat->filePosition();
        const uint64_t dataStart = mdat->GetBaseDataOffset();
        if (landed < dataStart) return m_endingStart;
        std::vector<uint64_t> ends;
        const std::pair<bool, TrackFragmentBox*> trafs[] = {
            {moof->videoPresent, &moof->video}, {moof->audioPresent, &moof->audio}, {moof->metaPresent, &moof->meta}};
        for (const auto& [present, traf] : trafs) {
            if (!present) continue;
            for (const auto& run : traf->runs()) {
                uint64_t at = traf->tfhd.baseDataOffset + uint64_t(int64_t(run->dataOffset));
                for (const TrackRunBox::Sample& sample : run->samples()) ends.push_back(at += sample.size);
            }
        }
        // The tracks' runs lie interleaved in the 'mdat', so the sample ends have to be put in
        // file order.
        std::sort(ends.begin(), ends.end());
        // The most samples that fit together with the 'moof' that describes them; the 'moof'
        // only shrinks as samples go, so the search only ever moves down.
        size_t kept = size_t(std::upper_bound(ends.begin(), ends.end(), landed) - ends.begin());
        // With landed 1000, ends 300, 600, 900 and a 'moof' of 200, three samples would need 1100,
        // so the count falls to two; 600 plus the smaller 'moof' then fits. Counting the 'moof' in
        // means the ending needs no room beyond what already landed.
        for (;;) {
            const uint64_t end = kept ? ends[kept - 1] : dataStart;
            moof->videoPresent = moof->videoPresent && moof->video.KeepSamplesEndingBy(end);
            moof->audioPresent = moof->audioPresent && moof->audio.KeepSamplesEndingBy(end);
            moof->metaPresent = moof->metaPresent && moof->meta.KeepSamplesEndingBy(end);
            const uint64_t size = moof->TotalSize();
            if (kept == 0 || end + size <= landed) break;
            while (kept > 0 && ends[kept - 1] + size > landed) --kept;
        }
        // No sample fits together with its description, so the file ends before this fragment.
        if (kept == 0) return m_endingStart;
        m_endingMdat = mdat;
        m_endingMoof = moof;
        m_endingCut = ends[kept - 1];
        moofDue = true;
        return m_endingCut;
    }
    // Not even the first fragment began within what landed, so the movie box did not land whole
    // and no reader could open the file: it keeps only the box before it ('ftyp', when that
    // landed whole), never the start of a box that runs past its end.
    const uint64_t moovStart = m_pMoovAtom->filePosition();
    m_endingStart = moovStart != kNoPosition && landed >= moovStart ? moovStart : 0;
    return m_endingStart;
}

// The stream must stand at the length PlanEnding returned, because DumpBox writes the 'moof' at
// the current position. The 'mdat' header gets the length that ends at the cut, so the 'moof'
// follows it directly.
void CF4VContainerWithMoof::WriteEnding() {
    if (!m_endingMdat || !m_endingMoof || !m_pStream) return;
    AutoWriteStreamOpen guard(m_pStream);
    m_endingMdat->SetDataLength(m_endingCut - m_endingMdat->GetBaseDataOffset());
    m_endingMdat->UpdateBaseBox(m_pStream);
    m_endingMoof->DumpBox(m_pStream);
}

void CF4VContainerWithMoof::WriteMoof() {
    if (m_pStream) m_pMoofAtom->DumpBox(m_pStream);
    // Taken after the dump, which settles where the duration lies, and before the move, which
    // empties m_pMoofAtom.
    m_lastDurationPos = m_pMoofAtom->videoPresent ? m_pMoofAtom->video.GetLastDurationPosition() : kNoPosition;
    // The fragment is complete in the file; it stays at hand as the one a failing file ends with.
    m_pPrevMoof = std::move(m_pMoofAtom);
    m_pPrevMdat = std::move(m_pMediaDataAtom);
}

// Completes the open fragment, if there is one, with its last samples and its 'moof', then starts
// the next. When called from the constructor there is nothing to complete.
uint32_t CF4VContainerWithMoof::CreateNextFragment() {
    AutoWriteStreamOpen guard(m_pStream);
    if (m_pMoofAtom && m_pMediaDataAtom) DumpMediaData();
    if (m_pMoofAtom)
        WriteMoof();
    else
        m_pMediaDataAtom.reset();
    m_pMediaDataAtom = std::make_unique<MediaDataBox>();
    if (m_pStream) m_pMediaDataAtom->DumpBox(m_pStream);
    m_pMoofAtom = std::make_unique<MovieFragmentBox>();
    m_pMoofAtom->mfhd.sequenceNumber = ++m_moofSequence;
    // Makes each track fill its fragment header anew at its first flush.
    m_video.firstFlush = m_audio.firstFlush = m_meta.firstFlush = true;
    m_video.held = m_audio.held = m_meta.held = 0;
    return 0;
}

uint32_t CF4VContainerWithMoof::TerminateFragment() {
    if (!m_pStream) {
        if (m_pMoofAtom) m_pMoofAtom->videoPresent = m_pMoofAtom->audioPresent = m_pMoofAtom->metaPresent = false;
        m_video.chunks = m_audio.chunks = m_meta.chunks = 0;
        return 0;
    }
    AutoWriteStreamOpen guard(m_pStream);
    m_pStream->Flush(1);
    DumpMediaData();
    if (m_pMoofAtom) WriteMoof();
    // The stream keeps its first refusal, so this result also tells of writes that failed earlier.
    return m_pStream->Flush(1);
}

uint32_t CF4VContainerWithMoof::Terminate() {
    // Set first: the dumps look at it to decide that the pending samples go out too.
    m_terminating = true;
    if (!m_pMoofAtom || !m_pMediaDataAtom) CreateNextFragment();
    const uint32_t result = TerminateFragment();
    return m_pStream ? m_pStream->Flush(1) : result;
}

uint32_t CF4VContainerWithMoof::AddUntimedMetadata(uint32_t fourcc, const uint8_t* data, uint32_t length) {
    if (!data && length) return Refuse("metadata item data");
    if (!m_pMoovAtom->ilst().AddMetadataBox(fourcc, data, length)) return Quillon::kQInvalidArgument;
    AutoWriteStreamOpen guard(m_pStream);
    m_pMoovAtom->ilst().UpdateDumpedBox(m_pStream);
    return 0;
}

// Compares the number of descriptions, since entries are added here but not removed, and remembers
// it, so asking resets the answer: going from 1 to 2 gives true once, then false.
bool CF4VContainerWithMoof::HasStsdChangedSinceLastCall() {
    bool changed = false;
    if (m_video.present) {
        const int n = m_pMoovAtom->track(MovieBox::kVideo).stsd().getCurrentVideoSampleDesc();
        changed |= n != m_lastVideoDescs;
        m_lastVideoDescs = n;
    }
    if (m_audio.present) {
        const int n = m_pMoovAtom->track(MovieBox::kAudio).stsd().getCurrentAudioSampleDesc();
        changed |= n != m_lastAudioDescs;
        m_lastAudioDescs = n;
    }
    return changed;
}

bool CF4VContainerWithMoof::IsCurrentSampleDescMax(int kind) {
    switch (kind) {
        case 1: return m_pMoovAtom->track(MovieBox::kVideo).stsd().getCurrentVideoSampleDesc() >= SampleDescriptionBox::kMaxVideo;
        case 2: return m_pMoovAtom->track(MovieBox::kAudio).stsd().getCurrentAudioSampleDesc() > 9;
        case 3: return m_pMoovAtom->track(MovieBox::kMeta).stsd().getCurrentMetaSampleDesc() > 9;
        default: return false;
    }
}

// The lengths are compared first, so std::equal never reads past `data`. Returns 1 for different.
uint32_t CF4VContainerWithMoof::IsDifferentH264Header(const uint8_t* data, uint32_t length) const {
    return length != m_avcConfig.size() || !std::equal(m_avcConfig.begin(), m_avcConfig.end(), data) ? 1 : 0;
}

uint32_t CF4VContainerWithMoof::IsDifferentAACHeader(const uint8_t* data, uint32_t length) const {
    return length != m_asc.size() || !std::equal(m_asc.begin(), m_asc.end(), data) ? 1 : 0;
}

uint32_t CF4VContainerWithMoof::FindSampleRate(int codec, const uint8_t* buf) {
    if (!buf) {
        WriteToLog(__FILE__, __LINE__, "buf");
        return 0;
    }
    // These codecs have a fixed rate, whatever the rate bits say.
    if (codec == kF4VSoundNelly8k) return 8000;
    if (codec == kF4VSoundNelly16k || codec == kF4VSoundSpeex) return 16000;
    static const uint32_t kRates[4] = {5500, 11000, 22050, 44100};
    // Bits 2 and 3 are the index: for 0x2F, 0x2F >> 2 & 3 = 3 gives 44100.
    return kRates[(buf[0] >> 2) & 3];
}

int CF4VContainerWithMoof::FindSampleSize(const uint8_t* buf) {
    if (!buf) {
        WriteToLog(__FILE__, __LINE__, "buf");
        return 2;
    }
    return buf[0] & 0x02 ? 2 : 1;
}

int CF4VContainerWithMoof::FindMode(int codec, const uint8_t* buf) {
    if (!buf) {
        WriteToLog(__FILE__, __LINE__, "buf");
        return 3;
    }
    // The two fixed-rate Nelly codecs count as one channel, regardless of the channel bit.
    if (codec == kF4VSoundNelly8k || codec == kF4VSoundNelly16k) return 4;
    return buf[0] & 0x01 ? 3 : 4;
}

bool CF4VContainerWithMoof::FillAACPropsFromASCHeader(const uint8_t* data, uint32_t length) {
    aad_asconfig_s config;
    config.buffer = data;
    config.bufferLength = static_cast<long>(length);
    if (parseAudioSpecConfig(&config) != 0) return false;
    // A known SBR flag selects the extension rate, which equals the plain rate when the parser
    // found no other: 2B 92 08 gives 44100, not the core's 22050.
    m_audioOutProps.sampleRate = static_cast<uint32_t>(
        config.sbrPresentFlag != -1 ? config.extensionSamplingFrequency : config.samplingFrequency);
    if (config.channelConfiguration == 1) m_audioOutProps.channelMode = 4;
    if (config.channelConfiguration == 2) m_audioOutProps.channelMode = 3;
    return true;
}

}  // namespace Quillon_New
