// The update download against a real HTTP server on loopback (Python's http.server, started by the
// fixture on a free port and stopped by its PID): digest and signature checks, the size cap, hostile
// names, announcements at the wrong time, and archives signed by the signing script.
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "online/update_download.h"
#include "online/update_test_server.h"
#include "support/test_fixture.h"

namespace {

namespace fs = std::filesystem;
using lobby::UpdateDownload;

// Drives the whole download path against a live loopback server: a test puts an archive and its
// signature in the web folder, announces it with a notice, starts the transfer, joins it, then
// reads the state, the failure text and the files left behind. Configure hands an UpdateDownload
// its port, key and temporary folder and has to come before the start. The web folder also
// controls timing: a request under "/hold/" stalls halfway until a file named "release" appears
// there, so tests can act while a transfer is running.
class UpdateDownloadTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    // sodium_init returns 1 when the library is already set up, as in later tests of the same
    // process, so only a negative result counts as failure.
    ASSERT_EQ(sodium_init() < 0, false);
    web_ = DataPath("web");
    tmp_ = DataPath("tmp");
    fs::create_directories(web_);
    fs::create_directories(tmp_);
    ASSERT_TRUE(server_.Start(web_, DataPath("port"))) << "the HTTP server did not start";
    // The server picks its port inside Start; read earlier, this would still be 0.
    port_ = server_.Port();
  }
  void TearDown() override {
    server_.Stop();
    VqTest::TearDown();
  }

  // Publishes an archive (and, unless `signature` is empty, its signature) under the web folder.
  void Publish(const std::string& name, const std::string& body, const std::string& signature) {
    ASSERT_TRUE(WriteFile(web_ + "/" + name, body));
    // With no signature file the server answers 404 for it, which is a different refusal from a
    // signature that arrives but is too short.
    if (!signature.empty()) {
      ASSERT_TRUE(WriteFile(web_ + "/" + name + ".sig", signature));
    }
  }

  // Digest and size come from `body`, not from what the server holds at `path`, so a test can
  // announce one thing and serve another.
  lobby::update_notice_message Notice(const std::string& name, const std::string& path, const std::string& body,
                                      bool upper = false) {
    lobby::update_notice_message n;
    n.FileName = name;
    n.Host = "127.0.0.1";
    n.Path = path;
    n.MD5 = HexDigest(body, upper);
    n.Size = uint32_t(body.size());
    return n;
  }

  void Configure(UpdateDownload& d) {
    d.SetPort(port_);
    d.SetPublicKey(keys_.pub);
    d.SetTemporaryFolder(tmp_);
  }

  // Runs one download to its end state.
  lobby::update_state Download(UpdateDownload& d, const lobby::update_notice_message& n) {
    Configure(d);
    EXPECT_TRUE(d.Announce(n));
    EXPECT_EQ(d.State(), lobby::WAITING_TO_DOWNLOAD);
    // A refused start leaves nothing to join, and the state is already the final one.
    if (!d.StartUpdating()) return d.State();
    // Join blocks until the transfer has ended, so the state read after it can no longer change.
    d.Join();
    return d.State();
  }

  size_t FilesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
    return n;
  }

  // The test framework builds a new fixture for each test, so no two tests share a signing key.
  key_pair keys_;
  std::string web_, tmp_;
  UpdateTestServer server_;
  uint16_t port_ = 0;
};

// 49 bytes, with control characters among them so that the content is not plain text. The blank
// after \x03 ends the escape.
const std::string ARCHIVE = "velquist update archive \x01\x02\x03 with some bytes in it";

TEST_F(UpdateDownloadTest, GoodArchiveWithEitherCaseOfDigestIsReady) {
  Publish("v2.tar.gz", ARCHIVE, keys_.Sign(ARCHIVE));
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper-case digest" : "lower-case digest");
    UpdateDownload d;
    EXPECT_EQ(Download(d, Notice("v2.tar.gz", "/v2.tar.gz", ARCHIVE, upper)), lobby::UPDATE_READY) << d.FailureText();
    EXPECT_EQ(ReadFile(d.FullPath()), ARCHIVE);
    // Only the folder is compared: both rounds announce the same name into the same folder, and a
    // file left by the first may give the second another name.
    EXPECT_EQ(fs::path(d.FullPath()).parent_path(), fs::path(tmp_));
    EXPECT_EQ(d.Received(), ARCHIVE.size());
    EXPECT_EQ(d.PercentComplete(), 100);
    std::string error;
    EXPECT_TRUE(d.VerifyReady(&error)) << error;
  }
}

