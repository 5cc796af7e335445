// The fragmented F4V container: file layout, flush and cut rules, sample descriptions learnt from
// the stream, H.264 composition offsets, in-place patches and the reserves' refusals. The
// container runs behind its thin front (CF4VWriter) over an in-memory port.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/private_test_folder.h"
#include "mux/f4v/f4v_file_writer.h"
#include "mux/f4v/h264_frame_type.h"
#include "mux/f4v_reader.h"
#include "mux/memory_file_port.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Quillon_New::FrameType;

using test_support::CrashLog;

// A container behind its front over a memory port, with FLV body builders.
struct Rig {
    mux_test::MemoryFilePort port;
    CWriteStream stream{&port, L"", static_cast<Quillon::ByteOrdering>(0), 4096, 0, 0};
    CF4VWriter writer;
    Rig() { EXPECT_TRUE(writer.init(&stream)); }

    bool add(CF4VWriter::eMediaType kind, const Bytes& body, uint32_t time) {
        return writer.add_media_chunk(kind, body.data(), body.size(), time);
    }
    bool video(const Bytes& body, uint32_t time) { return add(CF4VWriter::kVideo, body, time); }
    bool audio(const Bytes& body, uint32_t time) { return add(CF4VWriter::kAudio, body, time); }
    f4v_test::File file() {
        stream.Flush(1);
        return f4v_test::parseF4v(port.image);
    }
    f4v_test::File finish() {
        EXPECT_TRUE(writer.term(0, 0, 0));
        return file();
    }
};

// VP6 body: frame type (1 key, 2 inter) with codec 4, the adjustment byte, `size` bytes tagged
// with `tag` so samples can be recognised in the file.
Bytes vp6(bool key, uint8_t tag, size_t size = 20) {
    Bytes b = {uint8_t(key ? 0x14 : 0x24), 0x00};
    b.insert(b.end(), size, tag);
    return b;
}

// An MP3 body (44.1 kHz, 16-bit, stereo sound byte) of `size` bytes tagged with `tag`.
Bytes mp3(uint8_t tag, size_t size = 30, uint8_t soundByte = 0x2F) {
    Bytes b = {soundByte};
    b.insert(b.end(), size, tag);
    return b;
}

