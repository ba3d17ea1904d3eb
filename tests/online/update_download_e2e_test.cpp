// From an announced update to the new program: the game downloads a signed archive from a local web
// server, the helper installs it into the program folder, and the installed program is the new
// version. An archive swapped after the game checked it, or one without a valid signature, never
// reaches the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "online/update_download.h"
#include "online/update_test_server.h"
#include "platform/process.h"
#include "support/test_fixture.h"

namespace {

namespace fs = std::filesystem;

class UpdateInstallE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_GE(sodium_init(), 0);
    web_ = DataPath("web");
    tmp_ = DataPath("tmp");
    install_ = DataPath("install");
    for (auto& f : {web_, tmp_, install_}) fs::create_directories(f);
    ASSERT_TRUE(server_.Start(web_, DataPath("port")));
    ASSERT_TRUE(WriteProgram(install_, "0.1.2805"));
    key_file_ = DataPath("release.pub");
    ASSERT_TRUE(WriteFile(key_file_, std::string(keys_.pub.begin(), keys_.pub.end())));
    ASSERT_EQ(chmod(key_file_.c_str(), 0644), 0);
  }
  void TearDown() override {
    server_.Stop();
    VqTest::TearDown();
  }

  // A stand-in program that says which version it is.
  static bool WriteProgram(const std::string& folder, const std::string& version) {
    const std::string path = folder + "/velquist";
    if (!WriteFile(path, "#!/bin/sh\necho " + version + "\n")) return false;
    return chmod(path.c_str(), 0755) == 0;
  }

  // A tar archive of a new program version.
  std::string MakeArchive(const std::string& version) {
    const std::string build = DataPath("build-" + version);
    fs::create_directories(build);
    EXPECT_TRUE(WriteProgram(build, version));
    const std::string archive = DataPath("velquist-" + version + ".tar");
    EXPECT_EQ(system(("tar -C '" + build + "' -cf '" + archive + "' velquist").c_str()), 0);
    return ReadFile(archive);
  }

  std::string RunInstalled() {
    FILE* p = popen(("'" + install_ + "/velquist'").c_str(), "r");
    if (!p) return "";
    char line[64] = "";
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    std::string out = line;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The helper trusts the key file in the folder it installs into.
  int RunHelper(const std::string& archive, const std::string& key_file) {
    const std::string helper = BinaryDir() + "/apps/velquist-helper";
    std::error_code ec;
    fs::copy_file(key_file, install_ + "/update-key.pub", fs::copy_options::overwrite_existing, ec);
    if (ec) return -3;
    std::string error;
    int pid = platform::SpawnProcess(helper, {helper, "-update", archive, "--installdir", install_}, {}, &error);
    if (pid <= 0) return -1;
    int code = -1;
    return platform::WaitForProcess(pid, 60, &code) ? code : -2;
  }

  // Publishes and downloads a signed archive of this version; the downloaded path.
  std::string DownloadSigned(lobby::UpdateDownload& d, const std::string& version) {
    const std::string body = MakeArchive(version);
    EXPECT_TRUE(WriteFile(web_ + "/u.tar", body));
    EXPECT_TRUE(WriteFile(web_ + "/u.tar.sig", keys_.Sign(body)));
    lobby::update_notice_message n;
    n.FileName = "velquist-" + version + ".tar";
    n.Host = "127.0.0.1";
    n.Path = "/u.tar";
    n.MD5 = HexDigest(body, false);
    n.Size = uint32_t(body.size());
    d.SetPort(server_.Port());
    d.SetPublicKey(keys_.pub);
    d.SetTemporaryFolder(tmp_);
    EXPECT_TRUE(d.Announce(n));
    EXPECT_TRUE(d.StartUpdating());
    d.Join();
    EXPECT_EQ(d.State(), lobby::UPDATE_READY) << d.FailureText();
    return d.FullPath();
  }

  key_pair keys_;
  UpdateTestServer server_;
  std::string web_, tmp_, install_, key_file_;
};

TEST_F(UpdateInstallE2E, DownloadedUpdateIsInstalledAndTheNewVersionRuns) {
  ASSERT_EQ(RunInstalled(), "0.1.2805");
  lobby::UpdateDownload d;
  const std::string path = DownloadSigned(d, "0.1.2806");
  std::string error;
  ASSERT_TRUE(d.VerifyReady(&error)) << error;
  EXPECT_EQ(RunHelper(path, key_file_), 0);
  EXPECT_EQ(RunInstalled(), "0.1.2806");
}

TEST_F(UpdateInstallE2E, UnsignedOrSwappedArchiveIsNotInstalled) {
  key_pair other;
  const std::string other_key = DataPath("other.pub");
  ASSERT_TRUE(WriteFile(other_key, std::string(other.pub.begin(), other.pub.end())));
  const std::string evil = MakeArchive("0.6.6666");
  struct {
    const char* what;
    void (*spoil)(const std::string& path, const std::string& evil);
    bool other_key;
  } cases[] = {
      {"archive swapped after the check", [](const std::string& p, const std::string& e) { VqTest::WriteFile(p, e); },
       false},
      {"signature removed", [](const std::string& p, const std::string&) { fs::remove(p + ".sig"); }, false},
      {"signature emptied", [](const std::string& p, const std::string&) { VqTest::WriteFile(p + ".sig", ""); },
       false},
      {"helper trusts another key", [](const std::string&, const std::string&) {}, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    lobby::UpdateDownload d;
    const std::string path = DownloadSigned(d, "0.1.2806");
    c.spoil(path, evil);
    if (!c.other_key) {
      EXPECT_FALSE(d.VerifyReady(nullptr));
    }
    EXPECT_EQ(RunHelper(path, c.other_key ? other_key : key_file_), 8);
    EXPECT_EQ(RunInstalled(), "0.1.2805");
  }
}

// The built-in key is not the test's key, so the helper without a key option refuses the archive.
TEST_F(UpdateInstallE2E, HelperWithTheBuiltInKeyRefusesAForeignSignature) {
  lobby::UpdateDownload d;
  const std::string path = DownloadSigned(d, "0.1.2806");
  const std::string helper = BinaryDir() + "/apps/velquist-helper";
  std::string error;
  int pid = platform::SpawnProcess(helper, {helper, "-update", path, "--installdir", install_}, {}, &error);
  ASSERT_GT(pid, 0) << error;
  int code = -1;
  ASSERT_TRUE(platform::WaitForProcess(pid, 60, &code));
  EXPECT_EQ(code, 8);
  EXPECT_EQ(RunInstalled(), "0.1.2805");
}

}  // namespace
