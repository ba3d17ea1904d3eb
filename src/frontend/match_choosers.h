// The front end as match play reaches it (its FrontEnd table): the real choosers, modal boxes and
// deferred-start question, and, when a test run hands over a match script, choosers that pick
// what the script says (level, game type, missions, the spy), questions answered at once and a
// lobby that knows every play's game id.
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
// A script was read: the scripted choosers and answers stand in for the player.
extern bool MatchScriptLoaded;

level* ScriptedChooseLevel(float dt, const char* title);
bool ScriptedSetupChooseCharacters();
character::character_data* ScriptedChooseCharacter(float dt, const char* title);
character::character_data* ScriptedChooserCurrentCharacter();
// A list chooser that picks the scripted game type, and in checkbox lists ticks rows until its
// Continue row is enabled, then picks it.
void ScriptedListChooser(float dt, const char* title, uint32_t num_rows, const char* const* rows,
                         const char* description, uint32_t flags, const uint8_t* row_flags);
bool ScriptedDeferredGameStartPrompt(uintptr_t asker);

// Reads a script from "key=value" pairs separated by ';' (level, game_type, spy, answer, game_id,
// wait), as a test run hands it over; unknown keys and bad numbers are reported and skipped.
// False when anything was skipped.
bool ReadMatchScript(const char* text);

// Fills match play's FrontEnd table (and the missions' chooser hooks) with the front end's
// screens, escapes, messages and resets; the scripted ones answer while a script is loaded.
void InstallMatchChoosers();

// The match's part of the game reset (the shell's ResetGameInput): the game type back to 3, the
// match clock's overtime flags, the results screen's timeline entry and the practice flag cleared.
void ResetMatchGlobals();

// The match's results screen: its states ask for it (the results table entry), and the frame
// draws it over the party (from its on-top step).
void DeferCommonResults(float dt, const char* title);
void DrawDeferredResults();

}  // namespace frontend
