// A whole match in real windows that looks at what the two players read over the party and fires
// the sniper's shot as a player clicks. bob, asked to accept the spy's settings, sees the panel,
// dark on the beige, with the level's map and the question beside it (alice, waiting for him, the
// same panel); playing, with the character markers on, he sees the headline with the game type in
// its middle and the missions under it, all of which his raised scope covers, as it covers the
// practising sniper's. alice takes the spy over with a quick click: her headline and mission list
// read exactly as they did once the spy has backed against a wall (the camera looks through it)
// and once he faces one. Then she walks the spy to and fro where the scope sees him, bob aims at
// him and clicks (down and up at once) while his game is stalled, as a loaded machine stalls it
// between two frames: the click fires at the spy, and both games show the shot.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "e2e/match_windows_aim.h"
#include "e2e/match_windows_overlays.h"
#include "e2e/match_windows_spy.h"

namespace {

using namespace match_windows;
using window_pixels::picture;

class MatchWindowsOverlaysE2E : public MatchWindowsSpyE2E {
 protected:
  void TearDown() override {
    StopWalking();
    if (bob_.pid() > 0) kill(bob_.pid(), SIGCONT);
    MatchWindowsSpyE2E::TearDown();
  }

  picture Picture(GameWindow& g, const std::string& screen) {
    picture p;
    EXPECT_TRUE(window_pixels::Take(g, BinaryDir() + "/match-windows-overlays-" + g.Name() + "-" + screen + ".png", &p))
        << screen;
    return p;
  }

  // The panel's first line ("Parlour, 7 Partygoers", two 24-pixel lines under 0.8 of the height)
  // and the level's map right under it. The map is the level seen from above in its own greys
  // (open floor light, walls dark): those fill the top of the middle 200 pixels under the line
  // (the map is 300 wide, a little less where the panel's lines need the room), where the beige,
  // or a picture in colour, does not. The line's text is dark on the beige, none of it light.
  struct panel_seen {
    double map_share = 0;
    int dark = 0, light = 0;
  };
  static panel_seen Panel(const picture& p) {
    const int map_top = p.height - int(0.8f * float(p.height) - 48);
    const int left = p.width / 2 - 100, right = p.width / 2 + 100;
    auto neutral = [](int r, int g, int b) { return std::abs(r - g) <= 3 && std::abs(g - b) <= 3; };
    panel_seen s;
    s.map_share = double(p.Count(left + 2, map_top + 2, right - 2, map_top + 42, neutral)) / ((right - left - 4) * 40);
    s.dark = p.Count(left - 150, map_top - 26, right + 150, map_top,
                     [](int r, int g, int b) { return r < 40 && g < 40 && b < 40; });
    s.light = p.Count(left - 150, map_top - 26, right + 150, map_top,
                      [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; });
    return s;
  }
  void ExpectPanel(const picture& p, const std::string& who) {
    const panel_seen s = Panel(p);
    EXPECT_GT(s.map_share, 0.95) << who << " sees no map of the level";
    EXPECT_GT(s.dark, 100) << who << ": the panel's first line is not dark";
    EXPECT_EQ(s.light, 0) << who << ": the panel's first line is light on the beige";
  }

  // bob is asked to accept and alice waits for him: both see the panel with the level's map under
  // its first line, and bob's question stands right of the panel, no text of the panel cut at its
  // edge.
  void CheckAcceptScreen(int b) {
    ExpectPanel(Picture(alice_, "waiting"), "alice");
    const int at = bob_.WaitForPrefix(size_t(b), "layout ", 10);
    trace_layout l;
    ASSERT_TRUE(at >= 0 && ParseTraceLayout(bob_.Line(at), &l)) << "no layout of the question";
    const picture p = Picture(bob_, "accept");
    ASSERT_GT(p.width, 0);
    ExpectPanel(p, "bob");
    EXPECT_GT(l.box[0], float(p.width / 2 + 150)) << "the question's box covers the panel";
    const int box_top = p.height - int(l.box[3]), box_bottom = p.height - int(l.box[1]);
    const int from = std::max(int(l.box[0]) - 8, p.width / 2 + 151);
    auto dark = [](int r, int g, int bl) { return r < 40 && g < 40 && bl < 40; };
    EXPECT_EQ(p.Count(from, box_top, int(l.box[0]), box_bottom, dark), 0)
        << "the panel's text runs under the question's box";
  }

