// A whole match set up by hand in two real windows, as two people play it: both meet in the lobby
// and chat, alice invites bob, picks Spy and goes through every set-up screen by clicks (the
// level, the game type, the missions to make available, their review, the spy and the
// ambassador, each character picked by a click on it, the spy's click in the instant the pointer
// arrives), bob accepts the settings by a click and ends the round by a shot aimed with the
// mouse, both see the results and go back to the lobby.
// No match script, no scripted chooser. The trace says where things are and when; the verdict on
// each screen comes from the window's pixels: a set-up screen shows, not the level; the lobby
// chat's text stands out from its bar and a name does not run into its " says:"; a mission's help
// stays clear of the set-up's progress line; both chooser arrows are drawn; the sniper's portraits
// are lit.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/match_windows.h"
#include "e2e/match_windows_aim.h"
#include "e2e/window_pixels.h"

namespace match_windows {
namespace {

using window_pixels::picture;

class MatchSetupClicksE2E : public MatchWindowsE2E {
 protected:
  // A picture of g's window, kept in the build folder under the screen's name.
  picture Picture(GameWindow& g, const std::string& screen) {
    picture p;
    EXPECT_TRUE(window_pixels::Take(g, BinaryDir() + "/match-setup-" + g.Name() + "-" + screen + ".png", &p))
        << g.Name() << ": no picture of " << screen;
    return p;
  }

  // The screen is up in the trace; its picture must show it, not the level under it.
  // With `chooser` (the trace line of a list chooser) its white box must show where the trace
  // says it is drawn.
  picture ExpectSetupScreenShows(GameWindow& g, const std::string& screen, int chooser = -1) {
    const picture p = Picture(g, screen);
    if (p.rgb.empty()) return p;
    EXPECT_GT(window_pixels::MenuBackgroundShare(p), 0.5) << g.Name() << ": the " << screen << " screen is covered";
    trace_layout t;
    if (chooser >= 0 && ParseTraceLayout(g.Line(g.WaitForPrefix(size_t(chooser), "layout ")), &t)) {
      const int x0 = int(t.box[0]) + 4, x1 = int(t.box[2]) - 4, y0 = p.height - int(t.box[3]) + 4,
                y1 = p.height - int(t.box[1]) - 4;
      const int white = p.Count(x0, y0, x1, y1, [](int r, int gr, int b) { return r > 230 && gr > 230 && b > 215; });
      EXPECT_GT(white, (x1 - x0) * (y1 - y0) / 2) << g.Name() << ": the " << screen << " box is not visible";
    }
    return p;
  }

  // Clicks (ticks or unticks) the rows of the list chooser at trace line `at` that `want`
  // accepts, then its last row ("Continue..."); waits for the state after it. The trace line of that state, or -1.
  int TickRowsAndContinue(GameWindow& g, int at, const std::function<bool(const std::string&)>& want,
                          const std::string& next_state) {
    const std::string line = g.Line(at);
    const auto rows = TraceRows(line);
    int picked = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
      if (!want(rows[i])) continue;
      EXPECT_TRUE(g.ClickRow(at, int(i))) << rows[i];
      // The release must be taken in a frame before the pointer moves on (a pick changes no
      // trace line): a second is many frames even on a loaded 2-core machine.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ++picked;
    }
    EXPECT_GT(picked, 0) << "no row to pick in " << line;
    EXPECT_TRUE(g.ClickRow(at, int(rows.size()) - 1)) << "Continue...";
    const int next = g.WaitFor(size_t(at), [&](const std::string& s) { return s == next_state; });
    EXPECT_GE(next, 0) << g.Name() << " did not go on from " << line;
    return next;
  }

