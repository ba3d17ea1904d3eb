// The log through the helper: lines reach the file by way of the helper, and when the helper dies
// the rest of the log lands in the game's own file instead of being lost.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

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

// A helper that dies while the game runs is collected, not left as a zombie for the game's life.
TEST_F(HelperE2E, DeadHelperIsReaped) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-02"));
  ASSERT_TRUE(LaunchHelperProcess(DataDir(), BinaryDir() + "/apps/velquist-helper"));
  ASSERT_TRUE(ConnectLogPipe(LogOutputFilename));
  const int pid = HelperProcess;
  EXPECT_FALSE(ReapHelperProcess());  // running: nothing to collect, and no wait
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  bool reaped = false;
  for (int i = 0; i < 1000 && !reaped; ++i) {
    reaped = ReapHelperProcess();
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reaped);
  EXPECT_EQ(HelperProcess, -1);
  EXPECT_EQ(kill(pid, 0), -1);  // a zombie would still answer
  EXPECT_EQ(errno, ESRCH);
  LogPrintf(0, "after the helper died\n");
  CloseLogPipe();
  CloseLog();
  const std::string log = ReadFile(LogOutputFilename);
  EXPECT_NE(log.find("ended with code 137\n"), std::string::npos) << log;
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

namespace {

bool WriteTar(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  for (const auto& [name, data] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

TEST_F(HelperE2E, UpdateInstallsIntoTheFolderAndRefusesEscapingArchivesWhole) {
  const std::string helper = BinaryDir() + "/apps/velquist-helper";
  std::filesystem::create_directories(DataPath("install"));
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    bool installs;
  } cases[] = {
      {{{"velquist.txt", "new"}, {"sub/readme.txt", "r"}}, true},
      {{{"first.txt", "1"}, {"../escape.txt", "x"}}, false},
      {{{"first.txt", "1"}, {"/tmp/velquist-absolute-entry.txt", "x"}}, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(DataPath("install"));
    std::filesystem::create_directories(DataPath("install"));
    ASSERT_TRUE(WriteTar(DataPath("update.tar"), c.files));
    std::string error;
    int pid = platform::SpawnProcess(helper, {helper, "-update", DataPath("update.tar"), "--installdir",
                                              DataPath("install")}, {}, &error);
    ASSERT_GT(pid, 0) << error;
    int code = -1;
    ASSERT_TRUE(platform::WaitForProcess(pid, 20, &code));
    EXPECT_EQ(code == 0, c.installs) << code;
    EXPECT_EQ(std::filesystem::exists(DataPath("install/" + c.files[0].first)), c.installs);
    EXPECT_FALSE(std::filesystem::exists(DataPath("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/velquist-absolute-entry.txt"));
  }
}

}  // namespace
