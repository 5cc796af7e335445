// QBData and QBDataArray: AMF0 values, their conversions, and counted arrays of properties.
#include "rtmp/messages/qb_data.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "rtmp/messages/qb_simple_parser.h"

namespace {
// The one empty text every empty string value shares; never freed.
char g_emptyText[1] = {0};

// Null or empty text gives the shared g_emptyText instead of an allocation. clear recognises it by
// its address, so no other static text may be stored in m_str.
char* DupText(const char* text, size_t n) {
    if (!text || !n) return g_emptyText;
    char* s = new char[n + 1];
    std::memcpy(s, text, n);
    s[n] = 0;
    return s;
}
}  // namespace

QBData::QBData(QBData&& other) noexcept { *this = std::move(other); }

// Takes over the text and the array count without copying or recounting. Nulling the source's
// pointers keeps its destructor from freeing what moved here.
QBData& QBData::operator=(QBData&& other) noexcept {
    if (this == &other) return *this;
    clear();
    m_kind = other.m_kind;
    m_bool = other.m_bool;
    m_zone = other.m_zone;
    m_num = other.m_num;
    m_str = std::exchange(other.m_str, nullptr);
    m_array = std::exchange(other.m_array, nullptr);
    other.m_kind = kUndefined;
    return *this;
}

QBData& QBData::setNumber(double v) {
    clear();
    m_kind = kNumber;
    m_num = v;
    return *this;
}

QBData& QBData::operator=(bool v) {
    clear();
    m_kind = kBoolean;
    m_bool = v;
    return *this;
}

QBData& QBData::operator=(const char* text) {
    // Duplicate before clearing: text may be our own string.
    char* dup = DupText(text, text ? std::strlen(text) : 0);
    clear();
    m_kind = kString;
    m_str = dup;
    return *this;
}

// text must come from new[] and must not be this value's own str(), which the assignment would
// already have freed. Null is accepted and gives an empty string.
void QBData::setStr(char* text) {
    *this = static_cast<const char*>(text);
    delete[] text;
}

void QBData::setStrN(const char* text, size_t n) {
    char* dup = DupText(text, text ? strnlen(text, n) : 0);
    clear();
    m_kind = kString;
    m_str = dup;
}

void QBData::setDate(double ms, int zone) {
    clear();
    m_kind = kDate;
    m_num = ms;
    m_zone = static_cast<int16_t>(zone);
}

void QBData::setArray(QBDataArray* array, int kind) {
    if (array) array->_use();  // before clear: array may already be ours
    clear();
    m_kind = static_cast<uint16_t>(kind);
    m_array = array;
}

void QBData::setKind(int kind) {
    clear();
    m_kind = static_cast<uint16_t>(kind);
}

void QBData::clear() {
    if (m_str && m_str != g_emptyText) delete[] m_str;
    m_str = nullptr;
    // Detached before the release, which may destroy a whole tree, so this value does not point at
    // a dying array meanwhile.
    QBDataArray* array = std::exchange(m_array, nullptr);
    if (array) array->_release();
    m_kind = kUndefined;
    m_bool = false;
    m_num = 0.0;
    m_zone = 0;
}

// Text is duplicated, while an array is shared with one more count. An object kind without an
// array falls through to the plain fields.
void QBData::copy(const QBData& other) {
    if (this == &other) return;
    if (other.m_kind == kString) {
        *this = other.str();
        return;
    }
    if (other.m_array) {
        setArray(other.m_array, other.m_kind);
        return;
    }
    clear();
    m_kind = other.m_kind;
    m_bool = other.m_bool;
    m_num = other.m_num;
    m_zone = other.m_zone;
}

int QBData::stringLen() const {
    if (m_kind != kString) return -1;
    return m_str ? static_cast<int>(std::strlen(m_str)) : 0;
}

const char* QBData::str() const { return m_kind == kString && m_str ? m_str : g_emptyText; }

long QBData::toLong() const {
    switch (m_kind) {
        case kNumber: return TruncateToLong(m_num);
        case kBoolean: return m_bool ? 1 : 0;
        case kString: return std::strtol(str(), nullptr, 10);
        default: return 0;
    }
}

// Numbers are clamped to 0..4294967295 before the cast, since casting a double outside the target
// range is undefined; 3.9 gives 3 and -5 gives 0.
unsigned long QBData::toULong() const {
    switch (m_kind) {
        case kNumber:
            if (!(m_num > 0)) return 0;  // NaN and negatives
            if (m_num >= 4294967295.0) return 4294967295UL;
            return static_cast<unsigned long>(m_num);
        case kBoolean: return m_bool ? 1 : 0;
        case kString: return static_cast<unsigned long>(std::strtol(str(), nullptr, 10));
        default: return 0;
    }
}

long long QBData::toLongLong() const {
    switch (m_kind) {
        case kNumber: return TruncateToLong(m_num);
        case kBoolean: return m_bool ? 1 : 0;
        // strtod accepts fractions and exponents, so "1e3" gives 1000 where toLong stops at 1.
        case kString: return TruncateToLong(std::strtod(str(), nullptr));
        default: return 0;
    }
}

double QBData::toDouble() const {
    switch (m_kind) {
        case kNumber: return m_num;
        case kBoolean: return m_bool ? 1.0 : 0.0;
        case kString: return std::strtod(str(), nullptr);
        // Stored milliseconds come out as seconds, 1500 as 1.5; getDate returns them unscaled.
        case kDate: return m_num / 1000.0;
        default: return 0.0;
    }
}