  // The character chooser shows a character; a click on it picks it. Waits until the pointer is
  // on the character (its "Click to Select" hover) before clicking, as a player does; or, with
  // `flick`, moves onto it from off it and clicks in the same instant, before any frame has drawn
  // the pointer there. Checks the screen's pixels (visible, both arrows) first. The trace line at
  // which the pick was taken.
  int ClickShownCharacter(GameWindow& g, int from, const std::string& title, const std::string& screen,
                          const std::string& next_state, bool flick = false) {
    int at = g.WaitForPrefix(size_t(from), "character-chooser title=" + title + " ");
    EXPECT_GE(at, 0) << g.Name() << ": no \"" << title << "\" chooser";
    if (at < 0) return -1;
    const picture p = Picture(g, screen);
    if (!p.rgb.empty()) {
      EXPECT_GT(window_pixels::MenuBackgroundShare(p), 0.5) << "the " << screen << " screen is covered";
      EXPECT_TRUE(window_pixels::LeftArrowShows(p)) << screen << ": the Previous arrow is not drawn";
      EXPECT_TRUE(window_pixels::RightArrowShows(p)) << screen << ": the Next arrow is not drawn";
    }
    int x = 0, y = 0;
    const std::string line = g.Line(at);
    sscanf(line.c_str() + line.find(" at="), " at=%d,%d", &x, &y);
    trace_layout t;
    ParseTraceLayout(g.Line(g.LastLine("layout ")), &t);
    if (flick) {
      // Off the character first, as a frame shows it; then the move and the click come together.
      g.MoveTo(5, 5);
      const int off = g.WaitFor(size_t(at), [&](const std::string& s) {
        return s == line.substr(0, line.find(" hover=")) + " hover=0";
      });
      EXPECT_GE(off, 0) << g.Name() << ": the pointer off the shown character still hovers it";
      if (off < 0) return -1;
      g.Xdo("mousemove " + std::to_string(x) + " " + std::to_string(t.height - y) + " click 1");
      at = g.WaitFor(size_t(off), [&](const std::string& s) { return s == next_state; });
      EXPECT_GE(at, 0) << g.Name() << ": a click on the shown character as the pointer arrived did not pick it";
      return at;
    }
    g.MoveTo(x, t.height - y);
    const int hover = g.WaitFor(size_t(at), [&](const std::string& s) {
      return StartsWith(s, "character-chooser title=" + title + " ") && Contains(s, " hover=1");
    });
    EXPECT_GE(hover, 0) << g.Name() << ": the pointer on the shown character does not hover it\n" << line;
    if (hover < 0) return -1;
    // "Click to Select" follows the pointer, in a white box right above it, over the character.
    const picture tip = Picture(g, screen + "-hover");
    if (!tip.rgb.empty()) {
      const int top = t.height - y;
      const int white = tip.Count(x + 5, top - 14, x + 65, top - 5, [](int r, int gr, int b) {
        return r > 235 && gr > 235 && b > 235;
      });
      EXPECT_GT(white, 60 * 9 / 2) << screen << ": no \"Click to Select\" tool tip over the character";
    }
    g.Xdo("click 1");
    at = g.WaitFor(size_t(hover), [&](const std::string& s) { return s == next_state; });
    EXPECT_GE(at, 0) << g.Name() << ": a click on the shown character did not pick it";
    return at;
  }

