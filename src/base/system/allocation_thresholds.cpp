// FixAllocationThresholds: freed memory goes back to the system, whichever thread freed it.
#include "base/system/allocation_thresholds.h"

#include <malloc.h>

namespace kaze::OS {

void FixAllocationThresholds() {
    constexpr int kThreshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
}

}  // namespace kaze::OS
