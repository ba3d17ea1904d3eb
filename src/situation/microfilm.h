// Transfer microfilm: while reading a book, the spy takes microfilm out of a book of one bookcase
// and hides it in a book of another, then puts that book back. The mission sits on the bookcase
// behaviour's record of the spy: whether it holds a book, which bookcase the book came from,
// whether it reads, and when and where a book went back. Three tested actions play the hide-film
// animation whose variant follows the test's colour; any colour moves the film once the
// animation passes 75 %.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/mission_services.h"

namespace situations {

struct bookcase_data;

class mission_transfer_microfilm final : public situation {
 public:
  uint8_t FilmInBook = 0;
  uint32_t MicrofilmBookcaseID = 0;
  uint8_t Waiting = 0;
  uint8_t PrevHoldingBook = 0;
  int32_t SpyCheck = 0;
  object_system::object* PreviewBook = nullptr;

  mission_transfer_microfilm() : situation(true, true, true) {}
  ~mission_transfer_microfilm() = default;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* spy, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* spy, player_control::state* control) override;
  const char* GetContentName() override { return "transfer_microfilm"; }
  void DrawHUD(float x, float y, float size) override;
  uint32_t StartPreview(character_data* cd, uint32_t variant) override;
  void TickPreview(float dt, character_data* cd, uint32_t variant) override;
  void EndPreview(character_data* cd, uint32_t variant) override;
  void SetParams(const char* params) override;
  void ResetProgress() override;
  void WriteState(arithmetic_encoder& e) override;
  void ReadState(arithmetic_decoder& d) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

  std::vector<hud_quad> HUDQuads(float x, float y, float size);
  // A bookcase's colour at full saturation and brightness.
  static vector_3 BookcaseColour(uint32_t bookcase_id, float saturation = 1.0f);

 private:
  void Init();
  void TransferTest(bookcase_data* d);
};

extern mission_transfer_microfilm MissionTransferMicrofilm;

}  // namespace situations
