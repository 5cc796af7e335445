// AMF0 (Action Message Format 0) writers into a caller's buffer and readers into heap records.
//
// Contract: free functions without state; any thread, no locks, nothing blocks.
//
// Writers write at `pos` and return the position after what they wrote. The plain forms trust
// the caller to provide room. The bounded forms take the buffer as a std::span and never write
// outside it: when a value does not fit they write nothing and return kAmfOverflow, and every
// bounded writer handed kAmfOverflow as its position returns it again, so a caller can chain a
// whole message and test the final position once.
//
// Readers take a cursor and the count of bytes left, both advanced in place, and never read
// beyond that count. Records they hand out belong to the caller: free them with
// deleteDeserialized(type, value) (a DESERIALIZEDOBJECT may also be deleted directly, which
// frees everything below it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace BrixFlvSDK {

enum : int {
    AMF0_NUMBER = 0x00,
    AMF0_BOOLEAN = 0x01,
    AMF0_STRING = 0x02,
    AMF0_OBJECT = 0x03,
    AMF0_MOVIECLIP = 0x04,
    AMF0_NULL = 0x05,
    AMF0_UNDEFINED = 0x06,
    AMF0_REFERENCE = 0x07,
    AMF0_ECMA_ARRAY = 0x08,
    AMF0_OBJECT_END = 0x09,
    AMF0_STRICT_ARRAY = 0x0A,
    AMF0_DATE = 0x0B,
    AMF0_LONG_STRING = 0x0C,
};

// Position returned by a bounded writer whose value did not fit.
inline constexpr unsigned kAmfOverflow = 0xFFFFFFFFu;

// Objects and arrays nested deeper than this are refused by the readers.
inline constexpr int kAmfMaxDepth = 64;

// Properties and array elements, counted together at every depth, that one value read from the
// outside may hold; a value with more is refused whole (no record, the rest of the data taken),
// so decoded memory stays a small multiple of the bytes read.
inline constexpr uint32_t kAmfMaxElements = 65536;

// --- writers, unchecked ---
unsigned putByte(uint8_t byte, unsigned char* buffer, unsigned pos);
unsigned putWord(uint16_t value, unsigned char* buffer, unsigned pos);
unsigned putDWord(uint32_t value, unsigned char* buffer, unsigned pos);
unsigned putDouble(double value, unsigned char* buffer, unsigned pos);
unsigned putString(const char* text, unsigned length, unsigned char* buffer, unsigned pos);
unsigned serializeDouble(double value, unsigned char* buffer, unsigned pos);
unsigned serializeInt(int value, unsigned char* buffer, unsigned pos);
unsigned serializeBool(bool value, unsigned char* buffer, unsigned pos);
unsigned serializeString(const char* text, unsigned char* buffer, unsigned pos);
unsigned serializeNull(unsigned char* buffer, unsigned pos);
unsigned serializeUndefined(unsigned char* buffer, unsigned pos);
unsigned serializeDate(int64_t milliseconds, int16_t timeZone, unsigned char* buffer, unsigned pos);
unsigned beginObject(unsigned char* buffer, unsigned pos);
unsigned endObject(unsigned char* buffer, unsigned pos);
unsigned beginArray(unsigned char* buffer, unsigned pos);
unsigned endArray(unsigned char* buffer, unsigned pos);
unsigned beginStrictArray(uint32_t count, unsigned char* buffer, unsigned pos);
unsigned endStrictArray(unsigned char* buffer, unsigned pos);

// --- writers, bounded by the span ---
unsigned putByte(uint8_t byte, std::span<unsigned char> buffer, unsigned pos);
unsigned putWord(uint16_t value, std::span<unsigned char> buffer, unsigned pos);
unsigned putDWord(uint32_t value, std::span<unsigned char> buffer, unsigned pos);
unsigned putDouble(double value, std::span<unsigned char> buffer, unsigned pos);
unsigned putString(const char* text, unsigned length, std::span<unsigned char> buffer, unsigned pos);
unsigned serializeDouble(double value, std::span<unsigned char> buffer, unsigned pos);
unsigned serializeInt(int value, std::span<unsigned char> buffer, unsigned pos);
unsigned serializeBool(bool value, std::span<unsigned char> buffer, unsigned pos);
unsigned serializeString(const char* text, std::span<unsigned char> buffer, unsigned pos);
unsigned serializeNull(std::span<unsigned char> buffer, unsigned pos);
unsigned serializeUndefined(std::span<unsigned char> buffer, unsigned pos);
unsigned serializeDate(int64_t milliseconds, int16_t timeZone, std::span<unsigned char> buffer, unsigned pos);
unsigned beginObject(std::span<unsigned char> buffer, unsigned pos);
unsigned endObject(std::span<unsigned char> buffer, unsigned pos);
unsigned beginArray(std::span<unsigned char> buffer, unsigned pos);
unsigned endArray(std::span<unsigned char> buffer, unsigned pos);
unsigned beginStrictArray(uint32_t count, std::span<unsigned char> buffer, unsigned pos);
unsigned endStrictArray(std::span<unsigned char> buffer, unsigned pos);

// --- decoded records ---

// A date value: the milliseconds truncated toward zero, and the time-zone offset as sent.
struct DESERIALIZEDDATE {
    int64_t milliseconds;
    int16_t timeZone;
};

// A decoded object or ECMA array (properties in the order read). A strict array decodes to one
// of these too, its elements named "0", "1", ... in order. Owns everything below it.
struct DESERIALIZEDOBJECT {
    struct PROPERTY {
        char* name;   // zero-terminated, malloc'd
        int type;     // the marker the value had
        void* value;  // the value's record; null for null and undefined
    };
    std::vector<PROPERTY> properties;

    DESERIALIZEDOBJECT() = default;
    DESERIALIZEDOBJECT(const DESERIALIZEDOBJECT&) = delete;
    DESERIALIZEDOBJECT& operator=(const DESERIALIZEDOBJECT&) = delete;
    ~DESERIALIZEDOBJECT();
};

// Frees a record handed out by a reader, given the type the reader returned for it.
void deleteDeserialized(int type, void* value);

// --- readers ---
double swapb(double stored);

int deserializebuf(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeObject(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeArray(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeStrictArray(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeString(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeLongString(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeInt(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeDate(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeBool(const unsigned char*& cursor, unsigned& left, void*& value);
void deserializeNull(const unsigned char*& cursor, unsigned& left, void*& value);
void desserializeUndefined(const unsigned char*& cursor, unsigned& left, void*& value);

}  // namespace BrixFlvSDK
