// The lobby screens on a real lobby client record (no network): the lobby login refusals, the
// invitation question arriving on each of the three list screens, the room rows with full rooms,
// and the players list's picks.
#include "frontend/lobby_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/login_screens.h"
#include "frontend/modal_stack.h"
#include "frontend/players_list.h"
#include "frontend/settings_screen.h"
#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend_fixture.h"
#include "lobby_fixture.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_list_bytes.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/input_text.h"
#include "shell/shared_routines.h"

namespace {

using namespace frontend;
using LobbyClient = lobby::LobbyClient;

class LobbyScreensTest : public LobbyClientFixtureT<FrontEndTest> {
 protected:
  std::unique_ptr<async_krb5_wrapper> krb5;
  LobbyClient::server* s = nullptr;

  void SetUp() override {
    LobbyClientFixtureT<FrontEndTest>::SetUp();
    std::filesystem::create_directories(DataPath("player"));
    krb5 = std::make_unique<async_krb5_wrapper>();
    krb5->SetClientDirectory(DataPath("player").c_str(), "Velquist-");
    LoginWrapper = krb5.get();
    ModalStack.clear();
    PoppedYesNoQuestioner = 0;
    ChosenServerID = 0;
    ChooserChosen = 0;
    ChooserIndex = 0;
    LobbySelectedPlayer = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
    Settings.lobby_help_spew = 0;
  }
  void TearDown() override {
    LoginWrapper = nullptr;
    krb5.reset();
    ModalStack.clear();
    PoppedYesNoQuestioner = 0;
    LobbyClientFixtureT<FrontEndTest>::TearDown();
  }
  // The lobby with two rooms; ann (1, us) and bob (2) in "Lobby", the second room nearly full.
  void Lobby(uint32_t member_limit = 5) {
    s = InLobby(1);
    s->RoomMemberLimit = member_limit;
    LobbyClient::client ann = Player(1, "ann"), bob = Player(2, "bob"), cid = Player(3, "cid"),
                        dan = Player(4, "dan"), eve = Player(5, "eve");
    for (LobbyClient::client* p : {&ann, &bob, &cid, &dan, &eve}) p->Flags = 1;
    bob.Stats[6] = 3;
    bob.Stats[13] = 2;
    for (const auto& p : {ann, bob, cid, dan, eve}) s->Clients.push_back(p);
    LobbyClient::room lobby_room, tavern;
    lobby_room.RoomID = 1;
    lobby_room.Name = "Lobby";
    lobby_room.Creator = "admin";
    lobby_room.Description = "The first room.";
    lobby_room.ClientIDs = {1, 2};
    tavern.RoomID = 2;
    tavern.Name = "Tavern";
    tavern.Creator = "cid";
    tavern.ClientIDs = {3, 4, 5, 9};
    s->Rooms = {lobby_room, tavern};
    c_->DefaultRoomID = 1;
    c_->ClientRoomIDs = {1};
    krb5->SetUsername("ann");
  }
};

TEST_F(LobbyScreensTest, LobbyLoginRefusals) {
  struct row {
    int32_t error;
    const char* title;
    uint32_t under;      // the state under the box
    bool keytab_kept;
  } rows[] = {
      {1, "Duplicate Login", MAIN_MENU, true},
      {KRB5_KDC_UNREACH, "Connection Problem", MAIN_MENU, true},
      {KRB5_REALM_CANT_RESOLVE, "Connection Problem", MAIN_MENU, true},
      {KRB5KRB_AP_ERR_TKT_EXPIRED, "Login", ENTER_USERNAME, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.title);
    ModalStack.clear();
    ASSERT_EQ(krb5->CreateKeytab("ann", "a password"), 0);
    const std::string keytab = krb5->KeytabFilename();
    c_->State = lobby::LOGIN_FAILED;
    c_->LoginError = r.error;
    GameState = CHOOSE_LOBBY;
    Tick_CHOOSE_LOBBY(0);
    ASSERT_EQ(ModalStack.size(), 1u);
    EXPECT_EQ(ModalStack[0].Title, r.title);
    EXPECT_EQ(ModalStack[0].SavedGameState, r.under);
    EXPECT_EQ(std::filesystem::exists(keytab), r.keytab_kept);
    EXPECT_EQ(c_->State, lobby::WAITING);
    if (r.under == ENTER_USERNAME) {
      EXPECT_EQ(ModalStack[0].Message, "Lobby login failed, please try again!");
      EXPECT_EQ(TypingString, "ann");
    }
  }
}

TEST_F(LobbyScreensTest, AnInvitationIsAskedOnEachListScreen) {
  struct row {
    void (*tick)(float);
    uint32_t screen;
    uintptr_t questioner;
  } rows[] = {
      {&Tick_IN_LOBBY, IN_LOBBY, PlayersListQuestioner()},
      {&Tick_CHOOSE_ROOM, CHOOSE_ROOM, ChooseRoomQuestioner()},
      {&Tick_LOBBY_ESCAPE_MENU, LOBBY_ESCAPE_MENU, EscapeMenuQuestioner()},
  };
  Lobby();
  for (const row& r : rows) {
    SCOPED_TRACE(r.screen);
    ModalStack.clear();
    c_->State = lobby::INVITED;
    c_->PeerClientID = 2;
    c_->InviteRoomID = 1;
    c_->PeerClientName = "bob";
    LobbyEscapeReturnState = IN_LOBBY;
    GameState = r.screen;
    r.tick(0);
    ASSERT_EQ(ModalStack.size(), 1u);
    EXPECT_EQ(ModalStack[0].Message, "You have been invited to play by\nbob (3,2)\nin room \"Lobby\", accept?");
    EXPECT_EQ(ModalStack[0].Questioner, r.questioner);
    EXPECT_EQ(ModalStack[0].SavedGameState, uint32_t(INVITED));
    // Tick_INVITED takes the answer and knows where a refusal returns.
    bool registered = false;
    for (const invitation_questioner& q : InvitationQuestioners)
      if (q.questioner == r.questioner) registered = q.refusal_state == r.screen;
    EXPECT_TRUE(registered);
  }
}

TEST_F(LobbyScreensTest, RoomRowsAndFullRooms) {
  Lobby(5);  // a room holds at most 4
  struct row {
    uint32_t room;
    const char* text;
    bool full, member, enabled;
    const char* description_end;
  } rows[] = {
      {0, "Lobby\t2", false, true, false, "\nYou are a member of this room and it is your current default."},
      {1, "Tavern\t4 (Full)", true, false, false, "\nThis room is full."},
  };
  for (const row& r : rows) {
    const room_row got = RoomRow(*s, s->Rooms[r.room], 1, 5, 1);
    EXPECT_EQ(got.text, r.text);
    EXPECT_EQ(got.full, r.full);
    EXPECT_EQ(got.member, r.member);
    EXPECT_EQ(got.enabled, r.enabled);
    EXPECT_TRUE(got.description.ends_with(r.description_end)) << got.description;
  }
  // Member id 9 has no record: skipped in the names.
  EXPECT_NE(RoomRow(*s, s->Rooms[1], 1, 5, 1).description.find("Members include: cid, dan, eve\n"),
            std::string::npos);
  s->Rooms[1].ClientIDs.pop_back();
  s->Rooms[1].ClientIDs.push_back(6);
  s->Rooms[1].ClientIDs.resize(3);
  EXPECT_EQ(RoomRow(*s, s->Rooms[1], 1, 5, 1).text, "Tavern\t3");
  EXPECT_TRUE(RoomRow(*s, s->Rooms[1], 1, 5, 1).enabled);

  // Picking the full room does nothing; picking one's own room makes it the default.
  s->Rooms[1].ClientIDs = {3, 4, 5, 6};
  GameState = CHOOSE_ROOM;
  ChooserChosen = 1;
  ChooserIndex = 2;
  Tick_CHOOSE_ROOM(0);
  EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
  EXPECT_EQ(ChooserChosen, 0);
  ChooserChosen = 1;
  ChooserIndex = 1;
  c_->DefaultRoomID = 2;
  s->Rooms[0].ClientIDs = {1, 2};
  Tick_CHOOSE_ROOM(0);
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
  EXPECT_EQ(c_->DefaultRoomID, 1u);
}

TEST_F(LobbyScreensTest, PlayersListPicksAskOnlyForInvitablePlayers) {
  Lobby();
  GameState = IN_LOBBY;
  LobbySortColumn = 0;
  LobbySortReversed = 0;
  Tick_IN_LOBBY(0);  // draws ann, bob
  EXPECT_TRUE(ModalStack.empty());
  // Row 1 is ann, ourselves: nothing.
  ChooserChosen = 1;
  ChooserIndex = 1;
  Tick_IN_LOBBY(0);
  EXPECT_TRUE(ModalStack.empty());
  // While an update is pending nobody can be invited.
  c_->UpdateState = lobby::WAITING_TO_DOWNLOAD;
  ChooserChosen = 1;
  ChooserIndex = 2;
  Tick_IN_LOBBY(0);
  EXPECT_TRUE(ModalStack.empty());
  c_->UpdateState = lobby::NOT_UPDATING;
  ChooserChosen = 1;
  ChooserIndex = 2;
  Tick_IN_LOBBY(0);
  ASSERT_EQ(ModalStack.size(), 1u);
  EXPECT_EQ(ModalStack[0].Message, "Invite bob (3,2) to play?");
  EXPECT_EQ(InviteeClientID, 2u);
  // "Practice" is the row after the players.
  ModalStack.clear();
  GameState = IN_LOBBY;
  ChooserChosen = 1;
  ChooserIndex = 3;
  Tick_IN_LOBBY(0);
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  EXPECT_EQ(PracticeReturnGameState, uint32_t(IN_LOBBY));
}

// What the chooser drew last: the rows as it shows them (its done text replaces the last entry).
std::vector<std::string> DrawnRows;
void RecordDrawnRows(const char*, uint32_t num, const char* const* choices, uint32_t, int32_t) {
  DrawnRows.assign(choices, choices + num);
}

// Going away and coming back reach the others as a change of state with the away text, in one
// update: the players list shows him "Away" and will not invite him, then "In Room" and will. The
// same for a player whom the full list names away when he joins.
TEST_F(LobbyScreensTest, AnAwayPlayerIsShownAwayAndCannotBeInvitedUntilHeIsBack) {
  Lobby();
  LobbySortColumn = 0;
  LobbySortReversed = 0;
  ChooserTrace = &RecordDrawnRows;
  auto bob_row = [&] {
    GameState = IN_LOBBY;
    ModalStack.clear();
    DrawnRows.clear();
    Tick_IN_LOBBY(0);
    const std::string row = DrawnRows.size() > 2 ? DrawnRows[2] : "";
    // A pick of his row asks the question only when he can be invited.
    ChooserChosen = 1;
    ChooserIndex = 2;
    Tick_IN_LOBBY(0);
    const bool asked = !ModalStack.empty() && ModalStack[0].Message.starts_with("Invite bob ");
    ModalStack.clear();
    PoppedYesNoQuestioner = 0;
    return std::make_pair(row, asked);
  };
  const uint32_t UPDATE = lobby::TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET;
  auto lobby_sends = [&](const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(c_->HandleFrame(s, c_->State, bytes));
    ASSERT_EQ(c_->State, lobby::IN_LOBBY);
  };
  EXPECT_EQ(bob_row(), std::make_pair(std::string("bob\tIn Room\t3\t2"), true));
  lobby_sends(player_list_bytes(UPDATE, 2, 2).Change(2, 2, 2, "tea").EndOfUpdates());
  EXPECT_EQ(bob_row(), std::make_pair(std::string("bob\tAway\t3\t2"), false));
  EXPECT_EQ(s->FindClient(2)->AwayText, "tea");
  lobby_sends(player_list_bytes(UPDATE, 2, 2).Change(2, 1, 1).EndOfUpdates());
  EXPECT_EQ(bob_row(), std::make_pair(std::string("bob\tIn Room\t3\t2"), true));
  EXPECT_EQ(s->FindClient(2)->AwayText, "");

  lobby_sends(player_list_bytes(lobby::TYPE_LOBBY_PLAYER_LIST_PACKET, 1, 2)
                  .Player(1, "ann")
                  .Player(2, "bob", 1, "tea")
                  .EndOfList());
  EXPECT_EQ(bob_row(), std::make_pair(std::string("bob\tAway\t0\t0"), false));
  lobby_sends(player_list_bytes(UPDATE, 2, 2).Change(2, 1, 1).EndOfUpdates());
  EXPECT_EQ(bob_row(), std::make_pair(std::string("bob\tIn Room\t0\t0"), true));
  ChooserTrace = nullptr;
}

// The invite question names a player; answered after he left and a newcomer got his id, it
// invites nobody.
TEST_F(LobbyScreensTest, AnInviteQuestionAboutAPlayerWhoLeftInvitesNobodyInHisPlace) {
  Lobby();
  LobbySortColumn = 0;
  LobbySortReversed = 0;
  GameState = IN_LOBBY;
  Tick_IN_LOBBY(0);
  ChooserChosen = 1;
  ChooserIndex = 2;
  Tick_IN_LOBBY(0);
  ASSERT_EQ(ModalStack.size(), 1u);
  ASSERT_EQ(ModalStack[0].Message, "Invite bob (3,2) to play?");
  ModalStack.clear();
  const auto leaves = player_list_bytes(lobby::TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET, 2, 2).Leave(2).EndOfUpdates();
  const auto arrives =
      player_list_bytes(lobby::TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET, 2, 2).Player(2, "zed").EndOfList();
  ASSERT_TRUE(c_->HandleFrame(s, c_->State, leaves));
  ASSERT_TRUE(c_->HandleFrame(s, c_->State, arrives));
  ASSERT_EQ(s->FindClient(2)->Username, "zed");
  GameState = IN_LOBBY;
  PoppedYesNoQuestioner = PlayersListQuestioner();
  PoppedYesNoAnswer = 1;
  Tick_IN_LOBBY(0);
  ASSERT_EQ(ModalStack.size(), 1u);
  EXPECT_EQ(ModalStack[0].Title, "Invite Failed");
  EXPECT_EQ(c_->PeerClientID, 0u) << "invited " << c_->PeerClientName;
  EXPECT_EQ(c_->State, lobby::IN_LOBBY);
}

// Both lists end in a done row ("Practice", "New Account") under their entries: every player and
// every stored account keeps a row of its own above it.
TEST_F(LobbyScreensTest, DoneRowsComeAfterEveryEntry) {
  Lobby();
  ChooserTrace = &RecordDrawnRows;
  LobbySortColumn = 0;
  LobbySortReversed = 0;
  GameState = IN_LOBBY;
  Tick_IN_LOBBY(0);
  ASSERT_EQ(DrawnRows.size(), 4u);
  EXPECT_EQ(DrawnRows[1].substr(0, 4), "ann\t");
  EXPECT_EQ(DrawnRows[2].substr(0, 4), "bob\t");
  EXPECT_EQ(DrawnRows[3], "Practice");

  ASSERT_EQ(krb5->CreateKeytab("ann", "a password"), 0);
  ASSERT_EQ(krb5->CreateKeytab("bob", "another password"), 0);
  DrawnRows.clear();
  GameState = PROMPT_USERNAME_MENU;
  Tick_PROMPT_USERNAME_MENU(0);
  ChooserTrace = nullptr;
  ASSERT_EQ(DrawnRows.size(), 3u);
  EXPECT_EQ(DrawnRows[2], "New Account");
  EXPECT_NE(std::find(DrawnRows.begin(), DrawnRows.end() - 1, "ann"), DrawnRows.end() - 1);
  EXPECT_NE(std::find(DrawnRows.begin(), DrawnRows.end() - 1, "bob"), DrawnRows.end() - 1);
}

// With the auto-accept switch an invitation arriving on any of the list screens is answered at
// once: no question, and the screen moves on to the invitation's state.
// A player at the room chooser who has not joined yet: the lobby's limit from the login marks
// the full room, whose pick joins nothing; another room is joined.
TEST_F(LobbyScreensTest, FullRoomsShowBeforeTheJoin) {
  Lobby(5);
  c_->State = lobby::CHOOSING;
  c_->ClientID = 0;
  c_->DefaultRoomID = 0;
  c_->ClientRoomIDs.clear();
  s->Rooms[0].ClientIDs = {2};
  ChosenServerID = s->ID;
  GameState = CHOOSE_ROOM;
  ChooserTrace = &RecordDrawnRows;
  DrawnRows.clear();
  Tick_CHOOSE_ROOM(0);
  ChooserTrace = nullptr;
  EXPECT_EQ(DrawnRows, (std::vector<std::string>{"Room Name\tMembers", "Lobby\t1", "Tavern\t4 (Full)"}));
  ChooserChosen = 1;
  ChooserIndex = 2;
  Tick_CHOOSE_ROOM(0);
  EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
  EXPECT_EQ(c_->JoinServerID, 0u);
  ChooserChosen = 1;
  ChooserIndex = 1;
  Tick_CHOOSE_ROOM(0);
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
  EXPECT_EQ(c_->JoinServerID, s->ID);
  EXPECT_EQ(c_->DefaultRoomID, 1u);
}

std::vector<std::string> WaitingTexts;
void RecordWaitingText(const char* text, bool) { WaitingTexts.push_back(text); }

// A lobby of the local network is logged in to after its pick, while the room chooser is up: it
// waits for the login, and a refused login is told on the lobby chooser as any other.
TEST_F(LobbyScreensTest, TheRoomChooserWaitsForAPickedLobbysLoginAndPassesOnItsRefusal) {
  Lobby();
  c_->State = lobby::CHOOSING;
  c_->ClientID = 0;
  s->State = LobbyClient::server::LOGGING_IN;
  ChosenServerID = s->ID;
  GameState = CHOOSE_ROOM;
  auto* saved = DrawWaitingText;
  DrawWaitingText = &RecordWaitingText;
  WaitingTexts.clear();
  ChooserTrace = &RecordDrawnRows;
  DrawnRows.clear();
  Tick_CHOOSE_ROOM(0);
  ChooserTrace = nullptr;
  DrawWaitingText = saved;
  EXPECT_EQ(WaitingTexts, std::vector<std::string>{"Connecting to lobby..."});
  EXPECT_TRUE(DrawnRows.empty()) << "rooms shown before the login";
  EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
  EXPECT_TRUE(ModalStack.empty());

  ASSERT_EQ(krb5->CreateKeytab("ann", "a password"), 0);
  c_->State = lobby::LOGIN_FAILED;
  c_->LoginError = 1;
  Tick_CHOOSE_ROOM(0);
  EXPECT_EQ(GameState, uint32_t(CHOOSE_LOBBY));
  Tick_CHOOSE_LOBBY(0);
  ASSERT_EQ(ModalStack.size(), 1u);
  EXPECT_EQ(ModalStack[0].Title, "Duplicate Login");
  EXPECT_EQ(c_->State, lobby::WAITING);
}

TEST_F(LobbyScreensTest, AutoAcceptAnswersAnInvitationOnEachListScreen) {
  Lobby();
  AutoAcceptInvites = true;
  for (void (*tick)(float) : {&Tick_IN_LOBBY, &Tick_CHOOSE_ROOM, &Tick_LOBBY_ESCAPE_MENU}) {
    ModalStack.clear();
    ClearCapturedLog();
    c_->State = lobby::INVITED;
    c_->PeerClientID = 2;
    c_->InviteRoomID = 1;
    c_->PeerClientName = "bob";
    LobbyEscapeReturnState = IN_LOBBY;
    ChosenServerID = 0;
    GameState = IN_LOBBY;
    tick(0);
    EXPECT_EQ(GameState, uint32_t(INVITED));
    EXPECT_TRUE(ModalStack.empty());
    EXPECT_NE(CapturedLog().find("accepting invitation from 2"), std::string::npos) << CapturedLog();
  }
  AutoAcceptInvites = false;
}

// The lobby chooser and the prompts that lead back to it, by the two lobby chooser switches. The
// client knows a local lobby first and the master lobby second.
TEST_F(LobbyScreensTest, LobbyChooserSwitches) {
  const struct {
    bool enabled, hidden;
    const char* taken;      // the lobby taken by the first frame, or null: a list is shown
    const char* question;   // asked on Escape in the room chooser before the lobby is joined
    const char* last_row;   // of the lobby menu
  } rows[] = {
      {false, false, "master", "Quit to Main Menu?", "Quit to Main Menu"},
      {false, true, "local", "Quit to Main Menu?", "Quit to Main Menu"},
      {true, false, nullptr, "Quit to Lobby Chooser?", "Quit to Lobby Chooser"},
      {true, true, "local", "Quit to Main Menu?", "Quit to Main Menu"},
  };
  Lobby();
  auto local = std::make_unique<LobbyClient::server>();
  local->ID = lobby::NextServerID();
  local->State = LobbyClient::server::ACTIVE;
  local->Name = "local";
  LobbyClient::server* master = s;
  master->Name = "master";
  master->IsMaster = true;
  c_->Servers.insert(c_->Servers.begin(), std::move(local));
  const uint32_t local_id = c_->Servers[0]->ID;
  ChooserTrace = &RecordDrawnRows;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.enabled ? "enabled" : "") + (r.hidden ? " hidden" : ""));
    LobbyChooserEnabled = r.enabled;
    LobbyChooserHidden = r.hidden;
    c_->State = lobby::CHOOSING;
    GameState = CHOOSE_LOBBY;
    ChooserChosen = 0;
    ChooserIndex = 0;
    DrawnRows.clear();
    Tick_CHOOSE_LOBBY(0);
    if (r.taken) {
      EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
      EXPECT_EQ(ChosenServerID, std::string(r.taken) == "local" ? local_id : master->ID);
      EXPECT_TRUE(DrawnRows.empty());
    } else {
      EXPECT_EQ(GameState, uint32_t(CHOOSE_LOBBY));
      EXPECT_EQ(DrawnRows, (std::vector<std::string>{"Local local", "Master master"}));
      ChooserChosen = 1;
      ChooserIndex = 1;
      Tick_CHOOSE_LOBBY(0);
      EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
      EXPECT_EQ(ChosenServerID, master->ID);
    }

    ModalStack.clear();
    EscapePressed[0] = 1;
    Tick_CHOOSE_ROOM(0);
    ASSERT_EQ(ModalStack.size(), 1u);
    EXPECT_EQ(ModalStack[0].Message, r.question);
    ModalStack.clear();

    c_->State = lobby::IN_LOBBY;
    GameState = LOBBY_ESCAPE_MENU;
    ChosenServerID = 0;
    DrawnRows.clear();
    Tick_LOBBY_ESCAPE_MENU(0);
    ASSERT_EQ(DrawnRows.size(), 5u);
    EXPECT_EQ(DrawnRows[4], r.last_row);
  }
  ChooserTrace = nullptr;
  LobbyChooserEnabled = LobbyChooserHidden = false;
}

}  // namespace

