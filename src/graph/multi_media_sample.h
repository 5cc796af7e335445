// CMultiMediaSample: the record with which one delivery carries up to ten samples (one frame per
// output stream), and the rule every writer and reader of such a carrier keeps.
//
// The carrier rule
// - A carrier is a sample whose buffer holds one CMultiMediaSample as this platform lays it out and
//   whose actual data length is exactly kCarrierLength (sizeof(CMultiMediaSample): the record holds
//   pointers, so its size is the platform's, 88 bytes on a 64-bit build).
// - The byte just before the carrier's data pointer is kBundleMark (0x10); readers test bit 4 of it.
//   That byte is the sample's buffer prefix: a pin that receives carriers asks for cbPrefix >= 1 in
//   GetAllocatorRequirements, and a pin that sends them uses a pool with a prefix (has_prefix).
//   BrixFlvSDK::Allocator hands out every sample with its prefix zeroed, so a pool sample that once
//   was a carrier never passes for one again.
// - count lies in 0..kMaxSamples; entries below count are non-null, entries from count on are null.
//   Two entries may hold the same sample (streams that share one frame).
// - The record holds no references of its own: carrier and entries are valid during the downstream
//   Receive call. A receiver that keeps them longer AddRefs the carrier and calls AddRefAll (one
//   reference per entry, so a shared sample gets one per entry it fills), and gives them back with
//   ReleaseAll and a Release of the carrier.
//
// Contract: a plain record, no lock; any thread. write_to and read_from touch only the samples
// passed to them and never block.
#pragma once

#include <cstdint>

#include "graph/interfaces.h"

struct CMultiMediaSample {
    static constexpr int kMaxSamples = 10;
    static constexpr BYTE kBundleMark = 16;

    CMultiMediaSample();
    ~CMultiMediaSample() = default;
    int AddRefAll();
    int ReleaseAll();

    // Writer: checks the record (count and entries as the rule says: E_INVALIDARG), marks the byte
    // before the carrier's data, copies the record in and sets the actual data length. E_POINTER for
    // a null carrier or buffer; E_OUTOFMEMORY when the carrier cannot hold the record or has no
    // prefix byte for the mark.
    HRESULT write_to(IMediaSample* carrier) const;

    // Reader: S_OK and `out` filled when `carrier` is a carrier; S_FALSE (and `out` empty) when the
    // mark is not set, or the sample has no prefix to hold it (one of another pool, or of a pool
    // without a prefix), so the sample is plain media; E_INVALIDARG (and `out` empty) for a marked
    // sample that breaks the rule (length, count or entries); E_POINTER for a null sample or buffer.
    static HRESULT read_from(IMediaSample* carrier, CMultiMediaSample& out);

    // True when the pool's samples have at least one prefix byte, so the mark may be written/read.
    static bool has_prefix(IMemAllocator* allocator);

    int32_t count;
    IMediaSample* samples[kMaxSamples];
};

// The carrier's actual data length.
inline constexpr LONG kCarrierLength = LONG(sizeof(CMultiMediaSample));
