// QBSimpleParser: anonymous AMF0 values and bounded skipping of any value.
#include "rtmp/messages/qb_simple_parser.h"

#include <cmath>
#include <limits>

// Writes, reads and skips AMF0 values directly on the position of m_parser. The getters peek at
// the marker first, and on a mismatch return false without moving, so a caller can try another
// type. Skipping alternates between SkipVar and SkipProperties, stepping over payloads without
// building values. Its result is the marker found, with 9 also standing for end of data, an
// earlier error or excessive nesting.
long TruncateToLong(double v) {
    if (std::isnan(v)) return 0;
    // The literal is 2^63, the first double past the range of a 64-bit long, so the comparison
    // must include equality.
    if (v >= 9.2233720368547758e18) return std::numeric_limits<long>::max();
    if (v <= -9.2233720368547758e18) return std::numeric_limits<long>::min();
    return static_cast<long>(v);
}

void QBSimpleParser::PutAnonymousString(const GlintString& text) {
    if (text.Length() < 65536) {
        m_parser.PutByte(2);
        m_parser.PutWord(static_cast<uint16_t>(text.Length()));
    } else {
        m_parser.PutByte(12);
        m_parser.PutDWord(static_cast<uint32_t>(text.Length()));
    }
    m_parser.PutData(text.c_str(), static_cast<size_t>(text.Length()));
}

// AMF0 numbers are doubles, so values beyond 2^53 in magnitude may be rounded.
void QBSimpleParser::PutAnonymousNumber(long value) { PutAnonymousDouble(static_cast<double>(value)); }

void QBSimpleParser::PutAnonymousDouble(double value) {
    m_parser.PutByte(0);
    m_parser.PutDouble(value);
}

void QBSimpleParser::PutAnonymousNull() { m_parser.PutByte(5); }

bool QBSimpleParser::GetAnonymousString(GlintString& out) {
    uint8_t marker = m_parser.PeekByte();
    if (marker != 2 && marker != 12) return false;
    m_parser.GetByte();
    int len = 0;
    // The marker selects a 2-byte or a 4-byte length. The true returned below only says that the
    // marker matched; the parser's error flag tells whether the text was complete.
    const char* p = m_parser.GetTmpString(len, marker);
    out.SetN(p, len);
    return true;
}

bool QBSimpleParser::GetAnonymousNumber(long& out) {
    double d;
    if (!GetAnonymousDouble(d)) return false;
    out = TruncateToLong(d);
    return true;
}

bool QBSimpleParser::GetAnonymousDouble(double& out) {
    // At the end the missing marker reads as 0: success with 0 and the error flag set.
    if (m_parser.PeekByte() != 0) return false;
    m_parser.GetByte();
    out = m_parser.GetDouble();
    return true;
}

bool QBSimpleParser::GetAnonymousNull() {
    if (m_parser.AtEnd() || m_parser.PeekByte() != 5) return false;
    m_parser.GetByte();
    return true;
}

int QBSimpleParser::skipVar() { return SkipVar(0); }

void QBSimpleParser::SkipProperties(int depth) {
    // Key and value pairs until the end marker; each pass consumes at least the key's two bytes.
    while (!m_parser.HasError()) {
        m_parser.Skip(m_parser.GetWord());
        // At the end of a list the key is empty, nothing is skipped, and SkipVar returns the 9 it
        // reads as marker.
        if (SkipVar(depth + 1) == 9) break;
    }
}

int QBSimpleParser::SkipVar(int depth) {
    if (m_parser.HasError() || m_parser.AtEnd()) return 9;
    // Depths 0 to 63 are walked; the check comes before the marker is consumed.
    if (depth >= kMaxDepth) {
        m_parser.SetError();
        return 9;
    }
    uint8_t marker = m_parser.GetByte();
    switch (marker) {
        case 0: m_parser.Skip(8); break;
        case 1: m_parser.Skip(1); break;
        case 2:
        case 4: m_parser.Skip(m_parser.GetWord()); break;
        case 3: SkipProperties(depth); break;
        case 8:
            // The declared count is passed over, since the end marker closes the list.
            m_parser.GetDWord();
            SkipProperties(depth);
            break;
        case 16:
            m_parser.Skip(m_parser.GetWord());
            SkipProperties(depth);
            break;
        case 10: {
            uint32_t count = m_parser.GetDWord();
            // A huge count over little data stops at the first value that is not there.
            for (uint32_t i = 0; i < count && !m_parser.HasError() && !m_parser.AtEnd(); ++i) SkipVar(depth + 1);
            break;
        }
        // A date is an 8-byte double followed by a 2-byte time zone.
        case 11: m_parser.Skip(10); break;
        case 12:
        case 15: m_parser.Skip(m_parser.GetDWord()); break;
        case 7: m_parser.Skip(2); break;
        // Null, undefined and the end marker have no payload, so their marker byte was all there
        // is to consume.
        default: break;
    }
    return marker;
}
