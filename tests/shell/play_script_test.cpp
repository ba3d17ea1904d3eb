// scripts/play, the README's first command: it builds what the game runs with (the game, its
// helper, the content package with the splash picture and the icon), not the tests and the
// benchmarks, and starts the game from the content package's folder with the arguments it got.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/test_fixture.h"

namespace fs = std::filesystem;

namespace {

class PlayScript : public VqTest {};

TEST_F(PlayScript, BuildsWhatTheGameRunsWithAndStartsIt) {
  // The scripts in a checkout of their own, with stand-ins for cmake, the machine's set-up and the
  // built game that write down how they were run.
  const std::string root = DataPath("checkout");
  const std::string record = DataPath("record.txt");
  for (const char* folder : {"/scripts", "/bin", "/build/content", "/build/apps"})
    fs::create_directories(root + folder);
  for (const char* script : {"/scripts/play", "/scripts/build"})
    fs::copy_file(SourceDir() + script, root + script);
  ASSERT_TRUE(WriteFile(root + "/scripts/setup-deps", "exit 0\n"));
  ASSERT_TRUE(WriteFile(root + "/bin/cmake", "#!/bin/sh\necho \"cmake $*\" >>'" + record + "'\n"));
  ASSERT_TRUE(WriteFile(root + "/build/apps/velquist", "#!/bin/sh\necho \"game $(pwd) $*\" >>'" + record + "'\n"));
  for (const char* program : {"/bin/cmake", "/build/apps/velquist"})
    fs::permissions(root + program, fs::perms::owner_all);

  // Targets asked for by hand for another build are not what the play command builds.
  int status = -1;
  const std::string output = CommandOutput("PATH='" + root + "/bin':\"$PATH\" VQ_TARGETS=tests_unit bash '" + root +
                                               "/scripts/play' --datadir somewhere 2>&1",
                                           &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::set<std::string> targets;
  bool built = false;
  std::istringstream lines(ReadFile(record));
  std::string game;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("game ", 0) == 0) game = line;
    if (line.find("cmake --build " + root + "/build") != 0) continue;
    built = true;
    std::istringstream words(line);
    for (std::string word, last; words >> word; last = word)
      if (last == "--target") targets.insert(word);
  }
  EXPECT_TRUE(built) << ReadFile(record);
  EXPECT_EQ(targets, (std::set<std::string>{"velquist", "velquist-helper", "velquist_content_package"}))
      << ReadFile(record);
  EXPECT_EQ(game, "game " + root + "/build/content --datadir somewhere") << ReadFile(record);

  // Those targets make every file the game starts with: itself and its helper, the splash
  // picture and the icon beside it, the content package in the folder it starts in.
  ASSERT_TRUE(fs::exists(BinaryDir() + "/build.ninja"));
  std::string asked;
  for (const std::string& t : targets) asked += " " + t;
  const std::string commands = CommandOutput("ninja -C '" + BinaryDir() + "' -t commands" + asked + " 2>&1");
  for (const std::string made : {" -o apps/velquist ", " -o apps/velquist-helper ", "/apps/velquist-splash.png",
                                 "/apps/velquist-icon.png", "/content/content-0.1.2805.0.kx"})
    EXPECT_NE(commands.find(made), std::string::npos) << made << " is not made by" << asked;
}

}  // namespace