// One length-prefixed slice NAL unit whose header says the frame type; IDR for 'I', a non-IDR
// slice of the given slice_type otherwise.
Bytes slice(char kind, uint8_t tag) {
    // NAL header, then first_mb_in_slice = 0 ('1') and slice_type as Exp-Golomb bits.
    Bytes nal;
    switch (kind) {
        case 'I': nal = {0x65, 0x88}; break;   // IDR, slice_type 7
        case 'P': nal = {0x41, 0xC0}; break;   // slice_type 0
        case 'B': nal = {0x01, 0xA0}; break;   // slice_type 1
        case 'i': nal = {0x41, 0xB0}; break;   // non-IDR I, slice_type 2
        case 'j': nal = {0x41, 0x88}; break;   // non-IDR I, slice_type 7
        case 's': nal = {0x41, 0x94}; break;   // SI, slice_type 4
        case 'b': nal = {0x01, 0x9C}; break;   // slice_type 6 (B)
        default: break;
    }
    nal.insert(nal.end(), 12, tag);
    Bytes out = {0, 0, 0, uint8_t(nal.size())};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

// An H.264 NAL-unit body carrying the composition time `cts` (ms): an SEI unit in front of the
// slice, as encoders send with key frames.
Bytes avc(char kind, uint8_t tag, uint32_t cts = 0) {
    Bytes b = {uint8_t(kind == 'I' ? 0x17 : 0x27), 0x01, uint8_t(cts >> 16), uint8_t(cts >> 8), uint8_t(cts)};
    const Bytes sei = {0, 0, 0, 3, 0x06, 0x05, 0x80};
    if (kind == 'I') b.insert(b.end(), sei.begin(), sei.end());
    const Bytes s = slice(kind, tag);
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes avcConfig(uint8_t profile = 0x42, size_t size = 20) {
    Bytes b = {0x17, 0x00, 0, 0, 0, 0x01, profile, 0x00, 0x1E, 0xFF};
    b.resize(5 + size, 0xE1);
    return b;
}

// The samples' tags (the last byte of each), in file order.
std::string tags(const f4v_test::File& f, uint32_t track) {
    std::string out;
    for (const auto& s : f.track(track)) out += char(f.iso.bytes[s.offset + s.size - 1]);
    return out;
}

// Sound alone: a flush when more than 19 samples are held, and a new fragment with the 2001st
// chunk after a cut. The layout holds throughout.
TEST(F4vContainerTest, SoundOnlyFlushAndCut) {
    Rig rig;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(rig.audio(mp3('a'), uint32_t(i * 26)));
    // The 20th chunk flushed the 19 before it; the mdat header already counts them.
    f4v_test::File partial = f4v_test::parseF4v(rig.port.image);
    const iso_test::Box* mdat = partial.iso.boxes().size() > 2 ? &partial.iso.boxes()[2] : nullptr;
    ASSERT_NE(mdat, nullptr);
    EXPECT_EQ(mdat->size, 16u + 19 * 30);

    for (int i = 20; i < 4100; ++i) ASSERT_TRUE(rig.audio(mp3('a'), uint32_t(i * 26)));
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.fragments.size(), 3u);
    std::map<uint32_t, size_t> perFragment;
    std::map<std::pair<uint32_t, uint32_t>, size_t> perRun;
    for (const auto& s : f.samples) ++perFragment[s.fragment], ++perRun[{s.fragment, s.run}];
    EXPECT_EQ(perFragment[1], 2000u);
    EXPECT_EQ(perFragment[2], 2000u);
    EXPECT_EQ(perFragment[3], 100u);
    EXPECT_EQ((perRun[{1, 0}]), 19u);
    EXPECT_EQ((perRun[{1, 1}]), 20u);
    EXPECT_EQ(f.moov()->size, 690344u);
    EXPECT_EQ(f.fragments[0].mdat->offset, 690372u);
    EXPECT_EQ(f.trak(1), nullptr);  // video and data slots stay 'skip'
    EXPECT_EQ(f.trak(3), nullptr);
    for (const auto& s : f.samples) EXPECT_EQ(s.duration, 26u) << s.dts;
    EXPECT_EQ(f.samples.back().dts, 4099u * 26);
    EXPECT_EQ(f.iso.boxes().back().name(), "moof");
}

// VP6 with a key frame every 30: the 21st key frame counted after a fragment's first flush cuts,
// and the picture just before it opens the next fragment. Durations and sync flags are those of
// the stream; the track and movie durations are rewritten in place.
TEST(F4vContainerTest, Vp6CutsAtTheTwentyFirstCountedKeyFrame) {
    Rig rig;
    rig.writer.SetVideoSize(176, 144);
    for (int i = 0; i < 1300; ++i) ASSERT_TRUE(rig.video(vp6(i % 30 == 0, uint8_t('a' + i % 26)), uint32_t(i * 40)));
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    std::map<uint32_t, std::vector<f4v_test::Sample>> fragments;
    for (const auto& s : f.samples) fragments[s.fragment].push_back(s);
    ASSERT_EQ(fragments.size(), 3u);
    EXPECT_EQ(fragments[1].size(), 629u);
    EXPECT_EQ(fragments[2].size(), 630u);
    EXPECT_EQ(fragments[3].size(), 41u);
    EXPECT_EQ(fragments[2].front().dts, 629u * 40);
    for (size_t i = 0; i < f.samples.size(); ++i) {
        EXPECT_EQ(f.samples[i].duration, 40u) << i;
        EXPECT_EQ(f.samples[i].sync(), i % 30 == 0) << i;
        EXPECT_EQ(f.iso.bytes[f.samples[i].offset], 'a' + i % 26) << i;
    }
    const auto entries = f.entries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name(), "VP6F");
    iso_test::FieldReader r(f.iso.bytes, *entries[0], 8 + 16);
    EXPECT_EQ(r.u16(), 176);
    EXPECT_EQ(r.u16(), 144);
    iso_test::FieldReader mvhd(f.iso.bytes, *f.iso.find("moov/mvhd"), 4 + 8);
    EXPECT_EQ(mvhd.u32(), 1000u);
    EXPECT_EQ(mvhd.u32(), 1300u * 40);
    iso_test::FieldReader tkhd(f.iso.bytes, *f.trak(1)->child("tkhd"), 4 + 16);
    EXPECT_EQ(tkhd.u32(), 1300u * 40);
}

