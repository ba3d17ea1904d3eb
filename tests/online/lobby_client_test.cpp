// The lobby client's own bookkeeping, without a network: the lists as the lobby's messages change
// them (whole messages or nothing), the status texts, the lobby-message queue, the default room,
// the state reset, the local candidates and the version order.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "match/peer_link.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "online/lobby_client_fixture.h"
#include "online/lobby_client_network.h"
#include "online/lobby_list_bytes.h"
#include "shell/log.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

template <typename T>
std::vector<uint8_t> Bytes(const T& m) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(Encode(m, out));
  return out;
}

player_record Player(uint32_t id, const std::string& name, uint32_t state = 0, uint32_t playing = 0) {
  player_record p;
  p.ID = id;
  p.Username = name;
  p.State = state;
  p.PlayingID = playing;
  if (state == 1) {
    p.Away = true;
    p.AwayText = "brb";
  }
  return p;
}

// The lobby's record listing alice (1) and bob (2).
LobbyClient::server* WithAliceAndBob(LobbyClient::server* s) {
  s->Clients.resize(2);
  s->Clients[0].ID = 1;
  s->Clients[0].Username = "alice";
  s->Clients[1].ID = 2;
  s->Clients[1].Username = "bob";
  return s;
}

class LobbyClientTest : public LobbyClientFixtureBase<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_TRUE(StartClient());
  }
  // In the lobby, its rooms of up to 101 players.
  LobbyClient::server* InLobby(uint32_t me = 1) { return LobbyClientFixtureBase::InLobby(me, 101); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (auto& m : c_->LobbyMessages) out.push_back(m.Text);
    return out;
  }
};

TEST_F(LobbyClientTest, PlayerListsApplyWholeMessagesOnly) {
  LobbyClient::server* s = InLobby(1);
  player_list_message full;
  full.Players = {Player(1, "alice"), Player(2, "bob", 2, 3), Player(3, "carol", 3, 2), Player(4, "dave", 1)};
  full.Players[1].Idle = true;  // idle does not change an inviting player's text
  full.Players[1].IdleTimestamp = 77;
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_PACKET, Bytes(full)));
  ASSERT_EQ(s->Clients.size(), 4u);
  EXPECT_TRUE(c_->PlayersChanged);
  EXPECT_EQ(c_->AllClientUsernames[4], "dave");
  const struct {
    uint32_t id;
    const char* text;
    uint32_t flags;
    const char* playing;
  } expected[] = {{1, "You", 1, ""}, {2, "Inviting", 0, "carol"}, {3, "Playing", 0, "bob"}, {4, "Away", 0, ""}};
  for (auto& e : expected) {
    const LobbyClient::client* c = s->FindClient(e.id);
    ASSERT_NE(c, nullptr) << e.id;
    EXPECT_STREQ(c_->GetPlayerStateText(c), e.text) << e.id;
    EXPECT_EQ(c->Flags, e.flags) << e.id;
    EXPECT_EQ(c->PlayingName, e.playing) << e.id;
  }
  EXPECT_EQ(s->FindClient(4)->AwayText, "brb");

  // Damaged messages change nothing: a cut list, an addition of a player already listed.
  const auto before = s->Clients.size();
  player_list_addition_message more;
  more.Players = {Player(9, "erin")};
  auto cut = Bytes(more);
  cut.pop_back();
  player_list_addition_message again;
  again.Players = {Player(9, "erin"), Player(2, "bob")};
  for (const auto& bad : {cut, Bytes(again)}) {
    c_->PlayersChanged = false;
    EXPECT_FALSE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET, bad));
    EXPECT_EQ(s->Clients.size(), before);
    EXPECT_FALSE(s->FindClient(9));
    EXPECT_FALSE(c_->PlayersChanged);
  }
}

