// Gives the test program a private folder for the whole run, removed however the program ends. Its
// state/ is XDG_STATE_HOME, so failed checks that the tests provoke land in a file the tests can read
// instead of the user's own state folder; its config/ is XDG_CONFIG_HOME, so the settings the code
// under test looks up (a camera's, say) are neither the user's nor made in the user's home; its
// tmp/ is TMPDIR, so what the code under test, the programs and peers the tests start, and the
// fixtures (TempFolder) put in temporary folders goes with it. Every test program gets it
// (cmake/Halvane.cmake adds it); test_temp_root gives it to the tests that are scripts.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/system/process_fields.h"
#include "common/private_test_folder.h"

namespace test_support {

std::string g_stateHome;

std::string CrashLog() {
    std::ifstream in(g_stateHome + "/Velkor/Halvane 3.1/crash.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

std::string g_root;  // the private folder; g_stateHome and g_temp lie in it
std::string g_temp;
pid_t g_owner = 0;  // the process that made it: a forked child that exits leaves it be

// Lets the owner into each of its folders under `path` again: tests take their own permissions
// away to see refusals.
void GiveBackPermissions(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (st.st_uid == geteuid()) chmod(path.c_str(), 0700);
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") GiveBackPermissions(path + "/" + name);
    }
    closedir(dir);
}

// Removes the folder while it is still a folder of this user's: the guardian comes after the
// program has removed it itself, and by then anyone may have taken the name in /tmp.
void RemoveRoot(const std::string& root) {
    struct stat st {};
    if (root.empty() || lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (!error) return;
    GiveBackPermissions(root);
    std::filesystem::remove_all(root, error);
}

// The environment of process `pid` in one read: a read sees one image's whole, while an exec
// between two reads would cut it short. Empty where none can be read; false where it cannot be
// opened (gone, another user's).
bool EnvironmentOf(long pid, std::string& environment) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = 0;
    for (size_t size = 1 << 16;; size *= 4) {
        environment.resize(size);
        while ((n = pread(fd, environment.data(), size, 0)) < 0 && errno == EINTR) {
        }
        if (n < ssize_t(size)) break;
    }
    close(fd);
    environment.resize(n > 0 ? size_t(n) : 0);
    return true;
}

// Whether `environment` holds a variable whose value is the folder or a path in it.
bool NamesFolder(const std::string& environment, const std::string& root) {
    for (size_t at = environment.find(root); at != std::string::npos; at = environment.find(root, at + 1)) {
        const char next = at + root.size() < environment.size() ? environment[at + root.size()] : '\0';
        if (next == '/' || next == ':' || next == '\0') return true;
    }
    return false;
}

enum class eUse { kNone, kUses, kUndecided };

// For each process (its id and start) whose environment read empty at the last look, since when it
// has read so.
using tEmptySince = std::map<std::pair<long, unsigned long long>, std::chrono::steady_clock::time_point>;

// What one look at process `pid` tells of its use of the folder. Only a process started no earlier
// than the program can have the folder from it: an older one is passed by, whatever its environment.
// One whose environment reads empty may have none (started with none), but a process inside an exec
// reads empty too, the kernel showing no environment or an empty one until the new image has set
// its own up; one whose environment area cannot be read reads empty as well. Such a reading decides
// nothing by itself.
eUse UseBy(long pid, const kaze::OS::tProcessFields& fields, const std::string& root,
          unsigned long long programStart) {
    if (fields.Ended() || fields.KernelThread() || fields.start < programStart) return eUse::kNone;
    std::string environment;
    if (!EnvironmentOf(pid, environment)) return eUse::kNone;  // gone, or another user's
    if (environment.empty()) return eUse::kUndecided;
    return NamesFolder(environment, root) ? eUse::kUses : eUse::kNone;
}

// How long a process's environment must read empty or unreadable, look after look, before it counts
// as having let the folder go: far longer than an exec takes, also on a busy machine.
constexpr auto kEmptyFor = std::chrono::seconds(3);

// Whether a process runs with the folder in its environment (its home, its TMPDIR there), one the
// program started and left running when it was killed, which may write there yet: a session on a
// terminal ends at the hang-up and saves its settings on the way out. `emptySince` carries from one
// look to the next.
bool StillUsed(const std::string& root, unsigned long long programStart, tEmptySince& emptySince) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    tEmptySince stillEmpty;
    bool used = false;
    while (const dirent* entry = readdir(proc)) {
        const long pid = std::atol(entry->d_name);
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || pid == getpid()) continue;
        const std::optional<kaze::OS::tProcessFields> fields = kaze::OS::ProcessFieldsOf(pid);
        if (!fields) continue;  // gone
        const eUse use = UseBy(pid, *fields, root, programStart);
        if (use == eUse::kUses) used = true;
        if (use != eUse::kUndecided) continue;
        // Keyed by the start too: a process that has ended and whose id came back is another one.
        const std::pair<long, unsigned long long> key{pid, fields->start};
        const auto seen = emptySince.find(key);
        const auto since = seen == emptySince.end() ? now : seen->second;
        stillEmpty.emplace(key, since);
        if (now - since < kEmptyFor) used = true;
    }
    closedir(proc);
    emptySince = std::move(stillEmpty);
    return used;
}

