/*
 * Owns the shell's global fonts, texture ids and settings, fills them at start-up and puts off the
 * slower loading to two later steps. Initialize leaves GameContentWaiting set for the characters
 * and levels, which LoadGameContent clears, and RoundTexturesWanted set for the sniper pictures,
 * which PrepareRoundContent then loads on its first call. ReadControlsAndSettings copies the
 * configuration into globals and into GameServices, moving old keys to their new places before
 * those are read. ShutdownGame resets the flags, so a late LoadGameContent or LoadRoundTextures
 * returns at once.
 */
#include "shell/game_init.h"

#include <GL/glew.h>

#include <cctype>
#include <cstring>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/fileutils.h"
#include "base/gamepad.h"
#include "base/gl/gl_utils.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "base/utils.h"
#include "platform/events.h"
#include "property/property.h"
#include "shell/chat_display.h"
#include "shell/data_directory.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/mouse_ray.h"
#include "shell/render_overlay.h"
#include "shell/startup.h"

using morricklib::simple_font;

// Not ready for drawing until InitFonts has given them a face and a height. A font added here also
// needs a row in the table there.
simple_font LucidaFont40, LucidaFont25, LucidaFont18, LucidaBoldFont16, LucidaBoldFont25, LucidaFont9, LucidaFont8,
    ChooserLucidaFont40, ChooserLucidaFont30, ChooserLucidaFont20, ChatFont, SmallChatFont, ClockFont,
    ArialBoldFont20, ArialBoldFont16, ChooserCourierBoldFont30, ChooserCourierBoldFont20, ChooserCourierBoldFont24,
    ChooserCourierBoldFont18, TimesBoldFont16, TimesBoldFont18, TimesBoldFont24, ChooserTimesBoldFont15,
    TimesBoldFont20, ChooserTimesFont14;

// An id of 0 means no texture, either because it is not loaded yet or because its file is missing.
// The Sniper ids stay 0 until the first PrepareRoundContent.
uint32_t UnknownPortraitTexture = 0, SniperScopeTexId = 0, SniperCrosshairsTexId = 0, SniperBinocularsTexId = 0,
         SniperLaserSmokeTexId = 0, SniperLaserShapeTexId = 0, SniperLaserDotTexId = 0, SniperLaserFlareTexId = 0,
         ActionNormalButtonGamepadTexId = 0, ActionSpyButtonGamepadTexId = 0, ActionNormalButtonMouseTexId = 0,
         ActionSpyButtonMouseTexId = 0, BackButtonTexId = 0, StartButtonTexId = 0, TitleTexId = 0;
int SniperScopeWidth = 0, SniperScopeHeight = 0, SniperCrosshairsWidth = 0, SniperCrosshairsHeight = 0,
    SniperBinocularsWidth = 0, SniperBinocularsHeight = 0, TitleWidth = 0, TitleHeight = 0;
// Width over height of the binoculars picture; 1 until the picture is loaded and whenever its
// height is unknown.
float SniperBinocularsAspect = 1.0f;
uint32_t HighlightFragmentShader = 0;
game_settings Settings;
// Must be set before ReadControlsAndSettings runs, since the flag is merged into
// Settings.visible_sfx there and not looked at again here.
bool CommandLineVisibleSfx = false;

