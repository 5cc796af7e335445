// The file's item list: 'udta' holding 'meta' holding 'ilst', whose items are key boxes each with
// one 'data' box. The list can carry a 'skip' reserve for items added later, so it is rewritten in
// place at the same size.
//
// Contract: value members of the movie box; items are allocated as they are added. One thread at
// a time, no locks. An item past the reserve (too many, or too large) is refused with a log line.
// 'meta' carries no 'hdlr'.
#pragma once

#include <cstdint>
#include <vector>

#include "mux/f4v/box.h"

namespace Quillon_New {

// 'data': four zero bytes, the value, and with a maximum size a 'skip' for the unused part.
class DataBox : public FullBox {
public:
    DataBox() : FullBox(FourCC("data"), 0, 1) {}
    void SetDataString(const uint8_t* data, size_t length);
    // 0: no 'skip' follows the value.
    void SetMaxDataSize(uint64_t size) { m_maxSize = size; }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    std::vector<uint8_t> m_value;
    uint64_t m_maxSize = 0;
    FreeSpaceBox m_skip;
};

// One item: the box type is the four-character key.
class ItunesMetadataBox : public Box {
public:
    explicit ItunesMetadataBox(uint32_t key) : Box(key) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    DataBox data;
};

class IlstBox : public Box {
public:
    IlstBox() : Box(FourCC("ilst")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    // Both give the list a reserve of max entries × the size of an item of the maximum size
    // (less what the items already take) and switch the reserve on.
    void SetMaxNumOfEntries(uint32_t count);
    void SetMaxITuneMetadataSize(uint64_t size);
    // Appends an item and takes its size (24 + length) from the reserve. Refused (logged, false)
    // when the list already holds its maximum number of items or, with a reserve, when the item
    // does not fit in it.
    bool AddMetadataBox(uint32_t key, const uint8_t* data, size_t length);
    size_t itemCount() const { return m_items.size(); }
    uint64_t reserve() const { return m_reserveOn ? m_reserve.payload() : 0; }

private:
    void sizeReserve();

    std::vector<ItunesMetadataBox> m_items;
    uint32_t m_maxEntries = 1;
    uint64_t m_maxItemSize = 1000;
    bool m_reserveOn = false;
    FreeSpaceBox m_reserve;
};

class MetaBox : public FullBox {
public:
    MetaBox() : FullBox(FourCC("meta"), 0, 0) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    IlstBox ilst;
};

class UdtaBox : public Box {
public:
    UdtaBox() : Box(FourCC("udta")) {}
    uint64_t WriteExtnBox(Stream* stream) override;
    MetaBox meta;
};

}  // namespace Quillon_New
