// A help client for the launcher's tests: it appends the name of every entry called to the file
// named by HELP_STUB_LOG, and its initialise entry answers HELP_STUB_INIT (0 when unset) after
// HELP_STUB_SLOW_MS milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

void Log(const char* what) {
    const char* path = std::getenv("HELP_STUB_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

}  // namespace

extern "C" {

int HelpClientInitialize(const char*, const char*, int) {
    Log("initialise begins");
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("HELP_STUB_SLOW_MS")));
    Log("initialise ends");
    return EnvInt("HELP_STUB_INIT");
}

int HelpClientValidatePage(const char*) {
    Log("validate");
    return 0;
}

int HelpClientDisplayPage(const char*) {
    Log("display");
    return 0;
}

}  // extern "C"