namespace {

constexpr uint16_t FirstRevnoWithSplitKeys = 2179;  // key layout switch and y-invert split
// An update from below this revision has "settings|chat_on_sniper_accept" moved to
// "settings|chat_about_modal_dialog".
constexpr uint16_t FirstRevnoWithModalChat = 2230;

// The order is that of KeyBindings: entry i names the key that fills KeyBindings[i]. The layout
// migration also counts on the first six being forward, backward, left, right, previous and next
// action.
const char* const BindingKeys[8] = {
    "controls|key_forward",         "controls|key_backward",    "controls|key_left",
    "controls|key_right",           "controls|key_previous_action", "controls|key_next_action",
    "controls|key_normal_action",   "controls|key_spy_action",
};

// True when the update came from a revision older than the given one. With 2179 as the limit, 2178
// gives true, 2179 gives false, and 0 gives false because it means no update took place.
bool Updating(uint16_t revno, uint16_t before) { return revno > 0 && revno < before; }

// Reads an integer key and removes it; false when it is missing.
bool TakeInt(const char* key, int* value) {
  // A missing key leaves *value untouched, so callers look at it only after a true result.
  property* p = FindSubPropertyByName(Config, key);
  if (!p) return false;
  *value = GetPropertyInt(p, 0);
  // The value is copied out first, as p is gone after this. With the old key removed, a later run
  // has nothing left to migrate.
  DestroyProperty(p);
  return true;
}

// Any non-zero number becomes 1. A missing key yields the value passed in, so a caller that passes
// the variable itself keeps its present setting.
uint8_t ReadFlag(const char* key, uint8_t current) { return GetSubPropertyInt(Config, key, current) != 0; }

// Registers the clock's font file first and then initialises the fonts from one table. "Digital-7
// Mono" comes from that file, so its bytes have to be added before ClockFont asks for the face by
// name. A missing or unusable file is logged and the rest still runs.
void InitFonts() {
  LogPrintf(0, "Initializing fonts...\n");
  const char* font_file = "content/fonts/digital-7 (mono).ttf";
  uint32_t length = 0;
  uint8_t* data = LoadFile(font_file, &length);
  if (!data) {
    LogPrintf(0, "Missing content file \"%s\": the match clock uses a stand-in face\n", font_file);
  } else {
    // The font layer copies the bytes, so the file can be released at once.
    const int faces = AddMemoryFont(data, length);
    ReleaseFile(data);
    if (faces == 0) LogPrintf(0, "\"%s\" holds no font\n", font_file);
  }
  InitDefaultFont();
  // Fonts with equal rows, such as LucidaFont40 and ChooserLucidaFont40, are still separate
  // objects, so one can be changed without touching the other.
  const struct {
    simple_font* font;
    const char* face;
    int height;
    bool bold;
  } fonts[] = {
      {&LucidaFont40, "Lucida Console", 40, false},
      {&LucidaFont25, "Lucida Console", 25, false},
      {&LucidaFont18, "Lucida Console", 18, false},
      {&LucidaBoldFont16, "Lucida Console", 16, true},
      {&LucidaBoldFont25, "Lucida Console", 25, true},
      {&LucidaFont9, "Lucida Console", 9, false},
      {&LucidaFont8, "Lucida Console", 8, false},
      {&ChooserLucidaFont40, "Lucida Console", 40, false},
      {&ChooserLucidaFont30, "Lucida Console", 30, false},
      {&ChooserLucidaFont20, "Lucida Console", 20, false},
      {&ChatFont, "Lucida Console", 16, false},
      {&SmallChatFont, "Lucida Console", 11, false},
      {&ClockFont, "Digital-7 Mono", 30, false},
      {&ArialBoldFont20, "Arial", 20, true},
      {&ArialBoldFont16, "Arial", 16, true},
      {&ChooserCourierBoldFont30, "Courier New", 30, true},
      {&ChooserCourierBoldFont20, "Courier New", 20, true},
      {&ChooserCourierBoldFont24, "Courier New", 24, true},
      {&ChooserCourierBoldFont18, "Courier New", 18, true},
      {&TimesBoldFont16, "Times New Roman", 16, true},
      {&TimesBoldFont18, "Times New Roman", 18, true},
      {&TimesBoldFont24, "Times New Roman", 24, true},
      {&ChooserTimesBoldFont15, "Times New Roman", 15, true},
      {&TimesBoldFont20, "Times New Roman", 20, true},
      {&ChooserTimesFont14, "Times New Roman", 14, false},
  };
  for (const auto& f : fonts) f.font->Init(f.height, f.face, f.bold, false);
}

// Loads a picture and reports a failure in one place. A checked picture also raises an assertion,
// for which the global's name is passed along; an unchecked one is just logged. In both cases the
// caller gets 0.
uint32_t Texture(const char* file, const char* global, bool checked, int* w = nullptr, int* h = nullptr,
                 bool premultiply = false) {
  const uint32_t id = LoadTexture(file, w, h, nullptr, nullptr, premultiply);
  if (!id) {
    LogPrintf(0, "Missing content file \"%s\": drawn without it\n", file);
    if (checked) ASSERT_FAILED("%s", global);
  }
  return id;
}

// Runs before Initialize switches texture deferral on, so these pictures are loaded with it off.
// ScopeCursor is made here too and is destroyed by ShutdownGame.
void InitTextures() {
  LogPrintf(0, "Initializing textures...\n");
  UnknownPortraitTexture = Texture("content/images/unknown-portrait.png", "UnknownPortraitTexture", true);
  ScopeCursor = MakeCursorFromImage("content/images/scope32.png");
  ActionNormalButtonGamepadTexId =
      Texture("content/textures/xbox_360_A_button-32.png", "ActionNormalButtonGamepadTexId", true);
  ActionSpyButtonGamepadTexId =
      Texture("content/textures/xbox_360_B_button-32.png", "ActionSpyButtonGamepadTexId", true);
  ActionNormalButtonMouseTexId = Texture("content/textures/mouse-left-32.png", "ActionNormalButtonMouseTexId", true);
  ActionSpyButtonMouseTexId = Texture("content/textures/mouse-right-32.png", "ActionSpyButtonMouseTexId", true);
  BackButtonTexId = Texture("content/textures/xbox_360_BACK_button-32.png", "BackButtonTexId", true);
  StartButtonTexId = Texture("content/textures/xbox_360_START_button-32.png", "StartButtonTexId", true);
  TitleTexId = Texture("content/textures/Velquist.png", "TitleTexId", true, &TitleWidth, &TitleHeight);
}

// The sniper's scope and laser pictures are drawn only in a round; they load when the first round
// starts, so the first screen does not wait on them.
bool RoundTexturesWanted = false;
// Set at the start of the load and not at its end, so a picture that fails is not tried again at
// the next round. ShutdownGame clears it.
bool RoundTexturesLoaded = false;

// Does its work once, and not before Initialize has set RoundTexturesWanted, by which time the GL
// state and the shell's own textures are set up.
void LoadRoundTextures() {
  if (!RoundTexturesWanted || RoundTexturesLoaded) return;
  RoundTexturesLoaded = true;
  LogPrintf(0, "Initializing round textures...\n");
  SniperScopeTexId = Texture("content/textures/sniperscope.png", "SniperScopeTexId", false, &SniperScopeWidth,
                             &SniperScopeHeight, true);
  // Needs the id from the line above, so the scope picture has to be loaded first.
  ScopePictureFrame = ReadPictureFrame(SniperScopeTexId);
  SniperCrosshairsTexId = Texture("content/textures/snipercrosshairs.png", "SniperCrosshairsTexId", false,
                                  &SniperCrosshairsWidth, &SniperCrosshairsHeight);
  SniperBinocularsTexId = Texture("content/textures/sniperbinoculars.png", "SniperBinocularsTexId", false,
                                  &SniperBinocularsWidth, &SniperBinocularsHeight);
  // A missing picture leaves the height at 0, and the test then avoids dividing by it. The casts
  // keep the fraction: 640 by 480 gives 1.33, where integer division would give 1.
  SniperBinocularsAspect =
      SniperBinocularsHeight > 0 ? float(SniperBinocularsWidth) / float(SniperBinocularsHeight) : 1.0f;
  SniperLaserSmokeTexId = Texture("content/textures/clouds.jpg", "SniperLaserSmokeTexId", true);
  // With id 0 the calls below would change GL's default texture object instead of the smoke.
  // Repeat wrapping makes the picture tile when texture coordinates run outside 0 to 1.
  if (SniperLaserSmokeTexId) {
    glBindTexture(GL_TEXTURE_2D, SniperLaserSmokeTexId);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // Unbinds the smoke so that later texture calls do not change it by accident.
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  SniperLaserShapeTexId = Texture("content/textures/laser.jpg", "SniperLaserShapeTexId", true);
  SniperLaserDotTexId = Texture("content/textures/laserdot.jpg", "SniperLaserDotTexId", true);
  SniperLaserFlareTexId = Texture("content/textures/laserflare.jpg", "SniperLaserFlareTexId", true);
}

// Picks the first fragment extension the driver offers, ARB before ATI, and records the choice in
// HighlightPath. ShutdownGame relies on that record, because the two kinds of id are deleted by
// different calls. With neither extension the id stays 0.
void InitHighlightShader() {
  const char* program = "content/shaders/fragment/highlight.txt";
  if (GLEW_ARB_fragment_program) {
    HighlightPath = highlight_path::ARB;
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, program);
    if (!HighlightFragmentShader) LogPrintf(0, "No highlight program from \"%s\": portraits drawn unscaled\n", program);
    ASSERT(HighlightFragmentShader);
  } else if (GLEW_ATI_fragment_shader) {
    HighlightPath = highlight_path::ATI;
    HighlightFragmentShader = glGenFragmentShadersATI(1);
    glBindFragmentShaderATI(HighlightFragmentShader);
    glBeginFragmentShaderATI();
    // Register 0 receives the sample of texture unit 0; the two operations below then work on that
    // register in place.
    glSampleMapATI(GL_REG_0_ATI, GL_TEXTURE0_ARB, GL_SWIZZLE_STQ_ATI);
    // Multiplies the sample by constant 0 and then by four, so a constant of 0.25 leaves the
    // brightness as it was and a larger one raises it. For example, a sample of 0.5 with a
    // constant of 0.5 becomes 1.0.
    glColorFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_4X_BIT_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE,
                          GL_CON_0_ATI, GL_NONE, GL_NONE);
    // Multiplies by the vertex colour and clamps to 0 to 1. The clamp belongs in this last step: a
    // value of 2.0 from the step before, times a colour of 0.25, still gives 0.5, whereas an
    // earlier clamp would have made it 0.25.
    glColorFragmentOp2ATI(GL_MUL_ATI, GL_REG_0_ATI, GL_NONE, GL_SATURATE_BIT_ATI, GL_REG_0_ATI, GL_NONE, GL_NONE,
                          GL_PRIMARY_COLOR_ARB, GL_NONE, GL_NONE);
    glEndFragmentShaderATI();
  } else {
    HighlightPath = highlight_path::None;
    ASSERT(!"no fragment shaders available, high/lowlight will be busted");
  }
}

}  // namespace

