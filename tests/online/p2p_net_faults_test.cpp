// The test network faults' settings and the fate each packet gets.
#include "online/p2p_net_faults.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(P2PNetFaultsTest, SettingsParseOrSayWhichValueIsWrong) {
  // A null setting stands for a variable that is not set and takes its default, which is 0 for the
  // first three and 1 for the seed. An empty string is not the same as null: the loss refuses it.
  struct {
    const char *loss, *delay, *jitter, *seed;
    bool ok;
    double want_loss;
    uint32_t want_delay, want_jitter, want_seed;
    // Null in the rows that parse, where it is not read; the failing rows name the variable that
    // the message must contain.
    const char* error_names;
  } const cases[] = {
      {"0.05", "100", "30", "7", true, 0.05, 100, 30, 7, nullptr},
      {"5%", nullptr, nullptr, nullptr, true, 0.05, 0, 0, 1, nullptr},
      {"1", "60000", "0", "4294967295", true, 1.0, 60000, 0, 4294967295u, nullptr},
      {nullptr, nullptr, nullptr, nullptr, true, 0, 0, 0, 1, nullptr},
      {"5", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_LOSS"},  // a share, not a percentage
      {"-0.1", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_LOSS"},
      {"nan", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_LOSS"},
      {"5%x", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_LOSS"},
      {"", nullptr, nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_LOSS"},
      {"0.05", "100ms", nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_DELAY_MS"},
      {"0.05", "60001", nullptr, nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_DELAY_MS"},
      {nullptr, "100", "-30", nullptr, false, 0, 0, 0, 1, "VELQUIST_NET_JITTER_MS"},
      {nullptr, nullptr, nullptr, "4294967296", false, 0, 0, 0, 1, "VELQUIST_NET_SEED"},
  };
  for (const auto& c : cases) {
    // Nulls are shown as "-", since a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.loss ? c.loss : "-") + " " + (c.delay ? c.delay : "-") + " " +
                 (c.jitter ? c.jitter : "-") + " " + (c.seed ? c.seed : "-"));
    p2p_net_faults f;
    std::string error;
    EXPECT_EQ(ParseNetFaults(c.loss, c.delay, c.jitter, c.seed, &f, &error), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(f.loss, c.want_loss);
      EXPECT_EQ(f.delay_ms, c.want_delay);
      EXPECT_EQ(f.jitter_ms, c.want_jitter);
      EXPECT_EQ(f.seed, c.want_seed);
    } else {
      EXPECT_NE(error.find(c.error_names), std::string::npos) << error;
      // Nothing half-applied.
      EXPECT_FALSE(f.active());
    }
  }
  EXPECT_FALSE(p2p_net_faults{}.active()) << "off by default";
}

// A tally of one run of packets. The starting lowest and highest are beyond any expected delay, so
// the first kept packet replaces both; if every packet is lost they stay as they are.
struct fates {
  size_t lost = 0, kept = 0;
  int lowest = 1 << 30, highest = -1;
  double mean = 0;
  std::vector<int> sequence;
};

// Each call starts a new line from the settings, so equal settings, seed included, must give equal
// sequences. A negative fate means lost and stays in the sequence, but does not count towards the
// delays.
fates Draw(const p2p_net_faults& f, size_t n) {
  net_fault_line line(f);
  fates out;
  double total = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = line.Next();
    out.sequence.push_back(d);
    if (d < 0) {
      ++out.lost;
      continue;
    }
    ++out.kept;
    total += d;
    out.lowest = std::min(out.lowest, d);
    out.highest = std::max(out.highest, d);
  }
  // The mean covers kept packets only, and is 0 when there are none, which avoids dividing by
  // zero.
  out.mean = out.kept ? total / double(out.kept) : 0;
  return out;
}

TEST(P2PNetFaultsTest, LossShareAndDelaySpreadMatchTheSettingsOverManyPackets) {
  p2p_net_faults f;
  f.loss = 0.05;
  f.delay_ms = 100;
  f.jitter_ms = 30;
  f.seed = 11;
  const size_t n = 200000;
  const fates got = Draw(f, n);
  // Binomial: the standard deviation of the share is about 0.0005 here.
  EXPECT_NEAR(double(got.lost) / n, 0.05, 0.003);
  // Both ends of the jitter are inclusive: 100 - 30 and 100 + 30. About 190000 packets are kept,
  // enough to meet each end.
  EXPECT_EQ(got.lowest, 70);
  EXPECT_EQ(got.highest, 130);
  EXPECT_NEAR(got.mean, 100, 0.5);

  // Reproducible from the seed; another seed loses other packets.
  EXPECT_EQ(Draw(f, 1000).sequence, Draw(f, 1000).sequence);
  p2p_net_faults other = f;
  other.seed = 12;
  EXPECT_NE(Draw(other, 1000).sequence, Draw(f, 1000).sequence);
}

TEST(P2PNetFaultsTest, EdgeSettings) {
  p2p_net_faults all_lost;
  all_lost.loss = 1;
  EXPECT_EQ(Draw(all_lost, 5000).kept, 0u);

  // A jitter larger than the delay never makes a negative delay.
  p2p_net_faults wide;
  wide.delay_ms = 10;
  wide.jitter_ms = 50;
  const fates w = Draw(wide, 20000);
  // A delay below zero would be counted as lost by Draw, so this also shows that 10 - 50 is raised
  // to 0 and not passed on as -40. The upper end stays 10 + 50 = 60.
  EXPECT_EQ(w.lost, 0u);
  EXPECT_EQ(w.lowest, 0);
  EXPECT_EQ(w.highest, 60);

  // Without jitter the lowest and highest delay are the same.
  p2p_net_faults fixed;
  fixed.delay_ms = 40;
  const fates d = Draw(fixed, 1000);
  EXPECT_EQ(d.lowest, 40);
  EXPECT_EQ(d.highest, 40);
}

}  // namespace
