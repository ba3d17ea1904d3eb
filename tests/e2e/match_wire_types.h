// The packet types each side of a match writes (the catalogue of game packets): the spy's machine
// the replication, set-up and result packets and the overtime answer; the sniper's machine the
// camera, acceptance, shot, marks and the overtime question; both their round events, the escapes
// and the ping; the role packets from the side that takes the other role. A machine that sends a
// type of the other side's, in any state, is at fault.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "shell/dispatch.h"

namespace match_wire {

inline const std::set<int> SPY_TYPES = {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 14, 17, 18, 19, 20, 21, 22, 23, 24, 26, 27};
inline const std::set<int> SNIPER_TYPES = {4, 5, 13, 15, 16, 20, 21, 22, 23, 24, 25, 27};

// What a machine sent, as "type in state".
inline std::string Sent(uint8_t type) { return std::to_string(type) + " in " + std::to_string(GameState); }
inline int TypeOf(const std::string& sent) { return std::atoi(sent.c_str()); }

// The entries of `sent` ("type in state") whose type is not among `own`.
template <class List>
std::vector<std::string> Foreign(const List& sent, const std::set<int>& own) {
  std::vector<std::string> out;
  for (const std::string& t : sent)
    if (!own.count(TypeOf(t))) out.push_back(t);
  return out;
}

}  // namespace match_wire