// Removes the folder once this process has ended, also when it was killed and could not, and
// again once no process it left is still at work there: a process that waits on a handle on this
// one, which an exec keeps. Started before any thread, it leaves through a double fork, so it is no
// child a test could wait for or count; it leads a session of its own, so a Ctrl-C at the terminal
// or a signal to the test's process group passes it by, as does ctest, which ends a test that runs
// too long with its children; and it holds nothing of the program's, no descriptor a test could
// find open.
void StartGuardian(const std::string& root) {
    const std::optional<kaze::OS::tProcessFields> self = kaze::OS::ProcessFieldsOf(getpid());
    if (!self) return;
    const unsigned long long programStart = self->start;
    const int program = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (program < 0) return;
    const pid_t middle = fork();
    if (middle == 0) {
        if (setsid() < 0 || fork() != 0) _exit(0);
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) ::signal(signal, SIG_IGN);
        const int held = fcntl(program, F_DUPFD_CLOEXEC, 3);
        const int null = open("/dev/null", O_RDWR);
        if (held < 0 || null < 0) _exit(1);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        if (held > 3) close_range(3, held - 1, 0);
        close_range(held + 1, ~0U, 0);
        if (chdir("/") != 0) _exit(1);
        pollfd ended{held, POLLIN, 0};
        while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        RemoveRoot(root);
        // Removed again after the last look, whatever the looks found: a program it left may have
        // made the folder again the moment it went and ended before the first look, which reads
        // every process's entry and takes a while on a busy machine.
        tEmptySince emptySince;
        while (StillUsed(root, programStart, emptySince)) usleep(100000);
        RemoveRoot(root);
        _exit(0);
    }
    close(program);
    if (middle > 0)
        while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// Whether other users may pass through `path` and each folder above it.
bool OthersPassThrough(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        struct stat st {};
        if (stat(path.substr(0, end).c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (end == std::string::npos) return true;
    }
}

// Made under the TMPDIR the program was started with (so a test program that another one starts
// nests its folder in the other's), else under /tmp. Not under one that other users cannot pass
// through (a per-user /tmp/user/0, say): tests run programs as another user in their folders.
std::string MakeRoot() {
    std::string parent;
    if (const char* given = std::getenv("TMPDIR"); given && given[0] == '/') parent = given;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    if (!OthersPassThrough(parent)) parent.clear();
    for (const std::string& in : {parent, std::string("/tmp")}) {
        std::string pattern = in + "/halvane_tests_XXXXXX";
        if (!in.empty() && mkdtemp(pattern.data())) return pattern;
    }
    return {};
}

struct PrivateFolder {
    PrivateFolder() {
        g_root = MakeRoot();
        if (g_root.empty()) return;
        g_owner = getpid();
        StartGuardian(g_root);
        // Others may pass through to what a test made theirs, and put files in tmp/ as in /tmp:
        // tests run programs as another user, who reach their folders and TMPDIR as before.
        const std::string state = g_root + "/state", config = g_root + "/config", temp = g_root + "/tmp";
        if (chmod(g_root.c_str(), 0711) != 0 || mkdir(state.c_str(), 0700) != 0 || mkdir(config.c_str(), 0700) != 0 ||
            mkdir(temp.c_str(), 0700) != 0 || chmod(temp.c_str(), 01777) != 0)
            return;
        g_stateHome = state;
        g_temp = temp;
        setenv("XDG_STATE_HOME", state.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
    }
    // A program whose tests left one of the folders pointing elsewhere fails: a fixture that set one
    // and did not put it back sent the tests after it, and the code they ran, to the folders of the
    // user who runs the suite.
    ~PrivateFolder() {
        if (getpid() != g_owner) return;
        std::string strayed;
        for (const char* variable : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* value = std::getenv(variable);
            if (!g_temp.empty() && (value == nullptr || std::string(value).rfind(g_root + "/", 0) != 0))
                strayed += std::string(" ") + variable + "=" + (value ? value : "(unset)");
        }
        RemoveRoot(g_root);
        if (strayed.empty()) return;
        std::fprintf(stderr, "the tests left the private folder's variables pointing elsewhere:%s\n", strayed.c_str());
        std::fflush(nullptr);
        _exit(1);
    }
} g_privateFolder;

}  // namespace

std::string TempFolder(const std::string& prefix) {
    std::string pattern = (g_temp.empty() ? std::string("/tmp") : g_temp) + "/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace test_support
