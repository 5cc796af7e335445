// QBSimpleParser: the few AMF0 operations the transport needs without the value model:
// anonymous strings, numbers and nulls, and skipping any value.
//
// Contract: same two modes and ownership as QBDataParser, which it holds. Skipping is bounded:
// nesting deeper than kMaxDepth sets the error flag, and loops over declared counts end at the
// first failed read, so hostile input ends promptly. One thread at a time; nothing blocks.
#pragma once

#include "rtmp/messages/glint_string.h"
#include "rtmp/messages/qb_data_parser.h"

class QBSimpleParser {
public:
    static constexpr int kMaxDepth = 64;

    QBSimpleParser() = default;
    QBSimpleParser(const unsigned char* data, int length) : m_parser(data, length) {}

    void PutAnonymousString(const GlintString& text);
    void PutAnonymousNumber(long value);
    void PutAnonymousDouble(double value);
    void PutAnonymousNull();

    uint8_t PeekByte() const { return m_parser.PeekByte(); }
    bool GetAnonymousString(GlintString& out);
    bool GetAnonymousNumber(long& out);
    bool GetAnonymousDouble(double& out);
    bool GetAnonymousNull();
    int skipVar();

    QBDataParser& Parser() { return m_parser; }
    const QBDataParser& Parser() const { return m_parser; }

private:
    int SkipVar(int depth);
    void SkipProperties(int depth);

    QBDataParser m_parser;
};

// Truncates toward zero, clamped to the range of long; NaN gives 0 (a cast would be undefined).
long TruncateToLong(double v);
