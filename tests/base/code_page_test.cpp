// Clipboard text between UTF-8 and the 8-bit code page of the typed text.
#include <gtest/gtest.h>

#include "base/code_page.h"

namespace {

// The rows hold in both directions because each character has a byte of its own. In 0x80-0x9F that
// byte differs from the code point: the euro sign, U+20AC, is 0x80.
TEST(CodePage, BothWays) {
  struct {
    const char* name;
    std::string utf8, cp1252;
  } const cases[] = {
      {"ascii", "Bond, James", "Bond, James"},
      {"latin-1", "caf\xC3\xA9 \xC2\xB7", "caf\xE9 \xB7"},
      {"the euro and quotes of 0x80-0x9F", "\xE2\x82\xAC \xE2\x80\x9Cok\xE2\x80\x9D", "\x80 \x93ok\x94"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
  }
}

// A well-formed character without a byte gives one mark however long it is, while the overlong
// pair gives one for each byte. A lead byte without its follower uses up itself alone, so the z
// after it survives.
TEST(CodePage, WhatHasNoByteOrIsMalformedBecomesAQuestionMark) {
  struct {
    const char* name;
    std::string utf8, cp1252;
  } const cases[] = {
      {"cjk", "a\xE6\x97\xA5z", "a?z"},
      {"emoji", "\xF0\x9F\x98\x80!", "?!"},
      {"lone continuation", "a\x80z", "a?z"},
      {"cut at the end", "ab\xC3", "ab?"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"lead without its follower", "\xC3z", "?z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
  }
  // UTF-8 can hold the real replacement character, so this direction gives U+FFFD instead of a
  // question mark.
  EXPECT_EQ(Cp1252ToUtf8("\x81"), "\xEF\xBF\xBD") << "an unassigned byte";
  // Typed text leaves them out instead.
  EXPECT_EQ(Utf8ToCp1252("a\xE6\x97\xA5z\xC3", 0), "az");
  EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9", 0), "caf\xE9");
}

TEST(CodePage, PrintableBytes) {
  struct {
    unsigned char byte;
    bool printable;
  } const cases[] = {
      {' ', true},  {'~', true},   {0xE9, true},  {0x80, true},  {0xA0, true},  {0xFF, true},
      {0x1F, false}, {0x7F, false}, {0x81, false}, {0x9D, false}, {'\t', false}, {0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPrintableCp1252(c.byte), c.printable) << int(c.byte);
}

}  // namespace
