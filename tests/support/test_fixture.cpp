/*
 * Gives each test a fresh directory under /tmp and gathers the log text written meanwhile in one
 * process-wide string, which TearDown prints to stderr if the test failed. The assert fixture adds
 * a hook that stores each formatted check line in a shared list, from which a test takes the
 * expression texts. Both stores outlive a single test, so SetUp empties them before it installs
 * the writer or the hook. The free functions match text against patterns, run shell commands and
 * find the source and build trees.
 */
#include "support/test_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "base/assert.h"
#include "base/gl/simple_font.h"
#include "base/log.h"

namespace {

// The font configuration that the tests' fonts read is given back once a runner's tests are done,
// as the program gives it back at exit, so that the leak check at the runner's exit finds none of
// it.
class font_configuration_release : public ::testing::Environment {
 public:
  void TearDown() override { ReleaseFontConfiguration(); }
};
::testing::Environment* const FontConfigurationRelease =
    ::testing::AddGlobalTestEnvironment(new font_configuration_release);

std::mutex CaptureLock;
std::string Captured;

void CaptureWriter(const uint8_t* message, size_t size) {
  // The first two bytes of a message are left out of the captured text. A shorter message has to
  // be dropped here, as size - 2 would wrap around to a huge length.
  if (size < 2) return;
  std::lock_guard<std::mutex> hold(CaptureLock);
  Captured.append(reinterpret_cast<const char*>(message + 2), size - 2);
}

}  // namespace

void VqTest::SetUp() {
  char tmpl[] = "/tmp/vqtest-XXXXXX";
  char* dir = mkdtemp(tmpl);
  // A failed assertion leaves SetUp at once, so data_dir_ stays empty and TearDown skips the
  // removal.
  ASSERT_NE(dir, nullptr);
  data_dir_ = dir;
  ClearCapturedLog();
  SetLogPipeWriter(&CaptureWriter);
}

void VqTest::TearDown() {
  // A writer that the test itself put in place of this one is left alone.
  if (GetLogPipeWriter() == &CaptureWriter) SetLogPipeWriter(nullptr);
  if (HasFailure()) {
    std::string log = CapturedLog();
    if (!log.empty()) fprintf(stderr, "---- log of the failed test ----\n%s---- end of log ----\n", log.c_str());
  }
  // With an error code the removal reports a failure instead of throwing, and the result is
  // ignored.
  std::error_code ec;
  if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_, ec);
}

std::string VqTest::CapturedLog() {
  std::lock_guard<std::mutex> hold(CaptureLock);
  return Captured;
}

void VqTest::ClearCapturedLog() {
  std::lock_guard<std::mutex> hold(CaptureLock);
  Captured.clear();
}

bool VqTest::WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still makes the result false.
  out.close();
  return bool(out);
}

// A file that cannot be opened reads as an empty string.
std::string VqTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

void RecordAssert(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  VqAssertTestRecord().push_back(text);
}

}  // namespace

std::vector<std::string>& VqAssertTestRecord() {
  static std::vector<std::string> lines;
  return lines;
}

void VqAssertTest::SetUp() {
  VqTest::SetUp();
  Asserts().clear();
  AssertsEnabled = 1;
  AssertNoDialog = 1;
  AssertAutoIgnore = 0;
  AssertHook = &RecordAssert;
}

void VqAssertTest::TearDown() {
  AssertHook = nullptr;
  VqTest::TearDown();
}

std::vector<std::string>& VqAssertTest::Asserts() { return VqAssertTestRecord(); }

std::vector<std::string> VqAssertTest::TakeAsserts() {
  std::vector<std::string> texts;
  for (const std::string& line : Asserts()) {
    // For "assert a == b, File: x.cpp, Line: 5" the first space is at 6 and ", File: " at 13, so
    // substr(7, 6) gives "a == b".
    const size_t start = line.find(' ') + 1, end = line.find(", File: ");
    texts.push_back(line.substr(start, end - start));
  }
  Asserts().clear();
  return texts;
}

// Walks both texts once and, on a mismatch, goes back to the latest '*' and lets it swallow one
// character more. "ab12" against "*#": the star takes "a", then "ab"; '1' fits '#' but leaves "2"
// over, so the star takes "ab1" and '2' fits.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0;
  size_t star = std::string::npos, resume = 0;
  auto one = [](char pc, char tc) { return pc == '#' ? (tc >= '0' && tc <= '9') : pc == tc; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && one(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

#ifndef VQ_SOURCE_DIR
#define VQ_SOURCE_DIR "."
#endif
#ifndef VQ_BINARY_DIR
#define VQ_BINARY_DIR "."
#endif

std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  int code = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    code = pclose(p);
  }
  // This is the raw value from pclose, not the exit code: a command that exits with 3 gives 768 on
  // Linux.
  if (status) *status = code;
  return out;
}

std::string RunCommandOutput(const std::string& command, int* status) {
  std::string out = CommandOutput(command, status);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string SourceDir() {
  const char* env = getenv("VQ_SOURCE_DIR");
  // A variable that is set but empty counts as not set.
  return env && env[0] ? env : VQ_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* env = getenv("VQ_BINARY_DIR");
  return env && env[0] ? env : VQ_BINARY_DIR;
}
