// The item list with its reserve.
#include "mux/f4v/metadata_boxes.h"

#include "base/system/assertion.h"

namespace Quillon_New {

// Builds the nested item list and pads it with a 'skip' box, so that items can be added later
// without changing the list's total size. The two limit setters size that padding, each accepted
// item is then paid for out of it, and writing emits the items first and the padding last. Set the
// limits before adding items, because the list starts with room for a single one.
void DataBox::SetDataString(const uint8_t* data, size_t length) {
    if (data)
        m_value.assign(data, data + length);
    else
        m_value.clear();
}

uint64_t DataBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(0);
    w.bytes(m_value.data(), m_value.size());
    if (m_maxSize) {
        m_skip.setPayload(m_maxSize > m_value.size() ? m_maxSize - m_value.size() : 0);
        w.box(m_skip);
    }
    return w.count();
}

uint64_t ItunesMetadataBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(data);
    return w.count();
}

void IlstBox::sizeReserve() {
    ItunesMetadataBox slot(FourCC("imdb"));
    slot.data.SetMaxDataSize(m_maxItemSize);
    // The slot's value is empty, so its 'skip' carries the full maximum: for 1000 bytes it
    // measures 8 + 12 + 4 + 8 + 1000 = 1032.
    const uint64_t room = uint64_t(m_maxEntries) * slot.TotalSize();
    uint64_t used = 0;
    for (ItunesMetadataBox& item : m_items) used += item.TotalSize();
    m_reserve.setPayload(room > used ? room - used : 0);
    m_reserveOn = true;
}

void IlstBox::SetMaxNumOfEntries(uint32_t count) {
    m_maxEntries = count;
    sizeReserve();
}

void IlstBox::SetMaxITuneMetadataSize(uint64_t size) {
    m_maxItemSize = size;
    sizeReserve();
}

bool IlstBox::AddMetadataBox(uint32_t key, const uint8_t* data, size_t length) {
    ItunesMetadataBox item(key);
    item.data.SetDataString(data, length);
    const uint64_t size = item.TotalSize();
    // The size test also keeps the subtraction below from wrapping. A reserve of 1032 drops to 908
    // after a 100-byte value, which takes 124.
    if (m_items.size() >= m_maxEntries || (m_reserveOn && size > m_reserve.payload())) {
        WriteToLog(__FILE__, __LINE__, "metadata item within the item list's reserve");
        return false;
    }
    if (m_reserveOn) m_reserve.setPayload(m_reserve.payload() - size);
    m_items.push_back(std::move(item));
    return true;
}

uint64_t IlstBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    for (ItunesMetadataBox& item : m_items) w.box(item);
    if (m_reserveOn) w.box(m_reserve);
    return w.count();
}

uint64_t MetaBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(ilst);
    return w.count();
}

uint64_t UdtaBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.box(meta);
    return w.count();
}

}  // namespace Quillon_New