TEST_F(LobbyClientTest, PlayerUpdatesChangeLeaveAndReplaceExitingPlayers) {
  LobbyClient::server* s = InLobby(1);
  player_list_message full;
  full.Players = {Player(1, "alice"), Player(2, "bob"), Player(3, "carol")};
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_PACKET, Bytes(full)));
  s->FindClient(2)->StateTime = 100.0;
  s->FindClient(3)->StateTime = 50.0;
  c_->PlayersChanged = false;

  player_list_update_message u;
  player_update idle;  // idle and nothing else: the state stays
  idle.ID = 1;
  idle.IdleChange = 2;
  idle.IdleTimestamp = 5;
  player_update bob_invites, carol_invited, ghost, away;
  bob_invites.ID = 2;
  bob_invites.StateChange = 3;
  bob_invites.PlayingID = 3;
  carol_invited.ID = 3;
  carol_invited.StateChange = 3;
  carol_invited.PlayingID = 2;
  ghost.ID = 42;  // unknown: skipped, the rest still applies
  ghost.StateChange = 2;
  away.ID = 1;
  away.AwayChange = 2;
  away.AwayText = "tea";
  u.Updates = {idle, bob_invites, carol_invited, ghost, away};
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, Bytes(u)));
  EXPECT_FALSE(c_->PlayersChanged);  // changes alone do not rebuild the chat's names
  const LobbyClient::client* alice = s->FindClient(1);
  EXPECT_EQ(alice->State, 0u);
  EXPECT_EQ(alice->Flags, 1u);
  EXPECT_STREQ(c_->GetPlayerStateText(alice), "Idle");  // idle wins over "You"
  EXPECT_EQ(alice->AwayText, "tea");
  EXPECT_EQ(s->FindClient(2)->PlayingName, "carol");
  EXPECT_EQ(s->FindClient(3)->PlayingName, "bob");
  EXPECT_EQ(s->FindClient(2)->StateTime, s->FindClient(3)->StateTime);  // the pair shares the later time
  EXPECT_EQ(s->FindClient(2)->Flags, 0u);

  player_list_update_message leave;
  player_update gone;
  gone.Op = PLAYER_OP_LEAVE;
  gone.ID = 2;
  leave.Updates = {gone};
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, Bytes(leave)));
  EXPECT_TRUE(c_->PlayersChanged);
  EXPECT_STREQ(c_->GetPlayerStateText(s->FindClient(2)), "Exiting");
  EXPECT_EQ(s->FindClient(3)->PlayingName, "bob");  // still known while exiting

  // Bob back under a new id before his old record went: it is replaced, not doubled.
  player_list_addition_message back;
  back.Players = {Player(7, "bob")};
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET, Bytes(back)));
  EXPECT_EQ(s->Clients.size(), 3u);
  EXPECT_FALSE(s->FindClient(2));
  EXPECT_STREQ(c_->GetPlayerStateText(s->FindClient(7)), "In Room");
  EXPECT_EQ(s->FindClient(3)->PlayingName, "<unknown>");
}

TEST_F(LobbyClientTest, RoomListsKeepOwnRoomsAndTellJoinsAndLeavesOfWatchedRooms) {
  LobbyClient::server* s = InLobby(1);
  player_list_message players;
  players.Players = {Player(1, "alice"), Player(2, "bob"), Player(3, "carol")};
  ASSERT_TRUE(c_->HandlePlayerListPackets(s, TYPE_LOBBY_PLAYER_LIST_PACKET, Bytes(players)));
  room_list_message rooms;
  rooms.MemberLimit = s->RoomMemberLimit;
  rooms.Rooms = {{10, "Lobby", "", "", {1, 2}}, {20, "Den", "carol", "quiet", {3}}};
  ASSERT_TRUE(c_->HandleRoomListPackets(s, TYPE_LOBBY_ROOM_LIST_PACKET, Bytes(rooms)));
  EXPECT_EQ(c_->ClientRoomIDs, std::vector<uint32_t>{10});
  EXPECT_TRUE(c_->RoomsChanged);

  auto update = [&](std::vector<room_update> ops) {
    room_list_update_message m;
    m.MemberLimit = s->RoomMemberLimit;
    m.Updates = std::move(ops);
    return Bytes(m);
  };
  auto op = [](uint32_t kind, uint32_t room, std::vector<uint32_t> ids) {
    room_update u;
    u.Op = kind;
    u.Room.RoomID = room;
    u.Room.ClientIDs = std::move(ids);
    return u;
  };
  // Bob leaves Lobby for Den; carol leaves Den. Only Lobby is watched.
  ASSERT_TRUE(c_->HandleRoomListPackets(
      s, TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET,
      update({op(ROOM_OP_LEAVE, 10, {2}), op(ROOM_OP_JOIN, 20, {2}), op(ROOM_OP_LEAVE, 20, {3})})));
  EXPECT_EQ(Texts(), std::vector<std::string>{"bob left Lobby."});
  EXPECT_EQ(c_->LobbyMessages[0].Kind, 2);
  EXPECT_EQ(c_->LobbyMessages[0].ToID, 10u);
  EXPECT_EQ(s->FindRoom(10)->ClientIDs, std::vector<uint32_t>{1});
  EXPECT_EQ(s->FindRoom(10)->RecentLeavers.size(), 1u);
  EXPECT_EQ(s->FindRoom(20)->ClientIDs, std::vector<uint32_t>{2});

  // Alice joins Den and leaves Lobby: the line about her own leaving still comes (watched before).
  c_->ClearLobbyMessages(false);
  ASSERT_TRUE(c_->HandleRoomListPackets(s, TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET,
                                        update({op(ROOM_OP_JOIN, 20, {1}), op(ROOM_OP_LEAVE, 10, {1}),
                                                op(ROOM_OP_JOIN, 99, {1})})));
  EXPECT_EQ(Texts(), std::vector<std::string>{"alice left Lobby."});
  EXPECT_EQ(c_->ClientRoomIDs, (std::vector<uint32_t>{20, 99}));  // an unknown room still counts for her

  // Den is removed; a member count above the lobby's limit, or no limit at all, changes nothing.
  ASSERT_TRUE(c_->HandleRoomListPackets(s, TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET, update({op(ROOM_OP_DESTROY, 20, {})})));
  EXPECT_FALSE(s->FindRoom(20));
  EXPECT_EQ(c_->ClientRoomIDs, std::vector<uint32_t>{99});
  room_list_message wide = rooms;
  wide.MemberLimit = 200;
  wide.Rooms[0].ClientIDs.assign(150, 1);
  for (uint32_t i = 0; i < 150; ++i) wide.Rooms[0].ClientIDs[i] = i + 1;
  EXPECT_FALSE(c_->HandleRoomListPackets(s, TYPE_LOBBY_ROOM_LIST_PACKET, Bytes(wide)));
  s->RoomMemberLimit = 0;
  EXPECT_FALSE(c_->HandleRoomListPackets(s, TYPE_LOBBY_ROOM_LIST_PACKET, Bytes(rooms)));
  EXPECT_EQ(s->Rooms.size(), 1u);
}

