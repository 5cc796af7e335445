// Failed checks of the graph framework go to the system's assertion sink.
#include "graph/check.h"

#include "base/system/assertion.h"

namespace kaze::graph_detail {

void report_failed_check(const char* file, int line, const char* expression) { WriteToLog(file, line, expression); }

}  // namespace kaze::graph_detail
