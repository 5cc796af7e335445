// Fuzz entry for the ES descriptor reader: a converter's magic cookie, read with and without the
// four-byte skip. The result always lies inside the cookie and matches its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_encoders/esds_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so a read past the end is caught by the sanitizers.
    std::vector<uint8_t> cookie(data, data + size);
    for (int skip : {0, 1}) {
        BYTE* out = reinterpret_cast<BYTE*>(1);
        int length = -1;
        if (AACTrans::ReadESDSDescExt(cookie.data(), ULONG(cookie.size()), &out, &length, skip) != S_OK) __builtin_trap();
        if (length < 0 || size_t(length) > size) __builtin_trap();
        if (length > 0 && !out) __builtin_trap();
        if (out && length > 0) {
            // The bytes handed out are the cookie's own.
            const BYTE* found = nullptr;
            for (size_t i = 0; i + size_t(length) <= size && !found; ++i)
                if (std::memcmp(cookie.data() + i, out, size_t(length)) == 0) found = cookie.data() + i;
            if (!found) __builtin_trap();
        }
        std::free(out);
    }
    return 0;
}
