// QBData and QBDataArray: the RTMP library's AMF0 value model.
//
// Contract: a QBData is one value whose kind is its AMF0 marker. A string payload belongs to its
// value (copies duplicate the text). Objects and arrays live in a QBDataArray, which is reference
// counted: a value holds one count on the array it points at, copies share the array, and the
// array is deleted with its last holder, so every array a reader builds is released with the
// values that reach it. Arrays must therefore come from `new`, and a value tree must not contain
// itself (the serializer never builds such a cycle from received bytes).
// One thread at a time per value tree; nothing blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtmp/messages/glint_string.h"
#include "rtmp/messages/qb_object.h"

using GlintStringPtr = QBObjectPtr<GlintString>;

class QBDataArray;

class QBData {
public:
    enum Kind : uint16_t {
        kNumber = 0, kBoolean = 1, kString = 2, kObject = 3, kMovieClip = 4, kNull = 5, kUndefined = 6,
        kReference = 7, kEcmaArray = 8, kObjectEnd = 9, kStrictArray = 10, kDate = 11, kLongString = 12,
        kUnsupported = 13, kXmlDocument = 15, kTypedObject = 16,
    };

    QBData() = default;
    QBData(int v) { setNumber(v); }            // NOLINT: implicit, values are built from literals
    QBData(unsigned v) { setNumber(v); }       // NOLINT
    QBData(double v) { setNumber(v); }         // NOLINT
    QBData(bool v) { *this = v; }              // NOLINT
    QBData(const char* text) { *this = text; } // NOLINT
    QBData(QBDataArray* array, int kind) { setArray(array, kind); }
    QBData(const QBData& other) { copy(other); }
    QBData(QBData&& other) noexcept;
    ~QBData() { clear(); }

    QBData& operator=(const QBData& other) { copy(other); return *this; }
    QBData& operator=(QBData&& other) noexcept;
    QBData& operator=(int v) { return setNumber(v); }
    QBData& operator=(short v) { return setNumber(v); }
    QBData& operator=(long v) { return setNumber(static_cast<double>(v)); }
    QBData& operator=(unsigned long v) { return setNumber(static_cast<double>(v)); }
    QBData& operator=(long long v) { return setNumber(static_cast<double>(v)); }
    QBData& operator=(float v) { return setNumber(v); }
    QBData& operator=(double v) { return setNumber(v); }
    QBData& operator=(bool v);
    QBData& operator=(const char* text);
    QBData& operator=(const unsigned char* text) { return *this = reinterpret_cast<const char*>(text); }
    QBData& operator=(QBDataArray& array) { setArray(&array, kEcmaArray); return *this; }

    void setStr(char* text);                  // copies text, then frees it with delete[]
    void setStrN(const char* text, size_t n); // a string of exactly n bytes (stops at a zero byte)
    void setDate(double ms, int zone);
    double getDate() const { return m_kind == kDate ? m_num : 0.0; }
    int getTimeZone() const { return m_kind == kDate ? m_zone : 0; }
    void setArray(QBDataArray* array, int kind);
    void setKind(int kind);  // a kind without payload (null, undefined, unsupported, ...)

    void clear();
    void copy(const QBData& other);

    int getKind() const { return m_kind; }
    bool isArrayKind() const { return IsArrayKind(m_kind); }
    static bool IsArrayKind(int kind) { return kind == kObject || kind == kEcmaArray || kind == kStrictArray || kind == kTypedObject; }
    QBDataArray* getArray() const { return isArrayKind() ? m_array : nullptr; }
    bool getBool() const { return m_kind == kBoolean && m_bool; }
    int stringLen() const;

    explicit operator const char*() const { return str(); }
    const char* str() const;
    explicit operator long() const { return toLong(); }
    explicit operator int() const { return toInt(); }
    explicit operator short() const { return toShort(); }
    explicit operator unsigned long() const { return toULong(); }
    explicit operator long long() const { return toLongLong(); }
    explicit operator double() const { return toDouble(); }
    explicit operator float() const { return static_cast<float>(toDouble()); }
    long toLong() const;
    int toInt() const { return static_cast<int>(toLong()); }
    short toShort() const { return static_cast<short>(toInt()); }
    unsigned long toULong() const;
    long long toLongLong() const;
    double toDouble() const;

    void toString(QBData& out) const;
    void changeType(int kind);
    bool operator<(const QBData& other) const;
    bool equals(const QBData& other) const;
    bool operator==(const QBData& other) const { return equals(other); }

private:
    friend class QBCSerializer;
    QBData& setNumber(double v);

    uint16_t m_kind = kUndefined;
    bool m_bool = false;
    int16_t m_zone = 0;
    double m_num = 0.0;
    char* m_str = nullptr;
    QBDataArray* m_array = nullptr;
};

class QBDataArray : public QBObject {
public:
    QBDataArray() = default;
    QBDataArray(const QBDataArray& other);
    QBDataArray& operator=(const QBDataArray& other);

    void reserve(size_t n);
    size_t length() const { return m_values.size(); }
    void setValue(size_t index, GlintStringPtr name, const QBData& value);
    // Appends by moving the value in (no string or count copy).
    void append(GlintStringPtr name, QBData&& value);

    QBData& operator[](const char* name);
    GlintStringPtr& getPropertyName(size_t i);
    QBData& getPropertyValue(size_t i);
    bool equals(const QBDataArray& other) const;

private:
    std::vector<GlintStringPtr> m_names;
    std::vector<QBData> m_values;
    QBData m_undefined;
};
