// The content builder: the same sources give the same package bytes, and a broken source stops
// the build with a message that names the file and what is wrong.
#include <cstring>
#include <filesystem>

#include "content/content_build.h"
#include "support/test_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs the whole builder inside the test's data directory. A case either builds the real sources
// or takes a fresh copy, breaks one thing in it and checks the error that comes back.
class ContentBuildTest : public VqTest {
 protected:
  // Returns the package's bytes on success and the error message on failure, so look at ok before
  // using the result. The name keeps the working files and package of one build apart from
  // another's.
  std::string Build(const std::string& source, const std::string& name, bool* ok) {
    content::build_options options;
    options.source = source;
    options.work = DataPath(name + "-files");
    options.package = DataPath(name + ".kx");
    options.font = "/usr/share/fonts/truetype/dseg/DSEG7Classic-Regular.ttf";
    std::string error;
    *ok = content::BuildContent(options, &error);
    return *ok ? ReadFile(options.package) : error;
  }

  // A copy of the game's hand-written sources to break.
  std::string FreshSource() {
    const std::string source = DataPath("source");
    // Each case reuses the same directory. Without the removal a file broken by the last case
    // would remain, and the copy, which has no overwrite option, would fail on files already
    // there.
    fs::remove_all(source);
    fs::copy(SourceDir() + "/content", source, fs::copy_options::recursive);
    return source;
  }
};

TEST_F(ContentBuildTest, SameSourcesGiveTheSameBytes) {
  bool ok = false;
  // The two builds use different names, hence different working directories, so a path that leaked
  // into the package would show up as a difference.
  const std::string first = Build(SourceDir() + "/content", "first", &ok);
  ASSERT_TRUE(ok) << first;
  const std::string second = Build(SourceDir() + "/content", "second", &ok);
  ASSERT_TRUE(ok) << second;
  // Two empty or stunted packages would also be equal, so the size is checked first.
  EXPECT_GT(first.size(), 100000u);
  // Compared inside EXPECT_TRUE so that a failure does not print two binary packages.
  EXPECT_TRUE(first == second) << "two builds differ";
  // The build tree's package came from another process, earlier.
  EXPECT_TRUE(first == ReadFile(BinaryDir() + "/content/content-0.1.2805.0.kx")) << "the build tree's package differs";
}

