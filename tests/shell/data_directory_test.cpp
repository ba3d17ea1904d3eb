#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "platform/platform.h"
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

// What a player is told of a data folder names each folder once; in a box a long one is shortened
// in its middle, keeping its start and its end, so that the box stays on the screen whatever the
// path; the log and a terminal get it whole.
TEST(DataDirectory, ComplaintsNameEachFolderOnceShortenedInABox) {
  const std::string usual = "/home/alexandra/.local/share/velquist";
  std::string deep = "/media/someone";
  while (deep.size() < 4000) deep += "/" + std::string(200, char('a' + deep.size() % 26));
  deep += "/velquist data";
  for (const std::string& folder : {usual, deep}) {
    SCOPED_TRACE(folder.substr(0, 40));
    const std::string texts[][2] = {
        {DataDirectoryComplaint(false, "", false, folder, "a file of that name is in the way"),
         DataDirectoryComplaint(false, "", false, folder, "a file of that name is in the way", BoxPathCharacters)},
        {DataDirectoryComplaint(true, folder + "/x", true, folder),
         DataDirectoryComplaint(true, folder + "/x", true, folder, "", BoxPathCharacters)},
    };
    for (const auto& [whole, box] : texts) {
      SCOPED_TRACE(box);
      EXPECT_NE(whole.find("\"" + folder + "\""), std::string::npos) << whole;
      const std::string named = "\"" + PathForBox(folder, BoxPathCharacters) + "\"";
      EXPECT_NE(box.find(named), std::string::npos);
      EXPECT_EQ(box.find(named), box.rfind(named)) << "named twice";
      EXPECT_EQ(box.find("/logs"), std::string::npos);
      if (folder == usual) {
        EXPECT_EQ(box, whole);
      } else {
        EXPECT_EQ(box.find(folder), std::string::npos);
        EXPECT_NE(box.find("\"" + folder.substr(0, 30)), std::string::npos);
        EXPECT_NE(box.find(folder.substr(folder.size() - 60) + "\""), std::string::npos);
      }
      // A few lines of the box, whatever the path's length.
      const std::string lines = platform::BoxText(box);
      EXPECT_LE(std::count(lines.begin(), lines.end(), '\n'), 8) << lines;
    }
  }
  const struct {
    std::string path;
    size_t most;
    std::string shown;
  } paths[] = {
      {"/a/b", 96, "/a/b"},
      {std::string(96, 'x'), 96, std::string(96, 'x')},
      {"/" + std::string(60, 'a') + std::string(60, 'b'), 30, "/aaaaaaaa..." + std::string(18, 'b')},
      {"/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9/z", 8, "/...\xc3\xa9\xc3\xa9/z"},  // whole characters
      {std::string(200, 'y'), 0, std::string(200, 'y')},
  };
  for (const auto& p : paths) EXPECT_EQ(PathForBox(p.path, p.most), p.shown) << p.path;
}

class DataDirectoryFiles : public VqTest {
 protected:
  void TearDown() override {
    if (Config) DestroyProperty(Config);
    Config = nullptr;
    VqTest::TearDown();
  }
};

TEST_F(DataDirectoryFiles, CustomFolderIsMadeWhenMissingElseTheDefault) {
  setenv("XDG_DATA_HOME", DataPath("xdg").c_str(), 1);
  fs::create_directories(DataPath("mine"));
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("mine/")), DataPath("mine"));
  EXPECT_TRUE(fs::is_empty(DataPath("mine")));  // the probe leaves nothing behind
  // A folder named on the command line that is not there yet is made, private.
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("absent/deeper")), DataPath("absent/deeper"));
  EXPECT_EQ(fs::status(DataPath("absent/deeper")).permissions() & fs::perms::all, fs::perms::owner_all);
  // One that cannot be made (a file is in the way) gives the default.
  ASSERT_TRUE(WriteFile(DataPath("a-file"), "x"));
  const std::string fallback = DataPath("xdg") + "/velquist";
  bool refused = false;
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("a-file/sub"), &refused), fallback);
  EXPECT_TRUE(refused);
  EXPECT_EQ(ChooseDataDirectory(false, "", &refused), fallback);
  EXPECT_FALSE(refused);
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("mine"), &refused), DataPath("mine"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(MakeLogsDirectory(fallback), fallback + "/logs");
  EXPECT_TRUE(fs::is_directory(fallback + "/logs"));
  // Neither usable: nothing, rather than the file system's root.
  setenv("XDG_DATA_HOME", DataPath("a-file").c_str(), 1);
  EXPECT_EQ(ChooseDataDirectory(false, ""), "");
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("a-file/sub"), &refused), "");
  EXPECT_TRUE(refused);
  EXPECT_EQ(MakeLogsDirectory(""), "");
  unsetenv("XDG_DATA_HOME");
}

// Links planted in the data folder under the names the game writes must not redirect a write.
TEST_F(DataDirectoryFiles, PlantedLinksAreNeverWrittenThrough) {
  const std::string victim = DataPath("victim.txt");
  ASSERT_TRUE(WriteFile(victim, "precious"));
  fs::create_directories(DataPath("data"));
  fs::create_symlink(victim, DataPath("data/___velquisttestwritable___"));
  EXPECT_EQ(ChooseDataDirectory(true, DataPath("data")), DataPath("data"));
  // A save's temporary of this very process id, planted as a link: the save replaces the link.
  ConfigFilename = DataPath("data/Velquist.prop");
  fs::create_symlink(victim, ConfigFilename + "." + std::to_string(getpid()) + ".tmp");
  Config = CreateProperty(SubGroupProp, "config", nullptr, false, nullptr);
  SetSubPropertyInt(Config, "x", 1);
  WriteConfiguration();
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_NE(ReadFile(ConfigFilename).find("int x = 1"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ConfigFilename + "." + std::to_string(getpid()) + ".tmp")));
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

