// The log through the helper: lines reach the file by way of the helper, and when the helper dies
// the rest of the log lands in the game's own file instead of being lost.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include <string>

#include "base/log.h"
#include "platform/process.h"
#include "shell/helper_process.h"
#include "shell/log.h"
#include "support/test_fixture.h"

namespace {

class HelperE2E : public VqTest {};

TEST_F(HelperE2E, DeadHelperSendsTheRestOfTheLogToTheOwnFile) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-00"));
  const std::string file = LogOutputFilename;
  ASSERT_TRUE(LaunchHelperProcess(DataDir(), BinaryDir() + "/apps/velquist-helper"));
  ASSERT_TRUE(ConnectLogPipe(file));
  EXPECT_EQ(GetLogOutput(), nullptr);  // the helper writes the file now
  LogPrintf(0, "through the helper\n");
  // A termination request lets the helper write what it was sent before it goes.
  platform::TerminateProcess(HelperProcess);
  int code = 0;
  ASSERT_TRUE(platform::WaitForProcess(HelperProcess, 10, &code));
  LogPrintf(0, "after the helper died\n");
  LogPrintf(0, "and one more\n");
  EXPECT_FALSE(LogPipeConnected());

  CloseLogPipe();
  CloseLog();
  const std::string log = ReadFile(file);
  for (const char* line : {"...connected.\n", "through the helper\n", "after the helper died\n", "and one more\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("through the helper"), log.find("after the helper died"));
}

// A helper that dies while the game runs is collected, not left as a zombie for the game's life.
TEST_F(HelperE2E, DeadHelperIsReaped) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-02"));
  ASSERT_TRUE(LaunchHelperProcess(DataDir(), BinaryDir() + "/apps/velquist-helper"));
  ASSERT_TRUE(ConnectLogPipe(LogOutputFilename));
  const int pid = HelperProcess;
  EXPECT_FALSE(ReapHelperProcess());  // running: nothing to collect, and no wait
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  bool reaped = false;
  for (int i = 0; i < 1000 && !reaped; ++i) {
    reaped = ReapHelperProcess();
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(reaped);
  EXPECT_EQ(HelperProcess, -1);
  EXPECT_EQ(kill(pid, 0), -1);  // a zombie would still answer
  EXPECT_EQ(errno, ESRCH);
  LogPrintf(0, "after the helper died\n");
  CloseLogPipe();
  CloseLog();
  const std::string log = ReadFile(LogOutputFilename);
  EXPECT_NE(log.find("ended with code 137\n"), std::string::npos) << log;
}

TEST_F(HelperE2E, NoHelperMeansNoWaitAndTheOwnFile) {
  ASSERT_TRUE(OpenLogFile(DataDir(), "20260101-00-00-01"));
  EXPECT_FALSE(LaunchHelperProcess(DataDir(), DataPath("no-such-helper")));
  EXPECT_FALSE(ConnectLogPipe(LogOutputFilename));
  EXPECT_NE(GetLogOutput(), nullptr);
  CloseLog();
  EXPECT_NE(ReadFile(LogOutputFilename).find("...failed to connect to log helper.\n"), std::string::npos);
}

}  // namespace

namespace {

struct tar_entry {
  tar_entry(std::string n, std::string d, std::string l = "") : name(std::move(n)), data(std::move(d)), link(std::move(l)) {}
  std::string name, data;
  std::string link;  // a symbolic link to this when not empty
};

bool WriteTar(const std::string& path, const std::vector<tar_entry>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  for (const auto& f : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, f.name.c_str());
    archive_entry_set_filetype(e, f.link.empty() ? AE_IFREG : AE_IFLNK);
    if (!f.link.empty()) archive_entry_set_symlink(e, f.link.c_str());
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(f.link.empty() ? f.data.size() : 0));
    archive_write_header(a, e);
    if (f.link.empty()) archive_write_data(a, f.data.data(), f.data.size());
    archive_entry_free(e);
  }
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

// The helper installs only signed archives: each archive is signed with a throw-away key pair kept
// beside it, and the install folder holds that key's public half, where the helper looks for it.
int RunUpdate(const std::string& archive, const std::string& folder) {
  const std::string helper = BinaryDir() + "/apps/velquist-helper";
  const std::string script = SourceDir() + "/scripts/sign-update";
  const std::string keys = std::filesystem::path(archive).parent_path().string() + "/update-keys";
  if (!std::filesystem::exists(keys) &&
      system((script + " keygen '" + keys + "' '" + keys + "/key.h' >/dev/null").c_str()) != 0)
    return -3;
  if (system((script + " sign '" + keys + "' '" + archive + "' >/dev/null").c_str()) != 0) return -3;
  std::error_code ec;
  std::filesystem::copy_file(keys + "/update-release.pub", folder + "/update-key.pub",
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || chmod((folder + "/update-key.pub").c_str(), 0644) != 0) return -3;
  std::string error;
  int pid = platform::SpawnProcess(helper, {helper, "-update", archive, "--installdir", folder}, {}, &error);
  if (pid <= 0) return -1;
  int code = -1;
  return platform::WaitForProcess(pid, 20, &code) ? code : -2;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The install folder's regular files and links, "name=contents" or "name->target", sorted; the
// trusted key file RunUpdate puts there is left out.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = e.path().lexically_relative(folder).string();
    if (name == "update-key.pub") continue;
    if (e.is_symlink())
      out.push_back(name + "->" + std::filesystem::read_symlink(e.path()).string());
    else if (e.is_regular_file())
      out.push_back(name + "=" + ReadWhole(e.path().string()));
    else
      out.push_back(name + "/");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(HelperE2E, UpdateInstallsIntoTheFolderAndRefusesEscapingArchivesWhole) {
  const struct {
    std::vector<tar_entry> files;
    std::vector<std::string> installed;  // empty: refused, the folder as it was
  } cases[] = {
      {{{"velquist.txt", "new"}, {"sub/readme.txt", "r"}}, {"old.txt=old", "sub/", "sub/readme.txt=r", "velquist.txt=new"}},
      {{{"./velquist.txt", "new"}, {"lib/current", "", "../velquist.txt"}},
       {"lib/", "lib/current->../velquist.txt", "old.txt=old", "velquist.txt=new"}},
      {{{"first.txt", "1"}, {"../escape.txt", "x"}}, {}},
      {{{"first.txt", "1"}, {"/tmp/velquist-absolute-entry.txt", "x"}}, {}},
      {{{"first.txt", "1"}, {"lib/current", "", "../../outside"}}, {}},
      {{{"first.txt", "1"}, {"lib/current", "", "/etc/passwd"}}, {}},
      {{{"first.txt", "1"}, {"up", "", ".."}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.back().name + " " + c.files.back().link);
    std::filesystem::remove_all(DataPath("install"));
    std::filesystem::create_directories(DataPath("install"));
    ASSERT_TRUE(WriteFile(DataPath("install/old.txt"), "old"));
    ASSERT_TRUE(WriteTar(DataPath("update.tar"), c.files));
    const int code = RunUpdate(DataPath("update.tar"), DataPath("install"));
    EXPECT_EQ(code == 0, !c.installed.empty()) << code;
    EXPECT_EQ(Listing(DataPath("install")), c.installed.empty() ? std::vector<std::string>{"old.txt=old"} : c.installed);
    EXPECT_FALSE(std::filesystem::exists(DataPath("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists("/tmp/velquist-absolute-entry.txt"));
  }
}

// An entry that cannot be put in place after others were leaves the folder as it was, and a link
// already in the folder is never written through.
TEST_F(HelperE2E, UpdateThatFailsHalfWayIsUndoneWhole) {
  const std::string install = DataPath("install");
  std::filesystem::create_directories(install + "/b.txt");  // a folder where the archive has a file
  ASSERT_TRUE(WriteFile(install + "/a.txt", "old a"));
  ASSERT_TRUE(WriteTar(DataPath("update.tar"), {{"a.txt", "new a"}, {"new/c.txt", "c"}, {"b.txt", "new b"}}));
  EXPECT_EQ(RunUpdate(DataPath("update.tar"), install), 7);
  EXPECT_EQ(Listing(install), (std::vector<std::string>{"a.txt=old a", "b.txt/"}));

  std::filesystem::remove_all(install);
  std::filesystem::create_directories(install);
  std::filesystem::create_directories(DataPath("outside"));
  std::filesystem::create_directory_symlink(DataPath("outside"), install + "/sub");
  ASSERT_TRUE(WriteTar(DataPath("update.tar"), {{"sub/planted.txt", "x"}}));
  EXPECT_NE(RunUpdate(DataPath("update.tar"), install), 0);
  EXPECT_TRUE(std::filesystem::is_empty(DataPath("outside")));
  EXPECT_EQ(Listing(install), (std::vector<std::string>{"sub->" + DataPath("outside")}));
}

}  // namespace
