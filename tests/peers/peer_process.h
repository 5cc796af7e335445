// Runs one RTMP test peer (the scripted server or the nginx fixture of tests/peers/) as a child
// process for the length of a C++ test.
//
// Contract:
// - Start() launches `python3 -B tests/peers/<script> <args>` (interpreter from HALVANE_PYTHON, else
//   python3 on PATH; sources from HALVANE_SOURCE_DIR, which ctest sets) and blocks until the peer
//   printed its first line: the port, then name=value fields (listener ports, cert=, prefix=,
//   tunnel=). On failure it returns null and fills *error; the peer's own message went to the test's
//   standard error, which the child shares.
// - Every wait below ends on its event (a line, the peer's exit, a record line); the default
//   deadlines are ones a busy machine cannot reach, so only a peer that is really stuck fails.
// - Signal() and NextLine() drive peers that take signals and answer with a line.
// - The owner releases the object; the destructor sends SIGTERM, waits for the child (SIGKILL
//   after 10 s) and removes the record folder. Not copyable; use from one thread.
// - ScriptedServer() adds --scenario and a record file; RecordLines() and WaitForRecord() read
//   that file (JSON lines written with ", " and ": " separators, so `"name": "publish"` can be
//   searched as text). WaitForRecord() blocks up to its time-out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/private_test_folder.h"

namespace halvane::peers {

class PeerProcess {
 public:
  static std::unique_ptr<PeerProcess> Start(const std::string& script, const std::vector<std::string>& args,
                                            std::string* error, int timeout_ms = 60000) {
    const char* source = std::getenv("HALVANE_SOURCE_DIR");
    if (source == nullptr) {
      *error = "HALVANE_SOURCE_DIR is not set (run the test through ctest)";
      return nullptr;
    }
    const char* python = std::getenv("HALVANE_PYTHON");
    // -B: the peers' modules are not compiled into the source tree; a test writes only in the build
    // folder and its private folder.
    std::vector<std::string> argv = {python ? python : "python3", "-B", std::string(source) + "/tests/peers/" + script};
    argv.insert(argv.end(), args.begin(), args.end());

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      *error = "pipe failed";
      return nullptr;
    }
    std::unique_ptr<PeerProcess> peer(new PeerProcess);
    peer->pid_ = fork();
    if (peer->pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test killed outright takes its peer along
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> cargs;
      for (auto& a : argv) cargs.push_back(a.data());
      cargs.push_back(nullptr);
      execvp(cargs[0], cargs.data());
      _exit(127);
    }
    close(out[1]);
    peer->out_ = out[0];
    if (peer->pid_ < 0) {
      *error = "fork failed";
      return nullptr;
    }
    std::string line;
    if (!peer->ReadLine(&line, timeout_ms) || line.empty()) {
      *error = "the peer printed no port line (its message is above)";
      return nullptr;
    }
    std::istringstream fields(line);
    std::string field;
    fields >> peer->port_;
    while (fields >> field) {
      auto eq = field.find('=');
      if (eq != std::string::npos) peer->values_[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return peer;
  }

  // The scripted server with a scenario (preset name, JSON text or @file) and a record file.
  static std::unique_ptr<PeerProcess> ScriptedServer(const std::string& scenario, std::string* error) {
    const std::string dir = test_support::TempFolder("halvane-peer-");
    if (dir.empty()) {
      *error = "mkdtemp failed";
      return nullptr;
    }
    std::string record = std::string(dir) + "/record.jsonl";
    auto peer = Start("rtmp_test_server.py", {"--scenario", scenario, "--record", record, "--max-seconds", "300"},
                      error);
    if (peer == nullptr) {
      std::filesystem::remove_all(dir);
      return nullptr;
    }
    peer->record_dir_ = dir;
    peer->record_ = record;
    return peer;
  }

  ~PeerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (out_ >= 0) close(out_);
    if (!record_dir_.empty()) std::filesystem::remove_all(record_dir_);
  }

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return port_; }
  // A listener's port by name ("main", "alt", "p443", ...), or -1.
  int port(const std::string& listener) const {
    auto v = value(listener);
    return v.empty() ? -1 : std::atoi(v.c_str());
  }
  // A name=value field of the first line (cert, prefix, tunnel, listener names), or "".
  std::string value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  const std::string& record_path() const { return record_; }

  // Sends `sig` to the peer (the nginx fixture restarts its server on SIGUSR1 and SIGUSR2).
  bool Signal(int sig) const { return pid_ > 0 && kill(pid_, sig) == 0; }
  // The peer's next line on its standard output after the port line, waiting up to timeout_ms;
  // "" when none came.
  std::string NextLine(int timeout_ms = 60000) {
    std::string line;
    return ReadLine(&line, timeout_ms) ? line : std::string();
  }

  std::vector<std::string> RecordLines() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The first record line holding every one of `needles`, waiting up to timeout_ms; "" if none.
  std::string WaitForRecord(const std::vector<std::string>& needles, int timeout_ms = 30000) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      for (const auto& line : RecordLines()) {
        bool all = true;
        for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
        if (all) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::string();
  }

 private:
  PeerProcess() = default;

  bool ReadLine(std::string* line, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char c;
    while (true) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return false;
      if (read(out_, &c, 1) != 1) return false;
      if (c == '\n') return true;
      line->push_back(c);
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = -1;
  std::map<std::string, std::string> values_;
  std::string record_dir_;
  std::string record_;
};

}  // namespace halvane::peers
