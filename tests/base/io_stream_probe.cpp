// Helper program for io_stream_test: opens component logs the way filters do and writes to them,
// so the test can run it from a made-up installation folder with its own configuration.
// Usage: io_stream_probe <lines for the graph log> [threads | reread]
//   threads: eight more logs opened at the same moment from eight threads, which also write
//            100 lines each to the graph log
//   reread:  the configuration is switched off on disk before the second log opens
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/streams/io_stream.h"

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 0;
    const std::string mode = argc > 2 ? argv[2] : "";
    CIOStream graph, resize;
    const bool graphOpen = graph.init("graphmanager.txt", L"Graph", false);
    if (mode == "reread") {
        const auto conf = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "conf/config.xml";
        std::ofstream(conf) << "<halvane_config><logs><enable>false</enable></logs></halvane_config>";
    }
    const bool resizeOpen = resize.init("resize.txt", L"Video/Resize", false);
    for (int i = 0; i < lines; ++i) graph.LogString("line %d", i);
    resize.LogString("%s", std::string(600, 'x').c_str());
    { CExecutionTime timer(&resize, "scope"); }

    int opened = 0;
    if (mode == "threads") {
        std::vector<CIOStream> logs(8);
        std::vector<std::thread> threads;
        std::vector<char> ok(8, 0);
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                const std::wstring sub = L"Muxer/Mux[" + std::to_wstring(i) + L"]";
                ok[i] = logs[i].init("FlvMuxOut.txt", sub.c_str(), false);
                logs[i].LogString("mux %d", i);
                for (int k = 0; k < 100; ++k) graph.LogString("thread %d line %d", i, k);
            });
        for (auto& t : threads) t.join();
        for (char o : ok) opened += o;
    }
    std::printf("%d %d", graphOpen ? 1 : 0, resizeOpen ? 1 : 0);
    if (mode == "threads") std::printf(" %d", opened);
    std::printf("\n");
    return 0;
}
