// The session registry: its file and line format, its locked changes, liveness of registered
// sessions, and the stop and DVR commands between a sender and a running session.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "base/files/file_system.h"
#include "cli/cmd_rig.h"
#include "cli/private_files.h"
#include "cli/process_liveness.h"
#include "cli/session_id.h"
#include "cli/shared_memory.h"
#include "common/child_wait.h"
#include "common/proc_stat_reading.h"

namespace {

using cli_test::Args;
using cli_test::CmdRigTest;
using WString = CTidewellCmd::WString;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Utf32Bytes(const std::wstring& text) {
    std::string bytes;
    for (wchar_t c : text)
        for (int i = 0; i < 4; ++i) bytes.push_back(char((uint32_t(c) >> (8 * i)) & 0xFF));
    return bytes;
}

// Process `program` (a copy of sleep, or a link to it) started by the name of its file, once the
// exec is through: its short name is that name then.
pid_t StartedAs(const std::filesystem::path& program) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.filename().c_str(), "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cli_test::Slurp(comm) != program.filename().string() + "\n" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    test_support::WaitOrKill(pid);
}

// The start the kernel gives process `pid`, read apart from the reader the liveness test uses; 0
// where it cannot be read.
unsigned long long StartOf(pid_t pid) { return test_support::StartTicksOf(pid); }

// The value of a registry line that names process `pid` by its id and `start`.
std::wstring ValueOf(pid_t pid, unsigned long long start) {
    return std::to_wstring(pid) + L"/" + std::to_wstring(start);
}
std::wstring ValueOf(pid_t pid) { return ValueOf(pid, StartOf(pid)); }

class RegistryTest : public CmdRigTest {
protected:
    static constexpr const wchar_t* kRelative = L"Velkor/Halvane 3.1/tmp";
    std::filesystem::path Folder() { return home / "state" / kRelative; }
    std::filesystem::path File() { return Folder() / "KAZEMappingObject"; }
    bool Open(CSharedMemory& registry) {
        std::filesystem::create_directories(home / "state");
        return registry.init((home / "state").wstring(), kRelative);
    }
    void PutText(const std::wstring& text) {
        std::string bytes = Utf32Bytes(text);
        bytes.resize(CSharedMemory::kSize, '\0');
        std::ofstream(File(), std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), long(bytes.size()));
    }
    // Two writer processes, child `c` adding the keys "c_0" to "c_<each - 1>": both ended well, and
    // the registry holds every key.
    void ExpectEveryLine(const pid_t (&children)[2], int each) {
        for (pid_t child : children) {
            const int status = test_support::WaitOrKill(child);
            EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        CSharedMemory registry;
        ASSERT_TRUE(Open(registry));
        EntryType e;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < each; ++i)
                EXPECT_TRUE(registry.FindValueOfKey(std::to_wstring(c) + L"_" + std::to_wstring(i), e)) << c << " " << i;
    }
};

// The stored line is exactly the product's format, in UTF-32 with a zero after it, and the file
// is the user's alone.
TEST_F(RegistryTest, LineFormatAndFile) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    EXPECT_EQ(registry.GetEntriesString(), L"");
    EntryType entry{L"/Users/user/Movies/sample.flv", L"4242", 1, 0, 1, 0, 0};
    ASSERT_TRUE(registry.AddToSharedMemory(entry));
    const std::string bytes = cli_test::Slurp(File());
    ASSERT_EQ(bytes.size(), CSharedMemory::kSize);
    const std::string line = Utf32Bytes(L"/Users/user/Movies/sample.flv#4242:1:0:1:0:0\n");
    EXPECT_EQ(bytes.substr(0, line.size()), line);
    EXPECT_EQ(bytes.find_first_not_of('\0', line.size()), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A key with colons (every server id) reads back whole; a duplicate changes nothing.
    ASSERT_TRUE(registry.AddToSharedMemory({L"rtmp://h:1935/live+s", L"7", 2, 1, 0, 0, 1}));
    EntryType found;
    ASSERT_TRUE(registry.FindValueOfKey(L"rtmp://h:1935/live+s", found));
    EXPECT_EQ(found.strValue, L"7");
    EXPECT_EQ(found.cmdSequence, 2);
    EXPECT_EQ(found.stopRequested, 1);
    EXPECT_EQ(found.dvrState, 1);
    const std::string before = cli_test::Slurp(File());
    EXPECT_FALSE(registry.AddToSharedMemory({L"rtmp://h:1935/live+s", L"8"}));
    EXPECT_EQ(cli_test::Slurp(File()), before);
    std::wstring key, value;
    EXPECT_TRUE(registry.GetNextKeyValue(1, key, value));
    EXPECT_EQ(key, L"rtmp://h:1935/live+s");
    EXPECT_FALSE(registry.GetNextKeyValue(2, key, value));
    EXPECT_FALSE(registry.GetNextKeyValue(-1, key, value));
}

// A registry file another process shortened (or emptied) reads as empty instead of faulting on a
// mapped page past its end; the next change restores its whole size.
TEST_F(RegistryTest, ShortenedFileReadsEmpty) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    ASSERT_TRUE(registry.AddToSharedMemory({L"first", L"1"}));
    for (off_t size : {off_t(100), off_t(0)}) {
        ASSERT_EQ(::truncate(File().c_str(), size), 0);
        EXPECT_EQ(registry.GetEntriesString(), L"");
        EntryType found;
        EXPECT_FALSE(registry.FindValueOfKey(L"first", found));
        std::wstring key, value;
        EXPECT_FALSE(registry.GetNextKeyValue(0, key, value));
    }
    ASSERT_TRUE(registry.AddToSharedMemory({L"second", L"2"}));
    EXPECT_EQ(cli_test::Slurp(File()).size(), CSharedMemory::kSize);
    EXPECT_EQ(registry.GetEntriesString(), L"second\n");
}

