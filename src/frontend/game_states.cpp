/*
 * Moves the game between menus and rounds: it clears what the last state left in the objects,
 * chooser, camera and match clock, and sets up the spy or the sniper side. During play, TickOnTop
 * draws the quit question or the settings over the round, with OnTopMenu as its state. The overlay
 * shares the chooser globals and the Escape flags with other screens, so closing it puts them
 * back.
 */
#include "frontend/game_states.h"

#include <GL/glew.h>

#include <cstdio>
#include <ctime>

#include "base/assert.h"
#include "base/camera.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "frontend/chooser.h"
#include "frontend/choosers.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"
#include "world/level.h"
#include "world/world_services.h"

namespace frontend {

uint32_t SettingsReturnGameState = MAIN_MENU;
uint32_t PracticeReturnGameState = MAIN_MENU;
uint32_t LobbyEscapeReturnState = IN_LOBBY;

namespace {
// The modal stack is emptied before the match is left, so no open box is carried into the main
// menu.
void EscapeHome(bool peer_told) {
  ModalStack.clear();
  EscapeToMainMenuFromMatch(peer_told);
}
void EscapePractice(bool peer_told) { EscapeToPracticeMenuFromMatch(peer_told); }
void EscapeMatch(bool peer_told) { EscapeToMatchMenuFromMatch(peer_told); }
}  // namespace

escape_fn EscapeToPracticeMenu = &EscapePractice;
escape_fn EscapeToMatchMenu = &EscapeMatch;
escape_fn EscapeToMainMenu = &EscapeHome;

void Tick_NOTHING(float) {}

// The chooser globals are shared: a ChooserChosen left set would count as the answer to the next
// list at once, as in TickOnTop.
void ResetChooser() {
  HideChooserCharacter();
  ChooserType = CHOOSER_NONE;
  ChooserChosen = 0;
  ChooserIndex = 0;
  ChooserFirstVisible = 0;
  ChooserScrollDrag = 0;
}

// Objects stay in the manager and are only quietened. ShowAllObjects later sets RENDER again, but
// not DEBUG_INFO.
void ResetGameObjects() {
  std::vector<object_system::object*> objects;
  object_system::GetAllObjects(objects, object_system::NotDestroyed());
  for (object_system::object* o : objects) {
    o->Flags &= ~(object_system::object::RENDER | object_system::object::DEBUG_INFO);
    if (auto* c = static_cast<character::character_data*>(
            object_system::GetSubsystem(o, object_system::SUBSYSTEM_CHARACTER))) {
      character::ResetCharacterData(c, true);
      o->Rotation.SetIdentity();
      o->Facing = 0;
    }
    if (animation::animated_model* a = animation::GetSubsystem(o); a && a->model) {
      if (RigMixer* mixer = a->model->getMixer()) {
        mixer->removeAllActions(0);
        // Group 1 keeps its cycles.
        for (int group : {0, 2, 3}) mixer->clearAllCycles(0, group);
      }
    }
    if (auto* p = static_cast<pathing::pathing_state*>(
            object_system::GetSubsystem(o, object_system::SUBSYSTEM_PATHING))) {
      pathing::pathStop(p, 0);
      pathing::pathUnstampCharacter(p);
    }
  }
  // The frame draws the level by its own switch: both go off together.
  RenderWorld = 0;
  ShowWorld = 0;
  ShowGameCursor(true);
  ::CameraMode = 0;
  Camera.FieldOfView = Camera.DefaultFieldOfView;
}

// Works in three passes: all old stamps are cleared, the characters are placed and stamped one by
// one, then the other objects are stamped again.
void ResetCharactersToStart(bool full) {
  std::vector<object_system::object*> objects;
  object_system::GetAllObjects(objects, object_system::NotDestroyed());
  auto path_of = [](object_system::object* o) {
    return static_cast<pathing::pathing_state*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_PATHING));
  };
  // Each character is stamped where it lands before the next one is placed, so no two start within
  // each other's reach (a walker leaving a neighbour's cell would cross a closed cell).
  // The cells of the last round are forgotten once cleared: restamping a character placed later
  // would clear them again, and with them the stamp of one placed there meanwhile.
  for (object_system::object* o : objects) {
    if (pathing::pathing_state* p = path_of(o)) {
      pathing::pathUnstampCharacter(p);
      p->cx = p->cy = p->ex = p->ey = -1;
    }
  }
  for (object_system::object* o : objects) {
    if (auto* c = static_cast<character::character_data*>(
            object_system::GetSubsystem(o, object_system::SUBSYSTEM_CHARACTER))) {
      character::ResetCharacterData(c, full);
      o->Position = Level ? Level->GetRandomOpenPosition(0) : morricklib::vector_3{0, 0, 0};
      o->Rotation.SetIdentity();
      o->Facing = 0;
      pathing::pathRestampCharacter(path_of(o));
    }
  }
  for (object_system::object* o : objects)
    if (!object_system::GetSubsystem(o, object_system::SUBSYSTEM_CHARACTER)) pathing::pathRestampCharacter(path_of(o));
}

