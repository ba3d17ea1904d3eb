// The spy's side of a whole match in real windows, played like a player: alice's game traces
// where the spy stands, which way the camera looks, what is on offer, the pedestals and the
// missions ("spy ..." lines), and the walker reads them to walk the spy with the movement keys,
// relative to the camera, in closed loop.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/match_windows.h"

namespace match_windows {

struct point {
  float x = 0, y = 0;
};
inline point operator-(point a, point b) { return {a.x - b.x, a.y - b.y}; }
inline float Dot(point a, point b) { return a.x * b.x + a.y * b.y; }
inline float Length(point a) { return std::sqrt(Dot(a, a)); }

// The value of "key=" in a trace line, up to the next blank ("" when absent).
inline std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

inline point ParsePoint(const std::string& text) {
  point p;
  if (sscanf(text.c_str(), "%f,%f", &p.x, &p.y) != 2) p = {};
  return p;
}
// "a:b:c d:e:f" as {{a,b,c},{d,e,f}}.
inline std::vector<std::vector<std::string>> ColonFields(const std::string& text) {
  std::vector<std::vector<std::string>> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    std::vector<std::string>& f = words.emplace_back();
    std::istringstream parts(word);
    std::string part;
    while (std::getline(parts, part, ':')) f.push_back(part);
  }
  return words;
}
inline point Unit(point p) {
  const float l = Length(p);
  return l > 0 ? point{p.x / l, p.y / l} : p;
}

struct pedestal {
  std::string id;
  point position, spot;
  std::string statue;
  bool statue_on = false, spy_in = false;
};

struct bookcase {
  std::string id;
  point spot;
  bool spy_in = false;
};

struct action_set {
  int index = -1;
  std::vector<std::string> labels;
  bool Offers(const std::string& label) const {
    for (const std::string& l : labels)
      if (l == label) return true;
    return false;
  }
};

// What the spy's trace says last.
struct spy_view {
  bool seen = false;
  bool ai = true;
  point position, forward, right;
  float yaw = 0;
  int path = -1;
  std::string held, focus;
  int test = 0;
  action_set sets[2];  // normal, spy
  std::vector<pedestal> pedestals;
  std::vector<bookcase> bookcases;
  std::map<std::string, std::string> missions;  // content name -> enabled, achieved, pending
  std::string Mission(const std::string& name) const {
    const auto it = missions.find(name);
    return it == missions.end() ? "" : it->second;
  }
  // The game's state and the last message box it showed.
  round_standing standing;
  // The game has left the round: no spy line after this one will come.
  bool Left() const { return standing.Left({SPY_PLAYING}); }
  static constexpr int SPY_PLAYING = 28;
  size_t lines = 0;
};

inline spy_view ReadSpy(const GameWindow& g) {
  spy_view v;
  const auto lines = g.TraceLines();
  v.lines = lines.size();
  for (const std::string& l : lines) {
    if (v.standing.Read(l)) continue;
    if (StartsWith(l, "spy ")) {
      v.seen = true;
      v.ai = Field(l, "ai") != "0";
      v.position = ParsePoint(Field(l, "pos"));
      // The camera looks down on the spy: its view, flattened, is where forward walks.
      v.forward = Unit(ParsePoint(Field(l, "forward")));
      v.right = Unit(ParsePoint(Field(l, "right")));
      v.yaw = std::strtof(Field(l, "yaw").c_str(), nullptr);
      v.path = std::atoi(Field(l, "path").c_str());
      v.held = Field(l, "held");
      v.focus = Field(l, "focus");
      v.test = std::atoi(Field(l, "test").c_str());
    } else if (StartsWith(l, "spy-actions ")) {
      action_set& s = v.sets[Field(l, "set") == "spy" ? 1 : 0];
      s.index = std::atoi(Field(l, "index").c_str());
      s.labels.clear();
      std::string rest = l.substr(l.find(" labels=") + 8), label;
      std::istringstream in(rest);
      while (std::getline(in, label, ';'))
        if (!label.empty()) s.labels.push_back(label);
    } else if (StartsWith(l, "spy-pedestals")) {
      v.pedestals.clear();
      for (const std::vector<std::string>& f : ColonFields(l.substr(13)))
        if (f.size() == 6)
          v.pedestals.push_back({f[0], ParsePoint(f[1]), ParsePoint(f[2]), f[3], f[4] == "1", f[5] == "1"});
    } else if (StartsWith(l, "spy-bookcases")) {
      v.bookcases.clear();
      for (const std::vector<std::string>& f : ColonFields(l.substr(13)))
        if (f.size() == 3) v.bookcases.push_back({f[0], ParsePoint(f[1]), f[2] == "1"});
    } else if (StartsWith(l, "spy-missions")) {
      std::istringstream in(l.substr(12));
      std::string word;
      while (in >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) v.missions[word.substr(0, eq)] = word.substr(eq + 1);
      }
    }
  }
  return v;
}

