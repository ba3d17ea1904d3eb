#include <algorithm>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "support/test_fixture.h"

namespace {

std::vector<std::string> HookCalls;

void RecordingHook(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  HookCalls.push_back(buf);
}

class AssertTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    HookCalls.clear();
    AssertsEnabled = 1;
    AssertNoDialog = 1;
    AssertAutoIgnore = 1;
    AssertHook = &RecordingHook;
    log_path_ = DataPath("asserts.log");
    AssertLogFilename = log_path_.data();
  }
  void TearDown() override {
    AssertHook = nullptr;
    AssertLogFilename = nullptr;
    VqTest::TearDown();
  }
  std::string log_path_;
};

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
  for (int i = 0; i < 3; ++i) { ASSERT(i == 9); ASSERT(i == 8); }
  EXPECT_EQ(HookCalls.size(), 2u);
}

TEST_F(AssertTest, WithoutAutoIgnoreEveryFailureReports) {
  AssertAutoIgnore = 0;
  for (int i = 0; i < 3; ++i) ASSERT(i == 11);
  EXPECT_EQ(HookCalls.size(), 3u);
}

TEST_F(AssertTest, LogFileGetsOneLinePerReport) {
  ASSERT(false && "logged");
  std::string text = ReadFile(log_path_);
  EXPECT_NE(text.find(" - false && \"logged\", File: "), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(AssertTest, SilencedSiteLeavesTheLockFreeForOtherThreads) {
  auto fail = [] { ASSERT(0 > 1); };
  fail();
  fail();
  std::thread other([] { ASSERT(2 > 3); });
  other.join();
  EXPECT_EQ(HookCalls.size(), 2u);
}

}  // namespace
