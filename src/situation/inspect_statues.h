// Inspect statues: the human spy, holding a statue at its pedestal, inspects it and the statues on
// the neighbouring pedestals to its left and right (closer than 0.7 m), each under the action
// test. The result sets how long an inspection takes, and inspections in a row while holding the
// same statue get shorter. The mission is achieved when enough distinct statues have been
// inspected: the count the level gives, or half the pedestals when the level gives none or 0.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/situation.h"

namespace situations {

// Seconds, by result - RESULT_MIN (red, white, green) and by min(streak, 2).
extern const float InspectionDurations[3][3];

class mission_inspect_statues final : public situation {
 public:
  mission_inspect_statues() : situation(true, true, true) { Init(); }
  ~mission_inspect_statues() = default;

  char NameBuffer[256] = {};
  float InspectTimer = 0;
  float InspectDuration = 0;
  uint32_t InspectingStatueID = 0;
  float SavedColor[3] = {0, 0, 0};
  // [0] left neighbour, [1] right neighbour, [2] the held statue; 0 where none.
  uint32_t InspectableStatueIDs[3] = {0, 0, 0};
  uint32_t InspectionStreak = 0;
  uint32_t NumRequiredInspections = 0;
  std::vector<uint32_t> InspectedStatueIDs;
  object_system::object* PreviewStatues[3] = {};
  object_system::object* PreviewPedestals[3] = {};

  void Init();
  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* cd, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override;
  const char* GetContentName() override { return "inspect_statues"; }
  const char* GetName(bool withCount) override;
  void DrawHUD(float x, float y, float h) override;
  void DrawWorld(float dt) override;
  uint32_t StartPreview(character_data* cd, uint32_t variant) override;
  void TickPreview(float dt, character_data* cd, uint32_t variant) override;
  void EndPreview(character_data* cd, uint32_t variant) override;
  void SetParams(const char* params) override;
  bool ParseLevelParameters(const char* params) override;
  void Activate() override;
  void ResetProgress() override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  bool WriteJournal(property* entry) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

  // Refreshes the three targets; true when any changed.
  bool UpdateTargets(character_data* spy);

 private:
  bool Inspected(uint32_t statue) const;
};

}  // namespace situations
