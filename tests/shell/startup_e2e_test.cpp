// Whole-program runs of the game (and its helper) in a private folder: the content package is
// made here with the archive library's 7z writer, and the game is told to quit after a frame.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/command_line.h"
#include "support/test_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string GameBinary() { return BinaryDir() + "/apps/velquist"; }

bool WriteContentPackage(const std::string& path, const std::string& revno_header) {
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) return false;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "code/velquist_revno.h");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, la_int64_t(revno_header.size()));
  archive_write_header(a, e);
  archive_write_data(a, revno_header.data(), revno_header.size());
  archive_entry_free(e);
  bool ok = archive_write_close(a) == ARCHIVE_OK;
  archive_write_free(a);
  return ok;
}

const char GoodHeader[] = "#define VELQUIST_REVNO_VERSION 2805\n#define VELQUIST_DIRTY_VERSION 0\n";

struct run_result {
  int exit_code = -1;
  std::string out, err;
};

class StartupE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    data_ = DataPath("data");
    fs::create_directories(data_);
    fs::create_directories(DataPath("xdg"));
  }

  // Runs the game in the test folder with the arguments (already quoted for the shell), its
  // environment changed by `environment` (arguments of env).
  run_result Run(const std::string& arguments, const std::string& binary = GameBinary(), int frames = 1,
                 const std::string& xdg_data_home = "", const std::string& environment = "") {
    std::string out = DataPath("stdout.txt"), err = DataPath("stderr.txt");
    std::string command = "cd '" + DataDir() + "' && env " + environment + " XDG_DATA_HOME='" +
                          (xdg_data_home.empty() ? DataPath("xdg") : xdg_data_home) +
                          "' VELQUIST_QUIT_AFTER_FRAMES=" + std::to_string(frames) + " timeout -k 10 60 '" + binary + "' " +
                          arguments + " >'" + out + "' 2>'" + err + "'";
    int status = std::system(command.c_str());
    run_result r;
    r.exit_code = (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;  // exit status of the shell
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  std::string LogOf(const std::string& data_dir) {
    for (const auto& entry : fs::directory_iterator(data_dir + "/logs"))
      if (entry.path().extension() == ".log") return ReadFile(entry.path().string());
    return {};
  }

  // The helper writes the log; it may finish a moment after the game has ended.
  std::string WaitForLogLine(const std::string& data_dir, const std::string& line) {
    std::string log;
    for (int i = 0; i < 100; ++i) {
      log = LogOf(data_dir);
      if (log.find(line) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log;
  }

  std::string data_;
};

TEST_F(StartupE2E, OneFrameThenCleanExitWithTheHelperWritingTheLog) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  run_result r = Run("--datadir '" + data_ + "'");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string log = WaitForLogLine(data_, "Writing config");
  EXPECT_TRUE(MatchesPattern(log, "####/##/##-##:##:##-0: Velquist v0.1.2805.0\n*"))
      << log;
  for (const char* line : {"Data directory: " , "...connected.\n", "...out-of-process.\n",
                           "Read content for v0.1.2805.0\n", "Processing messages.\n", "Writing config: \""}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("Data directory: " + data_ + "\n"), std::string::npos);
  // The first start writes both window keys back.
  std::string config = ReadFile(data_ + "/Velquist.prop");
  EXPECT_NE(config.find("maximize = 0"), std::string::npos) << config;
  EXPECT_NE(config.find("borderless = 0"), std::string::npos) << config;
}

TEST_F(StartupE2E, WithoutTheHelperTheGameKeepsItsOwnLog) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  fs::create_directories(DataPath("bin"));
  fs::copy_file(GameBinary(), DataPath("bin/velquist"));
  run_result r = Run("--datadir '" + data_ + "'", DataPath("bin/velquist"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string log = LogOf(data_);
  EXPECT_NE(log.find("...failed to connect to log helper.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("...in-process.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Writing config"), std::string::npos) << log;
}

TEST_F(StartupE2E, HelpPrintsTheHelpTextAndExitsZero) {
  run_result r = Run("--help --datadir '" + data_ + "'");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, CommandLineHelpText);
  EXPECT_FALSE(fs::exists(data_ + "/Velquist.prop"));
}

TEST_F(StartupE2E, ContentOfAnotherVersionOrNoneExitsWithOne) {
  const struct {
    const char* header;  // null: no package at all
    const char* log_line;
  } cases[] = {
      {"#define VELQUIST_REVNO_VERSION 2806\n#define VELQUIST_DIRTY_VERSION 0\n", "Invalid content version!\n"},
      {"#define VELQUIST_REVNO_VERSION 2805\n#define VELQUIST_DIRTY_VERSION 1\n", "Invalid content version!\n"},
      {"#define VELQUIST_REVNO_VERSION 2805\n", "Invalid content version!\n"},
      {nullptr, "No content found"},
  };
  for (const auto& c : cases) {
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::remove(DataPath("content-0.1.2805.0.kx"));
    if (c.header) {
      ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), c.header));
    }
    run_result r = Run("--datadir '" + data_ + "'");
    EXPECT_EQ(r.exit_code, 1) << (c.header ? c.header : "no package");
    std::string log = WaitForLogLine(data_, c.log_line);
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(data_ + "/Velquist.prop"));  // nothing written back
  }
}

