// 'ftyp' and 'mdat'.
#include "mux/f4v/file_boxes.h"

namespace Quillon_New {

// Writes the brand list of 'ftyp' and appends samples to an 'mdat', whose header is rewritten in
// place after each append.
uint64_t FileTypeBox::WriteExtnBox(Stream* stream) {
    BoxWriter w(stream);
    w.u32(m_majorBrand);
    w.u32(m_minorVersion);
    for (uint32_t brand : m_compatible) w.u32(brand);
    return w.count();
}

void MediaDataBox::SetBoxSize(uint64_t payload) {
    // Size 1 announces a 64-bit size behind the type, making the header 16 bytes: a payload of 100
    // gives m_largeSize 116.
    m_size = 1;
    m_largeSize = payload + 16;
}

uint64_t MediaDataBox::WriteMediaData(Stream* stream, const void* data, uint64_t length, int) {
    if (!stream || !data || length == 0) return 0;
    BoxWriter(stream).bytes(data, static_cast<size_t>(length));
    m_dataLength += length;
    SetBoxSize(m_dataLength);
    UpdateBaseBox(stream);
    return length;
}

void MediaDataBox::UpdateBaseBox(Stream* stream) {
    if (!stream || m_filePos == kNoPosition) return;
    unsigned long long back = 0;
    stream->GetPos(&back);
    stream->SetPos(m_filePos);
    WriteBaseBox(stream);
    stream->SetPos(back);
}

}  // namespace Quillon_New
