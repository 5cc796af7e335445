// Reading the AudioSpecificConfig out of an MPEG-4 ES descriptor, bounded by the cookie's size.
#include "audio_encoders/esds_reader.h"

#include <cstdlib>
#include <cstring>

namespace AACTrans {

namespace {

class Reader {
public:
    Reader(const BYTE* p, ULONG size) : m_p(p), m_left(p ? size : 0) {}
    bool byte(unsigned& v) {
        if (m_left == 0) return false;
        v = *m_p++;
        --m_left;
        return true;
    }
    bool skip(unsigned long n) {
        if (n > m_left) return false;
        m_p += n;
        m_left -= ULONG(n);
        return true;
    }
    // A tag and its length: up to four bytes of seven bits, the top bit saying another follows.
    bool descriptor(unsigned& tag, unsigned long& length) {
        if (!byte(tag)) return false;
        length = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned b = 0;
            if (!byte(b)) return false;
            length = length * 128 + (b & 0x7F);
            if (!(b & 0x80)) break;
        }
        return true;
    }
    const BYTE* at() const { return m_p; }
    ULONG left() const { return m_left; }

private:
    const BYTE* m_p;
    ULONG m_left;
};

}  // namespace

HRESULT ReadESDSDescExt(const BYTE* cookie, ULONG cookieSize, BYTE** out, int* length, int skip) {
    if (out) *out = nullptr;
    if (length) *length = 0;
    if (!out || !length) return E_POINTER;
    Reader r(cookie, cookieSize);
    if (skip && !r.skip(4)) return S_OK;
    unsigned tag = 0;
    unsigned long len = 0;
    // The lengths of tags 3 and 4 are read and passed over: their contents follow in place.
    if (!r.descriptor(tag, len) || !r.skip(tag == 3 ? 3 : 2)) return S_OK;
    if (!r.descriptor(tag, len) || tag != 4) return S_OK;
    if (!r.skip(13) || !r.descriptor(tag, len) || tag != 5) return S_OK;
    // Never more than the cookie still holds.
    if (len > r.left() || len > 0x7FFFFFF0UL) return S_OK;
    auto* copy = static_cast<BYTE*>(std::calloc(len + 8, 1));
    if (!copy) return E_OUTOFMEMORY;
    if (len) std::memcpy(copy, r.at(), len);
    *out = copy;
    *length = int(len);
    return S_OK;
}

}  // namespace AACTrans
