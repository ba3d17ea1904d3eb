// The sniper's side of a whole match in real windows: bob's trace says where each guest shows
// through the scope ("sniper view" lines), and the aimer turns the scope onto a guest with the
// mouse, as a player does, and fires.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/match_windows.h"

namespace match_windows {

// One "sniper view" line of the sniper's trace: whether the scope is raised, the net id of the
// guest under the crosshair (0 none), the window, how far along its track the scope is (0 to 1),
// and where each guest shows (pixels from the top left; v seen, h behind the level, o outside the
// view, b behind the camera).
struct guest_on_screen {
  unsigned net = 0;
  int x = 0, y = 0;
  char seen = 'b';
};
struct sniper_view {
  bool aiming = false;
  unsigned hover = 0;
  int width = 0, height = 0;
  float track = 0;
  std::vector<guest_on_screen> cast;
};

inline bool ParseSniperView(const std::string& line, sniper_view* out) {
  int aiming = 0;
  int used = 0;
  if (sscanf(line.c_str(), "sniper view aiming=%d hover=%u window=%dx%d track=%f cast=%n", &aiming, &out->hover,
             &out->width, &out->height, &out->track, &used) != 5 || used == 0)
    return false;
  out->aiming = aiming != 0;
  out->cast.clear();
  std::istringstream rest(line.substr(size_t(used)));
  std::string item;
  while (rest >> item) {
    guest_on_screen g;
    if (sscanf(item.c_str(), "%u:%d,%d,%c", &g.net, &g.x, &g.y, &g.seen) == 4) out->cast.push_back(g);
  }
  return true;
}

// The spy's net id, from alice's trace at the round's start; 0 when it is not there.
inline unsigned SpyNetID(GameWindow& spy_side, int from) {
  const int at = spy_side.WaitForPrefix(size_t(from), "round-spy id=", 30);
  unsigned id = 0, net = 0;
  if (at < 0 || sscanf(spy_side.Line(at).c_str(), "round-spy id=%u net=%u", &id, &net) != 2) return 0;
  return net;
}

// The newest "sniper view" line at or after `from`, and whether the state after the shot (36)
// has come; false when there is no view yet.
inline bool NewestView(GameWindow& bob, size_t from, sniper_view* view, int* fired, size_t* at) {
  const auto lines = bob.TraceLines();
  bool have = false;
  for (size_t i = from; i < lines.size(); ++i) {
    if (lines[i] == "state 36") *fired = int(i);
    if (StartsWith(lines[i], "sniper view ") && ParseSniperView(lines[i], view)) {
      have = true;
      *at = i;
    }
  }
  return have;
}

// The guest to aim at: the current target while the level does not hide it, else the wanted
// guest nearest the crosshair that the level does not hide (one in the view first); null when
// there is none.
inline const guest_on_screen* ChooseTarget(const sniper_view& view, unsigned current,
                                    const std::function<bool(unsigned)>& wanted) {
  const guest_on_screen* best = nullptr;
  long best_distance = 0;
  for (const guest_on_screen& g : view.cast) {
    if (!wanted(g.net) || g.seen == 'b' || g.seen == 'h') continue;
    if (g.net == current) return &g;
    const long dx = g.x - view.width / 2, dy = g.y - view.height / 2;
    const long d = (g.seen == 'v' ? 0 : 100000000L) + dx * dx + dy * dy;
    if (!best || d < best_distance) {
      best = &g;
      best_distance = d;
    }
  }
  return best;
}

// No other guest near the crosshair, in front of the target or behind it.
inline bool ClearShot(const sniper_view& view, unsigned target) {
  for (const guest_on_screen& g : view.cast)
    if (g.net != target && g.seen != 'b' && std::abs(g.x - view.width / 2) < 90 &&
        std::abs(g.y - view.height / 2) < 200)
      return false;
  return true;
}

// The last view before the trace line `at` (the frame that fired reads it): its line, or 0.
inline int HoverLineBefore(GameWindow& bob, int at) {
  sniper_view v;
  for (int i = at - 1; i >= 0; --i)
    if (ParseSniperView(bob.Line(i), &v)) return i;
  return 0;
}

// Who was under the crosshair in the last view before the trace line `at`, or 0.
inline unsigned HoverBefore(GameWindow& bob, int at) {
  sniper_view v;
  return ParseSniperView(bob.Line(HoverLineBefore(bob, at)), &v) ? v.hover : 0;
}

// The guest the game shot, from the sniper's trace after the shot; 0 when it does not say.
inline unsigned ShotNetID(GameWindow& bob, size_t from) {
  const int at = bob.WaitForPrefix(from, "sniper-shot net=", 2);
  unsigned net = 0;
  return at >= 0 && sscanf(bob.Line(at).c_str(), "sniper-shot net=%u", &net) == 1 ? net : 0;
}

// Whether the sniper's game has left the round since line `from`: it is neither playing, nor past
// its shot, nor showing the passing box of a link in trouble. *box: the last box it showed.
inline bool SniperLeftRound(GameWindow& bob, size_t from, std::string* box) {
  constexpr int PLAYING = 35, SHOT = 36;
  const auto lines = bob.TraceLines();
  round_standing standing;
  for (size_t i = from; i < lines.size(); ++i) standing.Read(lines[i]);
  *box = standing.box;
  return standing.state != -1 && standing.Left({PLAYING, SHOT});
}

// Holding Shift, bob turns the scope onto a guest that `wanted` accepts by moving the mouse toward
// the guest's chest (each move waits for a frame drawn after it) until the crosshair hovers it,
// then fires. When the level hides every wanted guest, or the crosshair makes no progress for a
// while, the scope travels along its track, lowered so that it goes fast. at_aim runs once when
// the crosshair first lies on the guest. `fire` pulls the trigger (by default the button goes down
// for one frame). The trace line of the state after the shot, or -1 (with the reason) when no
// shot left within `seconds`; *shot is the guest the shot went to (0 when the trace does not say).
// *note, when given, says how far the target moved on the screen between the last two views
// before the trigger (a walking guest moves, a standing one does not).
inline int AimAndFire(GameWindow& bob, int from, const std::function<bool(unsigned)>& wanted,
               const std::function<void()>& at_aim, double seconds, std::string* why, unsigned* shot,
               const std::function<void()>& fire = {}, std::string* note = nullptr) {
  using clock = std::chrono::steady_clock;
  const auto give_up = clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  bob.Xdo("keydown shift");
  auto progress = clock::now();
  int closest = 0;  // the target's smallest distance from the crosshair so far
  int steady = 0;   // views drawn since the scope last turned
  size_t last_at = 0;
  // Where the target showed in the view before, and how far it moved from there to this one.
  bool seen_before = false;
  int before_x = 0, before_y = 0, vx = 0, vy = 0;
  std::string travel = "Right";
  unsigned target = 0;
  bool aimed = false;
  int fired = -1;
  size_t after = size_t(from);  // the first line drawn after our last input
  clock::time_point crowded_since{};
  *why = "no view of the party was traced";
  auto looked = clock::now();
  while (fired < 0 && clock::now() < give_up) {
    if (clock::now() - looked > std::chrono::seconds(1)) {
      looked = clock::now();
      std::string box;
      if (SniperLeftRound(bob, size_t(from), &box)) {
        *why = "the game left the round, last box \"" + box + "\" (" + *why + "); " + bob.Where();
        break;
      }
    }
    sniper_view view;
    size_t at = 0;
    if (!NewestView(bob, after, &view, &fired, &at) || !view.aiming) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      continue;
    }
    if (fired >= 0) break;
    const guest_on_screen* aim = ChooseTarget(view, target, wanted);
    if (!aim || clock::now() - progress > std::chrono::seconds(3)) {
      // Along the track, turning back at its ends, until a wanted guest is in the open.
      *why = "the level hid every wanted guest";
      bob.Xdo("keyup shift");
      bob.Xdo("keydown " + travel);
      const auto start = clock::now();
      size_t seen = bob.TraceLines().size();
      while (clock::now() - start < std::chrono::milliseconds(1500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sniper_view v;
        size_t i = 0;
        if (!NewestView(bob, seen, &v, &fired, &i)) continue;
        seen = i + 1;
        if ((travel == "Right" && v.track > 0.99f) || (travel == "Left" && v.track < 0.01f)) {
          bob.Xdo("keyup " + travel);
          travel = travel == "Right" ? "Left" : "Right";
          bob.Xdo("keydown " + travel);
        }
        if (clock::now() - start > std::chrono::milliseconds(300) && ChooseTarget(v, 0, wanted)) break;
      }
      bob.Xdo("keyup " + travel);
      bob.Xdo("keydown shift");
      after = bob.TraceLines().size();
      progress = clock::now();
      target = 0;
      continue;
    }
    const int ex = aim->x - view.width / 2, ey = aim->y - view.height / 2;
    // Progress: a new target, or the crosshair nearer to it than ever.
    if (aim->net != target || std::abs(ex) + std::abs(ey) < closest * 9 / 10) {
      progress = clock::now();
      closest = std::abs(ex) + std::abs(ey);
    }
    if (at != last_at) {
      const bool same = seen_before && aim->net == target;
      vx = same ? aim->x - before_x : 0, vy = same ? aim->y - before_y : 0;
      before_x = aim->x, before_y = aim->y, seen_before = true;
    }
    target = aim->net;
    // Fire only on a steady aim: two views drawn after the last move, the guest under the
    // crosshair in this one and, moving on as he moved from the view before, still under it in
    // the next (the click is handled a frame or more after the view it was judged by, and a
    // loaded machine draws few frames: a walking guest crosses the crosshair in two or three);
    // the button is down for one frame, so that a view still turning cannot sweep it onto
    // somebody else.
    const bool under = view.hover == target && std::abs(ex) <= 40 && std::abs(ey) <= 40;
    const bool on = under && std::abs(ex + vx) <= 30 && std::abs(ey + vy) <= 30;
    steady = at != last_at ? steady + 1 : steady;
    last_at = at;
    if (on) {
      progress = clock::now();
      // A careful sniper waits for a clear shot: a guest walking by close to the crosshair could
      // step into the line in the frames between this view and the click's (a crowd that stays
      // is shot through after a while).
      if (!ClearShot(view, target)) {
        if (crowded_since == clock::time_point{}) crowded_since = clock::now();
        if (clock::now() - crowded_since < std::chrono::seconds(8)) {
          steady = 0;
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          continue;
        }
      } else {
        crowded_since = {};
      }
      if (steady < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        continue;
      }
      if (!aimed) {
        aimed = true;
        at_aim();
        after = bob.TraceLines().size();
        steady = 0;
        continue;
      }
      const size_t before = bob.TraceLines().size();
      if (note)
        *note += "trigger at guest " + std::to_string(target) + " moving " + std::to_string(vx) + "," +
                 std::to_string(vy) + " px a view; ";
      if (fire) {
        fire();
      } else {
        bob.Xdo("mousedown 1");
        bob.WaitFor(before + 1, [](const std::string&) { return true; }, 2);
        bob.Xdo("mouseup 1");
      }
      fired = bob.WaitFor(before, [](const std::string& s) { return s == "state 36"; }, 0.5);
      if (fired >= 0) *shot = ShotNetID(bob, size_t(fired));
      after = bob.TraceLines().size();
      steady = 0;
      continue;
    }
    // The scope turns by the mouse's counts, nearly two pixels of the view for each; the
    // game puts the pointer back in the middle of the window every frame.
    auto counts = [](int error) {
      const int c = std::clamp(error / 2, -150, 150);
      return c == 0 && error != 0 ? (error > 0 ? 1 : -1) : c;
    };
    *why = "the crosshair did not settle on guest " + std::to_string(target) + " (last " + std::to_string(ex) +
           "," + std::to_string(ey) + " " + aim->seen + ", hover " + std::to_string(view.hover) + ")";
    // Under the crosshair but walking out from under it: the scope leads him by his last step.
    const int lead_x = under ? ex + vx : ex, lead_y = under ? ey + vy : ey;
    bob.Xdo("mousemove_relative -- " + std::to_string(counts(lead_x)) + " " + std::to_string(counts(lead_y)));
    // A view drawn after the move: the second line from now.
    after = bob.TraceLines().size() + 1;
    steady = 0;
    seen_before = false;
  }
  bob.Xdo("keyup shift");
  // A shot that showed only after the wait above was seen by the view loop.
  if (fired >= 0 && *shot == 0) *shot = ShotNetID(bob, size_t(fired));
  return fired;
}

// The guest `net` in a view, or null.
inline const guest_on_screen* Find(const sniper_view& view, unsigned net) {
  for (const guest_on_screen& g : view.cast)
    if (g.net == net) return &g;
  return nullptr;
}

// A view of a frame that began after this call (the second view from now: the frame that drew
// the first may have read its input before), so it has read any input given before the call;
// false when none came within `seconds`.
inline bool ViewAfter(GameWindow& bob, sniper_view* view, double seconds = 10) {
  auto is_view = [](const std::string& s) { return StartsWith(s, "sniper view "); };
  const int first = bob.WaitFor(bob.TraceLines().size(), is_view, seconds);
  const int at = first < 0 ? -1 : bob.WaitFor(size_t(first) + 1, is_view, seconds);
  return at >= 0 && ParseSniperView(bob.Line(at), view);
}

// A flick shot, a `fire` for AimAndFire: from the crosshair lying steady on a guest the scope
// swings away by (away_x, away_y) counts and rests there `rest` seconds, then snaps back onto him
// in one motion with the click, as a player snaps onto a guest and fires at once. `same_frame`:
// the game is held still (SIGSTOP) while the motion and the click are queued, so that one frame
// reads both; otherwise the click follows the first view drawn after the motion. A guest who
// walked while the scope was away is followed by the counts his steps took on the screen. A flick
// may ask for a guest who stood still all that time (a walking guest could step out of the line)
// or for one who walked; otherwise the scope comes back without a click, and AimAndFire aims
// again. A flick is taken only where it comes back exactly (the swing first goes away and back
// once, and is refused where the scope's limits stopped it) and where nobody stands near the
// guest as it comes back (one could step into the line): so the flick's guest is the one it
// must hit. A party seldom leaves a guest alone for long, so after `patience` guests refused for
// walking, standing or company the flick takes the next one as he is; `clean` says whether the
// last flick that clicked met every condition. `passed` lists guests passed over a while
// (crowded, or standing when a walking one was asked for). `target` is the guest of the last
// flick that clicked.
struct flick_shot {
  enum guest_kind { ANY, STANDING, WALKING };
  int away_x = 420, away_y = -260;
  double rest = 3.5;
  bool same_frame = true;
  guest_kind wants = STANDING;
  int patience = 5;
  int refused = 0;
  bool clean = false;
  std::set<unsigned> passed;
  unsigned target = 0;
  int walked = 0;  // pixels the target moved on the screen while the scope was away
  std::string log;
};

inline std::function<void()> FlickFire(GameWindow& bob, flick_shot* f) {
  return [&bob, f] {
    auto move = [&bob](int x, int y) {
      bob.Xdo("mousemove_relative -- " + std::to_string(x) + " " + std::to_string(y));
    };
    sniper_view v0;
    size_t at = 0;
    int fired = -1;
    const size_t lines = bob.TraceLines().size();
    if (!NewestView(bob, lines > 50 ? lines - 50 : 0, &v0, &fired, &at) || !v0.hover || fired >= 0) return;
    const unsigned target = v0.hover;
    const guest_on_screen* g0 = Find(v0, target);
    if (!g0) return;
    // How many pixels a count turns the view here, from a small step and back.
    sniper_view v;
    const int CAL = 20;
    move(CAL, 0);
    if (!ViewAfter(bob, &v)) return;
    const guest_on_screen* g = Find(v, target);
    const float ratio = g ? float(g0->x - g->x) / CAL : 0;
    move(-CAL, 0);
    if (!(ratio > 0.3f)) {
      f->log += "no calibration; ";
      return;
    }
    // Away and back once: a swing that the scope's limits cut short comes back past where it
    // started (most guests then show elsewhere), so the flick's return would not be exact.
    const int dx = f->away_x, dy = f->away_y;
    move(dx, dy);
    if (!ViewAfter(bob, &v) || !(g = Find(v, target))) return;
    const int out_x = g0->x - g->x, out_y = g0->y - g->y;
    move(-dx, -dy);
    if (!ViewAfter(bob, &v)) return;
    std::vector<int> off_x, off_y;  // how far each guest shows from where he showed before
    for (const guest_on_screen& b : v.cast)
      if (const guest_on_screen* a = Find(v0, b.net); a && a->seen != 'b' && b.seen != 'b')
        off_x.push_back(b.x - a->x), off_y.push_back(b.y - a->y);
    auto median = [](std::vector<int>& d) {
      if (d.empty()) return 1000;
      std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
      return d[d.size() / 2];
    };
    // An honest swing comes back within a few pixels; one the limits cut short, tens of pixels off.
    const int back_x = median(off_x), back_y = median(off_y);
    if (std::abs(back_x) > 12 || std::abs(back_y) > 12) {
      f->log += "the swing stopped at the scope's limit (" + std::to_string(out_x) + "," + std::to_string(out_y) +
                " px out, " + std::to_string(back_x) + "," + std::to_string(back_y) + " px off back); ";
      if (std::abs(back_x) * std::abs(dy) >= std::abs(back_y) * std::abs(dx))
        f->away_x = -f->away_x;
      else
        f->away_y = -f->away_y;
      // The track may be narrower than the swing both ways: the next one is shorter.
      auto shorter = [](int& counts, int least) {
        if (std::abs(counts) * 4 / 5 >= least) counts = counts * 4 / 5;
      };
      shorter(f->away_x, 160);
      shorter(f->away_y, 100);
      return;
    }
    // Refused for the guest's walking or company: past patience he is taken as he is.
    const bool choosy = f->refused < f->patience;
    auto refuse = [f, target](const char* why) {
      f->log += "guest " + std::to_string(target) + " " + why + "; ";
      ++f->refused;
    };
    // The guest came back with the others, or he walked since the flick's first view (the rest
    // only shows his steps from the swing's first view on, and the flick would go where he was).
    bool clean = true;
    if (const guest_on_screen* b = Find(v, target); f->wants == flick_shot::STANDING &&
        (!b || std::abs(b->x - g0->x - back_x) > 3 || std::abs(b->y - g0->y - back_y) > 3)) {
      clean = false;
      if (choosy) return refuse("walked during the swing");
    }
    move(dx, dy);
    if (!ViewAfter(bob, &v) || !(g = Find(v, target))) {
      move(-dx, -dy);
      return;
    }
    const int x1 = g->x, y1 = g->y;
    // Where the swing put him, per count: his steps are followed at this rate out there.
    const float away_ratio = dx != 0 ? float(g0->x - x1) / float(dx) : ratio;
    // The rest away, then a view drawn after it: where he stands as the scope comes back, and how
    // fast he walks (a walking guest is led by the time the flick's frame takes to come).
    using clock = std::chrono::steady_clock;
    const auto rested = clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(f->rest * 1000)));
    if (!ViewAfter(bob, &v) || !(g = Find(v, target))) {
      move(-dx, -dy);
      return;
    }
    const float seconds = std::chrono::duration<float>(clock::now() - rested).count();
    const int wx = g->x - x1, wy = g->y - y1;
    f->walked = std::abs(wx) + std::abs(wy);
    const float LEAD = 0.12f;  // seconds from that view to the frame that reads the flick
    const float lead_x = float(wx) / seconds * LEAD, lead_y = float(wy) / seconds * LEAD;
    // Guests passed over are passed a while; guests take turns to walk and to talk.
    auto pass = [f, target] {
      if (f->passed.size() >= 4) f->passed.clear();
      f->passed.insert(target);
    };
    if ((f->wants == flick_shot::STANDING && f->walked > 3) || (f->wants == flick_shot::WALKING && f->walked <= 10)) {
      clean = false;
      if (choosy) {
        if (f->wants == flick_shot::WALKING) pass();
        move(-dx, -dy);
        return refuse(f->wants == flick_shot::WALKING ? "stood" : "walked");
      }
    }
    // Nobody near him as the scope comes back, in front of him or behind.
    for (const guest_on_screen& o : v.cast)
      if (o.net != target && o.seen != 'b' && std::abs(o.x - g->x) < 90 && std::abs(o.y - g->y) < 200) {
        clean = false;
        if (!choosy) break;
        pass();
        move(-dx, -dy);
        return refuse(("crowded by " + std::to_string(o.net)).c_str());
      }
    if (!clean) f->log += "guest " + std::to_string(target) + " taken as he is; ";
    const float r = away_ratio > 0.3f ? away_ratio : ratio;
    const int cx = -dx + int(std::lround((float(wx) + lead_x) / r)),
              cy = -dy + int(std::lround((float(wy) + lead_y) / r));
    f->target = target;
    f->clean = clean;
    const size_t clicked = bob.TraceLines().size();
    if (f->same_frame) {
      // One xdotool run sends both on one connection, so the X server delivers the motion first
      // (two runs are two clients, whose requests the server may take in either order).
      kill(bob.pid(), SIGSTOP);
      bob.Xdo("mousemove_relative -- " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
      kill(bob.pid(), SIGCONT);
    } else {
      move(cx, cy);
      ViewAfter(bob, &v);
      bob.Xdo("click 1");
    }
    char note[96];
    snprintf(note, sizeof note, "flick at guest %u (%.2f px a count, walked %d px)", target, double(ratio),
             f->walked);
    f->log += note;
    // What came of it: the shot, or the views after the flick, which show who stood under the
    // crosshair instead (the first may be of a frame drawn before the motion was read).
    const int shot_at = bob.WaitFor(clicked, [](const std::string& l) { return l == "state 36"; }, 3);
    if (shot_at >= 0) {
      // Where the flick put the target and whoever stood nearest the crosshair, in the last view
      // before the shot: tells a flick that came back short or long from one another guest
      // stepped into.
      f->log += ": shot";
      if (ParseSniperView(bob.Line(HoverLineBefore(bob, shot_at)), &v)) {
        const int cx0 = v.width / 2, cy0 = v.height / 2;
        f->log += ", crosshair on " + std::to_string(v.hover);
        for (const guest_on_screen& o : v.cast)
          if (o.seen != 'b' && (o.net == target || (std::abs(o.x - cx0) < 90 && std::abs(o.y - cy0) < 200)))
            f->log += ", " + std::to_string(o.net) + " at " + std::to_string(o.x - cx0) + "," +
                      std::to_string(o.y - cy0) + o.seen;
      }
      f->log += "; ";
      return;
    }
    if (f->wants != flick_shot::STANDING) f->passed.insert(target);
    std::string hovers;
    const auto after = bob.TraceLines();
    for (size_t i = clicked; i < after.size() && i < clicked + 40; ++i) {
      if (ParseSniperView(after[i], &v)) {
        hovers += " " + std::to_string(v.hover);
        // Where the flick's guest showed: short or long of the crosshair, or walked off.
        if (const guest_on_screen* t = Find(v, target); t && !v.hover)
          hovers += "(" + std::to_string(t->x - v.width / 2) + "," + std::to_string(t->y - v.height / 2) + ")";
      }
      else if (!StartsWith(after[i], "layout "))
        hovers += " [" + after[i] + "]";
    }
    f->log += ": no shot, hovered after it:" + hovers + "; ";
  };
}

}  // namespace match_windows
