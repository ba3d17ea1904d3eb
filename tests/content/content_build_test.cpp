// The content builder: the same sources give the same package bytes, and a broken source stops
// the build with a message that names the file and what is wrong.
#include <filesystem>

#include "content/content_build.h"
#include "support/test_fixture.h"

namespace {

namespace fs = std::filesystem;

class ContentBuildTest : public VqTest {
 protected:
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
};

TEST_F(ContentBuildTest, SameSourcesGiveTheSameBytes) {
  bool ok = false;
  const std::string first = Build(SourceDir() + "/content", "first", &ok);
  ASSERT_TRUE(ok) << first;
  const std::string second = Build(SourceDir() + "/content", "second", &ok);
  ASSERT_TRUE(ok) << second;
  EXPECT_GT(first.size(), 100000u);
  EXPECT_TRUE(first == second) << "two builds differ";
  // The build tree's package came from another process, earlier.
  EXPECT_TRUE(first == ReadFile(BinaryDir() + "/content/content-0.1.2805.0.kx")) << "the build tree's package differs";
}

TEST_F(ContentBuildTest, BrokenSourcesNameTheFileAndTheFault) {
  const struct {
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
    const std::string source = DataPath("source");
    fs::remove_all(source);
    fs::create_directories(source + "/characters");
    ASSERT_TRUE(WriteFile(source + "/" + c.file, c.text));
    bool ok = true;
    const std::string error = Build(source, "broken", &ok);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("nobody.prop"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
