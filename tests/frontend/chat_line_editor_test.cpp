// The chat line editor: scripted key sequences, the stage, line and hint they leave, and the
// re-checks of a half-typed line when the user list changes.
#include "frontend/chat_line_editor.h"

#include "chat_fixture.h"

namespace {

using frontend::KEY_BACKSPACE;
using frontend::KEY_ENTER;
using frontend::KEY_TAB;

// Feeds scripted and random keys to the line editor and checks the stage, the line and the hint
// that result, with Hint turning a null from BuildHint into an empty string. Stage 0 is no open
// line, 1 the command, 2 its parameter, 3 the message and 4 a line ready to run. Several tests
// call Users while a line is open, because a new user list makes the editor check the line again
// and perhaps drop it to an earlier stage. Names and ids come from the fixture: ann is 5 and the
// client itself, bob is 6 and carol is 7.
std::string Hint() {
  const char* h = frontend::BuildHint();
  return h ? h : "";
}

TEST_F(ChatTest, KeySequencesGiveStageLineAndHint) {
  struct {
    const char* name;
    const char* keys;
    std::vector<int> specials;
    uint32_t stage;
    std::string line, hint;
  } const cases[] = {
      {"slash offers the first command",
       "/",
       {},
       1,
       "/",
       "(hit <tab> to cycle, hit <space> to complete, hit <esc> to cancel)"},
      {"say opens the message", "/say ", {}, 3, "", "(type message, hit <esc> to cancel)"},
      {"a typed message", "/say hello", {}, 3, "hello", "(hit <enter> to finish, hit <esc> to cancel)"},
      {"tab follows a single path to the word",
       "/whi",
       {KEY_TAB},
       1,
       "/whisper",
       "(hit <space> to complete, hit <esc> to cancel)"},
      {"whisper goes to the parameter",
       "/whisper ",
       {},
       2,
       "",
       "(hit <tab> to cycle, hit <space> to complete, "
       "hit <esc> to cancel)"},
      {"a name completes into the message", "/whisper b ", {}, 3, "", "(type message, hit <esc> to cancel)"},
      {"reply without a whisper stays",
       "/reply ",
       {},
       1,
       "/reply",
       "(invalid command: requires received whisper, hit <esc> to cancel)"},
      {"unknown characters are swallowed", "/zq", {}, 1, "/", ""},
      {"a command without message is complete", "/mute ", {}, 4, "", "(hit <enter> to finish, hit <esc> to cancel)"},
      {"enter skips an optional parameter",
       "/stats",
       {KEY_ENTER},
       4,
       "",
       "(hit <enter> to finish, hit <esc> to "
       "cancel)"},
      {"backspace at an empty say message returns to the command", "/say ", {KEY_BACKSPACE}, 1, "/say", ""},
      {"backspace at an empty whisper message shows the name", "/whisper bob ", {KEY_BACKSPACE}, 2, "bob", ""},
      {"backspace at the parameter root returns to the command", "/whisper ", {KEY_BACKSPACE}, 1, "/whisper", ""},
      {"enter on a blank say cancels the line", "/say ", {KEY_ENTER}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.keys);
    // Special keys follow after the whole text, so a case cannot mix them into the middle of its
    // characters.
    for (int k : c.specials) Key(k);
    EXPECT_EQ(ChatState.TypingStage, c.stage);
    EXPECT_EQ(TypingString, c.line);
    // An empty expected hint means the hint is not compared, not that it must be empty.
    if (!c.hint.empty()) {
      EXPECT_EQ(Hint(), c.hint);
    }
    // The cases share one fixture, so each has to close its line before the next opens.
    EndTyping();
  }
}

TEST_F(ChatTest, TheOpeningWhisperCommandFollowsThePartners) {
  // What 'i' opens: a received whisper first, then a sent one, else /whisper.
  auto opener = [] {
    // An id of 0 stands for no partner. A received whisper wins over a sent one, which is why the
    // same state gives "/retell " first and "/reply " once bob has written.
    return ChatState.LastFromClientID ? "/reply " : ChatState.LastToClientID ? "/retell " : "/whisper ";
  };
  EXPECT_STREQ(opener(), "/whisper ");
  Run("/whisper carol hi");
  EXPECT_STREQ(opener(), "/retell ");
  frontend::AddChatWhisper("psst", 6, "bob", true);
  EXPECT_STREQ(opener(), "/reply ");
  // A reply takes its target from the last whisper received, so the space leads straight to the
  // message without a name in between.
  Open("/reply ");
  EXPECT_EQ(ChatState.TypingStage, 3u);
}

TEST_F(ChatTest, AWhisperMessageSurvivesARebuildThatDropsToTheParameter) {
  Open("/whisper bob see you");
  ASSERT_EQ(ChatState.TypingStage, 3u);
  // Client 6 is still there under a new name. The line is matched by name and not by id, so "bob"
  // is cut back to "b", the part it shares with "bert".
  Users({{6, "bert"}, {7, "carol"}, {5, "ann"}});
  // Only "b" still matches: back to the parameter, showing it.
  EXPECT_EQ(ChatState.TypingStage, 2u);
  EXPECT_EQ(TypingString, "b");
  EXPECT_EQ(Last(), "Users changed while completing, could not find bob.");
  // The space completes "b" to the one name left under it, and the message typed earlier comes
  // back into the line.
  Keys(" ");
  EXPECT_EQ(ChatState.TypingStage, 3u);
  EXPECT_EQ(TypingString, "see you");
}

TEST_F(ChatTest, ANameThatStillLeadsToAUserIsCompletedAgain) {
  Open("/whisper carol hi");
  // The count shows that a rebuild which finds the name again prints no notice.
  const size_t before = ChatState.Messages.size();
  Users({{6, "bob"}, {7, "carol"}, {5, "ann"}, {8, "dave"}});
  EXPECT_EQ(ChatState.TypingStage, 3u);
  EXPECT_EQ(ChatState.Messages.size(), before);
  Enter();
  EXPECT_EQ(lobby.sent.back(), "3 7 0 hi");
}

TEST_F(ChatTest, TheLastUserLeavingInvalidatesTheLine) {
  Open("/whisper bob hi");
  // Only the client itself remains, and it does not count as a user to whisper to. The command
  // loses its parameter list, so the message is dropped too, unlike when a name merely changes.
  Users({{5, "ann"}});
  EXPECT_EQ(ChatState.TypingStage, 1u);
  EXPECT_EQ(TypingString, "/whisper");
  EXPECT_TRUE(ChatState.Message.empty());
  EXPECT_EQ(Last(), "No more users, /whisper requires users and is now invalid.");

  // /stats with the user left out: stays while users remain, drops when the last one goes.
  Users({{6, "bob"}, {5, "ann"}});
  Open("/stats");
  // The key goes to the editor directly because the fixture's Enter would run the finished command
  // and close the line.
  frontend::HandleTypingKey(KEY_ENTER, false);
  ASSERT_EQ(ChatState.TypingStage, 4u);
  Users({{6, "bob"}, {5, "ann"}, {9, "eve"}});
  EXPECT_EQ(ChatState.TypingStage, 4u);
  Users({});
  EXPECT_EQ(ChatState.TypingStage, 1u);
  EXPECT_EQ(Last(), "No more users, /stats requires users and is now invalid.");
}

TEST_F(ChatTest, AForgottenPartnerInvalidatesAReply) {
  frontend::AddChatWhisper("psst", 6, "bob", true);
  Open("/reply thanks");
  ASSERT_EQ(ChatState.TypingStage, 3u);
  // The reply names nobody in its text, but it depends on client 6; without bob the stored partner
  // is reset to 0 and the command falls back to stage 1.
  Users({{7, "carol"}, {5, "ann"}});
  EXPECT_EQ(ChatState.LastFromClientID, 0u);
  EXPECT_EQ(ChatState.TypingStage, 1u);
  EXPECT_EQ(Last(), "Can't find user, /reply is now invalid.");
}

TEST_F(ChatTest, DuplicateNamesFromTheLobbyDoNotBreakTheTrie) {
  frontend::BeginChatRooms(3);
  frontend::AddChatRoom(1, "Lobby", true);
  frontend::AddChatRoom(2, "Tavern", false);
  frontend::AddChatRoom(3, "tavern", false);
  frontend::FinishChatRooms();
  // Room 1 was added as an own room and "tavern" equals "Tavern" when case is ignored, so of three
  // rooms only room 2 is listed here.
  EXPECT_EQ(frontend::ChatOtherRooms.size(), 1u);
  Run("/joinroom tav");
  EXPECT_EQ(lobby.actions.back(), "join 2");
}

// The slash key opens the line with the first command on offer: the first Tab offers the next,
// even when the lobby's lists changed between the two keys.
TEST_F(ChatTest, TheFirstTabAfterTheSlashKeyOffersTheNextCommand) {
  Open("/");
  frontend::OfferCommands();
  std::vector<std::string> offered;
  // Two candidates are taken before the list change: the one on offer and the one the first Tab
  // should move to.
  frontend::GetCompletionCandidates(frontend::ChatCompletion.CommandState, offered, 2);
  ASSERT_EQ(offered.size(), 2u);
  // The new user list arrives between the two keys and must not put the choice back to the first
  // command.
  Users({{6, "bob"}, {5, "ann"}});
  Key(KEY_TAB);
  // The proposal the chat window draws in grey after the "/".
  std::vector<std::string> now;
  frontend::GetCompletionCandidates(frontend::ChatCompletion.CommandState, now, 1);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0], offered[1]);
  EXPECT_EQ(TypingString, "/");
}

