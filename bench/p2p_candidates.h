// Two peer sockets of one program meeting without a lobby: each side's local candidates, as the
// wrapper reports them, handed to the other side directly.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"

namespace bench_p2p {

class Collect : public IP2PLocalCandidatesNotify {
 public:
  void OnLocalCandidate(IP2PSocket* s, const char* name, const char* protocol, const char* address, uint16_t port,
                        float preference, const char* username, const char* password, const char* type,
                        const char* network, uint32_t generation) override {
    got[s].push_back({name, protocol, address, port, preference, username, password, type, network, generation});
  }
  void OnP2PStateChanged(IP2PSocket*, int, int) override {}
  std::map<IP2PSocket*, std::vector<p2p_candidate>> got;
};

// Gives `to` the candidates `from` has reported since the last call.
inline void Pass(Collect& notify, IP2PSocket* from, IP2PSocket* to) {
  auto list = std::move(notify.got[from]);
  notify.got[from].clear();
  for (auto& c : list)
    to->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                           c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(), c.generation);
  if (!list.empty()) to->CommitRemoteCandidates();
}

}  // namespace bench_p2p
