// AMF0 writers and readers: the encoding of RTMP commands, stream metadata and FLV script data.
#include "base/formats/amf0.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/streams/byte_fields.h"

namespace BrixFlvSDK {

namespace {

// The IEEE 754 bits as an integer, so that shifts can pick the bytes out in wire order: 1.0 gives
// 0x3FF0000000000000.
uint64_t doubleBits(double v) { return std::bit_cast<uint64_t>(v); }

// A bounded write of `need` bytes at `pos` fits when it ends inside the span.
bool fits(std::span<unsigned char> buffer, unsigned pos, uint64_t need) {
    // The sum is made in 64 bits, as a 32-bit one could wrap round and seem to fit. kAmfOverflow
    // as the position is refused, so once one write in a chain fails, the later ones fail too and
    // a caller may check the last result alone.
    return pos != kAmfOverflow && static_cast<uint64_t>(pos) + need <= buffer.size();
}

// Bytes in the length field before a text, without the type marker: 2 for 65535, 4 for 65536. It
// must agree with the choice putString makes.
unsigned stringMarkerLength(unsigned length) { return length < 65536 ? 2u : 4u; }

}  // namespace

// ---------------------------------------------------------------- unchecked writers

unsigned putByte(uint8_t byte, unsigned char* buffer, unsigned pos) {
    buffer[pos] = byte;
    return pos + 1;
}

// High byte first, as all AMF0 numbers go: 0x1234 is written as 12 34.
unsigned putWord(uint16_t value, unsigned char* buffer, unsigned pos) {
    buffer[pos] = static_cast<unsigned char>(value >> 8);
    buffer[pos + 1] = static_cast<unsigned char>(value);
    return pos + 2;
}

unsigned putDWord(uint32_t value, unsigned char* buffer, unsigned pos) {
    for (int i = 0; i < 4; ++i) buffer[pos + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    return pos + 4;
}

unsigned putDouble(double value, unsigned char* buffer, unsigned pos) {
    const uint64_t bits = doubleBits(value);
    for (int i = 0; i < 8; ++i) buffer[pos + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    return pos + 8;
}

// Writes no type marker, so it also serves for property names. readProperties reads a name with a
// two-byte length, so a name must stay below 65536 bytes to be read back.
unsigned putString(const char* text, unsigned length, unsigned char* buffer, unsigned pos) {
    pos = length < 65536 ? putWord(static_cast<uint16_t>(length), buffer, pos) : putDWord(length, buffer, pos);
    if (length) std::memcpy(buffer + pos, text, length);
    return pos + length;
}

// The inner putByte runs first and hands its new position on: one marker byte, then eight of
// number, 9 in all.
unsigned serializeDouble(double value, unsigned char* buffer, unsigned pos) {
    return putDouble(value, buffer, putByte(AMF0_NUMBER, buffer, pos));
}

// Sent as a double, which holds every 32-bit int exactly.
unsigned serializeInt(int value, unsigned char* buffer, unsigned pos) {
    return serializeDouble(static_cast<double>(value), buffer, pos);
}

unsigned serializeBool(bool value, unsigned char* buffer, unsigned pos) {
    return putByte(value ? 1 : 0, buffer, putByte(AMF0_BOOLEAN, buffer, pos));
}

// A null text is written as an empty string: the marker and a zero length. The marker and the
// width of the length field change at the same limit, 65536, so the reader knows from the marker
// how many length bytes follow.
unsigned serializeString(const char* text, unsigned char* buffer, unsigned pos) {
    const unsigned length = text ? static_cast<unsigned>(std::strlen(text)) : 0;
    pos = putByte(length < 65536 ? AMF0_STRING : AMF0_LONG_STRING, buffer, pos);
    return putString(text, length, buffer, pos);
}

unsigned serializeNull(unsigned char* buffer, unsigned pos) { return putByte(AMF0_NULL, buffer, pos); }

unsigned serializeUndefined(unsigned char* buffer, unsigned pos) { return putByte(AMF0_UNDEFINED, buffer, pos); }

// Takes 1 + 8 + 2 = 11 bytes. Milliseconds beyond 2^53 are rounded by the double; a negative zone
// keeps its two's complement bits, so -60 goes out as FF C4.
unsigned serializeDate(int64_t milliseconds, int16_t timeZone, unsigned char* buffer, unsigned pos) {
    pos = putByte(AMF0_DATE, buffer, pos);
    pos = putDouble(static_cast<double>(milliseconds), buffer, pos);
    return putWord(static_cast<uint16_t>(timeZone), buffer, pos);
}

unsigned beginObject(unsigned char* buffer, unsigned pos) { return putByte(AMF0_OBJECT, buffer, pos); }

// An empty name followed by the end marker, 3 bytes in all; readProperties relies on that size
// when it nears the end of the data.
unsigned endObject(unsigned char* buffer, unsigned pos) {
    pos = putWord(0, buffer, pos);
    return putByte(AMF0_OBJECT_END, buffer, pos);
}

// The count is written as zero, so the caller need not know how many properties will follow. The
// readers here skip it and go by the end marker.
unsigned beginArray(unsigned char* buffer, unsigned pos) {
    return putDWord(0, buffer, putByte(AMF0_ECMA_ARRAY, buffer, pos));
}

unsigned endArray(unsigned char* buffer, unsigned pos) { return endObject(buffer, pos); }

// Here the count must be exact: no end marker follows, and readStrictArray takes just that many
// values.
unsigned beginStrictArray(uint32_t count, unsigned char* buffer, unsigned pos) {
    return putDWord(count, buffer, putByte(AMF0_STRICT_ARRAY, buffer, pos));
}

unsigned endStrictArray(unsigned char*, unsigned pos) { return pos; }

// ---------------------------------------------------------------- bounded writers
// Each checks the whole value's size first, so a value is either written whole or not at all.

unsigned putByte(uint8_t byte, std::span<unsigned char> buffer, unsigned pos) {
    // Passing buffer.data() picks the unchecked overload above; passing the span would call this
    // function again.
    return fits(buffer, pos, 1) ? putByte(byte, buffer.data(), pos) : kAmfOverflow;
}

unsigned putWord(uint16_t value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 2) ? putWord(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned putDWord(uint32_t value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 4) ? putDWord(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned putDouble(double value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 8) ? putDouble(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned putString(const char* text, unsigned length, std::span<unsigned char> buffer, unsigned pos) {
    // A null text is fine only with length zero, where nothing is copied.
    if (length && !text) return kAmfOverflow;
    return fits(buffer, pos, uint64_t{stringMarkerLength(length)} + length)
               ? putString(text, length, buffer.data(), pos)
               : kAmfOverflow;
}

// The sizes given to fits in these functions must match what the unchecked writers put: here the
// marker and 8 bytes.
unsigned serializeDouble(double value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 9) ? serializeDouble(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned serializeInt(int value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 9) ? serializeInt(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned serializeBool(bool value, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 2) ? serializeBool(value, buffer.data(), pos) : kAmfOverflow;
}

unsigned serializeString(const char* text, std::span<unsigned char> buffer, unsigned pos) {
    const size_t length = text ? std::strlen(text) : 0;
    // A longer text would lose its high bits in the cast below, and the check would then pass on
    // too small a size.
    if (length > 0xFFFFFFFFu) return kAmfOverflow;
    const unsigned len32 = static_cast<unsigned>(length);
    // The leading 1 is the type marker: 5 characters need 1 + 2 + 5 = 8 bytes, 70000 need 1 + 4 +
    // 70000 = 70005.
    return fits(buffer, pos, 1 + uint64_t{stringMarkerLength(len32)} + len32)
               ? serializeString(text, buffer.data(), pos)
               : kAmfOverflow;
}

unsigned serializeNull(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 1) ? serializeNull(buffer.data(), pos) : kAmfOverflow;
}

unsigned serializeUndefined(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 1) ? serializeUndefined(buffer.data(), pos) : kAmfOverflow;
}

unsigned serializeDate(int64_t milliseconds, int16_t timeZone, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 11) ? serializeDate(milliseconds, timeZone, buffer.data(), pos) : kAmfOverflow;
}

unsigned beginObject(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 1) ? beginObject(buffer.data(), pos) : kAmfOverflow;
}

unsigned endObject(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 3) ? endObject(buffer.data(), pos) : kAmfOverflow;
}

unsigned beginArray(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 5) ? beginArray(buffer.data(), pos) : kAmfOverflow;
}

unsigned endArray(std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 3) ? endArray(buffer.data(), pos) : kAmfOverflow;
}

