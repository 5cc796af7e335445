// The file-level boxes: 'ftyp' and the media-data box 'mdat', which grows in place while samples
// are appended and keeps its header true after every append.
//
// Contract: owned by the F4V container (one mdat per fragment); one thread at a time, no locks.
// WriteMediaData blocks in the stream's port.
#pragma once

#include <vector>

#include "mux/f4v/box.h"

namespace Quillon_New {

class FileTypeBox : public Box {
public:
    FileTypeBox(uint32_t majorBrand, uint32_t minorVersion)
        : Box(FourCC("ftyp")), m_majorBrand(majorBrand), m_minorVersion(minorVersion) {}
    // Appends a compatible brand; the major brand is not repeated unless added here.
    void AddCompatibleBrand(uint32_t brand) { m_compatible.push_back(brand); }
    uint64_t WriteExtnBox(Stream* stream) override;

private:
    uint32_t m_majorBrand;
    uint32_t m_minorVersion;
    std::vector<uint32_t> m_compatible;
};

// 'mdat', always in the 64-bit size form so it can pass 4 GiB without moving its data.
class MediaDataBox : public Box {
public:
    MediaDataBox() : Box(FourCC("mdat")) { SetBoxSize(0); }
    void SetBoxSize(uint64_t payload) override;
    // The data is never held: it is already in the file behind the header (WriteMediaData), so
    // this writes nothing and counts it. DumpBox therefore writes the header alone.
    uint64_t WriteExtnBox(Stream*) override { return m_dataLength; }
    // Appends `length` bytes at the stream's position and rewrites the header; returns `length`,
    // or 0 (nothing written) for a null stream or data or a zero length.
    uint64_t WriteMediaData(Stream* stream, const void* data, uint64_t length, int flag);
    // Rewrites the header at the box start and returns to where the stream was.
    void UpdateBaseBox(Stream* stream);
    // The file position of the first data byte; kNoPosition before DumpBox.
    uint64_t GetBaseDataOffset() const { return m_filePos == kNoPosition ? kNoPosition : m_filePos + 16; }
    uint64_t dataLength() const { return m_dataLength; }
    // Sets how many data bytes the header counts (a file cut back after a write error).
    void SetDataLength(uint64_t length) {
        m_dataLength = length;
        SetBoxSize(length);
    }

private:
    uint64_t m_dataLength = 0;
};

}  // namespace Quillon_New