TEST_F(LobbyClientTest, LobbyMessagesDropOwnLinesAndCarryTheDisconnectFlag) {
  InLobby(1);
  lobby_message_list list;
  list.Messages = {{4, 1, 10, "my own line", "alice"},
                   {6, 1, 10, "my own emote", "alice"},
                   {5, 1, 0, "a whisper to myself", "alice"},
                   {4, 2, 10, "bob says hi", "bob"},
                   {0x21, 0, 0, "go away", ""}};
  bool disconnect = false;
  ASSERT_TRUE(c_->HandleLobbyMessage(Bytes(list), &disconnect));
  EXPECT_TRUE(disconnect);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"a whisper to myself", "bob says hi", "go away"}));
  EXPECT_EQ(c_->LobbyMessages[1].Name, "bob");
  EXPECT_EQ(c_->LobbyMessages[2].Kind, 0x21);

  c_->ClearLobbyMessages(true);
  EXPECT_EQ(c_->LobbyMessageHistory.size(), 3u);
  auto cut = Bytes(list);
  cut.resize(cut.size() / 2);
  disconnect = false;
  EXPECT_FALSE(c_->HandleLobbyMessage(cut, &disconnect));
  EXPECT_TRUE(c_->LobbyMessages.empty());
  EXPECT_FALSE(disconnect);
}

TEST_F(LobbyClientTest, DefaultRoomFollowsJoinsAndLeaves) {
  LobbyClient::server* s = InLobby(1);
  s->Rooms = {{10, "A", "", "", {1}, {}}, {20, "B", "", "", {1}, {}}};
  c_->ClientRoomIDs = {10, 20};
  c_->DefaultRoomID = 10;
  c_->LeaveRoom(10);
  EXPECT_EQ(c_->DefaultRoomID, 20u);
  EXPECT_EQ(c_->ClientRoomIDs, std::vector<uint32_t>{20});
  c_->LeaveRoom(20);  // the only room stays the default until the lobby's update
  EXPECT_EQ(c_->DefaultRoomID, 20u);

  c_->JoinRoom(30, 30);  // same room twice: ignored
  EXPECT_EQ(c_->DefaultRoomID, 20u);
  EXPECT_FALSE(c_->JoinRoomPending);
  c_->JoinRoom(30, 20);
  EXPECT_EQ(c_->DefaultRoomID, 30u);
  EXPECT_TRUE(c_->JoinRoomPending);
}

TEST_F(LobbyClientTest, TabCyclesTheCurrentRoomThroughOwnRoomsWithWrapAround) {
  LobbyClientConnection connection(c_.get());
  network::SetLobbyConnection(&connection);
  InLobby(1);
  struct step {
    std::vector<uint32_t> rooms;
    uint32_t current;
    bool forward;
    uint32_t expected;
    bool changed;
  } steps[] = {
      {{10, 20, 30}, 10, true, 20, true},   {{10, 20, 30}, 30, true, 10, true},
      {{10, 20, 30}, 10, false, 30, true},  {{10, 20, 30}, 20, false, 10, true},
      {{10}, 10, true, 10, false},          {{10}, 10, false, 10, false},
      {{10, 20, 30}, 99, true, 20, true},   {{10, 20, 30}, 99, false, 30, true},
      {{10, 20, 30}, 0, true, 20, true},
  };
  for (const step& t : steps) {
    c_->ClientRoomIDs = t.rooms;
    c_->DefaultRoomID = t.current;
    EXPECT_EQ(network::CycleCurrentRoom(t.forward), t.changed) << t.current << (t.forward ? " forward" : " back");
    EXPECT_EQ(c_->DefaultRoomID, t.expected) << t.current << (t.forward ? " forward" : " back");
  }

  // Outside the lobby, or with other than one active lobby, the room stays.
  c_->ClientRoomIDs = {10, 20};
  c_->DefaultRoomID = 10;
  c_->State = CONNECTED;
  EXPECT_FALSE(network::CycleCurrentRoom(true));
  c_->State = IN_MATCH;
  c_->Servers[0]->State = LobbyClient::server::CONNECTING;
  EXPECT_FALSE(network::CycleCurrentRoom(true));
  c_->Servers[0]->State = LobbyClient::server::ACTIVE;
  EXPECT_TRUE(network::CycleCurrentRoom(true));  // a match in progress still has its rooms
  EXPECT_EQ(c_->DefaultRoomID, 20u);
  network::SetLobbyConnection(nullptr);
  EXPECT_FALSE(network::CycleCurrentRoom(true));
}

