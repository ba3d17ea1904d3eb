/*
 * Checks the text form of property trees in both directions: the exact layout the writer produces,
 * what the reader makes of good and bad text, and that values survive the round trip. Most tests
 * go through Parse, which reads a string, keeps the error record and at once writes the resulting
 * tree back, so a case can be judged by its canonical text. The reader keeps what it had built
 * when an error came up, so a message and a partial tree often appear together. The later tests
 * cover depth and length limits, saving to and loading from files, and converting a string into an
 * existing node.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "property/property_text.h"
#include "property_test_support.h"

using morricklib::vector_3;

namespace {

// Everything one parse yields. The root may be null, which is not in itself an error: "int = 5"
// gives no tree and no message.
struct parsed {
  property_owner root;
  property_parse_error error;
  std::string written;  // the tree written back ("" for no tree)
};

// The explicit length lets a test pass text with zero bytes in it. Writing happens even after an
// error, so written shows the part that was kept.
parsed Parse(const std::string& text) {
  parsed p;
  p.root.reset(ParseProperties(text.data(), &p.error, int64_t(text.size())));
  p.written = WritePropertiesToString(p.root.get());
  return p;
}

TEST_F(PropertyTest, WriterLayoutIsExact) {
  property_owner config(CreateProperty(SubGroupProp, "Config", nullptr, false, nullptr));
  SetSubPropertyInt(config.get(), "width", 1024);
  // The path creates the missing group audio on the way, and that group takes its place between
  // width and spawn because children are written in the order they were added.
  SetSubPropertyFloat(config.get(), "audio|volume", 0.5f);
  SetSubPropertyVector3(config.get(), "spawn", vector_3(1, 0, -2.5f));
  EXPECT_EQ(WritePropertiesToString(config.get()),
            "group Config =\n"
            "{\n"
            "\tint width = 1024\n"
            "\tgroup audio =\n"
            "\t{\n"
            "\t\tfloat volume = 0.5\n"
            "\t}\n"
            "\tvector_3 spawn = 1 0 -2.5\n"
            "}\n");
  EXPECT_EQ(WritePropertiesToString(nullptr), "");
}

// Each row pairs a text with the canonical form of what was kept. Reading ends with the first
// complete declaration, so whatever follows its closing brace goes unread and raises nothing.
// Keywords match in either case and are written in lower case. A value that can't be read leaves
// zero or an empty string in its node, and a vector keeps the components read before the error: "1
// 2 }" becomes 1 2 0.
TEST_F(PropertyTest, ReaderExamples) {
  struct {
    const char* text;
    const char* written;  // canonical form of what was read
    const char* message;
    int line;
  } cases[] = {
      {"group Root = { int a = 1 int b = -2 }", "group Root =\n{\n\tint a = 1\n\tint b = -2\n}\n", "", 1},
      {"GROUP Root = { INTS a = 1 }", "group Root =\n{\n\tints a = 1\n}\n", "", 1},
      {"group Root = { float f = 3 }", "group Root =\n{\n\tfloat f = 3\n}\n", "", 1},
      {"group Root = { int i = 3.0 }", "group Root =\n{\n\tint i = 0\n}\n", "Unexpected token 3.0", 1},
      {"group Root = { string s = \"ab\" \"cd\" }", "group Root =\n{\n\tstring s = \"abcd\"\n}\n", "", 1},
      {"group Root = { string s = plain }", "group Root =\n{\n\tstring s = \"plain\"\n}\n", "", 1},
      {"group Root = { string s = plain \"x\" }", "group Root =\n{\n\tstring s = \"plain\"\n}\n",
       "Unexpected token at file scope", 1},
      {"group Root = { vector_3 v = 1 2 }", "group Root =\n{\n\tvector_3 v = 1 2 0\n}\n", "Unexpected token }", 1},
      {"group Root = { int a = 1 } int b = 2", "group Root =\n{\n\tint a = 1\n}\n", "", 1},
      {"", "", "Unexpected token at file scope", 1},
      {"// only a comment\n", "", "Unexpected token at file scope", 2},
      {"int = 5", "", "", 1},  // a keyword without a name makes nothing
      {"group R = { int = 5 }", "group R =\n{\n}\n", "Unexpected token at file scope", 1},
      {"group R = { int a = 1 $ }", "group R =\n{\n\tint a = 1\n}\n", "Unrecognized token ", 1},
      {"group R = { int a = 1 / }", "group R =\n{\n\tint a = 1\n}\n", "Unrecognized token ", 1},
      {"group R = { string s = \"open", "group R =\n{\n\tstring s = \"\"\n}\n", "Unrecognized token ", 1},
      {"group R = { int a = 1 /* open", "group R =\n{\n\tint a = 1\n}\n", "Unexpected token at file scope", 1},
      {"group R = { int a = 1 }}}", "group R =\n{\n\tint a = 1\n}\n", "", 1},
      {"group R = { int a = 2 } garbage", "group R =\n{\n\tint a = 2\n}\n", "", 1},
      {"group R { }", "group R =\n{\n}\n", "Unexpected token {", 1},
      {"group R = 5", "group R =\n{\n}\n", "Unexpected token 5", 1},
      // Numbers: "1e3" is 1 then a name; "1.e3" is one float; "-" alone is zero.
      {"int a = 1e3", "int a = 1\n", "", 1},
      {"float a = 1.e3", "float a = 1000\n", "", 1},
      {"float a = -", "float a = 0\n", "", 1},
      {"float a = -0", "float a = -0\n", "", 1},
      {"float a = +1", "float a = 0\n", "Unrecognized token ", 1},
      {"int a = 99999999999", "int a = 2147483647\n", "", 1},
      {"int a = -99999999999", "int a = -2147483648\n", "", 1},
      {"float a = 1.0e39", "float a = 1.0e+39\n", "", 1},  // beyond float range: infinity
      {"float a = 1000000", "float a = 1.0e+06\n", "", 1},
      {"string s = \"a\\tb\\\\\\\"\"", "string s = \"atb\\\\\\\"\"\n", "", 1},
      {"Matrix_2x2S m = 1 2.5 -3 4e", "matrix_2x2s m = 1 2.5 -3 4\n", "", 1},
      {"vector_2 v = 1 x", "vector_2 v = 1 0\n", "Unexpected token x", 1},
      // Line ends of every kind count alike; the error line is where the bad token ends.
      {"group R =\r\n{ // c\r\n\tint a = x\r\n}", "group R =\n{\n\tint a = 0\n}\n", "Unexpected token x", 3},
      {"group R =\r{ /* c */\r\tint a = x\r}", "group R =\n{\n\tint a = 0\n}\n", "Unexpected token x", 3},
      {"group R =\n{ /* two\n\r lines */ int a = x\n}", "group R =\n{\n\tint a = 0\n}\n", "Unexpected token x", 3},
      {"group R = { string s = \"line\nbreak\" int a = x }", "group R =\n{\n\tstring s = \"line\\nbreak\"\n\tint a = 0\n}\n",
       "Unexpected token x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    parsed p = Parse(c.text);
    EXPECT_EQ(p.written, c.written);
    EXPECT_STREQ(p.error.Message, c.message);
    // The line number means something only beside a message, so rows without an error skip it.
    if (c.message[0]) {
      EXPECT_EQ(p.error.Line, c.line);
    }
  }
}