  // alice's headline (white) and the first line of her mission list (the game type's blue), a
  // character's label over them or not.
  struct spy_text {
    std::vector<bool> headline, game_type;
    picture p;
  };
  spy_text SpyText(const std::string& screen) {
    using namespace overlay_pixels;
    picture p = Picture(alice_, screen);
    std::vector<bool> headline = Mask(p, HEADLINE, HeadlineWhiteSeen), game_type = Mask(p, SPY_GAME_TYPE, GameTypeBlueSeen);
    return {std::move(headline), std::move(game_type), std::move(p)};
  }
  // How the text of `steady` (pixels of `colour` in more pictures than one) stands in p against
  // what lies directly around it.
  static window_pixels::surround Around(const picture& p, const std::vector<bool>& steady,
                                        bool (*colour)(int, int, int)) {
    return window_pixels::SurroundWhere(p, 0, 0, p.width / 2, p.height / 4, [&](int x, int y) {
      const uint8_t* c = p.At(x, y);
      return steady[size_t(y) * size_t(p.width) + size_t(x)] && colour(c[0], c[1], c[2]);
    });
  }

  // The movement key held until the spy stops moving (a wall, a guest, furniture) or `seconds`.
  void WalkUntilStopped(const std::string& key, double seconds) {
    HoldKeys({key});
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    point last = ReadSpy(alice_).position;
    int still = 0;
    while (std::chrono::steady_clock::now() < end && still < 3) {
      Pause(300);
      const point now = ReadSpy(alice_).position;
      still = Length(now - last) < 0.02f ? still + 1 : 0;
      last = now;
    }
    HoldKeys({});
    Pause(500);
  }

  // The spy camera turned by the mouse, `counts` to the right, in steps a frame takes whole.
  void TurnCamera(int counts) {
    const int step = counts > 0 ? 200 : -200;
    for (int done = 0; done != counts; done += step) {
      alice_.Xdo("mousemove_relative --sync -- " + std::to_string(step) + " 0");
      Pause(100);
    }
    Pause(500);
  }

  // alice walks the spy to and fro along the camera's right until told to stop.
  void StartWalking() {
    walking_ = true;
    walker_ = std::thread([this] {
      bool right = true;
      while (walking_) {
        const std::string key = right ? "d" : "a";
        alice_.Xdo("keydown " + key);
        for (int i = 0; i < 12 && walking_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        alice_.Xdo("keyup " + key);
        right = !right;
      }
    });
  }
  void StopWalking() {
    walking_ = false;
    if (walker_.joinable()) walker_.join();
  }

  std::atomic<bool> walking_{false};
  std::thread walker_;
};

TEST_F(MatchWindowsOverlaysE2E, TextReadsOverWallsAndAPlainClickFiresAtAWalkingSpy) {
  using namespace overlay_pixels;
  outcome_ = "overlays";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b));
  ASSERT_TRUE(StartRound(&a, &b, [&](int at) { CheckAcceptScreen(at); }));
  const unsigned spy = SpyNetID(alice_, a);
  ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";

  // bob's scope starts lowered and wide: the party and, over it, the markers' overlay: "Sniper
  // mode: bob", the game type ("Complete 2 Known Missions", some 400 pixels of its grey; "vs" would
  // be some 30) and alice, and the missions right under it, no line of its own for the game type.
  {
    const picture p = Picture(bob_, "sniper-mode");
    EXPECT_GT(Count(Mask(p, HEADLINE, HeadlineWhite)), 100) << "no \"Sniper mode: \" headline";
    EXPECT_GT(Count(Mask(p, HEADLINE, HeadlineMiddleGrey)), 250) << "no game type in the headline";
    EXPECT_GT(Count(Mask(p, SNIPER_MISSIONS, SniperMissionGrey)), 40) << "no missions under the headline";
    EXPECT_LT(Count(Mask(p, SNIPER_MISSIONS, GameTypeBlue)), 20) << "the game type on a line of its own";
  }
  // The raised scope covers all of it, as the practising sniper's does.
  {
    bob_.Xdo("keydown shift");
    const int up = bob_.WaitForPrefix(size_t(b), "sniper view aiming=1", 20);
    EXPECT_GE(up, 0) << "bob's scope did not go up";
    const picture p = Picture(bob_, "sniper-mode-scope");
    bob_.Xdo("keyup shift");
    EXPECT_EQ(Count(Mask(p, HEADLINE, HeadlineWhite)) + Count(Mask(p, HEADLINE, HeadlineMiddleGrey)) +
                  Count(Mask(p, SNIPER_MISSIONS, SniperMissionGrey)),
              0)
        << "the headline or the missions show over the scope";
    EXPECT_GE(bob_.WaitForPrefix(size_t(std::max(up, b)), "sniper view aiming=0", 20), 0) << "the scope stayed up";
  }

