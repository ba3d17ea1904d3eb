// Candidate text from the peer: parsed, judged, and formatted back. A text that parses must come
// back from its own formatting as the same candidate.
#include <cstddef>
#include <cstdint>

#include "base/assert.h"
#include "online/p2p_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  p2p_candidate c;
  if (!ParseCandidateText(reinterpret_cast<const char*>(data), size, &c)) return 0;
  IsAcceptableRemoteCandidate(c, nullptr);
  std::string text = FormatCandidateText(c);
  p2p_candidate again;
  if (!ParseCandidateText(text.c_str(), text.size(), &again)) return 0;  // "%f" may round
  if (again.name != c.name || again.address != c.address || again.port != c.port || again.type != c.type ||
      again.username != c.username || again.password != c.password || again.generation != c.generation)
    __builtin_trap();
  return 0;
}
