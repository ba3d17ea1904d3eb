// The chat line editor: scripted key sequences, the stage, line and hint they leave, and the
// re-checks of a half-typed line when the user list changes.
#include "frontend/chat_line_editor.h"

#include "chat_fixture.h"

namespace {

using frontend::KEY_BACKSPACE;
using frontend::KEY_ENTER;
using frontend::KEY_TAB;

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
      {"slash offers the first command", "/", {}, 1, "/",
       "(hit <tab> to cycle, hit <space> to complete, hit <esc> to cancel)"},
      {"say opens the message", "/say ", {}, 3, "", "(type message, hit <esc> to cancel)"},
      {"a typed message", "/say hello", {}, 3, "hello", "(hit <enter> to finish, hit <esc> to cancel)"},
      {"tab follows a single path to the word", "/whi", {KEY_TAB}, 1, "/whisper",
       "(hit <space> to complete, hit <esc> to cancel)"},
      {"whisper goes to the parameter", "/whisper ", {}, 2, "", "(hit <tab> to cycle, hit <space> to complete, "
                                                              "hit <esc> to cancel)"},
      {"a name completes into the message", "/whisper b ", {}, 3, "", "(type message, hit <esc> to cancel)"},
      {"reply without a whisper stays", "/reply ", {}, 1, "/reply",
       "(invalid command: requires received whisper, hit <esc> to cancel)"},
      {"unknown characters are swallowed", "/zq", {}, 1, "/", ""},
      {"a command without message is complete", "/mute ", {}, 4, "", "(hit <enter> to finish, hit <esc> to cancel)"},
      {"enter skips an optional parameter", "/stats", {KEY_ENTER}, 4, "", "(hit <enter> to finish, hit <esc> to "
                                                                        "cancel)"},
      {"backspace at an empty say message returns to the command", "/say ", {KEY_BACKSPACE}, 1, "/say", ""},
      {"backspace at an empty whisper message shows the name", "/whisper bob ", {KEY_BACKSPACE}, 2, "bob", ""},
      {"backspace at the parameter root returns to the command", "/whisper ", {KEY_BACKSPACE}, 1, "/whisper", ""},
      {"enter on a blank say cancels the line", "/say ", {KEY_ENTER}, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.keys);
    for (int k : c.specials) Key(k);
    EXPECT_EQ(ChatState.TypingStage, c.stage);
    EXPECT_EQ(TypingString, c.line);
    if (!c.hint.empty()) {
      EXPECT_EQ(Hint(), c.hint);
    }
    EndTyping();
  }
}

TEST_F(ChatTest, TheOpeningWhisperCommandFollowsThePartners) {
  // What 'i' opens: a received whisper first, then a sent one, else /whisper.
  auto opener = [] {
    return ChatState.LastFromClientID ? "/reply " : ChatState.LastToClientID ? "/retell " : "/whisper ";
  };
  EXPECT_STREQ(opener(), "/whisper ");
  Run("/whisper carol hi");
  EXPECT_STREQ(opener(), "/retell ");
  frontend::AddChatWhisper("psst", 6, "bob", true);
  EXPECT_STREQ(opener(), "/reply ");
  Open("/reply ");
  EXPECT_EQ(ChatState.TypingStage, 3u);
}

TEST_F(ChatTest, AWhisperMessageSurvivesARebuildThatDropsToTheParameter) {
  Open("/whisper bob see you");
  ASSERT_EQ(ChatState.TypingStage, 3u);
  Users({{6, "bert"}, {7, "carol"}, {5, "ann"}});
  // Only "b" still matches: back to the parameter, showing it.
  EXPECT_EQ(ChatState.TypingStage, 2u);
  EXPECT_EQ(TypingString, "b");
  EXPECT_EQ(Last(), "Users changed while completing, could not find bob.");
  Keys(" ");
  EXPECT_EQ(ChatState.TypingStage, 3u);
  EXPECT_EQ(TypingString, "see you");
}

TEST_F(ChatTest, ANameThatStillLeadsToAUserIsCompletedAgain) {
  Open("/whisper carol hi");
  const size_t before = ChatState.Messages.size();
  Users({{6, "bob"}, {7, "carol"}, {5, "ann"}, {8, "dave"}});
  EXPECT_EQ(ChatState.TypingStage, 3u);
  EXPECT_EQ(ChatState.Messages.size(), before);
  Enter();
  EXPECT_EQ(lobby.sent.back(), "3 7 0 hi");
}

TEST_F(ChatTest, TheLastUserLeavingInvalidatesTheLine) {
  Open("/whisper bob hi");
  Users({{5, "ann"}});
  EXPECT_EQ(ChatState.TypingStage, 1u);
  EXPECT_EQ(TypingString, "/whisper");
  EXPECT_TRUE(ChatState.Message.empty());
  EXPECT_EQ(Last(), "No more users, /whisper requires users and is now invalid.");

  // /stats with the user left out: stays while users remain, drops when the last one goes.
  Users({{6, "bob"}, {5, "ann"}});
  Open("/stats");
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
  EXPECT_EQ(frontend::ChatOtherRooms.size(), 1u);
  Run("/joinroom tav");
  EXPECT_EQ(lobby.actions.back(), "join 2");
}

TEST_F(ChatTest, APastedCommandCompletesLikeTypedKeys) {
  Open("/sayroom lob hello there");
  EXPECT_EQ(ChatState.TypingStage, 3u);
  Enter();
  EXPECT_EQ(lobby.sent.back(), "1 0 1 hello there");
}

}  // namespace
