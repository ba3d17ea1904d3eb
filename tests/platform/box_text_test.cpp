// A box's text broken into lines that fit the screen: at blanks, a path longer than a line after a
// '/', a word longer than a line where the line is full, never inside a character.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/platform.h"

namespace {

TEST(BoxText, BrokenAtBlanksThenSlashesThenAnywhere) {
  const struct {
    const char* what;
    const char* text;
    size_t columns;
    const char* lines;
  } rows[] = {
      {"short", "Invalid content version, please reinstall!\n", 64, "Invalid content version, please reinstall!\n"},
      {"own line ends and indents kept", "arguments:\n    --help  : print\n", 20,
       "arguments:\n    --help  : print\n"},
      {"at the last blank that fits", "one two three four", 9, "one two\nthree\nfour"},
      {"a blank just after a full line", "abcdefg hij", 7, "abcdefg\nhij"},
      {"the blanks at a break go with it", "one   two", 4, "one\ntwo"},
      {"a path after its last '/' that fits", "/home/someone/.local/share", 16, "/home/someone/\n.local/share"},
      {"a path after a blank", "in \"/tmp/a-folder/logs\"", 14, "in\n\"/tmp/\na-folder/logs\""},
      {"a word longer than a line", "abcdefghij", 4, "abcd\nefgh\nij"},
      {"a name longer than a line in a path", "/x/abcdefghij/y", 6, "/x/\nabcdef\nghij/y"},
      {"a line starting with its only '/'", "/abcdefgh", 4, "/abc\ndefg\nh"},
      {"characters of several bytes stay whole", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2,
       "\xc3\xa9\xc3\xa9\n\xc3\xa9\xc3\xa9\n\xc3\xa9"},
      {"trailing blanks past the line", "abcd      ", 4, "abcd"},
      {"empty", "", 4, ""},
      {"a row's later lines under its last column",
       "    --krb5_realm r       : log in to realm r (default: the domain in upper case)", 64,
       "    --krb5_realm r       : log in to realm r (default: the\n                           domain in upper case)"},
      {"an indented line's later lines under its first character", "  one two three four", 10,
       "  one two\n  three\n  four"},
      {"a row's own columns are no place to break it", "  --a : bcdefghijklmnopqrstuvwxyz", 20,
       "  --a : bcdefghijklm\n        nopqrstuvwxy\n        z"},
  };
  for (const auto& r : rows) EXPECT_EQ(platform::BreakIntoLines(r.text, r.columns), r.lines) << r.what;
}

// A box no taller than its bound, whatever its text: the first and the last lines stay, the
// middle gives way to "...".
TEST(BoxText, ALongTextKeepsItsFirstAndLastLines) {
  const struct {
    const char* what;
    const char* text;
    size_t most;
    const char* kept;
  } rows[] = {
      {"as many as fit", "1\n2\n3\n", 3, "1\n2\n3\n"},
      {"the middle goes", "1\n2\n3\n4\n5\n6\n", 4, "1\n...\n5\n6\n"},
      {"without a final line end", "1\n2\n3\n4\n5", 3, "1\n...\n5"},
      {"one line", "1\n2\n", 1, "...\n"},
      {"no bound", "1\n2\n3\n", 0, "1\n2\n3\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(platform::KeepLines(r.text, r.most), r.kept) << r.what;

  std::string question = "Assertion failed: ";
  for (int i = 0; i < 400; ++i) question += "word" + std::to_string(i) + (i % 50 == 49 ? "\n" : " ");
  question += "\nRetry to debug, Ignore to go on.\n";
  const std::string box = platform::BoxText(question);
  EXPECT_EQ(size_t(std::count(box.begin(), box.end(), '\n')), platform::BoxTextLines) << box;
  EXPECT_EQ(box.rfind("Assertion failed: word0 word1", 0), 0u) << box;
  EXPECT_NE(box.find("\n...\n"), std::string::npos) << box;
  EXPECT_TRUE(box.ends_with("word399\n\nRetry to debug, Ignore to go on.\n")) << box;
}

// The game's longest boxes, whatever the data path's length: every line fits, and nothing of the
// text but blanks at the breaks is lost or moved.
TEST(BoxText, TheGamesBoxesFitWhateverThePath) {
  const std::string folders[] = {
      "/home/alexandra/.local/share/velquist",  // a usual 41-character data path with "/logs"
      "/media/someone/USB STICK/games and other things/velquist data folder/velquist",
      "/srv/" + std::string(150, 'n') + "/velquist",  // a folder name longer than a line
  };
  for (const std::string& folder : folders) {
    const std::string texts[] = {
        "Velquist: the folder \"logs\" cannot be made in the data folder \"" + folder + "\": a file of that name is in the way. Move it out of the way, or use --datadir to name another "
            "folder, then start again.\n",
        "The content package \"" + folder +
            "/content-0.1.2805.0.kx\" is damaged: item \"content/levels/ballroom/level.prop\" fails its check "
            "(crc 0x1234abcd, expected 0x9876fedc); please reinstall!\n",
    };
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const std::string lines = platform::BreakIntoLines(text, platform::BoxTextColumns);
      size_t longest = 0, line = 0;
      for (char c : lines) {
        if (c == '\n') {
          line = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
          longest = std::max(longest, ++line);
        }
      }
      EXPECT_LE(longest, platform::BoxTextColumns) << lines;
      auto ink = [](std::string s) {
        std::erase_if(s, [](char c) { return c == ' ' || c == '\n'; });
        return s;
      };
      EXPECT_EQ(ink(lines), ink(text));
      EXPECT_EQ(lines.back(), '\n');
    }
  }
}

}  // namespace