// In the first text both x and y are bad values, but the record must still name x at the end. The
// later parts check how the end of the text is found: by the length given, or by a zero byte when
// that length is -1.
TEST_F(PropertyTest, ReaderKeepsOnlyTheFirstErrorAndStopsAtTheGivenLength) {
  parsed p = Parse("group R = { int a = x int b = y }");
  EXPECT_STREQ(p.error.Message, "Unexpected token x");
  std::string text = "int a = 12";
  text += "345";  // beyond the length given below: never looked at
  property_parse_error error;
  // Ten characters end right after "12", so the value must be 12 although the buffer goes on with
  // 345.
  property_owner root(ParseProperties(text.data(), &error, 10));
  EXPECT_EQ(GetPropertyInt(root.get(), 0), 12);
  // -1 reads up to the first zero byte.
  root.reset(ParseProperties("int a = 7\0garbage", &error, -1));
  EXPECT_EQ(GetPropertyInt(root.get(), 0), 7);
  EXPECT_STREQ(error.Message, "");
  // A zero byte inside a string is refused rather than cutting the value.
  p = Parse(std::string("string s = \"a\0b\"", 16));
  EXPECT_STREQ(p.error.Message, "Unrecognized token ");
}

TEST_F(PropertyTest, ErrorsWithoutARecordAreReportedAndLogged) {
  property_owner root(ParseProperties("group R = {\n int a = x }", nullptr, -1));
  EXPECT_NE(root, nullptr);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"Context.Error->Message[0] == 0"});
  EXPECT_NE(CapturedLog().find("line 2: Unexpected token x"), std::string::npos) << CapturedLog();

  // Now a record is supplied, so the assertion about a missing one stays quiet. Clearing
  // FailSilently brings out a different assertion for the same kind of error. The fixture sets the
  // flag again in TearDown.
  SetFailSilently(false);
  property_parse_error error;
  root.reset(ParseProperties("int a = x", &error, -1));
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"!\"Error in property IO - please see stderr for error\""});
}

