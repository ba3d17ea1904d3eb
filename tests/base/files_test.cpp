/*
 * Exercises byte sources over memory and over a FILE, the line reader, and the loading of files
 * and checking of paths under a content root. The fixture points the content root at the test's
 * data folder, so relative names in the tests resolve there, and clears it afterwards. The base
 * fixture collects assertion messages and log text, which lets tests check both that misuse is
 * reported and that ordinary failures stay quiet. A loaded buffer belongs to the caller until
 * ReleaseFile, and holding two disk buffers at once raises an assertion.
 */
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/data_source.h"
#include "base/fileutils.h"
#include "support/test_fixture.h"

namespace {


class FilesTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    SetContentRoot(DataDir().c_str());
  }
  void TearDown() override {
    SetContentRoot(nullptr);
    VqAssertTest::TearDown();
  }
  // Folds the outcome of LoadFile into one string to compare: "<null>" for a failed load, which
  // keeps it apart from an empty file, and a suffix if the byte just past the length is not zero.
  // The buffer is released before returning, so successive calls never hold two at once.
  std::string Load(const char* path) {
    uint32_t length = 0;
    uint8_t* data = LoadFile(path, &length);
    if (!data) return "<null>";
    std::string s(reinterpret_cast<char*>(data), length);
    if (data[length] != 0) s += "<no terminator>";
    ReleaseFile(data);
    return s;
  }
};

TEST_F(FilesTest, MemorySourceReadsBytesAsUnsignedAndRefusesOverruns) {
  const uint8_t bytes[] = {0x01, 0xFF, 0x80, 0x00};
  data_source s = DataSourceFromMemory(bytes, sizeof bytes);
  EXPECT_EQ(DataSourceGetChar(&s), 0x01);
  EXPECT_EQ(DataSourceGetChar(&s), 0xFF);  // a 0xFF byte is not the end
  uint8_t two[2];
  EXPECT_TRUE(DataSourceRead(&s, two, 2));
  EXPECT_EQ(two[0], 0x80);
  EXPECT_EQ(DataSourceGetChar(&s), -1);
  EXPECT_FALSE(DataSourceRead(&s, two, 1));

  // The rows run in order on one source, so each starts where the last one ended. Origins 0, 1 and
  // 2 count from the start, the current position and the end: with four bytes, offset -1 from the
  // end gives 3. Position 4 is refused as a seek target although reading can reach it, and so is
  // the unknown origin 7.
  const struct { long offset; int origin; int result; long position; } seeks[] = {
      {2, 0, 0, 2},  {1, 1, 0, 3}, {-1, 2, 0, 3}, {0, 2, -1, 3}, {4, 0, -1, 3},
      {-1, 0, -1, 3}, {-4, 2, 0, 0}, {5, 7, -1, 0},
  };
  for (const auto& c : seeks) {
    EXPECT_EQ(DataSourceSeek(&s, c.offset, c.origin), c.result) << c.offset << "/" << c.origin;
    // A refused seek must leave the position where it was.
    EXPECT_EQ(DataSourceTell(&s), c.position) << c.offset << "/" << c.origin;
  }
  uint8_t four[4];
  // The last accepted seek went to 0, so all four bytes can be read again and then not one more.
  EXPECT_TRUE(DataSourceRead(&s, four, 4));
  EXPECT_FALSE(DataSourceRead(&s, four, 1));

  data_source empty = DataSourceFromMemory(nullptr, 0);
  // A source without data has no position, so even Tell answers -1.
  EXPECT_EQ(DataSourceTell(&empty), -1);
  EXPECT_EQ(DataSourceGetChar(&empty), -1);
}

