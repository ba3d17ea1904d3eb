// A real lobby client without a network, set as the game's client, with an active lobby record
// whose players and rooms the tests fill in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "online/lobby_client.h"
#include "online/lobby_client_fixture.h"
#include "online/lobby_client_network.h"
#include "support/test_fixture.h"

template <class Base>
class LobbyClientFixtureT : public LobbyClientFixtureBase<Base> {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(this->StartClient());
    lobby::client = this->c_.get();
  }
  void TearDown() override {
    lobby::client = nullptr;
    LobbyClientFixtureBase<Base>::TearDown();
  }
  static lobby::LobbyClient::client Player(uint32_t id, const std::string& name, uint32_t state = 0,
                                           uint32_t playing = 0, const std::string& playing_name = "",
                                           double state_time = 0) {
    lobby::LobbyClient::client p;
    p.ID = id;
    p.Username = name;
    p.State = state;
    p.PlayingID = playing;
    p.PlayingName = playing_name;
    p.StateTime = state_time;
    return p;
  }
};

using LobbyClientFixture = LobbyClientFixtureT<VqAssertTest>;
