/*
 * Checks that an executable in a bin directory gets its files from the share directory beside it,
 * and one elsewhere just the bare name.
 */
#include "app/startup/fix_path.h"

#include <gtest/gtest.h>

namespace {

TEST(FixPath, InstalledCopyLooksInItsResourceDirectory) {
  // The prefix before bin carries over: /opt/tw/bin leads to /opt/tw/share.
  struct Case {
    const char *executable, *expected;
  } cases[] = {
      {"/usr/bin/tarnwick", "/usr/share/tarnwick/files/icon.ico"},
      {"/opt/tw/bin/tarnwick", "/opt/tw/share/tarnwick/files/icon.ico"},
      {"/home/u/src/tarnwick/build/release/tarnwick", "icon.ico"},  // a build tree
      {"/tarnwick", "icon.ico"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tarnwick::fix_path_for(c.executable, "icon.ico"), c.expected);
}

TEST(FixPath, TestBinaryIsNotInstalled) { EXPECT_EQ(tarnwick::fix_path("icon.ico"), "icon.ico"); }

}  // namespace
