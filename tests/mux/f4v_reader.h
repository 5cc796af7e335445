// Reads a fragmented F4V file the way the tests need it: checks its layout (ftyp, the movie box,
// then fragments that are each an mdat followed by the moof describing it, sequence numbers 1, 2,
// ..., every run inside its mdat, mdat sizes matching what the runs describe, no index, the last
// box a moof) and lists every sample with its decoding time, duration, composition offset, flags
// and description index. Built on the bounds-checked box walker; nothing read is trusted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mux/iso_box_reader.h"

namespace f4v_test {

struct Sample {
    uint32_t track = 0;
    uint32_t fragment = 0;    // the moof's sequence number
    uint32_t run = 0;         // 0-based run in its traf
    uint64_t dts = 0;         // ms from the track's start
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint32_t cto = 0;         // composition offset
    uint32_t descIndex = 0;
    uint64_t offset = 0;      // file position of the data
    uint64_t durationAt = 0;  // file position of the duration field
    bool sync() const { return flags == 0x02000000; }
};

struct Fragment {
    uint32_t sequence = 0;
    const iso_test::Box* mdat = nullptr;
    const iso_test::Box* moof = nullptr;
    std::vector<uint32_t> tracks;  // track ids of its trafs, in order
};

struct File {
    iso_test::File iso;
    std::vector<Fragment> fragments;
    std::vector<Sample> samples;  // in file order
    std::string error;            // empty when the layout holds

    std::vector<Sample> track(uint32_t id) const {
        std::vector<Sample> out;
        for (const Sample& s : samples)
            if (s.track == id) out.push_back(s);
        return out;
    }
    const iso_test::Box* moov() const { return iso.find("moov"); }
    // The slot track box of a track id, or null.
    const iso_test::Box* trak(uint32_t id) const {
        const iso_test::Box* moov = this->moov();
        if (!moov) return nullptr;
        for (const iso_test::Box* t : moov->all("trak")) {
            const iso_test::Box* tkhd = t->child("tkhd");
            if (!tkhd) continue;
            iso_test::FieldReader r(iso.bytes, *tkhd, 4 + 8);
            if (r.u32() == id) return t;
        }
        return nullptr;
    }
    // The sample entries of a track's stsd, in order.
    std::vector<const iso_test::Box*> entries(uint32_t id) const {
        std::vector<const iso_test::Box*> out;
        const iso_test::Box* t = trak(id);
        const iso_test::Box* stsd = t ? t->find("mdia/minf/stbl/stsd") : nullptr;
        if (stsd)
            for (const iso_test::Box& e : stsd->children)
                if (e.name() != "skip") out.push_back(&e);
        return out;
    }
};

inline File parseF4v(std::vector<uint8_t> bytes) {
    File f;
    f.iso = iso_test::parseIso(std::move(bytes));
    if (!f.iso.error.empty()) {
        f.error = f.iso.error;
        return f;
    }
    const auto& boxes = f.iso.boxes();
    if (boxes.size() < 2 || boxes[0].name() != "ftyp" || boxes[1].name() != "moov") {
        f.error = "no ftyp and moov at the start";
        return f;
    }
    if ((boxes.size() - 2) % 2 != 0) {
        f.error = "fragments are not mdat and moof pairs";
        return f;
    }
    std::vector<uint64_t> dts(4, 0);
    for (size_t i = 2; i < boxes.size(); i += 2) {
        Fragment fr;
        fr.mdat = &boxes[i];
        fr.moof = &boxes[i + 1];
        const std::string where = "fragment at " + std::to_string(fr.mdat->offset) + ": ";
        if (fr.mdat->name() != "mdat" || fr.moof->name() != "moof") {
            f.error = where + "not an mdat followed by a moof";
            return f;
        }
        if (!fr.mdat->largeSize) {
            f.error = where + "mdat without the 64-bit size";
            return f;
        }
        const iso_test::Box* mfhd = fr.moof->child("mfhd");
        if (!mfhd) {
            f.error = where + "moof without mfhd";
            return f;
        }
        iso_test::FieldReader m(f.iso.bytes, *mfhd, 4);
        fr.sequence = m.u32();
        if (fr.sequence != f.fragments.size() + 1) {
            f.error = where + "sequence number " + std::to_string(fr.sequence);
            return f;
        }
        const uint64_t dataStart = fr.mdat->payload(), dataEnd = fr.mdat->end();
        uint64_t described = 0;
        for (const iso_test::Box* traf : fr.moof->all("traf")) {
            const iso_test::Box* tfhd = traf->child("tfhd");
            if (!tfhd) {
                f.error = where + "traf without tfhd";
                return f;
            }
            iso_test::FieldReader h(f.iso.bytes, *tfhd);
            const uint32_t tfFlags = h.u32() & 0xFFFFFF;
            const uint32_t track = h.u32();
            const uint64_t base = tfFlags & 1 ? h.u64() : 0;
            const uint32_t descIndex = tfFlags & 2 ? h.u32() : 1;
            if (!h.ok || !(tfFlags & 1) || base != dataStart || track < 1 || track > 3) {
                f.error = where + "tfhd base offset is not the mdat's data";
                return f;
            }
            fr.tracks.push_back(track);
            uint32_t runIndex = 0;
            for (const iso_test::Box* trun : traf->all("trun")) {
                iso_test::FieldReader r(f.iso.bytes, *trun);
                const uint32_t flags = r.u32() & 0xFFFFFF;
                const uint32_t count = r.u32();
                const int32_t dataOffset = flags & 1 ? int32_t(r.u32()) : 0;
                if (flags & 4) r.u32();
                uint64_t at = base + int64_t(dataOffset);
                for (uint32_t k = 0; k < count && r.ok; ++k) {
                    Sample s;
                    s.track = track;
                    s.fragment = fr.sequence;
                    s.run = runIndex;
                    s.descIndex = descIndex;
                    s.durationAt = r.position();
                    if (flags & 0x100) s.duration = r.u32();
                    if (flags & 0x200) s.size = r.u32();
                    if (flags & 0x400) s.flags = r.u32();
                    if (flags & 0x800) s.cto = r.u32();
                    s.offset = at;
                    s.dts = dts[track];
                    if (at < dataStart || at > dataEnd || s.size > dataEnd - at) {
                        f.error = where + "a sample outside its mdat";
                        return f;
                    }
                    at += s.size;
                    described += s.size;
                    dts[track] += s.duration;
                    f.samples.push_back(s);
                }
                if (!r.ok) {
                    f.error = where + "trun shorter than its samples";
                    return f;
                }
                ++runIndex;
            }
        }
        if (described != dataEnd - dataStart) {
            f.error = where + "mdat holds " + std::to_string(dataEnd - dataStart) + " bytes, runs describe " +
                      std::to_string(described);
            return f;
        }
        f.fragments.push_back(fr);
    }
    if (f.iso.find("mfra")) f.error = "an mfra box";
    return f;
}

inline File readF4v(const std::string& path) { return parseF4v(iso_test::readBytes(path)); }

}  // namespace f4v_test
