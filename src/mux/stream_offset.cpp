// The multiplexer's wall-clock stream offset.
#include "mux/stream_offset.h"

#include <ctime>

namespace BrixFlvMux {

// Splits an instant into UTC parts, from which stream_offset_ms counts milliseconds since the
// reference month began. A zero reference is written back to the caller, so passing the same
// variables again keeps the same origin.
UtcParts utc_parts(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    // Rounds down before 1970: -1 ms gives second -1 and millisecond 999.
    const time_t seconds = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm t{};
    gmtime_r(&seconds, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int((ms % 1000 + 1000) % 1000)};
}

uint64_t stream_offset_ms(const UtcParts& now, unsigned& referenceMonth, unsigned& referenceYear, bool referenceSet) {
    if (referenceYear == 0) referenceYear = unsigned(now.year);
    if (referenceMonth == 0) referenceMonth = unsigned(now.month);
    uint64_t months = 0;
    if (referenceSet && referenceMonth <= 12) {
        const uint64_t year = uint64_t(now.year), month = uint64_t(now.month);
        if (year == referenceYear)
            months = month > referenceMonth ? month - referenceMonth : 0;
        else if (year > referenceYear)
            months = (12 * year + month) - (12 * uint64_t(referenceYear) + referenceMonth);
    }
    // Day 1 adds nothing. From reference November 2023, 1 February 2024 is 3 months on, hence 90
    // days.
    const uint64_t seconds = (months * 30 + uint64_t(now.day) - 1) * 86'400 + uint64_t(now.hour) * 3'600 +
                             uint64_t(now.minute) * 60 + uint64_t(now.second);
    return seconds * 1'000 + uint64_t(now.millisecond);
}

}  // namespace BrixFlvMux
