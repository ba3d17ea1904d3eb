// The scripted set-up choosers: what each kind of list picks, and the deferred-start answer; the
// match's game reset, and the lobby ids the journal carries.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "frontend/match_choosers.h"
#include "frontend/match_menu.h"
#include "frontend/results.h"
#include "lobby_fixture.h"
#include "match/game_hooks.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

struct pick {
  const char* title;
  std::vector<uint8_t> rows;  // row flags, Continue last
  uint32_t flags;
  uint32_t expected;
};

TEST(MatchChoosers, ListsPickWhatTheScriptSays) {
  frontend::ResetMatchGlobals();  // as each game's set-up begins
  frontend::MatchScript = frontend::match_script();
  frontend::MatchScript.game_type = 2;
  const pick picks[] = {
      {"Choose Game Type", {1, 1, 1, 1}, 0, 2},
      {"Review Missions", {1, 1, 1}, 0, 2},               // nothing to tick: Continue
      {"Choose 2 Missions", {1 | 2, 1, 1, 0}, 0x40, 1},    // tick the first unticked row
      {"Choose 2 Missions", {1 | 2, 1 | 2, 1, 1}, 0x40, 3},  // Continue once it is enabled
  };
  for (const pick& p : picks) {
    ChooserChosen = 0;
    frontend::ScriptedListChooser(0, p.title, uint32_t(p.rows.size()), nullptr, "", p.flags, p.rows.data());
    EXPECT_TRUE(ChooserChosen) << p.title;
    EXPECT_EQ(ChooserIndex, p.expected) << p.title;
  }
  // Every row ticked and Continue still refused: turn round and untick from the top.
  const std::vector<uint8_t> all = {3, 3, 0};
  frontend::ScriptedListChooser(0, "Make Only 1 of 2 Missions Available", 3, nullptr, "", 0x40, all.data());
  EXPECT_EQ(ChooserIndex, 2u);
  frontend::ScriptedListChooser(0, "Make Only 1 of 2 Missions Available", 3, nullptr, "", 0x40, all.data());
  EXPECT_EQ(ChooserIndex, 0u);
  // The next game's set-up ticks forward again, whatever this one was doing when it ended.
  frontend::ResetMatchGlobals();
  const std::vector<uint8_t> none = {1, 1, 0};
  frontend::ScriptedListChooser(0, "Make Only 1 of 2 Missions Available", 3, nullptr, "", 0x40, none.data());
  EXPECT_EQ(ChooserIndex, 0u);
  // A chooser shown for some frames first picks nothing meanwhile.
  frontend::MatchScript.frames_before_choosing = 2;
  ChooserChosen = 0;
  for (int i = 0; i < 2; ++i) {
    frontend::ScriptedListChooser(0, "Choose Game Type", 3, nullptr, "", 0, all.data());
    EXPECT_FALSE(ChooserChosen);
  }
  frontend::ScriptedListChooser(0, "Choose Game Type", 3, nullptr, "", 0, all.data());
  EXPECT_TRUE(ChooserChosen);
  frontend::MatchScript = frontend::match_script();
  frontend::ResetMatchGlobals();
}

// The level and the spy picked by the script close their chooser, as a player's pick does: an
// open chooser would take the round's keys (the space bar that takes the spy over, the movement
// keys) and its action buttons.
TEST(MatchChoosers, ScriptedPicksCloseTheirChooser) {
  frontend::MatchScript = frontend::match_script();
  frontend::MatchScript.level_name = "Parlour";
  property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
  SetSubPropertyString(tree, "Name", "Parlour");
  level* parlour = new level(tree);
  Levels.push_back(parlour);
  ChooserType = CHOOSER_LEVEL;
  EXPECT_EQ(frontend::ScriptedChooseLevel(0, "Choose Level"), parlour);
  EXPECT_EQ(ChooserType, uint32_t(CHOOSER_NONE));

  object_system::object* o = object_system::CreateObject(false);
  o->Flags |= object_system::object::UNMANAGED;
  auto* guest = new character::character_data(o);
  character::LoadedCharacters = {guest};
  ASSERT_TRUE(frontend::ScriptedSetupChooseCharacters());
  ChooserType = CHOOSER_CHARACTER;
  EXPECT_EQ(frontend::ScriptedChooseCharacter(0, "Choose Spy"), guest);
  EXPECT_EQ(ChooserType, uint32_t(CHOOSER_NONE));
  EXPECT_FALSE(o->Flags & object_system::object::UNMANAGED) << "the spy joins the party";

  character::LoadedCharacters.clear();
  object_system::RemoveObjectFromManager(o);
  object_system::DestroyObject(o);
  Levels.clear();
  delete parlour;
  frontend::MatchScript = frontend::match_script();
}

TEST(MatchChoosers, ScriptFromText) {
  frontend::MatchScript = frontend::match_script();
  EXPECT_TRUE(frontend::ReadMatchScript("level=Demo Parlour;game_type=1;spy=3;answer=no;game_id=0;wait=5"));
  EXPECT_EQ(frontend::MatchScript.level_name, "Demo Parlour");
  EXPECT_EQ(frontend::MatchScript.game_type, 1u);
  EXPECT_EQ(frontend::MatchScript.spy_roster_index, 3);
  EXPECT_FALSE(frontend::MatchScript.answer_yes);
  EXPECT_FALSE(frontend::MatchScript.game_id_known);
  EXPECT_EQ(frontend::MatchScript.frames_before_choosing, 5u);
  // Bad pairs are skipped; the good ones still count.
  EXPECT_FALSE(frontend::ReadMatchScript("spy=-1;colour=red;game_type=x;wait=2"));
  EXPECT_EQ(frontend::MatchScript.spy_roster_index, 3);
  EXPECT_EQ(frontend::MatchScript.frames_before_choosing, 2u);
  EXPECT_TRUE(frontend::ReadMatchScript(""));
  frontend::MatchScript = frontend::match_script();
}

