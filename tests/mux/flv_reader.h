// A bounds-checked FLV walker for the tests: the file header and every tag, each checked against
// its back-pointer, the fields of audio and video tag bodies, and the AMF0 script bodies
// (onMetaData, onFI) with their keys in file order. Nothing here trusts a length it reads: a short
// or inconsistent file ends the walk with an error text instead of reading past the bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace flv_test {

struct Tag {
    uint8_t type = 0;          // 8 audio, 9 video, 18 script data
    uint32_t time = 0;         // the 24 low bits and the extension byte put together
    uint32_t streamId = 0;
    uint64_t offset = 0;       // where the tag starts in the file
    std::vector<uint8_t> body;

    // Video bodies: frame type (1 key, 2 inter) and codec id (2 H.263, 4 VP6, 5 VP6 alpha, 7 AVC).
    int frameType() const { return type == 9 && !body.empty() ? body[0] >> 4 : -1; }
    int videoCodec() const { return type == 9 && !body.empty() ? body[0] & 0x0F : -1; }
    // AVC bodies: packet type (0 configuration, 1 NAL units, 2 end of sequence) and composition time.
    int avcPacketType() const { return videoCodec() == 7 && body.size() >= 2 ? body[1] : -1; }
    // Audio bodies: the sound byte's format nibble (2 MP3, 5 and 6 Nellymoser, 10 AAC).
    int soundFormat() const { return type == 8 && !body.empty() ? body[0] >> 4 : -1; }
    // AAC bodies: 0 sequence header, 1 raw frame.
    int aacPacketType() const { return soundFormat() == 10 && body.size() >= 2 ? body[1] : -1; }
};

struct File {
    std::vector<uint8_t> bytes;
    uint8_t flags = 0;  // 0x04 audio, 0x01 video
    std::vector<Tag> tags;
    std::string error;  // empty when the file reads cleanly to its end
};

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian unsigned of n bytes at `at`; the caller has checked the bounds.
inline uint32_t be(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
}

inline File parseFlv(std::vector<uint8_t> bytes) {
    File f;
    f.bytes = std::move(bytes);
    const auto& b = f.bytes;
    if (b.size() < 13 || b[0] != 'F' || b[1] != 'L' || b[2] != 'V' || b[3] != 1 || be(b, 5, 4) != 9 ||
        be(b, 9, 4) != 0) {
        f.error = "bad file header";
        return f;
    }
    f.flags = b[4];
    if (f.flags & ~0x05) {
        f.error = "reserved header flags set";
        return f;
    }
    size_t at = 13;
    while (at < b.size()) {
        if (b.size() - at < 15) {
            f.error = "truncated tag at " + std::to_string(at);
            return f;
        }
        Tag t;
        t.offset = at;
        t.type = b[at];
        const uint32_t size = be(b, at + 1, 3);
        t.time = be(b, at + 4, 3) | uint32_t(b[at + 7]) << 24;
        t.streamId = be(b, at + 8, 3);
        if (b.size() - at - 15 < size) {
            f.error = "truncated body at " + std::to_string(at);
            return f;
        }
        if (t.type != 8 && t.type != 9 && t.type != 18) {
            f.error = "unknown tag type at " + std::to_string(at);
            return f;
        }
        t.body.assign(b.begin() + long(at) + 11, b.begin() + long(at) + 11 + size);
        if (be(b, at + 11 + size, 4) != 11 + size) {
            f.error = "bad back-pointer at " + std::to_string(at);
            return f;
        }
        f.tags.push_back(std::move(t));
        at += 15 + size;
    }
    return f;
}

inline File readFlv(const std::string& path) { return parseFlv(readBytes(path)); }

// ---- AMF0 script bodies -------------------------------------------------------------------

struct Value {
    enum Kind { Number, Boolean, String, Object, EcmaArray, Null, Undefined, StrictArray, Date };
    Kind kind = Undefined;
    double number = 0;  // Number, Date (milliseconds)
    bool boolean = false;
    std::string text;
    // Object and ECMA array entries in stream order; strict arrays leave the keys empty.
    std::vector<std::string> keys;
    std::vector<Value> values;

    const Value* find(const std::string& key) const {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &values[i];
        return nullptr;
    }
};

struct Script {
    std::string name;   // "onMetaData", "onFI", ...
    Value value;        // the value after the name
    size_t size = 0;    // bytes the name and the value took
    std::string error;  // empty when the body parsed cleanly
};

namespace amf0_detail {

struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    std::string error;

    bool need(size_t n) {
        if (!error.empty()) return false;
        if (b.size() - at < n) {
            error = "truncated AMF0 at " + std::to_string(at);
            return false;
        }
        return true;
    }
    uint32_t u(int n) {
        if (!need(size_t(n))) return 0;
        const uint32_t v = be(b, at, n);
        at += size_t(n);
        return v;
    }
    double number() {
        if (!need(8)) return 0;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | b[at + size_t(i)];
        at += 8;
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    std::string text(uint32_t n) {
        if (!need(n)) return {};
        std::string s(b.begin() + long(at), b.begin() + long(at + n));
        at += n;
        return s;
    }
    // Keyed entries up to the 00 00 09 end marker.
    void entries(Value& v, int depth) {
        while (error.empty()) {
            const uint32_t n = u(2);
            if (n == 0 && need(1) && b[at] == 0x09) {
                ++at;
                return;
            }
            std::string key = text(n);
            Value item = value(depth + 1);
            v.keys.push_back(std::move(key));
            v.values.push_back(std::move(item));
        }
    }
    Value value(int depth) {
        Value v;
        if (depth > 32) {
            error = "AMF0 nested too deeply";
            return v;
        }
        const uint32_t marker = u(1);
        if (!error.empty()) return v;
        switch (marker) {
            case 0x00: v.kind = Value::Number; v.number = number(); break;
            case 0x01: v.kind = Value::Boolean; v.boolean = u(1) != 0; break;
            case 0x02: v.kind = Value::String; v.text = text(u(2)); break;
            case 0x0C: v.kind = Value::String; v.text = text(u(4)); break;
            case 0x03: v.kind = Value::Object; entries(v, depth); break;
            case 0x08: v.kind = Value::EcmaArray; u(4); entries(v, depth); break;
            case 0x05: v.kind = Value::Null; break;
            case 0x06: v.kind = Value::Undefined; break;
            case 0x0A: {
                v.kind = Value::StrictArray;
                const uint32_t n = u(4);
                for (uint32_t i = 0; i < n && error.empty(); ++i) {
                    v.keys.emplace_back();
                    v.values.push_back(value(depth + 1));
                }
                break;
            }
            case 0x0B: v.kind = Value::Date; v.number = number(); u(2); break;
            default: error = "unsupported AMF0 marker " + std::to_string(marker); break;
        }
        return v;
    }
};

}  // namespace amf0_detail

// A script-data tag body: an AMF0 string (the name) followed by one value.
inline Script parseScript(const std::vector<uint8_t>& body) {
    Script s;
    amf0_detail::Reader r{body, 0, {}};
    const Value name = r.value(0);
    if (r.error.empty() && name.kind != Value::String) r.error = "script name is not a string";
    if (r.error.empty()) {
        s.name = name.text;
        s.value = r.value(0);
    }
    s.size = r.at;
    s.error = r.error;
    return s;
}

}  // namespace flv_test