TEST_F(PropertyTest, HostileTextEndsInAnErrorNotACrash) {
  // Builds depth openings followed by as many closings, so the text is balanced and only its depth
  // can be at fault.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "group g = { ";
    for (int i = 0; i < depth; ++i) text += "} ";
    return text;
  };
  // The limit itself is still allowed; the first refused group is the one after it.
  parsed deep = Parse(nested(parse_context::MAX_GROUP_DEPTH));
  EXPECT_STREQ(deep.error.Message, "");
  // Far beyond the limit, so a reader that recursed once per level without a bound could run out
  // of stack here.
  parsed deeper = Parse(nested(100000));
  EXPECT_STREQ(deeper.error.Message, "Groups nested deeper than 256 levels at token {");
  ASSERT_NE(deeper.root, nullptr);
  // What the reader kept of it is written so that it reads back without an error, at full depth.
  EXPECT_EQ(deeper.written, deep.written);
  EXPECT_STREQ(Parse(deeper.written).error.Message, "");

  // The longest token accepted is one character shorter than the buffer, whether bare or quoted.
  // One more character makes it unrecognized, and the message then quotes just the first 32
  // characters.
  std::string longest(parse_context::TOKEN_BUFFER_LENGTH - 1, 'a');
  EXPECT_STREQ(Parse("string s = " + longest).error.Message, "");
  EXPECT_STREQ(Parse("string s = \"" + longest + "\"").error.Message, "");
  parsed too_long = Parse("string s = \"" + longest + "a\"");
  EXPECT_EQ(std::string(too_long.error.Message), "Unrecognized token " + std::string(32, 'a'));
  EXPECT_STREQ(Parse("string s = " + longest + "a").error.Message,
               ("Unrecognized token " + std::string(32, 'a')).c_str());

  // The error record holds 256 bytes; a longer message is cut, not overflowed.
  parsed long_message = Parse("int a = " + std::string(1000, 'z'));
  // The message must fill the array up to its last byte, which holds the terminating zero.
  EXPECT_EQ(strlen(long_message.error.Message), sizeof long_message.error.Message - 1);
}

