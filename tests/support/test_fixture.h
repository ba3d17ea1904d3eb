// The common test fixture: each test gets its own temporary data directory, and the log lines
// written during the test are captured and printed only when the test fails.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class VqTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's private directory, removed after the test.
  const std::string& DataDir() const { return data_dir_; }
  // Path of a file inside it.
  std::string DataPath(const std::string& name) const { return data_dir_ + "/" + name; }
  // The captured log text so far.
  static std::string CapturedLog();
  static void ClearCapturedLog();

  // Whole-file helpers for tests that use real files.
  static bool WriteFile(const std::string& path, const std::string& bytes);
  static std::string ReadFile(const std::string& path);

 private:
  std::string data_dir_;
};

// The fixture for code whose checks are part of what is tested: every failed check is reported
// (no dialog, no silencing) and recorded as the hook's line.
class VqAssertTest : public VqTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The hook's lines ("assert <expression>, File: ..., Line: ...") since the last clear.
  static std::vector<std::string>& Asserts();
  // The expression texts of the checks raised since the last call; clears the record.
  static std::vector<std::string> TakeAsserts();
};

std::vector<std::string>& VqAssertTestRecord();

// Whole-text match against a pattern in which '#' stands for one digit and '*' for any run of
// characters (none included); every other character stands for itself.
bool MatchesPattern(const std::string& text, const std::string& pattern);

// Runs a shell command: all it wrote on its standard output, and its wait status in *status when
// asked (-1 when it could not run).
std::string CommandOutput(const std::string& command, int* status = nullptr);
// The same without the trailing blanks and newlines.
std::string RunCommandOutput(const std::string& command, int* status = nullptr);

// Where the source tree and the build tree are (for fixtures and built programs).
std::string SourceDir();
std::string BinaryDir();
