// Failed checks of the graph framework go to the system's assertion sink.
#include "graph/check.h"

#include <cstdio>

namespace kaze::graph_detail {

void report_failed_check(const char* file, int line, const char* expression) {
    std::fprintf(stderr, "Assertion Failed:File=%s, Line=%d, Condition=%s\n", file, line, expression);
}

}  // namespace kaze::graph_detail
