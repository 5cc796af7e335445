// Started by private_folder_test: a test program that fills its private folder as tests do, then
// ends the way its case says (--gtest_filter picks the case).
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files/file_system.h"
#include "common/private_test_folder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What tests leave in the folder: files of the code under test in TMPDIR, a fixture's folder with a
// folder it took its own permissions away from, a file of another user's (where it may make one),
// the state folder's crash log. "ready" comes last, so the test knows the probe is at its end.
void Fill() {
    const char* temp = std::getenv("TMPDIR");
    ASSERT_NE(temp, nullptr);
    std::ofstream(fs::path(temp) / "library-file") << "x";
    const std::string fixture = test_support::TempFolder("probe-fixture-");
    ASSERT_FALSE(fixture.empty());
    fs::create_directories(fixture + "/locked/inner");
    std::ofstream(fixture + "/locked/inner/file") << "x";
    ASSERT_EQ(chmod((fixture + "/locked").c_str(), 0), 0);
    if (geteuid() == 0) {
        std::ofstream(fixture + "/theirs") << "x";
        ASSERT_EQ(chown((fixture + "/theirs").c_str(), 65534, 65534), 0);
    }
    fs::create_directories(test_support::g_stateHome + "/Velkor/Halvane 3.1");
    std::ofstream(test_support::g_stateHome + "/Velkor/Halvane 3.1/crash.log") << "x";
    std::ofstream(fs::path(temp) / "ready") << getpid();
}

TEST(Probe, Passes) {
    Fill();
    // The guardian is nobody's child here, and holds no descriptor of the program's.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::string open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) > 2 && std::atoi(e->d_name) != dirfd(dir))
                open += std::string(" ") + e->d_name;
        closedir(dir);
    }
    EXPECT_EQ(open, "");
    // A forked child that exits (a death test's, say) leaves the folder to the program.
    const pid_t child = fork();
    if (child == 0) std::exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(fs::exists(std::getenv("TMPDIR")));
}

// Looks the user's folders up as the code under test does (a camera's settings, the state folder),
// making what is missing, and finds them in the private folder.
TEST(Probe, LooksUpTheUsersFolders) {
    std::wstring settings, state;
    EXPECT_TRUE(PlatformFileManager::DirGetUserApplicationSupportFolderPath(settings, true));
    EXPECT_TRUE(PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(state, true));
    for (const fs::path folder : {settings, state})
        EXPECT_EQ(folder.parent_path(), fs::path(test_support::g_stateHome).parent_path()) << folder;
}

// Passes, but leaves the settings folder unset, as a fixture that does not put it back: the tests
// after it would look in the home of the user who runs them.
TEST(Probe, LeavesTheSettingsFolderUnset) {
    Fill();
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Probe, FailsAnAssertion) {
    Fill();
    ASSERT_TRUE(false) << "failed on purpose";
}

TEST(Probe, Throws) {
    Fill();
    throw std::runtime_error("thrown on purpose");
}

TEST(Probe, Crashes) {
    Fill();
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

// Until it is stopped from outside.
TEST(Probe, Waits) {
    Fill();
    std::this_thread::sleep_for(std::chrono::seconds(120));
    FAIL() << "not stopped";
}

// Fills the folder and waits to be stopped from outside, beside the program `argv` in a session of
// its own, which a signal to the probe's group misses, with the probe's environment; `handed`, where
// given, is its descriptor 3.
void WaitBeside(const char* const* argv, int handed = -1) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (handed >= 0) posix_spawn_file_actions_adddup2(&actions, handed, 3);
    pid_t beside = -1;
    ASSERT_EQ(posix_spawn(&beside, argv[0], &actions, &attributes, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    Fill();
    std::this_thread::sleep_for(std::chrono::seconds(120));
    FAIL() << "not stopped";
}

// The same beside the shell `script`, its own name its $0.
void WaitBeside(const char* script) {
    const char* argv[] = {"/bin/sh", "-c", script, script, nullptr};
    WaitBeside(argv);
}

// Beside a program that writes into the folder a moment after the probe is gone, then leaves a mark
// beside the folder the probe was started in ("<TMPDIR given>.done").
TEST(Probe, WaitsBesideALateWriter) {
    WaitBeside(
        "sleep 2; mkdir -p \"$TMPDIR/late\" && echo x > \"$TMPDIR/late/file\"; touch \"${TMPDIR%/*/*}.done\"");
}

// Beside a program that execs itself over and over for four seconds, then writes into the folder
// and leaves the mark as the late writer does: its environment reads empty for a moment at each
// exec, which must not pass for a program that has let the folder go. Its last image has an empty
// environment and waits for the folder to go (30 s at most), which it must not hold up.
TEST(Probe, WaitsBesideAnExecLoop) {
    // The time is read without a fork (hundredths of a second since boot): a child would have the
    // folder in its environment and hide the moments of the exec.
    const char* script =
        "read up rest < /proc/uptime; now=${up%.*}${up#*.}; [ -n \"$1\" ] || set -- $((now + 400)); "
        "[ \"$now\" -ge \"$1\" ] || exec /bin/sh -c \"$0\" \"$0\" \"$1\"; "
        "mkdir -p \"$TMPDIR/late\" && echo x > \"$TMPDIR/late/file\"; touch \"${TMPDIR%/*/*}.done\"; "
        "exec /usr/bin/env -i /bin/sh -c "
        "'i=0; while [ $i -lt 300 ] && [ -e \"$0\" ]; do /bin/sleep 0.1; i=$((i + 1)); done' \"${TMPDIR%/*}\"";
    WaitBeside(script);
}

// Beside a program whose environment reads empty from before the probe is gone until a moment after
// its folder went, as an exec that a busy machine holds up shows it, and which then writes there
// and leaves the mark as the late writer does. No image between shows another environment: the
// shell would export PWD to the next one, so it is unset.
TEST(Probe, WaitsBesideALongExec) {
    const char* script = R"sh(exec /usr/bin/env -i /bin/sh -c '
        unset PWD; while [ -e "$0" ]; do /bin/sleep 0.05; done; /bin/sleep 0.3
        exec /usr/bin/env TMPDIR="$0" /bin/sh -c "$1"
    ' "$TMPDIR" 'mkdir -p "$TMPDIR/late" && echo x > "$TMPDIR/late/file"; touch "${TMPDIR%/*/*}.done"')sh";
    WaitBeside(script);
}

// Beside a program that makes the folder again and writes there the moment it is gone, leaves the
// mark as the late writer does and ends at once: before the guardian, which reads every process's
// entry, has come to its own (private_folder_quick_writer).
TEST(Probe, WaitsBesideAQuickWriter) {
    const int removal = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(removal, 0);
    const fs::path root = fs::path(std::getenv("TMPDIR")).parent_path();
    ASSERT_GE(inotify_add_watch(removal, root.parent_path().c_str(), IN_DELETE | IN_ONLYDIR), 0);
    const fs::path writer = fs::read_symlink("/proc/self/exe").parent_path() / "private_folder_quick_writer";
    const char* argv[] = {writer.c_str(), nullptr};
    WaitBeside(argv, removal);
}

}  // namespace
