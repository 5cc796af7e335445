// Started by private_folder_probe beside it, in a session of its own and with its environment:
// waits on descriptor 3, a watch for removals in the folder that holds the probe's private folder
// (TMPDIR's parent), until the private folder is removed, then at once makes TMPDIR in it again with
// "late/file" there, leaves the mark beside the folder the probe was started in ("<TMPDIR given>.done")
// and ends: a program the probe left that is gone before the guardian, which reads every process's
// entry, has looked at it.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether the removal of the entry `name` is among the events that descriptor 3 has ready. The
// watch is on the folder above, as a program mapping a file in the private folder (a sanitizer's
// runtime does, in its TMPDIR) holds the folder itself, whose own removal event waits for that.
bool NameRemoved(const std::string& name) {
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(3, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_DELETE) && event->len > 0 && name == event->name) return true;
        at += ssize_t(sizeof(inotify_event) + event->len);
    }
    return false;
}

}  // namespace

int main() {
    const char* temp = std::getenv("TMPDIR");
    if (temp == nullptr) return 2;
    const std::string tmp = temp, root = tmp.substr(0, tmp.rfind('/'));
    const std::string late = tmp + "/late", mark = root.substr(0, root.rfind('/')) + ".done";
    const std::string name = root.substr(root.rfind('/') + 1);
    // Not for ever where the folder never goes: the test has failed then.
    pollfd removal{3, POLLIN, 0};
    do
        if (poll(&removal, 1, 60000) != 1) return 1;
    while (!NameRemoved(name));
    mkdir(root.c_str(), 0700);
    mkdir(tmp.c_str(), 0700);
    mkdir(late.c_str(), 0700);
    close(open((late + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    close(open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    _exit(0);
}
