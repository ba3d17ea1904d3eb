// Seduction: the human spy flirts with one chosen guest until a flirt level reaches 100 %.
// Flirting needs both to stand still and share an activity: the same conversation group, the look
// area the target is looking at, the pedestals, or the same bookcase, within 1.5 m of each other.
// Each flirt is tested: white or green adds an amount that shrinks with distance (green half as
// much again), red fails and sends the target away. After each flirt the spy must break off
// contact before the next one.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/mission_services.h"

namespace situations {

class mission_seduction final : public situation {
 public:
  uint32_t TargetID = 0;
  float FlirtTimer = 0;
  int32_t SpyCheck = 0;
  uint8_t FlirtReady = 1;
  float FlirtLevel = 0;

  mission_seduction() : situation(true, false, false) {}
  ~mission_seduction() = default;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase2(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) override;
  const char* GetContentName() override { return "seduction"; }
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
  void ResetProgress() override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  bool WriteJournal(property* entry) override;
  bool GetHighlight(character_data* cd, float* rgb) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

  // Both stand and share an activity; distance receives how far apart they are for the flirt.
  bool CanFlirt(character_data* spy, float* distance);
  bool IsFlirtAvailable(character_data* spy) { return !achieved && enabled && CanFlirt(spy, nullptr); }
  float FlirtAmount(character_data* spy, bool green);
  // The meter's bar and frames (DrawHUD adds the percentage).
  std::vector<hud_quad> HUDQuads(float x, float y, float h, double clock_seconds);
  character_data* Target() const { return CharacterByID(TargetID); }

 private:
  void Init();
};

extern mission_seduction MissionSeduction;

}  // namespace situations
