/*
 * Checks the words describe() gives for who holds a serial port. One test uses a live child that
 * has a pseudo-terminal open and asks the real system. The table test gives describe() scratch
 * process and lock directories instead, with one new tree for each row. The last test gives it
 * paths that are no device and expects empty text.
 */
#include "lib/receiver/port_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program; the child is started with this process's
// environment.
extern char** environ;

namespace tarnwick::port_holders {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal that only `sleep`, a process of this user, has open; this
// process holds the other end alone.
class HeldTerminal {
 public:
  // O_CLOEXEC keeps the master end out of the spawned child, which would otherwise inherit it.
  HeldTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    EXPECT_GE(master_, 0);
    EXPECT_EQ(grantpt(master_), 0);
    // The child's open of the other end fails while the terminal is still locked, so this comes
    // before the spawn.
    EXPECT_EQ(unlockpt(master_), 0);
    device = ptsname(master_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open runs in the child, so this process never has the device itself open. Descriptor 3
    // is the number the wait loop looks up.
    posix_spawn_file_actions_addopen(&actions, 3, device.c_str(), O_RDWR | O_NOCTTY, 0);
    const char* argv[] = {"sleep", "60", nullptr};
    EXPECT_EQ(
        posix_spawnp(&holder, "sleep", &actions, nullptr, const_cast<char* const*>(argv), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    // Until the child has opened it: its descriptor 3 is the terminal.
    for (int i = 0;
         i < 500 && fs::read_symlink("/proc/" + std::to_string(holder) + "/fd/3", error_) != device;
         ++i)
      usleep(10000);
  }
  ~HeldTerminal() {
    // Ends the child well before its 60 seconds are up; waitpid then reaps it, so no zombie keeps
    // the process id.
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    close(master_);
  }

  std::string device;
  pid_t holder = -1;

 private:
  int master_;
  // Lets read_symlink return an empty path instead of throwing while fd/3 is not there yet. An
  // empty path differs from the device, so the loop sleeps 10 ms and tries again, for about 5 s at
  // most.
  std::error_code error_;
};

// A directory of this test's own, removed with it.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string.
    std::string pattern = fs::temp_directory_path() / "tarnwick-holders-XXXXXX";
    path = mkdtemp(pattern.data());
  }
  ~Scratch() { fs::remove_all(path); }
  void write(const fs::path& file, const std::string& text) const {
    fs::create_directories((path / file).parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // describe() reads it.
    std::ofstream(path / file) << text;
  }
  fs::path path;
};

TEST(PortHolders, AProcessOfTheUsersOwnThatHasThePortOpen) {
  const HeldTerminal terminal;
  EXPECT_EQ(describe(terminal.device),
            "held by sleep (process " + std::to_string(terminal.holder) + ")");
}

TEST(PortHolders, WhatLockFilesAndRunningServicesShow) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // under a scratch root
    std::string expected;
  };
  // Services are expected in the order 90, 812, 1201, which is rising by number; sorted as text,
  // 1201 would come first. Process 91, bash, is left out. A lock's number may be padded with
  // spaces, but "x77" must not be read as 77.
  const std::vector<Case> table = {
      {"nothing", {{"proc/1/comm", "init\n"}}, ""},
      {"qt_lock_file",
       {{"proc/4321/comm", "gpsmon\n"}, {"locks/LCK..ttyGPS0", "4321\ngpsmon\nhost\n"}},
       "held by gpsmon (process 4321)"},
      {"uucp_lock_file",
       {{"proc/77/comm", "minicom\n"}, {"locks/LCK..ttyGPS0", "        77\n"}},
       "held by minicom (process 77)"},
      {"lock_of_a_process_gone", {{"locks/LCK..ttyGPS0", "4321\n"}}, ""},
      {"lock_of_another_port", {{"proc/77/comm", "minicom\n"}, {"locks/LCK..ttyGPS1", "77\n"}}, ""},
      {"garbled_lock", {{"proc/77/comm", "minicom\n"}, {"locks/LCK..ttyGPS0", "x77\n"}}, ""},
      // The lock directory is anyone's to write in: a lock that names a path
      // leads nowhere else.
      {"lock_naming_a_path",
       {{"proc/77/comm", "minicom\n"},
        {"locks/LCK..ttyGPS0", "../locks\n"},
        {"locks/comm", "anything its writer likes\n"}},
       ""},
      {"lock_naming_this_process",
       {{"proc/self/comm", "tarnwick\n"}, {"locks/LCK..ttyGPS0", "self\n"}},
       ""},
      {"services_that_take_receivers",
       {{"proc/812/comm", "gpsd\n"},
        {"proc/90/comm", "ModemManager\n"},
        {"proc/91/comm", "bash\n"},
        {"proc/1201/comm", "brltty\n"}},
       "ModemManager (process 90) is running; gpsd (process 812) is running; brltty (process "
       "1201) is running"},
      {"a_holder_comes_before_services",
       {{"proc/812/comm", "gpsd\n"}, {"proc/77/comm", "cu\n"}, {"locks/LCK..ttyGPS0", "77\n"}},
       "held by cu (process 77)"},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    const Scratch root;
    // Any character device will do for the port: the lock names it.
    fs::create_directories(root.path / "dev");
    // The lock has to be looked up by the link's own name, ttyGPS0; following the link to null
    // would miss LCK..ttyGPS0.
    fs::create_symlink("/dev/null", root.path / "dev" / "ttyGPS0");
    for (const auto& [file, text] : c.files) root.write(file, text);
    // With the scratch process directory in place of the system's, real processes that have
    // /dev/null open do not count as holders.
    EXPECT_EQ(describe(root.path / "dev" / "ttyGPS0", {root.path / "proc", root.path / "locks"}),
              c.expected);
  }
}

TEST(PortHolders, NothingForAPathThatIsNoDevice) {
  EXPECT_EQ(describe("/nonexistent/ttyGPS0"), "");
  // The macro has to be a string literal, since the path is formed by joining adjacent literals.
  EXPECT_EQ(describe(TARNWICK_TEST_DATA "/receiver.nmea"), "");
}

}  // namespace
}  // namespace tarnwick::port_holders
