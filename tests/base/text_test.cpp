// UUID text forms, bounded formatting, MD5 and UTF-8/UTF-16 conversion.
#include <cstring>
#include <string>

#include "base/md5.h"
#include "base/my_snprintf.h"
#include "base/utils.h"
#include "base/uuidutils.h"
#include "support/test_fixture.h"

namespace {

// Calls f with each index from 0 to 15, so a row can give constant or counting bytes.
uuid Filled(uint8_t (*f)(int)) {
  uuid u;
  for (int i = 0; i < 16; ++i) u.Bytes[i] = f(i);
  return u;
}

TEST(Uuid, TextAndHexForms) {
  // The 128 bits at 6 a character take 22 characters without padding, the last carrying only 2
  // bits. For all 0xFF those are 11 plus four zero bits, 110000 or 48, so that text ends in w and
  // not in an underscore.
  struct { uuid u; const char* text; const char* hex; } cases[] = {
      {Filled([](int) { return uint8_t(0); }), "AAAAAAAAAAAAAAAAAAAAAA", "00000000000000000000000000000000"},
      {Filled([](int) { return uint8_t(0xFF); }), "_____________________w", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
      {Filled([](int i) { return uint8_t(i); }), "AAECAwQFBgcICQoLDA0ODw", "000102030405060708090A0B0C0D0E0F"},
  };
  for (const auto& c : cases) {
    char text[23], hex[33];
    UUIDToString(c.u, text);
    EXPECT_STREQ(text, c.text);
    UUIDToHex(c.u, hex);
    EXPECT_STREQ(hex, c.hex);
    uuid back;
    EXPECT_TRUE(UUIDFromString(text, &back));
    EXPECT_EQ(memcmp(back.Bytes, c.u.Bytes, 16), 0) << c.text;
    EXPECT_TRUE(HexToUUID(hex, &back));
    EXPECT_EQ(memcmp(back.Bytes, c.u.Bytes, 16), 0) << c.hex;
  }
  uuid lower;
  EXPECT_TRUE(HexToUUID("000102030405060708090a0b0c0d0e0f", &lower));
  EXPECT_EQ(lower.Bytes[10], 0x0A);
}

TEST(Uuid, GeneratedOnesRoundTripAndDiffer) {
  uuid a, b;
  ASSERT_TRUE(GenerateUUID(&a));
  ASSERT_TRUE(GenerateUUID(&b));
  EXPECT_NE(memcmp(a.Bytes, b.Bytes, 16), 0);
  // The version is in the high half of byte 7, not byte 6, because the 16-bit field holding it is
  // stored low byte first.
  EXPECT_EQ(a.Bytes[7] >> 4, 4);  // version 4
  char text[23];
  UUIDToString(a, text);
  EXPECT_EQ(strlen(text), 22u);
  uuid back;
  ASSERT_TRUE(UUIDFromString(text, &back));
  EXPECT_EQ(memcmp(back.Bytes, a.Bytes, 16), 0);
}

TEST(Uuid, MalformedTextIsRefusedWithoutReadingPastIt) {
  // Too short, too long, or the right 22 characters with a plus sign, which is not in the URL-safe
  // alphabet used here.
  const char* bad[] = {"", "AAAA", "AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAA+AAAAAAAAAAA"};
  for (const char* s : bad) {
    // Exact-size heap copies let the sanitizer build catch any read past the terminator.
    std::unique_ptr<char[]> copy(new char[strlen(s) + 1]);
    memcpy(copy.get(), s, strlen(s) + 1);
    uuid u;
    EXPECT_FALSE(UUIDFromString(copy.get(), &u)) << s;
  }
  uuid u;
  EXPECT_FALSE(HexToUUID("0011", &u));
}

TEST(Uuid, DecodeBlockCountsCharacters) {
  // Four characters carry 24 bits and give 3 bytes, three give 2 and two give 1. A lone character
  // has only 6 bits yet counts as 1, and an equals sign ends the block, so AB=D counts like AB.
  struct { const char* in; int bytes; } cases[] = {{"", 0}, {"A", 1}, {"AB", 1}, {"ABC", 2}, {"ABCD", 3}, {"AB=D", 1}};
  for (const auto& c : cases) {
    uint8_t out[3];
    EXPECT_EQ(internal_base64::decodeblock(c.in, out), c.bytes) << c.in;
  }
}

TEST(Snprintf, CutsTerminatesAndReturnsTheFullLength) {
  // The size includes the terminator: 7 just holds the six letters, 6 loses the f, and 1 leaves
  // room for the terminator alone.
  struct { int size; const char* want; } cases[] = {{4, "abc"}, {7, "abcdef"}, {6, "abcde"}, {1, ""}};
  for (const auto& c : cases) {
    // The largest size is 7, so the guard byte at buf[c.size] is still inside the array.
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(my_snprintf(buf, c.size, "%s", "abcdef"), 6);
    EXPECT_STREQ(buf, c.want) << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "wrote past size " << c.size;
  }
  EXPECT_EQ(my_snprintf(nullptr, 0, "%s", "abcdef"), 6);
  char untouched = 'x';
  EXPECT_EQ(my_snprintf(&untouched, 0, "abcdef"), 6);
  EXPECT_EQ(untouched, 'x');
}

// Hashes data in chunks of piece bytes, the last one shorter if need be. A piece of 0 would never
// advance the loop.
std::string Md5Hex(const std::string& data, size_t piece) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  for (size_t at = 0; at < data.size(); at += piece)
    MD5Update(&ctx, data.data() + at, uint32_t(std::min(piece, data.size() - at)));
  // The loop does not run for empty data, so this makes a zero-length update part of the test.
  if (data.empty()) MD5Update(&ctx, "", 0);
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

TEST(Md5, ReferenceSuiteInAnyPieces) {
  struct { std::string in; const char* digest; } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Sizes 63, 64 and 65 fall around MD5's 64-byte block, 1 and 7 fill a block over many calls, and
  // 1000 passes each input in one call. The digest must not depend on the split.
  for (const auto& c : suite)
    for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(1000)})
      EXPECT_EQ(Md5Hex(c.in, piece), c.digest) << "\"" << c.in << "\" in pieces of " << piece;
}

