// The zones of the profiler's list that the lobby screens, the invitations, the on-top menu, the
// spy camera, the peer link, the replay of commands and effects, the lobby client's frame and the
// package look-up open: each function opens the zone of its own name when it runs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/package.h"
#include "base/profiler.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/lobby_screens.h"
#include "frontend/players_list.h"
#include "frontend_fixture.h"
#include "lobby_fixture.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/peer_link.h"
#include "shell/dispatch.h"
#include "world/cameras.h"

namespace {

class ProfilerZonesTest : public LobbyClientFixtureT<FrontEndTest> {};

TEST_F(ProfilerZonesTest, EachFunctionOpensTheZoneOfItsName) {
  Prof_init();
  struct {
    const char* zone;
    void (*run)(lobby::LobbyClient* client);
  } const calls[] = {
      {"Tick_CHOOSE_LOBBY", [](lobby::LobbyClient*) { frontend::Tick_CHOOSE_LOBBY(0); }},
      {"Tick_CHOOSE_ROOM", [](lobby::LobbyClient*) { frontend::Tick_CHOOSE_ROOM(0); }},
      {"Tick_IN_LOBBY", [](lobby::LobbyClient*) { frontend::Tick_IN_LOBBY(0); }},
      {"Tick_IN_LOBBY_State", [](lobby::LobbyClient*) { frontend::Tick_IN_LOBBY_State(0, INVITED, 0); }},
      {"Tick_LOBBY_ESCAPE_MENU", [](lobby::LobbyClient*) { frontend::Tick_LOBBY_ESCAPE_MENU(0); }},
      {"Tick_INVITING", [](lobby::LobbyClient*) { frontend::Tick_INVITING(0); }},
      {"Tick_INVITED", [](lobby::LobbyClient*) { frontend::Tick_INVITED(0); }},
      {"Tick_HELLO", [](lobby::LobbyClient*) { frontend::Tick_HELLO(0); }},
      {"TickOnTop", [](lobby::LobbyClient*) { frontend::TickOnTop(0); }},
      {"SimulateSpyCamera", [](lobby::LobbyClient*) { SimulateSpyCamera(0); }},
      {"network_Tick", [](lobby::LobbyClient*) { network_Tick(0); }},
      {"network::UpdateCommandsState", [](lobby::LobbyClient*) { network::UpdateCommandsState(0, false); }},
      {"network::UpdateEffectsState", [](lobby::LobbyClient*) { network::UpdateEffectsState(0, false); }},
      {"lobby::LobbyClient::Tick", [](lobby::LobbyClient* client) { client->Tick(); }},
      {"morricklib::FindPackageEntry", [](lobby::LobbyClient*) { morricklib::FindPackageEntry("content/none"); }},
  };
  for (const auto& c : calls) {
    // Escape only asks a question where a screen has one: nothing more happens.
    Escape();
    c.run(c_.get());
    ResetGlobals();
  }
  std::set<std::string> opened;
  for (int i = 0; i < Prof_num_zones; ++i) opened.insert(Prof_zone_list[i]->name);
  Prof_reset();
  for (const auto& c : calls) EXPECT_EQ(opened.count(c.zone), 1u) << c.zone;
}

}  // namespace
