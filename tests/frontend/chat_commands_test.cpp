// The slash commands: the alias table, and each handler's output with good and bad arguments.
#include "frontend/chat_commands.h"

#include "chat_fixture.h"
#include "frontend/players_list.h"
#include "lobby_fixture.h"

namespace {

using frontend::ChatAliases;
using frontend::ChatCommand;
using frontend::NUM_CHAT_ALIASES;

TEST(ChatAliasTable, FortySixAliasesOverTwentyTwoTypableCommands) {
  // Keyed by the Data of each alias's leaf, so the aliases of one command fold into one entry
  // whose count is the number of its spellings.
  std::map<uint32_t, int> per_command;
  for (uint32_t i = 0; i < NUM_CHAT_ALIASES; ++i) {
    // ASSERT rather than EXPECT, as the next line reads through Leaf.
    ASSERT_NE(ChatAliases()[i].Leaf, nullptr) << ChatAliases()[i].Alias;
    ++per_command[ChatAliases()[i].Leaf->Data];
  }
  EXPECT_EQ(per_command.size(), 22u);  // 25 records, three without an alias
  // Reading with [] inserts a zero entry for a missing id, so the size is compared before these
  // lookups and absence is tested with count() below.
  EXPECT_EQ(per_command[frontend::CHAT_COMMAND_ID_STATS], 5);
  EXPECT_EQ(per_command[frontend::CHAT_COMMAND_ID_ROOMINFO], 4);
  for (uint32_t id :
       {frontend::CHAT_COMMAND_ID_INVITE, frontend::CHAT_COMMAND_ID_IGNORE, frontend::CHAT_COMMAND_ID_UNIGNORE}) {
    EXPECT_EQ(per_command.count(id), 0u);
    // A command without an alias still has its record; it just cannot be typed.
    ASSERT_NE(ChatCommand(id), nullptr);
  }
  EXPECT_STREQ(ChatAliases()[0].Alias, "/say");
  EXPECT_STREQ(ChatAliases()[45].Alias, "/win");
}

TEST_F(ChatTest, SayWhisperReplyRetell) {
  Run("/say hello all");
  // A sent message is recorded as three numbers and the text. /say puts 0 and 1 after the first
  // number; a whisper puts the receiver's client id and 0, as in "3 7 0 psst" for carol.
  EXPECT_EQ(lobby.sent.back(), "1 0 1 hello all");
  EXPECT_EQ(ChatState.Messages.back().Type, 0u);
  Run("/me waves");
  EXPECT_EQ(lobby.sent.back(), "2 0 1 waves");
  // Not a member of Tavern: its letters are refused and the space completes the proposal, Lobby.
  Run("/sr tav nope");
  EXPECT_EQ(lobby.sent.back(), "1 0 1 nope");
  Run("/tell carol psst");
  EXPECT_EQ(lobby.sent.back(), "3 7 0 psst");
  // The whisper leaves its receiver here, which is how /retell, given no name, reaches client 7
  // again.
  EXPECT_EQ(ChatState.LastToClientID, 7u);
  Run("/retell again");
  EXPECT_EQ(lobby.sent.back(), "3 7 0 again");
  // No whisper received: /reply cannot even be completed; the handler refuses as well.
  Open("/reply x");
  EXPECT_EQ(ChatState.TypingStage, 1u);
  // Open left the line half typed, so typing is ended before the handler is called directly.
  EndTyping();
  EXPECT_FALSE(frontend::CommandFunctionReply());
  EXPECT_EQ(Last(), "Can't reply, no whispers received.");
  // An incoming whisper from client 6 gives /reply its target. The reply is itself a whisper, so
  // LastToClientID moves from 7 to 6.
  frontend::AddChatWhisper("hey ann", 6, "bob", true);
  Run("/reply hi bob");
  EXPECT_EQ(lobby.sent.back(), "3 6 0 hi bob");
  EXPECT_EQ(ChatState.LastToClientID, 6u);
}

TEST_F(ChatTest, AwayTimeMutePing) {
  Run("/away gone fishing");
  EXPECT_EQ(lobby.sent.back(), "6 0 0 gone fishing");
  EXPECT_EQ(Last(), "Setting away message.  To clear your away message, use /away by itself.");
  Run("/afk");
  // Clearing still sends a message, with an empty text: the recorded line ends in the separating
  // space.
  EXPECT_EQ(lobby.sent.back(), "6 0 0 ");
  EXPECT_EQ(Last(), "Away message cleared.  To set a message, use: /away message");
  // The echo comes before the handler's output.
  EXPECT_EQ(ChatState.Messages[ChatState.Messages.size() - 2].Text, "/afk");
  EXPECT_EQ(ChatState.Messages[ChatState.Messages.size() - 2].Type, 5u);
  Run("/time");
  EXPECT_EQ(lobby.sent.back(), "7 0 0 ");
  // Only the prefix is compared, since the rest changes with the clock.
  EXPECT_EQ(ChatState.Messages[ChatState.Messages.size() - 1].Text.rfind("local: ", 0), 0u);
  Run("/mute");
  EXPECT_EQ(Last(), "Chat muted.");
  const size_t shown = ChatState.Messages.size();
  // Zeroed so that any change made by the muted line would show. That line is still stored (one
  // message more), but it neither raises Shown nor sounds an alert.
  ChatState.Shown = 0;
  frontend::AddChatSay("quiet", 6, "bob", 1, true);
  EXPECT_EQ(ChatState.Messages.size(), shown + 1);
  EXPECT_EQ(ChatState.Shown, 0);
  EXPECT_EQ(lobby.alerts, 0);
  Run("/mute");
  EXPECT_EQ(Last(), "Chat unmuted.");
  Run("/ping");
  EXPECT_EQ(Last(), "Can't /ping, not connected to peer.");
  lobby.peer = true;
  PingSequence = 4;
  Run("/ping");
  EXPECT_EQ(Last(), "Sending 3 reliable and 3 unreliable /pings starting at sequence number 4...");
  // The count is 3, not 6, though three pings of each kind are announced.
  EXPECT_EQ(PingsRemaining, 3u);
}

TEST_F(ChatTest, LinesAndFade) {
  // The rows run in order on one ChatState: 100 is cut to 40, -3 is raised to 0, 12.7 loses its
  // fraction, and the bare /lines prints the 12 left by the row before. With an argument nothing
  // is printed, so the last message is the echo.
  struct {
    const char* line;
    uint32_t lines;
    std::string last;
  } const lines[] = {
      {"/lines 100", 40, "/lines 100"},   {"/lines -3", 0, "/lines -3"}, {"/lines many", 0, "/lines many"},
      {"/lines 12.7", 12, "/lines 12.7"}, {"/lines", 12, "lines: 12"},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.line);
    Run(c.line);
    EXPECT_EQ(ChatState.Lines, c.lines);
    EXPECT_EQ(Last(), c.last);
  }
  Run("/fade -5 8");
  // The minus sign is dropped: -5 is stored as 5.
  EXPECT_EQ(ChatState.StartFade, 5.0f);
  EXPECT_EQ(ChatState.EndFade, 8.0f);
  // A single time changes nothing; the start stays 5, not 3.
  Run("/fade 3");
  EXPECT_EQ(ChatState.StartFade, 5.0f);
  // The two times in either order; equal ones would divide by zero in the fade.
  Run("/fade 9 4");
  EXPECT_EQ(ChatState.StartFade, 4.0f);
  EXPECT_EQ(ChatState.EndFade, 9.0f);
  Run("/fade 6 6");
  // A refused pair leaves the earlier times standing, which the bare /fade below prints as 4.0 and
  // 9.0.
  EXPECT_EQ(ChatState.EndFade, 9.0f);
  EXPECT_EQ(Last(), "Bad /fade params, the end must come after the start.");
  Run("/fade");
  EXPECT_EQ(Last(), "fade start: 4.0, end: 9.0");
}

