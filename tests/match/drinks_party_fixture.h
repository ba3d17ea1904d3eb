// The headless party for the item behaviours' scenarios: round events logged as
// "<frame> <code> <object id>" and read back per character.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "party_fixture.h"
#include "situation/drinks.h"
#include "situation/serving.h"
#include "situation/shared.h"
#include "world/characters.h"


class ItemPartyTest : public PartyTest {
 protected:
  void SetUp() override {
    PartyTest::SetUp();
    situations::Services.PushRoundEvent = [](const char* code, uint32_t id, uint32_t, uint32_t, uint32_t) {
      party_test::EventLog->push_back(std::to_string(party_test::Frame) + " " + code + " " + std::to_string(id));
    };
  }
  // One frame of the party with the match clock running.
  void Tick() {
    Step(party_test::SpyObject != 0);
  }
  void RunFor(float seconds) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) Tick();
  }

  // No roll for a glass at the start: the character begins empty-handed.
  static void StartsEmpty(character_data* c) { situations::GetDrinksData(c, true)->Rolled = 1; }

  // The events of one character, codes only, in order.
  std::vector<std::string> EventsOf(const character_data* c) const {
    std::vector<std::string> out;
    const std::string id = " " + std::to_string(c->Object->ID);
    for (const std::string& e : events_) {
      if (e.size() > id.size() && e.compare(e.size() - id.size(), id.size(), id) == 0) {
        const size_t a = e.find(' ') + 1;
        out.push_back(e.substr(a, e.find(' ', a) - a));
      }
    }
    return out;
  }
  size_t Count(const std::string& code) const {
    return size_t(std::count_if(events_.begin(), events_.end(),
                                [&](const std::string& e) { return e.find(" " + code + " ") != e.npos; }));
  }

  item_test::world_log& world_ = items_.log;
};
