// The game program started into a practice round and quit through its menus, in a real window on
// Xvfb: it must end by itself with exit code 0. In a sanitizer build the leak checker runs at its
// exit, so every block of our own still unfreed there (sounds, characters' keyframes and meshes)
// fails the run; only the libraries' own leaks listed in practice_quit_leaks.supp are let through.
// In a plain build the same run checks the clean quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/game_window.h"
#include "support/test_fixture.h"

namespace {

// The GL objects the game's trace counts back at a menu.
struct gl_held {
  unsigned textures = 0, lists = 0, buffers = 0, mesh_buffers = 0;
};
bool ParseGLHeld(const std::string& line, gl_held* out) {
  return sscanf(line.c_str(), "gl-objects textures=%u lists=%u buffers=%u mesh-buffers=%u", &out->textures,
                &out->lists, &out->buffers, &out->mesh_buffers) == 4;
}

class PracticeQuitLeaks : public VqTest {
 protected:
  void TearDown() override {
    if (HasFailure()) fprintf(stderr, "%s", game_.FailureReport(40, 200).c_str());
    game_.Stop();
    VqTest::TearDown();
  }

  // Clicks the row starting with `label` of the chooser drawn at line `at`, until a line with the
  // prefix follows (a click the window swallows while it takes the focus is repeated).
  int Pick(int at, const std::string& label, const std::string& prefix) {
    const int row = TraceRowStarting(game_.Line(at), label);
    EXPECT_GE(row, 0) << "no row " << label << " in " << game_.Line(at);
    if (row < 0) return -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!game_.ClickRow(at, row)) return -1;
      // A sanitizer build draws a frame in well under this on a loaded 2-core machine.
      const int next = game_.WaitForPrefix(size_t(at), prefix, 30);
      if (next >= 0) return next;
    }
    return -1;
  }

  // The game in a window, in the spy's practice round; `play` is the trace line where the round
  // began, or -1 with the test failed or skipped.
  void StartPracticeRound(int* play) {
    *play = -1;
    std::string missing;
    if (!ProgramsInstalled({"Xvfb", "xdotool"}, &missing)) GTEST_SKIP() << missing << " is not installed";
    game_window_options o;
    o.name = "practice-quit";
    o.folder = DataDir();
    // The leak check at exit, whatever the caller's sanitizer options were.
    // (intercept_tls_get_addr=0: see scripts/test.)
    o.environment = {{"ASAN_OPTIONS",
                      "detect_leaks=1:abort_on_error=0:exitcode=23:intercept_tls_get_addr=0"},
                     {"LSAN_OPTIONS", "suppressions=" + SourceDir() +
                                          "/tests/e2e/practice_quit_leaks.supp:"
                                          "print_suppressions=0:exitcode=23"}};
    std::string why;
    if (!game_.Start(o, &why)) GTEST_SKIP() << why;
    // A sanitizer build on a loaded 2-core machine takes minutes to load the content.
    int at = game_.WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|Practice|", 240);
    ASSERT_GE(at, 0) << "the main menu was not drawn";
    ASSERT_TRUE(game_.FindWindow());
    at = Pick(at, "Practice", "chooser state=14 title=Choose Practice Type rows=");
    ASSERT_GE(at, 0) << "the practice type menu did not open";
    at = Pick(at, "Practice Spy", "chooser state=15 title=Choose Level");
    ASSERT_GE(at, 0) << "the level chooser did not open";
    *play = game_.PickPreviewedLevel(at, 120);
    ASSERT_GE(*play, 0) << "the spy's practice did not begin";
  }

  // From the practice type menu drawn at line `at`, as a player quits: Quit Practice, Quit, Yes;
  // then the clean end.
  void QuitFromTypeMenu(int at) {
    at = Pick(at, "Quit Practice", "chooser state=0 title=Main Menu rows=");
    ASSERT_GE(at, 0) << "Quit Practice did not return to the main menu";
    at = Pick(at, "Quit", "chooser state=40 title=Quit Velquist?");
    ASSERT_GE(at, 0) << "Quit did not ask";
    const int row = TraceRowStarting(game_.Line(at), "Yes");
    ASSERT_GE(row, 0) << game_.Line(at);
    ASSERT_TRUE(game_.ClickRow(at, row));
    ExpectCleanEnd();
  }

  // The game's end: by itself, with exit code 0 and no leak report.
  void ExpectCleanEnd() {
    // Shutdown and the leak check of a sanitizer build on a loaded 2-core machine.
    for (int i = 0; i < 1200 && game_.Running(); ++i) usleep(100 * 1000);
    ASSERT_FALSE(game_.Running()) << "the game did not end";
    const int status = game_.WaitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << "the game died by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 23 ? "the leak checker found blocks left at exit" : "");
    EXPECT_EQ(game_.ErrorOutput().find("LeakSanitizer"), std::string::npos);
  }

  GameWindow game_;
};

