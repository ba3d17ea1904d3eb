// The pure parts of the update download: the file name taken from an announcement and the digest
// comparison.
#include <gtest/gtest.h>

#include "online/update_download.h"

namespace {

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
  for (auto& c : cases) EXPECT_EQ(lobby::SanitizeUpdateName(c.announced), c.expected) << c.announced;
  EXPECT_LE(lobby::SanitizeUpdateName(std::string(255, 'a')).size(), 100u);
}

TEST(UpdateDownloadDigest, HexOfEitherCaseMatchesAndNothingElse) {
  const uint8_t digest[16] = {0x00, 0x1f, 0xa0, 0xff, 0x12, 0x34, 0x56, 0x78,
                              0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xf0, 0x55, 0xaa};
  auto hex = [](const char* text) {
    std::array<char, 32> out{};
    for (int i = 0; i < 32; ++i) out[i] = text[i];
    return out;
  };
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001fa0ff123456789abcdef00ff055aa")));
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001FA0FF123456789ABCDEF00FF055AA")));
  EXPECT_TRUE(lobby::DigestMatchesHex(digest, hex("001Fa0fF123456789aBcDeF00fF055Aa")));
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("001fa0ff123456789abcdef00ff055ab")));  // last digit
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("00f1a0ff123456789abcdef00ff055aa")));  // halves swapped
  EXPECT_FALSE(lobby::DigestMatchesHex(digest, hex("0g1fa0ff123456789abcdef00ff055aa")));  // not hex
}

}  // namespace
