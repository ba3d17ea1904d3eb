/*
 * Checks that a watch on a disk file raises a bool owned by the caller when that file changes.
 * Each test writes files into the fixture's data folder, passes a flag to WatchFile, changes files
 * and then polls the flag, because it is set from another thread. To show that a flag stays down,
 * a test waits for a second watched file of the same folder that is written later, so no fixed
 * delay is needed. The flag is shared between the test and the watcher, so it has to outlive its
 * watch.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "base/file_watcher.h"
#include "base/fileutils.h"
#include "package_writer.h"
#include "support/test_fixture.h"

namespace {

class FileWatcherTest : public VqTest {
 protected:
  // A failed ASSERT leaves the test body before its UnwatchFile calls, so the watcher is shut down
  // here as well.
  void TearDown() override {
    ShutdownFileWatcher();
    VqTest::TearDown();
  }
  // Notifications arrive on another thread; waits for the flag (bounded, never a speed check).
  static bool WaitFor(const volatile bool* flag) {
    // 500 steps of 10 ms give up after about five seconds; a raised flag ends the wait at the next
    // step.
    for (int i = 0; i < 500 && !*flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return *flag;
  }
};

TEST_F(FileWatcherTest, WritingTheFileSetsTheCallersFlagAndOtherFilesDoNot) {
  const std::string mesh = DataPath("mesh.obj"), other = DataPath("other.obj"), sentinel = DataPath("sentinel.obj");
  for (const std::string& p : {mesh, other, sentinel}) ASSERT_TRUE(WriteFile(p, "v 0 0 0\n"));
  // Starts as true so that the check after WatchFile shows the call itself clearing the flag.
  bool mesh_changed = true, sentinel_changed = false;
  file_watch* w = WatchFile(mesh.c_str(), &mesh_changed);
  file_watch* s = WatchFile(sentinel.c_str(), &sentinel_changed);
  ASSERT_TRUE(w && s);
  EXPECT_FALSE(mesh_changed);

  // Another file of the folder, then the sentinel: once the sentinel is seen, so was the other.
  ASSERT_TRUE(WriteFile(other, "v 1 1 1\n"));
  ASSERT_TRUE(WriteFile(sentinel, "v 1 1 1\n"));
  ASSERT_TRUE(WaitFor(&sentinel_changed));
  EXPECT_FALSE(mesh_changed);
  EXPECT_FALSE(FileWatchChanged(w));

  ASSERT_TRUE(WriteFile(mesh, "v 2 2 2\n"));
  EXPECT_TRUE(WaitFor(&mesh_changed));
  EXPECT_TRUE(FileWatchChanged(w));
  // FileWatchChanged follows the caller's bool, so clearing the bool directly also resets the
  // watch.
  mesh_changed = false;
  EXPECT_FALSE(FileWatchChanged(w));

  // An editor's save: a new file renamed over the old one.
  ASSERT_TRUE(WriteFile(DataPath("mesh.obj.tmp"), "v 3 3 3\n"));
  // The flag is still down from the reset above, so only the rename can raise it: the watch has to
  // survive its file being replaced.
  std::filesystem::rename(DataPath("mesh.obj.tmp"), mesh);
  EXPECT_TRUE(WaitFor(&mesh_changed));

  // Works in the other direction too: the call writes through to the caller's bool.
  SetFileWatchChanged(w, false);
  EXPECT_FALSE(mesh_changed);
  UnwatchFile(w);
  UnwatchFile(s);
}

TEST_F(FileWatcherTest, ANameDifferingOnlyInLetterCaseCounts) {
  ASSERT_TRUE(WriteFile(DataPath("Tray.obj"), "x"));
  bool changed = false;
  file_watch* w = WatchFile(DataPath("Tray.obj").c_str(), &changed);
  ASSERT_NE(w, nullptr);
  // Where the disk keeps letter case this creates a second file and leaves Tray.obj untouched, yet
  // the watch must fire.
  ASSERT_TRUE(WriteFile(DataPath("TRAY.OBJ"), "y"));
  EXPECT_TRUE(WaitFor(&changed));
  UnwatchFile(w);
}

TEST_F(FileWatcherTest, AfterUnwatchChangesReachNobody) {
  ASSERT_TRUE(WriteFile(DataPath("a.obj"), "a"));
  ASSERT_TRUE(WriteFile(DataPath("b.obj"), "b"));
  bool a_changed = false, b_changed = false;
  file_watch* a = WatchFile(DataPath("a.obj").c_str(), &a_changed);
  file_watch* b = WatchFile(DataPath("b.obj").c_str(), &b_changed);
  ASSERT_TRUE(a && b);
  UnwatchFile(a);
  ASSERT_TRUE(WriteFile(DataPath("a.obj"), "a2"));
  ASSERT_TRUE(WriteFile(DataPath("b.obj"), "b2"));
  ASSERT_TRUE(WaitFor(&b_changed));  // b shares a's folder, so a's change was seen too
  EXPECT_FALSE(a_changed);
  UnwatchFile(b);
  // A null watch is accepted and ignored.
  UnwatchFile(nullptr);
}

TEST_F(FileWatcherTest, OnlyDiskFilesCanBeWatched) {
  ASSERT_TRUE(std::filesystem::create_directories(DataPath("folder")));
  bool changed = true;
  EXPECT_EQ(WatchFile(DataPath("missing.obj").c_str(), &changed), nullptr);
  EXPECT_EQ(WatchFile(DataPath("folder").c_str(), &changed), nullptr);
  // A file that exists only inside a registered package has nothing on the disk to watch.
  ASSERT_TRUE(WritePackage(DataPath("content.kx"), {{"content/only/in/a/package.obj", "v 0 0 0\n"}}));
  ASSERT_TRUE(RegisterPackage(DataPath("content.kx").c_str()));
  SetContentRoot(DataDir().c_str());
  // Shows that the content lookup does find the name, so the null watch that follows comes from
  // the file not being on the disk.
  EXPECT_TRUE(IsFile("content/only/in/a/package.obj"));
  EXPECT_EQ(WatchFile("content/only/in/a/package.obj", &changed), nullptr);
  SetContentRoot(nullptr);
  UnregisterPackages();
  // A null watch reads as unchanged.
  EXPECT_FALSE(FileWatchChanged(nullptr));
}

TEST_F(FileWatcherTest, RelativeNamesAreWatchedUnderTheContentRoot) {
  ASSERT_TRUE(WriteFile(DataPath("rel.obj"), "x"));
  SetContentRoot(DataDir().c_str());
  bool changed = false;
  file_watch* w = WatchFile("rel.obj", &changed);
  // Resetting the root before the write shows that the name was resolved when WatchFile ran and
  // does not depend on the root afterwards.
  SetContentRoot(nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WriteFile(DataPath("rel.obj"), "y"));
  EXPECT_TRUE(WaitFor(&changed));
  UnwatchFile(w);
}

}  // namespace
