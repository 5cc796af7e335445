// The wall-clock stream offset of the FLV multiplexer: milliseconds since the start of a reference
// month, on a calendar of 30-day months, so that several encoders stamping with the same reference
// month share one time line.
//
// Contract: pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace BrixFlvMux {

struct UtcParts {
    int year, month, day, hour, minute, second, millisecond;  // month 1..12, day 1..31
};

UtcParts utc_parts(std::chrono::system_clock::time_point when);

// A reference year or month of 0 is first set to the current one. Months elapsed count only when
// a reference was set, the reference month is at most 12 and not later than now. The result is
// the full count; the packets carry its low 32 bits.
uint64_t stream_offset_ms(const UtcParts& now, unsigned& referenceMonth, unsigned& referenceYear, bool referenceSet);

}  // namespace BrixFlvMux