// Without a configuration the globals keep their present values. Each migration stands before the
// read of the key it writes, so the moved value already counts in this run; keep that order when
// adding one.
void ReadControlsAndSettings(uint16_t revno) {
  if (!Config) return;
  // Falls back to the count ChatState already holds, while the two fade values below fall back to
  // fixed numbers.
  ChatState.Lines = uint32_t(GetSubPropertyInt(Config, "chat|lines", int(ChatState.Lines)));
  ChatState.StartFade = GetSubPropertyFloat(Config, "chat|startfade", 10.0f);
  ChatState.EndFade = GetSubPropertyFloat(Config, "chat|endfade", 12.0f);

  int v = 0;
  // The order of the tests matters: TakeInt removes the key, so it must not run unless this is an
  // update. An old value of 0 is removed as well but leaves the bindings alone.
  if (Updating(revno, FirstRevnoWithSplitKeys) && TakeInt("controls|esdf", &v) && v) {
    const char layout[6] = {'E', 'D', 'S', 'F', 'W', 'R'};
    for (int i = 0; i < 6; ++i) {
      // Written to both the array and the configuration, so the ordinary read below finds the same
      // letter. Index 0, forward, gets 'E' and index 5, next action, gets 'R'.
      KeyBindings[i] = layout[i];
      SetSubPropertyInt(Config, BindingKeys[i], layout[i]);
    }
  }
  PrintVKeys = ReadFlag("controls|print_vkeys", 0);
  // The mask keeps the number within 0 to 255, the range toupper accepts besides EOF. Letters are
  // stored in upper case, so a configured 'w' (119) is kept as 'W' (87).
  for (int i = 0; i < 8; ++i)
    KeyBindings[i] = char(toupper(GetSubPropertyInt(Config, BindingKeys[i], KeyBindings[i]) & 0xFF));
  // The single old switch is copied to both the mouse and the gamepad key, so a player who had it
  // on keeps it on for both devices.
  if (Updating(revno, FirstRevnoWithSplitKeys) && TakeInt("controls|y_invert", &v)) {
    SetSubPropertyInt(Config, "controls|y_invert_mouse", v != 0);
    SetSubPropertyInt(Config, "controls|y_invert_gamepad", v != 0);
  }
  GameServices->SetYInvert(GetSubPropertyInt(Config, "controls|y_invert_mouse", 0) != 0,
                           GetSubPropertyInt(Config, "controls|y_invert_gamepad", 0) != 0);

  ClearCredentialsOnExit = ReadFlag("settings|clear_credentials", ClearCredentialsOnExit);
  Settings.prompt_before_play = ReadFlag("settings|prompt_before_play", Settings.prompt_before_play);
  // One switch: the setting, or the command line's "--visiblesfx" for this run (which would
  // otherwise be overwritten here and do nothing).
  Settings.visible_sfx = ReadFlag("settings|visible_sfx", 0) || CommandLineVisibleSfx;
  GameServices->SetVisibleSfx(Settings.visible_sfx != 0);
  Settings.beep_on_unseen_chat = ReadFlag("settings|beep_on_unseen_chat", Settings.beep_on_unseen_chat);
  Settings.beep_on_all_chats = ReadFlag("settings|beep_on_all_chats", Settings.beep_on_all_chats);
  Settings.beep_on_unseen_whisper = ReadFlag("settings|beep_on_unseen_whisper", Settings.beep_on_unseen_whisper);
  TimestampChats = ReadFlag("settings|timestamp_chats", TimestampChats);
  if (Updating(revno, FirstRevnoWithModalChat) && TakeInt("settings|chat_on_sniper_accept", &v))
    SetSubPropertyInt(Config, "settings|chat_about_modal_dialog", v != 0);
  Settings.chat_about_modal_dialog = ReadFlag("settings|chat_about_modal_dialog", Settings.chat_about_modal_dialog);
  // The old key was an on/off switch and the new one is a factor: on becomes 1.0, and off becomes
  // 0.2 rather than silence.
  if (Updating(revno, FirstRevnoWithSplitKeys) && TakeInt("settings|play_endgame_sound_effects", &v))
    SetSubPropertyFloat(Config, "settings|endgame_sound_effects_damping", v ? 1.0f : 0.2f);
  Settings.endgame_sound_effects_damping =
      GetSubPropertyFloat(Config, "settings|endgame_sound_effects_damping", Settings.endgame_sound_effects_damping);
  SpaceChoosesInUI = ReadFlag("settings|space_chooses_in_ui", SpaceChoosesInUI);
  Settings.display_stats_in_headline =
      ReadFlag("settings|display_stats_in_headline", Settings.display_stats_in_headline);
  UseSmallChatFont = ReadFlag("settings|use_small_chat_font", UseSmallChatFont);
  LobbyChatToLeft = ReadFlag("settings|lobby_chat_to_left", LobbyChatToLeft);
  Settings.lobby_tiny_fonts = ReadFlag("settings|lobby_tiny_fonts", Settings.lobby_tiny_fonts);
  Settings.lobby_help_spew = ReadFlag("settings|lobby_help_spew", Settings.lobby_help_spew);
  Settings.force_old_lobby_layout = ReadFlag("settings|force_old_lobby_layout", Settings.force_old_lobby_layout);
  Settings.only_display_default_room_chats =
      ReadFlag("settings|only_display_default_room_chats", Settings.only_display_default_room_chats);
  Settings.use_alternate_actiontest_bar =
      ReadFlag("settings|use_alternate_actiontest_bar", Settings.use_alternate_actiontest_bar);
  Settings.use_chooser_selection_dots =
      ReadFlag("settings|use_chooser_selection_dots", Settings.use_chooser_selection_dots);
}

