// A peer packet read in the match menu: the escapes, the role choice, a play id, a ping, anything
// else.
#include "frontend/match_menu.h"
#include "peer_fuzz_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer_fuzz::link& l = peer_fuzz::Link();
  if (!peer_fuzz::FromPeer(l, data, size)) return 0;
  GameState = MATCH_MENU;
  frontend::PendingPings.clear();
  frontend::MatchMenuReceive();
  peer_fuzz::Drain(l);
  return 0;
}