// Lines another writer left broken: no "#" is dropped, missing numbers are 0, extra ones ignored.
TEST_F(RegistryTest, MalformedLines) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    PutText(L"garbage\nbare#12\n\nfull#13:258:1:0:7:0:9:9\nodd#x:a:b\n");
    EXPECT_EQ(registry.GetEntriesString(), L"bare\nfull\nodd\n");
    EntryType e;
    ASSERT_TRUE(registry.FindValueOfKey(L"bare", e));
    EXPECT_EQ(e.strValue, L"");
    ASSERT_TRUE(registry.FindValueOfKey(L"full", e));
    EXPECT_EQ(e.strValue, L"13");
    EXPECT_EQ(e.cmdSequence, 2);  // 258: its low 8 bits
    EXPECT_EQ(e.stopRequested, 1);
    EXPECT_EQ(e.dvrStop, 1);
    EXPECT_EQ(e.dvrState, 0);
    ASSERT_TRUE(registry.FindValueOfKey(L"odd", e));
    EXPECT_EQ(e.cmdSequence, 0);
    ASSERT_TRUE(registry.DeleteEntryOfKey(L"odd"));
    EXPECT_FALSE(registry.DeleteEntryOfKey(L"odd"));
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, 4), Utf32Bytes(L"b"));  // the garbage line is gone

    // A text without its zero is read to 2047 characters and no further.
    PutText(L"k#1:0:0:0:0:0\n" + std::wstring(2040, L'x') + L"\nz#1:0:0:0:0:0\n");
    EXPECT_EQ(registry.GetEntriesString(), L"k\n");
}

// Catches: a start that an older version of Corvane, meeting the line in the same registry (an
// upgrade in the middle of a session), misreads or loses. Such a version takes the value's leading
// digits as the process id, keeps the value whole, only the first five numbers after it, and writes
// the line back whole when it leaves a command in it.
TEST_F(RegistryTest, OlderVersionsKeepTheStart) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    PutText(L"/home/u/Videos/a.flv#4242/1234567:1:0:1:0:0:7\n");
    EntryType e;
    ASSERT_TRUE(registry.FindValueOfKey(L"/home/u/Videos/a.flv", e));
    EXPECT_EQ(e.strValue, L"4242/1234567");
    EXPECT_EQ(ProcessIdOf(e.strValue), 4242);
    EXPECT_EQ(ProcessStartOf(e.strValue), 1234567u);
    // A stop command as every version leaves it: the line changed, deleted and added again.
    ASSERT_TRUE(registry.Change([](std::list<EntryType>& entries) {
        entries.front().stopRequested = 1;
        return true;
    }));
    const std::string line = Utf32Bytes(L"/home/u/Videos/a.flv#4242/1234567:1:1:1:0:0\n");
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, line.size() + 4), line + std::string(4, '\0'));
}

// Additions that would not fit are refused and write nothing past the region.
TEST_F(RegistryTest, OverfullAddition) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    int added = 0;
    while (registry.AddToSharedMemory({L"/videos/session_" + std::to_wstring(added) + L".flv", L"100000"})) ++added;
    EXPECT_GT(added, 40);
    const std::string bytes = cli_test::Slurp(File());
    EXPECT_EQ(bytes.size(), CSharedMemory::kSize);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string(4, '\0'));
    EntryType e;
    EXPECT_FALSE(registry.FindValueOfKey(L"/videos/session_" + std::to_wstring(added) + L".flv", e));
    EXPECT_TRUE(registry.FindValueOfKey(L"/videos/session_" + std::to_wstring(added - 1) + L".flv", e));
}

// A registry someone else could reach, or a link in its place, is refused and left where it is.
TEST_F(RegistryTest, RefusedFiles) {
    {
        CSharedMemory registry;
        ASSERT_TRUE(Open(registry));
    }
    chmod(File().c_str(), 0666);
    CSharedMemory open;
    EXPECT_FALSE(Open(open));
    EXPECT_FALSE(open.ErrorText().empty());
    EXPECT_TRUE(std::filesystem::exists(File()));

    std::filesystem::remove(File());
    cli_test::Put(home / "elsewhere", "");
    std::filesystem::create_symlink(home / "elsewhere", File());
    EXPECT_FALSE(Open(open));

    std::filesystem::remove(File());
    chmod(Folder().c_str(), 0777);
    EXPECT_FALSE(Open(open));
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// Two processes adding at the same time lose nothing.
TEST_F(RegistryTest, TwoWritersAtOnce) {
    {
        CSharedMemory registry;
        ASSERT_TRUE(Open(registry));
    }
    constexpr int kEach = 40;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        if (children[c] == 0) {
            CSharedMemory registry;
            if (!Open(registry)) _exit(2);
            for (int i = 0; i < kEach; ++i)
                if (!registry.AddToSharedMemory({std::to_wstring(c) + L"_" + std::to_wstring(i), L"1"})) _exit(3);
            _exit(0);
        }
    }
    ExpectEveryLine(children, kEach);
}

// A registry file removed or replaced under an open registry (its folder is a "tmp" folder that
// cleaners visit) is opened again at the next operation: made afresh, private, when it has gone (its
// folders too when they went, up to the maker's), the new file read when another took its place. A
// replacement that others could reach is neither opened nor removed.
TEST_F(RegistryTest, RemovedOrReplacedFileOpenedAgain) {
    CSharedMemory registry;
    ASSERT_TRUE(Open(registry));
    ASSERT_TRUE(registry.AddToSharedMemory({L"first", L"1"}));
    const auto expectPrivate = [&] {
        struct stat st;
        ASSERT_EQ(stat(File().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, off_t(CSharedMemory::kSize));
        for (const auto& folder : {Folder(), Folder().parent_path(), Folder().parent_path().parent_path()}) {
            ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
        }
    };

    std::filesystem::remove(File());
    EXPECT_EQ(registry.GetEntriesString(), L"");
    ASSERT_TRUE(registry.AddToSharedMemory({L"second", L"2"}));
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, 4 * 19), Utf32Bytes(L"second#2:0:0:0:0:0\n"));
    expectPrivate();

    std::filesystem::remove_all(Folder());
    EntryType found;
    EXPECT_FALSE(registry.FindValueOfKey(L"second", found));
    ASSERT_TRUE(registry.AddToSharedMemory({L"third", L"3"}));
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, 4 * 18), Utf32Bytes(L"third#3:0:0:0:0:0\n"));
    expectPrivate();

    // The maker's folder gone with everything under it: the whole chain is made again. A link in
    // its place to a folder others may write is refused; once it has gone, the chain is made again.
    const std::filesystem::path maker = home / "state" / "Velkor", elsewhere = home / "elsewhere";
    std::filesystem::remove_all(maker);
    EXPECT_FALSE(registry.FindValueOfKey(L"third", found));
    ASSERT_TRUE(registry.AddToSharedMemory({L"maker", L"6"}));
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, 4 * 18), Utf32Bytes(L"maker#6:0:0:0:0:0\n"));
    expectPrivate();
    std::filesystem::remove_all(maker);
    std::filesystem::create_directories(elsewhere / "Halvane 3.1" / "tmp");
    std::filesystem::permissions(elsewhere, std::filesystem::perms::all);
    std::filesystem::create_directory_symlink(elsewhere, maker);
    registry.AddToSharedMemory({L"linked", L"7"});
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "Halvane 3.1" / "tmp" / "KAZEMappingObject"));
    std::filesystem::remove(maker);
    ASSERT_TRUE(registry.AddToSharedMemory({L"unlinked", L"8"}));
    EXPECT_EQ(registry.GetEntriesString(), L"unlinked\n");
    expectPrivate();

    // Another file renamed over it: its lines are the registry now.
    const std::filesystem::path other = Folder() / "other";
    {
        std::string bytes = Utf32Bytes(L"other#9:0:0:0:0:0\n");
        bytes.resize(CSharedMemory::kSize, '\0');
        cli_test::Put(other, bytes);
        chmod(other.c_str(), 0600);
    }
    std::filesystem::rename(other, File());
    EXPECT_EQ(registry.GetEntriesString(), L"other\n");
    ASSERT_TRUE(registry.AddToSharedMemory({L"fourth", L"4"}));
    EXPECT_EQ(cli_test::Slurp(File()).substr(0, 4 * 37), Utf32Bytes(L"other#9:0:0:0:0:0\nfourth#4:0:0:0:0:0\n"));

    // One that others could reach is left as it is.
    cli_test::Put(other, "not ours");
    chmod(other.c_str(), 0666);
    std::filesystem::rename(other, File());
    registry.AddToSharedMemory({L"fifth", L"5"});
    registry.GetEntriesString();
    EXPECT_EQ(cli_test::Slurp(File()), "not ours");
}

