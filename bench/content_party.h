// The party as the game sets it up for a practice round, for the benches that must measure the
// game and not a stand-in: the content package's own level and roster, loaded through the game's
// loaders on an offscreen GL context, with the services, path sizes and default blend time that
// start-up installs, and the round started as the practice menu starts it (a spy picked from the
// uncast guests, every situation activated, the rest of the cast brought in, statues dressed).
// As in practice, the spy side's streams are written and read back on this machine.
#pragma once

#include <GL/glew.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utils.h"
#include "frontend/game_states.h"
#include "frontend/practice.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_hooks.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "match/match_play.h"
#include "match/player_control.h"
#include "match/network_wrappers.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server_schedule.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "object/object_manager.h"
#include "platform/gl_window.h"
#include "shell/defaults.h"
#include "shell/dispatch.h"
#include "situation/behaviour_animations.h"
#include "situation/conversation_data.h"
#include "situation/briefcase.h"
#include "situation/bug_ambassador.h"
#include "situation/registry.h"
#include "situation/character_fields.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace bench_party {

inline platform::gl_window*& Window() {
  static platform::gl_window* window = nullptr;
  return window;
}

inline bool& ContentLoaded() {
  static bool loaded = false;
  return loaded;
}

// The window once per process, and a larger one when a caller asks for more while nothing is
// loaded (a suite draws at its own size, whichever suite of the process came first); the package
// and the game's loaders again after each UnloadContent, as a test suite of the same process may
// have unloaded them. The window's context is made current again too: a test between may have
// drawn into another. False with the reason when there is no GL context or no built content.
inline bool LoadContent(int width, int height, std::string* why) {
  static int window_state = 0;  // 0 not tried, 1 ready, 2 failed
  static std::string failure;
  platform::gl_window*& window = Window();
  int have_width = 0, have_height = 0;
  if (window) platform::GetGLWindowSize(window, &have_width, &have_height);
  // The smaller window stays open: closing a GL window can unload the driver (see UnloadContent).
  if (window_state == 1 && !ContentLoaded() && (have_width < width || have_height < height)) window_state = 0;
  if (window_state == 0) {
    window_state = 2;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    platform::gl_window_options options;
    options.title = "velquist bench";
    options.width = width;
    options.height = height;
    options.visible = false;
    options.resizable = false;
    window = platform::CreateGLWindow(options, &failure);
    if (!window || !InitGLExtensions(&failure)) {
      if (failure.empty()) failure = "no GL context";
    } else {
      window_state = 1;
    }
  }
  if (window_state != 1 || !platform::MakeGLWindowCurrent(window)) {
    *why = failure.empty() ? "no GL context" : failure;
    return false;
  }
  if (ContentLoaded()) return true;
  const std::string package = std::filesystem::canonical("/proc/self/exe").parent_path().string() +
                              "/../content/content-0.1.2805.0.kx";
  SetContentRoot("/nonexistent-vq-bench-root");
  SetLogToConsole(false);
  if (!RegisterPackage(package.c_str())) {
    *why = "no built content package";
    return false;
  }
  // The services the game installs before it loads anything (apps/velquist's start).
  network::InstallReplicationWrappers();
  network::InstallAnimationHooks();
  InstallConversationServices();
  InstallMatchHooks();
  spy_server::InstallScheduleServices();
  character::RosterHooks.ResetSituationData = [](character::character_data* c) { situations::FreeCharacterRecords(c); };
  character::RosterHooks.CastSizeChanged = &network::SetActiveCharacterCount;
  situations::BriefcaseAmbassadorID = [] { return situations::MissionBugAmbassador.AmbassadorID; };
  // Game initialisation's share.
  pathing::pathInit();
  pathing::pathSetCharacterSize(3);
  pathing::pathSetCharacterVersusCharacterSize(3);
  animation::SetDefaultBlendTime(float(network::QuantizeUnitFloat(0.2f)) / 1023.0f);
  InitializeRoundEvents();
  LoadCharacters();
  situations::UseRosterAnimationSets();
  LoadLevels();
  network::InitializePackets();
  situations::InitAllSituations();
  if (!MaxNumCharacters || Levels.empty()) {
    *why = "the content did not load";
    UnregisterPackages();
    return false;
  }
  ContentLoaded() = true;
  return true;
}

