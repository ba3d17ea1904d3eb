// Datagrams from a relay, as the relay check reads them: decoded and their error code read. A
// message that decodes comes back from its own encoding as the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "online/p2p_relay_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  p2p::stun_message m;
  if (!p2p::DecodeStun(data, size, &m)) return 0;
  int code = 0;
  std::string reason;
  p2p::StunErrorCode(m, &code, &reason);
  const std::vector<uint8_t> again = p2p::EncodeStun(m);
  p2p::stun_message back;
  if (!p2p::DecodeStun(again.data(), again.size(), &back) || back.type != m.type ||
      back.transaction != m.transaction || back.attributes.size() != m.attributes.size())
    __builtin_trap();
  for (size_t i = 0; i < m.attributes.size(); ++i)
    if (back.attributes[i].type != m.attributes[i].type || back.attributes[i].value != m.attributes[i].value)
      __builtin_trap();
  return 0;
}