namespace {
// True from the end of Initialize until LoadGameContent starts. It is also false before Initialize
// and after ShutdownGame.
bool GameContentWaiting = false;
}  // namespace

// Clears the flag before doing the work, so the content is loaded once however often the frame
// asks. Characters and levels come first because the packets, objects and situations set up after
// them are made from them.
void LoadGameContent() {
  if (!GameContentWaiting) return;
  GameContentWaiting = false;
  PROF_ZONE("Initialize_content");
  const uint32_t characters = GameServices->LoadCharacters();
  // The log line is written before the assertion, so the reason is already in the log if the
  // assertion stops the game.
  if (characters == 0) LogPrintf(0, "No characters loaded\n");
  ASSERT(characters != 0 && "MaxNumCharacters != 0");
  const uint32_t levels = GameServices->LoadLevels();
  if (levels == 0) LogPrintf(0, "No levels loaded\n");
  ASSERT(levels != 0 && "!Levels.empty()");
  GameServices->InitializePackets();
  GameServices->ResetGameObjects();
  GameServices->InitAllSituations();
}

// Says that nothing is waiting, which also holds before Initialize has run.
bool GameContentLoaded() { return !GameContentWaiting; }

void LoadGameContentWhenNeeded(uint32_t frame_count, bool on_main_menu) {
  if (GameContentWaiting && (frame_count > 0 || !on_main_menu)) LoadGameContent();
}

