/*
 * Checks where a log line goes, to the log file and to a pipe writer, and how failed assertions
 * reach the log and a report sender. Recording functions stand in for the pipe and the sender and
 * collect what they get in globals that the fixture empties before each test. The file tests open
 * a log under a stamp, write lines, close it and then read it back through LogOutputFilename.
 * Asserts, hooks and the frame counter are process-wide, so whoever changes them has to set them
 * back.
 */
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "support/test_fixture.h"

namespace {

// A global because the writer is a plain function pointer, which can carry no state of its own.
std::vector<std::vector<uint8_t>> PipeMessages;
// Copies the bytes, so the checks do not depend on the caller's buffer after the call.
void RecordPipe(const uint8_t* message, size_t size) { PipeMessages.emplace_back(message, message + size); }

std::vector<std::string> Reports;
void RecordReport(const char* text) { Reports.push_back(text); }

class ShellLog : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    PipeMessages.clear();
    Reports.clear();
    saved_no_dialog_ = AssertNoDialog;
    saved_auto_ignore_ = AssertAutoIgnore;
  }
  // Closes the log even when a test stopped early at a failed ASSERT, so CloseLog also runs after
  // tests that already closed it. The hook and sender are cleared so that later tests do not
  // report into these recorders.
  void TearDown() override {
    CloseLog();
    SetAssertReportSender(nullptr);
    AssertHook = nullptr;
    AssertNoDialog = saved_no_dialog_;
    AssertAutoIgnore = saved_auto_ignore_;
    VqTest::TearDown();
  }
  int saved_no_dialog_ = 0, saved_auto_ignore_ = 0;
};

TEST_F(ShellLog, FileNameAndFirstLine) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20240102-03-04-05"));
  EXPECT_EQ(LogOutputFilename, DataDir() + "/Velquist-v0.1.2805.0-20240102-03-04-05.log");
  LogPrintf(0, "Velquist %s\n", "v0.1.2805.0");
  LogPrintf(0, "second %d\n", 2);
  CloseLog();
  const std::string text = ReadFile(LogOutputFilename);
  // Each # stands where a digit of the date or time falls. The number after the last dash is the
  // frame, here 0.
  EXPECT_TRUE(MatchesPattern(text, "####/##/##-##:##:##-0: Velquist v0.1.2805.0\n"
                                   "####/##/##-##:##:##-0: second 2\n"))
      << text;
}

TEST_F(ShellLog, ReopeningAppends) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "stamp"));
  LogPrintf(0, "one\n");
  CloseLog();
  ASSERT_TRUE(OpenLogFile(DataDir(), "stamp"));
  LogPrintf(0, "two\n");
  CloseLog();
  const std::string text = ReadFile(LogOutputFilename);
  EXPECT_NE(text.find("one\n"), std::string::npos);
  EXPECT_NE(text.find("two\n"), std::string::npos);
}

TEST_F(ShellLog, UnopenableFileLeavesOnlyThePipe) {
  AssertsEnabled = 0;  // the failed check is expected
  EXPECT_FALSE(OpenLogFile(DataPath("no/such/folder"), "stamp"));
  AssertsEnabled = 1;
  EXPECT_EQ(GetLogOutput(), nullptr);
  LogPrintf(0, "still logged\n");
  EXPECT_NE(CapturedLog().find("still logged\n"), std::string::npos);
}

// A link planted at the log's name (the name is predictable) is refused, not appended through.
TEST_F(ShellLog, PlantedLinkAtTheLogNameIsNotFollowed) {
  const std::string victim = DataPath("victim.txt");
  ASSERT_TRUE(WriteFile(victim, "precious"));
  // MakeLogFileName gets the same folder and stamp as OpenLogFile below, so the link sits exactly
  // where the log would go.
  std::filesystem::create_symlink(victim, MakeLogFileName(DataDir(), "linked"));
  EXPECT_FALSE(OpenLogFile(DataDir(), "linked"));
  LogPrintf(0, "not into the victim\n");
  CloseLog();
  EXPECT_EQ(ReadFile(victim), "precious");
  // The log file the game makes is private.
  ASSERT_TRUE(OpenLogFile(DataDir(), "own"));
  CloseLog();
  // An exact comparison: one permission bit for the group or others would fail it.
  EXPECT_EQ(std::filesystem::status(LogOutputFilename).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ShellLog, LongLineIsCutForThePipeButWholeInTheFile) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "long"));
  SetLogPipeWriter(&RecordPipe);
  const std::string line(2000, 'x');
  LogPrintf(0, "%s\n", line.c_str());
  ASSERT_EQ(PipeMessages.size(), 1u);
  const std::vector<uint8_t>& m = PipeMessages[0];
  // The first two bytes hold the text's length, low byte first: 1021 is 0x03FD, sent as FD 03. The
  // length leaves out these two bytes, so the whole message is 1023 bytes.
  const unsigned length = m[0] | m[1] << 8;
  EXPECT_EQ(length, 1021u);
  EXPECT_EQ(m.size(), 2u + 1021u);
  const std::string piped(m.begin() + 2, m.end());
  EXPECT_TRUE(MatchesPattern(piped, "####/##/##-##:##:##-0: x*")) << piped.substr(0, 40);
  // After the prefix there is nothing but x, so the cut took the line's newline as well.
  EXPECT_EQ(piped.find_first_not_of('x', piped.find(": ") + 2), std::string::npos);
  CloseLog();
  const std::string text = ReadFile(LogOutputFilename);
  EXPECT_NE(text.find(line + "\n"), std::string::npos);
}

