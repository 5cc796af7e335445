// Helpers the video transforms share: the uncompressed video types they accept, the subtype family
// rules, and plane copies that refuse to leave their buffers.
//
// Contract: stateless functions, any thread. Sizes in a media type come from upstream and are never
// trusted: a type is accepted only when its sizes are positive, bounded (kMaxDimension) and the
// arithmetic on them cannot overflow; a plane operation checks every byte it would touch against the
// buffer's true capacity before it touches any, and does nothing when one lies outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "graph/media_type.h"

namespace brixds::video {

// Larger frames are refused: it keeps row sizes (width × 32 bits) and offsets far from overflow.
inline constexpr int kMaxDimension = 1 << 15;

enum class Family { none, rgb, packed_yuv, planar_yuv };

Family family(const GUID& subtype);
// Chroma subsampling of a planar subtype: 4 for YVU9, 2 for the others.
int chroma_factor(const GUID& subtype);

// Unconnected input-list entries: MEDIATYPE_Video, FORMAT_VideoInfo, a zeroed 88-byte block with the
// subtype's bit count and compression code and no size.
void add_video_types(std::vector<kaze::DS::MediaType>& list, std::initializer_list<GUID> subtypes);

// Whether a width and height (or a pair of margins) suit the family of `subtype`: packed YUV needs
// an even width; YVU9 width and height multiples of 4; other planar YUV even ones; RGB nothing.
bool fits_family(const GUID& subtype, std::int64_t w, std::int64_t h);

// True when mt is a usable, bounded uncompressed frame: a video format block of at least 88 bytes,
// a bitmap header and target rectangle whose sizes are positive and at most kMaxDimension.
bool sane_frame(const AM_MEDIA_TYPE& mt);

// The check crop and deinterlace make of a type on either pin: an entry of `list` matches, the frame
// is sane, and its sizes suit its family (packed YUV even width; YVU9 width and height multiples of
// 4; other planar YUV even width and height).
bool accept_video_type(const std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE& mt);

// One rectangle of bytes inside a buffer.
struct Plane {
    std::int64_t offset;  // of the first byte of row 0
    std::int64_t stride;
    std::int64_t row_bytes;
    std::int64_t rows;
};

// True when every byte of the plane lies inside [0, capacity).
bool inside(const Plane& p, std::size_t capacity);

// Copies rows from src to dst (same row_bytes and rows); false, and nothing copied, when either plane
// leaves its buffer or the two disagree in shape.
bool copy_plane(const BYTE* src, std::size_t srcCapacity, const Plane& from, BYTE* dst, std::size_t dstCapacity,
                const Plane& to);

}  // namespace brixds::video
