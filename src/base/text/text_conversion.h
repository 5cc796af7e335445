// PlatformStringConversion: the only real Unicode conversion of the system.
//
// Contract
// - Static, stateless, callable from any thread; nothing blocks.
// - UTF-32 <-> UTF-16 in host byte order, no byte-order mark. The result is a new[] array ending in
//   a zero unit; the caller releases it with delete[]. Invalid input gives null, never a guess:
//   UTF-32 values above 0x10FFFF (which includes every negative wchar_t), surrogate code points in
//   UTF-32, and unpaired surrogates in UTF-16 are all refused.
// - `length` is the byte count of the input without its terminator (units x 4, or units x 2); a
//   length that is negative or not a whole number of units is refused.
// - UTF-8 is what the operating system gets and gives (paths, device names, console):
//   PlatformUTF32ToUTF8 refuses the same invalid values as above, so an unrepresentable path never
//   resolves to some other file; PlatformUTF8ToUTF32 turns each invalid byte into U+FFFD.
// - UTF32ToUTF16LEBytes is the lenient form for files the system writes itself: a log line or a
//   saved name with one bad character keeps the rest.
#pragma once

#include <string>
#include <string_view>

class PlatformStringConversion {
public:
    static unsigned short* PlatformUTF32ToUTF16(const unsigned int* text, int length);
    static unsigned int* PlatformUTF16ToUTF32(const unsigned short* text, int length);

    static bool PlatformUTF32ToUTF8(const std::wstring& text, std::string& out);
    static std::wstring PlatformUTF8ToUTF32(std::string_view text);
    // The bytes of UTF-16 little-endian text for the system's own UTF-16 files (logs, profiles):
    // never refuses; a value that UTF-16 cannot hold (a surrogate, above 0x10FFFF) becomes U+FFFD.
    static std::string UTF32ToUTF16LEBytes(std::wstring_view text);
};