// Two processes whose registry file was removed under them open it again at the same moment; their
// lines all end in the one file at the registry's place.
TEST_F(RegistryTest, TwoWritersFindTheFileGone) {
    constexpr int kEach = 10;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t children[2];
        for (int c = 0; c < 2; ++c) {
            children[c] = fork();
            if (children[c] == 0) {
                CSharedMemory registry;
                if (!Open(registry)) _exit(2);
                registry.GetEntriesString();
                char byte = 'r';
                if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(4);
                for (int i = 0; i < kEach; ++i)
                    if (!registry.AddToSharedMemory({std::to_wstring(c) + L"_" + std::to_wstring(i), L"1"})) _exit(3);
                _exit(0);
            }
        }
        char bytes[2];
        for (int c = 0; c < 2; ++c) ASSERT_EQ(read(ready[0], bytes, 1), 1);
        std::filesystem::remove(File());
        ASSERT_EQ(write(go[1], "gg", 2), 2);
        ExpectEveryLine(children, kEach);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    }
}

// Liveness: a dead process, one that runs another program, and one that may not be signalled
// (EPERM).
TEST_F(RegistryTest, Liveness) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    test_support::WaitOrKill(child);
    EXPECT_EQ(ProcessLiveness(child), eLiveness::kDead);
    EXPECT_EQ(ProcessLiveness(0), eLiveness::kDead);
    EXPECT_EQ(ProcessLiveness(-1), eLiveness::kDead);
    EXPECT_EQ(ProcessIdOf(L"4242"), 4242);
    EXPECT_EQ(ProcessIdOf(L"abc"), 0);

    // Catches: a process judged by the name it goes by, which a link or a copy of another name
    // gives (and an exec through /proc/self/exe makes "exe"), not by the file it runs.
    namespace fs = std::filesystem;
    const fs::path folder = home / "programs";
    fs::create_directories(folder / "copy");
    fs::create_symlink("/bin/sleep", folder / "corvane");
    fs::copy_file("/bin/sleep", folder / "copy" / "corvane");
    fs::create_symlink(folder / "copy" / "corvane", folder / "enc");
    const pid_t namedCorvane = StartedAs(folder / "corvane");
    const pid_t throughALink = StartedAs(folder / "enc");
    EXPECT_EQ(ProcessLiveness(getpid()), eLiveness::kItsProcessRuns);  // the very file this process runs
    EXPECT_EQ(ProcessLiveness(namedCorvane), eLiveness::kOtherProgram);
    EXPECT_EQ(ProcessLiveness(throughALink), eLiveness::kItsProcessRuns);
    fs::remove(folder / "copy" / "corvane");  // the program removed while it runs
    EXPECT_EQ(ProcessLiveness(throughALink), eLiveness::kItsProcessRuns);
    for (const pid_t pid : {namedCorvane, throughALink}) Stop(pid);

    // A process named "Corvane" that this one may not signal is alive and a session.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t named = fork();
    if (named == 0) {
        prctl(PR_SET_NAME, "CORVANE");
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    const pid_t checker = fork();
    if (checker == 0) {
        // Without the right to signal it (another user's process), the answer must still be "alive".
        if (geteuid() == 0 && setuid(65534) != 0) _exit(4);
        const bool permitted = kill(named, 0) == 0;
        const eLiveness state = ProcessLiveness(named);
        _exit(state != eLiveness::kItsProcessRuns ? 1 : permitted ? 5 : 0);
    }
    const int status = test_support::WaitOrKill(checker);
    kill(named, SIGKILL);
    waitpid(named, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status));
    // As root the checker drops to another user and meets EPERM; otherwise the named process is its
    // own user's, and only the name is shown.
    EXPECT_EQ(WEXITSTATUS(status), geteuid() == 0 ? 0 : 5);
}

