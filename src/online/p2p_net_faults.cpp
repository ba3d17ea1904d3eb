/*
 * Parses fault settings from text and deals out each packet's fate. Environment strings go through
 * ParseNetFaults into a p2p_net_faults, and a net_fault_line built from one draws from its seeded
 * generator on every Next call, so results depend on the order of calls.
 */
#include "online/p2p_net_faults.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace p2p {
p2p_net_faults net_faults_;
}  // namespace p2p

namespace {

bool ReadWhole(const char* text, uint32_t limit, uint32_t* out) {
  // strtoull would take a minus sign and wrap the value round, so a leading sign is refused first.
  if (!text || !*text || *text == '-' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > limit) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ReadShare(const char* text, double* out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (errno != 0 || end == text || !std::isfinite(v)) return false;
  // "5%" becomes 0.05, while a bare "5" is refused as above 1.
  if (*end == '%') {
    v /= 100;
    ++end;
  }
  if (*end != '\0' || v < 0 || v > 1) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseNetFaults(const char* loss, const char* delay_ms, const char* jitter_ms, const char* seed,
                    p2p_net_faults* out, std::string* error) {
  // Works on a copy, so a bad later value can't leave out half changed; the first bad value ends
  // the chain and is the one reported.
  p2p_net_faults f = *out;
  std::string why;
  if (loss && !ReadShare(loss, &f.loss))
    why = std::string("VELQUIST_NET_LOSS \"") + loss + "\" is not a share from 0 to 1 or a percentage";
  else if (delay_ms && !ReadWhole(delay_ms, P2P_NET_FAULT_DELAY_LIMIT_MS, &f.delay_ms))
    why = std::string("VELQUIST_NET_DELAY_MS \"") + delay_ms + "\" is not a number of milliseconds up to 60000";
  else if (jitter_ms && !ReadWhole(jitter_ms, P2P_NET_FAULT_DELAY_LIMIT_MS, &f.jitter_ms))
    why = std::string("VELQUIST_NET_JITTER_MS \"") + jitter_ms + "\" is not a number of milliseconds up to 60000";
  else if (seed && !ReadWhole(seed, UINT32_MAX, &f.seed))
    why = std::string("VELQUIST_NET_SEED \"") + seed + "\" is not a whole number";
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  *out = f;
  return true;
}

bool NetFaultsFromEnvironment(p2p_net_faults* out, std::string* error) {
  return ParseNetFaults(std::getenv("VELQUIST_NET_LOSS"), std::getenv("VELQUIST_NET_DELAY_MS"),
                        std::getenv("VELQUIST_NET_JITTER_MS"), std::getenv("VELQUIST_NET_SEED"), out, error);
}

std::string DescribeNetFaults(const p2p_net_faults& f) {
  char text[160];
  std::snprintf(text, sizeof text, "loss %.2f%%, delay %u ms +/- %u ms, seed %u", f.loss * 100, f.delay_ms,
                f.jitter_ms, f.seed);
  return text;
}

int net_fault_line::Next() {
  // Two draws for every packet, lost or not, straight from the generator (no distribution of
  // the library's), so a seed means the same fates everywhere.
  const uint32_t fate = random_();
  const uint32_t spread = random_();
  // The draw covers 0 to 4294967295, so a loss of 1 drops every packet and 0 drops none.
  if (static_cast<double>(fate) < faults_.loss * 4294967296.0) return -1;
  int64_t delay = faults_.delay_ms;
  // A jitter of 20 gives spread % 41 - 20, from -20 to 20; with a delay of 10 that is -10 to 30,
  // and negative results become 0.
  if (faults_.jitter_ms) delay += static_cast<int64_t>(spread % (2 * uint64_t(faults_.jitter_ms) + 1)) - faults_.jitter_ms;
  return delay < 0 ? 0 : static_cast<int>(delay);
}
