// The lobby wrappers with and without a lobby client, the escapes over the in-memory peer link,
// the lobby messages into the chat and boxes, and the update bar's text.
#include "frontend/lobby_wrappers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frontend/chat_window.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/modal_stack.h"
#include "lobby_fixture.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "shell/dispatch.h"

namespace {

using namespace frontend;

// Drives the lobby wrappers in three settings: with no lobby client, with a real client whose
// update state and message queue the tests fill directly, and with two in-memory lobby ends, one
// ours and one the peer's. Queued messages pass through HandleLobbyMessages and are read back from
// ModalStack and a chat trace. The escape tests read the peer's packets by switching the current
// lobby connection to the other end. The wrappers work on globals, so the fixtures unhook what
// they installed, and this first test needs lobby::client to be null.
TEST(LobbyWrappersWithoutClient, AnswerFalseOrDoNothing) {
  ASSERT_EQ(lobby::client, nullptr);
  uint8_t id[16] = {1};
  EXPECT_FALSE(SendPlayIDToLobby(3, id, true));
  EXPECT_FALSE(ConfirmGameIDToLobby(3, id));
  EXPECT_FALSE(IsLobbyNotInGame());
  EXPECT_FALSE(IsLobbyUpdateAvailable());
  EXPECT_FALSE(StartLobbyUpdating());
  EXPECT_FALSE(IsLobbyUpdateFailed());
  EXPECT_FALSE(IsLobbyUpdating());
  // A false answer must leave the caller's buffer as it was.
  char path[8] = "keep";
  EXPECT_FALSE(GetReadyUpdatePath(path, sizeof path));
  EXPECT_STREQ(path, "keep");
  // These three have no answer to check; the test passes if they return without a client.
  SendJournalToLobby(id, "j", 1, "name");
  LobbyReturnToMatch();
  HandleLobbyMessages();
}

class LobbyWrappersTest : public LobbyClientFixture {
 protected:
  std::vector<chat_message> chat;
  // Record is static and has no fixture to write to, so Sink leads it to the running test's chat.
  static std::vector<chat_message>* Sink;
  static void Record(const chat_message& m) { Sink->push_back(m); }