// Of the four version numbers only the revision has an effect: it selects the migrations in
// ReadControlsAndSettings.
void Initialize(uint16_t updated_major, uint16_t updated_minor, uint16_t updated_revno, uint16_t updated_dirty,
                bool initialize_sound, bool defer_content) {
  PROF_ZONE("Initialize");
  (void)updated_major, (void)updated_minor, (void)updated_dirty;
  float seed_clock = 0;
  {
    PROF_ZONE("Initialize_misc1");
    LastFrameTime = GetTimeSeconds();
    seed_clock = float(GetTimeSeconds());
    Joysticks.Init();
    // ChatInit is handed ChatState before the settings are read, so the line count and fade values
    // from the configuration are written after it and stand.
    verify(GameServices->ChatInit(ChatState));
    ReadControlsAndSettings(updated_revno);
    GameServices->BeginChatUsernames();
    GameServices->FinishChatUsernames();

    uint32_t seed = 0;
    // Takes the bits of the float and not its whole number. Clock values of 1.0 and 1.5 would both
    // convert to 1, but their bits, 0x3F800000 and 0x3FC00000, give different seeds.
    memcpy(&seed, &seed_clock, sizeof seed);
    init_genrand(seed);
    // Drawing this number for the log moves the generator on by one, so removing the line would
    // shift every later number for the same seed.
    const uint32_t first = genrand_int31();
    LogPrintf(0, "init genrand w/%d, first val is %d\n", int32_t(seed), int32_t(first));

    // Triangles wound counter-clockwise face the viewer and the others are culled, so a model with
    // reversed winding would show its inside. GL_NORMALIZE keeps lighting right when a matrix
    // scales the normals, and GL_LEQUAL lets a later pass draw over a surface at the same depth.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_NORMALIZE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    SetViewportSize(WindowWidth, WindowHeight);
    // The mouse's relative motion comes from the window system's events: nothing to open.
  }
  {
    PROF_ZONE("Initialize_sound");
    LogPrintf(0, initialize_sound ? "Initializing sound...\n" : "Fake initializing sound...\n");
    // The second argument is the reverse of initialize_sound: true asks for the fake start.
    // LoadSounds follows in both cases.
    verify(zsoundInit(nullptr, !initialize_sound));
    GameServices->LoadSounds();
  }
  {
    PROF_ZONE("Initialize_misc2");
    InitFonts();
    InitTextures();
    RoundTexturesWanted = true;
    // Has to come after InitTextures, whose pictures the first screen needs. Textures put off from
    // here on are fetched by LoadDeferredTextures in PrepareRoundContent.
    SetTextureDeferral(true);
    InitHighlightShader();
    GameServices->PathInit();
    GameServices->PathSetCharacterSize(3);
    GameServices->PathSetCharacterVersusCharacterSize(3);
    // The default is the quantised value over 1023 and not 0.2 itself, since 0.2 times 1023 is
    // 204.6 and falls between two steps.
    GameServices->SetDefaultBlendTime(float(GameServices->QuantizeUnitFloat(0.2f)) / 1023.0f);
    GameServices->InitializeRoundEvents();
  }
  // Must be set before the call below, which returns at once when nothing waits.
  GameContentWaiting = true;
  if (!defer_content) LoadGameContent();
}

