// Media-type clean-up, the empty graph dumps, and GUID names.
#include "settings/graph_debug.h"

#include "graph/com.h"

void FreeMediaType(AM_MEDIA_TYPE& type) {
    // A block is freed even when its recorded size is 0, so it cannot leak.
    if (type.cbFormat != 0 || type.pbFormat) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

void DisplayTypeLOG(velkor::common::TWString<wchar_t>&, const wchar_t*, const AM_MEDIA_TYPE*) {}

void DumpGraphLOG(ITWFileReadWrite*, IFilterGraph*, bool) {}

const char* CGuidNameList::operator[](const GUID& guid) const {
    // The table of named GUIDs is empty on this platform: only the two fall-backs remain.
    return guid == GUID{} ? "GUID_NULL" : "Unknown GUID Name";
}
