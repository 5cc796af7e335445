// QBCSerializer: the two-way AMF0 serializer of the RTMP library.
//
// Contract: made without data it writes values into its own growing buffer (PutVar); made over
// received bytes (not copied, they must outlive it) it reads values back (GetVar). Objects and
// arrays get reference ids in the order they begin, identically on both sides, so one serializer
// carries the back-references of a whole command message. Reading is bounded: nesting deeper
// than kMaxDepth or more than kMaxElements properties and elements is an error, every loop ends at
// the first failed read. The reference table holds
// a count on each array until CleanDirtyFlags or destruction. One thread at a time.
#pragma once

#include <vector>

#include "rtmp/messages/qb_data.h"
#include "rtmp/messages/qb_data_parser.h"

class QBCSerializer : public QBDataParser {
public:
    static constexpr int kMaxDepth = 64;
    // Properties and array elements one reading serializer decodes, over all its values: a null
    // is one byte on the wire and far more once decoded, so a message past this is an error.
    static constexpr uint32_t kMaxElements = 65536;

    QBCSerializer() = default;
    QBCSerializer(const unsigned char* data, int len) : QBDataParser(data, len) {}

    int PutVar(QBData* value, bool clean);
    int PutVar(QBData* value, GlintStringPtr name, bool clean);
    int GetVar(QBData* value, bool clean);
    int GetVar(QBData* value, GlintStringPtr& name, bool clean);
    int ProcessScriptVar(QBData* value, GlintStringPtr name);
    void CleanDirtyFlags();
    int skipVar();

    // The written bytes: the buffer up to the position.
    const uint8_t* WrittenData() const { return GetBuffer(); }
    size_t WrittenLength() const { return GetPosition(); }

private:
    int Process(QBData* value, GlintString* name, int depth);
    int Write(QBData* value, const GlintString* name, int depth, bool alwaysName);
    int Read(QBData* value, GlintString* name, int depth);
    void ReadProperties(QBDataArray* array, int depth);
    bool CountElement();  // false, with the error set, past kMaxElements
    void WriteName(const GlintString* name);
    int RefId(const QBDataArray* array) const;
    void Register(QBDataArray* array);

    std::vector<QBObjectPtr<QBDataArray>> m_refTable;
    std::vector<const QBDataArray*> m_open;  // arrays being read or written, outermost first
    uint32_t m_elements = 0;                 // properties and elements read so far
};
