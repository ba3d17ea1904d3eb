// Files written whole or not at all: what a failed or refused write leaves behind (the kills
// themselves are save_killed_e2e_test.cpp's).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/crash.h"
#include "platform/durable_file.h"
#include "support/test_fixture.h"

namespace fs = std::filesystem;

namespace {

class DurableFileTest : public VqTest {
 protected:
  // The names in the data folder, sorted.
  std::string Names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(DataDir())) names.insert(e.path().filename().string());
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
  }
};

TEST_F(DurableFileTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string path = DataPath("picture.png");
  ASSERT_TRUE(WriteFile(path, "old"));
  EXPECT_FALSE(platform::WriteFileDurably(path.c_str(), [](FILE* f) { return fputs("half", f) >= 0 && false; }));
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(Names(), "picture.png ");
  EXPECT_TRUE(platform::WriteFileDurably(path.c_str(), [](FILE* f) { return fputs("new", f) >= 0; }));
  EXPECT_EQ(ReadFile(path), "new");
  EXPECT_EQ(Names(), "picture.png ");
}

// A crash report goes only to a free name; its temporary carries the name the start-up sweep
// matches ("<report>.<pid>.tmp").
TEST_F(DurableFileTest, ACrashReportNeverReplacesAFileAndItsTemporaryIsNamedForTheSweep) {
  char name[64];
  ASSERT_TRUE(platform::FormatTemporaryName("/a/b.dmp", 4321, name, sizeof name));
  EXPECT_STREQ(name, "/a/b.dmp.4321.tmp");
  EXPECT_FALSE(platform::FormatTemporaryName("/a/b.dmp", 4321, name, 17));
  EXPECT_TRUE(platform::FormatTemporaryName("/a/b.dmp", 4321, name, 18));

  const std::string report = DataPath("id.dmp");
  ASSERT_TRUE(WriteFile(report, "the first report"));
  platform::crash_report_parts parts;
  parts.header = "prod: Velquist\n";
  EXPECT_FALSE(platform::WriteCrashReport(report.c_str(), parts));
  EXPECT_EQ(ReadFile(report), "the first report");
  EXPECT_EQ(Names(), "id.dmp ");

  const std::string other = DataPath("other.dmp");
  EXPECT_TRUE(platform::WriteCrashReport(other.c_str(), parts));
  EXPECT_EQ(ReadFile(other).rfind("Velquist crash report\nprod: Velquist\n", 0), 0u);
  EXPECT_EQ(Names(), "id.dmp other.dmp ");

  // The move itself: a taken name stays as it was, and so does the file that was to go there.
  const std::string from = DataPath("from");
  ASSERT_TRUE(WriteFile(from, "new"));
  errno = 0;
  EXPECT_FALSE(platform::MoveToFreeNameDurably(from.c_str(), report.c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(report), "the first report");
  EXPECT_EQ(ReadFile(from), "new");
}

}  // namespace
