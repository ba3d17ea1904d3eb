// A peer packet read while greeting: the hello, the escapes, a ping, anything else.
#include "peer_fuzz_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer_fuzz::link& l = peer_fuzz::Link();
  if (!peer_fuzz::FromPeer(l, data, size)) return 0;
  GameState = HELLO;
  frontend::PendingPings.clear();
  frontend::Tick_HELLO(0);
  peer_fuzz::Drain(l);
  return 0;
}
