// A graph around the H.264 encoder filter for its tests: an upstream pin offering the input type,
// one recording sink per output stream, carriers pushed into the input pin by hand, and a scripted
// kit whose encoders write the NAL units a test names instead of coding pictures.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "video_encoders/h264_encoder_filter.h"
#include "vp6_filter_rig.h"

namespace h264filter_test {

using kaze::com_ptr;
using vp6filter_test::Got;
using vp6filter_test::StreamSink;
using test_support::LoosePool;

// ---- the scripted kit ---------------------------------------------------------------------

// An Annex B NAL unit (4-byte start code). Slices carry first_mb_in_slice 0 and `sliceType`, then
// `tag` (the source frame they show) and `extra` filler bytes.
inline std::vector<uint8_t> nal(int type, int sliceType = -1, uint8_t tag = 0, std::size_t extra = 12) {
    std::vector<uint8_t> v{0, 0, 0, 1, uint8_t(0x60 | type)};
    if (sliceType >= 0) {
        // ue(0) = "1", then ue(sliceType); padded with ones to a byte.
        std::vector<int> bits{1};
        const uint32_t x = uint32_t(sliceType) + 1;
        int n = 0;
        while ((x >> n) > 1) ++n;
        for (int k = 0; k < n; ++k) bits.push_back(0);
        for (int k = n; k >= 0; --k) bits.push_back(int(x >> k) & 1);
        while (bits.size() % 8) bits.push_back(1);
        for (std::size_t k = 0; k < bits.size(); k += 8) {
            uint8_t b = 0;
            for (int j = 0; j < 8; ++j) b = uint8_t(b << 1 | bits[k + std::size_t(j)]);
            v.push_back(b);
        }
        v.push_back(tag);
    }
    v.insert(v.end(), extra, uint8_t(0xA5));
    return v;
}
inline std::vector<uint8_t> idr(uint8_t tag) { return nal(5, 7, tag); }
inline std::vector<uint8_t> p_slice(uint8_t tag, std::size_t extra = 12) { return nal(1, 5, tag, extra); }
inline std::vector<uint8_t> b_slice(uint8_t tag) { return nal(1, 6, tag); }

namespace kit {

using Chunks = std::vector<std::vector<uint8_t>>;
struct Encoder {
    h264_v_settings settings;
    bufstream* stream = nullptr;
    int frames = 0;
    int coded = 0;  // pictures sent
};

// What the encoder of a stream of this width writes for its n-th picture.
inline std::function<Chunks(int width, int frame)>& script() {
    static std::function<Chunks(int, int)> s;
    return s;
}
// The times an encoder announces for its n-th picture (as the kit does before each picture's
// units); unset: no reordering, the n-th picture shows the n-th input.
inline std::function<h264_picture_times(int coded)>& times() {
    static std::function<h264_picture_times(int)> t;
    return t;
}
// Pictures each width's encoders received, and the settings of the last encoder made per width.
inline std::mutex& mutex() {
    static std::mutex m;
    return m;
}
inline std::map<int, int>& puts() {
    static std::map<int, int> m;
    return m;
}
inline std::map<int, h264_v_settings>& made() {
    static std::map<int, h264_v_settings> m;
    return m;
}
// Pictures each width's encoders received with a preview record (a reconstruction asked for).
inline std::map<int, int>& previews() {
    static std::map<int, int> m;
    return m;
}
// Widths whose encoders fail to start, and the encoders made and not yet freed.
inline std::set<int>& failing_init() {
    static std::set<int> s;
    return s;
}
inline std::atomic<int>& alive() {
    static std::atomic<int> n{0};
    return n;
}

inline Encoder* of(h264venc_tt* e) { return reinterpret_cast<Encoder*>(e); }

inline h264venc_tt* New(h264_get_rc_t, const h264_v_settings* s, uint32_t, uint32_t, uint32_t, uint32_t) {
    std::lock_guard<std::mutex> hold(mutex());
    made()[s->def_horizontal_size] = *s;
    ++alive();
    return reinterpret_cast<h264venc_tt*>(new Encoder{*s});
}
inline int32_t Init(h264venc_tt* e, bufstream* bs, uint32_t, uint32_t) {
    {
        std::lock_guard<std::mutex> hold(mutex());
        if (failing_init().count(of(e)->settings.def_horizontal_size)) return H264ERROR_FAILED;
    }
    of(e)->stream = bs;
    return H264ERROR_NONE;
}
inline void write(bufstream* bs, const std::vector<uint8_t>& c) {
    uint8_t* p = bs->request(bs, uint32_t(c.size()));
    ASSERT_TRUE(p);
    std::copy(c.begin(), c.end(), p);
    bs->confirm(bs, uint32_t(c.size()));
}
inline int32_t PutFrame(h264venc_tt* e, uint8_t*, int32_t, int32_t width, int32_t, uint32_t, uint32_t options,
                        void** ext) {
    Encoder& enc = *of(e);
    {
        std::lock_guard<std::mutex> hold(mutex());
        ++puts()[width];
        if ((options & H264_OPT_PREVIEW) && ext && ext[0]) ++previews()[width];
    }
    if (script())
        for (const auto& c : script()(width, enc.frames)) {
            const int type = c.size() > 4 ? c[4] & 0x1F : 0;
            if (type == 1 || type == 5) {
                h264_picture_times t = times() ? times()(enc.coded) : h264_picture_times{enc.coded, enc.coded};
                enc.stream->auxinfo(enc.stream, 0, H264_AUX_PICTURE_TIMES, &t, sizeof t);
                ++enc.coded;
            }
            write(enc.stream, c);
        }
    ++enc.frames;
    return H264ERROR_NONE;
}
inline int32_t GetParSets(h264venc_tt*, const h264_v_settings*, uint8_t* buffer, int32_t* length) {
    const std::vector<uint8_t> sets{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF,
                                    0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    if (*length < int32_t(sets.size())) return H264ERROR_FAILED;
    std::copy(sets.begin(), sets.end(), buffer);
    *length = int32_t(sets.size());
    return H264ERROR_NONE;
}
inline int32_t Done(h264venc_tt*, int32_t) { return H264ERROR_NONE; }
inline void Free(h264venc_tt* e) {
    --alive();
    delete of(e);
}

inline brixds::H264KitCalls calls() {
    brixds::H264KitCalls k;
    k.New = &New;
    k.Init = &Init;
    k.PutFrame = &PutFrame;
    k.GetParSets = &GetParSets;
    k.Done = &Done;
    k.Free = &Free;
    return k;
}

inline void reset(std::function<Chunks(int, int)> s, std::function<h264_picture_times(int)> t = nullptr) {
    script() = std::move(s);
    times() = std::move(t);
    std::lock_guard<std::mutex> hold(mutex());
    puts().clear();
    made().clear();
    previews().clear();
    failing_init().clear();
}

}  // namespace kit

// ---- the rig ------------------------------------------------------------------------------

class H264Rig : public vp6filter_test::EncoderRig<brixds::FilterH264Compressor, brixds::IH264Compressor, 400000, false> {
public:
    explicit H264Rig(bool scripted)
        : EncoderRig(brixds::CreateInstanceH264Compressor, L"H264 Compressor",
                     [scripted](brixds::FilterH264Compressor& f) {
                         if (scripted) f.set_kit(kit::calls());
                     }) {}

