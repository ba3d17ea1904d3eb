// Two peer sockets on loopback, connected through the test the way the lobby would connect
// them: the candidates each side gathers are handed to the other, optionally filtered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"

struct recorded_state {
  IP2PSocket* socket;
  int state, old_state;
};

class RecordingNotify : public IP2PLocalCandidatesNotify {
 public:
  void OnLocalCandidate(IP2PSocket* socket, const char* name, const char* protocol, const char* address, uint16_t port,
                        float preference, const char* username, const char* password, const char* type,
                        const char* network, uint32_t generation) override {
    p2p_candidate c{name, protocol, address, port, preference, username, password, type, network, generation};
    candidates[socket].push_back(c);
  }
  void OnP2PStateChanged(IP2PSocket* socket, int state, int old_state) override {
    states.push_back({socket, state, old_state});
  }
  // Takes the candidates gathered so far for one socket.
  std::vector<p2p_candidate> Take(IP2PSocket* socket) {
    std::vector<p2p_candidate> out;
    out.swap(candidates[socket]);
    return out;
  }
  std::map<IP2PSocket*, std::vector<p2p_candidate>> candidates;
  std::vector<recorded_state> states;
};

// Runs the wrapper's frame work until `done` or the guard runs out (a hang guard, not a timing
// check); true when done.
inline bool PumpUntil(const std::function<bool()>& done, int guard_seconds = 60) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    g_pJingleWrapper->Think();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using candidate_filter = std::function<bool(const p2p_candidate&)>;

// Hands each side's new candidates to the other (those the filter lets through).
inline void ExchangeCandidates(RecordingNotify& notify, IP2PSocket* a, IP2PSocket* b, const candidate_filter& keep) {
  auto pass = [&](IP2PSocket* from, IP2PSocket* to) {
    auto list = notify.Take(from);
    bool any = false;
    for (auto& c : list) {
      if (keep && !keep(c)) continue;
      EXPECT_TRUE(to->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                                         c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(),
                                         c.generation));
      any = true;
    }
    if (any) to->CommitRemoteCandidates();
  };
  pass(a, b);
  pass(b, a);
}

inline bool Connected(IP2PSocket* s) { return s->IsReadable() && s->IsWritable(); }

inline bool ConnectPair(RecordingNotify& notify, IP2PSocket* a, IP2PSocket* b, const candidate_filter& keep = nullptr) {
  return PumpUntil([&] {
    ExchangeCandidates(notify, a, b, keep);
    return Connected(a) && Connected(b);
  });
}