TEST_F(FilesTest, FileSourceReadsBytesAsUnsignedAndWholeReadsOnly) {
  ASSERT_TRUE(WriteFile(DataPath("b.bin"), std::string("\xFF\x10\x20", 3)));
  FILE* f = fopen(DataPath("b.bin").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  data_source s = DataSourceFromFile(f);
  EXPECT_EQ(DataSourceGetChar(&s), 0xFF);
  EXPECT_EQ(DataSourceTell(&s), 1);
  uint8_t three[3];
  // One byte is already consumed and two remain, so a read of three fails as a whole. The seek
  // that follows puts the position back to a known place before the full read.
  EXPECT_FALSE(DataSourceRead(&s, three, 3));
  EXPECT_EQ(DataSourceSeek(&s, 0, 0), 0);
  EXPECT_TRUE(DataSourceRead(&s, three, 3));
  EXPECT_EQ(DataSourceGetChar(&s), -1);
  fclose(f);
}

TEST_F(FilesTest, LineReaderSkipsEmptyLinesAndCutsLongOnes) {
  // The size is that of the output buffer including its terminating zero, so a size of 4 yields at
  // most three characters at a time: "abcdefg" comes out as "abc", "def", "g". The rest of a cut
  // line is returned by the next calls, not dropped.
  const struct {
    const char* name;
    std::string text;
    size_t size;
    std::vector<std::string> lines;
  } cases[] = {
      {"line feeds", "v 1\nv 2\n", 64, {"v 1", "v 2"}},
      {"carriage returns and pairs", "a\r\nb\rc\n\r\nd", 64, {"a", "b", "c", "d"}},
      {"empty lines, also first", "\n\n\nx\n\n\ny", 64, {"x", "y"}},
      {"no text", "", 64, {}},
      {"only line ends", "\r\n\r\n", 64, {}},
      {"cut at size - 1", "abcdefg\nhi", 4, {"abc", "def", "g", "hi"}},
      {"line of exactly size", "abcd", 4, {"abc", "d"}},
  };
  for (const auto& c : cases) {
    line_reader r;
    LineReaderStart(&r, c.text.data(), c.text.size());
    std::vector<std::string> got;
    char buffer[64];
    // A length of 0 means the end of the text, which is why empty lines must be skipped and not
    // returned. The bound of ten lines stops a reader that never finishes; every size in the table
    // must fit the 64-byte buffer.
    for (size_t n; (n = LineReaderNextLine(&r, buffer, c.size)) != 0 && got.size() < 10;) {
      EXPECT_EQ(n, strlen(buffer)) << c.name;
      got.push_back(buffer);
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(FilesTest, DiskFilesLoadWholeWithATerminatingZero) {
  ASSERT_TRUE(std::filesystem::create_directories(DataPath("content/objects")));
  ASSERT_TRUE(WriteFile(DataPath("content/objects/tray.prop"), "tray"));
  ASSERT_TRUE(WriteFile(DataPath("empty.txt"), ""));

  EXPECT_EQ(Load("content/objects/tray.prop"), "tray");
  EXPECT_EQ(Load("empty.txt"), "");
  EXPECT_EQ(Load(DataPath("content/objects/tray.prop").c_str()), "tray");  // absolute: the program's own files
  EXPECT_EQ(Load("content/objects/missing.prop"), "<null>");
  EXPECT_EQ(Load("content/objects/"), "<null>");
  // The missing file and the directory above failed to load without a word in the log.
  EXPECT_EQ(CapturedLog(), "");

  EXPECT_TRUE(IsDiskFile("content/objects/tray.prop"));
  EXPECT_FALSE(IsDiskFile("content/Objects/tray.prop"));  // the disk keeps letter case
  EXPECT_TRUE(IsDiskDirectory("content/objects/"));
  // A directory is recognised with or without its trailing slash.
  EXPECT_TRUE(IsDiskDirectory("content/objects"));
  EXPECT_FALSE(IsDiskDirectory("content/objects/tray.prop"));
  EXPECT_TRUE(IsFile("content/objects/tray.prop"));
  EXPECT_TRUE(IsDirectory("content/"));
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(FilesTest, PathsLeavingTheContentAreRefused) {
  ASSERT_TRUE(std::filesystem::create_directories(DataPath("content")));
  // The file really exists where "content/../secret.txt" leads, so a null result means the path
  // was refused, not that nothing was found.
  ASSERT_TRUE(WriteFile(DataPath("secret.txt"), "secret"));
  const char* escapes[] = {"content/../secret.txt", "../secret.txt", "content\\..\\..\\secret.txt", ".."};
  for (const char* path : escapes) {
    EXPECT_EQ(Load(path), "<null>") << path;
    EXPECT_FALSE(IsFile(path)) << path;
    EXPECT_FALSE(IsDirectory(path)) << path;
  }
  EXPECT_EQ(CreateDirectoryIterator("content/../", nullptr), nullptr);

  // The verdict depends on whole path components: "a..b" merely contains dots and passes, while
  // "content/../a" is refused even though it would end up inside the root.
  const struct { const char* path; bool content; } names[] = {
      {"content/a.prop", true}, {"a..b/c.prop", true}, {"", false}, {"/etc/passwd", false},
      {"content/../a", false},  {"..", false},          {"./x", true},
  };
  for (const auto& c : names) EXPECT_EQ(IsContentPath(c.path), c.content) << c.path;
}

TEST_F(FilesTest, SecondDiskBufferIsReportedButBothStayValid) {
  ASSERT_TRUE(WriteFile(DataPath("a.txt"), "a"));
  ASSERT_TRUE(WriteFile(DataPath("b.txt"), "b"));
  uint8_t* a = LoadFile("a.txt", nullptr);
  // Loading while the first buffer is still held raises the assertion, but the call still returns
  // a usable buffer.
  uint8_t* b = LoadFile("b.txt", nullptr);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(Asserts().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Asserts()[0].rfind("assert !WholeDiskFileLocked", 0), 0u) << Asserts()[0];
  EXPECT_EQ(a[0], 'a');
  EXPECT_EQ(b[0], 'b');
  ReleaseFile(a);
  ReleaseFile(b);
  ReleaseFile(nullptr);
  EXPECT_EQ(Asserts().size(), 1u);
  // The address of a local never came from LoadFile; releasing it must add one more assertion,
  // whereas null added none.
  int not_ours = 0;
  ReleaseFile(&not_ours);
  EXPECT_EQ(Asserts().size(), 2u);
}

}  // namespace
