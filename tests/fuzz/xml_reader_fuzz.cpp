// Fuzz entry for the XML reader: a profile someone sent, parsed, walked and written again.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/text/xml.h"

namespace {
// Visits every element the way the profile readers do; a broken tree shows up here.
size_t walk(const kaze::XML::Element& e) {
    size_t n = 1 + e.name().size() + e.value().size() + e.attributes().size();
    for (const kaze::XML::Element* child : e.elements()) n += walk(*child);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return 0;
    kaze::XML::Document doc;
    doc.Parse(in);
    std::fclose(in);
    walk(doc.element());
    (void)doc.element().element_value(L"enable");
    if (!doc.is_invalid()) {
        // What was read must survive a copy into a new document.
        kaze::XML::Document copy;
        copy.element(doc.element());
        if (walk(copy.element()) != walk(doc.element())) __builtin_trap();
    }
    return 0;
}
