/*
 * Checks the binary readers over a memory buffer, a stdio file and a stream, and the little-endian
 * writers that produce the same layout. The rule running through the reader tests is that a read
 * which does not fit returns false without putting the source into an error state. The buffer
 * tests also check that the offset stays where it was, and the file and stream test rewinds and
 * reads again. A string is a four-byte length followed by that many bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "skeletal/datasource.h"
#include "skeletal/error.h"
#include "skeletal/platform.h"
#include "support/test_fixture.h"

namespace {

// Takes integers so that zero bytes and values above 127 can be listed directly; a plain string
// literal would stop at the first zero.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Six bytes holding an integer: the second integer read is refused and changes nothing, so
// the two bytes left can still be read.
TEST(RigBufferSource, RefusedReadLeavesTheSourceReadable) {
  const std::string data = Bytes({7, 0, 0, 0, 1, 2});
  RigBufferSource src(data.data(), 6);
  int v = 0;
  ASSERT_TRUE(src.readInteger(v));
  EXPECT_EQ(v, 7);
  // A marker value: the refused read must leave the caller's variable untouched as well as the
  // offset.
  v = -5;
  EXPECT_FALSE(src.readInteger(v));
  EXPECT_EQ(v, -5);
  EXPECT_EQ(src.getOffset(), 4u);
  EXPECT_TRUE(src.ok());
  char two[2] = {0, 0};
  ASSERT_TRUE(src.readBytes(two, 2));
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  EXPECT_EQ(src.getOffset(), 6u);
  // Refusals of every kind at the end, then a rewind back to the whole buffer.
  std::string s;
  float f;
  EXPECT_FALSE(src.readBytes(two, 1));
  EXPECT_FALSE(src.readFloat(f));
  EXPECT_FALSE(src.readString(s));
  EXPECT_TRUE(src.ok());
  ASSERT_TRUE(src.rewind());
  EXPECT_EQ(src.getOffset(), 0u);
  EXPECT_EQ(src.getSize(), 6u);
  ASSERT_TRUE(src.readInteger(v));
  EXPECT_EQ(v, 7);
}

TEST(RigBufferSource, Strings) {
  // On success the offset is four plus the length, so "abc" ends at 7. On failure it is 0: a
  // length word already read is given back when its text cannot be. The huge length is 0x7FFFFFFC;
  // adding the four bytes of the length word would exceed the largest signed 32-bit integer, so a
  // careless bounds check could accept it.
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string value;
    unsigned offset;
  } cases[] = {
      {"three letters", Bytes({3, 0, 0, 0, 'a', 'b', 'c'}), true, "abc", 7},
      {"zero byte kept", Bytes({4, 0, 0, 0, 'a', 'b', 'c', 0}), true, std::string("abc\0", 4), 8},
      {"empty", Bytes({0, 0, 0, 0}), true, "", 4},
      {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), false, "", 0},
      {"past the end", Bytes({5, 0, 0, 0, 'a', 'b'}), false, "", 0},
      {"huge length does not wrap", Bytes({0xFC, 0xFF, 0xFF, 0x7F, 'a'}), false, "", 0},
      {"short length word", Bytes({1, 0}), false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigBufferSource src(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()));
    std::string s;
    EXPECT_EQ(src.readString(s), c.ok);
    EXPECT_EQ(s, c.value);
    EXPECT_EQ(src.getOffset(), c.offset);
  }
}

TEST(RigBufferSource, NullBufferAndBadArguments) {
  // A null buffer fails each read whatever size is claimed, yet getSize still reports the 10 it
  // was given.
  RigBufferSource none(nullptr, 10);
  int v;
  float f;
  std::string s;
  char b[4];
  EXPECT_FALSE(none.ok());
  EXPECT_FALSE(none.readInteger(v));
  EXPECT_FALSE(none.readFloat(f));
  EXPECT_FALSE(none.readString(s));
  EXPECT_FALSE(none.readBytes(b, 1));
  EXPECT_FALSE(none.rewind());
  EXPECT_EQ(none.getSize(), 10u);
  // Reading alone is not what this test relies on for the error code; setError records
  // NULL_BUFFER.
  none.setError();
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::NULL_BUFFER);

  const std::string data = Bytes({1, 2, 3, 4});
  RigBufferSource src(data.data(), 4);
  EXPECT_FALSE(src.readBytes(nullptr, 1));
  EXPECT_EQ(src.getOffset(), 0u);
  // A fresh source, so the negative length is tested independently of the null destination above.
  RigBufferSource neg(data.data(), 4);
  EXPECT_FALSE(neg.readBytes(b, -1));
  EXPECT_EQ(neg.getOffset(), 0u);
}

TEST(RigPlatform, LittleEndianWrites) {
  std::ostringstream out;
  ASSERT_TRUE(RigPlatform::writeString(out, ""));
  ASSERT_TRUE(RigPlatform::writeInteger(out, -2));
  ASSERT_TRUE(RigPlatform::writeFloat(out, 1.0f));
  ASSERT_TRUE(RigPlatform::writeString(out, "ab"));
  // An empty string is just its zero length. -2 is 0xFFFFFFFE and 1.0f is 0x3F800000, both written
  // lowest byte first.
  EXPECT_EQ(out.str(), Bytes({0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F, 2, 0, 0, 0, 'a', 'b'}));
}

class RigFileSources : public VqTest {};

TEST_F(RigFileSources, StdioAndStreamReadTheSameAndFailAtTheEnd) {
  // Holds the string "xyz", the float 1.0 and two spare bytes, 13 in all, so the integer read
  // after the float runs out of data.
  std::string bytes = Bytes({3, 0, 0, 0, 'x', 'y', 'z', 0, 0, 0x80, 0x3F, 9, 0});
  std::string path = DataPath("data.bin");
  ASSERT_TRUE(WriteFile(path, bytes));

  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::istringstream stream(bytes);
  RigStdioSource stdio_source(file);
  RigStreamSource stream_source(stream);
  // Both sources go through the base class, so the same steps and expectations apply to each.
  RigDataSource* sources[] = {&stdio_source, &stream_source};
  for (RigDataSource* src : sources) {
    std::string s;
    float f;
    int v;
    EXPECT_EQ(src->getSize(), bytes.size());
    ASSERT_TRUE(src->readString(s));
    EXPECT_EQ(s, "xyz");
    ASSERT_TRUE(src->readFloat(f));
    EXPECT_EQ(f, 1.0f);
    // Two bytes left: a 4-byte read is a failure, not a silent success. The end of the data is
    // not an error of the file or stream, so the source stays usable after a rewind.
    EXPECT_FALSE(src->readInteger(v));
    EXPECT_TRUE(src->ok());
    ASSERT_TRUE(src->rewind());
    EXPECT_TRUE(src->ok());
    ASSERT_TRUE(src->readString(s));
    EXPECT_EQ(s, "xyz");
  }
  // The test opened the file and closes it itself; the source only borrows the handle, so it must
  // not be read from after this.
  std::fclose(file);
}

TEST_F(RigFileSources, StringLengthBeyondTheFileIsRefusedBeforeAllocating) {
  // The length word is 0x7FFFFFF0, close to 2 GiB, with a single byte behind it. It is positive,
  // so a check for negative lengths alone would let it through.
  std::string bytes = Bytes({0xF0, 0xFF, 0xFF, 0x7F, 'a'});
  std::string path = DataPath("long.bin");
  ASSERT_TRUE(WriteFile(path, bytes));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  RigStdioSource src(file);
  std::string s;
  EXPECT_FALSE(src.readString(s));
  std::fclose(file);

  std::istringstream stream(bytes);
  RigStreamSource stream_source(stream);
  EXPECT_FALSE(stream_source.readString(s));
}

}  // namespace