  // The pointer on Bug Ambassador's row of the mission list drawn at line `at` selects it; its
  // help, the longest, shows under the list in its dark grey (0.3) and all of it stays above the
  // set-up's progress line (18-pixel names, their cells from H / 10 - 36 to H / 10 - 18 above the
  // window's bottom): nothing of the help in the line's band.
  void ExpectLongestHelpClearsTheProgressLine(GameWindow& g, int at, const std::string& screen) {
    const int bug = TraceRowStarting(g.Line(at), "Bug");
    int x = 0, y = 0;
    ASSERT_GE(bug, 0) << g.Line(at);
    ASSERT_TRUE(g.RowPoint(at, bug, &x, &y));
    g.MoveTo(x, y);
    const int selected = g.WaitFor(size_t(at), [&](const std::string& l) {
      trace_layout t;
      return ParseTraceLayout(l, &t) && t.index == unsigned(bug);
    });
    ASSERT_GE(selected, 0) << "the pointer did not select Bug Ambassador's row";
    const picture p = Picture(g, screen);
    if (p.rgb.empty()) return;
    trace_layout t;
    ASSERT_TRUE(ParseTraceLayout(g.Line(selected), &t));
    auto help = [](int r, int gr, int b) {
      return std::abs(r - 77) <= 2 && std::abs(gr - 77) <= 2 && std::abs(b - 77) <= 2;
    };
    const int line_top = p.height - (p.height / 10 - 18) - 4, line_bottom = p.height - (p.height / 10 - 36) + 4;
    EXPECT_GT(p.Count(0, p.height - int(t.box[1]), p.width, line_top, help), 1500) << screen << ": no help shown";
    EXPECT_EQ(p.Count(0, line_top, p.width, std::min(line_bottom, p.height), help), 0)
        << screen << ": the help runs into the progress line";
    EXPECT_EQ(p.Count(0, line_bottom, p.width, p.height, help), 0) << screen << ": the help runs below the line";
  }
};

TEST_F(MatchSetupClicksE2E, AMatchSetUpPlayedAndLeftByMouseAndKeys) {
  StartGame(alice_, "alice", nullptr);
  StartGame(bob_, "bob", nullptr);
  ASSERT_FALSE(HasFailure());
  int a = -1, b = -1;
  LoginBoth(&a, &b);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(WaitForBothListed(alice_, &a, bob_, &b));

  // The lobby chat: bob says hello; both read it on the chat panel.
  b = SayInLobby(bob_, b, "hello alice");
  ASSERT_GE(b, 0) << "bob's line was not echoed";
  a = alice_.WaitFor(size_t(a),
                     [](const std::string& s) { return StartsWith(s, "chat ") && Contains(s, "hello alice"); });
  ASSERT_GE(a, 0) << "alice did not get bob's line";
  {
    // On bob's panel his own line: his name in white, " says: hello alice" in his text colour
    // (0.77, 1, 0.88) to the right of it.
    const picture p = Picture(bob_, "lobby-chat");
    window_pixels::box bar;
    ASSERT_TRUE(window_pixels::ChatBarBox(p, &bar)) << "no chat panel in bob's lobby";
    int name_right = -1, name_top = p.height, name_bottom = -1;
    for (int y = bar.y0; y < bar.y1; ++y)
      for (int x = bar.x0; x < bar.x1; ++x) {
        const uint8_t* c = p.At(x, y);
        if (c[0] > 245 && c[1] > 245 && c[2] > 245) {
          name_right = std::max(name_right, x);
          name_top = std::min(name_top, y);
          name_bottom = std::max(name_bottom, y);
        }
      }
    ASSERT_GE(name_right, 0) << "bob's name is not readable on the chat bar";
    const int own_text_left = [&] {
      for (int x = bar.x0; x < bar.x1; ++x)
        if (p.Count(x, name_top, x + 1, name_bottom + 1, [](int r, int g, int bl) {
              return std::abs(r - 196) <= 12 && g > 240 && std::abs(bl - 224) <= 12;
            }))
          return x;
      return -1;
    }();
    ASSERT_GE(own_text_left, 0) << "the text of bob's line is not readable on the chat bar";
    EXPECT_LT(name_right, own_text_left) << "the name and its \" says:\" overlap";
    // alice's panel: the text stands out from the bar (the bar lies under it, not over it).
    const picture q = Picture(alice_, "lobby-chat");
    ASSERT_TRUE(window_pixels::ChatBarBox(q, &bar)) << "no chat panel in alice's lobby";
    const int bright = q.Count(bar.x0, bar.y0, bar.x1, bar.y1, [](int r, int g, int) { return r > 180 && g > 180; });
    EXPECT_GT(bright, 60) << "the chat text does not stand out from its bar";
  }

  // alice invites bob; both reach the match menu.
  a = LastLine(alice_, PLAYERS_LIST);
  const int bob_row = TraceRowStarting(alice_.Line(a), "bob ");
  ASSERT_GT(bob_row, 0) << alice_.Line(a);
  ASSERT_TRUE(alice_.ClickRow(a, bob_row));
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Invite bob (");
  ASSERT_GE(a, 0) << "the invite question was not asked";
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  b = bob_.WaitForPrefix(size_t(b), "chooser state=40 title=You have been invited to play by alice (");
  ASSERT_GE(b, 0) << "bob was not asked";
  ASSERT_TRUE(bob_.ClickRow(b, TraceRowStarting(bob_.Line(b), "Yes")));
  a = alice_.WaitForPrefix(size_t(a), MATCH_MENU);
  b = bob_.WaitForPrefix(size_t(b), MATCH_MENU);
  ASSERT_GE(a, 0) << "alice did not reach the match menu";
  ASSERT_GE(b, 0) << "bob did not reach the match menu";

  // Spy.
  ASSERT_TRUE(alice_.ClickRow(a, 0));
  a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 20"; });
  ASSERT_GE(a, 0) << "alice's game did not start the spy's set-up";
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "state 32"; });
  ASSERT_GE(b, 0) << "bob's game did not follow as the sniper";
  {
    // "You are the Sniper." and "Waiting for the Spy..." in the upper half stand out in red.
    const picture p = ExpectSetupScreenShows(bob_, "waiting-for-the-spy");
    if (!p.rgb.empty()) {
      EXPECT_GT(p.Count(0, 0, p.width, p.height / 2, window_pixels::Reddish), 200) << "the sniper's waiting texts";
    }
  }

