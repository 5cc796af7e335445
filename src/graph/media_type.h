// Media types: kaze::DS::MediaType, the ds_ helpers that read sizes and rates out of AM_MEDIA_TYPE,
// the subtype classifiers, the identifier printers and the four-character-code identifiers.
//
// Contract: a MediaType owns its format block (malloc/free) and its pUnk reference and releases both
// when destroyed. Records handed out with copy(AM_MEDIA_TYPE*&) come from CoTaskMemAlloc and are
// freed by the receiver with ds_delete(AM_MEDIA_TYPE*&). Nothing here keeps state or locks; a
// MediaType is used by one thread at a time. Structural faults in arguments are reported to the
// assertion sink and the function goes on.
#pragma once

#include <iosfwd>

#include "graph/interfaces.h"

namespace kaze {

void ds_delete(AM_MEDIA_TYPE& amt);
void ds_delete(AM_MEDIA_TYPE*& pamt);
void ds_alloc_format(AM_MEDIA_TYPE& amt, unsigned long size, bool zero);
// Deep copy. With overwrite the target is a valid media type whose block and pUnk are released or
// reused; without it the target holds nothing that needs freeing.
void ds_copy_mediatype(const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE& out, bool overwrite);
bool ds_partial(const AM_MEDIA_TYPE& amt);

bool compressed(const AM_MEDIA_TYPE& amt);
bool compressed(const GUID& sub);
bool rgb(const GUID& sub);
bool yuv_packed(const GUID& sub);
bool yuv_planar(const GUID& sub);
DWORD ds_fourcc(const GUID& sub);
int ds_bits_per_pixel(const GUID& sub);
GUID ds_guid(DWORD compression, int bitCount, DWORD redMask, DWORD greenMask, DWORD blueMask, DWORD alphaMask);

int ds_row_size(unsigned compression, int width, int bitCount);
int ds_row_size(const GUID& sub, int width);
int ds_row_size(const AM_MEDIA_TYPE& amt);

bool ds_video_format(const GUID& formattype);
VIDEOINFOHEADER* ds_videoinfoheader(AM_MEDIA_TYPE& amt);
const VIDEOINFOHEADER* ds_videoinfoheader(const AM_MEDIA_TYPE& amt);
VIDEOINFOHEADER2* ds_videoinfoheader2(AM_MEDIA_TYPE& amt);
const VIDEOINFOHEADER2* ds_videoinfoheader2(const AM_MEDIA_TYPE& amt);
BITMAPINFOHEADER* ds_bitmapinfoheader(AM_MEDIA_TYPE& amt);
const BITMAPINFOHEADER* ds_bitmapinfoheader(const AM_MEDIA_TYPE& amt);
WAVEFORMATEX* ds_waveformatex(AM_MEDIA_TYPE& amt);
const WAVEFORMATEX* ds_waveformatex(const AM_MEDIA_TYPE& amt);

int ds_width(const AM_MEDIA_TYPE& amt);
int ds_height(const AM_MEDIA_TYPE& amt);
unsigned long ds_sample_size(const AM_MEDIA_TYPE& amt);
REFERENCE_TIME ds_framerate(const AM_MEDIA_TYPE& amt);
DWORD ds_bitrate(AM_MEDIA_TYPE& amt);

std::ostream& operator<<(std::ostream& os, const GUID& g);
std::wostream& operator<<(std::wostream& os, const GUID& g);

namespace DS {

class MediaType : public AM_MEDIA_TYPE {
public:
    MediaType();
    MediaType(const AM_MEDIA_TYPE& amt);
    MediaType(const MediaType& mt);
    MediaType(const GUID& major, const GUID& sub, const GUID& format, unsigned long cbFormat, bool zero);
    MediaType(const GUID& sub, int width, int height, long long avgTimePerFrame);
    MediaType(int samplesPerSec, int channels, int bitsPerSample);
    ~MediaType();

    MediaType& operator=(const MediaType& mt);
    MediaType& operator=(const AM_MEDIA_TYPE& amt);

    void copy(AM_MEDIA_TYPE& out, bool overwrite) const;
    // Allocates the record with CoTaskMemAlloc; out is null when that fails.
    void copy(AM_MEDIA_TYPE*& out, bool overwrite) const;
    bool partial() const;

    // Identifiers, cbFormat and the format bytes; flags, lSampleSize and pUnk are not compared.
    bool operator==(const MediaType& mt) const;
    bool operator!=(const MediaType& mt) const { return !(*this == mt); }

    void init(const GUID& major, const GUID& sub, const GUID& format, unsigned long cbFormat, bool zero);
    void init(const GUID& sub, int width, int height, long long avgTimePerFrame);
    void init(int samplesPerSec, int channels, int bitsPerSample);

    // This type is the pattern: GUID_NULL parts match anything, and FORMAT_VideoInfo and
    // FORMAT_VideoInfo2 match each other. Blocks, flags and sizes are never compared.
    bool matches(const AM_MEDIA_TYPE& amt) const;
};

}  // namespace DS
}  // namespace kaze

// The identifier printers live in kaze; GUID is a global type, so bring them where lookup finds them.
using kaze::operator<<;

namespace BrixFlvSDK {

struct FourCCGUID : GUID {
    explicit FourCCGUID(unsigned int code);
    explicit FourCCGUID(const char* code);  // the first four characters
    static bool is_fcc(const GUID& g);
};

}  // namespace BrixFlvSDK

struct FOURCCMap : GUID {
    explicit FOURCCMap(const GUID* g);
    void SetFOURCC(const GUID* g);
};