TEST_F(LobbyClientTest, SetStateResetsEverythingAndTwoLobbiesBlockEveryOperation) {
  LobbyClient::server* s = InLobby(1);
  c_->AddLobbyMessage(3, "kept", 0xFFFFFFFFu, 0, 0, nullptr, 0);
  c_->State = CHOOSING;
  ClearCapturedLog();
  c_->SetState(CHOOSING);  // the same state: no log line, messages stay, all else goes
  EXPECT_EQ(CapturedLog().find("switching"), std::string::npos);
  EXPECT_EQ(c_->LobbyMessages.size(), 1u);
  EXPECT_TRUE(c_->Servers.empty());
  EXPECT_EQ(c_->ClientID, 0u);
  EXPECT_TRUE(c_->RoomsChanged);

  s = InLobby(1);
  auto second = std::make_unique<LobbyClient::server>();
  second->ID = NextServerID();
  second->State = LobbyClient::server::ACTIVE;
  second->Name = "lobby/other";
  c_->Servers.push_back(std::move(second));
  s->Clients.emplace_back();
  s->Clients.back().ID = 2;
  EXPECT_EQ(c_->FindServer(0), nullptr);
  EXPECT_EQ(c_->GetRoomMemberLimit(), 0u);
  EXPECT_FALSE(c_->GetSessionID(nullptr));
  EXPECT_FALSE(c_->Invite(2, 10));
  EXPECT_EQ(c_->State, IN_LOBBY);
  c_->Servers[0]->IsMaster = true;
  std::vector<available_server> listed;
  c_->GetAvailableServers(listed);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Label, "Master lobby/localhost");
  EXPECT_EQ(listed[1].Label, "Local lobby/other");
}

TEST_F(LobbyClientTest, NewerCandidateGenerationsReplaceOlderOnesAndNoCredentialIsLogged) {
  ClearCapturedLog();
  auto add = [&](uint32_t generation, const char* address) {
    c_->OnLocalCandidate(nullptr, "VelquistP2P", "udp", address, 5000, 1.0f, "ufragXY", "s3cretPassw0rd", "local",
                         "eth0", generation);
  };
  add(0, "10.0.0.1");
  add(0, "10.0.0.2");
  add(1, "10.0.0.3");  // newer: the two older go
  add(0, "10.0.0.4");  // older: kept after the newer one
  ASSERT_EQ(c_->LocalCandidates.size(), 2u);
  EXPECT_EQ(c_->LocalCandidates[0].Generation, 1u);
  EXPECT_NE(c_->LocalCandidates[0].Text.find("10.0.0.3"), std::string::npos);
  EXPECT_NE(c_->LocalCandidates[1].Text.find("10.0.0.4"), std::string::npos);
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("generated local candidate"), std::string::npos);
  EXPECT_EQ(log.find("s3cretPassw0rd"), std::string::npos);
  EXPECT_EQ(log.find("ufragXY"), std::string::npos);
  EXPECT_EQ(RedactCandidateText("VelquistP2P udp 1.2.3.4 5 1.000000 user pass local eth0 0"),
            "VelquistP2P udp 1.2.3.4 5 1.000000 * * local eth0 0");
}

TEST(LobbyClientVersions, ComparePartByPartFromTheFirst) {
  const struct {
    uint16_t a[4], b[4];
    int result;
  } rows[] = {{{0, 1, 2805, 0}, {0, 1, 2805, 0}, 0},
              {{0, 1, 2805, 1}, {0, 1, 2805, 0}, 1},
              {{0, 1, 2805, 0}, {0, 1, 2805, 1}, -1},
              {{1, 0, 0, 0}, {0, 9, 9999, 9}, 1},
              {{0, 2, 0, 0}, {0, 10, 0, 0}, -1}};
  for (auto& r : rows)
    EXPECT_EQ(CompareVersions(r.a[0], r.a[1], r.a[2], r.a[3], r.b[0], r.b[1], r.b[2], r.b[3]), r.result);
}

}  // namespace