  // The level: step with the Next arrow to the Parlour (the shortest round), click its picture.
  a = alice_.WaitForPrefix(size_t(a), "level-chooser name=");
  ASSERT_GE(a, 0) << "no level chooser";
  ExpectSetupScreenShows(alice_, "choose-level");
  a = alice_.StepLevelChooserTo(a, "Parlour");
  ASSERT_GE(a, 0) << "the Next arrow did not step the level";
  ASSERT_TRUE(StartsWith(alice_.Line(a), "level-chooser name=Parlour ")) << alice_.Line(a);
  alice_.ClickLevelPicture(a);

  // The game type: two known missions, which the spy makes available first.
  a = alice_.WaitForPrefix(size_t(a), "chooser state=21 title=Choose Game Type rows=");
  ASSERT_GE(a, 0) << "no game type chooser";
  ExpectSetupScreenShows(alice_, "choose-game-type", a);
  const int known = TraceRowStarting(alice_.Line(a), "Complete 2 Known");
  ASSERT_GE(known, 0) << alice_.Line(a);
  ASSERT_TRUE(alice_.ClickRow(a, known));

  // Two missions available: every mission starts ticked; untick all but Bug Ambassador and one
  // that needs no character chosen.
  a = alice_.WaitForPrefix(size_t(a), "chooser state=22 title=Make Only 2 of ");
  ASSERT_GE(a, 0) << "no \"Make Only N of M Missions Available\" chooser";
  ExpectSetupScreenShows(alice_, "make-missions-available", a);
  ExpectLongestHelpClearsTheProgressLine(alice_, a, "make-missions-available-help");
  bool kept_other = false;
  a = TickRowsAndContinue(
      alice_, a,
      [&](const std::string& row) {
        if (StartsWith(row, "Bug")) return false;
        const bool chooses_someone = Contains(row, "Double") || StartsWith(row, "Seduc");
        if (!kept_other && !chooses_someone) return !(kept_other = true);
        return true;
      },
      "state 23");
  ASSERT_GE(a, 0);

  // They are the missions to play: the review goes on by its last row.
  a = alice_.WaitForPrefix(size_t(a), "chooser state=23 title=Review Missions rows=");
  ASSERT_GE(a, 0) << "no \"Review Missions\" chooser";
  ExpectSetupScreenShows(alice_, "review-missions", a);
  ASSERT_TRUE(alice_.ClickRow(a, int(TraceRows(alice_.Line(a)).size()) - 1));
  a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 24"; });
  ASSERT_GE(a, 0) << "the review did not go on";

  // The spy and the ambassador, each by a click on the character shown; the spy's click comes as
  // the pointer arrives on the first character offered.
  a = ClickShownCharacter(alice_, a, "Choose Spy", "choose-spy", "state 25", true);
  ASSERT_GE(a, 0);
  a = ClickShownCharacter(alice_, a, "Choose Ambassador", "choose-ambassador", "state 26");
  ASSERT_GE(a, 0);

