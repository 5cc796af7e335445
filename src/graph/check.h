// Non-fatal checks of the graph framework's own invariants.
//
// Contract: KAZE_CHECK(cond) and KAZE_CHECK_TEXT(cond, text) report a failed condition (its text,
// file and line) to the assertion sink and go on; they never stop the program. Any thread.
#pragma once

namespace kaze::graph_detail {
void report_failed_check(const char* file, int line, const char* expression);
}

#define KAZE_CHECK_TEXT(cond, text) \
    ((cond) ? (void)0 : ::kaze::graph_detail::report_failed_check(__FILE__, __LINE__, text))
#define KAZE_CHECK(cond) KAZE_CHECK_TEXT(cond, #cond)
