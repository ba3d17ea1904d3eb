// The sniper's one shot in real windows, through the real lobby and KDC, over a lossy, slow link
// (each game loses a tenth of what it sends and holds the rest 100 to 200 ms): bob aims at a
// guest, swings the scope well away and rests there, then snaps back onto him with the mouse and
// clicks in the very frame the scope arrives, as a player's flick does. The spy's game takes the
// shot whatever the sniper's camera samples last said, and the round ends with its result on both
// screens and in the lobby's tallies.
//
// By hand, the same round plays the variations a player meets, set in the environment:
//   VQ_SHOT_LEVEL=Ballroom   the other level (the Parlour by default)
//   VQ_SHOT_LOSS=5%          the share each game loses (10% by default), VQ_SHOT_DELAY_MS (150)
//                            and VQ_SHOT_JITTER_MS (50) the delay
//   VQ_SHOT_STYLE=next       the click in the frame after the scope arrives; slow: a careful aim
//                            and a plain click; flick (the default): the click in the same frame
//   VQ_SHOT_GUEST=walking    the flick follows a guest who may walk; spy: at the spy
//   VQ_SHOT_PATIENCE=0       the flick takes its guest as he is, walking or in company, from
//                            the first (by default after five guests refused)
//   VQ_SHOT_SILENCE=5        the sniper's game stands still that many seconds (SIGSTOP) just
//                            before a plain click: its link was silent and its view is behind
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/match_windows_aim.h"
#include "e2e/match_windows_spy.h"

namespace {

using namespace match_windows;

std::string Setting(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class MatchWindowsFlickE2E : public MatchWindowsSpyE2E {
 protected:
  void AdjustGame(game_window_options& o) override {
    const int seed = o.name == "alice" ? 7 : 8;
    o.environment.push_back({"VELQUIST_NET_LOSS", Setting("VQ_SHOT_LOSS", "10%")});
    o.environment.push_back({"VELQUIST_NET_DELAY_MS", Setting("VQ_SHOT_DELAY_MS", "150")});
    o.environment.push_back({"VELQUIST_NET_JITTER_MS", Setting("VQ_SHOT_JITTER_MS", "50")});
    o.environment.push_back({"VELQUIST_NET_SEED", std::to_string(seed)});
  }
};

TEST_F(MatchWindowsFlickE2E, AFlickShotOverALossyLinkIsTakenAndEndsTheRound) {
  outcome_ = "flick";
  const std::string level = Setting("VQ_SHOT_LEVEL", "Parlour"), style = Setting("VQ_SHOT_STYLE", "flick"),
                    guest = Setting("VQ_SHOT_GUEST", "standing");
  const int silence = std::atoi(Setting("VQ_SHOT_SILENCE", "0").c_str());
  const double round_seconds = level == "Ballroom" ? 210 : ROUND_SECONDS;
  const std::string script = "level=" + level + ";game_type=0;spy=0;wait=20";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b, script.c_str()));
  ASSERT_TRUE(StartRound(&a, &b));
  const auto round_start = std::chrono::steady_clock::now();
  const unsigned spy = SpyNetID(alice_, a);
  ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";

  flick_shot flick;
  flick.same_frame = style != "next";
  flick.wants = guest == "standing" ? flick_shot::STANDING : guest == "walking" ? flick_shot::WALKING : flick_shot::ANY;
  if (guest == "walking") flick.rest = 1.0;
  flick.patience = std::atoi(Setting("VQ_SHOT_PATIENCE", "5").c_str());
  std::function<void()> fire;
  if (style != "slow" && !silence) fire = FlickFire(bob_, &flick);
  if (silence) {
    fire = [this, silence] {
      kill(bob_.pid(), SIGSTOP);
      std::this_thread::sleep_for(std::chrono::seconds(silence));
      kill(bob_.pid(), SIGCONT);
      bob_.Xdo("click 1");
    };
  }
  std::string why, note;
  unsigned hit = 0;
  const double walked = std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
  const int fired = AimAndFire(
      bob_, b, [&](unsigned net) { return guest == "spy" ? net == spy : net != spy && !flick.passed.count(net); },
      [] {}, round_seconds - 30 - walked, &why, &hit, fire, &note);
  fprintf(stderr, "shot: level %s, style %s, guest %s, silence %d s: %s%s\n", level.c_str(), style.c_str(),
          guest.c_str(), silence, note.c_str(), flick.log.c_str());
  ASSERT_GE(fired, 0) << "bob did not take the shot: " << why << "; " << flick.log;
  ASSERT_NE(hit, 0u) << "bob's trace did not name who was shot";
  // The shot went to whoever the last frame before it showed under the crosshair; a flick at a
  // guest who stood still lands on him (one walking may have been passed by another).
  EXPECT_EQ(hit, HoverBefore(bob_, fired)) << "the shot went to another guest than the crosshair showed";
  if (fire && !silence && guest == "standing" && flick.clean) {
    EXPECT_EQ(hit, flick.target) << "the flick fired at another guest than it snapped onto";
  }
  b = fired;

  ShotRoundShownAndTallied(a, b, hit == spy);
}

}  // namespace