// H.264 composition offsets are the ones the bodies carry (the encoder's, from its own times): the
// container reorders nothing and derives nothing from the slice types, so pictures keep the
// presentation times the encoder gave them however unevenly the decoding times are spaced, the
// last (pending) picture included. Only IDR pictures are sync samples.
TEST(F4vContainerTest, H264CompositionOffsets) {
    struct Case {
        const char* name;
        std::string frames;            // decoding order; letters as in slice()
        std::vector<uint32_t> times;   // decoding times, ms
        std::vector<uint32_t> offsets; // carried in the bodies
        std::string display;           // the source order the presentation times must give
        std::string sync;              // 's' sync, '-' not
    } cases[] = {
        {"ipbbpbbi", "IPBBPBBI", {0, 40, 80, 120, 160, 200, 240, 280}, {40, 120, 0, 0, 120, 0, 0, 40}, "02315647", "s------s"},
        {"ends_with_b", "IPBBPB", {0, 40, 80, 120, 160, 200}, {40, 120, 0, 0, 80, 0}, "023154", "s-----"},
        // A skipped frame (40 to 120): each picture shows at the next input's time, which the
        // decoding durations alone would not give.
        {"uneven_baseline", "IPPPP", {0, 40, 120, 160, 200}, {40, 80, 40, 40, 40}, "01234", "s----"},
        // A skipped frame (80 to 200) and a short interval (200 to 210): the encoder's offsets hold.
        {"uneven", "IPBBPBB", {0, 40, 80, 200, 210, 250, 290}, {40, 170, 0, 0, 120, 0, 0}, "0231564", "s------"},
        // Non-IDR I and SI slices are anchors that later pictures refer to, never sync samples.
        {"non_idr_intra", "IPBjs", {0, 40, 80, 120, 160}, {40, 80, 0, 40, 40}, "02134", "s----"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.video(avcConfig(), 0));
        for (size_t i = 0; i < c.frames.size(); ++i)
            ASSERT_TRUE(rig.video(avc(c.frames[i], uint8_t('0' + i), c.offsets[i]), c.times[i]));
        const f4v_test::File f = rig.finish();
        ASSERT_EQ(f.error, "");
        const auto v = f.track(1);
        ASSERT_EQ(v.size(), c.frames.size());
        std::vector<std::pair<uint64_t, char>> shown;
        for (size_t i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i].dts, c.times[i]) << i;
            if (i + 1 < v.size()) {
                EXPECT_EQ(v[i].duration, c.times[i + 1] - c.times[i]) << i;
            }
            EXPECT_EQ(v[i].cto, c.offsets[i]) << i;
            EXPECT_EQ(v[i].sync(), c.sync[i] == 's') << i;
            shown.emplace_back(v[i].dts + v[i].cto, char('0' + i));
        }
        std::sort(shown.begin(), shown.end());
        std::string order;
        for (size_t i = 0; i < shown.size(); ++i) {
            order += shown[i].second;
            if (i) {
                EXPECT_LT(shown[i - 1].first, shown[i].first) << "two pictures share a time";
            }
        }
        EXPECT_EQ(order, c.display);
        EXPECT_EQ(tags(f, 1), std::string("0123456789").substr(0, c.frames.size()));
    }
}

