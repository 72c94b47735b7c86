// The process runner: argument lists reach the program untouched, output is collected whole,
// and a program still running at its limit is killed.
#include "platform/process_runner.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace halvora::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProcessRunner, CollectsOutputErrorsAndExitCode) {
  // A non-zero exit status is an ordinary result, not a start error, and the two streams are kept
  // apart.
  const RunResult run =
      run_with_time_limit({"sh", "-c", "printf out; printf err >&2; exit 3"}, seconds(30));
  EXPECT_FALSE(run.start_error);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.output, "out");
  EXPECT_EQ(run.errors, "err");
}

TEST(ProcessRunner, ArgumentsAreNeverReadByAShell) {
  // printf repeats its format for each of the five arguments, so every one ends in "|"; the empty
  // last argument accounts for the doubled bar.
  const RunResult run =
      run_with_time_limit({"printf", "%s|", "a b", "$(id)", ";", "*", ""}, seconds(30));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "a b|$(id)|;|*||");
}

TEST(ProcessRunner, OutputLargerThanAPipeIsNotLost) {
  // This exceeds the usual 64 KiB pipe buffer on Linux, so the runner must read while the program
  // runs; waiting for its exit first would leave both blocked until the limit.
  const RunResult run = run_with_time_limit({"head", "-c", "300000", "/dev/zero"}, seconds(30));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.size(), 300000u);
}

TEST(ProcessRunner, KillsAProgramStillRunningAtItsLimit) {
  const RunResult run = run_with_time_limit({"sh", "-c", "printf started; sleep 30; printf never"},
                                            milliseconds(200));
  // A killed program has no exit code, but what it printed before the kill is kept.
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exit_code.has_value());
  EXPECT_EQ(run.output, "started");
}

TEST(ProcessRunner, AMissingProgramIsAStartError) {
  const RunResult run = run_with_time_limit({"halvora-no-such-program"}, seconds(1));
  // Equality of error codes covers the category as well as the number.
  EXPECT_EQ(run.start_error, std::error_code(ENOENT, std::generic_category()));
  EXPECT_EQ(start_detached({"halvora-no-such-program"}),
            std::error_code(ENOENT, std::generic_category()));
}

}  // namespace
}  // namespace halvora::platform
