// The private folder of the codec's first-pass files, and their safe creation and opening.
//
// First-pass statistics live only in a folder the process creates for itself under the temporary
// folder ("TMPDIR", else "/tmp/"), with mkdtemp and mode 0700, one folder per temporary folder
// value. A first-pass name, whether built by the codec or taken from a settings blob, is reduced to
// its bare file name and resolved inside that folder, so outside input never names a path. Files
// are created exclusively, never through a link. Any thread may call these; the folder map is
// guarded by an internal lock. Nothing blocks beyond file-system calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Copies the private folder's path (no terminator, no trailing "/"; callers zero the buffer) when
// its length <= size and answers the length; otherwise copies nothing and answers size. Answers 0
// when the folder cannot be created.
uint32_t BrixGetTempPath(uint32_t size, char* buffer);

// Formats ".<process id>.<thread id>.<sequence>"; the sequence grows with every call, so two codec
// instances created on one thread get different names. Copies it with a terminator when shorter
// than size; answers its length.
uint32_t BrixGetTempSuffix(uint32_t size, char* buffer);

// True when `name` is already a bare file name the folder can hold: no "/", not "", "." or "..",
// and not too long. Callers that take names from users refuse any other.
bool BrixIsBareFirstPassName(const char* name);

// The path inside the private folder for a first-pass name plus `extension` (may be empty). False
// when the name has no usable bare file name ("", ".", "..", too long) or the folder is missing.
bool BrixFirstPassPath(const char* name, const char* extension, std::string* path);

// Creates the file anew (an older file of that name in the private folder is replaced) for writing,
// or opens an existing one for reading; null on failure.
FILE* BrixCreateFirstPassFile(const char* name, const char* extension);
FILE* BrixOpenFirstPassFile(const char* name, const char* extension);
// Removes the file from the private folder; 0, or -1 when there was nothing to remove.
int BrixRemoveFirstPassFile(const char* name, const char* extension);