// Just the first step has its guard in this file; the other two calls are passed on each time.
void PrepareRoundContent() {
  LoadRoundTextures();
  LoadDeferredTextures();
  zsoundPreloadDeferred();
}

// Calls off any content still waiting, then releases objects, cursor, shader, textures' deferral,
// sound and fonts in that order.
void ShutdownGame() {
  GameContentWaiting = false;
  GameServices->DestroyAllObjects();
  // The cursor is taken out of use before it is destroyed, so the window is not left with a dead
  // one.
  platform::SetActiveCursor(nullptr);
  platform::DestroyCursor(ScopeCursor);
  ScopeCursor = nullptr;
  if (HighlightFragmentShader) {
    // The id is deleted through the extension that made it, and the extension is tested again
    // because its functions exist only where the driver offers it.
    if (HighlightPath == highlight_path::ARB && GLEW_ARB_fragment_program)
      glDeleteProgramsARB(1, &HighlightFragmentShader);
    else if (HighlightPath == highlight_path::ATI && GLEW_ATI_fragment_shader)
      glDeleteFragmentShaderATI(HighlightFragmentShader);
    // Zero marks it as gone, so a second shutdown does not delete it twice.
    HighlightFragmentShader = 0;
  }
  // Clearing both flags lets a later Initialize load the round's pictures afresh.
  RoundTexturesWanted = RoundTexturesLoaded = false;
  ForgetDeferredTextures();
  SetTextureDeferral(false);
  // The sounds' buffers go too, so that a leak check at exit sees nothing of ours left.
  zsoundShutdown();
  ReleaseFontConfiguration();
}