void ShowAllObjects() {
  std::vector<object_system::object*> objects;
  object_system::GetAllObjects(objects, object_system::NotDestroyed());
  for (object_system::object* o : objects) o->Flags |= object_system::object::RENDER;
  RenderWorld = 1;
  ShowWorld = 1;
}

// The question is answered over two ticks: one draws the list, and once ChooserChosen is set the
// next acts on ChooserIndex without drawing it.
void TickOnTop(float dt) {
  PROF_ZONE("TickOnTop");
  DrawDeferredToolTip();
  if (OnTopMenu == 0) return;
  // The overlay lies over everything the frame drew: the labels' text must not show through it.
  glClear(GL_DEPTH_BUFFER_BIT);
  bool closed = false;
  // The round can end under the open overlay, which then closes without an answer.
  if (!IsPlaying()) {
    OnTopMenu = 0;
    closed = true;
  } else if (OnTopMenu == 1) {
    const char* question = nullptr;
    escape_fn escape = nullptr;
    // Question and escape are chosen together by playing state; a state without a case closes the
    // overlay, as there is nothing to ask.
    switch (GameState) {
      case PRACTICE_SPY:
      case PRACTICE_SNIPER:
        question = "Quit to Practice Menu?";
        escape = EscapeToPracticeMenu;
        break;
      case SPY_SERVER_PLAYING:
      case SNIPER_CLIENT_PLAYING:
        question = "Quit to Match Menu?";
        escape = EscapeToMatchMenu;
        break;
      case NETTEST_PLAYING:
        question = "Quit to Main Menu?";
        escape = EscapeToMainMenu;
        break;
      default:
        ASSERT_FAILED("YesEscape");
        OnTopMenu = 0;
        closed = true;
        break;
    }
    if (!closed && !ChooserChosen) {
      static const char* const Rows[] = {"No", "Yes", "Settings"};
      ChooserType = CHOOSER_LIST;
      RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, question, 3, Rows, nullptr,
                              nullptr, 0, nullptr, nullptr, 0, nullptr, false, nullptr);
      ApplyChooserStep(3);
      // Escape on the question counts as "No".
      if (EscapePressed[0]) {
        OnTopMenu = 0;
        closed = true;
      }
    } else if (!closed) {
      // Taken back before the row is acted on, so one answer counts once and does not carry over
      // into the settings screen.
      ChooserChosen = 0;
      // The click or the pad's A that answered must not also fire an action.
      IgnoreClickLatch = 1;
      SpyTakeoverLatch = 1;
      if (ChooserIndex == 0) {
        OnTopMenu = 0;
        closed = true;
      } else if (ChooserIndex == 1) {
        // The return skips the closing block below, which would overwrite chooser values set by
        // the escape. The false says that the peer has not been told.
        OnTopMenu = 0;
        escape(false);
        return;
      } else {
        OnTopMenu = 2;
      }
    }
  } else if (OnTopMenu == 2) {
    // Escape is tested first, so SettingsScreen does not run in the tick that Escape closes it.
    if (EscapePressed[0] || SettingsScreen(dt, true)) {
      OnTopMenu = 0;
      closed = true;
    }
  }
  if (closed) {
    // Uses up the press that closed the overlay, so code running later does not take it as a new
    // one.
    EscapePressed[0] = EscapePressed[1] = 0;
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
  }
}

int ConnectionRetryTicker(float dt, std::string& message) { return MatchConnectionRetryTicker(dt, message); }

namespace {

// Clears the net test, local-only, fake network and practice switches first, since an earlier mode
// may have left them on.
void SetupCommon(uint32_t state, uint32_t camera, uint32_t mode) {
  nettest_mode = false;
  LocalOnlyMode = false;
  network::FakeNetwork = false;
  IsPractice = 0;
  animation::SetNetTestMode(false);
  GameState = state;
  ::CameraMode = camera;
  GameMode = mode;
  ChooserIndex = 0;
  ChooserType = CHOOSER_NONE;
  // Events, clock and tally mark of an earlier round must not count in the new one.
  RoundTimeline.clear();
  level::ResetMatchClock(0);
  MatchTallyCounted = 0;
}

}  // namespace

// The play id is generated before it is sent, because the lobby is given CurrentPlayID. The sniper
// side makes no id here and starts in its syncing state.
void SetupForSpy() {
  SetupCommon(SPY_SERVER_CHOOSE_LEVEL, 1, MODE_SPY);
  network::GenerateNewPlayID();
  // The lobby issues the play's game id while the spy sets the round up.
  match_ui::SendPlayIDToLobby(network::CurrentPlayID, CurrentGameID, true);
  LogPrintf(0, "Setting up for Spy\n");
}

void SetupForSniper() {
  SetupCommon(SNIPER_CLIENT_SYNCING, 2, MODE_SNIPER);
  LogPrintf(0, "Setting up for Sniper\n");
}

}  // namespace frontend