  void SetUp() override {
    LobbyClientFixture::SetUp();
    Sink = &chat;
    ChatMessageTrace = &Record;
    ModalStack.clear();
    GameState = IN_LOBBY;
    GameMode = MODE_NONE;
  }
  void TearDown() override {
    // Unhooked first: Sink points into this fixture, and a line recorded after its end would go to
    // a dead vector.
    ChatMessageTrace = nullptr;
    ModalStack.clear();
    LobbyClientFixture::TearDown();
  }
  // With from 0 and no name, the line comes from the lobby itself; otherwise from is the sending
  // client. The lengths leave out the NUL.
  void Message(uint8_t kind, const char* text, uint32_t from = 0, uint32_t to = 0, const char* name = "") {
    c_->AddLobbyMessage(kind, text, uint32_t(strlen(text)), from, to, name, uint32_t(strlen(name)));
  }
};
std::vector<chat_message>* LobbyWrappersTest::Sink = nullptr;

TEST_F(LobbyWrappersTest, UpdateStatesAsTheMainMenuAndFrameSeeThem) {
  // The answers are not exclusive: a failed update still counts as updating, while one waiting to
  // download is available but not yet updating.
  struct row {
    lobby::update_state state;
    bool available, updating, failed;
    const char* text;
  } rows[] = {
      {lobby::WAITING_TO_DOWNLOAD, true, false, false, "Waiting to download..."},
      {lobby::UPDATE_DOWNLOADING, false, true, false, "Downloading update, 33% complete."},
      {lobby::UPDATE_CHECKING, false, true, false, "Download complete, checking archive."},
      {lobby::UPDATE_READY, false, true, false, "Download complete, update now."},
      {lobby::UPDATE_FAILURE, false, true, true, "Update download failed, choose Try Update Again from Main Menu."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    c_->UpdateState = r.state;
    EXPECT_EQ(IsLobbyUpdateAvailable(), r.available);
    EXPECT_EQ(IsLobbyUpdating(), r.updating);
    EXPECT_EQ(IsLobbyUpdateFailed(), r.failed);
    EXPECT_EQ(LobbyUpdatingText(r.state, 1, 3), r.text);
  }
  c_->UpdateState = lobby::NOT_UPDATING;
  EXPECT_FALSE(IsLobbyUpdateAvailable() || IsLobbyUpdating() || IsLobbyUpdateFailed());
  // The percentage is cut, not rounded: 999 of 1000 is 99.9 and shows as 99, so 100% is not
  // claimed early.
  EXPECT_EQ(LobbyUpdatingText(lobby::UPDATE_DOWNLOADING, 999, 1000), "Downloading update, 99% complete.");
  // A total of 0 must give 0% and not divide by zero.
  EXPECT_EQ(LobbyUpdatingText(lobby::UPDATE_DOWNLOADING, 0, 0), "Downloading update, 0% complete.");
}

TEST_F(LobbyWrappersTest, ReadyUpdatePathIsCopiedOnlyWhenItFitsWhole) {
  c_->UpdateState = lobby::UPDATE_CHECKING;
  c_->UpdateFullPath = "/tmp/update.zip";
  char buffer[260] = "untouched";
  EXPECT_FALSE(GetReadyUpdatePath(buffer, sizeof buffer));
  c_->UpdateState = lobby::UPDATE_READY;
  char small[15] = "untouched";  // one short of the path and its NUL
  // True says that an update is ready, not that the path was copied: 15 characters and the NUL
  // need 16 bytes, so the buffer stays untouched.
  EXPECT_TRUE(GetReadyUpdatePath(small, sizeof small));
  EXPECT_STREQ(small, "untouched");
  EXPECT_TRUE(GetReadyUpdatePath(nullptr, 0));
  EXPECT_TRUE(GetReadyUpdatePath(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "/tmp/update.zip");
}

TEST_F(LobbyWrappersTest, NoticesOfOneFrameShareOneBoxAndLinesGoToTheChat) {
  InLobby();
  // Kind 1 goes to the box, kinds 2 to 6 become chat lines and kind 7 is dropped. The second
  // notice comes after other kinds, yet must join the first one's box.
  Message(1, "Server restarting soon.");
  Message(2, "welcome all", 0, 7);
  Message(3, "psst");
  Message(4, "hi", 9, 7, "bob");
  Message(1, "Really soon.");
  Message(5, "hey you", 9, 0, "bob");
  Message(6, "waves", 9, 7, "bob");
  Message(7, "never shown");
  HandleLobbyMessages();

  ASSERT_EQ(ModalStack.size(), 1u);
  EXPECT_EQ(ModalStack[0].Title, "LOBBY MESSAGE");
  EXPECT_EQ(ModalStack[0].Message, "Server restarting soon.\n\nReally soon.");
  EXPECT_TRUE(c_->LobbyMessages.empty());
  EXPECT_TRUE(c_->LobbyMessageHistory.empty());

  // The five chat lines in queue order. Kinds 2 and 4 give type 0, kinds 3 and 5 type 1, kind 6
  // type 2; the lobby's own lines carry client ~0u and the name "lobby".
  struct line {
    uint32_t type;
    const char* text;
    uint32_t client;
    const char* name;
    uint32_t room;
  } expected[] = {
      {0, "welcome all", ~0u, "lobby", 7}, {1, "psst", ~0u, "lobby", 0}, {0, "hi", 9, "bob", 7},
      {1, "hey you", 9, "bob", 0},         {2, "waves", 9, "bob", 7},
  };
  std::vector<const chat_message*> lines;
  for (const chat_message& m : chat)
    if (m.Type <= 2) lines.push_back(&m);
  // Must stop the test on a mismatch, as the loop below indexes expected by the number of lines.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(lines[i]->Type, expected[i].type);
    EXPECT_EQ(lines[i]->Text, expected[i].text);
    EXPECT_EQ(lines[i]->ClientID, expected[i].client);
    EXPECT_EQ(lines[i]->Username, expected[i].name);
    if (expected[i].type != 1) {
      EXPECT_EQ(lines[i]->RoomID, expected[i].room);
    }
    EXPECT_TRUE(lines[i]->Incoming);
  }
  // Searches the whole trace, including the types filtered out above.
  for (const chat_message& m : chat) EXPECT_EQ(m.Text.find("never shown"), std::string::npos);

  HandleLobbyMessages();  // the queue was emptied: nothing again
  EXPECT_EQ(ModalStack.size(), 1u);
}

// Logs the calls in order; the two wordings of ReturnToLobby make a wrong notify flag show in the
// comparison.
struct recording_match_lobby : match_lobby {
  std::vector<std::string> calls;
  bool HasClient() override { return true; }
  void ReturnToLobby(bool notify) override { calls.push_back(notify ? "return to lobby" : "return quietly"); }
  void Reset() override { calls.push_back("reset"); }
};

class EscapeTest : public VqAssertTest {
 protected:
  // Declared before a and b, which are built from pointers to its ends.
  network::LoopbackWire wire;
  network::LoopbackLobby a{&wire.End(0)}, b{&wire.End(1)};
  recording_match_lobby lobby;

  void SetUp() override {
    VqAssertTest::SetUp();
    SetMatchLobby(&lobby);
    a.state = b.state = network::LOBBY_IN_MATCH;
    network::SetLobbyConnection(&a);
    GameState = MATCH_MENU;
    GameMode = MODE_SPY;
    // Nonzero, so that the escapes' resets to 0 can be seen.
    LobbySelectedPlayer = 5;
    ChosenServerID = 3;
  }
  void TearDown() override {
    network::SetLobbyConnection(nullptr);
    SetMatchLobby(nullptr);
    GameMode = MODE_NONE;
    VqAssertTest::TearDown();
  }
  // What the peer received, one packet per string of bytes.
  std::vector<std::vector<uint8_t>> PeerReceived() {
    // ReceivePacket reads from the current connection, so b takes a's place until the queue is
    // empty. Each call therefore returns only what came since the last one.
    network::SetLobbyConnection(&b);
    std::vector<std::vector<uint8_t>> out;
    uint8_t buffer[64];
    while (unsigned n = network::ReceivePacket(buffer, sizeof buffer)) out.emplace_back(buffer, buffer + n);
    network::SetLobbyConnection(&a);
    return out;
  }
};

TEST_F(EscapeTest, ToTheLobbyTellsThePeerUnlessItKnows) {
  // True means the peer already knows: no packet goes out, but the lobby client is still told.
  EXPECT_TRUE(EscapeToLobby(true));
  EXPECT_TRUE(PeerReceived().empty());
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
  EXPECT_EQ(GameMode, MODE_NONE);
  EXPECT_EQ(LobbySelectedPlayer, 0u);

  GameState = MATCH_MENU;
  EXPECT_TRUE(EscapeToLobby(false));
  EXPECT_EQ(PeerReceived(), (std::vector<std::vector<uint8_t>>{{22}}));
  EXPECT_EQ(lobby.calls, (std::vector<std::string>{"return to lobby", "return to lobby"}));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(EscapeTest, ToTheLobbyChooserResetsTheClient) {
  EXPECT_TRUE(EscapeToLobbyChooser(false));
  // A different byte from the 22 of a return to the lobby, so the peer can tell the two escapes
  // apart.
  EXPECT_EQ(PeerReceived(), (std::vector<std::vector<uint8_t>>{{23}}));
  EXPECT_EQ(GameState, uint32_t(CHOOSE_LOBBY));
  EXPECT_EQ(GameMode, MODE_NONE);
  EXPECT_EQ(ChosenServerID, 0u);
  EXPECT_EQ(lobby.calls, (std::vector<std::string>{"reset"}));
}

TEST_F(EscapeTest, NothingGoesOutWithoutAPeerConnection) {
  // Only our end leaves the match state; both escapes must still succeed, just without a packet.
  a.state = network::LOBBY_IN_LOBBY;
  EXPECT_TRUE(EscapeToLobby(false));
  EXPECT_TRUE(EscapeToLobbyChooser(false));
  a.state = network::LOBBY_IN_MATCH;
  EXPECT_TRUE(PeerReceived().empty());
}

}  // namespace