// A configuration repeated before every key frame adds nothing; a changed one adds an entry,
// writes everything held (the pending picture with the previous interval, patched once the next
// picture's time is known), starts a fragment and moves the description index to 2.
TEST(F4vContainerTest, AvcConfigurationRepeatedAndChanged) {
    Rig rig;
    uint32_t t = 0;
    for (int gop = 0; gop < 3; ++gop) {
        ASSERT_TRUE(rig.video(avcConfig(), t));
        if (gop == 0) {
            EXPECT_TRUE(rig.writer.hasStsdChangedSinceLastCall());
        }
        for (char k : std::string("IPPPP")) {
            ASSERT_TRUE(rig.video(avc(k, 'a'), t));
            t += 40;
        }
    }
    EXPECT_FALSE(rig.writer.hasStsdChangedSinceLastCall());
    t += 60;  // the last picture before the change lasts 100 ms, not 40
    ASSERT_TRUE(rig.video(avcConfig(0x64), t));
    EXPECT_TRUE(rig.writer.hasStsdChangedSinceLastCall());
    EXPECT_FALSE(rig.writer.hasStsdChangedSinceLastCall());
    for (char k : std::string("IPPP")) {
        ASSERT_TRUE(rig.video(avc(k, 'b'), t));
        t += 40;
    }
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    const auto entries = f.entries(1);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name(), "avc1");
    ASSERT_NE(entries[1]->child("avcC"), nullptr);
    EXPECT_EQ(f.iso.bytes[entries[1]->child("avcC")->payload() + 1], 0x64);
    const auto v = f.track(1);
    ASSERT_EQ(v.size(), 19u);
    EXPECT_EQ(v[14].fragment, 1u);
    EXPECT_EQ(v[14].descIndex, 1u);
    EXPECT_EQ(v[14].duration, 100u);  // patched in place
    EXPECT_EQ(v[15].fragment, 2u);
    EXPECT_EQ(v[15].descIndex, 2u);
    EXPECT_EQ(v[15].dts, 14u * 40 + 100);
    EXPECT_TRUE(v[15].sync());
    EXPECT_EQ(f.fragments.size(), 2u);
}

// The writer front's codec table: refused bodies change nothing.
TEST(F4vContainerTest, CodecBytes) {
    Rig rig;
    EXPECT_FALSE(rig.video({0x13, 0x00, 1}, 0));  // screen video
    EXPECT_FALSE(rig.audio({0x0F, 0x00, 1}, 0));  // PCM
    EXPECT_FALSE(rig.video({0x17}, 0));
    EXPECT_TRUE(rig.video({}, 0));                // empty: taken without effect
    ASSERT_TRUE(rig.audio(mp3('m', 10, 0x26), 0));  // MP3 at rate bits 1, 16-bit, mono
    ASSERT_TRUE(rig.audio(mp3('m', 10, 0x26), 26));
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.trak(1), nullptr);
    const auto entries = f.entries(2);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name(), ".mp3");
    iso_test::FieldReader r(f.iso.bytes, *entries[0], 8 + 8);
    EXPECT_EQ(r.u16(), 1);   // channels
    EXPECT_EQ(r.u16(), 16);  // sample size
    r.skip(4);
    EXPECT_EQ(r.u32(), 11000u << 16);
    EXPECT_EQ(f.track(2).size(), 2u);
}

