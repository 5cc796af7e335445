// Image framework: the FOURCC registry of decoder algorithms and the image operations over it.
#include "vp6/output/ximage.h"

#include <cctype>

#include "vp6/common/brix_mem.h"

namespace {

// Keeps a linked list of decoder algorithms keyed by upper-case FOURCC and forwards image
// operations to the callbacks of the chosen one. Creating an image finds the node and calls its
// create function, which fills the callback slots of the image's record through the registration
// functions at the end. Only then is the image marked valid. Later operations check the handle,
// look at their slot and call it, and drawing also needs a successful start. The list head is
// process-wide state without a lock, so registration must not overlap with lookups.
struct AlgorithmNode {
    uint32_t fourcc;
    XImageCreateFunc create;
    XImageOutputListFunc outputList;
    uint32_t reserved;
    AlgorithmNode* next;
};

// Head of the registry. Lookups on an empty list answer -13, the same code as for an unknown
// FOURCC.
AlgorithmNode* g_AlgList = nullptr;

// The lowest byte is not tested, so 0x06000104 and 0x06000000 both pass, while 0x06000200 fails on
// its third byte.
bool tag_ok(uint32_t tag) {
    return (tag >> 24) == 6 && ((tag >> 16) & 0xFF) == 0 && ((tag >> 8) & 0xFF) <= 1;
}

// Compares in upper case, which works because registration stores keys that way. The out pointer
// is written only on success.
int find_algorithm(uint32_t fourcc, AlgorithmNode** out) {
    if (!g_AlgList) return -13;
    const uint32_t upper = toUpperFOURCC(fourcc);
    for (AlgorithmNode* n = g_AlgList; n; n = n->next)
        if (n->fourcc == upper) {
            *out = n;
            return 0;
        }
    return -13;
}

// The checks every image operation starts with, in their order.
int check(XImageHandle* handle, XImageRecord** record) {
    // The order matters: each test makes the next dereference possible, and the caller's record
    // pointer is set only when all three pass.
    if (!handle) return -3;
    if (!handle->record) return -12;
    if (!(handle->record->flags & XIMAGE_FLAG_VALID)) return -2;
    *record = handle->record;
    return 0;
}

}  // namespace

uint32_t toUpperFOURCC(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        // The byte is taken as unsigned because toupper is undefined for negative values other
        // than EOF. Bytes are handled in place, so 0x32367076 ("vp62") becomes 0x32365056
        // ("VP62").
        const unsigned char c = static_cast<unsigned char>(fourcc >> (8 * i));
        out |= static_cast<uint32_t>(static_cast<unsigned char>(std::toupper(c))) << (8 * i);
    }
    return out;
}

int BrixDxv_RegisterXImage_v(XImageCreateFunc create, XImageOutputListFunc output_list, uint32_t fourcc,
                             uint32_t tag) {
    if (!tag_ok(tag)) return -9;
    const uint32_t upper = toUpperFOURCC(fourcc);
    // The walk looks for a duplicate and ends on the last empty link, so the new node is appended
    // without a second pass and an empty list needs no special case.
    AlgorithmNode** tail = &g_AlgList;
    for (; *tail; tail = &(*tail)->next)
        if ((*tail)->fourcc == upper) return -14;
    // Allocated only after the duplicate test, so a rejected registration leaves nothing to free.
    // The assignment below sets every field, so the memory need not be zeroed.
    auto* node = static_cast<AlgorithmNode*>(brix_malloc(sizeof(AlgorithmNode)));
    if (!node) return -5;
    *node = AlgorithmNode{upper, create, output_list, 0, nullptr};
    *tail = node;
    return 0;
}

int BrixDxv_RegisterXImage(XImageCreateFunc create, XImageOutputListFunc output_list, uint32_t fourcc) {
    return BrixDxv_RegisterXImage_v(create, output_list, fourcc, 0);
}