TEST(Md5, LongInputMatchesAReference) {
  // One million 'a's, fed in the 65,536-byte reads the update check uses.
  EXPECT_EQ(Md5Hex(std::string(1000000, 'a'), 65536), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Utf, WideConversion) {
  const char* e_acute = "\xC3\xA9";
  // The result counts UTF-16 units with the terminator, so one character gives 2; a null buffer
  // only asks for that count.
  EXPECT_EQ(morricklib::UTF8ToWide(e_acute, nullptr, 0), 2u);
  // Room for the character but not its terminator gives 0 and leaves the buffer as it was, instead
  // of a cut string.
  char16_t one[1] = {u'x'};
  EXPECT_EQ(morricklib::UTF8ToWide(e_acute, one, 1), 0u);
  EXPECT_EQ(one[0], u'x');
  char16_t two[2];
  EXPECT_EQ(morricklib::UTF8ToWide(e_acute, two, 2), 2u);
  EXPECT_EQ(two[0], u'\u00E9');
  EXPECT_EQ(two[1], 0);

  // Each undecodable byte becomes its own U+FFFD, so the two bytes of a cut sequence give two.
  struct { const char* utf8; std::u16string wide; } cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},              // a surrogate pair
      {"a\xFF" "b", u"a\uFFFDb"},                        // a stray byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong
      {"\xE2\x82", u"\uFFFD\uFFFD"},                     // cut at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8ToWideString(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(morricklib::UTF8ToWide(c.utf8, nullptr, 0), c.wide.size() + 1) << c.utf8;
  }
  EXPECT_EQ(WideToUTF8String(u"\u20AC\U0001F600x"), "\xE2\x82\xAC\xF0\x9F\x98\x80x");
  EXPECT_EQ(WideToUTF8String(nullptr), "");
  const char16_t lone[] = {0xD800, u'a', 0};
  EXPECT_EQ(WideToUTF8String(lone), "\xEF\xBF\xBD" "a");
}

TEST(Clock, FirstReadingIsZeroAndLaterOnesNeverFall) {
  seconds_clock clock;
  EXPECT_EQ(clock.Read(), 0.0);
  double last = 0;
  for (int i = 0; i < 1000; ++i) {
    const double now = clock.Read();
    ASSERT_GE(now, last);
    last = now;
  }
  // Declarators are initialised left to right, so a is read before b.
  const double a = GetTimeSeconds(), b = GetTimeSeconds();
  EXPECT_GT(a, 0.0);  // the program's clock started before main
  EXPECT_GE(b, a);
}

TEST(Names, ComputerAndUser) {
  EXPECT_FALSE(GetComputerNameString().empty());
  EXPECT_FALSE(GetUserNameString().empty());
}

}  // namespace