// Sound properties of each codec code reach the sound entry; AAC takes them from its
// AudioSpecificConfig and writes it into the 'esds'.
TEST(F4vContainerTest, SoundEntries) {
    struct {
        Bytes config;  // empty for codecs without one
        Bytes frame;
        const char* type;
        uint16_t channels, bits;
        uint32_t rate;
    } cases[] = {
        {{}, {0x2F, 1, 2}, ".mp3", 2, 16, 44100},
        {{}, {0x69, 1, 2}, "nmos", 2, 8, 22050},
        {{}, {0x52, 1, 2}, "nmos", 1, 16, 8000},
        {{}, {0x42, 1, 2}, "nmos", 1, 16, 16000},
        {{}, {0xB2, 1, 2}, "spex", 1, 16, 16000},
        {{0xAF, 0x00, 0x12, 0x10}, {0xAF, 0x01, 7, 7}, "mp4a", 2, 16, 44100},
        // SBR signalled first (object type 5 over 22.05 kHz, mono) and after the core (24 kHz
        // stereo, sync word 0x2B7): the rate is the extension's.
        {{0xAF, 0x00, 0x2B, 0x8A, 0x08, 0x00}, {0xAF, 0x01, 7, 7}, "mp4a", 1, 16, 44100},
        {{0xAF, 0x00, 0x13, 0x10, 0x56, 0xE5, 0x98}, {0xAF, 0x01, 7, 7}, "mp4a", 2, 16, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Rig rig;
        if (!c.config.empty()) {
            ASSERT_TRUE(rig.audio(c.config, 0));
        }
        ASSERT_TRUE(rig.audio(c.frame, 0));
        const f4v_test::File f = rig.finish();
        ASSERT_EQ(f.error, "");
        const auto entries = f.entries(2);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->name(), c.type);
        iso_test::FieldReader r(f.iso.bytes, *entries[0], 8 + 8);
        EXPECT_EQ(r.u16(), c.channels);
        EXPECT_EQ(r.u16(), c.bits);
        r.skip(4);
        EXPECT_EQ(r.u32(), c.rate << 16);
        if (!c.config.empty()) {
            const iso_test::Box* esds = entries[0]->child("esds");
            ASSERT_NE(esds, nullptr);
            const Bytes asc(c.config.begin() + 2, c.config.end());
            const Bytes stored(f.iso.bytes.begin() + long(esds->end() - 6 - 5),
                               f.iso.bytes.begin() + long(esds->end() - 6 - 5 + asc.size()));
            EXPECT_EQ(stored, asc);
        }
        EXPECT_EQ(f.track(2).size(), 1u);
    }
}

// Media that no description announces, and descriptions that would pass a reserve, are refused
// and leave the file as it was.
TEST(F4vContainerTest, RefusedChunks) {
    Rig rig;
    EXPECT_FALSE(rig.video(avc('I', 'x'), 0));               // pictures before their configuration
    EXPECT_FALSE(rig.audio({0xAF, 0x01, 1, 2}, 0));          // AAC frames before theirs
    EXPECT_FALSE(rig.video(avcConfig(0x42, 1025), 0));       // a record the entry cannot hold
    EXPECT_FALSE(rig.audio({0xAF, 0x00, 1, 2, 3, 4, 5, 6}, 0));  // a configuration of 6 bytes
    EXPECT_NE(CrashLog().find("MAX_ASC_CONFIG_LENGTH >= len"), std::string::npos);
    ASSERT_TRUE(rig.video(avcConfig(0x42, 1024), 0));
    ASSERT_TRUE(rig.video(avc('I', 'x'), 0));
    // An undecodable slice is logged and dropped, the chunk taken.
    EXPECT_TRUE(rig.video({0x27, 0x01, 0, 0, 0, 0, 0, 0, 9, 0x41}, 40));
    EXPECT_NE(CrashLog().find("frameType!=InvalidFrame"), std::string::npos);
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.track(1).size(), 1u);
    EXPECT_EQ(f.trak(2), nullptr);
    EXPECT_EQ(f.entries(1)[0]->size, 1126u);
}

