// Swap statue: the human spy, holding a statue at its pedestal, exchanges it for another variant
// of the same statue under the action test. Red swaps after a delay as long as the test took,
// with a flashing cross-fade; white swaps at once; green leaves the swap pending until a guest who
// is not a cast member next lifts the statue and looks at it, so that the change happens in
// someone else's hands. While a swap is pending the mission keeps sending the best-placed
// character to that pedestal.
#pragma once

#include <cstdint>

#include "situation/situation.h"

namespace animation {
struct animated_model;
}

namespace situations {

struct swap_appearance {
  bool flash;
  float time;
};
// By result - RESULT_MIN: red, white, green.
extern const swap_appearance SwapAppearance[3];

// The order in which characters are sent to a pending statue: not cast first, then both hands
// empty, then nearer to the statue, then the lower object id (the same on every run).
bool SwapperBefore(const character_data* a, const character_data* b, const vector_3& statue);

class mission_swap_statue final : public situation {
 public:
  mission_swap_statue() : situation(true, true, true) {}
  ~mission_swap_statue() = default;

  float Timer = 3.4028235e38f;
  float SavedColor[3] = {0, 0, 0};
  int32_t SpyCheck = 0;
  uint32_t SwapStatueID = 0;
  character_data* GoodSwapper = nullptr;
  uint32_t LastHolderID = 0;
  object_system::object* PreviewStatue = nullptr;
  object_system::object* PreviewPedestal = nullptr;
  animation::animated_model* PreviewGoodSwapper = nullptr;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* cd, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override;
  const char* GetContentName() override { return "swap_statue"; }
  void DrawHUD(float, float, float) override {}
  void DrawWorld(float dt) override;
  uint32_t StartPreview(character_data* cd, uint32_t variant) override;
  void TickPreview(float dt, character_data* cd, uint32_t variant) override;
  void EndPreview(character_data* cd, uint32_t variant) override;
  void SetParams(const char* params) override;
  void ResetProgress() override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

 private:
  void DoSwap(uint32_t holder);
  void ChooseGoodSwapper();
  void Pending(character_data* spy);
};

}  // namespace situations
