// Player list messages (full list, addition, update) written field by field with the bare coder,
// in the lobby's layout, as a lobby of another make would send them: the client's own encoder
// plays no part, so a test of what the client reads is not a round trip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"

class player_list_bytes {
 public:
  // type 8 (full list), 34 (addition) or 35 (update); every id of the message within [lo, hi].
  player_list_bytes(uint32_t type, uint32_t lo, uint32_t hi) : lo_(lo), hi_(hi) {
    e_.encode(2, 3);      // marker
    e_.encode(14, 1009);  // protocol version
    e_.encode(type, 101);
    e_.encode_bits(lo, 32);
    e_.encode_bits(hi, 32);
  }

  // Types 8 and 34: one player in state 0 (in a room) or 1 (away, with the away text).
  player_list_bytes& Player(uint32_t id, const std::string& name, uint32_t state = 0,
                            const std::string& away = "") {
    e_.encode(1, 2);  // another record follows
    Id(id);
    Text(name, 33);
    e_.encode_bits(1000, 32);  // login time
    e_.encode(0, 2);           // not idle
    Stats();
    e_.encode(state, 4);
    if (state == 1) {
      Text(away, 256);
      e_.encode_bits(2000, 32);  // away since
    }
    return *this;
  }
  std::vector<uint8_t> EndOfList() {
    e_.encode(0, 2);
    return Done();
  }

  // Type 35: the player left.
  player_list_bytes& Leave(uint32_t id) {
    e_.encode(2, 3);
    Id(id);
    return *this;
  }
  // Type 35: a change of state (the new state + 1; 0 none; states 0 and 1 only here) and of the
  // away text (0 none, 1 back, 2 away with `away`); idle and statistics unchanged.
  player_list_bytes& Change(uint32_t id, uint32_t state_change, uint32_t away_change, const std::string& away = "") {
    e_.encode(1, 3);
    Id(id);
    e_.encode(0, 3);  // idle: no change
    e_.encode(0, 2);  // no statistics
    e_.encode(state_change, 5);
    e_.encode(away_change, 3);
    if (away_change == 2) {
      Text(away, 256);
      e_.encode_bits(3000, 32);
    }
    return *this;
  }
  std::vector<uint8_t> EndOfUpdates() {
    e_.encode(0, 3);
    return Done();
  }

 private:
  void Id(uint32_t id) { e_.encode(id - lo_, hi_ - lo_ + 1); }
  void Text(const std::string& s, uint32_t limit) {
    e_.encode(uint32_t(s.size()), limit);
    e_.encode_bytes(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
  }
  // n = 8 bits for the first three counters, then m = 4 bits giving R - 1 = 9.
  void Stats() {
    e_.encode(8, 33);
    for (int i = 0; i < 3; ++i) e_.encode_bits(0, 8);
    e_.encode(4, 33);
    e_.encode_bits(9, 4);
    for (int i = 0; i < 11; ++i) e_.encode(0, 10);
  }
  std::vector<uint8_t> Done() {
    const uint8_t* p = nullptr;
    const uint32_t n = e_.get_bytes(&p);
    return std::vector<uint8_t>(p, p + n);
  }

  arithmetic_encoder e_;
  uint32_t lo_, hi_;
};