  // bob accepts by a click.
  b = bob_.WaitForPrefix(size_t(b), "chooser state=33 title=Accept Game Settings? rows=No|Yes", 120);
  ASSERT_GE(b, 0) << "bob was not asked to accept the settings";
  ExpectSetupScreenShows(bob_, "accept-settings", b);
  ExpectSetupScreenShows(alice_, "waiting-for-the-sniper");
  ASSERT_TRUE(bob_.ClickRow(b, 1));
  a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 28"; }, 120);
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "state 35"; }, 120);
  ASSERT_GE(a, 0) << "alice's round did not start";
  ASSERT_GE(b, 0) << "bob's round did not start";

  // The sniper's portraits are lit, not black silhouettes.
  {
    const picture p = Picture(bob_, "sniper-playing");
    if (!p.rgb.empty()) {
      int figure = 0;
      // The strip's height: 0.12 of the window's (the width leaves more for the Parlour's guests).
      const int strip = int(float(p.height) * 0.12f);
      const double dark = window_pixels::DarkShareOfPortraits(p, strip, &figure);
      EXPECT_GT(figure, 500) << "no portraits along the bottom";
      EXPECT_LT(dark, 0.5) << "the portraits are dark silhouettes";
    }
  }
  Picture(alice_, "spy-playing");

  // bob ends the round sooner, as a sniper does: he raises the scope, turns it onto a guest who is
  // not the spy with the mouse and fires; both go to the results.
  const unsigned spy = SpyNetID(alice_, a);
  ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";
  std::string why;
  unsigned hit = 0;
  b = AimAndFire(
      bob_, b, [&](unsigned net) { return net != spy; }, [] {}, ROUND_SECONDS - 30, &why, &hit);
  ASSERT_GE(b, 0) << "bob did not take the shot: " << why;
  ASSERT_NE(hit, 0u) << "bob's trace did not name who was shot";
  a = alice_.WaitFor(size_t(a), [](const std::string& s) { return s == "state 31"; }, 120);
  b = bob_.WaitFor(size_t(b), [](const std::string& s) { return s == "state 37"; }, 120);
  ASSERT_GE(a, 0) << "alice did not reach the results";
  ASSERT_GE(b, 0) << "bob did not reach the results";
  // The spy may have stepped into the line as the trigger went: the result follows who was shot.
  EXPECT_TRUE(bob_.LogShows(hit == spy ? "GameResult: Sniper Shot Spy" : "GameResult: Sniper Shot Civilian"))
      << "bob shot guest " << hit << ", the spy is " << spy;
  Picture(alice_, "results");
  Picture(bob_, "results");
  BackToLobby(a, b);
}

}  // namespace

namespace {

// Without a window manager the first start fits the window into the display; the fitted size is
// stored, so that the second start opens a window that the display holds at its stored place.
class WindowSizeE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
  }
  void TearDown() override {
    x_.Stop();
    VqTest::TearDown();
  }
  TestXServer x_;
};

TEST_F(WindowSizeE2E, TheFirstStartsFittedSizeIsStored) {
  const std::string content = BinaryDir() + "/content";
  const std::string data = DataPath("data");
  std::filesystem::create_directories(data);
  const std::string err = DataPath("stderr.txt");
  const std::string command = "cd '" + content + "' && env -u SDL_VIDEODRIVER DISPLAY=" + x_.Display() +
                              " SDL_AUDIODRIVER=dummy VELQUIST_QUIT_AFTER_FRAMES=30 timeout -k 10 90 '" + BinaryDir() +
                              "/apps/velquist' --datadir '" + data + "' >/dev/null 2>'" + err + "'";
  for (int start = 0; start < 2; ++start) {
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);
    const std::string config = ReadFile(data + "/Velquist.prop");
    int width = 0, x = -1;
    const size_t w = config.find("int width = "), at = config.find("int x = ");
    ASSERT_NE(w, std::string::npos) << "start " << start << ": no window width stored\n" << config;
    width = atoi(config.c_str() + w + 12);
    if (at != std::string::npos) x = atoi(config.c_str() + at + 8);
    EXPECT_LE(std::max(x, 20) + width, 1280) << "start " << start << ": the window would reach off the display\n"
                                             << config;
  }
}

}  // namespace
}  // namespace match_windows