int BrixDxv_UnRegisterXImage_v(uint32_t fourcc, uint32_t tag) {
    if (!tag_ok(tag)) return -9;
    const uint32_t upper = toUpperFOURCC(fourcc);
    // Walking the links instead of the nodes lets the head be removed like any other node. Images
    // keep no pointer to their node, so this does not touch existing ones.
    for (AlgorithmNode** link = &g_AlgList; *link; link = &(*link)->next)
        if ((*link)->fourcc == upper) {
            AlgorithmNode* node = *link;
            *link = node->next;
            brix_free(node);
            return 0;
        }
    return -13;
}

int BrixDxv_UnRegisterXImage(uint32_t fourcc) { return BrixDxv_UnRegisterXImage_v(fourcc, 0); }

int BrixDxv_QueryFourCC(uint32_t fourcc) {
    AlgorithmNode* node = nullptr;
    return find_algorithm(fourcc, &node);
}

int BrixDxv_GetSupportedOutputList_v(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size, uint32_t tag) {
    if (!tag_ok(tag)) return -9;
    // An empty registry is reported before a null FOURCC pointer, so the same bad argument gives
    // -13 or -10 depending on what is registered.
    if (!g_AlgList) return -13;
    if (!fourcc) return -10;
    AlgorithmNode* node = nullptr;
    if (int rc = find_algorithm(*fourcc, &node)) return rc;
    if (!node->outputList) return -10;
    return node->outputList(fourcc, buffer, size);
}

int BrixDxv_GetSupportedOutputList(const uint32_t* fourcc, uint32_t* buffer, uint32_t* size) {
    return BrixDxv_GetSupportedOutputList_v(fourcc, buffer, size, 0);
}

int BrixDxv_QueryOutputFormatList_v(const uint32_t* fourcc, uint32_t key, uint32_t tag) {
    uint32_t size = 0;
    // The list is fetched in two calls: the first, with a null buffer, only asks for the size.
    // Three formats need 16 bytes, three keys and the closing 0.
    if (int rc = BrixDxv_GetSupportedOutputList_v(fourcc, nullptr, &size, tag)) return rc;
    if (size < 4) return -10;
    auto* list = static_cast<uint32_t*>(brix_calloc(1, size));
    if (!list) return -5;
    int rc = BrixDxv_GetSupportedOutputList_v(fourcc, list, &size, tag);
    if (rc == 0) {
        rc = -10;
        // The scan stops at the closing 0 or the end of the buffer, so a key of 0 is not found and
        // gives -10.
        for (uint32_t i = 0; i < size / 4 && list[i] != 0; ++i)
            if (list[i] == key) {
                rc = 0;
                break;
            }
    }
    brix_free(list);
    return rc;
}

int BrixDxv_QueryOutputFormatList(const uint32_t* fourcc, uint32_t key) {
    return BrixDxv_QueryOutputFormatList_v(fourcc, key, 0);
}

int BrixDxv_CreateXImage_v(XImageHandle** out, uint32_t fourcc, uint32_t tag) {
    if (!out) return -3;
    *out = nullptr;
    if (!tag_ok(tag)) return -9;
    if (!g_AlgList) return -13;
    // Zeroed memory matters here: callback slots that the algorithm does not fill stay null, and
    // the operations test for that.
    auto* handle = static_cast<XImageHandle*>(brix_calloc(1, sizeof(XImageHandle)));
    auto* record = static_cast<XImageRecord*>(brix_calloc(1, sizeof(XImageRecord)));
    if (!handle || !record) {
        brix_free(handle);
        brix_free(record);
        return -5;
    }
    handle->tag = tag;
    // The record must be attached before create runs, because the registration functions answer
    // -12 without one.
    handle->record = record;
    AlgorithmNode* node = nullptr;
    int rc = find_algorithm(fourcc, &node);
    // An unknown FOURCC, a null create function and a create that answers null all end in the
    // cleanup below; the last two are reported as -5.
    void* algorithm = rc == 0 && node->create ? node->create(handle) : nullptr;
    // The destroy callback is not called on this path, so a create function that answers null must
    // first release what it allocated itself.
    if (!algorithm) {
        brix_free(record);
        brix_free(handle);
        return rc ? rc : -5;
    }
    handle->algorithm = algorithm;
    record->fourcc = node->fourcc;
    // Set last, so operations that go through check() answer -2 while create is still running.
    record->flags |= XIMAGE_FLAG_VALID;
    *out = handle;
    return 0;
}