TEST_F(ChatTest, APastedCommandCompletesLikeTypedKeys) {
  Open("/sayroom lob hello there");
  EXPECT_EQ(ChatState.TypingStage, 3u);
  Enter();
  // "lob" is completed to the room Lobby, whose id 1 goes out in the extra field with target 0;
  // the second space belongs to the message.
  EXPECT_EQ(lobby.sent.back(), "1 0 1 hello there");
}

}  // namespace

namespace {

// Random keys and list changes keep the editor's invariants and trip no check.
TEST_F(ChatTest, RandomKeysAndListChangesKeepTheInvariants) {
  const int keys[] = {'/',
                      's',
                      'a',
                      'y',
                      'w',
                      'h',
                      'i',
                      'r',
                      'e',
                      'b',
                      'o',
                      'c',
                      ' ',
                      'x',
                      'l',
                      't',
                      frontend::KEY_TAB,
                      frontend::KEY_BACKSPACE,
                      frontend::KEY_ENTER,
                      frontend::KEY_LEFT,
                      frontend::KEY_RIGHT,
                      frontend::KEY_UP,
                      frontend::KEY_DOWN};
  // The lists cover a client left alone, nobody at all, and "Bob" beside "bobby", where one name
  // is the start of the other when case is ignored.
  const std::vector<std::vector<std::pair<uint32_t, const char*>>> lists = {
      {{6, "bob"}, {7, "carol"}, {5, "ann"}}, {{5, "ann"}}, {{6, "bobby"}, {8, "Bob"}, {5, "ann"}}, {}};
  for (uint32_t start : {12345u, 1u, 777u, 424242u, 99u, 31337u, 2024u, 5u}) {
    SCOPED_TRACE(start);
    uint32_t seed = start;
    // The generator is written out so that a seed gives the same run each time; unsigned overflow
    // wraps by definition, and the result is bits 16 to 30, from 0 to 32767.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 5000; ++i) {
      if (ChatState.TypingStage == 0) Open("");
      const uint32_t r = next();
      if (r % 50 == 0) {
        // About one step in fifty changes the users, whatever stage the line is in.
        Users(lists[next() % lists.size()]);
      } else if (r % 97 == 0) {
        EndTyping();
      } else {
        const int key = keys[next() % (sizeof keys / sizeof keys[0])];
        // Enter goes through the fixture's helper so that complete lines really run their commands
        // during the test.
        if (key == frontend::KEY_ENTER)
          Enter();
        else if (key < 256)
          Keys(std::string(1, char(key)).c_str());
        else
          Key(key);
      }
      const uint32_t stage = ChatState.TypingStage;
      ASSERT_LE(stage, 4u);
      if (stage >= 2) {
        // A parameter or message can only follow a command that has been settled, so from stage 2
        // on the command's own completion must stay COMPLETED.
        ASSERT_EQ(frontend::ChatCompletion.CommandState.State, frontend::completion_state::COMPLETED) << i;
      }
    }
  }
  // Only the look-ups of players the fake lobby does not know may report.
  for (const std::string& raised : TakeAsserts()) EXPECT_NE(raised.find("GetClientInfo"), std::string::npos) << raised;
}

}  // namespace
