// Runs an outside program for a test (a decoder, a prober) with an argument vector, never a shell,
// and hands back its exit code and what it printed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_wait.h"

extern char** environ;

namespace test_support {

inline bool ProgramAvailable(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

namespace run_detail {

inline std::string slurp(const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Spawns args with standard input /dev/null, standard output to out_file and standard error to
// err_file (or beside standard output when err_file is empty), and waits for it.
inline int spawn_and_wait(const std::vector<std::string>& args, const std::string& out_file,
                          const std::string& err_file) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_file.empty())
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    return test_support::ExitCodeWithin(pid, 600);
}

}  // namespace run_detail

// Standard output and standard error go to `output_file`, which is then read into `output`.
// Returns the exit code, or -1 when the program did not run or died of a signal.
inline int RunProgram(const std::vector<std::string>& args, const std::string& output_file, std::string& output) {
    const int rc = run_detail::spawn_and_wait(args, output_file, "");
    output = run_detail::slurp(output_file);
    return rc;
}

// As above, with standard error kept apart, for programs whose standard output is data to parse.
inline int RunProgram(const std::vector<std::string>& args, const std::string& output_file, std::string& output,
                      const std::string& error_file, std::string& error) {
    const int rc = run_detail::spawn_and_wait(args, output_file, error_file);
    output = run_detail::slurp(output_file);
    error = run_detail::slurp(error_file);
    return rc;
}

}  // namespace test_support
