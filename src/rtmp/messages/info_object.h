// Reading of the AMF0 info objects servers send with statuses and errors, and of the server's
// version in a connect reply, by key name.
//
// Contract: pure functions over a QBSimpleParser positioned at the value; one thread at a time;
// nothing blocks. Keys are matched exactly, in any order, unknown keys are skipped, and reading
// ends at the object's end marker or at the first fault, never outside the bytes. Every text
// stays untrusted input (a redirect address included): callers decide what to do with it.
#pragma once

#include "rtmp/messages/glint_string.h"
#include "rtmp/messages/qb_simple_parser.h"

struct TInfoObject {
    // A field never found has no buffer (GetBuffer() null).
    GlintString level;
    GlintString code;
    GlintString description;
    GlintString details;
    GlintString redirect;  // "ex"."redirect", kept only when "ex"."code" is 302 and it is not empty
    bool found = false;    // an object (or ECMA array) was there
};

// Passes over a leading null, then reads an object or ECMA array with "level", "code",
// "description", "details" and "ex" (with "code" and "redirect"). False when no object follows.
bool ReadInfoObject(QBSimpleParser& parser, TInfoObject& out);

// Reads a connect reply's properties object (or ECMA array) and takes its "fmsVer" string,
// wherever it stands; anything else is passed over. False when no object follows.
bool ReadServerVersion(QBSimpleParser& parser, GlintString& version);

// The text of a key or value as read, safe for C-string use: a null field gives null.
inline const char* OrNull(const GlintString& s) { return s.GetBuffer(); }