int BrixDxv_CreateXImage(XImageHandle** out, uint32_t fourcc) { return BrixDxv_CreateXImage_v(out, fourcc, 0); }

int BrixDxv_DestroyXImage(XImageHandle* handle) {
    if (!handle) return -3;
    // Runs while handle and record still exist, so the callback can reach its private data through
    // them. The validity flag is not tested, and the algorithm pointer is not freed here.
    if (handle->record && handle->record->destroy) handle->record->destroy(handle);
    brix_free(handle->record);
    brix_free(handle);
    return 0;
}

int BrixDxv_StartXImageDecode(XImageHandle* handle, const uint8_t* data, const XImageInfo* info) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->startDecode) return -10;
    // Data and info are stored before the callback so that it can read them through the accessors;
    // they stay changed if it fails. A null info keeps the earlier one, and the stored size is not
    // touched.
    r->data = data;
    if (info) r->info = *info;
    const int rc = r->startDecode(handle);
    if (rc == 0) r->state |= XIMAGE_STATE_STARTED;
    return rc;
}

int BrixDxv_StopXImageDecode(XImageHandle* handle) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->stopDecode) return -10;
    const int rc = r->stopDecode(handle);
    // A failed stop leaves the image started, so drawing is still allowed.
    if (rc == 0) r->state &= static_cast<uint8_t>(~XIMAGE_STATE_STARTED);
    return rc;
}

int BrixDxv_AlterXImageData(XImageHandle* handle, const uint8_t* data, uint32_t size) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    r->data = data;
    r->size = size;
    // The flag is cleared even when data is null; the seed callback, if there is one, is called
    // only for non-null data and its code becomes the result.
    r->flags &= static_cast<uint8_t>(~XIMAGE_FLAG_DATA_SEEN);
    if (data && r->seedData) return r->seedData(handle, data, size);
    return 0;
}

int BrixDxv_MoveXImage(XImageHandle* handle, int32_t mode, int32_t dx, int32_t dy) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    // Mode 1 moves relative to the current position using the low 16 bits as a signed value, so a
    // dx of 65535 moves by -1. Other modes set the position from the full 32 bits.
    if (mode == 1) {
        r->x += static_cast<int16_t>(static_cast<uint16_t>(dx));
        r->y += static_cast<int16_t>(static_cast<uint16_t>(dy));
    } else {
        r->x = dx;
        r->y = dy;
    }
    return 0;
}

int BrixDxv_dxImageToVScreen(XImageHandle* handle, VScreen* screen) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    // The screen pointer is passed on untested; a null one is for the draw callback to handle.
    if (!(r->state & XIMAGE_STATE_STARTED) || !r->draw) return -2;
    return r->draw(handle, screen);
}

int BrixDxv_SetOutputFormat(XImageHandle* handle, uint32_t key) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->setOutputFormat) return -10;
    return r->setOutputFormat(handle, key);
}

int BrixDxv_GetOutputFormat(XImageHandle* handle, uint32_t* key) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->getOutputFormat) return -10;
    return r->getOutputFormat(handle, key);
}

int BrixDxv_SetPostProcess(XImageHandle* handle, int32_t level) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    // A missing level callback has its own code, -15, unlike the -10 of the output format calls.
    if (!r->setPostProc) return -15;
    return r->setPostProc(handle, level);
}

int BrixDxv_GetPostProcess(XImageHandle* handle, int32_t* level) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->getPostProc) return -15;
    return r->getPostProc(handle, level);
}

