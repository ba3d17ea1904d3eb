#include "frontend/match_choosers.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/camera.h"
#include "frontend/chooser.h"
#include "frontend/choosers.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/results.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "online/lobby_client.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"
#include "situation/mission_services.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace frontend {

match_script MatchScript;
bool MatchScriptLoaded = false;

namespace {

uint32_t FramesShown = 0;
std::vector<character::character_data*> Offered;
character::character_data* Current = nullptr;
// Checkbox lists: ticking rows forward, then unticking from the start.
bool Unticking = false;

bool Waited() {
  if (FramesShown < MatchScript.frames_before_choosing) {
    ++FramesShown;
    return false;
  }
  FramesShown = 0;
  return true;
}

void DrawTitle(const char* text, float y, const float rgba[4]) {
  glColor4fv(rgba);
  TimesBoldFont24.DrawStringWithOrtho((float(WindowWidth) - TimesBoldFont24.GetStringWidth(text)) / 2, y, text);
}

void EscapeToMatchMenuAndTell(bool answer) {
  if (EscapeToMatchMenu) EscapeToMatchMenu(answer);
}
void EscapeToMainMenuAndTell(bool answer) {
  if (EscapeToMainMenu) EscapeToMainMenu(answer);
}

// Only the lobby client can have the lobby issue a game id; a match without one (a test rendezvous
// standing in for the lobby) keeps the scripted answer.
bool InLobbyMatch() { return lobby::client && MatchLobby->State() >= network::LOBBY_IN_MATCH; }

}  // namespace

// A pick closes the chooser, as the player's choosers do: while one is open, the keys and buttons
// steer it instead of the spy.
void CloseChooser() {
  ChooserType = CHOOSER_NONE;
  ChooserChosen = 0;
}

level* ScriptedChooseLevel(float, const char*) {
  if (Levels.empty() || !Waited()) return nullptr;
  CloseChooser();
  for (level* l : Levels)
    if (!MatchScript.level_name.empty() && l->Name() && MatchScript.level_name == l->Name()) return l;
  return Levels.front();
}

bool ScriptedSetupChooseCharacters() {
  Offered.clear();
  for (character::character_data* c : character::LoadedCharacters)
    if (c && c->Identity == character::PARTYGOER) Offered.push_back(c);
  Current = Offered.empty() ? nullptr : Offered[size_t(MatchScript.spy_roster_index) % Offered.size()];
  return !Offered.empty();
}

character::character_data* ScriptedChooseCharacter(float, const char*) {
  if (!Current || !Waited()) return nullptr;
  // The chosen character joins the party at once, as the chooser's preview would have it.
  if (Current->Object->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(Current->Object);
  CloseChooser();
  return Current;
}

character::character_data* ScriptedChooserCurrentCharacter() { return Current; }

void ScriptedListChooser(float, const char* title, uint32_t num_rows, const char* const*, const char*,
                         uint32_t flags, const uint8_t* row_flags) {
  if (!num_rows || !Waited()) return;
  if (title && strcmp(title, "Choose Game Type") == 0) {
    ChooserIndex = MatchScript.game_type < num_rows ? MatchScript.game_type : 0;
    ChooserChosen = 1;
    return;
  }
  const uint32_t last = num_rows - 1;
  // A list to review only: go on.
  if (!(flags & 0x40)) {
    ChooserIndex = last;
    ChooserChosen = 1;
    return;
  }
  if (row_flags[last] & 1) {
    ChooserIndex = last;
    ChooserChosen = 1;
    Unticking = false;
    return;
  }
  for (uint32_t i = 0; i < last; ++i) {
    const bool ticked = row_flags[i] & 2;
    if (ticked == Unticking) {
      ChooserIndex = i;
      ChooserChosen = 1;
      return;
    }
  }
  // Every row is in the state we were moving them to: go the other way; a list with no rows to
  // toggle can only continue.
  Unticking = !Unticking;
  ChooserIndex = last;
  ChooserChosen = 1;
}

bool ReadMatchScript(const char* text) {
  MatchScriptLoaded = true;
  bool ok = true;
  std::string all = text ? text : "";
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    const std::string pair = all.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string key = pair.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
    char* rest = nullptr;
    const long number = strtol(value.c_str(), &rest, 10);
    const bool is_number = !value.empty() && rest && *rest == 0 && number >= 0 && number < 1000000;
    if (key == "level") {
      MatchScript.level_name = value;
    } else if (key == "game_type" && is_number) {
      MatchScript.game_type = uint32_t(number);
    } else if (key == "spy" && is_number) {
      MatchScript.spy_roster_index = int(number);
    } else if (key == "answer" && (value == "yes" || value == "no")) {
      MatchScript.answer_yes = value == "yes";
    } else if (key == "game_id" && (value == "0" || value == "1")) {
      MatchScript.game_id_known = value == "1";
    } else if (key == "wait" && is_number) {
      MatchScript.frames_before_choosing = uint32_t(number);
    } else {
      LogPrintf(0, "Match script: cannot use \"%s\"\n", pair.c_str());
      ok = false;
    }
  }
  return ok;
}