struct fake_window : frontend::chat_window_control {
  int x = 10, y = 20, w = 800, h = 600;
  bool max = false, borderless = false;
  void Get(int* ox, int* oy, int* ow, int* oh, bool* m, bool* b) override {
    *ox = x, *oy = y, *ow = w, *oh = h, *m = max, *b = borderless;
  }
  // Stores whatever it is given without limiting it, so any limit the test sees was applied by the
  // command's handler.
  bool Set(int nx, int ny, int nw, int nh, bool m, bool b) override {
    x = nx, y = ny, w = nw, h = nh, max = m, borderless = b;
    return true;
  }
  void Bounds(int* bx, int* by, int* bw, int* bh) override { *bx = 0, *by = 0, *bw = 1920, *bh = 1080; }
};

TEST_F(ChatTest, WinPrintsSetsAndKeepsTheWindowOnTheDisplay) {
  fake_window window;
  frontend::ChatWindowControl = &window;
  Run("/win");
  EXPECT_EQ(Last(), "win: 10 20 800 600 0 0");
  Run("/win 100 100 1280 720 0 1");
  EXPECT_EQ(window.w, 1280);
  EXPECT_EQ(window.h, 720);
  EXPECT_TRUE(window.borderless);
  EXPECT_EQ(window.x, 100);
  Run("/win 1 2 3");
  EXPECT_EQ(Last(),
            "Bad /win params.  Usage /win  [x y w h maximixed borderless] - modify window settings, or print "
            "them on no parms");
  // The handler must bring wild values within reach of the 1920 x 1080 display: width -4 becomes
  // at least 320, height 100000 at most 1080, and for x = -99999 the right edge x + w must still
  // lie beyond 0.
  Run("/win -99999 5 -4 100000 0 0");
  EXPECT_GE(window.w, 320);
  EXPECT_LE(window.h, 1080);
  EXPECT_GT(window.x + window.w, 0);
  // Static because the global pointer outlives this test, while the local window is gone when it
  // returns.
  static frontend::chat_window_control game_window;
  frontend::ChatWindowControl = &game_window;
}

