// Shared by the situation tests: checks recorded, the registry's flags and services put back after
// each test, real characters made through the object manager.
#pragma once

#include <string>
#include <vector>

#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "situation/registry.h"
#include "support/test_fixture.h"

// GameMode and the registered situations outlive a test, so the mode is saved and the flags are
// cleared on the way in as well as on the way out.
class SituationTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    saved_mode_ = GameMode;
    ClearFlags();
  }
  void TearDown() override {
    // Records are freed while the character pointers are still good, that is before the objects
    // they were made on are destroyed.
    for (character_data* c : characters_) situations::FreeCharacterRecords(c);
    object_system::DestroyAllObjects(object_system::flags_filter());
    situations::Services = {};
    ClearFlags();
    GameMode = saved_mode_;
    VqAssertTest::TearDown();
  }
  static void ClearFlags() {
    for (situations::situation* s : situations::AllSituations)
      s->available = s->selected = s->enabled = s->achieved = s->pending_achieved = 0;
  }
  // The character is remembered in characters_ so that TearDown can free its situation records.
  character_data* MakeCharacter(int identity = character::PARTYGOER) {
    object_system::object* o = object_system::CreateObject(true);
    auto* c = new character_data(o);
    c->Identity = identity;
    characters_.push_back(c);
    return c;
  }
  // Reads n entries in list order without a check, so the list must hold at least that many.
  static std::vector<std::string> Names(situations::situation* const* list, uint32_t n) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i) names.push_back(list[i]->GetContentName());
    return names;
  }

 private:
  uint32_t saved_mode_ = 0;
  std::vector<character_data*> characters_;
};