namespace {

// Which lobby message each state takes, row by row: every type below 38 is either accepted or
// logged and dropped.
TEST(LobbyClientDispatch, EachStateTakesItsMessageTypes) {
  const std::vector<uint32_t> lobby_common = {8, 9, 11, 22, 28, 34, 35, 36};
  auto with = [&](std::vector<uint32_t> extra) {
    extra.insert(extra.end(), lobby_common.begin(), lobby_common.end());
    std::sort(extra.begin(), extra.end());
    return extra;
  };
  const struct {
    lobby_state state;
    std::vector<uint32_t> types;
  } rows[] = {
      {WAITING, {}},
      {DISCONNECTED, {}},
      {LOGIN_FAILED, {}},
      {CHOOSING, with({})},
      {CONNECTED, with({6})},
      {IN_LOBBY, with({14, 31, 37})},
      {INVITING, with({14, 15, 31, 37})},
      {INVITED, with({14, 15, 31, 37})},
      {CONNECTING_MATCH, with({14, 15, 17, 25, 31, 37})},
      {IN_MATCH, with({14, 15, 17, 19, 31, 37})},
      {IN_GAME, with({14, 15, 17, 19, 21, 31, 37})},
  };
  for (const auto& r : rows) {
    std::vector<uint32_t> accepted;
    for (uint32_t type = 0; type < LOBBY_TYPE_LIMIT; ++type)
      if (AcceptsMessage(r.state, type)) accepted.push_back(type);
    EXPECT_EQ(accepted, r.types) << LobbyStateText(r.state);
  }
}

}  // namespace

namespace {

TEST_F(VqTest, LobbyClientStartsAsTheMatchsLobbyConnectionAndStops) {
  ASSERT_TRUE(StartLobbyClient());
  ASSERT_NE(lobby::client, nullptr);
  EXPECT_EQ(lobby::client->State, WAITING);
  EXPECT_EQ(lobby::client->Version, (std::array<uint16_t, 4>{0, 1, 2805, 0}));
  EXPECT_EQ(network::GetConnectionState(), 0);  // not logged in
  network_Tick(0.016f);                         // runs the client's frame
  EXPECT_EQ(lobby::client->State, WAITING);     // no discovery before the player asks for it
  StopLobbyClient();
  EXPECT_EQ(lobby::client, nullptr);
  EXPECT_EQ(network::GetConnectionState(), 0);
  StopLobbyClient();
}

}  // namespace