// Every refused download ends in UPDATE_FAILURE with a reason, and leaves no file behind that
// could be installed later.
TEST_F(UpdateDownloadTest, RefusedDownloadsFailAndLeaveNothing) {
  key_pair other;
  std::string corrupt = ARCHIVE;
  // Flips one bit, 'q' to 'p', and keeps the length, so the size check cannot notice the change.
  corrupt[3] ^= 1;
  Publish("good.tar", ARCHIVE, keys_.Sign(ARCHIVE));
  Publish("other-key.tar", ARCHIVE, other.Sign(ARCHIVE));
  Publish("unsigned.tar", ARCHIVE, "");
  // A detached Ed25519 signature is 64 bytes; 40 of them are refused for their length.
  Publish("short-sig.tar", ARCHIVE, keys_.Sign(ARCHIVE).substr(0, 40));
  // The signature belongs to the unaltered archive. The case below announces the altered body, so
  // size and digest agree and only the signature can refuse it.
  Publish("corrupt.tar", corrupt, keys_.Sign(ARCHIVE));
  struct {
    const char* what;
    std::string path;
    std::string announced_body;  // digest and size are announced from this
    // A fragment of FailureText, which pins down the check that refused the file and not merely
    // that one did. Announcing ARCHIVE + "!" gives 50 bytes against 49 served, and this is
    // reported as a checksum failure; announcing 10 bytes trips the size cap instead.
    const char* reason;
  } cases[] = {
      {"404", "/missing.tar", ARCHIVE, "404"},
      {"digest differs", "/good.tar", ARCHIVE + "!", "checksum"},
      {"signed by another key", "/other-key.tar", ARCHIVE, "signature does not match"},
      {"no signature", "/unsigned.tar", ARCHIVE, "signature could not be fetched"},
      {"signature cut short", "/short-sig.tar", ARCHIVE, "malformed"},
      {"altered after signing", "/corrupt.tar", corrupt, "signature does not match"},
      {"larger than announced", "/good.tar", ARCHIVE.substr(0, 10), "more than the announced size"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload d;
    EXPECT_EQ(Download(d, Notice("u.tar", c.path, c.announced_body)), lobby::UPDATE_FAILURE);
    EXPECT_NE(d.FailureText().find(c.reason), std::string::npos) << d.FailureText();
    // The cases share this folder, so a file left by one would also fail the cases after it.
    EXPECT_EQ(FilesIn(tmp_), 0u);
    EXPECT_FALSE(d.VerifyReady(nullptr));
  }
}

// The announced name only decides the local file. The path on the server stays "/a.tar", so the
// downloads succeed and the chosen file name is all that is under test.
TEST_F(UpdateDownloadTest, HostileNameStaysInsideTheTemporaryFolder) {
  Publish("a.tar", ARCHIVE, keys_.Sign(ARCHIVE));
  for (const char* name : {"../../escape.tar", "/etc/passwd", "..", "a b;$(rm -rf ~).tar", "..\\..\\win.tar"}) {
    SCOPED_TRACE(name);
    UpdateDownload d;
    ASSERT_EQ(Download(d, Notice(name, "/a.tar", ARCHIVE)), lobby::UPDATE_READY) << d.FailureText();
    const fs::path got(d.FullPath());
    EXPECT_EQ(got.parent_path(), fs::path(tmp_));
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : got.filename().string()) EXPECT_TRUE(isalnum((unsigned char)c) || strchr("._-", c)) << got;
  }
  EXPECT_FALSE(fs::exists(DataPath("escape.tar")));
  EXPECT_FALSE(fs::exists(DataPath("tmp/escape.tar")));
}