// A tree built deeper than the reader's limit in memory is written cut at that limit, so the text
// never holds what the reader would refuse (with every declaration after it).
TEST_F(PropertyTest, TreesDeeperThanTheReaderAllowsAreCutWhenWritten) {
  property_owner root(CreateProperty(SubGroupProp, "R", nullptr, false, nullptr));
  property* group = root.get();
  // The root is level 1 and the loop adds 299 groups below it. Each group that gets a child also
  // records its own level in depth, so the place of the cut can be read from the tree afterwards.
  for (int level = 1; level < 300; ++level) {
    SetSubPropertyInt(group, "depth", level);
    group = CreateProperty(SubGroupProp, "g", group, false, nullptr);
  }
  // This node comes after the deep branch, so it reads back only if the cut still closes the
  // groups it opened.
  SetSubPropertyInt(root.get(), "after", 7);
  parsed back = Parse(WritePropertiesToString(root.get()));
  EXPECT_STREQ(back.error.Message, "");
  EXPECT_EQ(GetSubPropertyInt(back.root.get(), "after", 0), 7);
  const property* deepest = back.root.get();
  int levels = 1;
  // Walks down while a child g exists, leaving deepest at the last group found. Counting starts at
  // 1 for the root, so levels and the stored depth must both end at 256.
  for (const property* g; (g = FindSubPropertyByName(deepest, "g")) != nullptr; deepest = g) ++levels;
  EXPECT_EQ(levels, parse_context::MAX_GROUP_DEPTH);
  EXPECT_EQ(GetSubPropertyInt(deepest, "depth", 0), parse_context::MAX_GROUP_DEPTH);
  EXPECT_NE(CapturedLog().find("Group \"g\" not written: nested deeper than 256 levels\n"), std::string::npos);
}

TEST_F(PropertyTest, ValuesSurviveWritingAndReading) {
  property_owner root(CreateProperty(SubGroupProp, "R", nullptr, false, nullptr));
  // Holds each character that needs an escape: line feed, carriage return, quote and backslash.
  // Unescaped, a quote would end the value early.
  property* s = SetSubPropertyString(root.get(), "s", "line\nfeed\rreturn \"quoted\" back\\slash");
  property* f = SetSubPropertyFloat(root.get(), "f", 0);
  property* v = SetSubPropertyVector3(root.get(), "v", vector_3());
  std::string written = WritePropertiesToString(root.get());
  EXPECT_NE(written.find("string s = \"line\\nfeed\\rreturn \\\"quoted\\\" back\\\\slash\"\n"), std::string::npos);
  // The temporary tree lives until the end of this statement, long enough for the returned pointer
  // to be compared.
  EXPECT_STREQ(GetSubPropertyString(Parse(written).root.get(), "s", ""), s->StringValue.c_str());

  // Every finite float comes back bit for bit, also in vectors; infinities come back too.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    // Raw random bits reach every magnitude, subnormals included, which evenly spread values would
    // hardly touch. The fixed seed repeats the same sequence on each run.
    uint32_t bits = random();
    // The first four rounds are set by hand to both infinities, the smallest positive subnormal
    // and negative zero, which random bits would be unlikely to hit.
    if (i < 4) bits = std::vector<uint32_t>{0x7f800000u, 0xff800000u, 0x00000001u, 0x80000000u}[i];
    float x;
    memcpy(&x, &bits, sizeof x);
    // NaN can't come back as itself and has its own check after the loop.
    if (std::isnan(x)) continue;
    SetPropertyFloat(f, x);
    SetPropertyVector3(v, vector_3(x, -x, x * 0.5f));
    parsed back = Parse(WritePropertiesToString(root.get()));
    ASSERT_STREQ(back.error.Message, "") << x;
    float y = GetSubPropertyFloat(back.root.get(), "f", 1);
    // Compares bytes because == treats 0 and -0 as equal and would miss a lost sign.
    ASSERT_EQ(memcmp(&x, &y, sizeof x), 0) << x;
    vector_3 w = GetSubPropertyVector3(back.root.get(), "v", vector_3());
    ASSERT_EQ(memcmp(&w, v->Floats, sizeof w), 0) << x;
  }
  // The format has no word for NaN; it is written as 0 so the rest of the file still reads.
  SetPropertyFloat(f, NAN);
  parsed back = Parse(WritePropertiesToString(root.get()));
  EXPECT_STREQ(back.error.Message, "");
  // The default is 1, so getting 0 shows that the node was present and read.
  EXPECT_EQ(GetSubPropertyFloat(back.root.get(), "f", 1), 0.0f);
  EXPECT_NE(FindSubPropertyByName(back.root.get(), "v"), nullptr);
}

