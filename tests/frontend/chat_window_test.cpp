// The chat window's model: formatting with colour spans, the palette, the filter, alerts, the
// history cap and paging arithmetic.
#include "frontend/chat_window.h"

#include <cstring>

#include "chat_fixture.h"
#include "frontend/lobby_screens.h"

namespace {

using frontend::chat_color_span;

// The pieces of a row, joined in order, give its text. The test compares each span's characters
// and colour, and the number of spans.
struct span_case {
  const char* name;
  uint32_t type, client;
  bool incoming;
  uint32_t room;
  std::string text;
  std::vector<std::pair<std::string, const float*>> pieces;
};

// Room 2 is named "Tavern" and any other number "Lobby", including the 0 passed for whispers. The
// text is fixed at "hi", so only the words around it vary between cases.
chat_message Message(uint32_t type, uint32_t client, const char* user, uint32_t room, bool incoming) {
  chat_message m;
  m.Type = type;
  m.ClientID = client;
  m.Username = user;
  m.RoomID = room;
  m.Roomname = room == 2 ? "Tavern" : "Lobby";
  m.Incoming = incoming;
  m.Text = "hi";
  return m;
}

TEST_F(ChatTest, FormatsEachTypeWithItsSpans) {
  using namespace frontend;
  // A client's name takes the palette entry of the low four bits of its ID: client 6 gets entry 6,
  // and so would client 22 (22 & 15 = 6). The room name below uses entry 2, its room number.
  const float* bob = ChatColors[6 & 15];
  const float* tavern = ChatColors[2];
  const span_case cases[] = {
      {"say from the server", 0, ~0u, false, 1, "server: hi", {{"server: hi", ChatServerColor}}},
      {"own say, current room",
       0,
       5,
       false,
       1,
       "ann says: hi",
       {{"ann", ChatOwnNameColor}, {" says: hi", ChatOwnTextColor}}},
      {"say in another room",
       0,
       6,
       true,
       2,
       "In Tavern, bob says: hi",
       {{"In ", ChatOtherTextColor},
        {"Tavern", tavern},
        {", ", ChatOtherTextColor},
        {"bob", bob},
        {" says: hi", ChatOtherTextColor}}},
      {"received whisper", 1, 6, true, 0, "bob whispers: hi", {{"bob", bob}, {" whispers: hi", ChatDimOtherTextColor}}},
      {"sent whisper",
       1,
       6,
       false,
       0,
       "ann whispers to bob: hi",
       {{"ann", ChatOwnNameColor},
        {" whispers to ", ChatDimOwnTextColor},
        {"bob", bob},
        {": hi", ChatDimOwnTextColor}}},
      {"whisper from the server", 1, ~0u, true, 0, "server: hi", {{"server: hi", ChatDimServerColor}}},
      {"emote", 2, 6, true, 1, "bob hi", {{"bob", bob}, {" hi", ChatOtherTextColor}}},
      {"line", 3, 0, false, 0, "hi", {{"hi", ChatLineColor}}},
      {"notice", 4, 0, false, 0, "hi", {{"hi", ChatNoticeColor}}},
      {"echo", 5, 5, false, 1, "ann: hi", {{"ann", ChatOwnNameColor}, {": hi", ChatOwnTextColor}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The ID ~0u stands for the server. Client 0 of the line and notice cases falls through to
    // "bob", which must not show up in their expected text.
    const char* user = c.client == ~0u ? "server" : c.client == 5 ? "ann" : "bob";
    const chat_message m = Message(c.type, c.client, user, c.room, c.incoming);
    char buf[2048];
    std::vector<chat_color_span> spans;
    const uint32_t n = FormatChatMessage(m, buf, sizeof buf, false, &spans);
    EXPECT_EQ(std::string(buf, n), c.text);
    // This has to be an ASSERT: the loop below runs over spans.size() and indexes c.pieces with
    // it, so a surplus span would read past the expected pieces.
    ASSERT_EQ(spans.size(), c.pieces.size());
    for (size_t i = 0; i < spans.size(); ++i) {
      // Start and End are offsets into buf with End exclusive, so a span's length is End - Start.
      EXPECT_EQ(std::string(buf + spans[i].Start, buf + spans[i].End), c.pieces[i].first);
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(spans[i].Colour[k], c.pieces[i].second[k]);
    }
  }
}

TEST_F(ChatTest, RoomIsShownWhenAskedAndLongLinesAreCut) {
  chat_message m = Message(0, 6, "bob", 1, true);
  char buf[2048];
  // Room 1 gets no "In ..." prefix in the table above, so the prefix here comes from the fourth
  // argument alone. Passing null for the spans asks for the text only.
  EXPECT_EQ(std::string(buf, frontend::FormatChatMessage(m, buf, sizeof buf, true, nullptr)), "In Lobby, bob says: hi");
  // A peer connection hides the room as well.
  lobby.peer = true;
  // Room 2 would normally bring the prefix even with the fourth argument false, so its absence
  // shows the effect of the peer flag.
  m.RoomID = 2;
  EXPECT_EQ(std::string(buf, frontend::FormatChatMessage(m, buf, sizeof buf, false, nullptr)), "bob says: hi");
  // "bob says: hi" is 12 characters, and 12 bytes hold only 11 of them plus the terminator. The
  // returned length counts what was written, not what was wanted.
  char small[12];
  std::vector<chat_color_span> spans;
  const uint32_t n = frontend::FormatChatMessage(m, small, sizeof small, false, &spans);
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(std::string(small), "bob says: h");
  // Spans must be cut along with the text, or whoever draws them would read beyond the characters
  // written.
  EXPECT_LE(spans.back().End, n);
}

TEST_F(ChatTest, PaletteAndFixedColours) {
  EXPECT_FLOAT_EQ(frontend::ChatColors[12][1], 11.0f / 15);
  EXPECT_FLOAT_EQ(frontend::ChatColors[14][2], 5.0f / 7);
  // Entries 13 and 4 hold the same colour, so different clients can share one even when the low
  // four bits of their IDs differ.
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(frontend::ChatColors[13][k], frontend::ChatColors[4][k]);
  EXPECT_FLOAT_EQ(frontend::ChatDimServerColor[1], 0.792f);
  EXPECT_FLOAT_EQ(frontend::ChatDimOwnTextColor[0], 0.6776f);
  EXPECT_FLOAT_EQ(frontend::ChatDimOtherTextColor[2], 0.704f);
}

TEST_F(ChatTest, FilterAlertsAndTheLastWhisperer) {
  // The filter works on display, not on storage: the message from room 2 is still appended, which
  // is why back() can be examined, but it is not shown and raises no alert.
  Settings.only_display_default_room_chats = 1;
  frontend::AddChatSay("elsewhere", 6, "bob", 2, true);
  EXPECT_FALSE(frontend::ShouldDisplayChatMessage(ChatState.Messages.back()));
  EXPECT_EQ(lobby.alerts, 0);
  frontend::AddChatSay("here", 6, "bob", 1, true);
  EXPECT_TRUE(frontend::ShouldDisplayChatMessage(ChatState.Messages.back()));
  EXPECT_EQ(lobby.alerts, 0);  // seen: focus and not paged back
  lobby.focus = false;
  frontend::AddChatSay("here", 6, "bob", 1, true);
  EXPECT_EQ(lobby.alerts, 1);
  // During a match the message is stored under the room name "<match>" and passes the filter,
  // although room 2 was hidden a few lines earlier.
  lobby.match = true;
  frontend::AddChatSay("in play", 6, "bob", 2, true);
  EXPECT_EQ(ChatState.Messages.back().Roomname, "<match>");
  EXPECT_TRUE(frontend::ShouldDisplayChatMessage(ChatState.Messages.back()));
  frontend::AddChatWhisper("psst", 7, "carol", true);
  EXPECT_EQ(ChatState.LastFromClientID, 7u);
  EXPECT_EQ(ChatState.LastFromUsername, "carol");
  // A server whisper leaves the remembered whisperer alone, so carol's ID 7 stays instead of being
  // replaced by ~0u.
  frontend::AddChatWhisper("notice", ~0u, "server", true);
  EXPECT_EQ(ChatState.LastFromClientID, 7u);
}

TEST_F(ChatTest, HistoryIsCapped) {
  for (size_t i = 0; i < frontend::MAX_CHAT_MESSAGES + 5; ++i) frontend::PrintChatLine("x", false, 0);
  EXPECT_LE(ChatState.Messages.size(), frontend::MAX_CHAT_MESSAGES);
  // Paged back to the oldest message is the hard case: each new line pushes the offset up while
  // the cap drops old messages, and the offset must remain a valid index.
  ChatState.PagingOffset = uint32_t(ChatState.Messages.size() - 1);
  for (size_t i = 0; i < frontend::MAX_CHAT_MESSAGES; ++i) frontend::PrintChatLine("y", false, 0);
  EXPECT_LT(ChatState.PagingOffset, ChatState.Messages.size());
}

// Six lines of 13 pixels; a message takes one line per 20 characters.
frontend::chat_metrics TestMetrics() {
  frontend::chat_metrics m;
  m.line_height = 13;
  m.window_width = 640;
  // The height is 126 pixels, of which the six lines take 78. Dividing all of it by 13 would give
  // nine lines, so the count must leave out the other 48.
  m.window_height = 20 + 13 + 10 + 13 * 6 + 5;
  // Rounds up: 32 characters give (32 + 19) / 20 = 2 lines. An empty text would give 0 and is
  // raised to 1. The width is ignored.
  m.count_lines = [](const std::string& text, float) { return uint32_t(std::max<size_t>(1, (text.size() + 19) / 20)); };
  return m;
}

TEST_F(ChatTest, PagingMovesByWhatFits) {
  // The hook is global, so the last line of the test puts the default back. The checks in between
  // are EXPECTs, which do not return early and skip that.
  frontend::ChatMetrics = &TestMetrics;
  GameState = MAIN_MENU;
  ChatState.Lines = 40;
  // The smaller limit wins: 40 requested lines are held to the six that fit, while 4 are taken as
  // they are.
  EXPECT_EQ(frontend::GetNumLinesToDisplay(), 6u);
  ChatState.Lines = 4;
  EXPECT_EQ(frontend::GetNumLinesToDisplay(), 4u);
  for (int i = 0; i < 10; ++i) frontend::PrintChatLine(("m" + std::to_string(i)).c_str(), false, 0);
  frontend::PrintChatLine("a long line that takes two lines", false, 0);
  // Counting back from the newest, the long message takes two lines and m9 and m8 one each, which
  // fills the four.
  EXPECT_EQ(frontend::CountMessagesThatFit(+1, false), 3u);
  // The first Page Up only shows the newest page.
  frontend::PageChat(0x21, false);
  EXPECT_EQ(ChatState.PagingOffset, 0u);
  EXPECT_EQ(ChatState.Paged, 1);
  frontend::PageChat(0x21, false);
  // Three messages fit but the page moves by two, so m8, the oldest of the first page, stays in
  // view as the newest of the next.
  EXPECT_EQ(ChatState.PagingOffset, 2u);
  // A new message keeps the view on the same messages.
  frontend::PrintChatLine("new", false, 0);
  EXPECT_EQ(ChatState.PagingOffset, 3u);
  frontend::PageChat(0x21, true);
  // With true as the second argument the view moves by one message, from m8 to m7, instead of by a
  // page.
  EXPECT_EQ(ChatState.PagingOffset, 4u);
  // Page Down: m7, m8, m9 fit, the two-line message does not.
  frontend::PageChat(0x22, false);
  EXPECT_EQ(ChatState.PagingOffset, 2u);
  frontend::PageChat(0x22, false);
  // From m9 on, one, two and one lines fill the four, so three messages fit and the offset again
  // drops by two.
  EXPECT_EQ(ChatState.PagingOffset, 0u);
  for (int i = 0; i < 20; ++i) frontend::PageChat(0x21, false);
  EXPECT_EQ(ChatState.PagingOffset, ChatState.Messages.size() - 1);

  // Hidden messages are skipped by a single step.
  Settings.only_display_default_room_chats = 1;
  ChatState.PagingOffset = 0;
  frontend::AddChatSay("other room", 6, "bob", 2, true);
  frontend::AddChatSay("other room", 6, "bob", 2, true);
  frontend::PrintChatLine("newest", false, 0);
  // Offsets 1 and 2 are the hidden messages from room 2, so one step from 0 lands on 3.
  EXPECT_EQ(frontend::StepPagingOffset(+1), 3);
  frontend::ChatMetrics = frontend::chat_metrics_default();
}

// Paging counts the lines a message takes as the window wraps it: beside the time stamps'
// column when they are on.
frontend::chat_metrics StampedMetrics() {
  frontend::chat_metrics m = TestMetrics();
  m.window_width = 20 + 10 + 200;  // room for 200 pixels of text a line
  m.stamp_width = 50;
  // Five pixels a character.
  m.count_lines = [](const std::string& text, float width) {
    // Forty characters are 200 pixels: (200 + 199) / 200 = 1 line at full width, (200 + 149) / 150
    // = 2 beside the stamps. The width must be at least 1, as it is the divisor.
    return uint32_t(std::max<size_t>(1, (5 * text.size() + size_t(width) - 1) / size_t(width)));
  };
  return m;
}

TEST_F(ChatTest, PagingCountsTheLinesBesideTheTimeStamps) {
  frontend::ChatMetrics = &StampedMetrics;
  GameState = MAIN_MENU;
  ChatState.Lines = 6;
  // Forty characters: one line of 200 pixels, two beside a 50-pixel stamp column.
  for (int i = 0; i < 8; ++i) frontend::PrintChatLine(std::string(40, char('a' + i)).c_str(), false, 0);
  // Six lines hold three messages of two lines each. Measured at the full width, six messages
  // would seem to fit.
  EXPECT_EQ(frontend::CountMessagesThatFit(+1, false), 3u);
  frontend::ChatMetrics = frontend::chat_metrics_default();
}

TEST_F(ChatTest, DisplayStateAndAvailability) {
  GameState = IN_LOBBY;
  EXPECT_EQ(frontend::GetDisplayedState(), 2u);
  GameState = MATCH_MENU;
  EXPECT_EQ(frontend::GetDisplayedState(), 0u);
  frontend::PrintChatLine("x", false, 0);
  EXPECT_EQ(frontend::GetDisplayedState(), 1u);
  GameMode = MODE_MODAL;
  EXPECT_EQ(frontend::GetDisplayedState(), 0u);
  EXPECT_FALSE(frontend::IsChatAvailable());
  // Typing that was under way before the modal keeps the chat available in it, but a lost
  // connection overrides that.
  ChatTypingBeforeModal = 1;
  EXPECT_TRUE(frontend::IsChatAvailable());
  lobby.connected = false;
  EXPECT_FALSE(frontend::IsChatAvailable());
}

// In the lobby the chat stops below the welcome block that the lobby screens drew: the shell's
// layout takes its height.
TEST_F(ChatTest, TheLobbyChatStaysBelowTheWelcomeBlock) {
  frontend::ChatMetrics = frontend::chat_metrics_default();
  GameState = IN_LOBBY;
  // Checked before the global height is touched, so a failure here returns with nothing to
  // restore.
  ASSERT_EQ(frontend::GetDisplayedState(), 2u);
  const float saved = frontend::LobbyWelcomeHeight;
  frontend::LobbyWelcomeHeight = 0;
  const float without = frontend::GetWindowOrigin().available;
  frontend::LobbyWelcomeHeight = 150;
  EXPECT_FLOAT_EQ(frontend::GetWindowOrigin().available, without - 150);
  frontend::LobbyWelcomeHeight = saved;
}

TEST(ChatText, RoomNameHelpers) {
  // Unescaped, this reads: two spaces, a quote, a, an escaped quote, b, an escaped backslash, the
  // closing quote, rest. The last quote does close, because the backslash before it belongs to the
  // pair; looking back one character only would miss it.
  const char* s = "  \"a \\\" b\\\\\" rest";
  const char* open = frontend::SkipSpaces(s);
  EXPECT_EQ(*open, '"');
  const char* close = frontend::FindClosingQuote(open + 1);
  EXPECT_STREQ(close, "\" rest");
  const char* text = "ab   ";
  // The result points at the last character that is not a space, the b at index 1, not one past
  // it.
  EXPECT_EQ(frontend::SkipSpacesBackward(text + 4, text), text + 1);
  EXPECT_FALSE(frontend::HasPrintableText(text + 2, text + 5));
  EXPECT_TRUE(frontend::HasPrintableText(text, text + 5));
  const char bad[] = "a\tb";
  // One control character rejects the whole range, even with letters on both sides of it.
  EXPECT_FALSE(frontend::HasPrintableText(bad, bad + 3));
}

}  // namespace
