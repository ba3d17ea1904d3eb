// The least the match needs of the front end until its set-up screens exist: choosers that pick
// what a script says (level, game type, missions, the spy), questions answered at once, a lobby
// that knows every play's game id, and the escapes, messages and resets of the front end. They
// stand behind the front end's own names and reach match play through its FrontEnd table; the
// front end's screens replace them one by one.
#pragma once

#include <cstdint>
#include <string>

struct level;
namespace character {
struct character_data;
}

namespace frontend {

struct match_script {
  std::string level_name;      // empty: the first level of the catalogue
  uint32_t game_type = 0;      // row of the game-type chooser
  int spy_roster_index = 0;    // the spy: this partygoer of the roster (wrapping)
  bool answer_yes = true;      // every yes/no question
  bool game_id_known = true;   // the lobby has issued the game id
  uint32_t frames_before_choosing = 0;  // frames each chooser shows before it picks
};
extern match_script MatchScript;

level* ChooseLevel(float dt, const char* title);
bool SetupChooseCharacters();
character::character_data* ChooseCharacter(float dt, const char* title);
character::character_data* ChooserCurrentCharacter();
// A list chooser that picks the scripted game type, and in checkbox lists ticks rows until its
// Continue row is enabled, then picks it.
void ScriptedListChooser(float dt, const char* title, uint32_t num_rows, const char* const* rows,
                         const char* description, uint32_t flags, const uint8_t* row_flags);
bool ScriptedDeferredGameStartPrompt(uintptr_t asker);

// Reads a script from "key=value" pairs separated by ';' (level, game_type, spy, answer, game_id,
// wait), as a test run hands it over; unknown keys and bad numbers are reported and skipped.
// False when anything was skipped.
bool ReadMatchScript(const char* text);

// Fills match play's FrontEnd table with these and the front end's escapes, messages and resets.
void InstallMatchChoosers();

}  // namespace frontend