// What LoadContent and the rounds made: the characters, the levels with their own objects, then
// whatever the rounds made; the package and the content root go too, so that the process's later
// tests find only their own files.
inline void UnloadContent() {
  character::ReleaseCharacters();
  ReleaseLevels();
  object_system::DestroyAllObjects(object_system::flags_filter());
  UnregisterPackages();
  SetContentRoot(nullptr);
  ContentLoaded() = false;
  // The window stays: closing it unloads the GL driver, whose own allocations the leak check
  // could then no longer tell from ours.
}

inline level* FindLevel(const char* name) {
  for (level* l : Levels)
    if (std::string(l->Name()) == name) return l;
  return nullptr;
}

// The play clock of the rounds here runs by the frames' steps, not by the wall: the spy's own
// streams are replayed through their codecs at a delay on that clock, and a loaded machine must not
// change what a seed plays.
inline double& PartyClock() {
  static double seconds = 0;
  return seconds;
}
inline double PartyClockNow() { return PartyClock(); }

// The practice round's start on the given level, the spy computer-run, played from the round seed
// given. Returns the cast.
inline std::vector<character::character_data*> StartRound(level* chosen, uint32_t seed) {
  SetRoundSeed(seed);
  PartyClock() = 0;
  network::Clock = &PartyClockNow;
  nettest_mode = true;
  LocalOnlyMode = false;
  network::FakeNetwork = false;
  animation::SetNetTestMode(true);
  // The practice start's resets: no events of an earlier round, and none of the spy's actions,
  // selections or action test left from it.
  UnpackRoundEvents(nullptr, 0);
  RoundTimeline.clear();
  player_control::PlayerControl.Reset();
  level::SetLevel(chosen);
  network::GenerateNewPlayID();
  network::StartPlayClock();
  character::ResetCharactersForLevel();
  frontend::SetUpPracticeParty();
  std::vector<character::character_data*> cast;
  for (character::character_data* c : character::LoadedCharacters)
    if (!(c->Object->Flags & object_system::object::UNMANAGED)) cast.push_back(c);
  return cast;
}

// The round's end as the game takes it back to the practice menu (its game-object and input
// resets): the characters idle and unstamped, the level down, the cast and the spy cleared, the
// net-id tables emptied.
inline void EndRound() {
  frontend::ResetGameObjects();
  level::SetLevel(nullptr);
  character::DeactivateAllCharacters();
  game_hooks::ClearSpy();
  network::ResetState();
  network::Clock = &GetTimeSeconds;
}

// The share of the game's frame ahead of its game state's tick: the player control's action test
// run and its offered lists forgotten, then every character's animation moved on to its next
// queued request, whether or not the frame's state moves the party.
inline void FrameStart(float dt) {
  player_control::PlayerControl.Tick(dt);
  std::vector<character::character_data*> characters;
  object_system::GetAllSubsystemsByTypes<character::character_data>(
      object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, characters, object_system::NotDestroyed());
  for (character::character_data* c : characters)
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) animation::TickAnimation(am);
}

// The share after it: the level's own update. The objects marked destroyed, which the game frees
// after drawing, are left to the caller.
inline void FrameEnd(float dt) { level::Update(dt); }

// One frame of the practice spy as the game's frame runs it: the frame's start, the party's
// behaviours and update, the characters' snapshot through its codec, the command and effect
// streams flushed, and the frame's end.
inline void Frame(float dt) {
  FrameStart(dt);
  PartyClock() += dt;
  spy_server::DoServerObjectTicks(dt, true);
  frontend::LoopBackSnapshot(dt);
  network::FlushCommandsPacket(true);
  network::FlushEffectsPacket(true);
  FrameEnd(dt);
}

}  // namespace bench_party
