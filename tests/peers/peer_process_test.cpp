// The C++ side of the test peers: a test can start the scripted server and nginx and talk to them.
#include "peers/peer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/scoped_env.h"

namespace {

using halvane::peers::PeerProcess;

int ConnectLocal(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The names and times of change of what lies in `folder`.
std::string Listing(const std::filesystem::path& folder) {
  std::string listing;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    listing += it->path().string() + " " +
               std::to_string(std::filesystem::last_write_time(it->path(), error).time_since_epoch().count()) + "\n";
  return listing;
}

bool ReadFull(int fd, std::string* out, size_t n) {
  char buf[4096];
  while (out->size() < n) {
    ssize_t got = read(fd, buf, std::min(sizeof buf, n - out->size()));
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
  }
  return true;
}

// Catches a broken port line, a record file that is not written as the server goes, a peer that
// outlives its owner, or one that writes its compiled modules into the source tree.
TEST(PeerProcess, ScriptedServerAnswersTheHandshakeAndRecordsIt) {
  const char* sourceDir = std::getenv("HALVANE_SOURCE_DIR");
  ASSERT_NE(sourceDir, nullptr) << "run the test through ctest";
  const std::filesystem::path sources = std::filesystem::path(sourceDir) / "tests/peers";
  const std::string sourcesBefore = Listing(sources);
  const test_support::ScopedEnv asInAUsersShell("PYTHONDONTWRITEBYTECODE", "");  // empty: not set
  std::string error;
  auto server = PeerProcess::ScriptedServer(R"({"base": "handshake_bad_version", "listeners": {"main": "rtmp", "alt": "rtmp"}})",
                                            &error);
  ASSERT_TRUE(server) << error;
  EXPECT_EQ(server->port("main"), server->port());
  EXPECT_GT(server->port("alt"), 0);
  EXPECT_NE(server->port("alt"), server->port());

  int fd = ConnectLocal(server->port());
  ASSERT_GE(fd, 0);
  std::string c0c1(1537, '\0');
  c0c1[0] = 3;
  ASSERT_EQ(write(fd, c0c1.data(), c0c1.size()), static_cast<ssize_t>(c0c1.size()));
  std::string s;
  ASSERT_TRUE(ReadFull(fd, &s, 3073));
  EXPECT_EQ(s[0], 6);  // the scenario's version byte
  std::string c2 = s.substr(1, 1536);
  ASSERT_EQ(write(fd, c2.data(), c2.size()), 1536);
  std::string line = server->WaitForRecord({"\"kind\": \"handshake\"", "\"c2_echo\": true"});
  EXPECT_NE(line, "") << server->RecordLines().size() << " records";
  close(fd);

  std::string dir = std::filesystem::path(server->record_path()).parent_path();
  int port = server->port();
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_LT(ConnectLocal(port), 0);
  EXPECT_EQ(Listing(sources), sourcesBefore);
}

TEST(PeerProcess, NginxFixtureRunsAndCleansUp) {
  if (!std::filesystem::exists("/usr/lib/nginx/modules/ngx_rtmp_module.so")) {
    GTEST_SKIP() << "nginx's RTMP module is not installed (scripts/install-deps.sh installs it)";
  }
  std::string error;
  auto nginx = PeerProcess::Start("nginx_fixture.py", {}, &error);
  ASSERT_TRUE(nginx) << error;
  std::string prefix = nginx->value("prefix");
  ASSERT_TRUE(std::filesystem::exists(prefix + "/nginx.conf"));
  int fd = ConnectLocal(nginx->port());
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  nginx.reset();
  EXPECT_FALSE(std::filesystem::exists(prefix));
}

}  // namespace