TEST_F(ShellLog, ShortLinePipeMessageCarriesItsExactLength) {
  FrameCount = 17;
  SetLogPipeWriter(&RecordPipe);
  LogPrintf(0, "hello %s\n", "pipe");
  // Put back at once, since other tests expect frame 0 in their prefix.
  FrameCount = 0;
  ASSERT_EQ(PipeMessages.size(), 1u);
  const std::vector<uint8_t>& m = PipeMessages[0];
  const std::string text(m.begin() + 2, m.end());
  EXPECT_EQ(size_t(m[0] | m[1] << 8), text.size());
  EXPECT_TRUE(MatchesPattern(text, "*-17: hello pipe\n")) << text;
}

// A line written later than it was made (one that waited for a thread that may write) shows, in
// the file and on the pipe alike, the time and the frame it was made in; a line made now, now.
TEST_F(ShellLog, ALineWrittenLaterShowsWhenItWasMade) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "made"));
  SetLogPipeWriter(&RecordPipe);
  FrameCount = 90;
  tm when = {};
  // tm counts years from 1900 and months from 0, so month 2 is March.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 4;
  when.tm_hour = 5;
  when.tm_min = 6;
  when.tm_sec = 7;
  // Lets mktime work out daylight saving for that date, so the hour stays 5 in any time zone.
  when.tm_isdst = -1;
  // Frame 12 comes with the line and must win over the current FrameCount of 90, which the next
  // line shows.
  LogPrintfAt({int64_t(mktime(&when)), 12}, 0, "made %s\n", "earlier");
  LogPrintf(0, "made now\n");
  FrameCount = 0;
  CloseLog();
  std::string piped;
  // Skips each message's two length bytes, so the joined text can be held against the same pattern
  // as the file.
  for (const std::vector<uint8_t>& m : PipeMessages) piped.append(m.begin() + 2, m.end());
  for (const std::string& text : {ReadFile(LogOutputFilename), piped})
    EXPECT_TRUE(MatchesPattern(text, "2024/03/04-05:06:07-12: made earlier\n####/##/##-##:##:##-90: made now\n")) << text;
}

TEST_F(ShellLog, FirstPipeMessageCarriesTheFileName) {
  const std::string name(57, 'n');
  const std::vector<uint8_t> m = MakeLogPipeFirstMessage(name);
  ASSERT_EQ(m.size(), 59u);
  // 57 is 0x39, so the length bytes are 39 00, and 2 + 57 gives the 59 bytes above.
  EXPECT_EQ(m[0], 0x39);
  EXPECT_EQ(m[1], 0x00);
  EXPECT_EQ(std::string(m.begin() + 2, m.end()), name);
  // 65535 is the largest length two bytes can hold. One more gives an empty message and a failed
  // check, hence the asserts turned off below.
  EXPECT_EQ(MakeLogPipeFirstMessage(std::string(65535, 'n')).size(), 65537u);
  AssertsEnabled = 0;
  EXPECT_TRUE(MakeLogPipeFirstMessage(std::string(65536, 'n')).empty());
  AssertsEnabled = 1;
}

TEST_F(ShellLog, AssertionsAreLoggedAndReportedFromTheMainThreadOnly) {
  // Makes the calling thread the one whose assertions are reported.
  SetMainThread();
  SetAssertReportSender(&RecordReport);
  AssertHook = &AssertLogHook;
  AssertNoDialog = 1;
  // Lets the test run on past its deliberately failed assertions.
  AssertAutoIgnore = 1;
  const std::string long_message(400, 'm');
  ASSERT_MESSAGE(1 > 2, "value %d", 5);
  ASSERT_MESSAGE(2 > 3, "%s", long_message.c_str());
  ASSERT_MESSAGE(4 > 5, "File: %s", "/a/b");
  std::thread other([] { ASSERT(3 > 4); });
  other.join();

  // Four assertions failed but three reports came: the one from the other thread is only logged.
  ASSERT_EQ(Reports.size(), 3u);
  // The source folder is not sent, only the file's name.
  EXPECT_TRUE(MatchesPattern(Reports[0], "assert 1 > 2, \"value 5\", File: log_test.cpp, Line: #*\n"))
      << Reports[0];
  // The 400-character message is cut to a report of 255, and even the cut report shows no part of
  // the source path.
  EXPECT_EQ(Reports[1].size(), 255u);
  EXPECT_EQ(Reports[1].find('/'), std::string::npos);
  // A path inside the message itself is kept, even after the text "File: "; just the source file's
  // own path is shortened.
  EXPECT_TRUE(MatchesPattern(Reports[2], "assert 4 > 5, \"File: /a/b\", File: log_test.cpp, Line: #*\n"))
      << Reports[2];
  const std::string log = CapturedLog();
  // The log keeps the folder (however the build named the file).
  EXPECT_NE(log.find("assert 1 > 2, \"value 5\", File: "), std::string::npos) << log;
  EXPECT_NE(log.find("tests/shell/log_test.cpp, Line: "), std::string::npos) << log;
  EXPECT_NE(log.find("assert 3 > 4, File: "), std::string::npos) << log;
}

}  // namespace
