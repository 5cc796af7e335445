// Private temporary folder, name suffixes and exclusive creation of first-pass files.
#include "vp6/encoder/first_pass_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/system/process_end.h"

namespace {

std::mutex g_folders_lock;
std::map<std::string, std::string>* g_folders = nullptr;  // guarded by g_folders_lock
std::atomic<uint32_t> g_sequence{0};

std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string root = env && *env ? env : "/tmp/";
  if (root.back() != '/') root += '/';
  return root;
}

// Empty private folders go away with the process, at its exit or at an exec that replaces it;
// files still in them keep theirs.
void RemoveEmptyFolders() {
  std::lock_guard<std::mutex> lock(g_folders_lock);
  if (!g_folders) return;
  for (const auto& [root, folder] : *g_folders) rmdir(folder.c_str());
}

// The private folder under the current temporary folder, created on first use (and again if it
// has disappeared); empty when it cannot be made.
std::string PrivateFolder() {
  const std::string root = TempRoot();
  std::lock_guard<std::mutex> lock(g_folders_lock);
  if (!g_folders) {
    g_folders = new std::map<std::string, std::string>;
    kaze::OS::AtProcessEnd(RemoveEmptyFolders);
  }
  auto it = g_folders->find(root);
  if (it != g_folders->end()) {
    struct stat st {};
    if (lstat(it->second.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 077) == 0)
      return it->second;
    g_folders->erase(it);
  }
  std::string templ = root + "halvane-vp6-XXXXXX";
  if (!mkdtemp(templ.data())) return {};
  (*g_folders)[root] = templ;
  return templ;
}

// The bare file name of a first-pass name: what follows its last "/".
bool BareName(const char* name, std::string* bare) {
  if (!name) return false;
  const char* slash = std::strrchr(name, '/');
  std::string b = slash ? slash + 1 : name;
  if (b.empty() || b == "." || b == ".." || b.size() > 200) return false;
  *bare = b;
  return true;
}

}  // namespace

uint32_t BrixGetTempPath(uint32_t size, char* buffer) {
  const std::string folder = PrivateFolder();
  if (folder.empty()) return 0;
  if (folder.size() > size) return size;
  std::memcpy(buffer, folder.data(), folder.size());
  return static_cast<uint32_t>(folder.size());
}

uint32_t BrixGetTempSuffix(uint32_t size, char* buffer) {
  char text[64];
  const int n = std::snprintf(text, sizeof(text), ".%u.%u.%u", static_cast<unsigned>(getpid()),
                              static_cast<unsigned>(gettid()), static_cast<unsigned>(++g_sequence));
  if (n > 0 && static_cast<uint32_t>(n) < size) std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

bool BrixIsBareFirstPassName(const char* name) {
  std::string bare;
  return BareName(name, &bare) && bare == name;
}

bool BrixFirstPassPath(const char* name, const char* extension, std::string* path) {
  std::string bare;
  if (!BareName(name, &bare)) return false;
  const std::string folder = PrivateFolder();
  if (folder.empty()) return false;
  *path = folder + "/" + bare + (extension ? extension : "");
  return true;
}

FILE* BrixCreateFirstPassFile(const char* name, const char* extension) {
  std::string path;
  if (!BrixFirstPassPath(name, extension, &path)) return nullptr;
  // Only this process writes in the folder, so replacing an older file of ours is safe.
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

FILE* BrixOpenFirstPassFile(const char* name, const char* extension) {
  std::string path;
  if (!BrixFirstPassPath(name, extension, &path)) return nullptr;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r");
  if (!f) close(fd);
  return f;
}

int BrixRemoveFirstPassFile(const char* name, const char* extension) {
  std::string path;
  if (!BrixFirstPassPath(name, extension, &path)) return -1;
  return unlink(path.c_str()) == 0 ? 0 : -1;
}
