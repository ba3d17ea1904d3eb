#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "property/property.h"
#include "shell/data_directory.h"
#include "support/test_fixture.h"

namespace fs = std::filesystem;

namespace {

TEST(DataDirectory, UserNamesAreEscapedIntoTheConfigFileName) {
  const struct {
    const char* user;
    const char* file;
  } cases[] = {
      {"", "/d/Velquist.prop"},
      {"Ann Lee.2", "/d/Velquist-Ann Lee.2.prop"},
      {"a:b", "/d/Velquist-a%3ab.prop"},
      {"100%", "/d/Velquist-100%25.prop"},
      {"x/../y", "/d/Velquist-x%2f..%2fy.prop"},
      {"[]\\=;,*?\"<>|", "/d/Velquist-%5b%5d%5c%3d%3b%2c%2a%3f%22%3c%3e%7c.prop"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigurationFileName("/d", c.user), c.file) << c.user;
}

class DataDirectoryFiles : public VqTest {
 protected:
  void TearDown() override {
    if (Config) DestroyProperty(Config);
    Config = nullptr;
    VqTest::TearDown();
  }
};

TEST_F(DataDirectoryFiles, CustomFolderOnlyWhenWritableElseTheDefault) {
  setenv("XDG_DATA_HOME", DataPath("xdg").c_str(), 1);
  fs::create_directories(DataPath("mine"));
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("mine/")), DataPath("mine"));
  EXPECT_FALSE(fs::exists(DataPath("mine/___velquisttestwritable___")));
  const std::string fallback = DataPath("xdg") + "/velquist";
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("absent")), fallback);
  EXPECT_FALSE(fs::exists(DataPath("absent")));
  EXPECT_EQ(ChooseDataDirectory(false, ""), fallback);
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(MakeLogsDirectory(fallback), fallback + "/logs");
  EXPECT_TRUE(fs::is_directory(fallback + "/logs"));
  unsetenv("XDG_DATA_HOME");
}

TEST_F(DataDirectoryFiles, ConfigurationRoundTripAndFirstStartKeys) {
  ConfigFilename = DataPath("Velquist.prop");
  bool first_time = false;
  Config = ReadConfiguration(ConfigFilename, "stamp", &first_time);
  ASSERT_NE(Config, nullptr);
  EXPECT_TRUE(first_time);
  window_start_flags flags = ApplyWindowStartKeys(Config, false, false);
  EXPECT_FALSE(flags.borderless);
  SetSubPropertyStdString(Config, "username", "ann");
  SetSubPropertyInt(Config, "window|width", 900);
  WriteConfiguration();
  EXPECT_EQ(Config, nullptr);

  Config = ReadConfiguration(ConfigFilename, "stamp", &first_time);
  EXPECT_FALSE(first_time);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|width", 0), 900);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|maximize", -1), 0);  // written at the first start
  EXPECT_EQ(GetSubPropertyInt(Config, "window|borderless", -1), 0);
  std::string user;
  EXPECT_TRUE(TryGetSubPropertyStdString(Config, "username", user));
  EXPECT_EQ(user, "ann");
}

TEST_F(DataDirectoryFiles, WindowKeysFromCommandLineOrFile) {
  const struct {
    int stored;  // -1: no key
    bool command_line;
    bool result;
  } cases[] = {{-1, false, false}, {-1, true, true}, {1, false, true}, {0, true, true}, {5, false, true}};
  for (const auto& c : cases) {
    property* config = CreateProperty(SubGroupProp, "config", nullptr, false, nullptr);
    if (c.stored >= 0) {
      SetSubPropertyInt(config, "window|borderless", c.stored);
      SetSubPropertyInt(config, "window|maximize", c.stored);
    }
    window_start_flags f = ApplyWindowStartKeys(config, c.command_line, c.command_line);
    EXPECT_EQ(f.borderless, c.result);
    EXPECT_EQ(f.maximize, c.result);
    EXPECT_EQ(GetSubPropertyInt(config, "window|borderless", -1), c.result ? 1 : 0);
    DestroyProperty(config);
  }
}

TEST_F(DataDirectoryFiles, FileWithAnErrorIsKeptAsABackupBeforeItIsOverwritten) {
  const struct {
    const char* text;
    bool keeps_keys;  // the keys before the error are used
  } cases[] = {
      {"group config =\n{\n\tint early = 7\n\tint = broken\n\tint late = 8\n}\n", true},
      {"nonsense here\n", false},
  };
  for (const auto& c : cases) {
    const std::string file = DataPath("Velquist.prop");
    fs::remove(file + ".bad-stamp");
    ASSERT_TRUE(WriteFile(file, c.text));
    bool first_time = false;
    ClearCapturedLog();
    property* config = ReadConfiguration(file, "stamp", &first_time);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(first_time, !c.keeps_keys);
    EXPECT_EQ(GetSubPropertyInt(config, "early", 0), c.keeps_keys ? 7 : 0);
    EXPECT_EQ(ReadFile(file + ".bad-stamp"), c.text);
    EXPECT_EQ(CapturedLog().find("Can't read config: \"") != std::string::npos, !c.keeps_keys) << CapturedLog();
    DestroyProperty(config);
  }
}

}  // namespace
