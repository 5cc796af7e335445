// Started by private_folder_probe beside it, in a session of its own and with its environment:
// waits on descriptor 3, a watch for the removal of the probe's private folder (TMPDIR's parent),
// then at once makes TMPDIR in it again with "late/file" there, leaves the mark beside the folder the
// probe was started in ("<TMPDIR given>.done") and ends: a program the probe left that is gone
// before the guardian, which reads every process's entry, has looked at it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
    const char* temp = std::getenv("TMPDIR");
    if (temp == nullptr) return 2;
    const std::string tmp = temp, root = tmp.substr(0, tmp.rfind('/'));
    const std::string late = tmp + "/late", mark = root.substr(0, root.rfind('/')) + ".done";
    // Not for ever where the folder never goes: the test has failed then.
    pollfd removal{3, POLLIN, 0};
    if (poll(&removal, 1, 60000) != 1) return 1;
    mkdir(root.c_str(), 0700);
    mkdir(tmp.c_str(), 0700);
    mkdir(late.c_str(), 0700);
    close(open((late + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    close(open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    _exit(0);
}
