/*
 * Shows the settings as a list of checkboxes and flips the one that was picked. The row number
 * ties everything together: it indexes the labels and help texts, selects the variable behind a
 * switch and arrives in ChooserIndex as the pick. ShowSettingsScreen applies a pending pick first,
 * then reads the states back through SettingsOptionOn and draws them, so the boxes reflect the
 * live values. Changes take effect as they are picked, and leaving by Escape does not undo them.
 * Tick_SETTINGS_MENU wraps this for the menu state and returns to the state stored in
 * SettingsReturnGameState.
 */
#include "frontend/settings_screen.h"

#include <GL/gl.h>

#include <algorithm>

#include "base/assert.h"
#include "base/camera.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/lobby_screens.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "frontend/players_list.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "match/effects_packet.h"
#include "match/peer_link.h"
#include "platform/window.h"
#include "property/property.h"
#include "shell/chat_display.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/startup.h"
#include "shell/version.h"
#include "world/cameras.h"

namespace frontend {

namespace {

// A plain switch: the byte its readers look at and its configuration key.
struct flag_row {
  // Points at the live variable itself, so writing through it is the change; null marks a row
  // without a plain switch.
  uint8_t* flag;
  // Path of the value below Config, with the section and the name joined by a bar.
  const char* key;
};

// Rows the code must know by number: 2, 3, 10 and 11 have branches of their own, while 0, 1 and 5
// are plain switches with an extra step after the flip. The numbers are positions in Labels, so
// inserting a row means renumbering here and in FlagRow.
enum : uint32_t {
  ROW_Y_INVERT_MOUSE = 0,
  ROW_Y_INVERT_GAMEPAD = 1,
  ROW_BORDERLESS = 2,
  ROW_CLEAR_CREDENTIALS = 3,
  ROW_VISIBLE_SFX = 5,
  ROW_SEND_RECV_LOGGING = 10,
  ROW_QUIET_ENDGAME = 11,
};

// The order is the row order on the screen and has to match Help and FlagRow entry by entry.
// "Done" closes the list and is an exit, not a setting.
const char* const Labels[NUM_SETTINGS_OPTIONS + 1] = {
    "Camera Invert Y on Mouse",
    "Camera Invert Y on Gamepad",
    "Borderless Window",
    "Clear Credentials on Exit",
    "Prompt for Username",
    "Visible Sound Effects",
    "Beep on Unseen Chat Message",
    "Beep on All Chat Messages",
    "Add Timestamps to Chat Messages",
    "Get Chat Message on Modal Dialogs",
    "Enable Verbose Send/Recv Logging",
    "Quiet Endgame Sound Effects",
    "Spacebar Chooses Items in Menus",
    "Display Wins in Headline",
    "Use Small Chat Font",
    "Lobby Chat on Left",
    "Lobby List Uses Small Fonts",
    "Print Chat Help on Lobby Entry",
    "Force Ye Olde Style Lobby",
    "Only Display Chats In Current Room",
    "Beep On Unseen Whispers",
    "Use Alternate Action Test Bar Colors",
    "Use Chooser Selection Dots",
    "Done",
};

// Indexed with the selected row while drawing, so "Done" needs an entry as well, or the index
// would run past the end.
const char* const Help[NUM_SETTINGS_OPTIONS + 1] = {
    "If you want to look up but you always look down on the mouse, try this.",
    "If you want to look up but you always look down on the gamepad, try this.",
    "This gets rid of the resize border and title bar on the window.  It's a little flakey right now.  The "
    "--window_borderless command line parameter might work better.",
    "Delete all the cached account credentials on exit.",
    "Always let you choose which account you will use before connecting to the lobby.",
    "Display notification of important sound effects on the screen to compensate for loud rooms.",
    "Play a nice little beep sound if a network chat message comes in and you can't see it (if Velquist is in the "
    "background, or you are scrolled in the chat history).",
    "If a networked chat message comes in, always play the beep.",
    "Add a timestamp to the front of all your chats.",
    "Do you need to surf the web while the Spy is choosing the map and missions, or while on the results screen?  "
    "If so, this option is for you, assuming you have chat beeps turned on.",
    "If I've asked you to enable this to debug a networking problem, then enable it, but please don't post logs "
    "with it enabled unless I ask, since it'll clutter them up.",
    "The shot rings out, the party gasps; then hush.\nPlay the end-of-game sound effects more quietly.",
    "Want to accidentally invite people while you're in the lobby?  Choose this item!",
    "Display username (SpyWins,SniperWins) in headline, which is nice for streaming and videos so viewers can see "
    "the relative skill levels of the two players.  Don't brag.",
    "Use the smaller chat font, since your eyes are almost certainly younger and more healthy than mine.",
    "Some people like it on the right side, some people like it on the wrong side.  You can choose on which side "
    "you like it.",
    "I made the lobby list UI font smaller.  Some people complained.  Here, have a setting.",
    "Spew the chat /help on your first entry into the lobby for each run.",
    "Why can't you accept change, even when it's better?",
    "Do you like to hang out in multiple rooms, but don't want to see all the chats mixed up together?  This is "
    "for you.",
    "If you like beeps, but only if they're beeping specifically for you, then I'm your setting.",
    "Instead of White, Green, and Red, use White, Black, and Blue for folks who have trouble with red/green "
    "differentiation.",
    "If you're having trouble seeing which option is selected in the UI, like if you use a controller and can't "
    "differentiate the red and black, this might help!",
    "",
};

// The plain switches by row; the special rows (borderless, credentials, logging, damping) have
// no entry here.
flag_row FlagRow(uint32_t row) {
  // The case numbers skip 2, 3, 10 and 11. Those and all rows past 22 get the null entry, which
  // both callers test before using the pointer.
  switch (row) {
    case 0: return {&YInvertMouse, "controls|y_invert_mouse"};
    case 1: return {&YInvertGamepad, "controls|y_invert_gamepad"};
    case 4: return {&Settings.prompt_before_play, "settings|prompt_before_play"};
    case 5: return {&Settings.visible_sfx, "settings|visible_sfx"};
    case 6: return {&Settings.beep_on_unseen_chat, "settings|beep_on_unseen_chat"};
    case 7: return {&Settings.beep_on_all_chats, "settings|beep_on_all_chats"};
    case 8: return {&TimestampChats, "settings|timestamp_chats"};
    case 9: return {&Settings.chat_about_modal_dialog, "settings|chat_about_modal_dialog"};
    case 12: return {&SpaceChoosesInUI, "settings|space_chooses_in_ui"};
    case 13: return {&Settings.display_stats_in_headline, "settings|display_stats_in_headline"};
    case 14: return {&UseSmallChatFont, "settings|use_small_chat_font"};
    case 15: return {&LobbyChatToLeft, "settings|lobby_chat_to_left"};
    case 16: return {&Settings.lobby_tiny_fonts, "settings|lobby_tiny_fonts"};
    case 17: return {&Settings.lobby_help_spew, "settings|lobby_help_spew"};
    case 18: return {&Settings.force_old_lobby_layout, "settings|force_old_lobby_layout"};
    case 19: return {&Settings.only_display_default_room_chats, "settings|only_display_default_room_chats"};
    case 20: return {&Settings.beep_on_unseen_whisper, "settings|beep_on_unseen_whisper"};
    case 21: return {&Settings.use_alternate_actiontest_bar, "settings|use_alternate_actiontest_bar"};
    case 22: return {&Settings.use_chooser_selection_dots, "settings|use_chooser_selection_dots"};
    default: return {nullptr, nullptr};
  }
}

// While a window exists its real state counts, even if the configuration says otherwise. The
// stored value is asked only before there is a window, and without either the answer is no.
bool Borderless() {
  if (MainWindow) return platform::IsWindowBorderless(MainWindow);
  return Config && GetSubPropertyInt(Config, "window|borderless", 0) != 0;
}


}  // namespace

// The special rows must be answered before the table is asked, because FlagRow has only a null
// entry for them and they would read as off.
bool SettingsOptionOn(uint32_t row) {
  if (row == ROW_BORDERLESS) return Borderless();
  if (row == ROW_CLEAR_CREDENTIALS) return ClearCredentialsOnExit;
  if (row == ROW_SEND_RECV_LOGGING) return SendRecvLogging != 0;
  // Any damping below full volume counts as on, so a configured 0.5 shows a checked box just as
  // 0.2 does.
  if (row == ROW_QUIET_ENDGAME) return Settings.endgame_sound_effects_damping < 1.0f;
  const flag_row f = FlagRow(row);
  // A row without a switch, such as "Done", reads as off.
  return f.flag && *f.flag;
}

// Flips the row's live value first and then copies it into Config where there is one, so the
// settings also work without a configuration. The four special rows return from inside the switch;
// the others go on to the shared code below it.
void ApplySettingsPick(uint32_t row) {
  switch (row) {
    case ROW_BORDERLESS: {
      // Worked out once before the window changes. Asking Borderless again after the call would
      // return the new state and store the opposite.
      const bool on = !Borderless();
      if (MainWindow) platform::SetWindowBorderless(MainWindow, on);
      if (Config) SetSubPropertyInt(Config, "window|borderless", on ? 1 : 0);
      return;
    }
    case ROW_CLEAR_CREDENTIALS:
      ClearCredentialsOnExit = !ClearCredentialsOnExit;
      if (Config) SetSubPropertyInt(Config, "settings|clear_credentials", ClearCredentialsOnExit ? 1 : 0);
      return;
    case ROW_SEND_RECV_LOGGING:
      SendRecvLogging = !SendRecvLogging;
      // The peer link is told separately, as it takes the setting through a call. This row does
      // not write to Config, unlike the other rows.
      SetP2PLogging(SendRecvLogging != 0);
      LogPrintf(0, "Manually %s SendRecv logging.\n", SendRecvLogging ? "enabling" : "disabling");
      return;
    case ROW_QUIET_ENDGAME:
      // Only exactly 1.0 turns to 0.2; anything else goes back to 1.0. A configured 0.5, shown as
      // checked, is thus unchecked by one pick, but the next pick gives 0.2 and not 0.5.
      Settings.endgame_sound_effects_damping = Settings.endgame_sound_effects_damping == 1.0f ? 0.2f : 1.0f;
      if (Config)
        SetSubPropertyFloat(Config, "settings|endgame_sound_effects_damping", Settings.endgame_sound_effects_damping);
      return;
    default: break;
  }
  const flag_row f = FlagRow(row);
  // Ends here for a row that has no entry, before the null pointer could be written through.
  if (!f.flag) return;
  *f.flag = *f.flag ? 0 : 1;
  // The flip has left exactly 0 or 1, even if the byte held another nonzero value before, so the
  // stored number is one of these two.
  if (Config) SetSubPropertyInt(Config, f.key, *f.flag);
  // Readers that keep their own copy hear of the change at once.
  if (row == ROW_Y_INVERT_MOUSE || row == ROW_Y_INVERT_GAMEPAD)
    GameServices->SetYInvert(YInvertMouse != 0, YInvertGamepad != 0);
  if (row == ROW_VISIBLE_SFX) {
    // VisibleSfx is a second copy of the flag and would stay at the old value without this line.
    VisibleSfx = Settings.visible_sfx;
    GameServices->SetVisibleSfx(Settings.visible_sfx != 0);
  }
}

// Returns true only in the call that finds "Done" picked, and draws nothing in that call, so the
// caller should leave the screen at once. In every other call it draws the list and returns false.
bool ShowSettingsScreen(float dt, bool description_box) {
  if (ChooserChosen) {
    // Cleared before the pick is acted on, so one pick flips a setting once and not again in each
    // following frame.
    ChooserChosen = 0;
    if (ChooserIndex >= SETTINGS_DONE_ROW) return true;
    // Runs before the row flags are built, so the box already shows the new state in this frame.
    ApplySettingsPick(ChooserIndex);
  }
  uint8_t row_flags[NUM_SETTINGS_OPTIONS + 1];
  for (uint32_t r = 0; r < NUM_SETTINGS_OPTIONS; ++r)
    row_flags[r] = CHOOSER_ROW_ENABLED | (SettingsOptionOn(r) ? CHOOSER_ROW_CHECKED : 0);
  // "Done" can be picked but never carries a check mark; the loop above stops before it.
  row_flags[SETTINGS_DONE_ROW] = CHOOSER_ROW_ENABLED;
  ChooserType = CHOOSER_LIST;
  // ChooserIndex is shared with other screens and may still hold a higher row from a longer list.
  // It must be limited before Help is indexed with it below.
  ChooserIndex = std::min<uint32_t>(ChooserIndex, SETTINGS_DONE_ROW);
  uint32_t flags = CHOOSER_SMALL_ROWS | CHOOSER_CHECKBOXES;
  if (description_box) flags |= CHOOSER_DESCRIPTION_BOX;
  const uint8_t column_flags[1] = {CHOOSER_COLUMN_SHRINK};
  float width = float(Camera.ViewportWidth);
  if (GetDisplayedState() == 2) {
    // Opened from the lobby: the list becomes the lobby's side panel beside the chat.
    DrawLobbyWelcome(dt);
    // Replaces the full viewport width, since the list shares the window with the chat here.
    width = LobbyListPanelWidth();
    if (Settings.lobby_tiny_fonts) flags |= CHOOSER_SMALL;
    // The list takes the side the chat leaves free: with the chat on the left it goes to the
    // right.
    flags |= LobbyChatToLeft ? CHOOSER_RIGHT : CHOOSER_LEFT;
  }
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Settings", NUM_SETTINGS_OPTIONS + 1,
                          Labels, Help[ChooserIndex], Labels[SETTINGS_DONE_ROW], flags, row_flags, column_flags, width,
                          nullptr, false, nullptr);
  // Over a round the corner belongs to the match clock.
  if (OnTopMenu == 0) DrawVersionText();
  // Gets the same row count as the drawing call, including "Done", so both work on the same list.
  ApplyChooserStep(NUM_SETTINGS_OPTIONS + 1);
  return false;
}