// A bad node is dropped alone: d comes after both bad ones and must still be written.
TEST_F(PropertyTest, NodesThatCouldNotReadBackAreLeftOutOfTheText) {
  property_owner root(CreateProperty(SubGroupProp, "R", nullptr, false, nullptr));
  SetSubPropertyInt(root.get(), "a", 1);
  SetSubPropertyInt(root.get(), "b", 5)->Name = "";  // named behind the interface's back
  SetSubPropertyInt(root.get(), "c", 2)->Type = property_type(7);
  SetSubPropertyInt(root.get(), "d", 3);
  EXPECT_EQ(WritePropertiesToString(root.get()), "group R =\n{\n\tint a = 1\n\tint d = 3\n}\n");
  EXPECT_EQ(TakeAsserts().size(), 3u);
}

TEST_F(PropertyTest, SavingReplacesTheFileOnlyWithACompleteTree) {
  property_owner root(CreateProperty(SubGroupProp, "Config", nullptr, false, nullptr));
  SetSubPropertyInt(root.get(), "window|width", 1024);
  const std::string path = DataPath("config.prop");
  ASSERT_TRUE(WriteFile(path, "old contents"));

  // A null tree is refused before the existing file is touched, so its old contents remain.
  EXPECT_FALSE(SavePropertiesToFile(path.c_str(), nullptr));
  EXPECT_EQ(ReadFile(path), "old contents");

  ASSERT_TRUE(SavePropertiesToFile(path.c_str(), root.get()));
  EXPECT_EQ(ReadFile(path), WritePropertiesToString(root.get()));  // LF line ends, as written
  EXPECT_EQ(ReadFile(path).find('\r'), std::string::npos);
  // The data folder should hold the saved file and nothing else, so a leftover from the saving
  // steps would raise the count to 2.
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(DataDir())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary left behind

  // Saving does not create missing folders; it returns false.
  EXPECT_FALSE(SavePropertiesToFile(DataPath("missing/folder/config.prop").c_str(), root.get()));

  property_parse_error error;
  property_owner loaded(LoadProperties(path.c_str(), &error));
  EXPECT_EQ(GetSubPropertyInt(loaded.get(), "window|width", 0), 1024);
  EXPECT_EQ(LoadProperties(DataPath("absent.prop").c_str(), &error), nullptr);

  FILE* file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // The stream stays with the caller, who closes it after the parse.
  loaded.reset(ParsePropertiesFromStream(file, &error));
  fclose(file);
  EXPECT_EQ(GetSubPropertyInt(loaded.get(), "window|width", 0), 1024);
}

TEST_F(PropertyTest, StringIntoPropertyFollowsTheNodeType) {
  property_owner root(CreateProperty(SubGroupProp, "R", nullptr, false, nullptr));
  property* i = SetSubPropertyInt(root.get(), "i", 0);
  property* f = SetSubPropertyFloat(root.get(), "f", 0);
  // Starts at 9 9 9 so that the missing third number of "1 2.5" is seen to become 0 and not to
  // keep the old value.
  property* v = SetSubPropertyVector3(root.get(), "v", vector_3(9, 9, 9));
  ParseStringIntoProperty(i, " -42xyz");
  // An exponent without a decimal point is accepted here, whereas the file reader takes "1e3" as 1
  // followed by a name.
  ParseStringIntoProperty(f, "1e-3");
  ParseStringIntoProperty(v, "1 2.5");
  EXPECT_EQ(i->IntValue, -42);
  EXPECT_EQ(f->FloatValue, 0.001f);
  EXPECT_EQ(GetPropertyVector3(v, vector_3()), vector_3(1, 2.5f, 0));
}

}  // namespace
