// QBCSerializer: AMF0 writing and bounded reading with reference ids.
#include "rtmp/messages/qb_serializer.h"

#include <algorithm>
#include <cstring>

#include "rtmp/messages/qb_simple_parser.h"

// Turns value trees into AMF0 bytes or back, with isStoring() deciding which direction an instance
// serves. The public calls enter the recursive Write or Read at depth 0. Both add each object or
// array to m_refTable before its contents, so a position in the table means the same array on
// either side. m_open holds the containers still in progress, which lets Read recognise a
// reference to an enclosing one. Passing clean restarts the numbering, so writer and reader must
// do it after the same values.
int QBCSerializer::PutVar(QBData* value, bool clean) { return PutVar(value, GlintStringPtr(), clean); }

int QBCSerializer::PutVar(QBData* value, GlintStringPtr name, bool clean) {
    // The failure result 9 is also the AMF0 object-end marker, which no written value returns.
    if (!isStoring() || !value) return 9;
    int marker = Write(value, name.get(), 0, false);
    if (clean) CleanDirtyFlags();
    return marker;
}

int QBCSerializer::GetVar(QBData* value, bool clean) {
    if (isStoring() || !value) return 9;
    int marker = Read(value, nullptr, 0);
    if (clean) CleanDirtyFlags();
    return marker;
}

int QBCSerializer::GetVar(QBData* value, GlintStringPtr& name, bool clean) {
    if (isStoring() || !value) return 9;
    // A key is read in front of the value and needs a string to land in; one supplied by the
    // caller is overwritten in place.
    if (!name) name = GlintStringPtr(new GlintString);
    int marker = Read(value, name.get(), 0);
    if (clean) CleanDirtyFlags();
    return marker;
}

int QBCSerializer::ProcessScriptVar(QBData* value, GlintStringPtr name) {
    if (!value) return 9;
    return isStoring() ? Write(value, name.get(), 0, false) : Read(value, name.get(), 0);
}

void QBCSerializer::CleanDirtyFlags() {
    // m_elements is not reset here, so the element budget keeps running across values.
    m_refTable.clear();
    m_open.clear();
}

int QBCSerializer::skipVar() {
    if (HasError() || AtEnd()) return 9;
    // Skipping is the simple parser's walk over our bytes; carry the position across.
    QBSimpleParser walker(GetBuffer(), static_cast<int>(std::min<size_t>(GetSize(), 0x7FFFFFFF)));
    walker.Parser().SetPosition(GetPosition());
    int marker = walker.skipVar();
    SetPosition(walker.Parser().GetPosition());
    if (walker.Parser().HasError()) SetError();
    return marker;
}

int QBCSerializer::RefId(const QBDataArray* array) const {
    // Arrays are matched by address: two separate arrays with equal contents get two ids.
    for (size_t i = 0; i < m_refTable.size(); ++i)
        if (m_refTable[i].get() == array) return static_cast<int>(i);
    return -1;
}

void QBCSerializer::Register(QBDataArray* array) { m_refTable.emplace_back(array); }

void QBCSerializer::WriteName(const GlintString* name) {
    size_t len = name ? static_cast<size_t>(name->Length()) : 0;
    if (len > 0xFFFF) len = 0xFFFF;  // a key longer than its length field can say is cut, never misframed
    // A null or empty name still takes two zero bytes on the wire.
    PutWord(static_cast<uint16_t>(len));
    if (len) PutData(name->c_str(), len);
}

int QBCSerializer::Write(QBData* value, const GlintString* name, int depth, bool alwaysName) {
    int kind = value->getKind();
    QBDataArray* array = value->getArray();
    int marker;
    switch (kind) {
        // The short form has a 16-bit length, so 65535 bytes still go out as marker 2 and 65536
        // switch to marker 12.
        case QBData::kString: marker = value->stringLen() >= 65536 ? 12 : 2; break;
        case 0: case 1: case 5: case 6: case 11: case 15: case 17: marker = kind; break;
        // An array already in the table goes out as a reference to its index. A null array keeps
        // its kind and is written as an empty container.
        case 3: case 8: case 10: case 16: marker = array && RefId(array) >= 0 ? 7 : kind; break;
        default: marker = 13; break;
    }
    // Beyond the nesting cap a value goes out as undefined rather than recursing on.
    if ((marker == 3 || marker == 8 || marker == 10 || marker == 16) && depth >= kMaxDepth) marker = 6;

    // Properties must carry a key even when it is empty, or the reader would take the value's
    // bytes for a key length. A top-level value without a name gets no key at all.
    if (alwaysName || (name && name->Length() > 0)) WriteName(name);
    PutByte(static_cast<uint8_t>(marker));
    switch (marker) {
        case 0: PutDouble(value->toDouble()); break;
        case 1: PutByte(value->getBool() ? 1 : 0); break;
        case 2: PutString(value->str(), 2); break;
        case 12: PutString(value->str(), 12); break;
        case 7: PutWord(static_cast<uint16_t>(RefId(array))); break;
        case 11:
            PutDouble(value->getDate());
            PutWord(static_cast<uint16_t>(value->getTimeZone()));
            break;
        case 15: PutDWord(0); break;
        case 3:
        case 16:
        case 8:
        case 10: {
            // Registering before the children are written lets a child that points back to this
            // array find its id and become a reference instead of recursing forever.
            if (array) Register(array);
            m_open.push_back(array);
            size_t first = 0;
            size_t count = array ? array->length() : 0;
            if (marker == 16) {
                const char* className = "Object";
                // A first property called "constructor" supplies the class name and is then left
                // out of the property loop. Read does the reverse and puts the class name back as
                // that first property.
                if (count && array->getPropertyName(0) && std::strcmp(array->getPropertyName(0)->c_str(), "constructor") == 0) {
                    className = array->getPropertyValue(0).str();
                    first = 1;
                }
                GlintString cls(className);
                WriteName(&cls);
            } else if (marker == 8) {
                // The declared count is written as 0 because the end marker closes the list; Read
                // discards this field too.
                PutDWord(0);
            } else if (marker == 10) {
                // A strict array has neither keys nor an end marker, so here the count alone tells
                // the reader where to stop.
                PutDWord(static_cast<uint32_t>(count));
            }
            for (size_t i = first; i < count; ++i) {
                if (marker == 10)
                    Write(&array->getPropertyValue(i), nullptr, depth + 1, false);
                else
                    Write(&array->getPropertyValue(i), array->getPropertyName(i).get(), depth + 1, true);
            }
            if (marker != 10) {
                // The list closes with 00 00 09: an empty key followed by the end marker in place
                // of a value.
                PutWord(0);
                PutByte(9);
            }
            m_open.pop_back();
            break;
        }
        default: break;
    }
    return marker;
}