unsigned beginStrictArray(uint32_t count, std::span<unsigned char> buffer, unsigned pos) {
    return fits(buffer, pos, 5) ? beginStrictArray(count, buffer.data(), pos) : kAmfOverflow;
}

// Hands kAmfOverflow on as well, so an earlier failure is not lost here.
unsigned endStrictArray(std::span<unsigned char>, unsigned pos) { return pos; }

// ---------------------------------------------------------------- records

DESERIALIZEDOBJECT::~DESERIALIZEDOBJECT() {
    // Names come from malloc or strdup, hence free. A value that is itself a record comes back to
    // this destructor through deleteDeserialized, so deleting the outermost record frees the whole
    // tree.
    for (PROPERTY& p : properties) {
        std::free(p.name);
        deleteDeserialized(p.type, p.value);
    }
    properties.clear();
}

// `type` must be the one the reader gave with `value`: it alone decides between delete, for
// records made with new, and free.
void deleteDeserialized(int type, void* value) {
    if (!value) return;
    switch (type) {
        case AMF0_OBJECT:
        case AMF0_ECMA_ARRAY:
        case AMF0_STRICT_ARRAY:
            delete static_cast<DESERIALIZEDOBJECT*>(value);
            break;
        default:  // numbers, booleans, strings and dates are plain C-heap blocks
            std::free(value);
            break;
    }
}

