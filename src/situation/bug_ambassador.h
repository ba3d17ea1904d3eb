// Bug the ambassador: the spy plants a bug on one guest, either standing beside him in the same
// conversation group or in passing while walking close by, where the plant only takes when the
// spy is near enough while the hand passes. The ambassador guards his personal space: anyone who
// stands too close while he rests for 8 s makes him walk off.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/mission_services.h"

namespace situations {

class mission_bug_ambassador final : public situation {
 public:
  static constexpr float WalkingStartDistance = 1.3f;
  static constexpr float WalkingBugDistance = 0.6f;
  static constexpr float ConversationBugDistance = 0.76f;
  static constexpr float PersonalSpaceDistance = 0.65f;
  static constexpr float WalkingStartDistance2 = WalkingStartDistance * WalkingStartDistance;
  static constexpr float WalkingBugDistance2 = WalkingBugDistance * WalkingBugDistance;
  static constexpr float ConversationBugDistance2 = ConversationBugDistance * ConversationBugDistance;
  static constexpr float PersonalSpaceDistance2 = PersonalSpaceDistance * PersonalSpaceDistance;
  static constexpr float RudeSeconds = 8.0f;
  static_assert(WalkingStartDistance > WalkingBugDistance && WalkingBugDistance2 < WalkingStartDistance2);

  uint32_t AmbassadorID = 0;
  uint8_t InConversationRange = 0;
  uint8_t InWalkingBugRange = 0;
  uint8_t InWalkingStartRange = 0;
  int32_t WalkingPlantHandle = -1;
  uint32_t RudeID = 0;
  float RudeTimer = 0;
  float BailFlashTimer = 0;
  uint8_t RudeBailed = 0;

  mission_bug_ambassador() : situation(true, false, false) {}
  ~mission_bug_ambassador() = default;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase2(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) override;
  const char* GetContentName() override { return "bug_ambassador"; }
  const char* GetCharacterLabel(uint32_t game_mode, character_data* cd, float rgb[3]) override;
  void DrawHUD(float x, float y, float h) override;
  void DrawWorld(float dt) override;
  void BeginPickMissionData() override;
  bool TickPickMissionData(float dt) override;
  uint32_t StartPreview(character_data* cd, uint32_t variant) override;
  void TickPreview(float dt, character_data* cd, uint32_t variant) override;
  void EndPreview(character_data* cd, uint32_t variant) override;
  void SetParams(const char* params) override;
  void Activate() override;
  void ResetProgress() override { achieved = 0; }
  void WriteSetup(arithmetic_encoder& e) override;
  void ReadSetup(arithmetic_decoder& d) override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  bool WriteJournal(property* entry) override;
  bool GetHighlight(character_data* cd, float* rgb) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

  // The HUD line's quads (DrawHUD draws them).
  std::vector<hud_quad> HUDQuads(float x, float y, float h);
  // The ambassador's marker: alpha and ring style.
  void MarkerLook(float* alpha, int* ring_style);
  character_data* Ambassador() const { return CharacterByID(AmbassadorID); }
  // True when the plant animation for the side of the spy facing the ambassador is on the right.
  static bool AmbassadorOnRight(const character_data* spy, const character_data* ambassador);

 private:
  void Init();
  void Mark(character_data* cd);
};

extern mission_bug_ambassador MissionBugAmbassador;

}  // namespace situations
