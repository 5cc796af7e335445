// Reading one document with a single long attribute: the time per byte stays flat as it grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/text/xml.h"

namespace {

void BM_LongAttribute(benchmark::State& state) {
    const size_t length = static_cast<size_t>(state.range(0)) << 20;
    std::string doc = "<r a=\"";
    doc.append(length, 'x');
    doc += "\"/>";
    for (auto _ : state) {
        FILE* f = fmemopen(doc.data(), doc.size(), "rb");
        kaze::XML::Document d;
        d.Parse(f);
        std::fclose(f);
        if (d.is_invalid()) state.SkipWithError("the document did not parse");
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_LongAttribute)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