// Catches: a line judged by the program its process runs or the name it goes by, which a copy of
// another name, a program its own user may not read (its exe link hidden, its short name the
// link's) or a recycled process id whose new program is a file named corvane mislead; and a start
// read from the wrong field where the short name holds spaces and parentheses, or not read at all
// where it holds a line break. A line with a start is its session's exactly where a process of that
// id and that start runs, whatever it runs; a line without one is judged as before.
TEST_F(RegistryTest, LivenessByStart) {
    namespace fs = std::filesystem;
    const fs::path folder = home / "programs";
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", folder / "corvane");
    fs::create_symlink("/bin/sleep", folder / "enc");
    const pid_t named = StartedAs(folder / "corvane");  // a file named corvane
    const pid_t other = StartedAs(folder / "enc");      // another program, by another name
    // Processes whose short names hold what ends the name and splits the fields, or a line break,
    // and one that has ended since its line was written.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const auto namedAs = [&ready](const char* name) {
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_NAME, name);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        return pid;
    };
    const pid_t odd = namedAs("a) 1 2 (b");
    const pid_t broken = namedAs("a\nb) 1 2");
    const pid_t gone = fork();
    if (gone == 0) {
        pause();
        _exit(0);
    }
    const std::wstring goneValue = ValueOf(gone);
    Stop(gone);
    char bytes[2];
    for (char& byte : bytes) ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_NE(StartOf(named), 0u);

    const struct {
        const char* what;
        std::wstring value;
        eLiveness expected;
    } rows[] = {
        {"its id and start, another program by another name", ValueOf(other), eLiveness::kItsProcessRuns},
        {"its id and start, a short name with parentheses and spaces", ValueOf(odd), eLiveness::kItsProcessRuns},
        {"its id and start, a short name with a line break", ValueOf(broken), eLiveness::kItsProcessRuns},
        {"its id, another start, a short name with a line break", ValueOf(broken, StartOf(broken) + 1),
         eLiveness::kDead},
        {"its id and start, a file named corvane", ValueOf(named), eLiveness::kItsProcessRuns},
        {"a recycled id: its id, another start, a file named corvane", ValueOf(named, StartOf(named) + 1),
         eLiveness::kDead},
        {"the id and start of a process gone", goneValue, eLiveness::kDead},
        {"no start, a file named corvane", std::to_wstring(named), eLiveness::kItsProcessRuns},
        {"no start, another program", std::to_wstring(other), eLiveness::kOtherProgram},
        {"no start, the file this process runs", std::to_wstring(odd), eLiveness::kItsProcessRuns},
        {"a start that is no number: judged as without", std::to_wstring(other) + L"/x", eLiveness::kOtherProgram},
        {"no id", L"/" + std::to_wstring(StartOf(other)), eLiveness::kDead},
    };
    for (const auto& row : rows) EXPECT_EQ(LivenessOf(row.value), row.expected) << row.what;

    // The value this process writes, and which values name it.
    const std::wstring own = ValueOf(getpid());
    EXPECT_EQ(ThisProcessValue(), own);
    EXPECT_EQ(ProcessIdOf(own), getpid());
    EXPECT_EQ(ProcessStartOf(own), StartOf(getpid()));
    EXPECT_EQ(ProcessStartOf(std::to_wstring(getpid())), std::nullopt);
    const struct {
        std::wstring value;
        bool own;
    } names[] = {
        {own, true},
        {std::to_wstring(getpid()), true},  // an older version's line of this process
        {ValueOf(getpid(), StartOf(getpid()) + 1), false},
        {ValueOf(other), false},
        {std::to_wstring(other), false},
    };
    for (const auto& name : names) {
        EXPECT_EQ(NameOneProcess(name.value, ThisProcessValue()), name.own) << name.value;
        EXPECT_EQ(NameOneProcess(ThisProcessValue(), name.value), name.own) << name.value;
    }

    // A failed expectation names the state.
    EXPECT_EQ(::testing::PrintToString(eLiveness::kOtherProgram), "kOtherProgram");
    for (const pid_t pid : {named, other, odd, broken}) Stop(pid);
    for (int fd : {ready[0], ready[1]}) close(fd);
}

// Catches: a line dropped where its process runs but its start cannot be read (another user's
// process under hidepid: signal 0 refused, no /proc entry to read): it stays, as a line whose
// program is unknown always did; and a process that cannot read its own start writes its id alone.
// Played in a mount view of its own with /proc hidden, as another user where the test is root.
TEST_F(RegistryTest, AStartThatCannotBeReadKeepsTheLine) {
    namespace fs = std::filesystem;
    fs::create_directories(home / "programs");
    fs::create_symlink("/bin/sleep", home / "programs" / "enc");
    const pid_t other = StartedAs(home / "programs" / "enc");
    const std::wstring value = ValueOf(other);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    test_support::WaitOrKill(gone);
    const pid_t checker = fork();
    if (checker == 0) {
        // Private first, so the hidden /proc is this process's alone.
        const bool root = geteuid() == 0;
        if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(10);
        if (root && setuid(65534) != 0) _exit(11);
        if (LivenessOf(value) != eLiveness::kUnknownName) _exit(1);
        if (ProcessLiveness(other) != eLiveness::kUnknownName) _exit(2);  // a line without a start, as before
        if (LivenessOf(ValueOf(gone, 1)) != eLiveness::kDead) _exit(3);
        if (ThisProcessValue() != std::to_wstring(getpid())) _exit(4);
        _exit(0);
    }
    const int status = test_support::WaitOrKill(checker);
    Stop(other);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "no mount namespace of its own with /proc hidden here";
    const char* const failures[] = {"", "a live process's line with a start", "a live process's line without one",
                                    "a line of a process gone", "this process's value"};
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) < 5 ? failures[WEXITSTATUS(status)] : "setuid");
}

// The session id: the URL without user information and trailing "/", the first stream; the file as
// a complete path; nothing that would break its line.
TEST(SessionIdTest, Rules) {
    WString id;
    ASSERT_TRUE(SessionId::Make(true, L"rtmp://user:pw@h:1935/live/", L"s1", true, L"a.flv", L"/m", id));
    EXPECT_EQ(id, L"rtmp://h:1935/live+s1");
    ASSERT_TRUE(SessionId::Make(false, L"", L"", true, L"a.flv", L"/m", id));
    EXPECT_EQ(id, L"/m/a.flv");
    ASSERT_TRUE(SessionId::Make(false, L"", L"", true, L"/abs/b.f4v", L"/m", id));
    EXPECT_EQ(id, L"/abs/b.f4v");
    EXPECT_FALSE(SessionId::Make(true, L"", L"s", false, L"", L"/m", id));
    EXPECT_FALSE(SessionId::Make(true, L"rtmp://h/live", L"", false, L"", L"/m", id));
    EXPECT_FALSE(SessionId::Make(false, L"", L"", false, L"", L"/m", id));
    EXPECT_FALSE(SessionId::Make(true, L"rtmp://h/live", L"a#b", false, L"", L"/m", id));
    EXPECT_FALSE(SessionId::Make(false, L"", L"", true, L"a\nb.flv", L"/m", id));
    EXPECT_FALSE(SessionId::Make(false, L"", L"", true, std::wstring(L"a\0b.flv", 7), L"/m", id));

    WString key;
    EXPECT_TRUE(SessionId::KeyOfTypedId(L"sample.flv", L"/m", key));
    EXPECT_EQ(key, L"/m/sample.flv");
    EXPECT_FALSE(SessionId::KeyOfTypedId(L"sample.FLV", L"/m", key));
    EXPECT_FALSE(SessionId::KeyOfTypedId(L".flv", L"/m", key));
    EXPECT_TRUE(SessionId::KeyOfTypedId(L"rtmp://u:p@h/live/+s", L"/m", key));
    EXPECT_EQ(key, L"rtmp://h/live+s");
}

