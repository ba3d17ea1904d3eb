// The content choosers: the level chooser shows one level's preview picture, name and numbers at
// a time; the character chooser shows one partygoer of the roster at a time as its model in the
// world, walking the roster in a shuffled order. Both step with the list chooser's arrows, keys
// and the wheel, and pick with a click on the item.
#pragma once

#include <cstdint>

struct level;
namespace character {
struct character_data;
}

namespace frontend {

// The roster order the character chooser walks (a permutation of the roster's indices).
extern uint8_t ShuffledCharacters[256];

// Fisher-Yates over the program's random generator; with fill the array first holds 0 .. n-1.
void RandomShuffle(uint8_t* a, uint32_t n, bool fill);

// Prepares the character chooser: shuffles the roster, selects a random uncast character and
// aims the camera at the stage. Returns that character, null when there is none.
character::character_data* SetupChooseCharacters();

// One frame of the character chooser. Returns the chosen character in the frame the choice is
// taken, else null. click_text null: "Click to Select"; prompt_suffix replaces " to select.".
character::character_data* ChooseCharacter(float dt, const char* title, const char* click_text,
                                           const char* prompt_suffix, bool show_name, bool update_models);
// The character the chooser put in the object manager for display this frame, null when none.
character::character_data* ChooserCurrentCharacter();
// The way the last ChooseCharacter stepped the selection: +1 forward, -1 back, 0 when it did not.
int32_t ChooserCharacterStepTaken();
// Takes the shown character out of the manager (leaving the chooser without a pick).
void HideChooserCharacter();
// Before ChooseCharacter: a left release in this frame with the pointer on the shown character is
// a click on it (ReleasedCharacter), also when it came with the move onto it, before any frame had
// the pointer there (the frame's hover, which the release takes, is the last frame's).
void TakeReleaseOnShownCharacter();
// The character chooser's tool tip, drawn by the frame after the world (the shown character would
// cover it otherwise); nothing when none was asked for in this frame.
void DrawDeferredToolTip();

// One frame of the level chooser; the chosen level in the frame the choice is taken, else null.
level* ChooseLevel(float dt, const char* title);

// --- the steps, without drawing ---

// True when the roster character at that shuffled position may be shown: it exists, is not
// cast, and is unmanaged or is the one shown now.
bool ChooserCharacterEligible(uint32_t position);
// The selection kept, or the first eligible position that is not the shown character; -1 when
// nothing is eligible.
int32_t ChooserEligiblePosition(int32_t position);
// Steps the position by step (wrapping) past cast characters.
int32_t StepChooserPosition(int32_t position, int32_t step);

struct preview_rect {
  float x, y, w, h;
};
// Where the level chooser draws a preview of that aspect in a w x h window.
preview_rect LevelPreviewRect(float window_w, float window_h, float aspect);

}  // namespace frontend
