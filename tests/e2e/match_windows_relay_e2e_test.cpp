// Two players who cannot reach each other play through the TURN relay. Bob's game runs on a
// machine of its own (a network namespace joined to this one by a veth pair), alice's gathers
// its own addresses on loopback only: neither can send to the other's addresses, and every path
// between them goes through the real coturn. Both log in through the real KDC and lobby, which they
// reach on this side of the pair; each game is told the relay on its command line and reads the
// relay's user name and password from its configuration. A whole round is played, ended by the
// sniper's shot at a guest: the link stays up and reports the relay, and no secret is in any log.
// After the round the spy leaves her results with Escape, as a player does.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/match_windows.h"
#include "e2e/match_windows_aim.h"
#include "e2e/window_pixels.h"
#include "support/turn_server.h"

namespace {

using namespace match_windows;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A network namespace joined to this one by a veth pair of its own /30: a machine that reaches
// this one at `outer` and is reached at `inner`, and nothing else. Needs root and ip(8).
class veth_machine {
 public:
  ~veth_machine() {
    if (!name.empty()) Run("ip netns del " + name);  // takes the pair with it
  }
  bool Create(std::string* why) {
    if (geteuid() != 0 || ProgramPath("ip").empty()) {
      *why = "network namespaces need root and ip(8)";
      return false;
    }
    const unsigned pid = unsigned(getpid());
    const std::string ns = "vq-relay-" + std::to_string(pid);
    Run("ip netns del " + ns);  // left by an earlier run of this pid
    for (unsigned k = pid % 16384, tries = 0; tries < 64; ++tries, k = (k + 1) % 16384) {
      const std::string net = "10.231." + std::to_string(k / 64) + ".";
      const unsigned first = (k % 64) * 4;
      const std::string o = net + std::to_string(first + 1), i = net + std::to_string(first + 2);
      // Another pair on this net: the next one.
      if (!RunCommandOutput("ip -o -4 addr show to " + net + std::to_string(first) + "/30").empty()) continue;
      // This side's end is named as a container's is ("veth..."), which ICE leaves out of the
      // addresses it gathers: the games of a test running beside this one would otherwise take
      // its address for their link, and lose the link when this test ends and the pair goes.
      // The end in bob's machine is gathered there.
      const std::string out_link = "vethvq" + std::to_string(pid), in_link = "vqr" + std::to_string(pid) + "i";
      if (Run("ip netns add " + ns) != 0) {
        *why = "ip netns add failed";
        return false;
      }
      name = ns;
      if (Run("ip link add " + out_link + " type veth peer name " + in_link + " netns " + ns) != 0 ||
          Run("ip addr add " + o + "/30 dev " + out_link) != 0 || Run("ip link set " + out_link + " up") != 0 ||
          Run("ip -n " + ns + " addr add " + i + "/30 dev " + in_link) != 0 ||
          Run("ip -n " + ns + " link set " + in_link + " up") != 0 || Run("ip -n " + ns + " link set lo up") != 0) {
        *why = "the veth pair could not be set up";
        return false;
      }
      outer = o;
      inner = i;
      return true;
    }
    *why = "no free /30 in 10.231.0.0/16";
    return false;
  }
  std::string name, outer, inner;
};

// The "p2p state changed" lines of a log, in order.
std::vector<std::string> StateChanges(const std::string& log) {
  return LogLines(log, [](const std::string& line) { return Contains(line, "p2p state changed"); });
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

class MatchWindowsRelayE2E : public MatchWindowsE2E {
 protected:
  void SetUp() override {
    std::string why;
    const bool made = machine_.Create(&why);
    if (made) service_host_ = machine_.outer;
    MatchWindowsE2E::SetUp();
    if (!made) GTEST_SKIP() << why;
    if (IsSkipped() || HasFatalFailure()) return;
    std::filesystem::create_directories(DataPath("turn"));
    ASSERT_TRUE(turn_.Start(DataPath("turn"), machine_.outer)) << turn_.error();
  }
  void TearDown() override {
    // The games first: their relay must not go from under them.
    alice_.Stop();
    bob_.Stop();
    turn_.Stop();
    if (HasFailure()) fprintf(stderr, "---- turn server ----\n%s\n", Tail(turn_.Log(), 60).c_str());
    MatchWindowsE2E::TearDown();
  }

  // Each game: the relay (and its STUN service) on the command line, its user name and password in
  // the game's configuration. Alice's addresses are on loopback, which bob's machine cannot reach;
  // bob's game runs on his machine.
  void AdjustGame(game_window_options& o) override {
    const std::string server = machine_.outer + ":" + std::to_string(turn_.port());
    o.args.insert(o.args.end(), {"--stun_host", server, "--relay_host", server});
    // With a configuration there, the start is no first start, which would fit the window to the
    // screen: it is fitted here, so that the whole window can be read back.
    o.args.insert(o.args.end(), {"--window_size", "1240", "720"});
    const std::string data = o.folder + "/" + o.name;
    std::filesystem::create_directories(data);
    std::string p2p = "\t\tstring relay_username = \"" + turn_.username() + "\"\n\t\tstring relay_password = \"" +
                      turn_.password() + "\"\n";
    if (o.name == "alice") p2p += "\t\tstring local_addresses = \"127.0.0.1\"\n";
    else o.network_namespace = machine_.name;
    EXPECT_TRUE(WriteFile(data + "/Velquist.prop", "group config =\n{\n\tgroup p2p =\n\t{\n" + p2p + "\t}\n}\n"));
  }

  veth_machine machine_;
  TurnServer turn_;
};

TEST_F(MatchWindowsRelayE2E, PlayersWhoCannotReachEachOtherPlayARoundThroughTheRelay) {
  outcome_ = "relay";
  int a = -1, b = -1;
  ASSERT_TRUE(MeetInMatchMenu(&a, &b));
  // Every pair of candidates that works has a relay at one end at least: each side's connection
  // goes through it, and the side whose own end is the relay says so.
  const std::vector<std::string> alice_up = StateChanges(alice_.LogText()), bob_up = StateChanges(bob_.LogText());
  ASSERT_FALSE(alice_up.empty());
  ASSERT_FALSE(bob_up.empty());
  EXPECT_TRUE(Contains(alice_up.back(), "relay")) << Lines(alice_up);
  EXPECT_TRUE(Contains(bob_up.back(), "relay")) << Lines(bob_up);
  EXPECT_TRUE(Contains(alice_up.back(), "-> 2") || Contains(bob_up.back(), "-> 2"))
      << Lines(alice_up) << Lines(bob_up);
  EXPECT_TRUE(Contains(alice_.LogText(), "relay server " + machine_.outer + ":" + std::to_string(turn_.port())));

  ASSERT_TRUE(StartRound(&a, &b));
  const size_t alice_from = alice_.LogText().size(), bob_from = bob_.LogText().size();
  const unsigned spy = SpyNetID(alice_, a);
  ASSERT_NE(spy, 0u) << "alice's trace did not name the spy";
  std::string why;
  unsigned hit = 0;
  b = AimAndFire(bob_, b, [&](unsigned net) { return net != spy; }, [] {}, ROUND_SECONDS - 30, &why, &hit);
  ASSERT_GE(b, 0) << "bob did not take the shot: " << why;
  ASSERT_NE(hit, 0u) << "bob's trace did not name who was shot";
  // The spy may have stepped into the line as the trigger went: the results follow who was shot.
  ASSERT_TRUE(hit == spy ? BothShowResults(&a, &b, "You were killed!", "You shot the spy!")
                         : BothShowResults(&a, &b, "You avoided detection!", "You killed a civilian!"));
  // Through the whole round the link never left the connected state.
  EXPECT_EQ(StateChanges(alice_.LogText().substr(alice_from)), std::vector<std::string>{});
  EXPECT_EQ(StateChanges(bob_.LogText().substr(bob_from)), std::vector<std::string>{});
  Shot(bob_, "results");

  // The spy leaves her results as a player does: one Escape asks, Yes takes her to the match menu.
  alice_.Focus();
  const int focus = alice_.LastLine("focus has=");
  ASSERT_TRUE(focus >= 0 && alice_.Line(focus) == "focus has=1") << "alice's game does not have the keyboard";
  window_pixels::picture before, asked;
  ASSERT_TRUE(window_pixels::Take(alice_, BinaryDir() + "/match-windows-relay-alice-results.png", &before));
  alice_.Key("Escape");
  a = alice_.WaitForPrefix(size_t(a), "chooser state=40 title=Go to Match Menu? rows=", 30);
  ASSERT_GE(a, 0) << "one Escape on the spy's results did not ask \"Go to Match Menu?\"";
  ASSERT_TRUE(window_pixels::Take(alice_, BinaryDir() + "/match-windows-relay-alice-go-to-match-menu.png", &asked));
  // The question's box is drawn over the results.
  trace_layout box;
  const int layout = alice_.WaitForPrefix(size_t(a), "layout ", 10);
  ASSERT_GE(layout, 0);
  ASSERT_TRUE(ParseTraceLayout(alice_.Line(layout), &box));
  ASSERT_EQ(asked.width, before.width);
  ASSERT_EQ(asked.height, before.height);
  const int x0 = int(box.box[0]), x1 = int(box.box[2]), y0 = asked.height - int(box.box[3]),
            y1 = asked.height - int(box.box[1]);
  int changed = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, asked.height); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, asked.width); ++x) {
      const uint8_t *p = before.At(x, y), *q = asked.At(x, y);
      changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60 ? 1 : 0;
    }
  EXPECT_GT(changed, (x1 - x0) * (y1 - y0) / 4) << "the question's box is not on the screen";
  ASSERT_TRUE(alice_.ClickRow(a, TraceRowStarting(alice_.Line(a), "Yes")));
  EXPECT_GE(alice_.WaitForPrefix(size_t(a), MATCH_MENU), 0) << "alice did not reach the match menu";
  Shot(alice_, "match-menu-after");

  // No secret in what either game wrote: not the relay's password, not a player's.
  for (GameWindow* g : {&alice_, &bob_}) {
    std::string written = g->LogText() + g->ErrorOutput();
    for (const std::string& l : g->TraceLines()) written += l + "\n";
    for (const std::string& secret : {turn_.password(), kdc_->Password("alice"), kdc_->Password("bob")})
      EXPECT_FALSE(Contains(written, secret)) << g->Name() << " wrote a secret";
  }
}

}  // namespace
