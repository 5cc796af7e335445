// Started by process_start_test: writes what it was started with into the file named by $OUT.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// Writes the report in a fixed order of lines, which process_start_test compares as one string, so
// a change of wording, spacing or order here must be matched there.
int main(int argc, char** argv) {
    const char* out = std::getenv("OUT");
    if (out == nullptr) return 2;
    std::string fds = "fds";  // listed before the report file adds one of its own
    if (DIR* dir = opendir("/proc/self/fd")) {
        // The listing includes the descriptor opendir itself holds, which is no part of what was
        // inherited.
        const int own = dirfd(dir);
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            fds += std::string(" ") + e->d_name;
        }
        closedir(dir);
    }
    std::ofstream report(out);
    // The bar after each argument keeps an empty one visible: probe, "a b" and "" give "probe|a
    // b||".
    for (int i = 0; i < argc; ++i) report << argv[i] << "|";
    report << "\n";
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string blockedList = "blocked", ignoredList = "ignored";
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) blockedList += " " + std::to_string(s);
        struct sigaction action;
        // The handler is read only if the query succeeded, since action is otherwise unset.
        if (sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ignoredList += " " + std::to_string(s);
    }
    report << blockedList << "\n" << ignoredList << "\n";
    sigset_t pending;
    sigpending(&pending);
    report << "pending";
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&pending, s) == 1) report << " " << s;
    report << "\n";
    report << fds << "\n";
    // Equal numbers mean the process leads its own session; after a replace the first stays the
    // starter's.
    report << "session " << getsid(0) << " " << getpid() << "\n";
    const char* extra = std::getenv("EXTRA");
    report << "extra " << (extra ? extra : "") << "\n";
    return 0;
}
