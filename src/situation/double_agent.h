// Double agent: the spy contacts a double agent among the guests by speaking the code phrase
// while both stand in the same conversation group. The sniper sees a few suspected agents, the
// real one among them, but not which. The phrase may also be spoken anywhere as a bluff. The
// action test decides how it is said: green at once, white during a talk, red coughed out.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/mission_services.h"

namespace situations {

class mission_double_agent final : public situation {
 public:
  static constexpr uint32_t MAX_NUM_SUSPECTED_AGENTS = 10;

  uint32_t NumSuspectedAgentsWanted = 2;
  uint32_t NumSuspectedAgents = 0;
  uint32_t AgentID = 0;
  uint32_t SuspectedAgentIDs[MAX_NUM_SUSPECTED_AGENTS] = {};
  float SpeakTime = 3.4028235e38f;
  uint8_t Spoken = 0;
  int32_t SpyCheck = 0;
  float AfterTalkTimer = 0;
  uint8_t CachedActive = 0;
  uint32_t ActiveEpoch = 0;

  mission_double_agent() : situation(true, false, false) {}
  ~mission_double_agent() = default;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) override;
  const char* GetContentName() override { return "double_agent"; }
  const char* GetCharacterLabel(uint32_t game_mode, character_data* cd, float rgb[3]) override;
  void DrawHUD(float x, float y, float h) override;
  void DrawWorld(float dt) override;
  void BeginPickMissionData() override;
  bool TickPickMissionData(float dt) override;
  uint32_t StartPreview(character_data* cd, uint32_t variant) override;
  void TickPreview(float dt, character_data* cd, uint32_t variant) override;
  void EndPreview(character_data* cd, uint32_t variant) override;
  void SetParams(const char* params) override;
  bool ParseLevelParameters(const char* params) override;
  void Activate() override;
  void ResetProgress() override { achieved = 0; }
  bool PrepareCast() override;
  void WriteSetup(arithmetic_encoder& e) override;
  void ReadSetup(arithmetic_decoder& d) override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  bool WriteJournal(property* entry) override;
  bool GetHighlight(character_data* cd, float* rgb) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

  std::vector<hud_quad> HUDQuads(float x, float y, float h);
  character_data* Agent() const { return CharacterByID(AgentID); }
  bool IsSuspect(const character_data* cd) const;

 private:
  void Init();
  void AddSuspect(uint32_t id);
  // The conversation behaviour keeps suspects apart through the shared list.
  void PublishSuspects();
  void Speak(player_control::state* control);
  uint32_t PreviewStart(character_data* cd, uint32_t variant);
};

extern mission_double_agent MissionDoubleAgent;

}  // namespace situations
