// Files written whole or not at all: what a failed or refused write leaves behind (the kills
// themselves are save_killed_e2e_test.cpp's).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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

// A writer of its own: a child process that makes the temporary of `path` under its own pid, says so
// on the pipe and then waits, holding the save open, until it is killed.
pid_t StartWriter(const std::string& path, std::string* temporary) {
  char name[4096];
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls in the child of a threaded test.
    close(ready[0]);
    if (!platform::FormatTemporaryName(path.c_str(), long(getpid()), name, sizeof name)) _exit(2);
    const int fd = platform::CreateTemporaryDescriptor(name);
    if (fd < 0 || write(fd, "half", 4) != 4 || write(ready[1], "y", 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool made = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (pid > 0 && !made) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  if (pid > 0) *temporary = path + "." + std::to_string(pid) + ".tmp";
  return pid;
}

// The start-up sweep against the writer each temporary names: a live writer keeps its temporary;
// one that was killed leaves it to the sweep, also while it is still a zombie its parent has not
// reaped yet (a start within a second of the kill meets that); and a process that took the pid
// over only after the temporary was last written is not its writer.
TEST_F(DurableFileTest, TheSweepRemovesOnlyTemporariesNoLiveWriterHolds) {
  const std::string path = DataPath("VelquistJournal-1.journal");
  std::string temporary;
  const pid_t writer = StartWriter(path, &temporary);
  ASSERT_GT(writer, 0);
  EXPECT_EQ(platform::RemoveStaleTemporaries(path.c_str()), 0);
  EXPECT_EQ(ReadFile(temporary), "half") << "the live writer's temporary went";

  ASSERT_EQ(kill(writer, SIGKILL), 0);
  // Dead but not reaped: the pid still names a process, a zombie.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(writer), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(platform::RemoveStaleTemporaries(path.c_str()), 1) << "a zombie's temporary was kept";
  EXPECT_FALSE(fs::exists(temporary));
  ASSERT_EQ(waitpid(writer, nullptr, 0), writer);

  // A pid taken over: the live process started an hour after the temporary was last written.
  const pid_t other = StartWriter(DataPath("other"), &temporary);
  ASSERT_GT(other, 0);
  const std::string old_save = path + "." + std::to_string(other) + ".tmp";
  ASSERT_TRUE(WriteFile(old_save, "killed long ago"));
  const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, old_save.c_str(), hour_ago, 0), 0);
  EXPECT_EQ(platform::RemoveStaleTemporaries(path.c_str()), 1);
  EXPECT_FALSE(fs::exists(old_save)) << "an old temporary whose pid was taken over stayed";
  // Its own save, written after it started, stays.
  EXPECT_EQ(platform::RemoveStaleTemporaries(DataPath("other").c_str()), 0);
  EXPECT_EQ(ReadFile(temporary), "half");
  kill(other, SIGKILL);
  EXPECT_EQ(waitpid(other, nullptr, 0), other);
}

}  // namespace
