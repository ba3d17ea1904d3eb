// The log through the helper: lines reach the file by way of the helper, and when the helper dies
// the rest of the log lands in the game's own file instead of being lost.
#include <gtest/gtest.h>

#include <string>

#include "base/log.h"
#include "platform/process.h"
#include "shell/helper_process.h"
#include "shell/log.h"
#include "support/test_fixture.h"

namespace {

class HelperE2E : public VqTest {};

TEST_F(HelperE2E, DeadHelperSendsTheRestOfTheLogToTheOwnFile) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-00"));
  const std::string file = LogOutputFilename;
  ASSERT_TRUE(LaunchHelperProcess(DataDir(), BinaryDir() + "/apps/velquist-helper"));
  ASSERT_TRUE(ConnectLogPipe(file));
  EXPECT_EQ(GetLogOutput(), nullptr);  // the helper writes the file now
  LogPrintf(0, "through the helper\n");
  // A termination request lets the helper write what it was sent before it goes.
  platform::TerminateProcess(HelperProcess);
  int code = 0;
  ASSERT_TRUE(platform::WaitForProcess(HelperProcess, 10, &code));
  LogPrintf(0, "after the helper died\n");
  LogPrintf(0, "and one more\n");
  EXPECT_FALSE(LogPipeConnected());

  CloseLogPipe();
  CloseLog();
  const std::string log = ReadFile(file);
  for (const char* line : {"...connected.\n", "through the helper\n", "after the helper died\n", "and one more\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("through the helper"), log.find("after the helper died"));
}

TEST_F(HelperE2E, NoHelperMeansNoWaitAndTheOwnFile) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-01"));
  EXPECT_FALSE(LaunchHelperProcess(DataDir(), DataPath("no-such-helper")));
  EXPECT_FALSE(ConnectLogPipe(LogOutputFilename));
  EXPECT_NE(GetLogOutput(), nullptr);
  CloseLog();
  EXPECT_NE(ReadFile(LogOutputFilename).find("...failed to connect to log helper.\n"), std::string::npos);
}

}  // namespace
