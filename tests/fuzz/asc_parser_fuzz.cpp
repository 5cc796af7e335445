// Fuzz entry for the AudioSpecificConfig reader: the bytes after an AAC packet's two FLV bytes.
#include <cstddef>
#include <cstdint>

#include "mux/asc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    aad_asconfig_s config;
    config.buffer = data;
    config.bufferLength = static_cast<long>(size);
    const int parsed = parseAudioSpecConfig(&config);
    if (parsed != 0 && parsed != -4 && parsed != 1) __builtin_trap();
    if ((parsed == 0) != (config.status == kAscStatusParsed)) __builtin_trap();
    checkStreamInfo(&config);

    // The reader on its own: every operation stays inside the buffer and keeps its counts in range.
    CBitstreamReader r;
    if (r.set(data, static_cast<long>(size)) != 0) return 0;
    for (size_t i = 0; i < size && r.bitsLeft() > 0; ++i) {
        const int count = 1 + data[i] % 32;
        switch (data[i] >> 5) {
            case 0: r.getBits(count); break;
            case 1: r.checkBits(count); break;
            case 2: r.skipBits(count); break;
            case 3: r.byteAlign(); r.skipBytes(count % 4); break;
            case 4: r.checkDWord(); break;
            case 5: r.storeState(); break;
            case 6: r.rewind(); break;
            default: r.getBit(); break;
        }
        if (r.bitsLeft() < 0 || r.bitsRead() > static_cast<long>(size) * 8 || r.bytesLeft() < 0) __builtin_trap();
    }
    return 0;
}
