// A packet 27 from the peer, its type byte taken first as the screens do: a ping to answer, or a
// reply to match against the two pings of a round in flight.
#include "base/arithmetic_coder.h"
#include "peer_fuzz_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  peer_fuzz::link& l = peer_fuzz::Link();
  if (size > 65536) return 0;
  peer_fuzz::Drain(l);
  network::SetLobbyConnection(&l.us);
  frontend::PendingPings.assign(2, frontend::ping_record{});
  frontend::PendingPings[0].Sequence = frontend::PendingPings[1].Sequence = 7;
  frontend::PendingPings[1].Reliable = 1;
  arithmetic_decoder d(data, uint32_t(size));
  d.decode_bits(8);
  frontend::HandlePingPacket(d);
  peer_fuzz::Drain(l);
  return 0;
}