TEST(MatchChoosers, DeferredStartFollowsTheAnswer) {
  FrontEnd = {};
  GameState = SPY_SERVER_RESULTS;
  frontend::MatchScript.answer_yes = true;
  DeferredGameStartPending = 0;
  EXPECT_FALSE(frontend::ScriptedDeferredGameStartPrompt(1));
  DeferredGameStartPending = 1;
  DeferredGameStartType = network::TYPE_BE_SNIPER;
  EXPECT_TRUE(frontend::ScriptedDeferredGameStartPrompt(1));
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  EXPECT_FALSE(DeferredGameStartPending);
  frontend::MatchScript.answer_yes = false;
  DeferredGameStartPending = 1;
  DeferredGameStartType = network::TYPE_BE_SPY;
  GameState = SPY_SERVER_RESULTS;
  EXPECT_FALSE(frontend::ScriptedDeferredGameStartPrompt(1));
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
  EXPECT_FALSE(DeferredGameStartPending);
  frontend::MatchScript = frontend::match_script();
  FrontEnd = {};
  GameState = MAIN_MENU;
  GameMode = MODE_NONE;
}

// The services the game reset calls, answered as the game answers them, with the calls that
// only the program's own subsystems could show recorded.
class reset_services : public game_services {
 public:
  std::vector<std::string> calls;
  void ResetMatchGlobals() override { frontend::ResetMatchGlobals(); }
  void ClearSpy() override { game_hooks::ClearSpy(); }
  void ResetChooser() override { calls.push_back("chooser"); }
  void ClearLevel() override { calls.push_back("level"); }
  void DeactivateAllCharacters() override { calls.push_back("characters"); }
  void ResetSpyCamera() override { calls.push_back("spy camera"); }
  void ResetSniperCamera() override { calls.push_back("sniper camera"); }
  void StopAllGameSounds() override { calls.push_back("sounds"); }
  void ResetNetworkState() override { calls.push_back("network"); }
};

// A role switch after a tie-break, or a deferred start, resets the game as every escape does: a
// sniper who lost his last round in overtime starts the next without the overtime beeps, on the
// results screen's first entry, with both cameras back and every sound stopped.
TEST(MatchChoosers, TheMatchResetIsTheWholeGameReset) {
  reset_services services;
  SetGameServices(&services);
  FrontEnd = {};
  frontend::InstallMatchChoosers();
  // What an overtime round on the sniper's side leaves behind.
  Overtime = 1;
  OvertimeQueried = 1;
  frontend::TimelineScroll = 6;
  frontend::PracticeMode = 1;
  GameType = 1;
  SpyID = 12;
  GameMode = MODE_SNIPER;
  IsPractice = 1;
  TimeScale = 0.5f;
  ClickedObjectID = 9;

  match_ui::ResetGameInput();
  EXPECT_EQ(Overtime, 0);
  EXPECT_EQ(OvertimeQueried, 0);
  EXPECT_EQ(frontend::TimelineScroll, 0u);
  EXPECT_EQ(frontend::PracticeMode, 0);
  EXPECT_EQ(GameType, 3u);
  EXPECT_EQ(SpyID, 0u);
  EXPECT_EQ(GameMode, uint32_t(MODE_NONE));
  EXPECT_EQ(IsPractice, 0);
  EXPECT_EQ(TimeScale, 1.0f);
  EXPECT_EQ(ClickedObjectID, 0u);
  EXPECT_EQ(services.calls, (std::vector<std::string>{"chooser", "level", "characters", "spy camera",
                                                      "sniper camera", "sounds", "network"}));
  FrontEnd = {};
  SetGameServices(nullptr);
}

class JournalLobbyIDs : public LobbyClientFixture {
 protected:
  void TearDown() override {
    JournalServices = {};
    FrontEnd = {};
    LobbyClientFixture::TearDown();
  }
  static std::array<uint8_t, 16> Read(void (*hook)(uint8_t[16])) {
    std::array<uint8_t, 16> id{};
    if (hook) hook(id.data());
    return id;
  }
};

// The journal's "SessionID" and "MatchID" are the lobby's, and zeros while there is none.
TEST_F(JournalLobbyIDs, SessionAndMatchComeFromTheLobbyClient) {
  frontend::InstallMatchChoosers();
  const std::array<uint8_t, 16> zero{};
  lobby::client = nullptr;
  EXPECT_EQ(Read(JournalServices.SessionID), zero);
  EXPECT_EQ(Read(JournalServices.MatchID), zero);
  lobby::client = c_.get();
  EXPECT_EQ(Read(JournalServices.SessionID), zero);  // not logged in yet

  lobby::LobbyClient::server* s = InLobby();
  for (uint8_t i = 0; i < 16; ++i) {
    s->SessionID[i] = uint8_t(i + 1);
    c_->MatchID[i] = uint8_t(0xA0 + i);
  }
  EXPECT_EQ(Read(JournalServices.SessionID), s->SessionID);
  EXPECT_EQ(Read(JournalServices.MatchID), zero);  // in the lobby, no match yet
  c_->State = lobby::IN_MATCH;
  EXPECT_EQ(Read(JournalServices.SessionID), s->SessionID);
  EXPECT_EQ(Read(JournalServices.MatchID), c_->MatchID);
}

}  // namespace