class SessionRegistryTest : public CmdRigTest {
protected:
    // A running file-only session over FakeCore, registered; its process goes by "corvane" while
    // the test runs, so a second session sees a live one.
    CTidewellCmd& Running(std::unique_ptr<Args>& args, std::unique_ptr<CTidewellCmd>& session) {
        args = std::make_unique<Args>(std::vector<std::string>{"corvane"});
        session = std::make_unique<CTidewellCmd>(args->argc(), args->argv(), Environment());
        EXPECT_EQ(session->Initialize(args->argc(), args->argv()), 0);
        session->Values().streamEnabled = false;
        EXPECT_EQ(session->OnStartEncoding(), 0) << Console();
        return *session;
    }
    // A running session streaming "s" to one server and writing no file, registered as
    // "rtmp://127.0.0.1/live+s"; H.264 when asked.
    CTidewellCmd& Streaming(std::unique_ptr<Args>& args, std::unique_ptr<CTidewellCmd>& session, bool h264 = false) {
        args = std::make_unique<Args>(std::vector<std::string>{"corvane"});
        session = std::make_unique<CTidewellCmd>(args->argc(), args->argv(), Environment());
        EXPECT_EQ(session->Initialize(args->argc(), args->argv()), 0);
        auto& v = session->Values();
        v.fileEnabled = false;
        v.primaryUrl.assign(L"rtmp://127.0.0.1/live");
        v.streamName.assign(L"s");
        if (h264) v.videoFormat = 2;
        EXPECT_EQ(session->OnStartEncoding(), 0) << Console();
        return *session;
    }
    HRESULT Command(std::initializer_list<std::string> args) {
        Args a(args);
        ClearConsole();
        CTidewellCmd sender(a.argc(), a.argv(), Environment());
        EXPECT_EQ(sender.Initialize(a.argc(), a.argv()), 0);
        return sender.ProcessCMDRequest();
    }
    void SetUp() override {
        CmdRigTest::SetUp();
        char name[16] = {};
        prctl(PR_GET_NAME, name);
        oldName = name;
        prctl(PR_SET_NAME, "corvane");
    }
    void TearDown() override {
        prctl(PR_SET_NAME, oldName.c_str());
        CmdRigTest::TearDown();
    }
    std::filesystem::path File() const { return home / "state" / "Velkor" / "Halvane 3.1" / "tmp" / "KAZEMappingObject"; }
    // The registry's text, up to its zero.
    std::wstring Text() const {
        const std::string raw = cli_test::Slurp(File());
        std::wstring all;
        for (size_t at = 0; at + 4 <= raw.size(); at += 4) {
            const wchar_t c = wchar_t(uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8 | uint8_t(raw[at + 2]) << 16 |
                                      uint32_t(uint8_t(raw[at + 3])) << 24);
            if (c == 0) break;
            all.push_back(c);
        }
        return all;
    }
    std::string oldName;
};

// Register, refuse a second session of the same id while the first lives, stop by command, and
// find nothing after the line went.
TEST_F(SessionRegistryTest, StopCommand) {
    std::unique_ptr<Args> args;
    std::unique_ptr<CTidewellCmd> session;
    CTidewellCmd& s = Running(args, session);
    const std::string id = (videos / "sample.flv").string();

    {
        std::unique_ptr<Args> args2;
        std::unique_ptr<CTidewellCmd> second;
        args2 = std::make_unique<Args>(std::vector<std::string>{"corvane"});
        second = std::make_unique<CTidewellCmd>(args2->argc(), args2->argv(), Environment());
        ASSERT_EQ(second->Initialize(args2->argc(), args2->argv()), 0);
        second->Values().streamEnabled = false;
        EXPECT_TRUE(FAILED(second->OnStartEncoding()));
        EXPECT_TRUE(Contains(Console(), "KAZE with UID \"" + id +
                                            "\" is already registered in Shared memory. Please try changing your "
                                            "first output streamname or filename(if not streaming to Orvo). Stopping "
                                            "encoding session."));
    }

    EXPECT_EQ(Command({"corvane", "/s"}), 0);
    EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + id + "\n"));
    EXPECT_EQ(Command({"corvane", "/s", "sample.FLV"}), 0);
    EXPECT_TRUE(Contains(Console(), "KAZE with provided Unique Identifier not running."));
    EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + id + "\n"));
    EXPECT_EQ(Command({"corvane", "/s", "sample.flv"}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n"));

    s.OnTimer();  // the session's next tick finds the request
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(Command({"corvane", "/s"}), 0);
    EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n"));
}

// DVR commands: two stops in a row both reach the session, the state asks the engine, a start
// warns about the prefix, and a session that does not stream refuses.
TEST_F(SessionRegistryTest, DvrCommands) {
    std::unique_ptr<Args> args;
    std::unique_ptr<CTidewellCmd> session;
    CTidewellCmd& s = Streaming(args, session, true);
    ASSERT_FALSE(HasFailure());
    const std::string id = "rtmp://127.0.0.1/live+s";

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Command({"corvane", "/dvrstop", id}), 0);
        EXPECT_TRUE(Contains(Console(), "DVR Stop command send to KAZE.\n"));
        ClearConsole();
        s.OnTimer();
        EXPECT_TRUE(Contains(Console(), "Stop DVR command received"));
    }
    s.OnTimer();  // no new command: nothing happens
    EXPECT_EQ(Command({"corvane", "/dvrstate", id}), 0);
    ClearConsole();
    s.OnTimer();
    EXPECT_TRUE(Contains(Console(), "Get DVR State command received"));
    EXPECT_EQ(Command({"corvane", "/dvrstart", "rtmp://user:pw@127.0.0.1/live/+s"}), 0);
    ClearConsole();
    s.OnTimer();
    EXPECT_TRUE(Contains(Console(), "Start DVR command received"));
    EXPECT_TRUE(Contains(Console(), "Warning : Please prefix 'mp4:' to the stream name"));

    const auto requests = core.DynamicRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].first, 8u);
    EXPECT_TRUE(requests[0].second.stopRecNow);
    EXPECT_FALSE(requests[0].second.append);  // the first DVR request of the session
    EXPECT_TRUE(requests[1].second.append);
    EXPECT_EQ(requests[2].first, 9u);
    EXPECT_TRUE(requests[3].second.startRecNow);
    EXPECT_EQ(requests[3].second.startRec, -1);
    s.OnStopEncodingInternal();

    // A session that writes only a file cannot record on a server.
    std::unique_ptr<Args> fileArgs;
    std::unique_ptr<CTidewellCmd> fileSession;
    CTidewellCmd& f = Running(fileArgs, fileSession);
    EXPECT_EQ(Command({"corvane", "/dvrstart", "sample.flv"}), 0);
    EXPECT_TRUE(Contains(Console(), "DVR Start command send to KAZE.\n"));
    ClearConsole();
    f.OnTimer();
    EXPECT_TRUE(Contains(Console(), "Streaming to Orvo is disabled. Requested DVR operation will not be performed."));
    EXPECT_EQ(core.DynamicRequests().size(), 4u);
}