// ---------------------------------------------------------------- readers

double swapb(double stored) {
    // Swaps whatever the host's byte order, which turns a number off the wire into a usable one on
    // a little-endian machine.
    return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(stored)));
}

namespace {

// The caller must have checked that n is not above `left`; the unsigned subtraction would
// otherwise wrap to a huge remainder.
void consume(const unsigned char*& cursor, unsigned& left, unsigned n) {
    cursor += n;
    left -= n;
}

// A value cut short by the end of the data: nothing is decoded and the rest is taken, so a
// caller that loops over values always moves forward.
void truncated(const unsigned char*& cursor, unsigned& left, void*& value) {
    value = nullptr;
    consume(cursor, left, left);
}

uint32_t readU32(const unsigned char* p) { return kaze::Bytes::GetBE32(p); }

// Copied rather than read through a double pointer, as the bytes may lie at any alignment.
double readDouble(const unsigned char* p) {
    double stored;
    std::memcpy(&stored, p, 8);
    return swapb(stored);
}

// Truncation toward zero that stays defined for any double a peer sends.
int64_t toMilliseconds(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds up to 2^63, one past the largest int64_t, so equality must be caught too.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Takes `length` bytes as a zero-terminated text. A length beyond the data is cut to what is left,
// so a text announced as 10 bytes with 4 left yields those 4. An empty text still gets a block of
// one byte: null means failure to the callers that collect values.
void readBytes(const unsigned char*& cursor, unsigned& left, unsigned length, void*& value) {
    if (length > left) {
        std::printf("deserializeString error! ");
        length = left;
    }
    char* text = static_cast<char*>(std::malloc(size_t{length} + 1));
    if (!text) {
        truncated(cursor, left, value);
        return;
    }
    if (length) std::memcpy(text, cursor, length);
    text[length] = 0;
    consume(cursor, left, length);
    value = text;
}

// The elements one top-level value may hold. A null takes one byte on the wire and far more once
// decoded, so without a bound a message could grow many times its size in memory.
struct Budget {
    uint32_t left = kAmfMaxElements;
    bool exceeded = false;
    // Using up the last element is not yet an excess; asking for one more is. From then on
    // `exceeded` stays set, and since nested readers share one Budget by reference, each level
    // stops at its next request.
    bool take() {
        if (left == 0) exceeded = true;
        if (exceeded) return false;
        --left;
        return true;
    }
};

// Declared ahead because the object and array readers call it for their members and it calls them
// for nested values.
int readValue(const unsigned char*& cursor, unsigned& left, void*& value, int depth, Budget& budget);

// Named properties until the end marker; shared by objects and ECMA arrays.
void readProperties(const unsigned char*& cursor, unsigned& left, void*& value, int depth, Budget& budget) {
    auto* object = new DESERIALIZEDOBJECT;
    // Handed out before anything is read, so that on every early return the properties decoded so
    // far stay with the caller, who must free them.
    value = object;
    // An end marker takes 3 bytes, so a property needs more than that to be left. Each round costs
    // one element of the budget, the round that meets the end marker included.
    while (left > 3) {
        if (!budget.take()) return;  // the top level refuses the whole value
        void* name = nullptr;
        deserializeString(cursor, left, name);
        void* item = nullptr;
        const int type = readValue(cursor, left, item, depth + 1, budget);
        // Reached on the end marker, whose empty name was just read, and also when the name used
        // up the data, as readValue then reports an end too.
        if (type == AMF0_OBJECT_END) {
            std::free(name);
            deleteDeserialized(type, item);
            return;
        }
        // No value for a type that should have one: it was cut short, nested too deep, of a kind
        // not decoded, or out of memory. The object ends here but keeps its earlier properties.
        if (!item && type != AMF0_NULL && type != AMF0_UNDEFINED) {
            std::printf("error");
            std::free(name);
            return;
        }
        // The record now owns both the name and the value.
        object->properties.push_back({static_cast<char*>(name), type, item});
    }
    // Exactly three bytes left are taken as the closing end marker without being looked at.
    if (left == 3) consume(cursor, left, 3);
}

// A count, then that many unnamed values. Unlike objects, an element that cannot be decoded
// fails the whole array: its values carry no names to resynchronise on.
void readStrictArray(const unsigned char*& cursor, unsigned& left, void*& value, int depth, Budget& budget) {
    if (left < 4) {
        truncated(cursor, left, value);
        return;
    }
    const uint32_t count = readU32(cursor);
    consume(cursor, left, 4);
    // Kept in a local until every element is read, so a failed array is freed here and the caller
    // sees null.
    auto* array = new DESERIALIZEDOBJECT;
    // Every element takes at least its marker byte, so the loop is bounded by the data.
    for (uint32_t i = 0; i < count; ++i) {
        void* item = nullptr;
        // Data is tested before the budget, so running out of data does not count as an excess.
        // Either way the item stays null with the end type, which the next check refuses: a count
        // of 5 with 3 values present fails the array.
        const int type = left && budget.take() ? readValue(cursor, left, item, depth + 1, budget) : AMF0_OBJECT_END;
        // The budget needs its own test because a nested object that ran over it comes back partly
        // filled, not null.
        if (budget.exceeded || (!item && type != AMF0_NULL && type != AMF0_UNDEFINED)) {
            deleteDeserialized(type, item);
            delete array;
            value = nullptr;
            return;
        }
        // Elements are named by their index, "0", "1" and on, so arrays and objects share one
        // record type. strdup gives a block the destructor can free.
        array->properties.push_back({strdup(std::to_string(i).c_str()), type, item});
    }
    value = array;
}

// Reads one marker byte and the value after it, and returns the marker as the type. Null in
// `value` is proper for null and undefined; with any other type it tells the caller that nothing
// was decoded.
int readValue(const unsigned char*& cursor, unsigned& left, void*& value, int depth, Budget& budget) {
    if (left == 0) {
        value = nullptr;
        return AMF0_OBJECT_END;  // nothing left: reads as the end of whatever holds it
    }
    const int marker = *cursor;
    consume(cursor, left, 1);
    const bool nested = marker == AMF0_OBJECT || marker == AMF0_ECMA_ARRAY || marker == AMF0_STRICT_ARRAY;
    // Checked before descending, since each level of nesting is a level of recursion here and
    // again when the tree is freed.
    if (nested && depth >= kAmfMaxDepth) {
        value = nullptr;
        return marker;  // refused: no value, which ends the enclosing object with "error"
    }
    switch (marker) {
        case AMF0_NUMBER: deserializeInt(cursor, left, value); break;
        case AMF0_BOOLEAN: deserializeBool(cursor, left, value); break;
        case AMF0_STRING: deserializeString(cursor, left, value); break;
        case AMF0_OBJECT: readProperties(cursor, left, value, depth, budget); break;
        case AMF0_NULL: deserializeNull(cursor, left, value); break;
        case AMF0_UNDEFINED: desserializeUndefined(cursor, left, value); break;
        case AMF0_ECMA_ARRAY:
            if (left < 4) {
                truncated(cursor, left, value);
                break;
            }
            consume(cursor, left, 4);  // the count is only a hint; the end marker decides
            readProperties(cursor, left, value, depth, budget);
            break;
        case AMF0_STRICT_ARRAY: readStrictArray(cursor, left, value, depth, budget); break;
        case AMF0_DATE: deserializeDate(cursor, left, value); break;
        case AMF0_LONG_STRING: deserializeLongString(cursor, left, value); break;
        default:
            // Movie clip, reference, object end, unsupported, record set, XML and typed objects
            // are not decoded; markers above 0x10 count as undefined.
            value = nullptr;
            // Only the marker byte has been taken; as undefined needs no value, the enclosing
            // object or array reads on from the next byte.
            if (marker > 0x10) return AMF0_UNDEFINED;
            break;
    }
    return marker;
}

// A value over the budget is refused whole and the rest of the data taken, as for a value cut
// short: what is left cannot be trusted to start a value.
void refuseOverBudget(const Budget& budget, int type, const unsigned char*& cursor, unsigned& left, void*& value) {
    // Deleting by type frees the partly filled tree that the readers left in `value`; truncated
    // then clears the pointer and takes the rest.
    if (!budget.exceeded) return;
    deleteDeserialized(type, value);
    truncated(cursor, left, value);
}

}  // namespace

// Each call has a budget of its own. The caller owns the value and frees it with
// deleteDeserialized and the returned type, which is still the marker read when the value was
// refused and is null.
int deserializebuf(const unsigned char*& cursor, unsigned& left, void*& value) {
    Budget budget;
    const int type = readValue(cursor, left, value, 0, budget);
    refuseOverBudget(budget, type, cursor, left, value);
    return type;
}

// Expects the cursor just past the object's marker, which readValue would have taken.
void deserializeObject(const unsigned char*& cursor, unsigned& left, void*& value) {
    Budget budget;
    readProperties(cursor, left, value, 1, budget);
    refuseOverBudget(budget, AMF0_OBJECT, cursor, left, value);
}

void deserializeArray(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 4) {
        truncated(cursor, left, value);
        return;
    }
    consume(cursor, left, 4);
    Budget budget;
    readProperties(cursor, left, value, 1, budget);
    refuseOverBudget(budget, AMF0_ECMA_ARRAY, cursor, left, value);
}