bool ScriptedDeferredGameStartPrompt(uintptr_t) {
  if (!DeferredGameStartPending) return false;
  DeferredGameStartPending = 0;
  if (MatchScript.answer_yes) {
    match_ui::ResetGameInput();
    if (DeferredGameStartType == network::TYPE_BE_SPY)
      SetupForSpy();
    else
      SetupForSniper();
    return true;
  }
  const uint8_t packet = network::TYPE_ESCAPE_TO_MATCH_MENU;
  network::SendPacket(&packet, 1, true);
  return false;
}

namespace {

level* ChooseLevelFor(float dt, const char* title) {
  if (MatchScriptLoaded) return ScriptedChooseLevel(dt, title);
  return ChooseLevel(dt, title);
}
bool SetupChooseCharactersFor() {
  if (MatchScriptLoaded) return ScriptedSetupChooseCharacters();
  return SetupChooseCharacters() != nullptr;
}
character::character_data* ChooseCharacterFor(float dt, const char* title) {
  if (MatchScriptLoaded) return ScriptedChooseCharacter(dt, title);
  TakeReleaseOnShownCharacter();
  return ChooseCharacter(dt, title, nullptr, nullptr, true, true);
}
character::character_data* ChooserCurrentCharacterFor() {
  return MatchScriptLoaded ? ScriptedChooserCurrentCharacter() : ChooserCurrentCharacter();
}
void ListChooserFor(float dt, const char* title, uint32_t num_rows, const char* const* rows, const char* description,
                    uint32_t flags, const uint8_t* row_flags, float max_width) {
  if (MatchScriptLoaded) {
    ScriptedListChooser(dt, title, num_rows, rows, description, flags, row_flags);
    return;
  }
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, title, num_rows, rows, description,
                          nullptr, flags, row_flags, nullptr, max_width, nullptr, false, nullptr);
}
bool DeferredGameStartPromptFor(uintptr_t asker) {
  return MatchScriptLoaded ? ScriptedDeferredGameStartPrompt(asker) : HandleDeferredGameStartPrompt(asker);
}

// The missions' target choosers: the number offered, then the chooser with its name shown. A
// scripted run offers none, so the missions that need a pick stay off as they always have.
uint32_t MissionSetupChooseCharacters() {
  if (MatchScriptLoaded) return 0;
  return SetupChooseCharacters() ? uint32_t(character::LoadedCharacters.size()) : 0u;
}
character::character_data* MissionChooseCharacter(float dt, const char* title, const float*) {
  if (MatchScriptLoaded) return nullptr;
  TakeReleaseOnShownCharacter();
  return ChooseCharacter(dt, title, nullptr, nullptr, true, true);
}

}  // namespace

namespace {
// The match's results states run before the frame draws the party, which would cover the screen;
// the screen is drawn once the world is down.
struct deferred_results {
  bool pending = false;
  uint32_t state = 0;
  float dt = 0;
  std::string title;
};
deferred_results DeferredResults;
}  // namespace

void DeferCommonResults(float dt, const char* title) {
  // The round's result joins the match's tally before its results screen is first drawn.
  CountMatchResultOnce(LastGameResult);
  DeferredResults.pending = true;
  DeferredResults.state = GameState;
  DeferredResults.dt = dt;
  DeferredResults.title = title ? title : "";
}

