// Measuring, fitting, wrapping and text blocks with a font whose widths are set by hand.
#include <cstring>
#include <string>
#include <vector>

#include "base/gl/simple_font.h"
#include "support/test_fixture.h"

using morricklib::simple_font;
using morricklib::text_block;

namespace {

// Every character 10 pixels (A 1, B 8, C 1); 'i' 4, 'W' 30, byte 200 25 and '~' 10 with
// negative side widths.
simple_font TestFont() {
  simple_font f;
  f.Height = 12;
  f.Descent = 3;
  for (auto& w : f.ABCWidths) w = {1, 8, 1};
  f.ABCWidths[size_t('i')] = {1, 2, 1};
  f.ABCWidths[size_t('W')] = {0, 30, 0};
  f.ABCWidths[200] = {2, 20, 3};
  f.ABCWidths[size_t('~')] = {-2, 14, -2};
  return f;
}

std::vector<std::string> Lines(const std::string& text, int count) {
  std::vector<std::string> lines;
  const char* p = text.c_str();
  for (int i = 0; i < count; ++i) {
    lines.emplace_back(p);
    p += strlen(p) + 1;
  }
  return lines;
}

}  // namespace

class Text : public VqTest {};

TEST_F(Text, MeasuresFromTheAbcTable) {
  const simple_font f = TestFont();
  EXPECT_EQ(f.GetStringWidth(nullptr), 0);
  EXPECT_EQ(f.GetStringWidth(""), 0);
  EXPECT_EQ(f.GetStringWidth("ab"), 20);
  EXPECT_EQ(f.GetStringWidth("\xC8"), 25);  // bytes above 127 are unsigned indices
  EXPECT_EQ(f.GetStringWidth("~"), 10);     // -2 + 14 - 2
  const char range[] = {'a', 0, 'b'};
  EXPECT_EQ(f.GetStringWidth(range, range + 3), 30);  // a NUL inside a range counts as character 0
  EXPECT_EQ(f.GetStringWidth(range, range), 0);
  EXPECT_EQ(f.DrawStringOrthoPixels(0, 0, range, range), 0);
}

TEST_F(Text, FitScrollsTheFieldAroundItsCursor) {
  const simple_font f = TestFont();
  struct fit_case {
    uint32_t cursor;
    float width;
    uint32_t skipped, cursor_after, count;
  } cases[] = {
      {10, 45, 6, 4, 4},  // cursor at the end of a text wider than the field
      {8, 45, 5, 3, 4},   // the cursor's own cell is kept in view
      {2, 45, 0, 2, 4},   // everything before the cursor fits: nothing moves
      {0, 100, 0, 0, 10},
      {0, 5, 0, 0, 0},
  };
  for (const fit_case& c : cases) {
    const char* base = "abcdefghjk";  // no narrow letter
    const char* text = base;
    uint32_t cursor = c.cursor;
    const uint32_t count = FitTextLineToWidth(&text, 10, &cursor, c.width, &f);
    EXPECT_EQ(uint32_t(text - base), c.skipped) << "cursor " << c.cursor;
    EXPECT_EQ(cursor, c.cursor_after) << "cursor " << c.cursor;
    EXPECT_EQ(count, c.count) << "cursor " << c.cursor;
  }
}

TEST_F(Text, WrapCutsAtBlanksLineFeedsAndInsideOverWideWords) {
  const simple_font f = TestFont();
  struct wrap_case {
    const char* text;
    float width;
    std::vector<std::string> lines;
    std::vector<uint32_t> inserted;
    float widest;
  } cases[] = {
      {"hello world", 60, {"hello", "world"}, {}, 50},
      {"abcdefgh", 35, {"abc", "def", "gh"}, {3, 7}, 30},
      {"ab\ncd", 100, {"ab", "cd"}, {}, 20},
      {"short", 100, {"short"}, {}, 50},
      // A character wider than the line, met after the first line, still ends the wrapping.
      {"ab W", 25, {"ab", " ", "W"}, {2, 4}, 30},
      {"WWW", 10, {"W", "W", "W"}, {1, 3}, 30},
  };
  for (const wrap_case& c : cases) {
    std::string text = c.text;
    float widest = -1;
    std::vector<uint32_t> inserted;
    const int n = WrapTextToWidth(text, c.width, &f, &widest, &inserted);
    ASSERT_EQ(n, int(c.lines.size())) << c.text;
    EXPECT_EQ(Lines(text, n), c.lines) << c.text;
    EXPECT_EQ(inserted, c.inserted) << c.text;
    EXPECT_EQ(widest, c.widest) << c.text;
  }
}

TEST_F(Text, BlockCountsPrefixAndLongestLineByCharacters) {
  const simple_font f = TestFont();
  char buffer[256];
  text_block block(buffer, &f);
  block.SetPrefix("> ");
  block.Printf("ab");
  block.Printf("%d", 7);
  EXPECT_STREQ(block.EndLine(), "> ab7");
  EXPECT_STREQ(block.PrintLine("iiiiii"), "> iiiiii");
  EXPECT_STREQ(block.PrintLine("WWWWWW"), "> WWWWWW");  // as long, not longer: not remembered
  block.SetPrefix(nullptr);
  EXPECT_STREQ(block.PrintLine("%s", ""), "");
  EXPECT_EQ(block.LineCount, 4);
  EXPECT_EQ(block.LongestLength, 8);
  EXPECT_EQ(block.GetWidth(), 20 + 6 * 4 + 8);  // the narrow line, longest by characters
  EXPECT_EQ(block.GetHeight(), 12 * 4 + 8);
}

TEST_F(Text, BlockSplitsTextAndStrings) {
  const simple_font f = TestFont();
  char buffer[64];
  text_block block(buffer, &f);
  block.AppendText("one\ntwo\nopen");
  EXPECT_EQ(block.LineCount, 2);
  EXPECT_STREQ(buffer + block.LineStart, "open");
  block.EndLine();
  block.AppendString(std::string("x\0y\n", 4));  // every piece ends a line, the empty last one too
  EXPECT_EQ(block.LineCount, 6);
  EXPECT_EQ(Lines(std::string(buffer, block.WritePos), 6),
            (std::vector<std::string>{"one", "two", "open", "x", "y", ""}));
}

TEST_F(Text, BlockCutsTextThatDoesNotFitItsBuffer) {
  const simple_font f = TestFont();
  char memory[32];
  memset(memory, '#', sizeof memory);
  text_block block(memory, 16, &f);
  block.SetPrefix("name: ");
  const std::string long_name(100, 'n');
  EXPECT_STREQ(block.PrintLine("%s", long_name.c_str()), "name: nnnnnnnnn");
  const char* more = "more";
  block.Append(more, more + 4);
  block.Advance(50);
  EXPECT_STREQ(block.PrintLine("again %s", long_name.c_str()), "");
  EXPECT_EQ(block.LineCount, 1);
  for (size_t i = 16; i < sizeof memory; ++i) ASSERT_EQ(memory[i], '#') << "byte " << i << " was written";
}
