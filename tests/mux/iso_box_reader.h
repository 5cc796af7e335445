// A bounds-checked ISO base media walker for the tests: the tree of boxes of a file or a buffer
// (32-bit, 64-bit and to-the-end sizes), descending into the containers the F4V files use, and a
// field reader that refuses to read past a box. Nothing here trusts a size it reads: a box that
// passes its parent ends the walk with an error text.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iso_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t fourcc(const char* s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

inline std::string typeName(uint32_t type) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = char(type >> (24 - 8 * i));
    return s;
}

struct Box {
    uint32_t type = 0;
    uint64_t offset = 0;  // where the header starts
    uint64_t size = 0;    // header and payload
    uint64_t header = 0;  // 8, or 16 with a 64-bit size
    bool largeSize = false;
    std::vector<Box> children;

    std::string name() const { return typeName(type); }
    uint64_t payload() const { return offset + header; }
    uint64_t end() const { return offset + size; }
    // The first child of that type, or null.
    const Box* child(const char* t) const {
        for (const Box& b : children)
            if (b.type == fourcc(t)) return &b;
        return nullptr;
    }
    std::vector<const Box*> all(const char* t) const {
        std::vector<const Box*> out;
        for (const Box& b : children)
            if (b.type == fourcc(t)) out.push_back(&b);
        return out;
    }
    // Follows a path of types separated by '/', first match at each level; null when absent.
    const Box* find(const std::string& path) const {
        const Box* at = this;
        size_t from = 0;
        while (at && from < path.size()) {
            const size_t slash = path.find('/', from);
            const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            if (part.size() != 4) return nullptr;
            at = at->child(part.c_str());
            from = slash == std::string::npos ? path.size() : slash + 1;
        }
        return at;
    }
};

struct File {
    Bytes bytes;
    Box root;           // a pseudo box holding the top-level boxes as children
    std::string error;  // empty when every box lies inside its parent

    const Box* find(const std::string& path) const { return root.find(path); }
    const std::vector<Box>& boxes() const { return root.children; }
};

inline Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where the child boxes of a container start, counted from its payload; -1 for a leaf.
inline int childStart(uint32_t type, uint32_t parent) {
    static const char* const kPlain[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl", "mvex", "udta",
                                         "ilst", "moof", "traf", "edts", "mfra"};
    for (const char* t : kPlain)
        if (type == fourcc(t)) return 0;
    if (type == fourcc("meta")) return 4;
    if (type == fourcc("stsd") || type == fourcc("dref")) return 8;
    if (parent == fourcc("ilst")) return 0;  // an item: its 'data' box
    if (parent == fourcc("stsd")) {
        for (const char* t : {"avc1", "VP6F", "H263"})
            if (type == fourcc(t)) return 78;
        for (const char* t : {"mp4a", ".mp3", "nmos", "spex"})
            if (type == fourcc(t)) return 28;
    }
    return -1;
}

// Reads the boxes of [from, to) into `parent`; false (with `error` set) on a box that passes `to`.
inline bool walk(const Bytes& b, uint64_t from, uint64_t to, Box& parent, std::string& error) {
    uint64_t at = from;
    while (at < to) {
        if (to - at < 8) {
            error = "truncated box header at " + std::to_string(at);
            return false;
        }
        Box box;
        box.offset = at;
        box.header = 8;
        uint64_t size = uint64_t(b[at]) << 24 | uint64_t(b[at + 1]) << 16 | uint64_t(b[at + 2]) << 8 | b[at + 3];
        box.type = uint32_t(b[at + 4]) << 24 | uint32_t(b[at + 5]) << 16 | uint32_t(b[at + 6]) << 8 | b[at + 7];
        if (size == 1) {
            if (to - at < 16) {
                error = "truncated large size at " + std::to_string(at);
                return false;
            }
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | b[at + i];
            box.header = 16;
            box.largeSize = true;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < box.header || size > to - at) {
            error = box.name() + " at " + std::to_string(at) + " passes its parent";
            return false;
        }
        box.size = size;
        const int start = childStart(box.type, parent.type);
        if (start >= 0) {
            if (uint64_t(start) > size - box.header) {
                error = box.name() + " at " + std::to_string(at) + " too short for its fields";
                return false;
            }
            if (!walk(b, box.payload() + start, box.end(), box, error)) return false;
        }
        parent.children.push_back(std::move(box));
        at += size;
    }
    return true;
}

inline File parseIso(Bytes bytes) {
    File f;
    f.bytes = std::move(bytes);
    f.root.size = f.bytes.size();
    walk(f.bytes, 0, f.bytes.size(), f.root, f.error);
    return f;
}

inline File readIso(const std::string& path) { return parseIso(readBytes(path)); }

// Reads big-endian fields from inside one box; a read past the box sets `ok` false and gives 0.
class FieldReader {
public:
    FieldReader(const Bytes& bytes, const Box& box, uint64_t skip = 0)
        : m_b(bytes), m_at(box.payload() + skip), m_end(box.end()) {}
    uint64_t read(int n) {
        if (!ok || m_at > m_end || uint64_t(n) > m_end - m_at || m_end > m_b.size()) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | m_b[m_at + i];
        m_at += n;
        return v;
    }
    uint8_t u8() { return uint8_t(read(1)); }
    uint16_t u16() { return uint16_t(read(2)); }
    uint32_t u24() { return uint32_t(read(3)); }
    uint32_t u32() { return uint32_t(read(4)); }
    uint64_t u64() { return read(8); }
    Bytes bytes(uint64_t n) {
        if (!ok || m_at > m_end || n > m_end - m_at) {
            ok = false;
            return {};
        }
        Bytes out(m_b.begin() + long(m_at), m_b.begin() + long(m_at + n));
        m_at += n;
        return out;
    }
    void skip(uint64_t n) { bytes(n); }
    uint64_t position() const { return m_at; }
    uint64_t left() const { return m_at <= m_end ? m_end - m_at : 0; }
    bool ok = true;

private:
    const Bytes& m_b;
    uint64_t m_at, m_end;
};

}  // namespace iso_test