// A registry emptied or shortened while a session runs loses the session's line; its next tick
// writes the line again, so "/s" lists it and stops it, and a DVR command sent after that is new to
// it even though the session had acted on one before.
TEST_F(SessionRegistryTest, LostLineWrittenAgain) {
    std::unique_ptr<Args> args;
    std::unique_ptr<CTidewellCmd> session;
    CTidewellCmd& s = Streaming(args, session);
    ASSERT_FALSE(HasFailure());
    const std::string id = "rtmp://127.0.0.1/live+s";
    const std::filesystem::path file = home / "state" / "Velkor" / "Halvane 3.1" / "tmp" / "KAZEMappingObject";
    EXPECT_EQ(Command({"corvane", "/dvrstop", id}), 0);
    s.OnTimer();

    for (const off_t size : {off_t(0), off_t(100)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(::truncate(file.c_str(), size), 0);
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n")) << Console();
        s.OnTimer();
        EXPECT_EQ(cli_test::Slurp(file).size(), CSharedMemory::kSize);
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + id + "\n")) << Console();
        EXPECT_EQ(Command({"corvane", "/dvrstop", id}), 0);
        ClearConsole();
        s.OnTimer();
        EXPECT_TRUE(Contains(Console(), "Stop DVR command received")) << Console();
    }
    EXPECT_EQ(Command({"corvane", "/s", id}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n"));
    s.OnTimer();
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(Command({"corvane", "/s"}), 0);
    EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n"));
}

// The registry file removed, then replaced, under two running sessions: until their next ticks "/s"
// finds none; at their next ticks both open the registry again and write their lines (the streaming
// one with the DVR sequence it last acted on), so "/s" lists both, a second session on one of their
// ids is refused, a DVR command reaches its session, and "/s <id>" stops each.
TEST_F(SessionRegistryTest, RemovedRegistryWrittenAgain) {
    std::unique_ptr<Args> fileArgs, streamArgs;
    std::unique_ptr<CTidewellCmd> fileSession, streamSession;
    CTidewellCmd& f = Running(fileArgs, fileSession);
    CTidewellCmd& s = Streaming(streamArgs, streamSession);
    ASSERT_FALSE(HasFailure());
    const std::string fileId = (videos / "sample.flv").string();
    const std::string streamId = "rtmp://127.0.0.1/live+s";
    const std::filesystem::path folder = home / "state" / "Velkor" / "Halvane 3.1" / "tmp";
    const std::filesystem::path file = folder / "KAZEMappingObject";
    EXPECT_EQ(Command({"corvane", "/dvrstop", streamId}), 0);
    s.OnTimer();

    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        if (replace) {
            cli_test::Put(folder / "new", std::string(CSharedMemory::kSize, '\0'));
            chmod((folder / "new").c_str(), 0600);
            std::filesystem::rename(folder / "new", file);
        } else {
            ASSERT_TRUE(std::filesystem::remove(file));
        }
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n")) << Console();
        f.OnTimer();
        s.OnTimer();
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + fileId + "\n" + streamId + "\n"))
            << Console();

        Args args({"corvane"});
        CTidewellCmd second(args.argc(), args.argv(), Environment());
        ASSERT_EQ(second.Initialize(args.argc(), args.argv()), 0);
        second.Values().streamEnabled = false;
        ClearConsole();
        EXPECT_TRUE(FAILED(second.OnStartEncoding()));
        EXPECT_TRUE(Contains(Console(), "KAZE with UID \"" + fileId + "\" is already registered in Shared memory."))
            << Console();

        EXPECT_EQ(Command({"corvane", "/dvrstop", streamId}), 0);
        ClearConsole();
        s.OnTimer();
        EXPECT_TRUE(Contains(Console(), "Stop DVR command received")) << Console();
    }
    EXPECT_EQ(core.Count(L"TWStop"), 0);
    EXPECT_EQ(Command({"corvane", "/s", "sample.flv"}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n")) << Console();
    f.OnTimer();
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(Command({"corvane", "/s", streamId}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n")) << Console();
    s.OnTimer();
    EXPECT_EQ(core.Count(L"TWStop"), 2);
    EXPECT_EQ(Command({"corvane", "/s"}), 0);
    EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n")) << Console();
}

// A session paused while its registry was removed, whose id a second session took meanwhile: at its
// next tick it finds only the other's line of its id and writes its own beside it, so "/s <id>"
// reaches both sessions, and its stop removes only its own line. Caught before: it took the other's
// line as its own, so its stop answered the other's request and removed the other's line.
TEST_F(SessionRegistryTest, ASessionReadsAndRemovesOnlyItsOwnLine) {
    std::unique_ptr<Args> args;
    std::unique_ptr<CTidewellCmd> session;
    CTidewellCmd& s = Running(args, session);
    ASSERT_FALSE(HasFailure());
    const std::string id = (videos / "sample.flv").string();
    const std::filesystem::path file = File();
    // The other session: a live process that goes by "corvane", as this one does.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    const std::wstring otherLine = std::wstring(id.begin(), id.end()) + L"#" + std::to_wstring(other);
    const std::wstring ownLine = std::wstring(id.begin(), id.end()) + L"#" + ValueOf(getpid());

    ASSERT_TRUE(std::filesystem::remove(file));
    std::string bytes = Utf32Bytes(otherLine + L":0:0:0:0:0\n");
    bytes.resize(CSharedMemory::kSize, '\0');
    cli_test::Put(file, bytes);
    chmod(file.c_str(), 0600);
    s.OnTimer();
    EXPECT_EQ(core.Count(L"TWStop"), 0);
    const auto text = [this] { return Text(); };
    EXPECT_EQ(text(), otherLine + L":0:0:0:0:0\n" + ownLine + L":0:0:0:0:0\n");

    EXPECT_EQ(Command({"corvane", "/s", id}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n")) << Console();
    EXPECT_EQ(text(), otherLine + L":0:1:0:0:0\n" + ownLine + L":0:1:0:0:0\n");
    s.OnTimer();
    EXPECT_EQ(core.Count(L"TWStop"), 1);
    EXPECT_EQ(text(), otherLine + L":0:1:0:0:0\n");
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// Catches: the stale sweep every invocation makes, and the check at registration, judging a line
// by the program its process runs: the line of a live session started from a copy of another name
// was dropped, "/s" found no session and a second session took its id; and the line of a session
// whose process id a program named corvane took over stayed, holding its id from a new session.
// Lines without a start are judged as before.
TEST_F(SessionRegistryTest, LinesAreJudgedByTheirStart) {
    namespace fs = std::filesystem;
    fs::create_directories(home / "programs");
    fs::copy_file("/bin/sleep", home / "programs" / "corvane");
    fs::create_symlink("/bin/sleep", home / "programs" / "corvane-3.1");
    const pid_t named = StartedAs(home / "programs" / "corvane");
    const pid_t other = StartedAs(home / "programs" / "corvane-3.1");
    const auto key = [&](const std::string& name) { return (videos / name).wstring(); };
    const auto put = [&](const std::wstring& text) {
        std::string bytes = Utf32Bytes(text);
        bytes.resize(CSharedMemory::kSize, '\0');
        std::ofstream(File(), std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), long(bytes.size()));
    };
    const std::wstring recycled = ValueOf(named, StartOf(named) + 1);
    EXPECT_EQ(Command({"corvane", "/s"}), 0);  // the registry made
    put(key("copy.flv") + L"#" + ValueOf(other) + L":0:0:0:0:0\n" +         //
        key("recycled.flv") + L"#" + recycled + L":0:0:0:0:0\n" +           //
        key("older.flv") + L"#" + std::to_wstring(named) + L":0:0:0:0:0\n" +  //
        key("olderother.flv") + L"#" + std::to_wstring(other) + L":0:0:0:0:0\n");
    EXPECT_EQ(Command({"corvane", "/s", "copy.flv"}), 0);
    EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n")) << Console();
    EXPECT_EQ(Command({"corvane", "/s"}), 0);
    EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + (videos / "older.flv").string() + "\n" +
                                        (videos / "copy.flv").string() + "\n"))
        << Console();

    // The line of the id is written after the sweep at the start: the check at registration decides.
    const std::wstring id = key("sample.flv");
    for (const auto& [value, taken] : {std::pair{ValueOf(other), false}, std::pair{recycled, true}}) {
        SCOPED_TRACE(std::string(value.begin(), value.end()));
        Args args({"corvane"});
        CTidewellCmd session(args.argc(), args.argv(), Environment());
        ASSERT_EQ(session.Initialize(args.argc(), args.argv()), 0);
        session.Values().streamEnabled = false;
        put(id + L"#" + value + L":0:0:0:0:0\n");
        ClearConsole();
        EXPECT_EQ(SUCCEEDED(session.OnStartEncoding()), taken) << Console();
        EXPECT_EQ(Contains(Console(), "is already registered in Shared memory."), !taken) << Console();
        EXPECT_EQ(Text(), id + L"#" + (taken ? ValueOf(getpid()) : value) + L":0:0:0:0:0\n");
        if (taken) session.OnStopEncodingInternal();
    }
    for (const pid_t pid : {named, other}) Stop(pid);
}

// A start that fails after its line was written removes it again, whichever engine call failed.
TEST_F(SessionRegistryTest, FailedStartLeavesNoLine) {
    for (bool failRun : {false, true}) {
        core.Reset();
        (failRun ? core.runResult : core.encodeResult) = E_FAIL;
        Args args({"corvane"});
        CTidewellCmd s(args.argc(), args.argv(), Environment());
        ASSERT_EQ(s.Initialize(args.argc(), args.argv()), 0);
        s.Values().streamEnabled = false;
        EXPECT_TRUE(FAILED(s.OnStartEncoding()));
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "No KAZE process is running.\n")) << failRun;
    }
}

// Catches: a second process started by the program a restart ran (a wrapper script without "exec",
// whose shell stays and runs the program as its child) told to rename its output, since the line
// it finds is its own session's, held by its parent. This process plays that child, its parent the
// restarted process: where the restart's mark names the parent and the line holding the session's
// id is the parent's (its id and start), the session ends saying what happened, and the line stays;
// with no mark, or the line of another process, the line is another session's as ever.
TEST_F(SessionRegistryTest, ASecondProcessOfARestartSaysWhyItCannotCarryTheSessionOn) {
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    const std::wstring id = (videos / "sample.flv").wstring();
    const std::string secondProcess =
        "KAZE was restarted as a second process: the program at the path it was started by ran it as a child of "
        "its own instead of replacing itself with it, so the session, registered to the first process, cannot go "
        "on here. A wrapper script at that path must start KAZE with \"exec\". Stopping encoding session.";
    const struct {
        const char* what;
        bool marked;
        pid_t holder;
        bool told;
    } rows[] = {
        {"the line of the parent the mark names", true, getppid(), true},
        {"no mark", false, getppid(), false},
        {"the line of another process", true, other, false},
    };
    EXPECT_EQ(Command({"corvane", "/s"}), 0);  // the registry made
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.marked) setenv(CAutoRestart::kRestartedVariable, std::to_string(getppid()).c_str(), 1);
        Args args({"corvane"});
        CTidewellCmd session(args.argc(), args.argv(), Environment());
        ASSERT_EQ(session.Initialize(args.argc(), args.argv()), 0);
        EXPECT_EQ(std::getenv(CAutoRestart::kRestartedVariable), nullptr);  // no child inherits it
        session.Values().streamEnabled = false;
        const std::wstring line = id + L"#" + ValueOf(row.holder) + L":0:0:0:0:0\n";
        std::string bytes = Utf32Bytes(line);
        bytes.resize(CSharedMemory::kSize, '\0');
        std::ofstream(File(), std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), long(bytes.size()));
        ClearConsole();
        EXPECT_TRUE(FAILED(session.OnStartEncoding()));
        EXPECT_EQ(Contains(Console(), secondProcess), row.told) << Console();
        EXPECT_EQ(Contains(Console(), "KAZE with UID \"" + (videos / "sample.flv").string() +
                                          "\" is already registered in Shared memory."),
                  !row.told)
            << Console();
        EXPECT_EQ(Text(), line);
    }
    Stop(other);
}

