// The local usage-report store: opt-in file and append-only report log.
#include "platform/usage_report/usage_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"

namespace {

// Keeps an opt-in answer and a tab-separated log for one product at a time, all reached through a
// single process-wide Store. UTInitialize settles the folder; until it succeeds, the opt-in and
// session calls answer -1. UTStartSession checks the stored answer, writes a start line and enters
// the handle in the set, where the group, pair and event calls look it up before they append.
// Helpers that take a Store& expect its lock to be held already, because the mutex is not
// recursive.
struct Store {
    std::mutex lock;
    std::string folder;  // guarded by lock; empty until UTInitialize
    std::set<UTSessionHandle> sessions;
    UTSessionHandle nextSession = 1;
    int32_t nextGroup = 1;
};

// Built on first use, which the language makes thread-safe, so no start-up order has to be kept.
Store& store() {
    static Store s;
    return s;
}

// A product code becomes one folder name: letters, digits, "-" and "_" only.
std::string folder_name(const char* code) {
    // Dots and slashes become underscores, so the code stays a single path component: "../x" gives
    // "___x". Null or empty gives "_".
    std::string out;
    for (const char* p = code ? code : ""; *p; ++p) {
        const char c = *p;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        out.push_back(plain ? c : '_');
    }
    return out.empty() ? std::string("_") : out;
}

std::string field(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative and be blanked by the
        // comparison below; unsigned keeps UTF-8 text whole.
        const unsigned char c = static_cast<unsigned char>(*p);
        out.push_back(c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c));
    }
    return out;
}

bool write_file(const std::string& path, const std::string& text, bool append) {
    // O_NOFOLLOW fails the open when the last path component is a symbolic link. The 0600 mode
    // counts only when the file is created.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return false;
    const char* p = text.data();
    size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        // A signal before any byte was written is no failure, so the same piece is tried again; a
        // short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // close stands first so that the descriptor is released even after a failed write.
    return ::close(fd) == 0 && ok;
}

// Appends one report line; the caller holds the store's lock.
int append(Store& s, const std::string& line) {
    if (s.folder.empty()) return -1;
    return write_file(s.folder + "/report.log", line + "\n", true) ? 0 : -1;
}

// The first byte alone decides, so "1\n" gives 1 and "0\n" gives 0. A missing, empty or otherwise
// filled file counts as undecided.
int opt_in_locked(Store& s) {
    if (s.folder.empty()) return -1;
    const int fd = ::open((s.folder + "/opt-in").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    if (n != 1) return -1;
    return c == '1' ? 1 : c == '0' ? 0 : -1;
}

}  // namespace

int UTInitialize(const char* productCode, int, const char*) {
    std::wstring state;
    if (!PlatformFileManager::DirGetAllUsersApplicationSupportFolderPath(state, true)) return -1;
    std::string base;
    if (!PlatformFileManager::NativePath(state, base)) return -1;
    const std::string relative = "usage-report/" + folder_name(productCode);
    // A way to the folder that others may change would put the reports within their reach.
    if (!PlatformFileManager::DirEnsurePrivate(state, PlatformStringConversion::PlatformUTF8ToUTF32(relative)))
        return -1;
    const std::string folder = base + "/" + relative;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Set last, so a failure above leaves an earlier product's folder in use.
    s.folder = folder;
    return 0;
}

int UTGetOptIn() {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    return opt_in_locked(s);
}

int UTSetOptIn(int optIn) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.folder.empty()) return -1;
    // Anything but 1 is stored as a refusal, for example 2 writes "0\n". The file is truncated
    // first, so the new answer replaces the old one.
    return write_file(s.folder + "/opt-in", optIn == 1 ? "1\n" : "0\n", false) ? 0 : -1;
}

int UTStartSession(UTSessionHandle* session, const char*, const char* productName, const char* applicationVersion,
                   const char* buildVersion, const char* language) {
    if (!session) return -1;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // The answer is read from the file at each start; withdrawing it later does not close sessions
    // already open.
    if (opt_in_locked(s) != 1) return -1;
    const UTSessionHandle handle = s.nextSession++;
    if (append(s, "session\t" + std::to_string(handle) + "\tstart\t" + field(productName) + "\t" +
                      field(applicationVersion) + "\t" + field(buildVersion) + "\t" + field(language)) != 0)
        return -1;
    // Entered only after the start line is written; a failed append uses up the number but opens
    // no session.
    s.sessions.insert(handle);
    *session = handle;
    return 0;
}

int UTNewDataGroup(UTSessionHandle session, const char* event, const char* category, const char* group,
                   int32_t* groupId, int, int) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.sessions.count(session)) return -1;
    // Group numbers run on across sessions, so the session's number is not needed to tell two
    // groups apart within one run.
    const int32_t id = s.nextGroup++;
    if (groupId) *groupId = id;
    return append(s, "group\t" + std::to_string(session) + "\t" + std::to_string(id) + "\t" + field(event) + "\t" +
                         field(category) + "\t" + field(group));
}

int UTAddToGroup(UTSessionHandle session, int32_t groupId, const char* key, const char* value) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // Only the session is checked; the group number is written as the caller gave it.
    if (!s.sessions.count(session)) return -1;
    return append(s, "pair\t" + std::to_string(session) + "\t" + std::to_string(groupId) + "\t" + field(key) + "\t" +
                         field(value));
}

int UTLogEvent(UTSessionHandle session, const char* event, const char* category, const char* name, int, int) {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.sessions.count(session)) return -1;
    return append(s, "event\t" + std::to_string(session) + "\t" + field(event) + "\t" + field(category) + "\t" +
                         field(name));
}

int UTCloseSession(UTSessionHandle* session) {
    if (!session || *session == 0) return -1;
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    const UTSessionHandle handle = *session;
    *session = 0;
    // The handle leaves the set before the end line is written, so the session is closed even when
    // the append fails.
    if (!s.sessions.erase(handle)) return -1;
    return append(s, "session\t" + std::to_string(handle) + "\tend");
}

const char* UTReportFolder() {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    // One copy per thread keeps the pointer usable after the lock is released, until the same
    // thread calls again.
    static thread_local std::string copy;
    copy = s.folder;
    return copy.c_str();
}