namespace {

// The lobby's match messages in the states that take them, as the dispatch hands them over.
class LobbyClientMatchTest : public LobbyClientTest {
 public:
  template <typename T>
  bool Frame(const T& m) {
    return c_->HandleFrame(c_->Servers[0].get(), c_->State, Bytes(m));
  }
  id16 Id(uint8_t b) {
    id16 id{};
    id.fill(b);
    return id;
  }
};

TEST_F(LobbyClientMatchTest, GameIdsGameOverAndTheInMatchConfirmation) {
  InLobby(1);
  c_->State = CONNECTING_MATCH;
  c_->MatchID = Id(7);
  c_->PeerClientID = 2;
  // Not authenticated yet, or another match: refused, back to the lobby.
  c_->p2pauthn_state = CLIENT_WAIT_AP_REP;
  Frame(in_match_confirmed_message{Id(7)});
  EXPECT_EQ(c_->State, IN_LOBBY);
  c_->State = CONNECTING_MATCH;
  c_->MatchID = Id(7);
  c_->p2pauthn_state = AUTHN;
  Frame(in_match_confirmed_message{Id(8)});
  EXPECT_EQ(c_->State, IN_LOBBY);
  c_->State = CONNECTING_MATCH;
  c_->MatchID = Id(7);
  c_->p2pauthn_state = AUTHN;
  Frame(in_match_confirmed_message{Id(7)});
  EXPECT_EQ(c_->State, IN_MATCH);

  Frame(game_id_message{0x0101, Id(1), 1});
  EXPECT_EQ(c_->State, IN_GAME);
  uint8_t game[16], spy = 9;
  ASSERT_TRUE(c_->GetGameID(0x0101, game, &spy, false));
  EXPECT_EQ(game[0], 1);
  EXPECT_EQ(spy, 1);                            // our own client id is the spy
  Frame(game_id_message{0x0101, Id(2), 2});     // announced again: replaces
  ASSERT_TRUE(c_->GetGameID(0x0101, game, &spy, false));
  EXPECT_EQ(game[0], 2);
  EXPECT_EQ(spy, 0);
  EXPECT_TRUE(c_->ConfirmGameID(0x0101, game));
  game[0] = 3;
  EXPECT_FALSE(c_->ConfirmGameID(0x0101, game));

  Frame(game_over_message{0x0101, Id(2)});
  EXPECT_EQ(c_->State, IN_MATCH);
  c_->State = IN_GAME;
  Frame(game_over_message{0x0202, Id(2)});  // a play never announced
  EXPECT_EQ(c_->State, CHOOSING);
}

TEST_F(LobbyClientMatchTest, InvitationAndPlayMessagesThatDoNotFitSendTheClientBack) {
  const struct {
    const char* what;
    lobby_state state;
    std::function<bool(LobbyClientMatchTest&)> frame;
    lobby_state after;
    bool reading_goes_on;
  } rows[] = {
      {"a withdrawn invitation in the lobby", IN_LOBBY, [](auto& t) { return t.Frame(invitation_message{}); },
       IN_LOBBY, true},
      // What follows the invitation (its withdrawal may come in the same read) is judged in the
      // new state, not taken for a stray withdrawal in the lobby.
      {"an invitation in the lobby", IN_LOBBY,
       [](auto& t) { return t.Frame(invitation_message{2, 10, 5, {1, 2, 3}}); }, INVITED, false},
      {"the invitation withdrawn", INVITED, [](auto& t) { return t.Frame(invitation_message{}); }, IN_LOBBY,
       false},
      {"an invitation from a stranger", IN_LOBBY,
       [](auto& t) { return t.Frame(invitation_message{42, 10, 5, {1, 2, 3}}); }, CHOOSING, false},
      {"our invitation declined", INVITING, [](auto& t) { return t.Frame(invitation_message{}); }, IN_LOBBY, false},
      {"an invitation from a third player while inviting", INVITING,
       [](auto& t) { return t.Frame(invitation_message{3, 10, 5, {1, 2, 3}}); }, IN_LOBBY, false},
      {"play with another player while inviting", INVITING,
       [&](auto& t) { return t.Frame(play_message{3, 9, t.Id(4)}); }, IN_LOBBY, false},
      {"play refused while invited", INVITED, [](auto& t) { return t.Frame(play_message{}); }, IN_LOBBY, false},
      {"play while invited", INVITED, [&](auto& t) { return t.Frame(play_message{2, 9, t.Id(4)}); },
       CONNECTING_MATCH, false},
      {"play while inviting", INVITING, [&](auto& t) { return t.Frame(play_message{2, 9, t.Id(4)}); },
       CONNECTING_MATCH, false},
      {"the peer leaves the match", IN_MATCH, [](auto& t) { return t.Frame(invitation_message{}); }, IN_LOBBY, false},
  };
  for (const auto& r : rows) {
    if (c_->Servers.empty()) WithAliceAndBob(InLobby(1));
    c_->State = r.state;
    c_->PeerClientID = r.state == IN_LOBBY ? 0 : 2;
    c_->PeerClientName = "bob";
    c_->p2pauthn_state = WAITING_AUTHN;
    EXPECT_EQ(r.frame(*this), r.reading_goes_on) << r.what;
    EXPECT_EQ(c_->State, r.after) << r.what;
    if (r.after == CONNECTING_MATCH) {
      EXPECT_EQ(c_->MatchID, Id(4)) << r.what;
    }
  }
}

// The lobby may give the id of a player who has just left to a newcomer while the client still
// keeps the leaver's record (it does for 2 s). At the room chooser and in the lobby alike the
// newcomer takes that record over; the client stays, and what the lobby then says of the id is the
// newcomer's, never the leaver's.
TEST_F(LobbyClientMatchTest, ANewcomerWithTheIdOfALeaverTakesOverHisRecord) {
  for (const lobby_state state : {CHOOSING, IN_LOBBY, INVITING}) {
    SCOPED_TRACE(LobbyStateText(state));
    c_->SetState(CHOOSING);
    LobbyClient::server* s = InLobby(1);
    c_->State = state;
    if (state == CHOOSING) c_->ClientID = 0;
    auto frame = [&](const std::vector<uint8_t>& bytes) { return c_->HandleFrame(s, c_->State, bytes); };
    ASSERT_TRUE(frame(player_list_bytes(TYPE_LOBBY_PLAYER_LIST_PACKET, 1, 6)
                          .Player(1, "alice")
                          .Player(2, "bob")
                          .Player(3, "carol")
                          .Player(5, "erin")
                          .Player(6, "frank")
                          .EndOfList()));
    if (state == INVITING) {
      c_->PeerClientID = 6;  // we invited frank
      c_->PeerClientName = "frank";
    }
    ASSERT_TRUE(frame(player_list_bytes(TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, 2, 6)
                          .Leave(2)
                          .Leave(5)
                          .Leave(6)
                          .EndOfUpdates()));
    ClearCapturedLog();
    // dave gets frank's id; erin, back at once, gets bob's: her own earlier record goes too.
    EXPECT_TRUE(frame(player_list_bytes(TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET, 2, 6)
                          .Player(6, "dave")
                          .Player(2, "erin")
                          .EndOfList()));
    ASSERT_EQ(c_->State, state) << CapturedLog();
    ASSERT_EQ(c_->Servers.size(), 1u);
    std::vector<std::pair<uint32_t, std::string>> records;
    for (const auto& p : s->Clients) records.emplace_back(p.ID, p.Username);
    std::sort(records.begin(), records.end());
    EXPECT_EQ(records, (std::vector<std::pair<uint32_t, std::string>>{{1, "alice"}, {2, "erin"}, {3, "carol"},
                                                                      {6, "dave"}}));
    EXPECT_STREQ(c_->GetPlayerStateText(s->FindClient(6)), "In Room");
    EXPECT_EQ(s->FindClient(6)->Flags, 1u);
    EXPECT_EQ(c_->AllClientUsernames[6], "dave");
    EXPECT_NE(CapturedLog().find("LobbyClient client 6 \"dave\" takes the place of exiting \"frank\""),
              std::string::npos);

    // dave invites us. In the lobby the question names dave; while we wait for frank's answer it
    // is not frank's invitation crossing ours.
    if (state == CHOOSING) continue;
    c_->p2pauthn_state = WAITING_AUTHN;
    frame([] {
      arithmetic_encoder e;
      e.encode(2, 3);
      e.encode(14, 1009);
      e.encode(TYPE_LOBBY_INVITATION_PACKET, 101);
      e.encode_bits(6, 32);           // inviter
      e.encode_bits(1, 32);           // room
      e.encode_bits(0x1234, 32);      // cookie
      e.encode(3, KRBTGT_LIMIT);      // his ticket
      const uint8_t ticket[3] = {1, 2, 3};
      e.encode_bytes(ticket, 3);
      const uint8_t* p = nullptr;
      const uint32_t n = e.get_bytes(&p);
      return std::vector<uint8_t>(p, p + n);
    }());
    if (state == IN_LOBBY) {
      EXPECT_EQ(c_->State, INVITED);
      EXPECT_EQ(c_->PeerClientID, 6u);
      EXPECT_EQ(c_->PeerClientName, "dave");
    } else {
      EXPECT_EQ(c_->State, IN_LOBBY) << "dave's invitation taken for frank's";
    }
  }
}

}  // namespace

