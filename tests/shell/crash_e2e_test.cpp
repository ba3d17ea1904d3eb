// A child that crashes on purpose must leave exactly one crash report (mode 0600) and end by its
// signal: written by the process itself without a helper, and by velquist-helper with one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ipc.h"
#include "platform/process.h"
#include "shell/crash_handler.h"
#include "shell/defaults.h"
#include "shell/startup.h"
#include "support/test_fixture.h"

namespace fs = std::filesystem;

namespace {

class CrashE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "fast");
  }

  std::vector<fs::path> Reports() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(DataDir()))
      if (e.path().extension() == ".dmp") found.push_back(e.path());
    return found;
  }

  std::string OnlyReport() {
    auto reports = Reports();
    EXPECT_EQ(reports.size(), 1u);
    if (reports.size() != 1) return {};
    EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    return ReadFile(reports[0].string());
  }
};

// connect_later: the handler starts in-process and is given the helper afterwards, as start-up does.
[[noreturn]] void CrashWithHandler(const std::string& folder, int channel, const std::string& log_file, int how,
                                   bool connect_later = false) {
  auto* handler = new CrashHandler(folder, &OnCrashDumpWritten, nullptr, CRASH_HANDLER_ALL, 0,
                                   connect_later ? -1 : channel, CrashCustomInfo, CrashCustomInfoCount);
  if (connect_later) {
    if (handler->IsOutOfProcess()) _exit(43);
    handler->ConnectHelper(channel, 0, CrashCustomInfo, CrashCustomInfoCount);
  }
  if (channel >= 0 && !handler->IsOutOfProcess()) _exit(42);  // the registration failed
  if (!log_file.empty()) handler->SetLogFile(log_file);
  if (how == 0) raise(SIGSEGV);
  // An exception that nothing handles: the test framework would catch one that escaped.
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    std::terminate();
  }
}

TEST_F(CrashE2E, WithoutHelperTheProcessWritesOneReport) {
  const std::string log = DataPath("game.log");
  ASSERT_TRUE(WriteFile(log, "2026/01/01-00:00:00-0: first line\n2026/01/01-00:00:00-7: the last line\n"));
  EXPECT_EXIT(CrashWithHandler(DataDir(), -1, log, 0), ::testing::KilledBySignal(SIGSEGV),
              "Sorry, Velquist Crashed!\nPlease send .*\\.dmp to ");
  std::string report = OnlyReport();
  for (const char* part : {"prod: Velquist\nver: 0,1,2805,0\n", "signal: 11 SIGSEGV", "registers:\n", "backtrace:\n",
                           "memory map:\n", "last log lines:\n", "-7: the last line\n"})
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  // The apology was also appended to nothing else: the log is the handler's to read, not to change.
  EXPECT_EQ(ReadFile(log).find("Sorry"), std::string::npos);
}

TEST_F(CrashE2E, UncaughtExceptionEndsByAbortWithOneReport) {
  EXPECT_EXIT(CrashWithHandler(DataDir(), -1, "", 1), ::testing::KilledBySignal(SIGABRT), "Sorry, Velquist Crashed!");
  std::string report = OnlyReport();
  EXPECT_NE(report.find("signal: 0 terminate"), std::string::npos) << report;
  EXPECT_NE(report.find("reason: uncaught exception: boom\n"), std::string::npos) << report;
}

TEST_F(CrashE2E, WithHelperTheHelperWritesOneReportWithTheLastLogLines) {
  for (const bool connect_later : {false, true}) {
    SCOPED_TRACE(connect_later ? "connected after an in-process start" : "connected at once");
    for (const auto& report : Reports()) fs::remove(report);
    int log_ends[2], crash_ends[2];
    ASSERT_TRUE(platform::CreateMessageChannelPair(log_ends));
    ASSERT_TRUE(platform::CreateMessageChannelPair(crash_ends));
    const std::string helper = BinaryDir() + "/apps/velquist-helper";
    std::string error;
    int pid = platform::SpawnProcess(helper,
                                     {helper, "-crashserver", "1", "game", "--logfd", "3", "--crashfd", "4",
                                      "--dumpdir", DataDir()},
                                     {log_ends[1], crash_ends[1]}, &error);
    ASSERT_GT(pid, 0) << error;
    platform::CloseChannel(log_ends[1]);
    platform::CloseChannel(crash_ends[1]);

    char greeting[64];
    ASSERT_GT(platform::ReceiveMessageOn(log_ends[0], greeting, sizeof greeting, 5000), 0);
    const std::string log = DataPath("game.log");
    ASSERT_TRUE(WriteFile(log, ""));
    for (std::string text : {log, std::string("12:00-0: before the crash\n")}) {
      std::string message(2, '\0');
      message[0] = char(text.size() & 0xFF);
      message[1] = char(text.size() >> 8);
      message += text;
      ASSERT_TRUE(platform::SendMessageOn(log_ends[0], message.data(), message.size()));
    }

    EXPECT_EXIT(CrashWithHandler(DataDir(), crash_ends[0], "", 0, connect_later),
                ::testing::KilledBySignal(SIGSEGV),
                "Sorry, Velquist Crashed!\nPlease send " + DataDir() + "/.*\\.dmp to ");
    std::string report = OnlyReport();
    EXPECT_NE(report.find("signal: 11 SIGSEGV"), std::string::npos) << report;
    EXPECT_NE(report.find("prod: Velquist\n"), std::string::npos) << report;
    EXPECT_NE(report.find("last log lines:\n12:00-0: before the crash\n"), std::string::npos) << report;

    platform::CloseChannel(log_ends[0]);
    platform::CloseChannel(crash_ends[0]);
    int code = -1;
    EXPECT_TRUE(platform::WaitForProcess(pid, 10, &code));
    EXPECT_EQ(code, 0);
    EXPECT_NE(ReadFile(log).find("before the crash\n"), std::string::npos);
    EXPECT_NE(ReadFile(log).find("velquist-helper: crash report written to"), std::string::npos);
  }
}

// What runs after the entry has returned (static destructors, the leak report's abort) finds the
// crash handler gone: an abort then ends the process by its signal with no report and no call into
// the start-up state that is being torn down. And a handler that is destroyed gives the default
// crash path back.
TEST_F(CrashE2E, AfterTheEntryReturnsAnAbortTakesTheDefaultPath) {
  auto run_then_abort = [this] {
    std::string data = DataDir();
    char arg0[] = "velquist", arg1[] = "--datadir", arg3[] = "--glext";
    char* argv[] = {arg0, arg1, data.data(), arg3, nullptr};
    if (VelquistMain(4, argv, startup_services()) != 0) _exit(3);
    if (exceptionhandler) _exit(4);
    abort();
  };
  EXPECT_EXIT(run_then_abort(), ::testing::KilledBySignal(SIGABRT), ::testing::Not(::testing::HasSubstr("Sorry")));
  for (const auto& e : fs::recursive_directory_iterator(DataDir())) EXPECT_NE(e.path().extension(), ".dmp") << e.path();

  auto handler_then_abort = [this] {
    delete new CrashHandler(DataDir(), &OnCrashDumpWritten, nullptr, CRASH_HANDLER_ALL, 0, -1, CrashCustomInfo,
                            CrashCustomInfoCount);
    abort();
  };
  EXPECT_EXIT(handler_then_abort(), ::testing::KilledBySignal(SIGABRT), ::testing::Not(::testing::HasSubstr("Sorry")));
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
