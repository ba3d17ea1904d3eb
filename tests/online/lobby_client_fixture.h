// A real lobby client without a network, for the tests of its bookkeeping and of what the front end
// makes of it: its threads, the client, and an active lobby record to put it in.
#pragma once

#include <memory>

#include "online/lobby_client.h"

template <class Base>
class LobbyClientFixtureBase : public Base {
 protected:
  // Starts the threads and makes the client, with `krb5` for a session's sealed texts (none: no
  // Kerberos); false when a thread does not start.
  bool StartClient(async_krb5_wrapper* krb5 = nullptr) {
    if (!worker_.Start() || !dns_.Start()) return false;
    c_ = std::make_unique<lobby::LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker_, &dns_,
                                              nullptr, "localhost", lobby::LOBBY_PORT, "lobby/localhost", false, krb5);
    return true;
  }
  void TearDown() override {
    c_.reset();
    worker_.Stop();
    dns_.Stop();
    Base::TearDown();
  }
  // An active lobby record, the client in the lobby as player `me`.
  lobby::LobbyClient::server* InLobby(uint32_t me = 1, uint32_t room_member_limit = 0) {
    auto s = std::make_unique<lobby::LobbyClient::server>();
    s->ID = lobby::NextServerID();
    s->State = lobby::LobbyClient::server::ACTIVE;
    s->Name = "lobby/localhost";
    s->ClientID = me;
    s->RoomMemberLimit = room_member_limit;
    c_->Servers.push_back(std::move(s));
    c_->State = lobby::IN_LOBBY;
    c_->ClientID = me;
    c_->ConnectedServerID = c_->Servers.back()->ID;
    return c_->Servers.back().get();
  }

  talk_base::Thread worker_, dns_;
  std::unique_ptr<lobby::LobbyClient> c_;
};