namespace {
std::vector<std::string> Uploads;
bool RecordUpload(const char* url, const char* log_file) {
  Uploads.push_back(std::string(url) + " " + log_file);
  return true;
}
}  // namespace

TEST_F(LobbyClientTest, ACrashDumpAddressStartsTheUploadsOnce) {
  const auto saved = lobby::RequestCrashUpload;
  const std::string saved_log = LogOutputFilename;
  lobby::RequestCrashUpload = &RecordUpload;
  LogOutputFilename = "/tmp/velquist.log";
  Uploads.clear();
  struct {
    bool have;
    const char* url;
    size_t uploads;
  } const cases[] = {{false, "https://crash.example/up", 0}, {true, "", 0}, {true, "https://crash.example/up", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Uploads.clear();
    c_->HaveCrashdumpURL = c.have;
    c_->CrashdumpURL = c.url;
    lobby::StartPendingCrashUploads(*c_);
    lobby::StartPendingCrashUploads(*c_);
    EXPECT_EQ(Uploads.size(), c.uploads) << "once per announced address";
    EXPECT_FALSE(c_->HaveCrashdumpURL);
  }
  EXPECT_EQ(Uploads.back(), "https://crash.example/up /tmp/velquist.log");
  lobby::RequestCrashUpload = saved;
  LogOutputFilename = saved_log;
}

namespace {

// A logged-in lobby session without a KDC: the client's context and the lobby's, as a login
// leaves them (one random key as the subkey both ways, sequence numbers from 0). The lobby side
// seals candidates as the lobby does; the frames go to the client's dispatch in a chosen state.
class LobbyClientSealedTest : public LobbyClientFixtureBase<VqAssertTest> {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    krb5_ = std::make_unique<async_krb5_wrapper>();
    ASSERT_TRUE(StartClient(krb5_.get()));
    krb5_context ctx = krb5_->context();
    LobbyClient::server* s = WithAliceAndBob(InLobby(1));
    s->krb5_ctx = ctx;
    ASSERT_EQ(krb5_->CreateClientAuthContext(&s->auth_con), 0);
    ASSERT_EQ(krb5_->CreateServerAuthContext(&lobby_), 0);
    krb5_keyblock block;
    ASSERT_EQ(krb5_c_make_random_key(ctx, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &block), 0);
    krb5_key key = nullptr;
    ASSERT_EQ(krb5_k_create_key(ctx, &block, &key), 0);
    krb5_free_keyblock_contents(ctx, &block);
    for (krb5_auth_context ac : {s->auth_con, lobby_}) {
      EXPECT_EQ(krb5_auth_con_setsendsubkey_k(ctx, ac, key), 0);
      EXPECT_EQ(krb5_auth_con_setrecvsubkey_k(ctx, ac, key), 0);
    }
    krb5_k_free_key(ctx, key);
    s_ = s;
  }
  void TearDown() override {
    c_.reset();
    if (lobby_) krb5_auth_con_free(krb5_->context(), lobby_);
    krb5_.reset();
    LobbyClientFixtureBase::TearDown();
  }

  // The next candidate message of the lobby's, its text sealed with the session.
  std::vector<uint8_t> Sealed(const std::string& text) {
    std::string copy = text;
    krb5_data in{KV5M_DATA, unsigned(copy.size()), copy.data()}, sealed{};
    EXPECT_EQ(krb5_mk_priv(krb5_->context(), lobby_, &in, &sealed, nullptr), 0);
    candidate_message m;
    m.SealedCandidate.assign(sealed.data, sealed.data + sealed.length);
    krb5_free_data_contents(krb5_->context(), &sealed);
    return Bytes(m);
  }
  // The frame handled in `state`, as the dispatch hands it over; whether reading goes on.
  bool Frame(lobby_state state, const std::vector<uint8_t>& bytes) {
    c_->State = state;
    if (state >= INVITING) {
      c_->PeerClientID = 2;
      c_->PeerClientName = "bob";
    }
    return c_->HandleFrame(s_, state, bytes);
  }
  static bool Has(const std::string& text) { return CapturedLog().find(text) != std::string::npos; }

  std::unique_ptr<async_krb5_wrapper> krb5_;
  LobbyClient::server* s_ = nullptr;
  krb5_auth_context lobby_ = nullptr;
};

const char* const kCandidate = "VelquistP2P udp 127.0.0.1 40001 1.000000 abcd 0123456789abcdefghijkl local 1 0";

// The lobby seals a candidate for each side as it starts a match; one side may have left the
// set-up by then (it took its invitation back as the other accepted), or be anywhere else. Each
// sealed message is opened where it arrives, so the next match's candidates still open in order.
TEST_F(LobbyClientSealedTest, ACandidateIsOpenedInEveryStateAndTheNextMatchStillOpensItsOwn) {
  for (const lobby_state state : {CHOOSING, CONNECTED, IN_LOBBY, INVITING, INVITED, IN_MATCH, IN_GAME}) {
    SCOPED_TRACE(LobbyStateText(state));
    ClearCapturedLog();
    const std::vector<uint8_t> bytes = Sealed(kCandidate);
    EXPECT_TRUE(Frame(state, bytes));
    EXPECT_EQ(c_->State, state);
    const bool dropped =
        Has("opened " + std::to_string(bytes.size()) + " byte candidate in " + LobbyStateText(state) + ", dropped");
    EXPECT_EQ(dropped, !AcceptsMessage(state, TYPE_LOBBY_CANDIDATE_PACKET)) << CapturedLog();
    EXPECT_FALSE(Has("couldn't open") || Has("could not open")) << CapturedLog();
  }
  ClearCapturedLog();
  c_->MatchID.fill(4);
  EXPECT_TRUE(Frame(CONNECTING_MATCH, Sealed(kCandidate)));
  EXPECT_EQ(c_->State, CONNECTING_MATCH);
  EXPECT_TRUE(c_->LobbyMessages.empty());
  EXPECT_FALSE(Has("left out")) << "the sequence parted: " << CapturedLog();
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A candidate that does not open cannot connect the match: the set-up is given up at once, with
// the reason for the player; once the link is up, or outside a match, it is only dropped. None is
// a fault of the program.
TEST_F(LobbyClientSealedTest, ACandidateThatDoesNotOpenGivesTheSetUpUpAndIsDroppedElsewhere) {
  auto forged = [] {
    candidate_message m;
    m.SealedCandidate.assign(120, 0x5a);
    return Bytes(m);
  };
  const struct {
    lobby_state state;
    bool reading_goes_on;
    lobby_state after;
    const char* message;
  } rows[] = {
      {IN_LOBBY, true, IN_LOBBY, nullptr},
      {CONNECTING_MATCH, false, IN_LOBBY, "Problem connecting to bob."},
      {IN_MATCH, true, IN_MATCH, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(LobbyStateText(r.state));
    c_->ClearLobbyMessages(false);
    EXPECT_EQ(Frame(r.state, forged()), r.reading_goes_on);
    EXPECT_EQ(c_->State, r.after);
    EXPECT_EQ(c_->LobbyMessages.size(), r.message ? 1u : 0u);
    if (r.message && !c_->LobbyMessages.empty()) {
      EXPECT_EQ(c_->LobbyMessages[0].Text, r.message);
    }
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
}

// A lobby that seals a message and then leaves it out (one it finds too long to send) parts its
// sequence from ours. What it seals later is still the session's and is taken, in rising order;
// one from before what was taken, or taken twice, never is.
TEST_F(LobbyClientSealedTest, SealedMessagesTheLobbyLeftOutAreSkippedAndNoneIsTakenTwice) {
  std::vector<std::vector<uint8_t>> sealed;
  for (int i = 0; i < 5; ++i) sealed.push_back(Sealed(kCandidate));
  const struct {
    size_t which;
    bool opens;
  } arrivals[] = {{0, true}, {2, true}, {1, false}, {2, false}, {4, true}, {3, false}};
  for (const auto& a : arrivals) {
    SCOPED_TRACE(a.which);
    ClearCapturedLog();
    EXPECT_TRUE(Frame(IN_MATCH, sealed[a.which]));
    EXPECT_EQ(Has("comes before"), !a.opens) << CapturedLog();
    EXPECT_EQ(Has("couldn't open") || Has("could not open"), false) << CapturedLog();
  }
  EXPECT_EQ(c_->State, IN_MATCH);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
