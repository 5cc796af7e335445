// ProgramRig: runs the built programs (bin/corvane, bin/relaunchor) as a user would, in a private
// home with its own XDG folders and Videos folder, and with stub programs put first on PATH.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child_wait.h"
#include "common/occurrences.h"
#include "common/proc_stat_reading.h"

namespace e2e {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text;
    // A /proc file of a process that ends meanwhile fails its read, which the file buffer throws:
    // it reads as empty, as the process's files do once it is gone.
    try {
        text.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        text.clear();
    }
    return text;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A UTF-16LE file (the relaunch list) as UTF-8, for the ASCII texts the tests look for.
inline std::string SlurpUtf16Ascii(const fs::path& p) {
    const std::string bytes = Slurp(p);
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return out;
}

struct tRun {
    int exitCode = -1;  // -1: did not run, died of a signal, or was ended at the deadline
    std::string output;  // standard output and standard error
};

class ProgramRig : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bin = std::getenv("HALVANE_BINARY_DIR");
        const char* source = std::getenv("HALVANE_SOURCE_DIR");
        ASSERT_TRUE(bin && source) << "run through ctest";
        binDir = fs::path(bin) / "bin";
        sourceDir = source;
        // A parameterised test's name holds a "/": one folder, not one left behind around another.
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_');
        home = fs::temp_directory_path() / ("halvane-e2e-" + std::to_string(::getpid()) + "-" + test);
        fs::remove_all(home);
        videos = home / "Videos";
        stubs = home / "stubs";
        for (const auto& d : {videos, stubs, home / "config", home / "state"}) fs::create_directories(d);
        std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
        path = stubs.string() + ":/usr/bin:/bin";
    }
    void TearDown() override {
        EndSessions();
        fs::remove_all(home);
    }

    fs::path ProductState() const { return home / "state" / "Velkor" / "Halvane 3.1"; }
    // What the programs' failed checks wrote; a real session writes nothing there.
    std::string CrashLog() const { return Slurp(ProductState() / "crash.log"); }
    fs::path TestProfile() const { return sourceDir / "resources" / "profiles" / "testsource.xml"; }
    // The streaming test profile (H.264 and AAC published as live1 and kept in an F4V file in the
    // videos folder) pointed at a test server's port, written into the private home.
    fs::path StreamProfile(int port) const {
        std::string text = Slurp(sourceDir / "tests" / "data" / "engine" / "h264_aac_stream.xml");
        const std::string server = "127.0.0.1:1935";
        const size_t at = text.find(server);
        if (at != std::string::npos) text.replace(at, server.size(), "127.0.0.1:" + std::to_string(port));
        const fs::path file = home / "stream.xml";
        std::ofstream(file) << text;
        return file;
    }

    // A stub program on PATH: a shell script body run with the program's arguments.
    void Stub(const std::string& name, const std::string& body) {
        const fs::path file = stubs / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    struct tChild {
        pid_t pid = -1;
        fs::path output;  // standard output and standard error
    };

    // The environment of a built program: the private folders, PATH, and `extra` entries. Its TMPDIR
    // is the test program's, which goes with it, unless `extra` gives one.
    std::vector<std::string> Environment(const std::vector<std::string>& extra) const {
        std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "XDG_STATE_HOME=" + (home / "state").string(), "PATH=" + path,
                                        "LANG=C.UTF-8"};
        const char* temp = std::getenv("TMPDIR");
        const auto named = [](const std::string& e) { return e.rfind("TMPDIR=", 0) == 0; };
        if (temp && std::none_of(extra.begin(), extra.end(), named)) env.push_back("TMPDIR=" + std::string(temp));
        // Under ThreadSanitizer the program reads the suite's options (its suppressions) too.
        if (const char* tsan = std::getenv("TSAN_OPTIONS")) env.push_back("TSAN_OPTIONS=" + std::string(tsan));
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // What a built program is started with: its file, and its argument vector and environment for
    // exec, which point into the strings beside them.
    struct tExec {
        std::string file;
        std::vector<std::string> arguments, environment;
        std::vector<char*> argv, envp;
    };
    tExec Exec(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& extra, const std::string& argv0 = "") const {
        tExec exec;
        exec.file = (binDir / program).string();
        exec.arguments = {argv0.empty() ? exec.file : argv0};
        exec.arguments.insert(exec.arguments.end(), args.begin(), args.end());
        if (!wrapper.empty()) {
            exec.arguments.insert(exec.arguments.begin(), wrapper.begin(), wrapper.end());
            exec.file = wrapper.front();
        }
        exec.environment = Environment(extra);
        for (auto& a : exec.arguments) exec.argv.push_back(a.data());
        exec.argv.push_back(nullptr);
        for (auto& e : exec.environment) exec.envp.push_back(e.data());
        exec.envp.push_back(nullptr);
        return exec;
    }

    // Starts a built program in the private home; its output goes to a file of its own. It starts as
    // from a user's shell: no signal blocked, every disposition the default but those of
    // `ignoredAtStart`, so what the program ignores it ignores by itself. `argv0` is what the
    // program is told its name is (a bare name, as a start through PATH gives).
    tChild Start(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra = {}, const std::string& argv0 = "") {
        tChild child;
        child.output = home / ("out-" + std::to_string(++m_runs));
        posix_spawn_file_actions_t output;
        posix_spawn_file_actions_init(&output);
        posix_spawn_file_actions_addopen(&output, 1, child.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&output, 1, 2);
        child.pid = Spawn(Exec(program, args, extra, argv0), output);
        return child;
    }
    // Starts `exec` as Start does, with standard output and error as `output` lays them (which it
    // takes and destroys); its process id, or -1.
    pid_t Spawn(const tExec& exec, posix_spawn_file_actions_t& output) {
        posix_spawn_file_actions_addopen(&output, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addchdir_np(&output, home.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t noSignal, everySignal;
        sigemptyset(&noSignal);
        sigfillset(&everySignal);
        // As nohup and shells do it: ignored here, the signal stays ignored across the program's exec.
        struct sigaction ignore = {}, kept[NSIG] = {};
        ignore.sa_handler = SIG_IGN;
        for (const int signal : ignoredAtStart) {
            sigdelset(&everySignal, signal);
            sigaction(signal, &ignore, &kept[signal]);
        }
        posix_spawnattr_setsigmask(&attributes, &noSignal);
        posix_spawnattr_setsigdefault(&attributes, &everySignal);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // The child inherits the limit; this process writes nothing meanwhile.
        rlimit saved{};
        const bool limited = fileSizeLimit != RLIM_INFINITY && getrlimit(RLIMIT_FSIZE, &saved) == 0;
        if (limited) {
            rlimit limit = saved;
            limit.rlim_cur = fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        pid_t pid = -1;
        if (posix_spawn(&pid, exec.file.c_str(), &output, &attributes, exec.argv.data(), exec.envp.data()) != 0)
            pid = -1;
        if (limited) setrlimit(RLIMIT_FSIZE, &saved);
        for (const int signal : ignoredAtStart) sigaction(signal, &kept[signal], nullptr);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&output);
        return pid;
    }

    struct tTerminalChild {
        pid_t pid = -1;
        int terminal = -1;  // the test's side of the pseudo-terminal: everything the program writes
    };

    // Starts a built program as from a shell in a terminal window of `columns` x `rows` (0 x 0: a
    // terminal that reports no size): a pseudo-terminal is its standard input, output and error and
    // its controlling terminal, and its process group the terminal's foreground one (it leads a
    // session of its own), so keys typed there (TypeOnTerminal) reach it as they would from a shell;
    // no signal blocked, every disposition the default. The caller reads `terminal` (a program whose
    // terminal is not read stops once it is full) and closes it.
    tTerminalChild StartOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                   unsigned short columns, unsigned short rows,
                                   const std::vector<std::string>& extra = {}) {
        tExec exec = Exec(program, args, extra);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        tTerminalChild child;
        child.pid = forkpty(&child.terminal, nullptr, nullptr, &size);
        if (child.pid == 0) {
            // Only calls that are safe between fork and exec in a process with threads.
            sigset_t noSignal;
            sigemptyset(&noSignal);
            sigprocmask(SIG_SETMASK, &noSignal, nullptr);
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
            if (chdir(home.c_str()) != 0) _exit(126);
            execve(exec.file.c_str(), exec.argv.data(), exec.envp.data());
            _exit(127);
        }
        return child;
    }

    // Reads the terminal until `done` holds for what came so far, or the deadline passes.
    template <class Done>
    static void ReadUntil(int fd, std::string& screen, Done done, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done(screen) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;  // the program closed the terminal
            screen.append(buffer, size_t(n));
        }
    }
    // Types `keys` at the terminal of a program started on one, as at the keyboard: the terminal's
    // line discipline echoes them and turns Ctrl-C (0x03) into SIGINT for the foreground group.
    static bool TypeOnTerminal(int terminal, const std::string& keys) {
        return write(terminal, keys.data(), keys.size()) == ssize_t(keys.size());
    }

    // Waits for a program started on a terminal (at most `seconds`): its wait status, or -1 when it
    // had not ended, and then it is ended with its whole process group (it leads a session of its
    // own) and the wait fails. The caller closes the terminal.
    static int WaitOnTerminal(const tTerminalChild& child, int seconds) {
        int status = 0;
        if (test_support::WaitWithin(child.pid, seconds, status)) return status;
        EndOnTerminal(child);
        ADD_FAILURE() << "a program on a terminal did not end";
        return -1;
    }
    // Ends a program started on a terminal and whatever runs in its process group, and collects it:
    // what a test that leaves early does with it.
    static void EndOnTerminal(const tTerminalChild& child) {
        if (child.pid <= 0) return;
        kill(-child.pid, SIGKILL);
        kill(child.pid, SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(child.pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Waits for a started program (at most `seconds`, then it is killed).
    tRun Wait(const tChild& child, int seconds = 60) {
        tRun run;
        if (child.pid <= 0) return run;
        run.exitCode = ExitCode(child.pid, seconds);
        run.output = Slurp(child.output);
        return run;
    }
    // Waits for a program this process started (at most `seconds`, then it is killed): its exit
    // code, or -1 as in tRun.
    static int ExitCode(pid_t pid, int seconds = 60) {
        const int status = test_support::WaitOrKill(pid, seconds);
        if (status == -1) {
            ADD_FAILURE() << "a program did not end";
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    tRun Run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& extra = {}) {
        return Wait(Start(program, args, extra));
    }

    // Waits (generously) until `file` holds `text`.
    static bool WaitForText(const fs::path& file, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Contains(Slurp(file), text)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits (generously, or `seconds`) until `file` holds `text` `count` times.
    static bool WaitForCount(const fs::path& file, const std::string& text, size_t count, int seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (test_support::Occurrences(Slurp(file), text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits (generously) for a file a started program writes; stubs write a temporary file and rename
    // it, so a file that exists is complete.
    static bool WaitForFile(const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // A stub that records its arguments, one a line, and the named environment variable, in `record`.
    void RecordingStub(const std::string& name, const fs::path& record, const std::string& variable = "NONE") {
        Stub(name, "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'env=%s\\n' \"$" + variable +
                       "\"; } > '" + record.string() + ".tmp' && /bin/mv '" + record.string() + ".tmp' '" +
                       record.string() + "'");
    }

    // Whether the process of /proc entry `entry` runs Corvane: a file named so, removed or not,
    // whatever name it goes by (a link of another name, an exec through its running image).
    static bool RunsCorvane(const fs::path& entry) {
        std::error_code error;
        std::string file = fs::read_symlink(entry / "exe", error).filename().string();
        const std::string removed = " (deleted)";
        if (file.size() > removed.size() && file.compare(file.size() - removed.size(), removed.size(), removed) == 0)
            file.resize(file.size() - removed.size());
        return error ? Slurp(entry / "comm") == "corvane\n" : file == "corvane";
    }
    // Corvane processes started with this test's private home (any but `except`), wherever they came from.
    std::vector<pid_t> Sessions(pid_t except) const {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = pid_t(std::stol(name));
            if (pid == except || !RunsCorvane(entry.path())) continue;
            if (Contains(Slurp(entry.path() / "environ"), "HOME=" + home.string() + '\0')) found.push_back(pid);
        }
        return found;
    }
    // Waits (generously) for exactly one such process.
    pid_t WaitForSession(pid_t except) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<pid_t> found;
        while ((found = Sessions(except)).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return found.size() == 1 ? found[0] : -1;
    }
    // Kills every such process until none is left: a session armed to restart may start the next one
    // at any moment, but a process that is gone starts none.
    void EndSessions() const {
        for (std::vector<pid_t> found = Sessions(-1); !found.empty(); found = Sessions(-1)) {
            for (const pid_t pid : found) kill(pid, SIGKILL);
            for (const pid_t pid : found) WaitForEnd(pid);
        }
    }
    // Running, not a zombie waiting for a parent to collect it.
    static bool Alive(pid_t pid) {
        const std::optional<test_support::tStatReading> entry = test_support::StatReadingOf(pid);
        return kill(pid, 0) == 0 && !(entry && (entry->State() == 'Z' || entry->State() == 'X'));
    }
    static bool WaitForEnd(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Alive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !Alive(pid);
    }

    // Signals the process ignores, and those sent to it and not yet taken or dropped, from its status
    // in the kernel's process table (0 once it is gone).
    static uint64_t IgnoredSignals(pid_t pid) { return SignalSet(pid, "SigIgn"); }
    static uint64_t PendingSignals(pid_t pid) { return SignalSet(pid, "ShdPnd"); }
    static uint64_t SignalSet(pid_t pid, const std::string& name) {
        const std::string status = Slurp("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("\n" + name + ":");
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 2), nullptr, 16);
    }
    static uint64_t SignalBit(int signal) { return uint64_t(1) << (signal - 1); }

    fs::path binDir, sourceDir, home, videos, stubs;
    std::string path;
    // The soft file-size limit the programs started from now on run under, as `prlimit --fsize`
    // gives it; none unless a test sets one.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // The signals the programs started from now on start with ignored, as nohup (SIGHUP) or a
    // shell script's background job (SIGINT) starts them; none unless a test sets some.
    std::vector<int> ignoredAtStart;
    // The command the programs started from now on run under, as a user types it before the
    // program's path (`/usr/bin/timeout 80`): the started process is that command's. None unless a
    // test sets one.
    std::vector<std::string> wrapper;

private:
    int m_runs = 0;
};

}  // namespace e2e
