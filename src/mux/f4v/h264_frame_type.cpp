// Frame types of H.264 access units from their first slice header.
#include "mux/f4v/h264_frame_type.h"

#include "base/streams/byte_fields.h"

namespace Quillon_New {

// Classifies an access unit by walking its length-prefixed NAL units to the first slice. A unit of
// type 5 answers IFrame at once; for type 1 the slice type is read from the header with
// decodeUExpGolomb, and other types are skipped. That decoder counts leading zeros and reads as
// many bits after the 1: 00101 gives 3 + 1 = 4. It returns 0 on underflow too, so callers must
// check the reader.
uint32_t decodeUExpGolomb(CBitstreamReader& r) {
    int zeros = 0;
    while (!r.underflow() && r.getBit() == 0) {
        if (++zeros > 31) {
            r.skipBits(r.bitsLeft() + 1);  // marks the underflow
            return 0;
        }
    }
    if (r.underflow()) return 0;
    const uint32_t rest = zeros ? r.getBits(zeros) : 0;
    return r.underflow() ? 0 : (uint32_t(1) << zeros) - 1 + rest;
}

FrameType FindFrameType(const uint8_t* data, uint32_t length) {
    if (!data) return InvalidFrame;
    uint32_t at = 0;
    while (length - at > 4) {
        const uint32_t nal = kaze::Bytes::GetBE32(data + at);
        const uint32_t left = length - at - 4;
        // Bounding `nal` by what is left keeps `at` from passing `length`, which would wrap the
        // unsigned loop condition.
        if (nal == 0 || nal > left) return InvalidFrame;
        const uint8_t* unit = data + at + 4;
        const int type = unit[0] & 0x1F;
        if (type == 5) return IFrame;
        if (type == 1) {
            // The slice header's first fields, without emulation-prevention bytes; 16 bytes hold
            // them whatever the picture size.
            uint8_t header[16];
            long n = 0;
            int zeroRun = 0;
            for (uint32_t i = 1; i < nal && n < long(sizeof header); ++i) {
                if (zeroRun >= 2 && unit[i] == 3) {
                    zeroRun = 0;
                    continue;
                }
                zeroRun = unit[i] == 0 ? zeroRun + 1 : 0;
                header[n++] = unit[i];
            }
            CBitstreamReader r;
            r.set(header, n);
            decodeUExpGolomb(r);  // first_mb_in_slice
            const uint32_t sliceType = decodeUExpGolomb(r);
            if (r.underflow() || sliceType > 9) return InvalidFrame;
            return sliceType % 5 == 1 ? BFrame : PFrame;
        }
        at += 4 + nal;
    }
    return InvalidFrame;
}

}  // namespace Quillon_New