// Each codec change adds a video description; the table's 200 entries are the limit, which the
// engine reads through IsCurrentSampleDescMax before the next change.
TEST(F4vContainerTest, VideoDescriptionTableFills) {
    Rig rig;
    uint32_t t = 0;
    for (int i = 0; i < 200; ++i) {
        EXPECT_FALSE(rig.writer.IsCurrentSampleDescMax(1)) << i;
        ASSERT_TRUE(rig.video({uint8_t(i % 2 ? 0x12 : 0x14), 0, 1}, t += 40)) << i;
    }
    EXPECT_TRUE(rig.writer.IsCurrentSampleDescMax(1));
    EXPECT_FALSE(rig.writer.IsCurrentSampleDescMax(2));
    EXPECT_FALSE(rig.writer.IsCurrentSampleDescMax(7));
    EXPECT_FALSE(rig.video({0x14, 0, 1}, t += 40));  // a 201st description
    EXPECT_TRUE(rig.video({0x12, 0, 1}, t += 40));   // the current codec goes on
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.entries(1).size(), 200u);
    EXPECT_EQ(f.moov()->size, 690344u);
    EXPECT_EQ(f.track(1).back().descIndex, 200u);
}

// Timed data: one AMF0 description however many chunks; an empty chunk changes nothing.
TEST(F4vContainerTest, DataTrack) {
    Rig rig;
    ASSERT_TRUE(rig.video(vp6(true, 'v'), 0));
    for (uint32_t t : {0u, 1200u, 2400u}) ASSERT_TRUE(rig.add(CF4VWriter::kData, {0x02, 0x00, 0x04, 'o', 'n', 'F', 'I'}, t));
    EXPECT_TRUE(rig.add(CF4VWriter::kData, {}, 2500));
    ASSERT_TRUE(rig.video(vp6(false, 'v'), 40));
    const f4v_test::File f = rig.finish();
    ASSERT_EQ(f.error, "");
    const auto entries = f.entries(3);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name(), "amf0");
    const auto d = f.track(3);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].duration, 1200u);
    EXPECT_EQ(d[2].dts, 2400u);
    EXPECT_EQ(f.fragments[0].tracks, (std::vector<uint32_t>{1, 3}));
}

// Small answers of the container's own face.
TEST(F4vContainerTest, ContainerFace) {
    Quillon_New::CF4VContainerWithMoof c;
    EXPECT_EQ(c.SetWriteStream(nullptr), 1u);
    c.SetVideoSize(0, 480);
    Rig rig;
    rig.writer.SetVideoSize(0, 480);
    ASSERT_TRUE(rig.video(vp6(true, 'v'), 0));
    const f4v_test::File f = rig.finish();
    iso_test::FieldReader r(f.iso.bytes, *f.entries(1)[0], 8 + 16);
    EXPECT_EQ(r.u16(), 320);
    EXPECT_EQ(r.u16(), 480);
    EXPECT_EQ(Quillon_New::FindFrameType(nullptr, 0), Quillon_New::InvalidFrame);
    const Bytes shortUnit = {0, 0, 0, 40, 0x65};  // a length past the end
    EXPECT_EQ(Quillon_New::FindFrameType(shortUnit.data(), uint32_t(shortUnit.size())), Quillon_New::InvalidFrame);
    const Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88};
    EXPECT_EQ(Quillon_New::FindFrameType(huge.data(), uint32_t(huge.size())), Quillon_New::InvalidFrame);
    const Bytes longCode = {0, 0, 0, 6, 0x41, 0x80, 0, 0, 0, 0};  // slice_type past 32 bits
    EXPECT_EQ(Quillon_New::FindFrameType(longCode.data(), uint32_t(longCode.size())), Quillon_New::InvalidFrame);
}

// A port that fails midway: the stream keeps the failure, and the end of the file reports it.
TEST(F4vContainerTest, WriteFailureReachesTheEnd) {
    Rig rig;
    rig.port.refuseFrom = 300;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(rig.video(vp6(i % 30 == 0, 'v', 4000), uint32_t(i * 40)));
    EXPECT_NE(rig.stream.GetError(), 0u);
    EXPECT_FALSE(rig.writer.term(0, 0, 0));
}

}  // namespace
