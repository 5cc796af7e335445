// test_temp_root COMMAND [ARG...]: runs COMMAND (looked up on PATH) in the private folder that every
// test program runs in, for the tests that are scripts: private_test_folder.cpp, linked in, makes it
// at start-up and points TMPDIR, XDG_STATE_HOME and XDG_CONFIG_HOME into it. COMMAND runs as this
// very process, so the folder goes once it has ended, however it ends.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: test_temp_root COMMAND [ARG...]\n");
        return 2;
    }
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "test_temp_root: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
