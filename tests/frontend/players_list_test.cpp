// The players list's orders, the pair shading of players playing each other, the sort cycle and
// the invite question's idle note.
#include "frontend/players_list.h"

#include <gtest/gtest.h>

#include "lobby_fixture.h"

namespace {

using namespace frontend;
using player = lobby::LobbyClient::client;

// Every test starts from the seven players that SetUp puts in one server's client list. The sort
// reads its column and direction from the globals LobbySortColumn and LobbySortReversed, so a test
// picks an order by setting those and then calls Order.
class PlayersListTest : public LobbyClientFixture {
 protected:
  lobby::LobbyClient::server* s = nullptr;

  void SetUp() override {
    LobbyClientFixture::SetUp();
    s = InLobby(1);
    LobbySortColumn = 1;
    LobbySortReversed = 0;
    // ann in a room, bob away, cid inviting from a room, two games: fay/gus started last.
    Add(Player(1, "ann", 0));
    Add(Player(2, "bob", 1));
    Add(Player(3, "cid", 2));
    // Add stores a copy, so this is set on the stored record. Previous state 0 is what lets an
    // inviting cid rank beside ann, ahead of the away bob.
    s->Clients.back().PreviousState = 0;
    Add(Player(4, "dan", 3, 5, "eve", 10));
    Add(Player(5, "eve", 3, 4, "dan", 10));
    Add(Player(6, "fay", 3, 7, "gus", 20));
    Add(Player(7, "gus", 4, 6, "fay", 20));  // leaving his game
    // With previous state 3, gus still sorts and shades as fay's partner although his own state is
    // already 4.
    s->Clients.back().PreviousState = 3;
    // Both tables run in the order of the Add calls above, ann first and gus last. A player added
    // there needs an entry in each, or the loop reads past their ends. The equal values (fay and
    // gus with 2 spy wins, for example) exercise the tie by name.
    const uint32_t spy[] = {5, 1, 3, 0, 9, 2, 2};
    const uint32_t sniper[] = {0, 4, 4, 8, 1, 1, 0};
    for (size_t i = 0; i < s->Clients.size(); ++i) {
      s->Clients[i].Stats[6] = spy[i];
      s->Clients[i].Stats[13] = sniper[i];
    }
  }
  // The push may move the whole vector, so player pointers taken earlier have to be collected
  // again afterwards.
  void Add(const player& p) { s->Clients.push_back(p); }
  // Sorts pointers into s->Clients and returns the names in the resulting order.
  std::vector<std::string> Order() {
    std::vector<player*> players;
    for (player& p : s->Clients) players.push_back(&p);
    SortLobbyPlayers(players, s);
    std::vector<std::string> names;
    for (player* p : players) names.push_back(p->Username);
    return names;
  }
};

// Reversing mirrors the whole list, pairs included: by status dan, eve at the end becomes eve, dan
// at the start.
TEST_F(PlayersListTest, SortTable) {
  using names = std::vector<std::string>;
  struct row {
    uint32_t column;
    uint8_t reversed;
    names expected;
  } rows[] = {
      {0, 0, {"ann", "bob", "cid", "dan", "eve", "fay", "gus"}},
      {0, 1, {"gus", "fay", "eve", "dan", "cid", "bob", "ann"}},
      // Status: in a room (the inviting cid counts as in a room), away, then the games, latest first.
      {1, 0, {"ann", "cid", "bob", "fay", "gus", "dan", "eve"}},
      {1, 1, {"eve", "dan", "gus", "fay", "bob", "cid", "ann"}},
      // Spy wins, ties by name.
      {2, 0, {"dan", "bob", "fay", "gus", "cid", "ann", "eve"}},
      {3, 0, {"ann", "gus", "eve", "fay", "bob", "cid", "dan"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "column " << r.column << " reversed " << int(r.reversed));
    LobbySortColumn = r.column;
    LobbySortReversed = r.reversed;
    EXPECT_EQ(Order(), r.expected);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

// All four games carry the same start value 5, so names decide. A pair goes by the smaller of its
// two names: abe/zed comes before kim/lou, and zed stands second, where plain name order would put
// him last.
TEST_F(PlayersListTest, GamesStartedTogetherStayInPairsByTheirSmallerName) {
  s->Clients.clear();
  Add(Player(11, "zed", 3, 12, "abe", 5));
  Add(Player(13, "kim", 3, 14, "lou", 5));
  Add(Player(14, "lou", 3, 13, "kim", 5));
  Add(Player(12, "abe", 3, 11, "zed", 5));
  EXPECT_EQ(Order(), (std::vector<std::string>{"abe", "zed", "kim", "lou"}));
}

TEST_F(PlayersListTest, PairsOfPlayersAreShadedAlternately) {
  std::vector<player*> players;
  for (player& p : s->Clients) players.push_back(&p);
  SortLobbyPlayers(players, s);
  std::vector<const player*> rows(players.begin(), players.end());
  // ann, cid, bob, fay, gus, dan, eve
  EXPECT_EQ(PairShading(rows), (std::vector<bool>{false, false, false, true, true, false, false}));

  // A player whose partner is missing opens the next grey pair; the next playing player closes
  // it without sharing its shade.
  Add(Player(10, "jon", 3, 30, "kay", 0));
  Add(Player(15, "leo", 3, 31, "mo", 0));
  // The two Add calls may have moved the records, so the pointers are gathered and sorted afresh.
  players.clear();
  for (player& p : s->Clients) players.push_back(&p);
  SortLobbyPlayers(players, s);
  rows.assign(players.begin(), players.end());
  std::vector<std::string> order;
  for (const player* p : rows) order.push_back(p->Username);
  // The flags below are matched by position, so they mean nothing unless this order holds first.
  ASSERT_EQ(order, (std::vector<std::string>{"ann", "cid", "bob", "fay", "gus", "dan", "eve", "jon", "leo"}));
  EXPECT_EQ(PairShading(rows),
            (std::vector<bool>{false, false, false, true, true, false, false, true, false}));
}

// Only IDs are passed in, so the names come from the server that SetUp made active: ann, bob, eve,
// gus.
TEST_F(PlayersListTest, SortingIdsUsesTheActiveServersPlayers) {
  LobbySortColumn = 0;
  uint32_t ids[] = {7, 2, 5, 1};
  SortLobbyClientIDs(ids, 4);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 4), (std::vector<uint32_t>{1, 2, 5, 7}));
}

// A forward step flips to reversed first and then moves to the next column unreversed, so 1 goes
// to 1 reversed and then to 2. After column 3 reversed it wraps to column 0, and backward steps
// undo this exactly.
TEST(PlayersListSort, CyclesThroughTheEightOrders) {
  struct row {
    uint32_t column;
    uint8_t reversed;
    bool forward;
    uint32_t next_column;
    uint8_t next_reversed;
  } rows[] = {
      {1, 0, true, 1, 1}, {1, 1, true, 2, 0}, {3, 1, true, 0, 0},
      {1, 0, false, 0, 1}, {0, 1, false, 0, 0}, {0, 0, false, 3, 1},
  };
  for (const row& r : rows) {
    LobbySortColumn = r.column;
    LobbySortReversed = r.reversed;
    CycleLobbySort(r.forward);
    EXPECT_EQ(LobbySortColumn, r.next_column) << r.column << int(r.reversed) << r.forward;
    EXPECT_EQ(LobbySortReversed, r.next_reversed) << r.column << int(r.reversed) << r.forward;
  }
  LobbySortColumn = 1;
  LobbySortReversed = 0;
  // Four columns in two directions make eight orders, so eight steps back end where they began.
  for (int i = 0; i < 8; ++i) CycleLobbySort(false);
  EXPECT_EQ(LobbySortColumn, 1u);
  EXPECT_EQ(LobbySortReversed, 0);
}

// Idle seconds are now minus the timestamp minus the delta: 1000 - 890 - 100 gives 10. A timestamp
// of 0 gives no note, and a result of 0 or below shows as 1 second. Minutes take over at 60, so
// 941 still reads 59 seconds while 940 reads 1 minute.
TEST(PlayersListInvite, IdleNoteText) {
  struct row {
    uint64_t idle_timestamp;
    int64_t time_delta;
    const char* expected;
  } rows[] = {
      {0, 0, "Invite bob (4,2) to play?"},
      {1000, 0, "Invite bob (4,2) to play?\n(Idle for 1 second)"},  // idle since this very second
      {1005, 0, "Invite bob (4,2) to play?\n(Idle for 1 second)"},  // a clock ahead of ours
      {998, 0, "Invite bob (4,2) to play?\n(Idle for 2 seconds)"},
      {941, 0, "Invite bob (4,2) to play?\n(Idle for 59 seconds)"},
      {940, 0, "Invite bob (4,2) to play?\n(Idle for 1 minute)"},
      {875, 0, "Invite bob (4,2) to play?\n(Idle for 2 minutes)"},
      {890, 100, "Invite bob (4,2) to play?\n(Idle for 10 seconds)"},
  };
  player p;
  p.ID = 2;
  p.Username = "bob";
  // These give the (4,2) after the name: 3 + 1 make the 4, and the 2 is the last one.
  p.Stats[6] = 3;
  p.Stats[9] = 1;
  p.Stats[10] = 2;
  for (const row& r : rows) {
    p.IdleTimestamp = r.idle_timestamp;
    EXPECT_EQ(InviteQuestion(p, 1000, r.time_delta), r.expected);
  }
}

}  // namespace