namespace {

struct connected_chat_lobby : frontend::chat_lobby {
  bool IsConnectedToLobby() override { return true; }
};

TEST_F(LobbyScreensTest, SettingsFromTheLobbyMenuBecomeTheLobbySidePanel) {
  Lobby();
  connected_chat_lobby chat;
  SetChatLobby(&chat);
  Settings.lobby_tiny_fonts = 1;
  Settings.force_old_lobby_layout = 0;
  const uint8_t saved_side = LobbyChatToLeft;
  for (const uint8_t chat_left : {0, 1}) {
    SCOPED_TRACE(int(chat_left));
    LobbyChatToLeft = chat_left;
    LobbyWelcomeHeight = 0;
    LobbyPanelWidth = 0;
    GameState = SETTINGS_MENU;
    SettingsReturnGameState = LOBBY_ESCAPE_MENU;
    Tick_SETTINGS_MENU(0);
    EXPECT_FLOAT_EQ(LobbyPanelWidth, std::min(650.0f, float(WindowWidth) * 0.5f));
    EXPECT_GT(LobbyWelcomeHeight, 0.0f);
    // The panel stands at one edge, the chat beside it.
    const float centre = (LastChooserGeometry.box_left + LastChooserGeometry.box_right) * 0.5f;
    if (chat_left)
      EXPECT_GT(centre, float(WindowWidth) * 0.5f);
    else
      EXPECT_LT(centre, float(WindowWidth) * 0.5f);
  }
  LobbyChatToLeft = saved_side;
  SetChatLobby(nullptr);
  SettingsReturnGameState = MAIN_MENU;
}

}  // namespace