void deserializeStrictArray(const unsigned char*& cursor, unsigned& left, void*& value) {
    Budget budget;
    readStrictArray(cursor, left, value, 1, budget);
    refuseOverBudget(budget, AMF0_STRICT_ARRAY, cursor, left, value);
}

void deserializeString(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 2) {
        truncated(cursor, left, value);
        return;
    }
    // The high byte comes first: 01 02 makes 258.
    const unsigned length = unsigned{cursor[0]} << 8 | cursor[1];
    consume(cursor, left, 2);
    readBytes(cursor, left, length, value);
}

void deserializeLongString(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 4) {
        truncated(cursor, left, value);
        return;
    }
    const unsigned length = readU32(cursor);
    consume(cursor, left, 4);
    readBytes(cursor, left, length, value);
}

void deserializeInt(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 8) {
        truncated(cursor, left, value);
        return;
    }
    auto* number = static_cast<double*>(std::malloc(sizeof(double)));
    // When memory runs out the 8 bytes are still taken below and the value stays null, so the
    // cursor keeps its place in the data.
    if (number) *number = readDouble(cursor);
    consume(cursor, left, 8);
    value = number;
}

void deserializeDate(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 10) {
        truncated(cursor, left, value);
        return;
    }
    // Freed with plain free, so DESERIALIZEDDATE must hold nothing that needs a destructor.
    auto* date = static_cast<DESERIALIZEDDATE*>(std::malloc(sizeof(DESERIALIZEDDATE)));
    if (date) {
        date->milliseconds = toMilliseconds(readDouble(cursor));
        // The zone follows the 8-byte number; the cast restores its sign, FF C4 giving -60.
        date->timeZone = static_cast<int16_t>(uint16_t{cursor[8]} << 8 | cursor[9]);
    }
    consume(cursor, left, 10);
    value = date;
}

void deserializeBool(const unsigned char*& cursor, unsigned& left, void*& value) {
    if (left < 1) {
        truncated(cursor, left, value);
        return;
    }
    auto* flag = static_cast<uint8_t*>(std::malloc(1));
    // Any byte but zero counts as true and is stored as 1.
    if (flag) *flag = *cursor ? 1 : 0;
    consume(cursor, left, 1);
    value = flag;
}

// Takes no bytes: the marker, already read, is the whole value.
void deserializeNull(const unsigned char*&, unsigned&, void*& value) { value = nullptr; }

void desserializeUndefined(const unsigned char*&, unsigned&, void*& value) { value = nullptr; }

}  // namespace BrixFlvSDK