void QBData::toString(QBData& out) const {
    if (&out == this) {
        QBData tmp;
        toString(tmp);
        out = std::move(tmp);
        return;
    }
    if (m_kind == kString) {
        out = str();
    } else if (m_kind == kNumber) {
        // The first call only measures, because %f can run long: 1.5 needs 8 characters, 1e308
        // needs 316.
        int n = std::snprintf(nullptr, 0, "%f", m_num);
        std::vector<char> buf(static_cast<size_t>(n > 0 ? n : 0) + 1);
        std::snprintf(buf.data(), buf.size(), "%f", m_num);
        out = buf.data();
    } else if (m_kind == kBoolean) {
        out = m_bool ? "true" : "false";
    } else if (isArrayKind()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", static_cast<void*>(m_array));
        out = buf;
    } else {
        out = "";
    }
}

void QBData::changeType(int kind) {
    if (kind == m_kind || kind > 16) return;
    switch (kind) {
        case kNumber: setNumber(toDouble()); break;
        case kBoolean: *this = getBool(); break;
        case kString: toString(*this); break;
        case kObject:
        case kEcmaArray:
        case kStrictArray:
        case kTypedObject: {
            QBDataArray* array = new QBDataArray;
            // The old value is copied in as the only property before setArray clears it; if it
            // held an array, the copy's count keeps that alive. The result is kEcmaArray whichever
            // array kind was asked for.
            array->setValue(0, GlintStringPtr(new GlintString("")), *this);
            setArray(array, kEcmaArray);
            break;
        }
        case kNull:
        case kUndefined: clear(); break;
        default: break;
    }
}

// Mixed kinds are not less in either direction, so a sort or ordered container needs values of one
// kind. Arrays order by address, not by content.
bool QBData::operator<(const QBData& other) const {
    if (m_kind != other.m_kind) return false;
    switch (m_kind) {
        case kNumber:
        case kDate: return m_num < other.m_num;
        case kBoolean: return !m_bool && other.m_bool;
        case kString: return std::strcmp(str(), other.str()) < 0;
        case kObject:
        case kEcmaArray:
        case kStrictArray:
        case kTypedObject: return m_array < other.m_array;
        default: return false;
    }
}

bool QBData::equals(const QBData& other) const {
    if (m_kind != other.m_kind) return false;
    switch (m_kind) {
        case kNumber: return m_num == other.m_num;
        case kBoolean: return m_bool == other.m_bool;
        case kDate: return m_num == other.m_num && m_zone == other.m_zone;
        case kNull:
        case kUndefined: return true;
        case kString: return std::strcmp(str(), other.str()) == 0;
        case kObject:
        case kEcmaArray:
        case kStrictArray:
        case kTypedObject:
            if (m_array == other.m_array) return true;
            return m_array && other.m_array && m_array->equals(*other.m_array);
        default: return false;
    }
}

// QBObject is started afresh so that the copy has its own count. Strings are duplicated, but
// nested arrays are shared with the source.
QBDataArray::QBDataArray(const QBDataArray& other)
    : QBObject(), m_names(other.m_names), m_values(other.m_values) {}

QBDataArray& QBDataArray::operator=(const QBDataArray& other) {
    if (this == &other) return *this;
    for (size_t i = 0; i < other.length(); ++i) setValue(i, other.m_names[i], other.m_values[i]);
    return *this;
}

void QBDataArray::reserve(size_t n) {
    m_names.reserve(n);
    m_values.reserve(n);
}

// m_names and m_values stay the same length, index for index. An existing index is overwritten; a
// larger one grows the array, so an index taken from input needs a bound before it gets here.
void QBDataArray::setValue(size_t index, GlintStringPtr name, const QBData& value) {
    if (index < m_values.size()) {
        m_names[index] = std::move(name);
        m_values[index].copy(value);
        return;
    }
    QBData keep(value);  // value may live in this array, which is about to grow
    // Fills the gap with empty names and undefined values: index 5 at length 2 creates 2, 3 and 4
    // first.
    while (m_values.size() < index) {
        m_names.emplace_back(new GlintString(""));
        m_values.emplace_back();
    }
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(keep));
}

void QBDataArray::append(GlintStringPtr name, QBData&& value) {
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(value));
}

// Returns the first exact, case-sensitive match by linear scan. A miss returns m_undefined, wiped
// each time, so writing through that result adds no property and the next miss erases it.
QBData& QBDataArray::operator[](const char* name) {
    if (name) {
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] && m_names[i]->GetBuffer() && std::strcmp(m_names[i]->GetBuffer(), name) == 0)
                return m_values[i];
    }
    m_undefined.clear();
    return m_undefined;
}

// Asking past the end grows the array: index 4 on an empty array leaves five entries, the last
// with a null name. Later growth can invalidate the returned reference.
GlintStringPtr& QBDataArray::getPropertyName(size_t i) {
    if (i >= m_names.size()) setValue(i, GlintStringPtr(), QBData());
    return m_names[i];
}

QBData& QBDataArray::getPropertyValue(size_t i) {
    if (i >= m_values.size()) setValue(i, GlintStringPtr(), QBData());
    return m_values[i];
}

bool QBDataArray::equals(const QBDataArray& other) const {
    if (m_names.size() != other.m_names.size()) return false;
    for (size_t i = 0; i < m_names.size(); ++i) {
        const GlintString* a = m_names[i].get();
        const GlintString* b = other.m_names[i].get();
        // Covers the same name object and two null names, so past this point a single null means a
        // difference.
        if (a == b) continue;
        if (!a || !b || !(*a == *b)) return false;
    }
    return true;
}