inline std::string Describe(const spy_view& v) {
  std::ostringstream out;
  out << "spy at " << v.position.x << "," << v.position.y << " ai " << v.ai << " path " << v.path << " held "
      << v.held << " focus " << v.focus << " test " << v.test << "; normal:";
  for (const std::string& l : v.sets[0].labels) out << " [" << l << "]";
  out << " spy:";
  for (const std::string& l : v.sets[1].labels) out << " [" << l << "]";
  out << "; missions:";
  for (const auto& [name, state] : v.missions) out << " " << name << "=" << state;
  out << "; game state " << v.standing.state;
  if (!v.standing.box.empty()) out << ", last box \"" << v.standing.box << "\"";
  if (v.seen && v.Left()) out << ": the game has left the round";
  return out.str();
}

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A match whose spy alice walks herself once she has taken it over.
class MatchWindowsSpyE2E : public MatchWindowsE2E {
 protected:
  // The round a shot ended, on both screens and in the lobby: the results' texts and log lines of
  // each side; once both are back in the lobby, one game with both players' journals of its outcome
  // (2 the spy shot, 3 a civilian) and each player's counter of it: games played, then the spy's
  // and the sniper's counter of the result.
  void ShotRoundShownAndTallied(int a, int b, bool spy_hit) {
    ASSERT_TRUE(BothShowResults(&a, &b, spy_hit ? "You were killed!" : "You avoided detection!",
                                spy_hit ? "You shot the spy!" : "You killed a civilian!"));
    const char* result = spy_hit ? "GameResult: Sniper Shot Spy" : "GameResult: Sniper Shot Civilian";
    EXPECT_TRUE(alice_.LogShows(result));
    EXPECT_TRUE(bob_.LogShows(result));
    Shots("results", "results");

    BackToLobby(a, b);
    if (HasFatalFailure()) return;
    alice_.Stop();
    bob_.Stop();
    lobby_.Stop();
    OneGameTallied(spy_hit ? "02000000" : "03000000", spy_hit ? 8 : 9, spy_hit ? 10 : 11);
  }

  void TearDown() override {
    ReleaseKeys();
    MatchWindowsE2E::TearDown();
  }

