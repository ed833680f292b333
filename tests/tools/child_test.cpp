// The child runner: the whole report of a child that ends as soon as it has
// written it, and the end of its standard error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/common/child.h"
#include "tools/common/process_io.h"

namespace {

// More than a pipe holds, so that the child is still writing its last bytes
// as the parent reads the first ones, and ends right after.
TEST(ChildRunner, KeepsTheWholeReportOfAChildThatEndsAtOnce) {
  const std::string report(std::size_t{200} * 1024, 'r');
  for (int run = 0; run < 40; ++run) {
    const sbhost::ChildRun ending =
        sbhost::run_in_child([&](int fd) { sbhost::write_all(fd, report + "end\n"); }, 10.0);
    ASSERT_TRUE(ending.started) << ending.error;
    ASSERT_EQ(ending.report.size(), report.size() + 4) << "run " << run;
    ASSERT_EQ(ending.report.substr(report.size()), "end\n") << "run " << run;
  }
}

TEST(ChildRunner, KeepsTheLastLinesOfStandardError) {
  const sbhost::ChildRun ending = sbhost::run_in_child(
      [](int /*fd*/) {
        for (int line = 0; line < 1000; ++line) {
          (void)std::fprintf(stderr, "line %d of the plug-in's chatter\n", line);
        }
        (void)std::fputs("Assertion `ready' failed.\n", stderr);
        (void)std::fflush(stderr);
      },
      10.0);
  ASSERT_TRUE(ending.started) << ending.error;
  EXPECT_LE(ending.stderr_tail.size(), sbhost::CHILD_STDERR_KEPT);
  EXPECT_EQ(ending.stderr_tail.substr(ending.stderr_tail.rfind('\n') + 1), "Assertion `ready' failed.");
  // Cut at a line's start, never inside one.
  EXPECT_EQ(ending.stderr_tail.rfind("line ", 0), 0U) << ending.stderr_tail.substr(0, 80);
}

}  // namespace
