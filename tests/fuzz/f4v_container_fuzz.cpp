// Fuzz entry for the F4V container behind its writer front: any sequence of sound, video, data
// and metadata packets, with times that may run backwards, must give a file whose layout holds
// (movie box of its fixed size, fragments of an mdat and its moof, every sample inside its mdat).
//
// Input: records of [selector, time step, length, body...]. Selector bits 0-1: 0 video, 1 sound,
// 2 data, 3 metadata item; bit 2: the time steps back instead of forward.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mux/f4v/f4v_file_writer.h"
#include "mux/f4v_reader.h"
#include "mux/memory_file_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mux_test::MemoryFilePort port;
    CWriteStream stream(&port, L"", static_cast<Quillon::ByteOrdering>(0), 4096, 0, 0);
    bool anything = false;  // a media chunk was handed over
    {
        CF4VWriter writer;
        writer.init(&stream);
        uint32_t time = 0;
        size_t at = 0;
        while (size - at >= 3) {
            const uint8_t selector = data[at], step = data[at + 1];
            size_t length = data[at + 2];
            at += 3;
            if (length > size - at) length = size - at;
            const uint8_t* body = data + at;
            at += length;
            time = selector & 4 ? time - step : time + step;
            switch (selector & 3) {
                case 0: writer.add_media_chunk(CF4VWriter::kVideo, body, length, time); break;
                case 1: writer.add_media_chunk(CF4VWriter::kAudio, body, length, time); break;
                case 2: writer.add_media_chunk(CF4VWriter::kData, body, length, time); break;
                default: {
                    static const char* const kKeys[] = {"title", "author", "description", "rating"};
                    writer.add_untimed_metadata(kKeys[step % 4], std::string(reinterpret_cast<const char*>(body), length));
                    break;
                }
            }
            anything |= (selector & 3) != 3;  // the first media chunk writes the file's header
        }
        writer.term(0, 0, 0);
    }
    if (!anything) {
        if (!port.image.empty()) __builtin_trap();  // no chunk: nothing written
        return 0;
    }
    const f4v_test::File f = f4v_test::parseF4v(port.image);
    if (!f.error.empty()) __builtin_trap();
    if (!f.moov() || f.moov()->size != 690344) __builtin_trap();
    return 0;
}