// The scheduled restart, its process played by this one: the old image ends its session and the
// worker, then is destroyed as main destroys it before the exec; the new image is a front end made
// afterwards with the restart's mark in the environment, as the exec gives it.
class RestartRegistryTest : public SessionRegistryTest {
protected:
    // A file-only session with "/t 0:0:1" restarted after a short minute; `duringRestart` runs once
    // the old image's session and worker have ended and before main takes the image.
    std::optional<CAutoRestart::tImage> Restarted(const std::function<void(CTidewellCmd&)>& duringRestart = {}) {
        minute = std::chrono::milliseconds(10);
        ClearConsole();
        Args args({"corvane", "/t", "0:0:1"});
        std::optional<CAutoRestart::tImage> image;
        {
            CTidewellCmd old(args.argc(), args.argv(), Environment());
            EXPECT_EQ(old.Initialize(args.argc(), args.argv()), 0);
            old.Values().streamEnabled = false;
            EXPECT_TRUE(old.BeginSession());
            if (FAILED(old.StartEncoding())) {
                ADD_FAILURE() << Console();
                old.Request(CTidewellCmd::kExit);
            }
            // Bounded: a restart that never comes is ended as a stop signal ends the session.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!Contains(Console(), "Restarting Application...") && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!Contains(Console(), "Restarting Application...")) old.OnStopSignal();
            old.Close();
            old.FinishRestart();
            EXPECT_TRUE(Contains(Console(), "Restarting Application...")) << Console();
            if (duringRestart) duringRestart(old);
            image = old.TakeRestart();
        }
        minute = std::chrono::milliseconds(60000);
        return image;
    }
    // The new image of this process, initialized; a file-only session as the old one.
    std::unique_ptr<CTidewellCmd> NewImage() {
        newArgs = std::make_unique<Args>(std::vector<std::string>{"corvane", "/t", "0:0:1"});
        setenv(CAutoRestart::kRestartedVariable, std::to_string(getpid()).c_str(), 1);
        auto next = std::make_unique<CTidewellCmd>(newArgs->argc(), newArgs->argv(), Environment());
        EXPECT_EQ(next->Initialize(newArgs->argc(), newArgs->argv()), 0);
        EXPECT_EQ(std::getenv(CAutoRestart::kRestartedVariable), nullptr);  // no child inherits it
        next->Values().streamEnabled = false;
        return next;
    }
    std::wstring Line(const std::string& numbers) const {
        const std::string id = (videos / "sample.flv").string();
        return std::wstring(id.begin(), id.end()) + L"#" + ValueOf(getpid()) + L":" +
               std::wstring(numbers.begin(), numbers.end()) + L"\n";
    }
    std::unique_ptr<Args> newArgs;
};

