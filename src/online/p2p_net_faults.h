// Network faults for test runs: a share of this machine's outgoing peer packets is lost and the
// rest leave late, by a delay plus or minus a jitter, the way a lossy, slow path treats them. It
// sits in the peer socket's own send path (everything the socket puts on the channel: datagrams,
// stream segments, close markers; not the ICE checks), so two games on one machine can play over a
// bad network without namespaces or a traffic shaper.
//
// Off unless set; a socket made while it is off pays nothing for it. Settings come from the
// environment of the game:
//   VELQUIST_NET_LOSS      share lost: "0.05" or "5%"
//   VELQUIST_NET_DELAY_MS  added one-way delay in milliseconds
//   VELQUIST_NET_JITTER_MS each packet's delay is uniform in delay ± jitter (never below 0)
//   VELQUIST_NET_SEED      the random seed (default 1): the same seed gives the same losses and
//                          delays to the same sequence of packets
// Delayed packets may overtake each other, as on a real path with jitter.
#pragma once

#include <cstdint>
#include <random>
#include <string>

struct p2p_net_faults {
  double loss = 0;  // 0..1
  uint32_t delay_ms = 0;
  uint32_t jitter_ms = 0;
  uint32_t seed = 1;
  bool active() const { return loss > 0 || delay_ms > 0 || jitter_ms > 0; }
};

// Limits on what the settings may ask for.
constexpr uint32_t P2P_NET_FAULT_DELAY_LIMIT_MS = 60000;

// Reads the four settings (null: not set). False, with `error` saying which value is wrong and
// `out` untouched, when one does not parse or is out of range.
bool ParseNetFaults(const char* loss, const char* delay_ms, const char* jitter_ms, const char* seed,
                    p2p_net_faults* out, std::string* error);

// The same from the environment variables above; true and `out` left alone when none is set.
bool NetFaultsFromEnvironment(p2p_net_faults* out, std::string* error);

// One line for the log: what is in force.
std::string DescribeNetFaults(const p2p_net_faults& faults);

// Each packet's fate in sending order: lost, or the delay it leaves after.
class net_fault_line {
 public:
  explicit net_fault_line(const p2p_net_faults& faults) : faults_(faults), random_(faults.seed) {}
  // The packet's delay in milliseconds, or -1 when it is lost.
  int Next();

 private:
  p2p_net_faults faults_;
  std::mt19937 random_;
};

namespace p2p {
// In force for sockets made from now on; the wrapper's Init reads it from the environment.
extern p2p_net_faults net_faults_;
}  // namespace p2p
