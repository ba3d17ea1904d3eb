/*
 * Makes assertion macros fail on purpose and checks what the handler reports. Reports reach
 * RecordingHook, which formats them into HookCalls, and one test reads the log file instead. The
 * settings, hook and log name are process-wide, so SetUp puts them in a known state before each
 * test and TearDown puts the settings back. With auto-ignore on, a failing site reports once, so
 * tests tell sites apart by counting entries.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "support/test_fixture.h"

namespace {

// Cleared in SetUp, so each test counts from zero. It has no lock of its own: a test that fails a
// check on another thread must join that thread before reading it.
std::vector<std::string> HookCalls;

void RecordingHook(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  // Cuts a report longer than 1023 characters instead of overrunning the buffer.
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  HookCalls.push_back(buf);
}

class AssertTest : public VqTest {
 protected:
  // The handler opens its log once per process and keeps it, so every case of the suite names
  // the same file, made once for the suite.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
    // suite_log_ stays empty and SetUp fails the test.
    char folder[] = "/tmp/vq-assert-log-XXXXXX";
    if (mkdtemp(folder)) suite_log_ = std::string(folder) + "/asserts.log";
  }
  static void TearDownTestSuite() {
    if (!suite_log_.empty()) std::filesystem::remove_all(std::filesystem::path(suite_log_).parent_path());
  }
  void SetUp() override {
    VqTest::SetUp();
    HookCalls.clear();
    saved_settings_[0] = AssertsEnabled, saved_settings_[1] = AssertNoDialog, saved_settings_[2] = AssertAutoIgnore;
    AssertsEnabled = 1;
    AssertNoDialog = 1;
    AssertAutoIgnore = 1;
    AssertHook = &RecordingHook;
    ASSERT_FALSE(suite_log_.empty());
    // Hands over a pointer into suite_log_, so that string must not change while the name is set.
    AssertLogFilename = suite_log_.data();
  }
  // The start-up settings stay with this suite: under them a later test's failed checks would be
  // silenced after their first report.
  void TearDown() override {
    AssertHook = nullptr;
    AssertLogFilename = nullptr;
    AssertsEnabled = saved_settings_[0], AssertNoDialog = saved_settings_[1], AssertAutoIgnore = saved_settings_[2];
    VqTest::TearDown();
  }
  int saved_settings_[3] = {};
  static std::string suite_log_;
};

std::string AssertTest::suite_log_;

// Keeps the check in one place, so that two calls fail at the same site.
void FailOnce(int x) { ASSERT(x == 42); }

TEST_F(AssertTest, FirstFailureOfASiteIsReportedOnceWithStartUpSettings) {
  FailOnce(1);
  FailOnce(2);
  ASSERT_EQ(HookCalls.size(), 1u);
  EXPECT_EQ(HookCalls[0].rfind("assert x == 42, File: ", 0), 0u) << HookCalls[0];
  EXPECT_NE(HookCalls[0].find(", Line: "), std::string::npos);
}

TEST_F(AssertTest, MessageFormCarriesTheFormattedMessage) {
  for (int i = 0; i < 2; ++i) ASSERT_MESSAGE(i < 0, "bad State: %d", 7);
  ASSERT_EQ(HookCalls.size(), 1u);
  EXPECT_EQ(HookCalls[0].rfind("assert i < 0, \"bad State: 7\", File: ", 0), 0u) << HookCalls[0];
}

TEST_F(AssertTest, VerifyEvaluatesAndWrapsItsText) {
  int calls = 0;
  auto f = [&] { ++calls; return false; };
  verify(f());
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(HookCalls.size(), 1u);
  EXPECT_EQ(HookCalls[0].rfind("assert  verify( f() ), File: ", 0), 0u) << HookCalls[0];
}

TEST_F(AssertTest, DisabledHandlerDoesNothing) {
  AssertsEnabled = 0;
  ASSERT(1 == 2);
  AssertsEnabled = 1;
  EXPECT_TRUE(HookCalls.empty());
}

TEST_F(AssertTest, SameLineDifferentExpressionsAreSeparateSites) {
  // Six failures at two sites on one line give two reports: one would mean the line alone
  // identifies a site, six that nothing is silenced.
  for (int i = 0; i < 3; ++i) { ASSERT(i == 9); ASSERT(i == 8); }
  EXPECT_EQ(HookCalls.size(), 2u);
}

TEST_F(AssertTest, WithoutAutoIgnoreEveryFailureReports) {
  AssertAutoIgnore = 0;
  for (int i = 0; i < 3; ++i) ASSERT(i == 11);
  EXPECT_EQ(HookCalls.size(), 3u);
}

TEST_F(AssertTest, LogFileGetsOneLinePerReport) {
  // Earlier tests may already have written to the shared log, so just the text added after this
  // point is examined.
  const size_t before = ReadFile(suite_log_).size();
  ASSERT(false && "logged");
  const std::string text = ReadFile(suite_log_).substr(before);
  EXPECT_NE(text.find(" - false && \"logged\", File: "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(AssertTest, SilencedSiteLeavesTheLockFreeForOtherThreads) {
  auto fail = [] { ASSERT(0 > 1); };
  fail();
  // This second failure is the silenced one. If it returned with the handler's lock held, the
  // other thread's failure would block and join would never return.
  fail();
  std::thread other([] { ASSERT(2 > 3); });
  other.join();
  EXPECT_EQ(HookCalls.size(), 2u);
}

}  // namespace