bool QBCSerializer::CountElement() {
    if (m_elements >= kMaxElements) {
        SetError();
        return false;
    }
    ++m_elements;
    return true;
}

void QBCSerializer::ReadProperties(QBDataArray* array, int depth) {
    // Each pass consumes at least a key length and a marker, or fails and ends the loop.
    for (;;) {
        // The pass that meets the end marker is counted as well, so an object with 3 properties
        // uses 4 of the budget.
        if (!CountElement()) break;
        QBData item;
        GlintStringPtr key(new GlintString);
        // The end marker and a failed read both come back as 9; either way the unfinished key and
        // item are dropped.
        if (Read(&item, key.get(), depth + 1) == 9) break;
        array->append(std::move(key), std::move(item));
    }
}

int QBCSerializer::Read(QBData* value, GlintString* name, int depth) {
    if (name) {
        int len = 0;
        const char* p = GetTmpString(len, 2);
        name->SetN(p, len);
    }
    uint8_t marker = GetByte();
    if (HasError()) return 9;
    switch (marker) {
        case 0: *value = GetDouble(); break;
        // Any byte other than 1 reads as false.
        case 1: *value = GetByte() == 1; break;
        case 2:
        case 4:
        case 12:
        case 15: {
            int len = 0;
            // Markers 2 and 4 carry a 16-bit length, 12 and 15 a 32-bit one; all four are stored
            // as strings.
            const char* p = GetTmpString(len, marker == 2 || marker == 4 ? 2 : 12);
            value->setStrN(p, static_cast<size_t>(len));
            break;
        }
        case 3:
        case 8:
        case 16:
        case 10: {
            if (depth >= kMaxDepth) {
                SetError();
                return 9;
            }
            QBDataArray* array = new QBDataArray;
            // A strict array is held as kind 8 with empty keys, though the caller still gets
            // marker 10 back.
            value->setArray(array, marker == 10 ? 8 : marker);
            Register(array);
            m_open.push_back(array);
            if (marker == 10) {
                uint32_t count = GetDWord();
                for (uint32_t i = 0; i < count && !HasError() && CountElement(); ++i) {
                    QBData item;
                    if (Read(&item, nullptr, depth + 1) == 9) break;
                    array->append(GlintStringPtr(new GlintString("")), std::move(item));
                }
            } else {
                array->reserve(5);
                if (marker == 16) {
                    int len = 0;
                    const char* p = GetTmpString(len, 2);
                    QBData cls;
                    cls.setStrN(p, static_cast<size_t>(len));
                    array->append(GlintStringPtr(new GlintString("constructor")), std::move(cls));
                } else if (marker == 8) {
                    GetDWord();
                }
                ReadProperties(array, depth);
            }
            m_open.pop_back();
            break;
        }
        case 7: {
            uint16_t id = GetWord();
            if (HasError() || id >= m_refTable.size()) break;
            QBDataArray* target = m_refTable[id].get();
            // A reference to an array that encloses it would be a cycle no count can release:
            // it is treated like an id outside the table and leaves the value as it was.
            if (std::find(m_open.begin(), m_open.end(), target) != m_open.end()) break;
            value->setArray(target, 8);
            break;
        }
        case 5: value->setKind(5); break;
        case 6:
        // Write uses 13 for kinds it does not know, so such values arrive as undefined.
        case 13: value->setKind(6); break;
        case 11: {
            double ms = GetDouble();
            // The cast restores the sign of the 16-bit field: 0xFFC4 becomes -60.
            int zone = static_cast<int16_t>(GetWord());
            value->setDate(ms, zone);
            break;
        }
        default: break;  // 9, 14 and unknown markers: nothing more to read
    }
    // An error deep inside turns the result of each enclosing call into 9, which unwinds the
    // recursion; value may by then be partly filled.
    return HasError() ? 9 : marker;
}
