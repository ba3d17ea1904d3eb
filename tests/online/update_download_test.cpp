// The pure parts of the update download: the file name taken from an announcement, the announced
// host, the digest comparison, and which key a folder's key file makes trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "online/update_download.h"
#include "online/update_trust.h"
#include "support/test_fixture.h"

namespace {

// Checks the decisions around an update with fixed inputs and no server: the local file name, the
// digest comparison, the announced host and the trusted key. Most of it is tables of input and
// expected result run through the lobby functions; only the key test touches the disk, with a
// folder for each case.
TEST(UpdateDownloadName, KeepsOnlyASafeBaseName) {
  struct {
    const char* announced;
    const char* expected;
  } cases[] = {
      {"Velquist-0.1.2806.tar.gz", "Velquist-0.1.2806.tar.gz"},
      {"../../etc/passwd", "passwd"},
      {"/abs/path/u.tar", "u.tar"},
      {"..\\..\\win.tar", "win.tar"},
      {"..", "update"},
      {"dir/", "update"},
      {"", "update"},
      {".hidden", "hidden"},
      {"a b;$(x).tar", "a_b___x_.tar"},
      {"caf\xc3\xa9.tar", "caf__.tar"},
  };
  // Everything up to the last slash of either kind goes, then leading dots, and a name with
  // nothing left becomes "update". Other characters turn into '_' byte by byte, so the two bytes
  // of an accented letter give "caf__.tar".
  for (auto& c : cases) EXPECT_EQ(lobby::SanitizeUpdateName(c.announced), c.expected) << c.announced;
  EXPECT_LE(lobby::SanitizeUpdateName(std::string(255, 'a')).size(), 100u);
}

TEST(UpdateDownloadDigest, HexOfEitherCaseMatchesAndNothingElse) {
  const uint8_t digest[16] = {0x00, 0x1f, 0xa0, 0xff, 0x12, 0x34, 0x56, 0x78,
                              0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xf0, 0x55, 0xaa};
  // Copies exactly 32 characters and no terminator, so each literal passed in needs at least that
  // many.
  auto hex = [](const char* text) {
    std::array<char, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = text[i];
    return out;
  };
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001fa0ff123456789abcdef00ff055aa")));
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001FA0FF123456789ABCDEF00FF055AA")));
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001Fa0fF123456789aBcDeF00fF055Aa")));
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("001fa0ff123456789abcdef00ff055ab")));  // last digit
  // The second byte is 0x1f, written "1f"; "f1" would match only if the low half were read first.
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("00f1a0ff123456789abcdef00ff055aa")));  // halves swapped
  // A reader that took 'g' for zero would see the right first byte, 0x00, and wrongly match.
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("0g1fa0ff123456789abcdef00ff055aa")));  // not hex
}

TEST(UpdateDownloadAnnouncement, HostMayCarryAPort) {
  struct {
    const char* host;
    bool taken;
  } cases[] = {
      {"updates.example.com", true}, {"127.0.0.1:8080", true}, {"h:65535", true}, {"h:1", true},
      {"h:0", false},  {"h:65536", false}, {"h:", false}, {"h:80x", false}, {"h:-1", false},
      {":80", false},  {"h:80:81", false}, {"-h", false}, {"h/x", false},  {"", false},
  };
  // Name, path and size are acceptable in every case, so the host alone decides. A port must be a
  // whole number from 1 to 65535.
  for (auto& c : cases) {
    lobby::UpdateDownload d;
    lobby::update_notice_message n;
    n.FileName = "u.tar";
    n.Host = c.host;
    n.Path = "/u.tar";
    n.Size = 10;
    EXPECT_EQ(d.Announce(n), c.taken) << c.host;
    EXPECT_EQ(d.State(), c.taken ? lobby::WAITING_TO_DOWNLOAD : lobby::NOT_UPDATING) << c.host;
  }
}

class UpdateKeyFile : public VqTest {};

// Only a key file nobody but the folder's owner (or root) can have written replaces the release key.
TEST_F(UpdateKeyFile, TrustedOnlyWhenNoOneElseCouldHaveWrittenIt) {
  // All 32 bytes differ, so a shifted or reordered key cannot compare equal.
  const std::array<uint8_t, 32> mine = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const std::string bytes(mine.begin(), mine.end());
  struct {
    const char* what;
    std::string contents;  // "" with link set: a link to a good key file
    mode_t mode;
    bool link;
    lobby::folder_key expected;
  } cases[] = {
      {"owner-only file", bytes, 0644, false, lobby::folder_key::read},
      {"read-only file", bytes, 0400, false, lobby::folder_key::read},
      {"group-writable", bytes, 0664, false, lobby::folder_key::refused},
      {"world-writable", bytes, 0646, false, lobby::folder_key::refused},
      {"short", bytes.substr(0, 31), 0644, false, lobby::folder_key::refused},
      {"long", bytes + "x", 0644, false, lobby::folder_key::refused},
      {"link to a key", "", 0644, true, lobby::folder_key::refused},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The pointer difference is the case's index, giving folders f-0 to f-6, so no case sees
    // another's key file.
    const std::string folder = DataPath(std::string("f-") + std::to_string(&c - cases));
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + lobby::UPDATE_KEY_FILE;
    if (c.link) {
      ASSERT_TRUE(WriteFile(folder + "/elsewhere", bytes));
      // The target holds the right 32 bytes, so its contents are no reason for the refusal.
      ASSERT_EQ(symlink((folder + "/elsewhere").c_str(), file.c_str()), 0);
    } else {
      ASSERT_TRUE(WriteFile(file, c.contents));
      // Sets the exact mode whatever the umask, and only after writing, since 0400 would stop an
      // ordinary user from writing the file.
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    }
    std::array<uint8_t, 32> key{};
    std::string why;
    // The same folder goes through both functions: this one reports read or refused, while
    // TrustedUpdateKey turns the result into the key to use.
    EXPECT_EQ(lobby::ReadFolderUpdateKey(folder, &key, &why), c.expected);
    std::string note;
    const auto trusted = lobby::TrustedUpdateKey(folder, &note);
    if (c.expected == lobby::folder_key::read) {
      EXPECT_EQ(key, mine);
      EXPECT_EQ(trusted, mine);
    } else {
      EXPECT_FALSE(why.empty());
      EXPECT_EQ(trusted, lobby::RELEASE_UPDATE_KEY);  // the release key stays in force
      EXPECT_NE(note.find("ignoring"), std::string::npos) << note;
    }
  }
  std::string note;
  EXPECT_EQ(lobby::TrustedUpdateKey(DataPath("no-such-folder"), &note), lobby::RELEASE_UPDATE_KEY);
  // A folder without a key file is the normal case, not a refusal, so the release key applies and
  // no note is written.
  EXPECT_TRUE(note.empty());
}

}  // namespace
