// bin/corvane's console on the test profile: under a terminal the statistics block ending in the
// status line is drawn, and erased in place before the next line; on a pipe only the lines are
// written, no block and no escape code.
#include <poll.h>
#include <pty.h>
#include <signal.h>

#include "e2e/program_rig.h"

namespace {

using e2e::Contains;

const std::string kErase = "\x1B[2K\x1B[A";

class CorvaneConsoleE2e : public e2e::ProgramRig {
protected:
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
};

TEST_F(CorvaneConsoleE2e, BlockOnATerminal) {
    std::vector<std::string> env = Environment({"TERM=dumb"});
    const std::string program = (binDir / "corvane").string();
    const std::string profile = TestProfile().string();
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (chdir(home.c_str()) != 0) _exit(126);
        const char* argv[] = {program.c_str(), "/p", profile.c_str(), nullptr};
        execve(program.c_str(), const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    std::string screen;
    ReadUntil(master, screen, [](const std::string& s) { return Contains(s, "Encoding to file..."); });
    kill(pid, SIGINT);
    ReadUntil(master, screen, [](const std::string& s) { return Contains(s, "Closing Application."); });
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_TRUE(Contains(screen, "Video Settings :-")) << screen;
    EXPECT_TRUE(Contains(screen, "Save to File :-")) << screen;
    const size_t block = screen.find("\r\r\n\r\r\n======================== Encoding Statistics");
    ASSERT_NE(block, std::string::npos) << screen;
    const size_t status_line = screen.find("Encoding to file...\r\n", block);
    ASSERT_NE(status_line, std::string::npos) << screen;
    // The lines of the stop erase the block first, one erase for every line it took.
    const size_t end = status_line + std::string("Encoding to file...\r\n").size();
    const auto lines = std::count(screen.begin() + long(block), screen.begin() + long(end), '\n');
    EXPECT_GE(lines, 15);
    std::string erase;
    for (long i = 0; i < lines; ++i) erase += kErase;
    EXPECT_EQ(screen.find(erase + "\x1B"), std::string::npos) << screen;  // no more than that
    EXPECT_EQ(screen.find(erase, end), end) << screen;
}

TEST_F(CorvaneConsoleE2e, NoBlockOnAPipe) {
    const tChild child = Start("corvane", {"/p", TestProfile().string()});
    ASSERT_TRUE(WaitForText(child.output, "Session Started")) << e2e::Slurp(child.output);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few ticks
    kill(child.pid, SIGINT);
    const e2e::tRun run = Wait(child);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.output, "Video Settings :-")) << run.output;
    EXPECT_FALSE(Contains(run.output, "Encoding Statistics")) << run.output;
    EXPECT_FALSE(Contains(run.output, "\x1B")) << run.output;
}

}  // namespace