void DrawDeferredResults() {
  if (!DeferredResults.pending) return;
  DeferredResults.pending = false;
  // A state left since its tick (an escape, a modal on top) shows nothing of it.
  if (DeferredResults.state != GameState) return;
  const bool depth = glIsEnabled(GL_DEPTH_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  Tick_CommonResults(DeferredResults.dt, DeferredResults.title.c_str());
  if (depth) glEnable(GL_DEPTH_TEST);
}

void ResetMatchGlobals() {
  GameType = 3;
  Overtime = 0;
  OvertimeQueried = 0;
  TimelineScroll = 0;
  PracticeMode = 0;
  // A scripted set-up left half way (an escape, the peer gone) must not shorten the next game's
  // first wait or start its checkbox lists unticking.
  FramesShown = 0;
  Unticking = false;
}

void InstallMatchChoosers() {
  FrontEnd.ChooseLevel = &ChooseLevelFor;
  FrontEnd.SetupChooseCharacters = &SetupChooseCharactersFor;
  FrontEnd.ChooseCharacter = &ChooseCharacterFor;
  FrontEnd.ChooserCurrentCharacter = &ChooserCurrentCharacterFor;
  FrontEnd.ListChooser = &ListChooserFor;
  situations::MissionServices.SetupChooseCharacters = &MissionSetupChooseCharacters;
  situations::MissionServices.ChooseCharacter = &MissionChooseCharacter;
  // A script picks the set-up and answers the game's questions; Escape is the player's own key
  // and asks as ever.
  FrontEnd.PromptQuitToMatchMenu = [] { return uint32_t(PromptQuitToMatchMenu()); };
  FrontEnd.DrawTitleText = &DrawTitle;
  FrontEnd.EscapeToMainMenu = &EscapeToMainMenuAndTell;
  FrontEnd.EscapeToLobby = [](bool peer_told) { EscapeToLobby(peer_told); };
  FrontEnd.EscapeToLobbyChooser = [](bool peer_told) { EscapeToLobbyChooser(peer_told); };
  FrontEnd.EscapeToMatchMenu = &EscapeToMatchMenuAndTell;
  FrontEnd.ResetGameInput = &::ResetGameInput;
  FrontEnd.SetupForSpy = &SetupForSpy;
  FrontEnd.SetupForSniper = &SetupForSniper;
  FrontEnd.ShowModalMessage = [](const char* message, const char* title) {
    if (!MatchScriptLoaded) {
      frontend::ShowModalMessage(message, title, nullptr, true, true);
      return;
    }
    LogPrintf(0, "%s: %s\n", title ? title : "", message ? message : "");
  };
  // Under a script questions are answered at once.
  FrontEnd.AskYesNo = [](const char* question, uintptr_t asker) {
    if (!MatchScriptLoaded) {
      frontend::AskYesNo(question, asker, false, true, true);
      return;
    }
    LogPrintf(0, "Question answered %s: %s\n", MatchScript.answer_yes ? "yes" : "no", question);
  };
  FrontEnd.HandleDeferredGameStartPrompt = &DeferredGameStartPromptFor;
  // In a match made by the lobby, the lobby issues the game ids and stores the journals; without
  // one (a scripted run on its own) every play has the zero id.
  FrontEnd.SendPlayIDToLobby = [](uint16_t play_id, uint8_t game_id[16], bool request) {
    if (InLobbyMatch()) return SendPlayIDToLobby(play_id, game_id, request);
    if (!MatchScript.game_id_known) return false;
    for (int i = 0; i < 16; ++i) game_id[i] = 0;
    return true;
  };
  FrontEnd.ConfirmGameIDToLobby = [](uint16_t play_id, const uint8_t* game_id) {
    return InLobbyMatch() ? ConfirmGameIDToLobby(play_id, game_id) : true;
  };
  // The journal names the lobby session and match it was played in; zeros outside them.
  JournalServices.SessionID = [](uint8_t out[16]) {
    if (lobby::client) lobby::client->GetSessionID(out);
  };
  JournalServices.MatchID = [](uint8_t out[16]) {
    if (lobby::client) lobby::client->GetMatchID(out);
  };
  JournalServices.SendJournalToLobby = [](const uint8_t game_id[16], const void* journal, uint32_t length,
                                          const journal_summary& summary) {
    char name[sizeof summary];
    memcpy(name, &summary, sizeof summary);
    SendJournalToLobby(game_id, journal, length, name);
  };
  FrontEnd.TickCountdownBeep = &TickCountdownBeep;
  FrontEnd.CommonResults = &DeferCommonResults;
  FrontEnd.ShowAllObjects = &ShowAllObjects;
  FrontEnd.ResetCharactersToStart = [] { ResetCharactersToStart(true); };
}

}  // namespace frontend