    // Waits (generously) until sink k has at least n samples; what it has then.
    std::vector<Got> wait_for(std::size_t k, std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sinks[k]->got().size() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sinks[k]->got();
    }

    com_ptr<brixds::IH264Compressor>& h264 = codec;
};

// A delivered sample's packet type, composition offset (ms) and the NAL unit it carries.
struct Packet {
    int type = -1;
    uint32_t offset = 0;
    std::vector<uint8_t> body;  // configuration record, or the NAL unit without its start code
};
inline Packet packet(const Got& g) {
    Packet p;
    if (g.bytes.size() < 4) return p;
    p.type = g.bytes[0];
    p.offset = uint32_t(g.bytes[1]) << 16 | uint32_t(g.bytes[2]) << 8 | g.bytes[3];
    if (p.type == 1 && g.bytes.size() >= 8) {
        const uint32_t n = uint32_t(g.bytes[4]) << 24 | uint32_t(g.bytes[5]) << 16 | uint32_t(g.bytes[6]) << 8 | g.bytes[7];
        EXPECT_EQ(n + 8, g.bytes.size());
        p.body.assign(g.bytes.begin() + 8, g.bytes.end());
    } else {
        p.body.assign(g.bytes.begin() + 4, g.bytes.end());
    }
    return p;
}

}  // namespace h264filter_test