namespace {

// A save killed half-way leaves "<name>.<pid>.tmp"; the next start removes those of processes that
// are gone, and nothing else.
TEST_F(DataDirectoryFiles, TemporariesOfKilledSavesAreRemovedAtStart) {
  const std::string file = DataPath("Velquist.prop");
  ASSERT_TRUE(WriteFile(file, "group config =\n{\n\tint kept = 1\n}\n"));
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {file + ".4194305.tmp", true},  // above the kernel's largest process id: never running
      {file + ".999999999.tmp", true},
      {file + ".1.tmp", false},  // init runs
      {file + ".12ab.tmp", false},
      {file + ".tmp", false},
      {DataPath("Other.prop.4194305.tmp"), false},
      {file + ".4194305.tmp.keep", false},
  };
  for (const auto& c : cases) ASSERT_TRUE(WriteFile(c.name, "partial"));
  fs::create_symlink(DataPath("victim"), file + ".4194306.tmp");
  ASSERT_TRUE(WriteFile(DataPath("victim"), "precious"));
  bool first_time = true;
  Config = ReadConfiguration(file, "stamp", &first_time);
  EXPECT_FALSE(first_time);
  EXPECT_EQ(GetSubPropertyInt(Config, "kept", 0), 1);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.name), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".4194306.tmp")));
  EXPECT_EQ(ReadFile(DataPath("victim")), "precious");
  EXPECT_NE(CapturedLog().find("Removed 3 unfinished config saves of \"" + file + "\"\n"), std::string::npos)
      << CapturedLog();
}

// A file that could not be read and could not be copied aside is the only place the user's
// settings are: it is not replaced by this session's defaults.
TEST_F(DataDirectoryFiles, UnreadableFileWithoutACopyIsLeftUntouched) {
  const std::string file = DataPath("Velquist.prop");
  const std::string text = "nonsense the user wrote\n";
  ASSERT_TRUE(WriteFile(file, text));
  fs::create_directories(file + ".bad-stamp/in-the-way");  // the copy cannot be made
  ConfigFilename = file;
  bool first_time = false;
  Config = ReadConfiguration(file, "stamp", &first_time);
  EXPECT_TRUE(first_time);
  EXPECT_FALSE(ConfigurationWriteBack);
  SetSubPropertyInt(Config, "window|width", 900);
  WriteConfiguration();
  EXPECT_EQ(ReadFile(file), text);
  EXPECT_NE(CapturedLog().find("Config \"" + file + "\" is left as it is; settings changed in this session are not saved\n"),
            std::string::npos) << CapturedLog();
  EXPECT_NE(CapturedLog().find("Not writing config: \"" + file + "\" was left as it was found\n"), std::string::npos);

  // Once the copy can be made, the next start goes on as usual.
  fs::remove_all(file + ".bad-stamp");
  Config = ReadConfiguration(file, "stamp", &first_time);
  EXPECT_TRUE(ConfigurationWriteBack);
  EXPECT_EQ(ReadFile(file + ".bad-stamp"), text);
}

// A configuration deeper than the reader takes is written back so that the next start reads it
// without an error, and so without another ".bad-" copy.
TEST_F(DataDirectoryFiles, TooDeepConfigurationIsCopiedOnceAndThenReadsClean) {
  const std::string file = DataPath("Velquist.prop");
  std::string text = "group config =\n{\n\tint first = 1\n";
  for (int i = 0; i < 400; ++i) text += "group g = {\n";
  for (int i = 0; i < 400; ++i) text += "}\n";
  text += "}\n";
  ASSERT_TRUE(WriteFile(file, text));
  ConfigFilename = file;
  bool first_time = false;
  for (const char* stamp : {"one", "two", "three"}) {
    Config = ReadConfiguration(file, stamp, &first_time);
    EXPECT_EQ(GetSubPropertyInt(Config, "first", 0), 1) << stamp;
    WriteConfiguration();
  }
  EXPECT_TRUE(fs::exists(file + ".bad-one"));
  EXPECT_FALSE(fs::exists(file + ".bad-two"));
  EXPECT_FALSE(fs::exists(file + ".bad-three"));
}

// A save that runs out of room keeps the old file, leaves no temporary and says so where the user
// will see it even when the log is on the same full disk.
TEST_F(DataDirectoryFiles, SaveThatRunsOutOfRoomKeepsTheOldFileAndSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = DataPath("Velquist.prop");
  const std::string old_text = "group config =\n{\n\tint old = 1\n}\n";
  ASSERT_TRUE(WriteFile(file, old_text));
  ConfigFilename = file;
  LogsDir = DataPath("logs");
  auto save_with_little_room = [] {
    struct rlimit limit = {1024, 1024};  // writes past 1 KiB fail as on a full disk
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    Config = CreateProperty(SubGroupProp, "config", nullptr, false, nullptr);
    SetSubPropertyStdString(Config, "long", std::string(8192, 'x'));
    WriteConfiguration();
    _exit(0);
  };
  EXPECT_EXIT(save_with_little_room(), ::testing::ExitedWithCode(0),
              "Velquist: could not save the settings to \".*Velquist.prop\": File too large. The settings of the "
              "previous start are kept; this message is also in the log in \".*/logs\".");
  EXPECT_EQ(ReadFile(file), old_text);
  int files = 0;
  for (const auto& e : fs::directory_iterator(DataDir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