int BrixDxv_SetParameter(XImageHandle* handle, int32_t id, intptr_t value) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->setParameter) return -3;
    // The callback's own answer is not returned, so 0 tells only that a callback was present and
    // was called.
    r->setParameter(handle, id, value);
    return 0;
}

int BrixDxv_GetParameter(XImageHandle* handle, int32_t id, intptr_t* value) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (!r->getParameter) return -3;
    return r->getParameter(handle, id, value);
}

int BrixDxv_SendVideoMessage(XImageHandle* handle, int32_t message, intptr_t value) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    // This callback is optional: without one the message is dropped and counts as success.
    if (!r->sendVideoMessage) return 0;
    return r->sendVideoMessage(handle, message, value);
}

XImageInfo* BrixDxv_GetXImageInfo(XImageHandle* handle) {
    // Points into the record, so it is valid only until the image is destroyed, and writes through
    // it change the size that BrixDxv_GetXImageXYWH reports. Validity is not tested, which lets a
    // create function use it.
    return handle && handle->record ? &handle->record->info : nullptr;
}

// Still null while create runs, because the pointer is stored only after create returns.
void* BrixDxv_GetAlgorithmBasePtr(XImageHandle* handle) { return handle ? handle->algorithm : nullptr; }

const uint8_t* BrixDxv_GetXImageCDataAddr(XImageHandle* handle) {
    return handle && handle->record ? handle->record->data : nullptr;
}

uint32_t BrixDxv_GetXImageCSize(XImageHandle* handle) {
    // A size of 0 can mean a missing record or that no size was given, since starting a decode
    // sets the data pointer alone.
    return handle && handle->record ? handle->record->size : 0;
}

int BrixDxv_GetXImageFOURCC(XImageHandle* handle, uint32_t* fourcc) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    if (fourcc) *fourcc = r->fourcc;
    return 0;
}

int BrixDxv_GetXImageXYWH(XImageHandle* handle, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    XImageRecord* r = nullptr;
    if (int rc = check(handle, &r)) return rc;
    // Each output may be null and is then skipped. The position comes from the record, the size
    // from the info given at start.
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (w) *w = r->info.width;
    if (h) *h = r->info.height;
    return 0;
}

// Generates one setter per callback slot. The setters skip the validity flag because create
// functions call them before it is set; passing null empties the slot again.
#define XIMAGE_REGISTER(name, slot, type)                    \
    int name(XImageHandle* handle, type f) {                 \
        if (!handle) return -3;                              \
        if (!handle->record) return -12;                     \
        handle->record->slot = f;                            \
        return 0;                                            \
    }

XIMAGE_REGISTER(BrixDxv_RegisterXImageStartDecode, startDecode, XImageStartFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageStopDecode, stopDecode, XImageStopFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageDestroy, destroy, XImageDestroyFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageSeedData, seedData, XImageSeedFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageSendVideoMessage, sendVideoMessage, XImageVideoMessageFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageDx, draw, XImageDrawFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageSetParameter, setParameter, XImageSetParameterFunc)
XIMAGE_REGISTER(BrixDxv_RegisterXImageGetParameter, getParameter, XImageGetParameterFunc)

#undef XIMAGE_REGISTER

int BrixDxv_RegisterXImagePostProcLevelFunc(XImageHandle* handle, XImageGetLevelFunc get, XImageSetLevelFunc set) {
    if (!handle) return -3;
    if (!handle->record) return -12;
    // Both pointers are replaced together, so a null for one of them switches that direction off.
    handle->record->getPostProc = get;
    handle->record->setPostProc = set;
    return 0;
}

int BrixDxv_RegisterXImageOutputFormatFunc(XImageHandle* handle, XImageGetFormatFunc get,
                                           XImageSetFormatFunc set) {
    if (!handle) return -3;
    if (!handle->record) return -12;
    handle->record->getOutputFormat = get;
    handle->record->setOutputFormat = set;
    return 0;
}
