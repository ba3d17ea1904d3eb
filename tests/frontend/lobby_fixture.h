// A real lobby client without a network, set as the game's client, with an active lobby record
// whose players and rooms the tests fill in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "online/lobby_client.h"
#include "online/lobby_client_network.h"
#include "support/test_fixture.h"

template <class Base>
class LobbyClientFixtureT : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(dns_.Start());
    c_ = std::make_unique<lobby::LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker_, &dns_,
                                              nullptr, "localhost", lobby::LOBBY_PORT, "lobby/localhost", false);
    lobby::client = c_.get();
  }
  void TearDown() override {
    lobby::client = nullptr;
    c_.reset();
    worker_.Stop();
    dns_.Stop();
    Base::TearDown();
  }
  lobby::LobbyClient::server* InLobby(uint32_t me = 1) {
    auto s = std::make_unique<lobby::LobbyClient::server>();
    s->ID = lobby::NextServerID();
    s->State = lobby::LobbyClient::server::ACTIVE;
    s->Name = "lobby/localhost";
    s->ClientID = me;
    c_->Servers.push_back(std::move(s));
    c_->State = lobby::IN_LOBBY;
    c_->ClientID = me;
    c_->ConnectedServerID = c_->Servers.back()->ID;
    return c_->Servers.back().get();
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

  talk_base::Thread worker_, dns_;
  std::unique_ptr<lobby::LobbyClient> c_;
};

using LobbyClientFixture = LobbyClientFixtureT<VqAssertTest>;
