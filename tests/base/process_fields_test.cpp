// kaze::OS::ProcessFieldsOf held against the same entry of the process table read another way
// (tests/common/proc_stat_reading.h, /proc/<pid>/status) and against what the test set up.
#include "base/system/process_fields.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child_wait.h"
#include "common/proc_stat_reading.h"

namespace {

// Clock ticks after boot now, as the kernel counts a process's start.
unsigned long long BootTicks() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const unsigned long long ns = (unsigned long long)now.tv_sec * 1000000000ULL + (unsigned long long)now.tv_nsec;
    return ns / (1000000000ULL / (unsigned long long)sysconf(_SC_CLK_TCK));
}

// Catches: the short name ended at its first ')' (a name with parentheses, spaces or a line break
// shifts every field after it: the name ") Z 1 2 3\n" makes a live process look ended, ") R 1 2 3\n"
// an ended one live); the start read from another field; the environment's bounds swapped or read
// from other fields; a kernel thread or an ended process not told as such.
TEST(ProcessFieldsTest, AgreeWithTheEntryReadAnotherWay) {
    enum class eEnvironment { kNone, kEmpty, kSome };  // both 0; equal, not 0; end after start
    struct tRow {
        const char* what;
        pid_t pid;
        std::string name;
        long parent;
        bool ended, kernelThread;
        eEnvironment environment;
    };
    std::vector<tRow> rows;
    // The children go however the test ends: killed, and reaped.
    struct tReaper {
        std::vector<pid_t> pids;
        ~tReaper() {
            for (const pid_t pid : pids) {
                kill(pid, SIGKILL);
                test_support::WaitOrKill(pid);
            }
        }
    } children;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const unsigned long long before = BootTicks();
    // A child named `name` that waits (or ends at once, not reaped): the environment is this
    // process's, which a fork copies.
    const auto named = [&](const char* what, const char* name, bool ends) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name);
            if (ends) _exit(0);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        children.pids.push_back(pid);
        rows.push_back({what, pid, name, getpid(), ends, false, ends ? eEnvironment::kNone : eEnvironment::kSome});
        return pid;
    };
    named("a live ordinary child", "plain", false);
    named("parentheses and spaces", "a) b (c d", false);
    named("a line break", "a\nb", false);
    named("the name of an ended process's fields, and a line break", ") Z 1 2 3\n", false);
    const pid_t ended = named("ended, not reaped, the name of a live process's fields", ") R 1 2 3\n", true);
    // One started with no environment at all: its bounds are equal, and not 0.
    const pid_t bare = fork();
    if (bare == 0) {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        char* const envp[] = {nullptr};
        execve("/bin/sleep", argv, envp);
        _exit(127);
    }
    children.pids.push_back(bare);
    rows.push_back({"no environment, after an exec", bare, "sleep", getpid(), false, false, eEnvironment::kEmpty});

    for (int i = 0; i < 4; ++i) {
        char byte;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
    }
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(ended), &info, WEXITED | WNOWAIT), 0);  // ended, left unreaped
    // Through the exec once the new image has its name and has set up its environment's place (0
    // until then; the old image's before).
    const auto execDone = [bare] {
        const std::optional<test_support::tStatReading> entry = test_support::StatReadingOf(bare);
        return entry && entry->name == "sleep" && entry->EnvironmentStart() != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!execDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const unsigned long long after = BootTicks();
    // kthreadd, where this process sees the kernel's threads (not in a process-id namespace of its own).
    const bool kernelThreads =
        test_support::StatusValueOf(2, "Name") == "kthreadd" && test_support::StatusValueOf(2, "PPid") == "0";
    if (kernelThreads) rows.push_back({"a kernel thread", 2, "kthreadd", 0, false, true, eEnvironment::kNone});
    const std::optional<test_support::tStatReading> own = test_support::StatReadingOf(getpid());
    ASSERT_TRUE(own);

    for (const tRow& row : rows) {
        SCOPED_TRACE(row.what);
        // Read between two readings of the other way that agree, so a process that changes its state
        // meanwhile (kthreadd woken) does not fail the comparison.
        std::optional<test_support::tStatReading> other;
        std::optional<kaze::OS::tProcessFields> fields;
        for (int attempt = 0; attempt < 100; ++attempt) {
            other = test_support::StatReadingOf(row.pid);
            fields = kaze::OS::ProcessFieldsOf(row.pid);
            const std::optional<test_support::tStatReading> again = test_support::StatReadingOf(row.pid);
            if (other && again && other->field == again->field) break;
        }
        EXPECT_TRUE(other && fields);
        if (!other || !fields) continue;
        // The other way is right where the test knows the answer, and where status says it again.
        EXPECT_EQ(other->name, row.name);
        EXPECT_EQ(other->ParentId(), row.parent);
        EXPECT_EQ(test_support::StatusValueOf(row.pid, "PPid"), std::to_string(other->ParentId()));
        EXPECT_EQ(test_support::StatusValueOf(row.pid, "State").substr(0, 1), std::string(1, other->State()));
        EXPECT_EQ(other->State() == 'Z', row.ended);
        EXPECT_EQ((other->Flags() & 0x00200000) != 0, row.kernelThread);  // PF_KTHREAD

        EXPECT_EQ(fields->state, other->State());
        EXPECT_EQ(fields->Ended(), row.ended);
        EXPECT_EQ(fields->flags, other->Flags());
        EXPECT_EQ(fields->KernelThread(), row.kernelThread);
        EXPECT_EQ(fields->start, other->Start());
        if (row.parent == getpid()) {
            EXPECT_GE(fields->start, before);
            EXPECT_LE(fields->start, after);
            EXPECT_GE(fields->start, own->Start());
        } else {
            EXPECT_LE(fields->start, own->Start());
        }
        EXPECT_EQ(fields->environmentStart, other->EnvironmentStart());
        EXPECT_EQ(fields->environmentEnd, other->EnvironmentEnd());
        switch (row.environment) {
            case eEnvironment::kNone:
                EXPECT_EQ(fields->environmentStart, 0u);
                EXPECT_EQ(fields->environmentEnd, 0u);
                break;
            case eEnvironment::kEmpty:
                EXPECT_NE(fields->environmentStart, 0u);
                EXPECT_EQ(fields->environmentEnd, fields->environmentStart);
                break;
            case eEnvironment::kSome:
                EXPECT_EQ(fields->environmentStart, own->EnvironmentStart());
                EXPECT_GT(fields->environmentEnd, fields->environmentStart);
                // The bytes between the bounds are what the kernel shows as its environment.
                EXPECT_EQ(fields->environmentEnd - fields->environmentStart,
                          test_support::ProcFileOf(row.pid, "environ").size());
                break;
        }
    }
    EXPECT_FALSE(kaze::OS::ProcessFieldsOf(0));
    EXPECT_FALSE(kaze::OS::ProcessFieldsOf(-1));

    for (int fd : ready) close(fd);
    if (!kernelThreads) GTEST_SKIP() << "no kernel thread in sight here; the other rows ran";
}

}  // namespace