TEST_F(ContentBuildTest, BrokenSourcesNameTheFileAndTheFault) {
  const struct {
    // Each text is the whole file, written into a fresh copy. Apart from the first row, which
    // leaves scale out to provoke that error, and the last, a syntax error on its third line, the
    // rows give a valid scale so that the later fault is the one reported.
    const char* file;
    const char* text;
    const char* message;
  } cases[] = {
      {"characters/nobody.prop", "group character =\n{\n\tstring identity = \"PARTYGOER\"\n}\n", "\"scale\""},
      {"characters/nobody.prop",
       "group character =\n{\n\tfloat scale = 1\n\tgroup look =\n\t{\n\t\tstring outfit = \"toga\"\n\t}\n}\n", "toga"},
      {"characters/nobody.prop", "group character =\n{\n\tfloat scale = 1\n\tstring identity = \"waiter\"\n}\n",
       "identity"},
      {"characters/nobody.prop", "group character =\n{\n\tfloat scale = 1\n\tstring skeleton = \"x\"\n}\n", "generated"},
      {"characters/nobody.prop",
       "group character =\n{\n\tfloat scale = 1\n\tgroup look =\n\t{\n\t\tvector_3 skin = 2 0 0\n\t}\n}\n", "skin"},
      {"characters/nobody.prop", "group character =\n{\n\tfloat scale = = 1\n}\n", "line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string source = FreshSource();
    ASSERT_TRUE(WriteFile(source + "/" + c.file, c.text));
    bool ok = true;
    const std::string error = Build(source, "broken", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("nobody.prop"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Levels, objects and mission files break in the ways the game's loaders would trip over: each
// case changes one text of a good source (or removes a file) and the build names the file and the
// fault.
TEST_F(ContentBuildTest, BrokenPlacesAndThingsNameTheFileAndTheFault) {
  // Each row changes one fact. For example, x = 12 lies beyond the room's size of 10, and YawMin
  // 30 is above YawMax 10. The guard post row matches across two lines, position included, to pick
  // out one particular post; it becomes a plant, which leaves a guard without one.
  const struct {
    const char* file;
    const char* from;  // empty: the file is removed
    const char* to;
    // A fragment the error must contain, so the rest of the wording is free to change.
    const char* message;
  } cases[] = {
      {"levels/parlour.prop", "int version = 1", "int version = 0", "\"version\""},
      {"levels/parlour.prop", "\"double_agent, 2\"", "\"double_agent\"", "double_agent needs"},
      {"levels/parlour.prop", "\"inspect_statues, 2\"", "\"inspect_statues, 4\"", "inspect_statues needs"},
      {"levels/parlour.prop", "\"PICK, 2, 3\"", "\"PICK, 3, 2\"", "PICK, 3, 2"},
      {"levels/parlour.prop", "\"KNOWN, 2\"", "\"KNOWN\"", "KNOWN"},
      {"levels/parlour.prop", "string identity = \"WAITER\"", "string identity = \"Waiter\"", "Waiter"},
      {"levels/parlour.prop", "string kind = \"plant\"", "string kind = \"fern\"", "fern"},
      {"levels/parlour.prop", "vector_3 position = 9.3 7.3 0", "vector_3 position = 12 7.3 0", "outside the room"},
      {"levels/parlour.prop", "string Name = \"Parlour\"", "string Name = \"Ballroom\"", "taken"},
      {"levels/parlour.prop", "0.15 0.25 0.75", "0.75 0.12 0.12", "distinct colours"},
      {"levels/parlour.prop", "string shape = \"sofa\"", "string shape = \"chaise\"", "chaise"},
      {"levels/parlour.prop", "vector_3 size = 10 8 3.2", "vector_3 size = 10 8 0", "room|size"},
      {"levels/parlour.prop", "float LevelPriority = 1", "float LevelPriority = 0", "LevelPriority"},
      {"levels/parlour.prop", "string type = \"SECURITY_GUARD_POST\"\n\t\t\tvector_3 position = 7.6",
       "string kind = \"plant\"\n\t\t\tvector_3 position = 7.6", "every guard needs a post"},
      {"levels/parlour.prop", "group sniper_camera =\n\t{\n",
       "group sniper_camera =\n\t{\n\t\tint YawMinMax = 1\n\t\tfloat YawMin = 30\n\t\tfloat YawMax = 10\n",
       "\"YawMin\" must be below"},
      {"levels/parlour.prop", "vector_3 position = 9 11 4.5",
       "vector_3 position = 300000000000000000000000000000000000000 11 4.5", "within reach"},
      {"objects/tray.prop", "int version = 1", "int version = 0", "\"version\""},
      {"objects/statues/urn.prop", "statue_urn", "martini", "statue"},
      {"objects/highball.prop", "\"HIGHBALL\"", "\"MARTINI\"", "SubType"},
      {"situations/swap_statue.prop", "string prefix = \"SS\"", "string prefix = \"SW\"", "prefix"},
      {"situations/seduction.prop", "", "", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.to);
    const std::string source = FreshSource(), path = source + "/" + c.file;
    if (!*c.from) {
      ASSERT_TRUE(fs::remove(path));
    } else {
      std::string text = ReadFile(path);
      // Only the first occurrence is replaced. The assertion below matters when the game's sources
      // are edited: a text that no longer occurs would otherwise leave the source unbroken and the
      // row testing nothing.
      const size_t at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      ASSERT_TRUE(WriteFile(path, text.replace(at, strlen(c.from), c.to)));
    }
    // Starts as true, so the check below passes only if the build reports failure.
    bool ok = true;
    const std::string error = Build(source, "broken", &ok);
    EXPECT_FALSE(ok);
    // Only the file name is looked for, so the error may give the path in any form; a removed file
    // must be named too.
    EXPECT_NE(error.find(fs::path(c.file).filename().string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
