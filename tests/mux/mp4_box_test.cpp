// MP4 box library: fixed sizes of the movie box and its reserves, size forms, byte layouts of
// sample entries and fragments, in-place rewrites, and every reserve refusing what would pass it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "mux/f4v/file_boxes.h"
#include "mux/f4v/fragment_boxes.h"
#include "mux/f4v/movie_box.h"
#include "mux/iso_box_reader.h"
#include "mux/memory_file_port.h"

namespace {

using namespace Quillon_New;
using Bytes = std::vector<uint8_t>;

// A big-endian stream over a memory port, as the F4V writer makes it over a file.
struct MemStream {
    mux_test::MemoryFilePort port;
    CWriteStream stream{&port, L"", static_cast<Quillon::ByteOrdering>(0), 4096, 0, 0};
    const Bytes& bytes() {
        stream.Flush(1);
        return port.image;
    }
    uint64_t pos() {
        unsigned long long p = 0;
        stream.GetPos(&p);
        return p;
    }
};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }
Bytes zeros(size_t n) { return Bytes(n, 0); }

std::string crashLog() {
    std::ifstream in(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A movie box set up as the container sets it up before writing it.
struct Movie {
    MovieBox moov;
    Movie() {
        moov.enableMvex(true);
        moov.enableUdta(true);
        moov.ilst().SetMaxNumOfEntries(10);
    }
};

// The reserves fix every size whatever is in use, so a movie box written once never has to move.
// A sizing pass with a null stream gives the same sizes as writing.
TEST(Mp4BoxTest, FixedSizesOfTheMovieBox) {
    Movie m;
    EXPECT_EQ(m.moov.TotalSize(), 690344u);
    EXPECT_EQ(m.moov.slotSize(MovieBox::kVideo), 226608u);
    EXPECT_EQ(m.moov.slotSize(MovieBox::kAudio), 226576u);
    EXPECT_EQ(m.moov.slotSize(MovieBox::kMeta), 226576u);
    EXPECT_EQ(m.moov.udta.TotalSize(), 10356u);
    EXPECT_EQ(m.moov.mvex.TotalSize(), 112u);
    EXPECT_EQ(m.moov.mvhd.TotalSize(), 108u);
    EXPECT_EQ(m.moov.track(MovieBox::kVideo).tkhd.TotalSize(), 92u);

    SampleDescriptionBox video, sound, data;
    sound.setSampleDescType(sampleDescAudio);
    data.setSampleDescType(sampleDescMeta);
    EXPECT_EQ(video.videoEntry(0).TotalSize(), 1126u);
    EXPECT_EQ(sound.audioEntry(0).TotalSize(), 98u);
    EXPECT_EQ(data.metaEntry(0).TotalSize(), 16u);
    EXPECT_EQ(sound.audioEntry(0).esds().TotalSize(), 54u);
    struct {
        SampleDescriptionBox* stsd;
        uint64_t size;
    } boxes[] = {{&video, 225224}, {&sound, 1004}, {&data, 184}};
    for (auto& b : boxes) EXPECT_EQ(b.stsd->TotalSize(), b.size);

    // Entries in use, an AVC record and an 'esds' change nothing.
    const uint8_t record[300] = {1, 0x42};
    for (int i = 0; i < 3; ++i) {
        const int v = video.addNewVideoSampleDesc();
        ASSERT_EQ(v, i);
        ASSERT_TRUE(video.videoEntry(v).avcC().setConfigBuffer(record, 100u * i));
        video.videoEntry(v).setAVCPresent(i > 0);
        const int a = sound.addNewAudioSampleDesc();
        sound.audioEntry(a).setESDSPresent(i % 2 == 0);
        data.addNewMetaSampleDesc();
    }
    EXPECT_EQ(video.reserve(), 197u * 1126);
    for (auto& b : boxes) EXPECT_EQ(b.stsd->TotalSize(), b.size);

    // Tracks switched on keep the slots, and the whole box, at their sizes.
    TrackBox& track = m.moov.track(MovieBox::kVideo);
    track.stbl().enableCtts(false);
    track.stbl().enableStss(false);
    track.mdia.hdlr.setName("AVC Handler");
    m.moov.track(MovieBox::kAudio).stsd().setSampleDescType(sampleDescAudio);
    m.moov.enableVideo(true);
    m.moov.enableAudio(true);
    m.moov.mvex.enableVideo(true);
    EXPECT_EQ(m.moov.TotalSize(), 690344u);
    EXPECT_EQ(m.moov.mvex.TotalSize(), 112u);

    MemStream s;
    EXPECT_EQ(m.moov.DumpBox(&s.stream), 690344u);
    EXPECT_EQ(s.bytes().size(), 690344u);
}

// A handler name shrinks the 'skip' at the end of 'mdia' by its length.
TEST(Mp4BoxTest, HandlerNameTakesFromTheMediaReserve) {
    MediaBox mdia;
    const uint64_t before = mdia.TotalSize();
    ASSERT_TRUE(mdia.hdlr.setName("AVC Handler"));
    EXPECT_EQ(mdia.hdlr.TotalSize(), 12u + 31);  // 4 + type + 12 reserved + 11 name bytes
    EXPECT_EQ(mdia.TotalSize(), before);
    MemStream s;
    mdia.DumpBox(&s.stream);
    const iso_test::File f = iso_test::parseIso(s.bytes());
    ASSERT_EQ(f.error, "");
    const iso_test::Box* skip = f.find("mdia/skip");
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->size - 8, 1013u);
    const iso_test::Box* hdlr = f.find("mdia/hdlr");
    ASSERT_NE(hdlr, nullptr);
    EXPECT_EQ(Bytes(f.bytes.begin() + long(hdlr->end() - 11), f.bytes.begin() + long(hdlr->end())), text("AVC Handler"));
}

// Boxes take the 64-bit size form once the 64-bit total no longer fits 32 bits; 'mdat' always does.
TEST(Mp4BoxTest, SizeForms) {
    struct {
        uint64_t payload;
        Bytes header;
    } cases[] = {
        {0xFFFFFFFFull - 16, concat({be32(0xFFFFFFF7), text("skip")})},
        {0x100000000ull - 8, concat({be32(1), text("skip"), be32(1), be32(8)})},
        {0x200000000ull, concat({be32(1), text("skip"), be32(2), be32(16)})},
    };
    for (const auto& c : cases) {
        FreeSpaceBox skip(c.payload);
        skip.SetBoxSize(skip.WriteExtnBox(nullptr));  // the null-stream pass writes nothing
        MemStream s;
        EXPECT_EQ(skip.WriteBaseBox(&s.stream), c.header.size());
        EXPECT_EQ(s.bytes(), c.header) << c.payload;
        EXPECT_EQ(skip.TotalSize(), c.payload + c.header.size());
    }

    MemStream s;
    s.stream.Write(4, "abcd");
    MediaDataBox mdat;
    EXPECT_EQ(mdat.DumpBox(&s.stream), 16u);
    EXPECT_EQ(mdat.GetBaseDataOffset(), 20u);
    EXPECT_EQ(s.bytes(), concat({text("abcd"), be32(1), text("mdat"), be32(0), be32(16)}));
    EXPECT_EQ(mdat.WriteMediaData(&s.stream, "xyz", 3, 0), 3u);
    EXPECT_EQ(mdat.WriteMediaData(&s.stream, nullptr, 3, 0), 0u);
    EXPECT_EQ(mdat.WriteMediaData(&s.stream, "q", 1, 0), 1u);
    EXPECT_EQ(s.pos(), 24u);  // the header rewrite returns to the end of the data
    EXPECT_EQ(s.bytes(), concat({text("abcd"), be32(1), text("mdat"), be32(0), be32(20), text("xyzq")}));
}

TEST(Mp4BoxTest, TimesSince1904) {
    EXPECT_EQ(Mp4Time(2009, 3, 1, 0, 0, 0), 3318710400u);
    EXPECT_EQ(Mp4Time(1904, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(Mp4Time(1904, 3, 1, 0, 0, 1), (31u + 29) * 86400 + 1);  // 1904 is a leap year
    EXPECT_EQ(Mp4Time(2008, 2, 29, 23, 59, 59) + 1, Mp4Time(2008, 3, 1, 0, 0, 0));
    const uint64_t now = CurrentMp4Time();
    EXPECT_GT(now, Mp4Time(2024, 1, 1, 0, 0, 0));
    MovieHeaderBox mvhd;
    EXPECT_EQ(mvhd.creationTime, mvhd.modificationTime);
    EXPECT_LE(mvhd.creationTime - now, 2u);
    EXPECT_EQ(DurationFromDouble(-1.0), 0u);
    EXPECT_EQ(DurationFromDouble(1234.9), 1234u);
    EXPECT_EQ(DurationFromDouble(9223372036854775808.0 * 1.5), 0xC000000000000000ull);
}

// An item takes 24 bytes plus its value from the list's reserve; the list keeps its size, and an
// item that does not fit (by count or by bytes) is refused and leaves the list as it was.
TEST(Mp4BoxTest, ItemListReserve) {
    IlstBox ilst;
    ilst.SetMaxNumOfEntries(10);
    EXPECT_EQ(ilst.reserve(), 10u * 1032);
    const uint64_t total = ilst.TotalSize();
    std::vector<uint8_t> bytes(10320, 'v');
    std::copy_n("Hello", 5, bytes.begin());
    const uint8_t* value = bytes.data();
    ASSERT_TRUE(ilst.AddMetadataBox(FourCC("\xA9nam"), value, 5));
    EXPECT_EQ(ilst.reserve(), 10u * 1032 - 29);
    EXPECT_EQ(ilst.TotalSize(), total);

    EXPECT_FALSE(ilst.AddMetadataBox(FourCC("desc"), value, 10320 - 29 - 24 + 1));  // one byte too many
    EXPECT_TRUE(ilst.AddMetadataBox(FourCC("desc"), value, 2 * 1032 - 29 - 24));
    for (int i = 2; i < 10; ++i) ASSERT_TRUE(ilst.AddMetadataBox(FourCC("keyw"), value, 1008)) << i;
    EXPECT_EQ(ilst.reserve(), 0u);
    EXPECT_EQ(ilst.TotalSize(), total);
    EXPECT_FALSE(ilst.AddMetadataBox(FourCC("rtng"), value, 0));  // the eleventh
    EXPECT_EQ(ilst.itemCount(), 10u);
    EXPECT_EQ(ilst.TotalSize(), total);
    EXPECT_NE(crashLog().find("metadata item within the item list's reserve"), std::string::npos);

    // Written, each item is its key box holding a 'data' box of version 0, flags 1.
    IlstBox one;
    one.SetMaxNumOfEntries(1);
    one.AddMetadataBox(FourCC("\xA9nam"), value, 5);
    MemStream s;
    one.DumpBox(&s.stream);
    EXPECT_EQ(Bytes(s.bytes().begin() + 8, s.bytes().begin() + 37),
              concat({be32(29), {0xA9, 'n', 'a', 'm'}, be32(21), text("data"), be32(1), be32(0), text("Hello")}));
}

// Duration updates touch their own fields only; everything else in the written box stays.
TEST(Mp4BoxTest, UpdateDurationChangesOnlyItsBytes) {
    Movie m;
    m.moov.enableVideo(true);
    MemStream s;
    s.stream.Write(3, "pre");
    m.moov.DumpBox(&s.stream);
    s.stream.Write(3, "end");
    const Bytes before = s.bytes();
    TrackBox& track = m.moov.track(MovieBox::kVideo);
    const uint64_t mvhdAt = m.moov.mvhd.filePosition(), tkhdAt = track.tkhd.filePosition(),
                   mdhdAt = track.mdia.mdhd.filePosition();

    m.moov.mvhd.setDuration(0x01020304, 1000);
    m.moov.mvhd.UpdateDuration(&s.stream);
    track.tkhd.setDuration(0x05060708);
    track.tkhd.UpdateDuration(&s.stream);
    track.mdia.mdhd.setDuration(0x090A0B0C, 90000);
    track.mdia.mdhd.UpdateDuration(&s.stream);
    EXPECT_EQ(s.pos(), before.size());

    Bytes want = before;
    auto put = [&](uint64_t at, Bytes v) { std::copy(v.begin(), v.end(), want.begin() + long(at)); };
    put(mvhdAt + 20, concat({be32(1000), be32(0x01020304)}));
    put(tkhdAt + 28, be32(0x05060708));
    put(mdhdAt + 20, concat({be32(90000), be32(0x090A0B0C)}));
    EXPECT_EQ(s.bytes(), want);

    // A whole rewrite at an unchanged size lands on the same bytes; a grown box is refused.
    track.stsd().addNewVideoSampleDesc();
    track.stsd().videoEntry(0).width = 320;
    EXPECT_EQ(track.stsd().UpdateDumpedBox(&s.stream, false), 225224u);
    EXPECT_EQ(s.bytes().size(), before.size());
    FreeSpaceBox grown(4);
    grown.DumpBox(&s.stream);
    grown.setPayload(5);
    EXPECT_EQ(grown.UpdateDumpedBox(&s.stream), 0u);
    EXPECT_EQ(s.bytes().size(), before.size() + 12);
}

// The 'mp4a' entry of AAC-LC at 44.1 kHz stereo with the configuration 12 10, byte for byte.
TEST(Mp4BoxTest, Mp4aEntryBytes) {
    AudioSampleDescBox entry;
    entry.sampleRate = 44100;
    const uint8_t asc[] = {0x12, 0x10};
    ASSERT_TRUE(entry.esds().es.decoderConfig.specificInfo.setSpecificInfo(asc, 2));
    entry.setESDSPresent(true);
    MemStream s;
    EXPECT_EQ(entry.DumpBox(&s.stream), 98u);
    const Bytes want = concat({
        be32(98), text("mp4a"), zeros(6), {0, 1},                         // entry header
        zeros(8), {0, 2, 0, 16, 0, 0, 0, 0}, {0xAC, 0x44, 0, 0},           // channels, size, rate
        be32(54), text("esds"), be32(0),                                   // esds
        {3, 0x80, 0x80, 0x80, 37, 0, 0x40, 0x10},                          // ES descriptor
        {4, 0x80, 0x80, 0x80, 23, 0x40, 0x15, 0, 6, 0}, zeros(8),          // decoder configuration
        {5, 0x80, 0x80, 0x80, 5, 0x12, 0x10, 0, 0, 0},                     // specific info
        {6, 0x80, 0x80, 0x80, 1, 2},                                       // SL configuration
        be32(8), text("skip"),
    });
    EXPECT_EQ(s.bytes(), want);
}

// Requests that would pass a reserve are refused, logged, and change nothing.
TEST(Mp4BoxTest, ReservesRefuseWhatDoesNotFit) {
    SampleDescriptionBox video;
    for (int i = 0; i < 200; ++i) ASSERT_EQ(video.addNewVideoSampleDesc(), i);
    EXPECT_EQ(video.addNewVideoSampleDesc(), -1);
    EXPECT_EQ(video.getCurrentVideoSampleDesc(), 200);
    EXPECT_EQ(video.reserve(), 0u);
    EXPECT_EQ(video.TotalSize(), 225224u);
    EXPECT_EQ(video.addNewAudioSampleDesc(), -1);  // wrong kind
    EXPECT_NE(crashLog().find("type == sampleDescAudio"), std::string::npos);

    SampleDescriptionBox sound;
    sound.setSampleDescType(sampleDescAudio);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(sound.addNewAudioSampleDesc(), i);
    EXPECT_EQ(sound.addNewAudioSampleDesc(), -1);
    SampleDescriptionBox data;
    data.setSampleDescType(sampleDescMeta);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(data.addNewMetaSampleDesc(), i);
    EXPECT_EQ(data.addNewMetaSampleDesc(), -1);

    AVCConfigurationBox avcC;
    const std::vector<uint8_t> big(1025, 7);
    ASSERT_TRUE(avcC.setConfigBuffer(big.data(), 1024));
    EXPECT_FALSE(avcC.setConfigBuffer(big.data(), 1025));
    EXPECT_EQ(avcC.record().size(), 1024u);
    EXPECT_NE(crashLog().find("AVC configuration record within 1024 bytes"), std::string::npos);
    VideoSampleDescBox full;
    full.avcC().setConfigBuffer(big.data(), 1024);
    full.setAVCPresent(true);
    EXPECT_EQ(full.TotalSize(), 1126u);

    DecoderSpecificInfo info;
    const uint8_t asc[6] = {0x12, 0x10, 0x56, 0xE5, 0x00, 0x01};
    ASSERT_TRUE(info.setSpecificInfo(asc, 5));
    EXPECT_FALSE(info.setSpecificInfo(asc, 6));
    EXPECT_EQ(Bytes(info.info(), info.info() + 5), Bytes(asc, asc + 5));
    EXPECT_NE(crashLog().find("MAX_ASC_CONFIG_LENGTH >= len"), std::string::npos);

    HandlerBox hdlr;
    ASSERT_TRUE(hdlr.setName(std::string(1024, 'n')));
    EXPECT_FALSE(hdlr.setName(std::string(1025, 'n')));
    EXPECT_EQ(hdlr.name().size(), 1024u);
}

TEST(Mp4BoxTest, CompressorName) {
    struct {
        const char* name;
        Bytes field;
    } cases[] = {
        {"AVC Coding", concat({{10}, text("AVC Coding"), zeros(21)})},
        {"", zeros(32)},
        {"0123456789012345678901234567890123", concat({{31}, text("0123456789012345678901234567890")})},
    };
    for (const auto& c : cases) {
        VideoSampleDescBox entry;
        entry.setCompressorName(c.name);
        MemStream s;
        entry.DumpBox(&s.stream);
        EXPECT_EQ(Bytes(s.bytes().begin() + 16 + 34, s.bytes().begin() + 16 + 66), c.field) << c.name;
    }
}

// One video 'traf' with three samples: 116 bytes, and the last-duration position points at the
// last sample's duration so it can be patched.
TEST(Mp4BoxTest, MovieFragmentBytes) {
    MovieFragmentBox moof;
    moof.mfhd.sequenceNumber = 7;
    moof.videoPresent = true;
    moof.video.tfhd.setFlags(kTfhdBaseDataOffset | kTfhdSampleDescriptionIndex);
    moof.video.tfhd.baseDataOffset = 0x0000000100000010ull;
    moof.video.tfhd.sampleDescriptionIndex = 2;
    TrackRunBox* run = moof.video.AddNewTRun(0x000701);
    run->dataOffset = 0;
    run->addSample(33, 1000, 0x02000000, 0);
    run->addSample(34, 200, 0x01010000, 0);
    run->addSample(33, 300, 0x01010000, 0);
    EXPECT_EQ(moof.video.GetLastDurationPosition(), kNoPosition);

    MemStream s;
    s.stream.Write(4, "abcd");
    EXPECT_EQ(moof.DumpBox(&s.stream), 116u);
    const Bytes want = concat({
        be32(116), text("moof"),
        be32(16), text("mfhd"), be32(0), be32(7),
        be32(92), text("traf"),
        be32(28), text("tfhd"), be32(3), be32(1), be32(1), be32(0x10), be32(2),
        be32(56), text("trun"), be32(0x000701), be32(3), be32(0),
        be32(33), be32(1000), be32(0x02000000),
        be32(34), be32(200), be32(0x01010000),
        be32(33), be32(300), be32(0x01010000),
    });
    EXPECT_EQ(Bytes(s.bytes().begin() + 4, s.bytes().end()), want);
    EXPECT_EQ(moof.video.number, 1u);
    EXPECT_EQ(moof.payloadPosition(), 12u);
    const uint64_t last = moof.video.GetLastDurationPosition();
    EXPECT_EQ(last, 4u + 116 - 12);
    EXPECT_EQ(last, run->GetLastDurationPosition());

    // A 'traf' without runs writes only its 'tfhd'; runs without durations leave no position.
    TrackFragmentBox empty(2);
    EXPECT_EQ(empty.TotalSize(), 8u + 16);
    empty.AddNewTRun(0x000201)->addSample(0, 5, 0, 0);
    MemStream t;
    empty.DumpBox(&t.stream);
    EXPECT_EQ(empty.GetLastDurationPosition(), kNoPosition);
}

// The slot of a track switched on after the movie box was written is rewritten in place: the box
// walker then sees the track, its 'trex', and every box inside its parent.
TEST(Mp4BoxTest, TrackSlotRewrittenInPlace) {
    Movie m;
    TrackBox& video = m.moov.track(MovieBox::kVideo);
    video.stbl().enableCtts(false);
    video.stbl().enableStss(false);
    video.tkhd.trackId = 1;
    MemStream s;
    m.moov.DumpBox(&s.stream);
    const Bytes empty = s.bytes();
    iso_test::File f = iso_test::parseIso(empty);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.find("moov/trak"), nullptr);
    EXPECT_EQ(f.find("moov")->all("skip").size(), 3u);

    m.moov.enableVideo(true);
    video.mdia.hdlr.setName("AVC Handler");
    const int entry = video.stsd().addNewVideoSampleDesc();
    video.stsd().videoEntry(entry).width = 640;
    m.moov.UpdateDumpedVideoTrackBox(&s.stream);
    EXPECT_EQ(s.pos(), 690344u);
    f = iso_test::parseIso(s.bytes());
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.boxes().size(), 1u);
    EXPECT_EQ(f.boxes()[0].size, 690344u);
    const iso_test::Box* avc1 = f.find("moov/trak/mdia/minf/stbl/stsd/avc1");
    ASSERT_NE(avc1, nullptr);
    EXPECT_EQ(avc1->size, 1126u);
    EXPECT_EQ(f.find("moov/trak")->offset, m.moov.filePosition() + 8 + 108 + 112);
    const iso_test::Box* trex = f.find("moov/mvex/trex");
    ASSERT_NE(trex, nullptr);
    iso_test::FieldReader r(f.bytes, *trex, 4);
    EXPECT_EQ(r.u32(), 1u);
    EXPECT_EQ(f.find("moov/mvex")->size, 112u);
    EXPECT_NE(f.find("moov/udta/meta/ilst/skip"), nullptr);
}

// Composition offsets from frame types: anchors wait for the next anchor, B frames get 0.
TEST(Mp4BoxTest, CompositionOffsetsByFrameType) {
    CompositionOffsetBox ctts;
    for (FrameType t : {IFrame, PFrame, BFrame, BFrame, PFrame, PFrame, IFrame, PFrame, BFrame, IFrame})
        ctts.addSampleByType(t, 40);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{1, 40}, {1, 120}, {2, 0}, {1, 40}, {2, 40},
                                                             {1, 80}, {1, 0},   {1, 40}};
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const CountValue& e : ctts.entries()) got.emplace_back(e.count, e.value);
    EXPECT_EQ(got, want);
}

}  // namespace
