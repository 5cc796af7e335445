// Graph-debugging helpers of the front ends: freeing a media type's parts, the graph and media-type
// dumps (which write nothing on this platform), and the GUID-to-name lookup.
//
// Contract: free functions and a stateless lookup, callable from any thread.
#pragma once

#include "base/text/string.h"
#include "graph/interfaces.h"

class ITWFileReadWrite;

// Frees the format block and releases the attached interface; the rest of the record stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
void DisplayTypeLOG(velkor::common::TWString<wchar_t>& out, const wchar_t* label, const AM_MEDIA_TYPE* type);
void DumpGraphLOG(ITWFileReadWrite* file, IFilterGraph* graph, bool details);

class CGuidNameList {
public:
    // The name of a known GUID; "GUID_NULL" for the null GUID, else "Unknown GUID Name".
    const char* operator[](const GUID& guid) const;
};