// Catches: a restart that drops the session's line at its stop, so that for the second the restart
// lasts "/s" answers that no session runs. The line stays through the restart, "/s" finds it, and
// the new image takes it over with its DVR state afresh.
TEST_F(RestartRegistryTest, TheLineStaysAndTheNewImageTakesItOver) {
    const std::string id = (videos / "sample.flv").string();
    const auto image = Restarted([&](CTidewellCmd&) {
        EXPECT_EQ(Command({"corvane", "/s"}), 0);
        EXPECT_TRUE(Contains(Console(), "All running KAZE sessions are:\n" + id + "\n")) << Console();
        EXPECT_EQ(Command({"corvane", "/dvrstop", "sample.flv"}), 0);
    });
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->release);
    const std::string mark = std::string(CAutoRestart::kRestartedVariable) + "=" + std::to_string(getpid());
    EXPECT_EQ(std::count(image->environment.begin(), image->environment.end(), mark), 1) << mark;
    EXPECT_EQ(Text(), Line("1:0:0:1:0"));

    const auto next = NewImage();
    EXPECT_EQ(Text(), Line("1:0:0:1:0"));  // findable until the new session registers
    ASSERT_TRUE(next->BeginSession());
    EXPECT_EQ(next->OnStartEncoding(), 0) << Console();
    EXPECT_EQ(Text(), Line("0:0:0:0:0"));
    next->OnTimer();
    EXPECT_EQ(core.DynamicRequests().size(), 0u);  // the DVR command left there is not carried over
    next->OnStopEncodingInternal();
    EXPECT_EQ(Text(), L"");
}

// Catches: a stop command sent during a restart that the new image ignores, or that ends it only
// once its session runs. Sent at each moment of the restart, it ends the new image before its
// session starts, and no line is left.
TEST_F(RestartRegistryTest, AStopLeftDuringTheRestartEndsTheNewImage) {
    const std::string id = (videos / "sample.flv").string();
    const auto stop = [&] {
        EXPECT_EQ(Command({"corvane", "/s", id}), 0);
        EXPECT_TRUE(Contains(Console(), "Stop command send to KAZE.\n")) << Console();
    };
    const char* const moments[] = {"after the old session stopped", "after the old image ended",
                                   "after the new image's preparation"};
    for (const char* moment : moments) {
        SCOPED_TRACE(moment);
        core.Reset();
        const bool inOld = moment == moments[0], beforeNew = moment == moments[1];
        const auto image = Restarted([&](CTidewellCmd&) {
            if (inOld) stop();
        });
        ASSERT_TRUE(image);
        if (beforeNew) stop();
        ClearConsole();
        auto next = NewImage();
        if (!inOld && !beforeNew) {
            stop();
            ASSERT_TRUE(next->BeginSession());
            EXPECT_EQ(next->OnStartEncoding(), CTidewellCmd::kStoppedBeforeStart);
            EXPECT_FALSE(Contains(Console(), "is already registered")) << Console();
        } else {
            EXPECT_FALSE(next->BeginSession());
        }
        EXPECT_EQ(core.Count(L"TWEncode"), 1);  // the old session's only
        next.reset();
        EXPECT_EQ(Text(), L"");
    }
}

// Catches: a line left behind by a restart that does not happen: one a stop signal cancels, an exec
// that fails (the image's release), a new image whose start fails before it registers.
TEST_F(RestartRegistryTest, ARestartThatDoesNotHappenLeavesNoLine) {
    EXPECT_FALSE(Restarted([](CTidewellCmd& old) { old.OnStopSignal(); }));
    EXPECT_EQ(Text(), L"");

    auto image = Restarted();
    ASSERT_TRUE(image && image->release);
    EXPECT_EQ(Text(), Line("0:0:0:0:0"));
    image->release();
    EXPECT_EQ(Text(), L"");

    image = Restarted();
    ASSERT_TRUE(image);
    auto next = NewImage();
    next->Values().fileEnabled = false;  // nothing to write: the start fails
    ASSERT_TRUE(next->BeginSession());
    EXPECT_TRUE(FAILED(next->OnStartEncoding()));
    EXPECT_EQ(Text(), Line("0:0:0:0:0"));
    next.reset();
    EXPECT_EQ(Text(), L"");
}

}  // namespace
