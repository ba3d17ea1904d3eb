// A whole match between two games in real windows won by the spy's missions: alice picks Spy, her
// match script sets up the Parlour with the game type in which any two missions win, bob accepts,
// and alice plays the spy like a player: she takes the spy over from the AI, turns the spy camera
// with the mouse, walks the spy to a pedestal with the movement keys and, with the action keys,
// picks the statue up, inspects it and a neighbour and swaps it. Her game's trace (where the spy
// stands, which way the camera looks, what is on offer, the pedestals and the missions) closes the
// loop. Both games show the missions win, bob ends the match, and the lobby holds both journals
// and the statistics they changed. A screenshot of every step is kept in the build folder.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/match_windows.h"

namespace {

using namespace match_windows;

// The Parlour's fourth game type: any two of the missions, none to pick at the set-up.
constexpr const char* ANY_MISSIONS_SCRIPT = "level=Parlour;game_type=3;spy=0;wait=20";

struct point {
  float x = 0, y = 0;
};
point operator-(point a, point b) { return {a.x - b.x, a.y - b.y}; }
float Dot(point a, point b) { return a.x * b.x + a.y * b.y; }
float Length(point a) { return std::sqrt(Dot(a, a)); }

// The value of "key=" in a trace line, up to the next blank ("" when absent).
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

point ParsePoint(const std::string& text) {
  point p;
  if (sscanf(text.c_str(), "%f,%f", &p.x, &p.y) != 2) p = {};
  return p;
}
point Unit(point p) {
  const float l = Length(p);
  return l > 0 ? point{p.x / l, p.y / l} : p;
}

struct pedestal {
  std::string id;
  point position, spot;
  std::string statue;
  bool statue_on = false, spy_in = false;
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
  std::map<std::string, std::string> missions;  // content name -> enabled, achieved, pending
  std::string Mission(const std::string& name) const {
    const auto it = missions.find(name);
    return it == missions.end() ? "" : it->second;
  }
  size_t lines = 0;
};

spy_view ReadSpy(const GameWindow& g) {
  spy_view v;
  const auto lines = g.TraceLines();
  v.lines = lines.size();
  for (const std::string& l : lines) {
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
      std::istringstream in(l.substr(13));
      std::string word;
      while (in >> word) {
        std::vector<std::string> f;
        std::istringstream parts(word);
        std::string part;
        while (std::getline(parts, part, ':')) f.push_back(part);
        if (f.size() != 6) continue;
        v.pedestals.push_back({f[0], ParsePoint(f[1]), ParsePoint(f[2]), f[3], f[4] == "1", f[5] == "1"});
      }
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

std::string Describe(const spy_view& v) {
  std::ostringstream out;
  out << "spy at " << v.position.x << "," << v.position.y << " ai " << v.ai << " path " << v.path << " held "
      << v.held << " focus " << v.focus << " test " << v.test << "; normal:";
  for (const std::string& l : v.sets[0].labels) out << " [" << l << "]";
  out << " spy:";
  for (const std::string& l : v.sets[1].labels) out << " [" << l << "]";
  out << "; missions:";
  for (const auto& [name, state] : v.missions) out << " " << name << "=" << state;
  return out.str();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class MatchWindowsMissionsE2E : public MatchWindowsE2E {
 protected:
  void TearDown() override {
    ReleaseKeys();
    MatchWindowsE2E::TearDown();
  }

  // Waits until the spy's trace satisfies pred; false after `seconds`.
  bool WaitSpy(const std::function<bool(const spy_view&)>& pred, double seconds, spy_view* out = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      spy_view v = ReadSpy(alice_);
      if (out) *out = v;
      if (v.seen && pred(v)) return true;
      if (!alice_.Running() || std::chrono::steady_clock::now() > end) return false;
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
  // no headway (a guest in the way) steps aside.
  bool Walk(const std::function<point(const spy_view&)>& to,
            const std::function<bool(const spy_view&, float)>& arrived, float tap_within, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto last_progress = std::chrono::steady_clock::now();
    float best = 1e9f;
    while (std::chrono::steady_clock::now() < end && alice_.Running()) {
      const spy_view v = ReadSpy(alice_);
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
      if (std::chrono::steady_clock::now() - last_progress > std::chrono::seconds(2)) {
        HoldKeys({Dot(d, v.right) >= 0 ? "d" : "a"});
        Pause(400);
        HoldKeys({});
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
    const bool behind = (v.position.y - row_y) * (spot.y - row_y) < 0;
    if (behind && v.position.x > x_min - 0.5f && v.position.x < x_max + 0.5f) {
      const float end_x = v.position.x + spot.x < x_min + x_max ? x_min - 0.8f : x_max + 0.8f;
      if (!WalkToPoint({end_x, v.position.y}, seconds) || !WalkToPoint({end_x, spot.y}, seconds)) return false;
    }
    auto at = [&](const spy_view& s) -> const pedestal* {
      for (const pedestal& q : s.pedestals)
        if (q.id == id) return &q;
      return nullptr;
    };
    for (int tries = 0; tries < 5; ++tries) {
      if (!Walk([&](const spy_view& s) { return at(s) ? at(s)->spot : spot; },
                [&](const spy_view& s, float d) { return (at(s) && at(s)->spy_in && d < 0.3f) || d < 0.1f; }, 0.8f,
                seconds))
        return false;
      spy_view s;
      if (!WaitSpy([](const spy_view& x) { return x.path != 0; }, 5, &s)) return false;
      if (at(s) && at(s)->spy_in) return true;
    }
    return false;
  }

  // Triggers the offered action `label` with its set's action key: it is selected first with the
  // cycling key, then its key is held until the game has taken the press (its action test runs,
  // `done` holds, or the set offers something else). A press on a frame whose lists happen to be
  // empty is lost, as a player's would be; it is pressed again.
  bool Trigger(const std::string& label, const std::function<bool(const spy_view&)>& done = {}, double seconds = 20) {
    spy_view v;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!WaitSpy([&](const spy_view& s) { return s.sets[0].Offers(label) || s.sets[1].Offers(label); }, seconds,
                   &v)) {
        ADD_FAILURE() << "\"" << label << "\" was not offered: " << Describe(v);
        return false;
      }
      const int set = v.sets[0].Offers(label) ? 0 : 1;
      for (int i = 0; i < 8; ++i) {
        const action_set& s = v.sets[set];
        if (s.index >= 0 && size_t(s.index) < s.labels.size() && s.labels[size_t(s.index)] == label) break;
        const size_t before = v.lines;
        alice_.Key("e");
        WaitSpy([&](const spy_view& x) { return x.lines > before; }, 2, &v);
        if (!v.sets[set].Offers(label)) break;
      }
      const std::string key = set == 0 ? "1" : "2";
      const std::string focus = set == 0 ? "normal" : "spy";
      alice_.Xdo("keydown " + key);
      const bool taken = WaitSpy([&](const spy_view& s) {
        return s.focus == focus || (done && done(s)) || (!s.sets[set].Offers(label) && !s.sets[set].labels.empty());
      }, 3, &v);
      alice_.Xdo("keyup " + key);
      if (taken) return true;
    }
    ADD_FAILURE() << "\"" << label << "\" was not started: " << Describe(v);
    return false;
  }

  // Puts away what the spy holds (a drink is drunk up, a book put back, the briefcase put down),
  // with the actions on offer; false when the hands stay full.
  bool FreeHands() {
    static const char* const disposals[] = {"Stop Reading Book", "Put Book Back", "Gulp Entire Drink",
                                            "Take Last Sip Of Drink", "Put Down Briefcase"};
    for (int attempt = 0; attempt < 6; ++attempt) {
      spy_view v;
      std::string label;
      WaitSpy([&](const spy_view& s) {
        if (s.held == "0,0") return true;
        for (const char* d : disposals)
          if (s.sets[0].Offers(d) || s.sets[1].Offers(d)) {
            label = d;
            return true;
          }
        return false;
      }, 10, &v);
      if (v.held == "0,0") return true;
      const std::string held = v.held;
      if (label.empty() || !Trigger(label, [&](const spy_view& s) { return s.held != held; })) return false;
      WaitSpy([&](const spy_view& s) { return s.held != held && s.focus == "none"; }, 15);
    }
    return ReadSpy(alice_).held == "0,0";
  }

  std::set<std::string> held_;
};

TEST_F(MatchWindowsMissionsE2E, SpyTakesOverAndWinsByTheStatueMissions) {
  outcome_ = "missions";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b, ANY_MISSIONS_SCRIPT));
  ASSERT_TRUE(StartRound(&a, &b));
  EXPECT_TRUE(Contains(alice_.LogText(), "Chose level Parlour"));
  Shot(alice_, "spy-playing");
  Shot(bob_, "sniper-playing");

  // The round begins with the AI walking the spy; the space bar takes it over.
  spy_view v;
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.pedestals.empty() && !s.missions.empty(); }, 30, &v))
      << "no trace of the spy's round";
  for (const char* m : {"swap_statue", "inspect_statues"})
    ASSERT_EQ(v.missions[m].substr(0, 2), "10") << m << " is not in play: " << Describe(v);
  alice_.Key("space");
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return !s.ai; }, 10, &v)) << "the spy was not taken over";
  Shot(alice_, "spy-taken-over");

  // The pedestal to go to: the nearest whose statue stands on it.
  const pedestal* goal = nullptr;
  for (const pedestal& p : v.pedestals)
    if (p.statue_on && (!goal || Length(p.spot - v.position) < Length(goal->spot - v.position))) goal = &p;
  ASSERT_NE(goal, nullptr) << Describe(v);
  const pedestal target = *goal;

  // The mouse turns the spy camera: to the right lowers the yaw, 0.15 degrees a count.
  const float yaw = v.yaw;
  alice_.Xdo("mousemove_relative --sync -- 100 0");
  ASSERT_TRUE(WaitSpy([&](const spy_view& s) { return s.yaw < yaw - 0.1f; }, 10, &v))
      << "the camera did not turn with the mouse (yaw " << yaw << ", now " << v.yaw << ")";
  EXPECT_NEAR(v.yaw, yaw - 0.2618f, 0.03f);
  Shot(alice_, "camera-turned");

  // Both hands free for the statue: what the AI left in them goes first.
  ASSERT_TRUE(FreeHands()) << "the spy's hands were not freed: " << Describe(ReadSpy(alice_));

  ASSERT_TRUE(WalkToPedestal(target.id, 60)) << "the spy did not reach the pedestal: " << Describe(ReadSpy(alice_));
  Shot(alice_, "at-pedestal");

  ASSERT_TRUE(Trigger("Pick Up Statue", [](const spy_view& s) { return s.held != "0,0"; }));
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return s.held != "0,0"; }, 20, &v)) << Describe(v);
  Shot(alice_, "statue-in-hand");
  // The action tests run out unanswered: white results, which carry the action out.
  ASSERT_TRUE(Trigger("Inspect Held Statue"));
  Shot(alice_, "inspecting");
  spy_view after;
  ASSERT_TRUE(WaitSpy([](const spy_view& s) {
    return s.focus == "none" && (s.sets[1].Offers("Inspect Left Neighboring Statue") ||
                                 s.sets[1].Offers("Inspect Right Neighboring Statue") ||
                                 s.sets[0].Offers("Inspect Left Neighboring Statue") ||
                                 s.sets[0].Offers("Inspect Right Neighboring Statue"));
  }, 30, &after)) << Describe(after);
  const bool left = after.sets[0].Offers("Inspect Left Neighboring Statue") ||
                    after.sets[1].Offers("Inspect Left Neighboring Statue");
  ASSERT_TRUE(Trigger(left ? "Inspect Left Neighboring Statue" : "Inspect Right Neighboring Statue"));
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return s.Mission("inspect_statues") == "110"; }, 30, &v))
      << "the inspections were not counted: " << Describe(v);
  ASSERT_TRUE(Trigger("Swap Statue", {}, 30));
  ASSERT_TRUE(WaitSpy([](const spy_view& s) { return s.Mission("swap_statue") == "110"; }, 30, &v))
      << "the swap was not counted: " << Describe(v);
  Shot(alice_, "missions-done");

  // Ten seconds of countdown, then both games show the missions win.
  a = alice_.WaitForPrefix(size_t(a), "results state=31 text=", 60);
  ASSERT_GE(a, 0) << "alice's game did not show the results";
  b = bob_.WaitForPrefix(size_t(b), "results state=37 text=", 60);
  ASSERT_GE(b, 0) << "bob's game did not show the results";
  EXPECT_EQ(alice_.Line(a), "results state=31 text=You accomplished your missions!");
  EXPECT_EQ(bob_.Line(b), "results state=37 text=You failed to stop the spy!");
  EXPECT_TRUE(Contains(alice_.LogText(), "GameResult: Spy Accomplished Missions"));
  EXPECT_TRUE(Contains(bob_.LogText(), "GameResult: Spy Accomplished Missions"));
  Shot(alice_, "results");
  Shot(bob_, "results");

  BackToLobby(a, b);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Contains(alice_.LogText(), "LobbyClient sent ")) << "alice's journal did not go to the lobby";
  EXPECT_TRUE(Contains(bob_.LogText(), "LobbyClient sent ")) << "bob's journal did not go to the lobby";

  alice_.Stop();
  bob_.Stop();
  lobby_.Stop();
  EXPECT_EQ(Query("SELECT count(*) FROM games;"), "1");
  EXPECT_EQ(Query("SELECT count(*) FROM journals j JOIN games g ON j.game_id = g.game_id "
                  "WHERE (j.principal = g.spy AND g.spy = 'alice') OR (j.principal = g.sniper AND g.sniper = 'bob');"),
            "2");
  // The summaries' outcome: 0, the spy's missions.
  EXPECT_EQ(Query("SELECT count(*) FROM journals WHERE hex(substr(summary, 1, 4)) = '00000000';"), "2");
  // Games played; the spy's mission wins; the sniper's games lost to the missions.
  EXPECT_EQ(Stat("alice", 5), 1);
  EXPECT_EQ(Stat("bob", 5), 1);
  EXPECT_EQ(Stat("alice", 6), 1);
  EXPECT_EQ(Stat("bob", 12), 1);
}

}  // namespace