  // Waits until the spy's trace satisfies pred; false after `seconds`, or at once when the game
  // has left the round.
  bool WaitSpy(const std::function<bool(const spy_view&)>& pred, double seconds, spy_view* out = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      spy_view v = ReadSpy(alice_);
      if (out) *out = v;
      if (v.seen && pred(v)) return true;
      if ((v.seen && v.Left()) || !alice_.Running() || std::chrono::steady_clock::now() > end) return false;
      Pause(30);
    }
  }

  // Holds exactly these movement keys down.
  void HoldKeys(const std::set<std::string>& keys) {
    for (auto it = held_.begin(); it != held_.end();) {
      if (!keys.count(*it)) {
        alice_.Xdo("keyup " + *it);
        it = held_.erase(it);
      } else {
        ++it;
      }
    }
    for (const std::string& k : keys)
      if (held_.insert(k).second) alice_.Xdo("keydown " + k);
  }
  void ReleaseKeys() {
    if (alice_.Name().empty()) return;
    HoldKeys({});
  }

  // The keys that walk the spy nearest to the direction d: one of the eight directions the keys
  // give, relative to the camera.
  static std::set<std::string> KeysTowards(const spy_view& v, point d) {
    const float length = Length(d);
    const float ahead = Dot(d, v.forward) / length, across = Dot(d, v.right) / length;
    std::set<std::string> keys;
    if (ahead > 0.38f) keys.insert("w");
    if (ahead < -0.38f) keys.insert("s");
    if (across > 0.38f) keys.insert("d");
    if (across < -0.38f) keys.insert("a");
    return keys;
  }

  // Walks the spy by the movement keys, in closed loop on its trace, towards `to` until
  // arrived(view, distance) holds; false when it does not get there. Far off the keys are held;
  // within `tap_within` they are tapped, so that the spy stops where it should. A spy that makes
  // no headway (furniture, a guest, a wall in the way) goes round as a player would.
  bool Walk(const std::function<point(const spy_view&)>& to,
            const std::function<bool(const spy_view&, float)>& arrived, float tap_within, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto last_progress = std::chrono::steady_clock::now();
    float best = 1e9f;
    while (std::chrono::steady_clock::now() < end && alice_.Running()) {
      const spy_view v = ReadSpy(alice_);
      if (v.seen && v.Left()) break;
      const point d = to(v) - v.position;
      const float distance = Length(d);
      if (arrived(v, distance)) {
        HoldKeys({});
        return true;
      }
      if (distance < best - 0.05f) {
        best = distance;
        last_progress = std::chrono::steady_clock::now();
      }
      if (std::chrono::steady_clock::now() - last_progress > std::chrono::milliseconds(1500)) {
        GoRound(to);
        best = Length(to(ReadSpy(alice_)) - ReadSpy(alice_).position);
        last_progress = std::chrono::steady_clock::now();
        continue;
      }
      HoldKeys(KeysTowards(v, d));
      if (distance < tap_within) {
        Pause(60);
        HoldKeys({});
        WaitSpy([](const spy_view& x) { return x.path != 0; }, 2);
      } else {
        Pause(30);
      }
    }
    HoldKeys({});
    return false;
  }

  static point Turned(point d, float degrees) {
    const float a = degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a);
    return {d.x * c - d.y * s, d.x * s + d.y * c};
  }

  // The spy stands blocked on his way to `to`: the keys let go until he stands (a spy on a closed
  // cell is freed then), then directions further and further off the direct one, on the side that
  // got round last time first, each held until one moves him; that one is kept a moment longer to
  // clear the obstacle's edge. A walk straight into the corner of a table stops the spy: the keys
  // give no slide along it.
  void GoRound(const std::function<point(const spy_view&)>& to) {
    HoldKeys({});
    WaitSpy([](const spy_view& x) { return x.path != 0; }, 2);
    for (const float angle : {45.0f, 90.0f, 135.0f})
      for (const int side : {detour_side_, -detour_side_}) {
        const spy_view v = ReadSpy(alice_);
        const point from = v.position;
        HoldKeys(KeysTowards(v, Turned(to(v) - from, float(side) * angle)));
        // Moving is judged by the spy's trace, not by the clock: a loaded machine draws few frames.
        const bool moved = WaitSpy([&](const spy_view& x) { return Length(x.position - from) > 0.25f; }, 1.5);
        if (moved) {
          Pause(500);
          HoldKeys({});
          detour_side_ = side;
          return;
        }
        HoldKeys({});
        WaitSpy([](const spy_view& x) { return x.path != 0; }, 2);
      }
  }

  bool WalkToPoint(point p, double seconds) {
    return Walk([p](const spy_view&) { return p; }, [](const spy_view&, float d) { return d < 0.3f; }, 0, seconds);
  }

  // Walks the spy into the look area of the pedestal `id`, to the place to stand there, and waits
  // until it stands; false when it does not get there. The Parlour's pedestals stand in a row
  // along x with their look areas on one side: from the other side the spy goes round the nearer
  // end of the row.
  bool WalkToPedestal(const std::string& id, double seconds) {
    const spy_view v = ReadSpy(alice_);
    const pedestal* goal = nullptr;
    float x_min = 1e9f, x_max = -1e9f, row_y = 0;
    for (const pedestal& q : v.pedestals) {
      if (q.id == id) goal = &q;
      x_min = std::min(x_min, q.position.x);
      x_max = std::max(x_max, q.position.x);
      row_y += q.position.y / float(v.pedestals.size());
    }
    if (!goal) return false;
    const point spot = goal->spot;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
    auto near = [](const spy_view&, float d) { return d < 0.5f; };
    const bool behind = (v.position.y - row_y) * (spot.y - row_y) < 0;
    if (behind && v.position.x > x_min - 0.5f && v.position.x < x_max + 0.5f) {
      const float end_x = v.position.x + spot.x < x_min + x_max ? x_min - 0.8f : x_max + 0.8f;
      const float back_y = row_y + (v.position.y > row_y ? 0.8f : -0.8f);
      for (const point corner : {point{end_x, back_y}, point{end_x, spot.y}})
        if (!Walk([corner](const spy_view&) { return corner; }, near, 0, left())) return false;
    }
    auto at = [&](const spy_view& s) -> const pedestal* {
      for (const pedestal& q : s.pedestals)
        if (q.id == id) return &q;
      return nullptr;
    };
    for (int tries = 0; tries < 5; ++tries) {
      if (!Walk([&](const spy_view& s) { return at(s) ? at(s)->spot : spot; },
                [&](const spy_view& s, float d) { return (at(s) && at(s)->spy_in && d < 0.3f) || d < 0.1f; }, 0.8f,
                left()))
        return false;
      spy_view s;
      if (!WaitSpy([](const spy_view& x) { return x.path != 0; }, 5, &s)) return false;
      if (at(s) && at(s)->spy_in) return true;
    }
    return false;
  }

  // A picture of what bob sees now: the frame that traced the hover is already on the screen,
  // and waiting would lose the aim.
  void QuickShot(GameWindow& g, const std::string& screen) {
    const std::string path = BinaryDir() + "/match-windows-" + outcome_ + "-" + g.Name() + "-" + screen + ".png";
    RunCommandOutput("import -display " + g.Display() + " -window root '" + path + "' 2>&1");
  }

  // alice takes the spy over as soon as the round has traced him, with a quick click as the
  // prompt asks ("Hit [mouse] to control Spy"): down and up between two of her game's frames.
  void TakeOverSpy() {
    ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.pedestals.empty(); }, 30)) << "no trace of the spy";
    alice_.Xdo("click 1");
    ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.ai; }, 10)) << "a click did not take the spy over";
  }

  // alice, who has taken the spy over, walks him to the middle of the row of pedestals, where the
  // sniper's track sees him (the AI may keep him out of every window for the whole round), from
  // wherever the AI or she has taken him, and lets him stand there.
  void WalkSpyIntoView(double seconds = 30) {
    const spy_view v = ReadSpy(alice_);
    point middle;
    for (const pedestal& p : v.pedestals) {
      middle.x += p.spot.x / float(v.pedestals.size());
      middle.y += p.spot.y / float(v.pedestals.size());
    }
    const pedestal* goal = &v.pedestals[0];
    for (const pedestal& p : v.pedestals)
      if (Length(p.spot - middle) < Length(goal->spot - middle)) goal = &p;
    // Guests in the way can still stop the walk: then the spy stands where he got to, and the
    // scope's travel along its track looks for him as before.
    if (!WalkToPedestal(goal->id, seconds))
      fprintf(stderr, "the spy did not reach pedestal %s: %s\n", goal->id.c_str(), Describe(ReadSpy(alice_)).c_str());
    HoldKeys({});
    Shot(alice_, "spy-in-view");
  }

  std::set<std::string> held_;
  int detour_side_ = 1;  // +1: round an obstacle turning left of the way, -1: right
};

}  // namespace match_windows