  TakeOverSpy();
  if (HasFatalFailure()) return;
  // In the room, backed against a wall (the camera behind him looks through it) and, the camera
  // turned round, facing it: each picture shows all the text the three show alike ("Spy mode:
  // alice" and "bob" take some 340 white pixels in their font, the game type some 480 blue ones).
  std::vector<spy_text> seen{SpyText("spy-room")};
  WalkUntilStopped("s", 10);
  seen.push_back(SpyText("spy-wall-behind"));
  TurnCamera(1200);  // 0.15 degrees a count: half a turn
  seen.push_back(SpyText("spy-wall-ahead"));
  TurnCamera(-1200);
  // The text of two pictures at least, by its outline: what a picture keeps of it is judged by its
  // colour alone, as a label over the text hides the outline.
  auto steady = [&](std::vector<bool> spy_text::*text) {
    return Steady({Outlined(seen[0].p, seen[0].*text), Outlined(seen[1].p, seen[1].*text),
                   Outlined(seen[2].p, seen[2].*text)});
  };
  const std::vector<bool> headline = steady(&spy_text::headline);
  const std::vector<bool> game_type = steady(&spy_text::game_type);
  EXPECT_GT(overlay_pixels::Count(headline), 250) << "no \"Spy mode: \" headline";
  EXPECT_GT(overlay_pixels::Count(game_type), 350) << "no mission list";
  const char* const where[] = {"in the room", "backed against a wall", "facing a wall"};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_GE(Kept(headline, seen[i].headline), 0.97) << where[i] << ": the headline does not read whole";
    EXPECT_GE(Kept(game_type, seen[i].game_type), 0.97) << where[i] << ": the mission list does not read whole";
    // ...and reads against whatever lies behind it: 4.5 : 1 against its surroundings.
    const std::pair<const char*, window_pixels::surround> lines[] = {
        {"the headline", Around(seen[i].p, headline, overlay_pixels::HeadlineWhite)},
        {"the game type", Around(seen[i].p, game_type, overlay_pixels::GameTypeBlue)}};
    for (const auto& [what, s] : lines) {
      EXPECT_GT(s.text, 200) << where[i] << ": no " << what;
      EXPECT_GE(s.Share(), 0.95) << where[i] << ": " << what << ": only " << s.legible << " of " << s.pairs
                                 << " neighbours at 4.5 : 1";
    }
  }

  WalkSpyIntoView(60);
  if (HasFatalFailure()) return;
  StartWalking();
  // The trigger: the game stops between two frames, the button goes down and up, the game goes on.
  auto stalled_click = [&] {
    kill(bob_.pid(), SIGSTOP);
    bob_.Xdo("click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(bob_.pid(), SIGCONT);
  };
  std::string why;
  unsigned hit = 0;
  const int fired = AimAndFire(
      bob_, b, [&](unsigned net) { return net == spy; }, [&] { QuickShot(bob_, "aim"); }, ROUND_SECONDS - 60, &why,
      &hit, stalled_click);
  StopWalking();
  ASSERT_GE(fired, 0) << "bob's click did not fire: " << why;
  EXPECT_EQ(hit, spy);

  b = fired;
  ASSERT_TRUE(BothShowResults(&a, &b, "You were killed!", "You shot the spy!"));
  EXPECT_TRUE(bob_.LogShows("GameResult: Sniper Shot Spy"));
  Shots("results", "results");
}

}  // namespace