// Escape and "Done" both lead back to the stored state, and both reset the chooser, whose globals
// the next screen would otherwise inherit. Escape is tested first, so a pick still waiting in that
// frame is dropped without being applied.
void Tick_SETTINGS_MENU(float dt) {
  PROF_ZONE("Tick_SETTINGS_MENU");
  if (EscapePressed[0]) {
    // Both entries are cleared, so the screen returned to does not react to the same key press.
    EscapePressed[0] = EscapePressed[1] = 0;
    ChooserType = CHOOSER_NONE;
    // A pick left standing here could be taken by the next list as its own.
    ChooserChosen = 0;
    ChooserIndex = 0;
    GameState = SettingsReturnGameState;
    return;
  }
  if (!ShowSettingsScreen(dt, false)) return;
  // Checked only on leaving through "Done": the stored state must be one of these three menus.
  ASSERT_MESSAGE(SettingsReturnGameState == MAIN_MENU || SettingsReturnGameState == MATCH_MENU ||
                     SettingsReturnGameState == LOBBY_ESCAPE_MENU,
                 "(SettingsReturnGameState == MAIN_MENU) || (SettingsReturnGameState == MATCH_MENU) || "
                 "(SettingsReturnGameState == LOBBY_ESCAPE_MENU)");
  // ChooserChosen needs no reset on this path, because ShowSettingsScreen cleared it before it
  // returned true.
  ChooserType = CHOOSER_NONE;
  ChooserIndex = 0;
  GameState = SettingsReturnGameState;
}

}  // namespace frontend
