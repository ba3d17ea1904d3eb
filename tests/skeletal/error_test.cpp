/*
 * Checks the process-wide record of the last error: its starting state, the text for each code,
 * and how a new error replaces the old one. Because the record is shared, tests set it themselves
 * before reading it, and the starting state is captured separately.
 */
#include <gtest/gtest.h>

#include "skeletal/error.h"

namespace {

// Taken before any test can record an error: the state as the process starts.
struct StartState {
  int code = RigError::getLastErrorCode();
  int line = RigError::getLastErrorLine();
  std::string file = RigError::getLastErrorFile();
};
// Constructed at namespace scope, so its initialisers run during start-up rather than inside a
// test, whose order could vary.
const StartState kStart;

TEST(RigError, StartsWithNoError) {
  EXPECT_EQ(kStart.code, RigError::OK);
  EXPECT_EQ(kStart.line, -1);
  EXPECT_EQ(kStart.file, "");
}

TEST(RigError, DescriptionsAndUnknownCodes) {
  // 23 is the highest code with its own text; codes beyond it and negative ones share the
  // fallback.
  struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error found"},
      {2, "Invalid handle as argument"},
      {5, "Invalid file format"},
      {19, "Memory buffer is null"},
      {23, "The group index you speficied is not within the count specified when the mixer was created"},
      {24, "Unknown error"},
      {100, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(RigError::getErrorDescription(c.code), c.text) << c.code;
}

TEST(RigError, CodesAboveTheTableBecomeInternal) {
  // The code is changed when stored: 57 reads back as INTERNAL, while 23, the last known one, is
  // kept.
  RigError::setLastError(57, "x.cpp", 3);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INTERNAL);
  EXPECT_EQ(RigError::getLastErrorDescription(), "Internal error");
  RigError::setLastError(23, "x.cpp", 3);
  EXPECT_EQ(RigError::getLastErrorCode(), 23);
}

TEST(RigError, NewestErrorReplacesAllFieldsAndPrints) {
  RigError::setLastError(RigError::INVALID_HANDLE, "/src/skeletal/coremodel.cpp", 10, "first");
  RigError::setLastError(RigError::FILE_NOT_FOUND, "/src/skeletal/loader.cpp", 42, "a.csf");
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_NOT_FOUND);
  // The directories are dropped and "./" is put in front of the bare file name.
  EXPECT_EQ(RigError::getLastErrorFile(), "./loader.cpp");
  EXPECT_EQ(RigError::getLastErrorLine(), 42);
  EXPECT_EQ(RigError::getLastErrorText(), "a.csf");
  testing::internal::CaptureStdout();
  RigError::printLastError();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rig : File not found 'a.csf' in ./loader.cpp(42)\n");

  // Leaving out the text argument must clear "a.csf", so the printed line below has no quoted
  // part. The empty file name leaves just the line number in brackets.
  RigError::setLastError(RigError::OK, "", -1);
  testing::internal::CaptureStdout();
  RigError::printLastError();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "rig : No error found in (-1)\n");
}

}  // namespace