TEST_F(StartupE2E, DamagedContentPackageIsCalledDamagedNotMissing) {
  std::string bytes = "7z\xbc\xaf\x27\x1c";
  bytes.append(4000, '\x5a');
  ASSERT_TRUE(WriteFile(DataPath("content-0.1.2805.0.kx"), bytes));
  run_result r = Run("--datadir '" + data_ + "'");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("was not found"), std::string::npos) << r.err;
}

// The built content package with 4 KiB inverted at several places: its opening, items of the solid
// block a third, half and two thirds of the way in, and its index at the end. Each stops the start
// before the menu, says the package is damaged (printed here, where no box can be shown), ends
// with 1 and reports no failed check.
TEST_F(StartupE2E, ADamagedContentPackageStopsTheStartWhereverTheDamageIs) {
  const std::string built = BinaryDir() + "/content/content-0.1.2805.0.kx";
  ASSERT_TRUE(fs::exists(built)) << "build the content package first";
  const std::string whole = ReadFile(built);
  ASSERT_GT(whole.size(), 64u * 1024);
  const struct {
    const char* name;
    size_t offset;
  } cases[] = {
      {"opening", 0},
      {"a third in", whole.size() / 3},
      {"half way", whole.size() / 2},
      {"two thirds in", whole.size() * 2 / 3},
      {"index", whole.size() - 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    std::string bytes = whole;
    for (size_t i = c.offset; i < c.offset + 4096 && i < bytes.size(); ++i) bytes[i] = char(~bytes[i]);
    ASSERT_TRUE(WriteFile(DataPath("content-0.1.2805.0.kx"), bytes));
    // Frames enough to reach the menu and load a level, were the start to go on.
    run_result r = Run("--datadir '" + data_ + "'", GameBinary(), 60);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("The content package \"content-0.1.2805.0.kx\" is damaged: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; please reinstall!\n"), std::string::npos) << r.err;
    const std::string log = WaitForLogLine(data_, "Content package \"content-0.1.2805.0.kx\" damaged: ");
    EXPECT_NE(log.find("Content package \"content-0.1.2805.0.kx\" damaged: "), std::string::npos) << log;
    EXPECT_EQ(log.find("assert"), std::string::npos) << log;
    EXPECT_EQ(log.find("Processing messages"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(data_ + "/Velquist.prop"));  // nothing written back
  }
}

// Started where no display can be opened (an ssh shell, a service), the game says so in one line
// and ends with 1, instead of running unseen on a driver that draws nowhere; a driver that draws
// nowhere asked for by name (as the tests do) is used.
TEST_F(StartupE2E, NoDisplayIsSaidAndEndsTheStartUnlessOffscreenIsAskedFor) {
  const std::string built = BinaryDir() + "/content/content-0.1.2805.0.kx";
  ASSERT_TRUE(fs::exists(built)) << "build the content package first";
  fs::copy_file(built, DataPath("content-0.1.2805.0.kx"));
  const struct {
    const char* name;
    std::string environment;
    const char* said;  // null: the game starts
  } cases[] = {
      {"no display set", "-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
       "Velquist: no display could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      // A port of the loopback's X range where no server listens.
      {"a display that does not answer", "-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=127.0.0.1:4999",
       "Velquist: no display could be opened: DISPLAY=\"127.0.0.1:4999\" cannot be reached"},
      {"X asked for, no display", "-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11",
       "Velquist: no display could be opened: SDL_VIDEODRIVER=\"x11\" cannot be used ("},
      {"offscreen asked for", "-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    run_result r = Run("--datadir '" + data_ + "'", GameBinary(), 3, "", c.environment);
    if (!c.said) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(WaitForLogLine(data_, "Writing config").find("Writing config"), std::string::npos);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("SDL_VIDEODRIVER=offscreen"), std::string::npos) << "what to do: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(data_ + "/Velquist.prop"));
  }
}

TEST_F(StartupE2E, DataDirectoryIsMadeOrTheDefaultOrNoStartAtAll) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  ASSERT_TRUE(WriteFile(DataPath("a-file"), "in the way"));
  const std::string fallback = DataPath("xdg") + "/velquist";
  const struct {
    std::string custom;    // "" for none
    std::string xdg;       // "" for the test's own
    std::string used;      // "" for a refused start
  } cases[] = {
      {DataPath("missing/folder"), "", DataPath("missing/folder")},
      {DataPath("a-file/sub"), "", fallback},
      {"", DataPath("a-file"), ""},
      {DataPath("a-file/sub"), DataPath("a-file"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.custom + " / " + c.xdg);
    run_result r = Run(c.custom.empty() ? "" : "--datadir '" + c.custom + "'", GameBinary(), 1, c.xdg);
    if (c.used.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("Velquist: no writable data folder: \"" + DataPath("a-file") + "/velquist\" cannot be made"),
                std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists("/Velquist.prop"));
      EXPECT_FALSE(fs::exists("/logs"));
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string log = WaitForLogLine(c.used, "Writing config");
    EXPECT_NE(log.find("Data directory: " + c.used + "\n"), std::string::npos) << log;
    // Where no box can be shown, the fall-back is printed; the log says it too.
    if (c.used == fallback) {
      const std::string said = "--datadir \"" + c.custom + "\" is not a writable folder; using the default data "
                               "directory \"" + fallback + "\".\n";
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      EXPECT_NE(log.find(said), std::string::npos) << log;
    }
    EXPECT_EQ(fs::status(c.used).permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// A data folder that can be written but whose logs folder cannot be made (a file of that name is
// in the way): the start ends with 1, and what is said names the folder in use, custom or default,
// and its logs folder, not the default folder as one that cannot be had. Printed, a long folder
// is named whole.
TEST_F(StartupE2E, ALogsFolderThatCannotBeMadeIsNamedInTheFolderInUse) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  const std::string xdg = DataPath("xdg-logs");
  std::string long_folder = DataPath("long");
  while (long_folder.size() < 1400) long_folder += "/" + std::string(200, 'l');
  const struct {
    std::string custom;  // "" for none
    std::string used;
  } cases[] = {
      {DataPath("custom"), DataPath("custom")},
      {"", xdg + "/velquist"},
      {long_folder, long_folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    fs::create_directories(c.used);
    ASSERT_TRUE(WriteFile(c.used + "/logs", "in the way"));
    run_result r = Run(c.custom.empty() ? "" : "--datadir '" + c.custom + "'", GameBinary(), 1, xdg);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Velquist: the folder \"logs\" cannot be made in the data folder \"" + c.used +
                         "\": a file of that name is in the way. Move it out of the way, or use --datadir to name "
                         "another folder, then start again.\n");
    EXPECT_EQ(ReadFile(c.used + "/logs"), "in the way");
    EXPECT_FALSE(fs::exists(c.used + "/Velquist.prop"));
  }
}

// A window size no display can hold, stored in the configuration, is cut to the display and the
// key named in the log; the start goes on and the next one too.
TEST_F(StartupE2E, StoredWindowSizeBeyondTheDisplayIsClamped) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  ASSERT_TRUE(WriteFile(data_ + "/Velquist.prop",
                        "group config =\n{\n\tgroup window =\n\t{\n\t\tint width = 16385\n\t\tint height = 99999\n"
                        "\t}\n}\n"));
  for (int start = 0; start < 2; ++start) {
    run_result r = Run("--datadir '" + data_ + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::string log;
  for (const auto& entry : fs::directory_iterator(data_ + "/logs")) log += ReadFile(entry.path().string());
  EXPECT_NE(log.find("Config \"window|width\" = 16385 is more than the display allows; using "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Config \"window|height\" = 99999 is more than the display allows; using "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Cannot create the window"), std::string::npos) << log;
}

TEST_F(StartupE2E, BorderlessFromTheCommandLinePersists) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  ASSERT_EQ(Run("--datadir '" + data_ + "' --window_borderless --username 'a:b'").exit_code, 0);
  const std::string config = data_ + "/Velquist-a%3ab.prop";
  EXPECT_NE(ReadFile(config).find("borderless = 1"), std::string::npos) << ReadFile(config);
  ASSERT_EQ(Run("--datadir '" + data_ + "' --username 'a:b'").exit_code, 0);
  EXPECT_NE(ReadFile(config).find("borderless = 1"), std::string::npos) << ReadFile(config);
}

TEST_F(StartupE2E, UpdateFromAnOldRevisionPrefixesCredentialFilesWithoutDeletingAny) {
  ASSERT_TRUE(WriteContentPackage(DataPath("content-0.1.2805.0.kx"), GoodHeader));
  ASSERT_TRUE(WriteFile(data_ + "/ann.keytab", "old key"));
  ASSERT_TRUE(WriteFile(data_ + "/bob.ccache", "old cache"));
  ASSERT_TRUE(WriteFile(data_ + "/Velquist-bob.ccache", "new cache"));
  ASSERT_EQ(Run("--datadir '" + data_ + "' --updatefrom 0 1 2000 0").exit_code, 0);
  EXPECT_EQ(ReadFile(data_ + "/Velquist-ann.keytab"), "old key");
  EXPECT_FALSE(fs::exists(data_ + "/ann.keytab"));
  EXPECT_EQ(ReadFile(data_ + "/Velquist-bob.ccache"), "new cache");
  EXPECT_EQ(ReadFile(data_ + "/bob.ccache"), "old cache");
}

}  // namespace
