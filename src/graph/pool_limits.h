// The limits of the sample pools and queues on the media path, in one place. A pool starts with what
// is in flight while every stage keeps up, grows (auto-grow) while a stage falls behind, up to the
// most that stage may hold, and gives back what it grew once a while has passed without needing it
// (BrixFlvSDK::Allocator). Large buffers are mapped on their own, so a buffer's memory is counted
// only once written and goes back to the system with its sample.
//
// Contract: constants only. The H.264 kit's preview ring is sized beside the kit's own delay
// (CH264Encoder::kPreviewRecords).
#pragma once

#include <cstddef>

namespace kaze::DS::pool_limits {

// Allocator: hand-outs over which a pool looks back before it gives back samples it did not need.
inline constexpr long kTrimWindow = 64;
// Allocator: buffers of at least this many bytes are mapped on their own.
inline constexpr long kMappedBufferBytes = 256 * 1024;
// Allocator: the default bound of auto-grow, beyond the committed count and of all sample memory.
inline constexpr long kGrowSamples = 64;
inline constexpr long long kGrowBytes = 256LL << 20;

// Capture pin: delivered buffers kept for frames a device hands over while a sample is already filled.
inline constexpr std::size_t kCaptureSpareBuffers = 2;

// Multiplexer: the most samples a second of one medium may make (sound frames of 5 ms and more;
// the shortest, 256 samples at 44.1 kHz, last 5.8 ms). A queue waiting for the other medium widens
// its pool's growth up to its notify size of these, and no further.
inline constexpr long kQueuedSamplesPerSecond = 200;

// Infinite tee: samples one branch may hold before the oldest is pushed out, about a second of video.
inline constexpr std::size_t kTeeBranchSamples = 30;

// Frame-rate controller: its own pool starts with the frame in delivery, the one being filled and
// one queued (it is negotiated, though the controller queues its upstream samples themselves); the
// pools upstream may grow by its queue's bound (a second of frames) and the same two, times the
// samples one frame holds of each; a second of frames is never taken as more than this many.
inline constexpr long kFpsStartFrames = 3;
inline constexpr long kFpsMaxQueuedFrames = 120;

// Encoder preview pin: one picture waiting, one being delivered, one kept by what shows it.
inline constexpr long kPreviewPictures = 3;

}  // namespace kaze::DS::pool_limits
