// The spy's set-up states driven as a match drives them: a real level, a scripted front end
// (level, list and character choosers, the lobby's game id) and a loopback wire whose far end
// collects what the spy's machine sends, one frame at a time.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/game_packets.h"
#include "match/loopback_transport.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/match_test_support.h"
#include "match/round_events.h"
#include "match/spy_server.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "situation/registry.h"
#include "world/characters.h"
#include "world/world_services.h"
#include "world/world_test_support.h"

namespace spy_setup {

// What the scripted front end answers and what it records: the hooks installed in SetUp read the
// choices from here and write the counters and the last modal title back.
struct script {
  level* chosen_level = nullptr;
  std::deque<int> list_picks;  // rows the list chooser picks, one per frame
  character::character_data* spy = nullptr;
  bool game_id_known = true;
  int pings = 0, sniper_setups = 0;
  std::string modal_title;
};
// The hook lambdas capture nothing, so they reach the running test's script through this pointer.
// It is valid only between SetUp and TearDown.
inline script* Script = nullptr;

}  // namespace spy_setup

class SpySetup : public WorldTest {
 protected:
  using script = spy_setup::script;
  static constexpr uint16_t PLAY = 0x0102;

  void SetUp() override {
    WorldTest::SetUp();
    script_ = script();
    spy_setup::Script = &script_;
    InstallMatchHooks();
    InitializeRoundEvents();
    match_test::OpenLoopbackLink(PLAY, wire_, lobby_);
    saved_max_ = MaxNumCharacters;
    MaxNumCharacters = 12;
    saved_num_missions_ = situations::NumMissions;
    // The count restarts at zero and doubles as the write index, so the missions stand packed from
    // index 0 in the order of AllSituations.
    situations::NumMissions = 0;
    for (situations::situation* s : situations::AllSituations)
      if (s->IsMission) situations::Missions[situations::NumMissions++] = s;
    FrontEnd = {};
    FrontEnd.ChooseLevel = [](float, const char*) { return spy_setup::Script->chosen_level; };
    FrontEnd.ListChooser = [](float, const char*, uint32_t, const char* const*, const char*, uint32_t,
                              const uint8_t*, float) {
      // With nothing queued the chooser globals stay as they are, which is a frame in which the
      // player picks nothing.
      if (spy_setup::Script->list_picks.empty()) return;
      ChooserIndex = uint32_t(spy_setup::Script->list_picks.front());
      spy_setup::Script->list_picks.pop_front();
      ChooserChosen = 1;
    };
    FrontEnd.SetupChooseCharacters = [] { return true; };
    FrontEnd.ChooseCharacter = [](float, const char*) { return spy_setup::Script->spy; };
    FrontEnd.SendPlayIDToLobby = [](uint16_t, uint8_t*, bool) { return spy_setup::Script->game_id_known; };
    FrontEnd.HandlePingPacket = [](const uint8_t*, uint32_t) { ++spy_setup::Script->pings; };
    FrontEnd.SetupForSniper = [] {
      ++spy_setup::Script->sniper_setups;
      GameState = SNIPER_CLIENT_SYNCING;
    };
    FrontEnd.ShowModalMessage = [](const char*, const char* title) { spy_setup::Script->modal_title = title; };
    GameMode = MODE_SPY;
    GameState = SPY_SERVER_CHOOSE_LEVEL;
    GameType = game_types::GAME_TYPE_INVALID;  // no game type is chosen yet
    ResetChooser();
    // Drops whatever the set-up itself raised, so a test that compares TakeAsserts() sees only its
    // own.
    TakeAsserts();
  }
  // The link and the lobby connection are dropped here while wire_ and lobby_ still exist, since
  // those members are destroyed only with the fixture. The hooks are cleared before Script becomes
  // null, as they dereference it unchecked.
  void TearDown() override {
    level::SetLevel(nullptr);
    network::SetLobbyConnection(nullptr);
    network::Link = network::PeerLink();
    network::ResetState();
    network::DiscardOpenCommandsPacket();
    FrontEnd = {};
    SpyID = 0;
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    GameType = game_types::GAME_TYPE_INVALID;
    MaxNumCharacters = saved_max_;
    situations::NumMissions = saved_num_missions_;
    network::LocalRoleNonce = network::PeerRoleNonce = 0;
    spy_setup::Script = nullptr;
    WorldTest::TearDown();
  }
  // The Parlour (one mission, the known game type) set, with a spy, the one character.
  bool SetParlourWithSpy() {
    // script_.spy stays null here: the spy is set through SpyID alone, so the character chooser
    // still picks no one and SPY_SERVER_CHOOSE_SPY does not complete by itself.
    Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
    if (LoadLevels() != 1u) return false;
    level::SetLevel(Levels[0]);
    object_system::object* o = object_system::CreateObject(true);
    new character::character_data(o);
    SpyID = o->ID;
    network::SetActiveCharacterCount(1);
    return true;
  }
  // Needed wherever a test sets GameState directly, or a pick left over from the previous state
  // could be taken as one for the new state.
  static void ResetChooser() {
    ChooserType = CHOOSER_NONE;
    ChooserIndex = 0;
    ChooserChosen = 0;
    ChooserStep = 0;
  }
  // The wire's clock moves by the same sixtieth of a second as the tick, and before it. Afterwards
  // the far end is drained completely, so received_ holds everything that has arrived there by the
  // end of the frame.
  void Frame() {
    wire_->now += 1.0 / 60;
    Tick_MATCH_STATE(1.0f / 60);
    network::LoopbackTransport& far = wire_->End(1);
    while (far.HasPacket()) {
      std::vector<uint8_t> m(far.GetPacketSize());
      far.ReadPacket(m.data(), uint32_t(m.size()));
      // Empty messages are left out, so the readers of received_ can look at m[0] unchecked.
      if (!m.empty()) received_.push_back(std::move(m));
    }
  }
  // Replaces any queued picks. The first frame takes the row; the second finds the queue empty, so
  // one call never picks twice.
  void Pick(int row) {
    script_.list_picks = {row};
    Frame();
    Frame();
  }
  std::vector<uint32_t> AnnouncedStates() const {
    std::vector<uint32_t> out;
    for (const auto& m : received_) {
      uint32_t s = 0;
      if (m[0] == network::TYPE_GAME_STATE &&
          network::DecodeGameStatePacket(m.data(), uint32_t(m.size()), PLAY, &s) == network::decode_result::OK)
        out.push_back(s);
    }
    return out;
  }
  // Relies on the set-up packet types being numbered without gaps, 8 for a game state up to 12 for
  // the cast. The character state that follows the cast falls outside and is left out.
  std::vector<uint8_t> SetupTypes() const {
    std::vector<uint8_t> out;
    for (const auto& m : received_)
      if (m[0] >= network::TYPE_GAME_STATE && m[0] <= network::TYPE_CAST) out.push_back(m[0]);
    return out;
  }
  void Send(const uint8_t* p, uint32_t n) { wire_->End(1).Send(p, n, true, false); }
  // The index serves as the chooser row. Callers check for -1 first, because the list hook casts
  // the row to unsigned and would turn it into a huge index.
  int FindGameType(uint32_t type, uint32_t p1, uint32_t p2) {
    for (size_t i = 0; i < Level->GameTypes.size(); ++i) {
      const game_type_entry& t = Level->GameTypes[i];
      if (t.Type == type && t.Parameter1 == p1 && t.Parameter2 == p2) return int(i);
    }
    return -1;
  }
  uint32_t Count(uint8_t situations::situation::*field) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < situations::NumMissions; ++i) n += situations::Missions[i]->*field ? 1 : 0;
    return n;
  }

  script script_;
  std::unique_ptr<network::LoopbackWire> wire_;
  std::unique_ptr<network::LoopbackLobby> lobby_;
  // Kept in order of arrival and not cleared between frames, so the lists built from it cover the
  // whole test.
  std::vector<std::vector<uint8_t>> received_;
  uint32_t saved_max_ = 0, saved_num_missions_ = 0;
};
