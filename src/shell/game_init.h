// Game initialisation and shutdown. Initialize runs once after the window, the GL context, the
// content and the network exist and before the splash closes: controls and settings from the
// configuration (migrating keys of older versions), the chat, the random seed, the fixed GL
// state, sound, fonts, the shell's textures (those of a round wait for PrepareRoundContent) and
// the highlight shader, path finding and round events, characters and levels (which may wait for
// the first screen to be shown). A missing content file is logged and the game goes on without it
// (untextured, unhighlighted). ShutdownGame undoes the object, cursor and shader parts.
#pragma once

#include <cstdint>

#include "base/gl/simple_font.h"

namespace platform {
struct cursor;
}

extern morricklib::simple_font LucidaFont40, LucidaFont25, LucidaFont18, LucidaBoldFont16, LucidaBoldFont25,
    LucidaFont9, LucidaFont8, ChooserLucidaFont40, ChooserLucidaFont30, ChooserLucidaFont20, ChatFont,
    SmallChatFont, ClockFont, ArialBoldFont20, ArialBoldFont16, ChooserCourierBoldFont30, ChooserCourierBoldFont20,
    ChooserCourierBoldFont24, ChooserCourierBoldFont18, TimesBoldFont16, TimesBoldFont18, TimesBoldFont24,
    ChooserTimesBoldFont15, TimesBoldFont20, ChooserTimesFont14;

extern uint32_t UnknownPortraitTexture, SniperScopeTexId, SniperCrosshairsTexId, SniperBinocularsTexId,
    SniperLaserSmokeTexId, SniperLaserShapeTexId, SniperLaserDotTexId, SniperLaserFlareTexId,
    ActionNormalButtonGamepadTexId, ActionSpyButtonGamepadTexId, ActionNormalButtonMouseTexId,
    ActionSpyButtonMouseTexId, BackButtonTexId, StartButtonTexId, TitleTexId;
extern int SniperScopeWidth, SniperScopeHeight, SniperCrosshairsWidth, SniperCrosshairsHeight,
    SniperBinocularsWidth, SniperBinocularsHeight, TitleWidth, TitleHeight;
extern float SniperBinocularsAspect;
extern uint32_t HighlightFragmentShader;

// The settings screen's flags, read here from "settings|..." (1 on, 0 off).
struct game_settings {
  uint8_t prompt_before_play = 0;
  uint8_t visible_sfx = 0;
  uint8_t beep_on_unseen_chat = 1;
  uint8_t beep_on_all_chats = 0;
  uint8_t beep_on_unseen_whisper = 0;
  uint8_t chat_about_modal_dialog = 1;
  float endgame_sound_effects_damping = 1.0f;
  uint8_t display_stats_in_headline = 0;
  uint8_t lobby_tiny_fonts = 1;
  uint8_t lobby_help_spew = 1;
  uint8_t force_old_lobby_layout = 0;
  uint8_t only_display_default_room_chats = 0;
  uint8_t use_alternate_actiontest_bar = 0;
  uint8_t use_chooser_selection_dots = 0;
};
extern game_settings Settings;
// Set by the command line's "--visiblesfx"; sound captions are then on for this run whatever
// "settings|visible_sfx" says.
extern bool CommandLineVisibleSfx;

// Reads the controls, chat and settings keys, applying the migrations for an update from revision
// updated_revno (0: not an update). Writes only what a migration moves.
void ReadControlsAndSettings(uint16_t updated_revno);

// With defer_content the characters and levels (and the packets, objects and situations made
// from them) wait for LoadGameContent: the main menu shows none of them.
void Initialize(uint16_t updated_major, uint16_t updated_minor, uint16_t updated_revno, uint16_t updated_dirty,
                bool initialize_sound, bool defer_content = false);
// Loads what Initialize left waiting; nothing when nothing waits.
void LoadGameContent();
bool GameContentLoaded();
// The frame's rule: the first frame of the main menu goes without the content; any other frame,
// or any other screen (even one reached during that first frame), has it.
void LoadGameContentWhenNeeded(uint32_t frame_count, bool on_main_menu);
// What only a round shows (the scope and laser pictures, the sounds, the characters' skins, which
// the portraits also load): loaded by the first round's start rather than at start-up. Does nothing before Initialize or once done.
void PrepareRoundContent();
void ShutdownGame();