TEST_F(ChatTest, MakeRoomChecksTheQuotedName) {
  // Escaped quotes stay in the name, and outer spaces are trimmed before the length is checked:
  // four runs of ten digits make 40, over the limit of 32. A bracket at either end alone is enough
  // for refusal. The literal with \x81 is split because the b after it would be read as another
  // hex digit.
  struct {
    const char* line;
    std::string result;
  } const cases[] = {
      {"/mr \"Spy \\\"HQ\\\"\"  secret base ", "create [Spy \"HQ\"] [secret base]"},
      {"/makeroom noquotes", "Bad room name, must use \"'s around room name!"},
      {"/makeroom \"open", "Bad room name, must use \"'s around room name!"},
      {"/mr \"  0123456789012345678901234567890123456789  \"",
       "Room name too long!  Maximum length is 32 characters, yours was 40 after cleanup."},
      {"/mr \"<admin\"", "Invalid room name, cannot be surrounded by <>!"},
      {"/mr \"admin>\"", "Invalid room name, cannot be surrounded by <>!"},
      {"/mr \"   \"", "Invalid room name!"},
      {"/mr \"Caf\xE9\" d\xE9j\xE0 vu", "create [Caf\xE9] [d\xE9j\xE0 vu]"},
      {"/mr \"a\x81" "b\"", "Invalid room name!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Emptied for each row, since an empty list is how a refusal is told from a created room; the
    // message is then read from the chat instead.
    lobby.actions.clear();
    Run(c.line);
    EXPECT_EQ(lobby.actions.empty() ? Last() : lobby.actions.back(), c.result);
  }
  lobby.own_rooms = {1, 2, 3};
  Run("/mr \"x\"");
  EXPECT_EQ(Last(), "In too many rooms (3) to make and join another.  Use /leaveroom and then try again.");
}

TEST_F(ChatTest, LeaveJoinAndRoomInfo) {
  Run("/leaveroom");
  EXPECT_EQ(Last(), "Can't leave last room.");
  lobby.own_rooms = {1, 2, 3};
  lobby.actions.clear();
  Run("/lr");
  // The first room is kept, so one always remains. The fake only records the leaving: own_rooms
  // still holds three, which is why the join below is refused.
  EXPECT_EQ(lobby.actions, (std::vector<std::string>{"leave 2", "leave 3"}));
  Run("/jr tav");
  EXPECT_EQ(Last(), "In too many rooms (3) join another.  Use /leaveroom and then try again.");
  Run("/ri tav");
  EXPECT_EQ(Last(), "Room Name: \"Tavern\", Members: 1, Creator: bob, Room Description: ");
  const size_t before = ChatState.Messages.size();
  Run("/rooms");
  // The message at index before is the echo of the command; before + 1 skips it.
  EXPECT_EQ(Texts(before + 1), (std::vector<std::string>{"Room Name: \"Lobby\", Members: 3, Member",
                                                         "Room Name: \"Tavern\", Members: 1"}));
}

TEST_F(ChatTest, HelpAndStats) {
  Run("/help /say");
  EXPECT_EQ(Last(), "Command help: /say str - publicly print \"username says: str\" in current default room");
  size_t before = ChatState.Messages.size();
  Run("/?");
  std::vector<std::string> help = Texts(before + 1);
  // One version line, one line for each of the 22 typable commands, then "Keys:" at index 23 and a
  // line after it.
  ASSERT_EQ(help.size(), 1u + 22u + 2u);
  EXPECT_EQ(help.front(), "Velquist version v0.1.2805.0 Help");
  EXPECT_EQ(help[1], "/say /talk str - publicly print \"username says: str\" in current default room");
  EXPECT_EQ(help[22 + 1], "Keys:");
  frontend::ChatMuted = 1;
  Run("/help");
  EXPECT_EQ(Last(), "Chats muted.");
  frontend::ChatMuted = 0;

  fake_chat_lobby::client_info bob;
  bob.username = "bob";
  bob.state = 1;
  bob.away = "lunch";
  // The pair shown for bob, (3,5), comes from sums: 2 + 1 and 4 + 1.
  bob.data[6] = 2, bob.data[9] = 1, bob.data[10] = 4, bob.data[13] = 1;
  // Seconds: 3725 = 3600 + 2 * 60 + 5, shown below as 1:02:05.
  bob.data[2] = 3725;
  lobby.clients[6] = bob;
  fake_chat_lobby::client_info carol;
  carol.username = "carol";
  carol.state = 3;
  carol.playing_name = "ann";
  lobby.clients[7] = carol;
  lobby.clients[5].username = "ann";
  before = ChatState.Messages.size();
  Run("/stats");
  EXPECT_EQ(Texts(before + 1),
            (std::vector<std::string>{"Online player stats:", "  ann (0,0) - In Lobby ", "  bob (3,5) - Away \"lunch\"",
                                      "  carol (0,0) - Playing ann", "3 players listed."}));
  before = ChatState.Messages.size();
  Run("/stats bob");
  const std::vector<std::string> one = Texts(before + 1);
  ASSERT_GE(one.size(), 5u);
  EXPECT_EQ(one[0], "Stats for bob (3,5) - Away ");
  // The labels hold non-breaking spaces. The literal is broken after \xA0 wherever a digit
  // follows, or the digit would become part of the hex escape.
  EXPECT_EQ(one[4],
            "Game\xA0Time:\xA0"
            "1:02:05, Match\xA0Time:\xA0"
            "0:00:00, Login\xA0Time:\xA0"
            "0:00:00");
  // For a single player the away text comes as the last line, not in the heading as in the list.
  EXPECT_EQ(one.back(), "lunch");
  before = ChatState.Messages.size();
  Run("/played");
  EXPECT_EQ(Texts(before + 1).front(), "Stats for ann (0,0) - In Lobby ");
}

// /stats against the real lobby client: the list comes in the players list's order.
class StatsFromTheLobby : public LobbyClientFixtureT<ChatTest> {
 protected:
  void SetUp() override {
    LobbyClientFixtureT<ChatTest>::SetUp();
    // Takes the fake lobby out after the base set-up, so /stats reads the client filled in below.
    frontend::SetChatLobby(nullptr);
    lobby::LobbyClient::server* s = InLobby(5);
    s->Clients.push_back(Player(5, "ann", 0));
    s->Clients.push_back(Player(6, "bob", 1));
    s->Clients.push_back(Player(7, "carol", 3, 0, "dan", 10));
    s->Clients[0].Stats[6] = 1;  // spy wins: carol 4, ann 1, bob 0
    s->Clients[2].Stats[6] = 4;
    lobby::LobbyClient::room lobby_room;
    lobby_room.RoomID = 1;
    lobby_room.Name = "Lobby";
    lobby_room.ClientIDs = {5, 6, 7};
    s->Rooms.push_back(lobby_room);
    c_->DefaultRoomID = 1;
  }
  // The sort settings are globals that the test changes, so they are put back for the tests that
  // follow.
  void TearDown() override {
    frontend::LobbySortColumn = 1;
    frontend::LobbySortReversed = 0;
    LobbyClientFixtureT<ChatTest>::TearDown();
  }
  std::vector<std::string> StatsNames() {
    const size_t before = ChatState.Messages.size();
    Run("/stats");
    std::vector<std::string> names;
    // Only player rows start with two spaces, which leaves out the heading and the closing count.
    // The name runs to the next space: in "  ann (0,0)" that is index 5, so 5 - 2 = 3 letters are
    // taken. Names here must not contain spaces.
    for (const std::string& line : Texts(before + 1))
      if (line.rfind("  ", 0) == 0) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
  }
};

TEST_F(StatsFromTheLobby, ListFollowsThePlayersListOrder) {
  using names = std::vector<std::string>;
  // The last row orders by spy wins, highest first: 4, 1, 0. It differs from both name orders, so
  // a list that ignored the column would fail.
  const struct {
    uint32_t column;
    uint8_t reversed;
    names expected;
  } rows[] = {
      {0, 0, {"ann", "bob", "carol"}},
      {0, 1, {"carol", "bob", "ann"}},
      {2, 1, {"carol", "ann", "bob"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "column " << r.column << " reversed " << int(r.reversed));
    frontend::LobbySortColumn = r.column;
    frontend::LobbySortReversed = r.reversed;
    EXPECT_EQ(StatsNames(), r.expected);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
