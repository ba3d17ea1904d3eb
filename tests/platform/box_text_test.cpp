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
  };
  for (const auto& r : rows) EXPECT_EQ(platform::BreakIntoLines(r.text, r.columns), r.lines) << r.what;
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
        "Velquist: the logs folder \"" + folder + "/logs\" cannot be made in the data folder \"" + folder +
            "\": a file of that name is in the way. Move it out of the way, or use --datadir to name another "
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