TEST_F(UpdateDownloadTest, UnusableAnnouncementsAreRefused) {
  auto good = Notice("a.tar", "/a.tar", ARCHIVE);
  struct {
    const char* what;
    void (*spoil)(lobby::update_notice_message&);
  } cases[] = {
      {"size 0", [](lobby::update_notice_message& n) { n.Size = 0; }},
      {"empty name", [](lobby::update_notice_message& n) { n.FileName.clear(); }},
      {"host with a path", [](lobby::update_notice_message& n) { n.Host = "evil.example/x?"; }},
      {"host with user info", [](lobby::update_notice_message& n) { n.Host = "a@127.0.0.1"; }},
      {"relative path", [](lobby::update_notice_message& n) { n.Path = "a.tar"; }},
      {"path with a blank", [](lobby::update_notice_message& n) { n.Path = "/a b.tar"; }},
      {"path too long", [](lobby::update_notice_message& n) { n.Path = "/" + std::string(300, 'a'); }},
      {"name too long", [](lobby::update_notice_message& n) { n.FileName = std::string(300, 'a'); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateDownload d;
    Configure(d);
    // Each case spoils one field of a fresh copy, so a refusal can only come from that field.
    auto n = good;
    c.spoil(n);
    EXPECT_FALSE(d.Announce(n));
    EXPECT_EQ(d.State(), lobby::NOT_UPDATING);
    EXPECT_FALSE(d.StartUpdating());
    // With no update accepted there is no size to divide by, and the progress must still read 0.
    EXPECT_EQ(d.PercentComplete(), 0);
  }
}

TEST_F(UpdateDownloadTest, AnnouncementDuringDownloadIsSkippedAndALaterOneReplaces) {
  const std::string big(200000, 'z');
  Publish("big.tar", big, keys_.Sign(big));
  Publish("b.tar", ARCHIVE, keys_.Sign(ARCHIVE));
  UpdateDownload d;
  Configure(d);
  // Before the download starts, a second announcement replaces the first.
  ASSERT_TRUE(d.Announce(Notice("b.tar", "/b.tar", ARCHIVE)));
  // The "/hold/" prefix makes the server send 100000 of the 200000 bytes and then wait, which
  // keeps the download open for the checks below.
  ASSERT_TRUE(d.Announce(Notice("big.tar", "/hold/big.tar", big)));
  EXPECT_EQ(d.Name(), "big.tar");
  ASSERT_TRUE(d.StartUpdating());
  // The state alone would not show that data is flowing; the progress checks need bytes to have
  // arrived.
  ASSERT_TRUE(WaitFor([&] { return d.Received() > 0; }));
  EXPECT_EQ(d.State(), lobby::UPDATE_DOWNLOADING);
  const int percent = d.PercentComplete();
  EXPECT_GT(percent, 0);
  // At most half the archive has been sent while the server holds, so 100 is out of reach.
  EXPECT_LT(percent, 100);
  EXPECT_FALSE(d.Announce(Notice("b.tar", "/b.tar", ARCHIVE)));
  EXPECT_NE(CapturedLog().find("received update \"b.tar\" while updating \"big.tar\", ignoring."), std::string::npos);
  // Must come before Join: without it the server holds the second half for 3000 polls of 10 ms,
  // about 30 seconds.
  ASSERT_TRUE(WriteFile(web_ + "/release", ""));
  d.Join();
  EXPECT_EQ(d.State(), lobby::UPDATE_READY) << d.FailureText();
  EXPECT_EQ(d.Name(), "big.tar");
  EXPECT_EQ(ReadFile(d.FullPath()), big);
  // A ready update takes no announcement either.
  EXPECT_FALSE(d.Announce(Notice("b.tar", "/b.tar", ARCHIVE)));
}

TEST_F(UpdateDownloadTest, ClearedFailureTakesTheNextAnnouncementIntoANewFile) {
  Publish("a.tar", ARCHIVE, keys_.Sign(ARCHIVE));
  UpdateDownload d;
  ASSERT_EQ(Download(d, Notice("a.tar", "/nothing.tar", ARCHIVE)), lobby::UPDATE_FAILURE);
  // A failure blocks new announcements, even a good one, until it is cleared.
  EXPECT_FALSE(d.Announce(Notice("a.tar", "/a.tar", ARCHIVE)));
  ASSERT_TRUE(d.ClearFailedUpdate());
  EXPECT_EQ(d.State(), lobby::NOT_UPDATING);
  EXPECT_FALSE(d.ClearFailedUpdate());
  // A leftover file of the same name is never reused.
  ASSERT_TRUE(WriteFile(tmp_ + "/a.tar", "stale"));
  ASSERT_EQ(Download(d, Notice("a.tar", "/a.tar", ARCHIVE)), lobby::UPDATE_READY) << d.FailureText();
  EXPECT_NE(d.FullPath(), tmp_ + "/a.tar");
  EXPECT_EQ(ReadFile(tmp_ + "/a.tar"), "stale");
}

// An update kept from an earlier run is checked again before it counts as ready, and a ready file
// altered afterwards (the temporary folder is shared) no longer verifies.
TEST_F(UpdateDownloadTest, StoredUpdateIsCheckedAgain) {
  Publish("a.tar", ARCHIVE, keys_.Sign(ARCHIVE));
  UpdateDownload first;
  ASSERT_EQ(Download(first, Notice("a.tar", "/a.tar", ARCHIVE)), lobby::UPDATE_READY) << first.FailureText();
  const std::string path = first.FullPath();

  UpdateDownload later;
  Configure(later);
  // This object never got an announcement, so it has no announced digest to compare with; the
  // signature has to vouch for the file.
  ASSERT_TRUE(later.AdoptDownloaded(path));
  EXPECT_EQ(later.State(), lobby::UPDATE_READY);

  UpdateDownload wrong_key;  // the built-in key did not sign it
  wrong_key.SetTemporaryFolder(tmp_);
  EXPECT_FALSE(wrong_key.AdoptDownloaded(path));
  EXPECT_EQ(wrong_key.State(), lobby::NOT_UPDATING);

  // Replaces the byte at index 5, the 'i' of "velquist", and keeps the length at 49.
  ASSERT_TRUE(WriteFile(path, ARCHIVE.substr(0, 5) + "X" + ARCHIVE.substr(6)));
  std::string error;
  EXPECT_FALSE(first.VerifyReady(&error));
  EXPECT_NE(error.find("signature does not match"), std::string::npos) << error;
  UpdateDownload again;
  Configure(again);
  EXPECT_FALSE(again.AdoptDownloaded(path));
}

// The signing script's key pair and signature (made with OpenSSL) verify here.
TEST_F(UpdateDownloadTest, ArchiveSignedByTheScriptIsReady) {
  const std::string keys = DataPath("keys"), header = DataPath("key.h");
  ASSERT_TRUE(WriteFile(web_ + "/s.tar", ARCHIVE));
  const std::string script = SourceDir() + "/scripts/sign-update";
  ASSERT_EQ(system((script + " keygen '" + keys + "' '" + header + "' >/dev/null").c_str()), 0);
  ASSERT_EQ(system((script + " sign '" + keys + "' '" + web_ + "/s.tar' >/dev/null").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((keys + "/update-release.pem").c_str(), &st), 0);
  // 077 masks the group and other bits: mode 0600 gives 0, while 0644 would give 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_NE(ReadFile(header).find("RELEASE_UPDATE_KEY"), std::string::npos);
  const std::string pub = ReadFile(keys + "/update-release.pub");
  // Guards the memcpy below, which reads exactly 32 bytes.
  ASSERT_EQ(pub.size(), 32u);

  UpdateDownload d;
  Configure(d);
  lobby::update_public_key key;
  memcpy(key.data(), pub.data(), 32);
  // Has to follow Configure, which sets the fixture's own key.
  d.SetPublicKey(key);
  ASSERT_TRUE(d.Announce(Notice("s.tar", "/s.tar", ARCHIVE)));
  ASSERT_TRUE(d.StartUpdating());
  d.Join();
  EXPECT_EQ(d.State(), lobby::UPDATE_READY) << d.FailureText();
}


// Quitting mid-download stops the transfer and leaves no partial file behind.
TEST_F(UpdateDownloadTest, DownloadStoppedAtShutdownLeavesNoFile) {
  const std::string big(200000, 'z');
  Publish("big.tar", big, keys_.Sign(big));
  {
    UpdateDownload d;
    Configure(d);
    ASSERT_TRUE(d.Announce(Notice("big.tar", "/hold/big.tar", big)));
    ASSERT_TRUE(d.StartUpdating());
    ASSERT_TRUE(WaitFor([&] { return d.Received() > 0; }));
    // Shows that a partial file exists at this point, so the empty folder after the block means it
    // was removed, not that it was never made. The object is destroyed while the server still
    // holds the second half.
    EXPECT_TRUE(fs::exists(d.FullPath()));
  }
  EXPECT_EQ(FilesIn(tmp_), 0u);
  // Frees the server's waiting request, which would otherwise go on polling.
  ASSERT_TRUE(WriteFile(web_ + "/release", ""));
}


// No file to write into is a failure at once, not a download reported as running.
TEST_F(UpdateDownloadTest, MissingTemporaryFolderFailsAtOnce) {
  UpdateDownload d;
  Configure(d);
  // Replaces the folder Configure has just set. The announcement is still accepted, since the file
  // is only made at the start.
  d.SetTemporaryFolder(DataPath("no-such-folder"));
  ASSERT_TRUE(d.Announce(Notice("a.tar", "/a.tar", ARCHIVE)));
  EXPECT_FALSE(d.StartUpdating());
  EXPECT_EQ(d.State(), lobby::UPDATE_FAILURE);
  EXPECT_NE(d.FailureText().find("could not be made"), std::string::npos) << d.FailureText();
  // No path may be reported when no file was made.
  EXPECT_TRUE(d.FullPath().empty());
}

}  // namespace
