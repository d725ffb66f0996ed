/*
 * Checks get_ip in two settings: on the host as it is, where the answer must be an address a
 * socket can bind to, and in a child process with an empty network namespace, where it must be
 * 127.0.0.1. Both count open descriptors before and after the call. The child sends its finding
 * back as text over a pipe, and the parent alone judges it.
 */
#include "app/phone/get_ip.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarnwick {
namespace {

int open_descriptors() {
  int n = 0;
  // The stream's own descriptor is listed as well, so each count is one too high, which cancels
  // out when two counts are compared.
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
  closedir(dir);
  return n;
}

// True when `ip` is one of this host's own IPv4 addresses: a socket binds to it.
bool bindable(const std::string& ip) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // The port is still 0 from the initialiser, so the kernel picks a free one and a port in use
  // cannot fail the bind.
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

TEST(GetIp, OneOfThisHostsAddressesAndNoSocketLeft) {
  const int before = open_descriptors();
  const std::string ip = get_ip();
  EXPECT_TRUE(bindable(ip)) << ip;
  EXPECT_EQ(open_descriptors(), before);
}

// In a network namespace of its own a child process has no route at all.
TEST(GetIp, LoopbackWithoutARoute) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    std::string report;
    if (unshare(CLONE_NEWNET) != 0) {
      report = std::string("skip:") + std::strerror(errno);
    } else {
      const int before = open_descriptors();
      report = get_ip();
      if (open_descriptors() != before) report += " (socket left open)";
    }
    (void)!write(pipe_fds[1], report.data(), report.size());
    // Leaves without returning into gtest, which would go on to run the remaining tests in the
    // child too.
    _exit(0);
  }
  // read reports the end only when no write end is open, so with this copy left open the loop
  // below would never finish.
  close(pipe_fds[1]);
  std::string report;
  char buffer[128];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << "no network namespace: " << report;
  EXPECT_EQ(report, "127.0.0.1");
}

}  // namespace
}  // namespace tarnwick