TEST_F(PracticeQuitLeaks, APracticeStartAndQuitEndsCleanWithNothingOfOursLeft) {
  int play = -1;
  StartPracticeRound(&play);
  if (play < 0) return;
  int at = -1;
  game_.Key("Escape");
  // The round's own Escape menu, drawn over the round.
  at = game_.WaitFor(size_t(play), [](const std::string& s) {
    return s.rfind("chooser ", 0) == 0 && s.find(" title=Quit to Practice Menu? rows=") != std::string::npos;
  }, 60);
  ASSERT_GE(at, 0) << "Escape did not ask to quit the round";
  at = Pick(at, "Yes", "chooser state=14 title=Choose Practice Type rows=");
  ASSERT_GE(at, 0) << "Yes did not return to the type menu";
  QuitFromTypeMenu(at);
}

// Rounds played to their results, one after another: back at the practice menu after the third
// round the game holds as many GL textures and display lists as after the first and no buffer but
// those its meshes hold, and at its exit nothing of ours is left, nor anything our drawing made
// the GL driver lose (the results screen draws portraits right after its texts).
TEST_F(PracticeQuitLeaks, RoundsToTheirResultsHoldNoMoreOfTheGLAndLeaveNothingAtExit) {
  int play = -1;
  StartPracticeRound(&play);
  if (play < 0) return;
  std::vector<std::string> held;
  for (int round = 1;; ++round) {
    SCOPED_TRACE(round);
    // Shift+Alt+M four times: three minutes off the clock, which runs out at once.
    for (int i = 0; i < 4; ++i) game_.Key("shift+alt+m");
    int at = game_.WaitForPrefix(size_t(play), "practice results result=6 ", 120);
    ASSERT_GE(at, 0) << "the round did not reach its results";
    game_.Key("Escape");
    at = game_.WaitForPrefix(size_t(at), "chooser state=14 title=Choose Practice Type rows=", 60);
    ASSERT_GE(at, 0) << "Escape did not leave the results for the type menu";
    const int counts = game_.WaitForPrefix(size_t(play), "gl-objects ", 1);
    ASSERT_GE(counts, 0) << "no count of the GL objects at the type menu";
    held.push_back(game_.Line(counts));
    if (round == 3) break;
    at = Pick(at, "Practice Spy", "chooser state=15 title=Choose Level");
    ASSERT_GE(at, 0) << "the level chooser did not open";
    play = game_.PickPreviewedLevel(at, 120);
    ASSERT_GE(play, 0) << "the next round did not begin";
  }
  RecordProperty("gl_objects_after_the_first_round", held.front());
  gl_held first;
  ASSERT_TRUE(ParseGLHeld(held.front(), &first)) << held.front();
  EXPECT_GT(first.textures, 0u);
  EXPECT_GT(first.lists, 0u);
  for (const std::string& line : held) {
    gl_held now;
    ASSERT_TRUE(ParseGLHeld(line, &now)) << line;
    EXPECT_EQ(now.textures, first.textures) << line << " after " << held.front();
    EXPECT_EQ(now.lists, first.lists) << line << " after " << held.front();
    // A mesh first drawn in a later round makes its buffer then; every buffer has its mesh.
    EXPECT_EQ(now.buffers, now.mesh_buffers) << line;
  }

  QuitFromTypeMenu(game_.LastLine("chooser state=14 title=Choose Practice Type rows="));
}

// Closed in the middle of a round (the desktop asks the program to end): the level still in play
// and its objects are released once each.
TEST_F(PracticeQuitLeaks, ARoundClosedMidwayEndsCleanWithNothingOfOursLeft) {
  int play = -1;
  StartPracticeRound(&play);
  if (play < 0) return;
  ASSERT_EQ(kill(game_.pid(), SIGTERM), 0);
  ExpectCleanEnd();
}

}  // namespace
