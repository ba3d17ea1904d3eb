// The lobby's SQLite file: schema steps by version number, values kept exactly as given (never
// read as SQL), one journal per player and game.
#include "lobby/lobby_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/test_fixture.h"

using namespace lobby;

namespace {

class LobbyStore : public VqTest {};

// The sizes of an account's journal bodies, oldest first; its stored byte count last.
std::vector<int64_t> BodySizes(const std::string& path, const std::string& principal, bool with_count = false) {
  std::vector<int64_t> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* sql : {"SELECT length(journal) FROM journals WHERE principal=?1 ORDER BY rowid",
                            "SELECT journal_bytes FROM accounts WHERE principal=?1"}) {
      if (sql[7] == 'j' && !with_count) break;
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      sqlite3_bind_text(st, 1, principal.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return out;
}

TEST_F(LobbyStore, FileOfTheFirstVersionIsBroughtUpToDateWithItsData) {
  const std::string path = DataPath("v1.db");
  {
    // What the first server version wrote: its schema, an account, and a journal sent twice.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* v1 =
        "CREATE TABLE accounts(principal TEXT PRIMARY KEY, created INTEGER NOT NULL, last_login INTEGER NOT NULL,"
        " stats BLOB NOT NULL);"
        "CREATE TABLE asserts(principal TEXT NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);"
        "CREATE TABLE journals(game_id BLOB NOT NULL, principal TEXT NOT NULL, summary BLOB NOT NULL,"
        " journal BLOB NOT NULL, received INTEGER NOT NULL);"
        "INSERT INTO accounts VALUES('alice', 1, 2, zeroblob(56));"
        "INSERT INTO journals VALUES(x'01', 'alice', x'00', x'00', 3);"
        "INSERT INTO journals VALUES(x'01', 'alice', x'00', x'00', 4);"
        "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  lobby_store store;
  std::string error;
  ASSERT_TRUE(store.Open(path, &error)) << error;
  EXPECT_EQ(store.SchemaVersion(), lobby_store::SCHEMA_VERSION);
  EXPECT_EQ(store.CountRows("accounts"), 1);
  EXPECT_EQ(store.CountRows("journals"), 1);
  EXPECT_EQ(store.CountRows("games"), 0);
  player_stats stats{};
  stats[3] = 99;
  EXPECT_TRUE(store.LoadStats("alice", stats));
  EXPECT_EQ(stats[3], 0u);
  // Her stored journal's byte counts against her quota, and gives its body up first.
  const uint8_t summary[1] = {};
  bool kept = false;
  ASSERT_TRUE(store.AddJournal("alice", id16{2}, summary, 1, byte_string(9, 1), 5, 10, &kept));
  EXPECT_TRUE(kept);
  ASSERT_TRUE(store.AddJournal("alice", id16{3}, summary, 1, byte_string(1, 1), 5, 10, &kept));
  EXPECT_TRUE(kept);
  store.Close();
  EXPECT_EQ(BodySizes(path, "alice"), (std::vector<int64_t>{0, 9, 1}));

  // A file from a newer server is left alone.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_FALSE(store.Open(path, &error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(LobbyStore, NamesAndTextsAreStoredAsGivenAndJournalsOncePerPlayerAndGame) {
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  const std::string names[] = {"o'brien", "x'); DROP TABLE accounts; --", "\"quoted\"", "percent%_"};
  const id16 game{1, 2, 3}, match{9};
  for (const auto& name : names) {
    player_stats stats{};
    ASSERT_TRUE(store.RecordLogin(name, 100, stats)) << name;
    EXPECT_EQ(stats[3], 1u) << name;
    ASSERT_TRUE(store.AddAssert(name, name, 100)) << name;
    stats[6] = 5;
    const uint8_t summary[24] = {};
    ASSERT_TRUE(store.AddJournalWithStats(name, game, summary, sizeof summary, byte_string(10, 1), 100, stats));
    // The second journal of one game changes nothing, statistics included.
    player_stats more = stats;
    more[6] = 6;
    EXPECT_FALSE(store.AddJournalWithStats(name, game, summary, sizeof summary, byte_string(10, 1), 101, more));
    ASSERT_TRUE(store.LoadStats(name, more));
    EXPECT_EQ(more[6], 5u) << name;
  }
  EXPECT_EQ(store.CountRows("accounts"), int64_t(std::size(names)));
  EXPECT_EQ(store.CountRows("journals"), int64_t(std::size(names)));
  EXPECT_EQ(store.CountRows("asserts"), int64_t(std::size(names)));

  // Confirmations count only the game's own players.
  ASSERT_TRUE(store.AddGame(game, match, 7, names[0], names[1], 100));
  ASSERT_TRUE(store.ConfirmGame(game, names[2]));
  EXPECT_EQ(store.GameConfirmations(game), 0);
  ASSERT_TRUE(store.ConfirmGame(game, names[1]));
  EXPECT_EQ(store.GameConfirmations(game), 2);
  ASSERT_TRUE(store.ConfirmGame(game, names[0]));
  EXPECT_EQ(store.GameConfirmations(game), 3);
  EXPECT_EQ(store.GameConfirmations(id16{}), -1);
}

TEST_F(LobbyStore, ReplayRecordsAreStoredOnceAndDroppedWhenOld) {
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  EXPECT_EQ(store.NewestLogin(), 0u);
  bool duplicate = false;
  EXPECT_TRUE(store.AddReplay("alice@R", 1000, 5, 1000, &duplicate));
  EXPECT_FALSE(store.AddReplay("alice@R", 1000, 5, 1001, &duplicate));
  EXPECT_TRUE(duplicate);
  // Another microsecond or another client is another authenticator.
  EXPECT_TRUE(store.AddReplay("alice@R", 1000, 6, 1001, &duplicate));
  EXPECT_TRUE(store.AddReplay("bob@R", 1000, 5, 1002, &duplicate));
  EXPECT_TRUE(store.HasReplaySince(1002));
  EXPECT_FALSE(store.HasReplaySince(1003));
  ASSERT_TRUE(store.DropReplaysBefore(1002));
  EXPECT_EQ(store.CountRows("replays"), 1);
  EXPECT_TRUE(store.AddReplay("alice@R", 1000, 5, 1003, &duplicate));
  player_stats stats{};
  ASSERT_TRUE(store.RecordLogin("alice", 700, stats));
  ASSERT_TRUE(store.RecordLogin("bob", 500, stats));
  EXPECT_EQ(store.NewestLogin(), 700u);
}

TEST_F(LobbyStore, AGameWithOneJournalAwaitsItsTimeAndSettlesOnce) {
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  player_stats stats{};
  ASSERT_TRUE(store.RecordLogin("alice", 100, stats));
  ASSERT_TRUE(store.RecordLogin("bob", 100, stats));
  const id16 game{7}, match{8};
  ASSERT_TRUE(store.AddGame(game, match, 1, "alice", "bob", 100));
  ASSERT_TRUE(store.ConfirmGame(game, "alice"));  // the spy's machine starts the play
  const uint8_t summary[24] = {2};
  ASSERT_TRUE(store.AddJournalWithOutcome("bob", game, false, 2, summary, sizeof summary, byte_string(10, 1), 150,
                                          nullptr));
  // Not while the game is on, nor for a time before its end.
  EXPECT_TRUE(store.GamesAwaitingOneJournal(1000, 10).empty());
  ASSERT_TRUE(store.EndGame(game, 200));
  EXPECT_TRUE(store.GamesAwaitingOneJournal(199, 10).empty());
  EXPECT_EQ(store.GamesAwaitingOneJournal(200, 10), std::vector<id16>{game});
  lobby_store::game_row row;
  ASSERT_TRUE(store.FindGame(game, row));
  EXPECT_EQ(row.Spy, "alice");
  EXPECT_EQ(row.SpyOutcome, -1);
  EXPECT_EQ(row.SniperOutcome, 2);
  EXPECT_EQ(row.Ended, 200);
  EXPECT_EQ(row.Settled, -1);
  lobby_store::settlement settle{"alice", "bob", {}, {}};
  settle.SpyGain[8] = 1;
  settle.SniperGain[10] = 1;
  ASSERT_TRUE(store.SettleAbandoned(game, "alice", settle, 300));
  EXPECT_FALSE(store.SettleAbandoned(game, "alice", settle, 301));
  EXPECT_TRUE(store.GamesAwaitingOneJournal(1000, 10).empty());
  EXPECT_EQ(store.AbandonedGames("alice"), 1);
  EXPECT_EQ(store.AbandonedGames("bob"), 0);
  EXPECT_EQ(store.AbandonedGames("carol"), -1);
  ASSERT_TRUE(store.FindGame(game, row));
  EXPECT_EQ(row.Settled, 300);
  ASSERT_TRUE(store.LoadStats("bob", stats));
  EXPECT_EQ(stats[10], 1u);
}

}  // namespace

// Only a game played as the game sets a round up, whose silent side confirmed it or walked out of
// it, waits to be settled on one journal: the spy's machine asked for it and confirmed its start,
// the sniper's never asked and confirmed when it accepted the settings; the author of the journal
// did not leave the match while the silent side stayed. A silent sniper who never confirmed and
// left counts only once a round's play (50 s here) had passed when the spy's journal came.
TEST_F(LobbyStore, OnlyAPlayedGameWhoseSilentSideConfirmedOrLeftItSettlesOnOneJournal) {
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  const struct {
    const char* what;
    std::vector<const char*> asked, confirmed;
    const char* journal;  // the one side that sent its journal
    bool settles;
    const char* left_by = nullptr;  // who left the match while the other stayed
    uint32_t journal_at = 150;      // the game was made at 100
  } cases[] = {
      {"played, the spy silent", {}, {"alice"}, "bob", true},
      {"the sniper silent, who never accepted", {}, {"alice"}, "alice", false},
      {"the sniper silent after he accepted", {}, {"alice", "bob"}, "alice", true},
      {"the spy silent, the sniper accepted", {}, {"alice", "bob"}, "bob", true},
      {"never started", {}, {}, "bob", false},
      {"accepted by the sniper, never started by the spy", {}, {"bob"}, "alice", false},
      {"asked for by both", {"bob"}, {"alice"}, "bob", false},
      {"asked for by both, accepted", {"bob"}, {"alice", "bob"}, "alice", false},
      {"the spy's journal, and he left while the sniper stayed", {}, {"alice", "bob"}, "alice", false, "alice"},
      {"the sniper's journal, and he left while the spy stayed", {}, {"alice", "bob"}, "bob", false, "bob"},
      {"the spy's journal, the sniper left after he accepted", {}, {"alice", "bob"}, "alice", true, "bob"},
      {"the sniper's journal, the spy left", {}, {"alice"}, "bob", true, "alice"},
      {"the spy's journal after a round, a sniper who never confirms left", {}, {"alice"}, "alice", true, "bob"},
      {"the spy's journal too soon, a sniper who never confirms left", {}, {"alice"}, "alice", false, "bob", 149},
      {"asked for by both, the sniper left", {"bob"}, {"alice"}, "alice", false, "bob"},
  };
  const uint8_t summary[24] = {2};
  std::vector<id16> settling;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    const id16 game{uint8_t(i + 1)}, match{uint8_t(100 + i)};
    ASSERT_TRUE(store.AddGame(game, match, 1, "alice", "bob", 100)) << k.what;
    for (const char* p : k.asked) ASSERT_TRUE(store.AskGame(game, p)) << k.what;
    for (const char* p : k.confirmed) ASSERT_TRUE(store.ConfirmGame(game, p)) << k.what;
    const bool spy = std::string(k.journal) == "alice";
    ASSERT_TRUE(store.AddJournalWithOutcome(k.journal, game, spy, 2, summary, sizeof summary, byte_string(10, 1),
                                            k.journal_at, nullptr))
        << k.what;
    ASSERT_TRUE(store.EndGame(game, 200)) << k.what;
    ASSERT_TRUE(store.EndMatch(match, 200, k.left_by ? k.left_by : "")) << k.what;
    if (k.settles) settling.push_back(game);
  }
  EXPECT_EQ(store.GamesAwaitingOneJournal(200, 100, 50), settling);
}

// An account's newest journals keep their bodies within its quota: the oldest bodies make room,
// and only a journal larger than the whole quota is kept without its own. Summaries and results
// are kept whatever the size.
TEST_F(LobbyStore, AnAccountsNewestJournalsKeepTheirBodiesWithinItsQuota) {
  const std::string path = DataPath("lobby.db");
  lobby_store store;
  ASSERT_TRUE(store.Open(path, nullptr));
  player_stats stats{};
  ASSERT_TRUE(store.RecordLogin("alice", 100, stats));
  ASSERT_TRUE(store.RecordLogin("bob", 100, stats));
  const uint8_t summary[24] = {2};
  const struct {
    const char* who;
    size_t size;
    bool kept;
    std::vector<int64_t> bodies;  // of that account afterwards, oldest first
  } journals[] = {
      {"alice", 600, true, {600}},
      {"alice", 400, true, {600, 400}},
      {"alice", 1, true, {0, 400, 1}},
      {"bob", 1000, true, {1000}},
      {"bob", 1001, false, {1000, 0}},
      {"alice", 600, true, {0, 0, 1, 600}},
  };
  for (size_t i = 0; i < std::size(journals); ++i) {
    const auto& j = journals[i];
    const id16 game{uint8_t(i + 1)};
    ASSERT_TRUE(store.AddGame(game, id16{99}, 1, "alice", "bob", 100));
    bool kept = !j.kept;
    ASSERT_TRUE(store.AddJournalWithOutcome(j.who, game, std::string(j.who) == "alice", 2, summary, sizeof summary,
                                            byte_string(j.size, 1), 150, nullptr, 1000, &kept));
    EXPECT_EQ(kept, j.kept) << i;
    EXPECT_EQ(BodySizes(path, j.who), j.bodies) << i;
    int spy = 0, sniper = 0;
    bool disputed = false;
    ASSERT_TRUE(store.GameOutcomes(game, spy, sniper, disputed));
    EXPECT_EQ(std::string(j.who) == "alice" ? spy : sniper, 2) << i;
  }
  EXPECT_EQ(store.CountRows("journals"), int64_t(std::size(journals)));
  // A late journal too; the stored byte count follows the bodies.
  bool kept = false;
  ASSERT_TRUE(store.AddJournal("alice", id16{5}, summary, sizeof summary, byte_string(10, 1), 160, 1000, &kept));
  EXPECT_TRUE(kept);
  EXPECT_EQ(BodySizes(path, "alice", true), (std::vector<int64_t>{0, 0, 1, 600, 10, 611}));
  EXPECT_EQ(BodySizes(path, "bob", true), (std::vector<int64_t>{1000, 0, 1000}));
}

// The store's writes made inside a caller's transaction are the caller's: a write that fails
// inside it goes alone, and the rest goes in with the spool's mark when the caller commits, or
// not at all when it rolls back.
TEST_F(LobbyStore, WritesInsideACallersTransactionGoInWithItOrNotAtAll) {
  lobby_store store;
  ASSERT_TRUE(store.Open(DataPath("lobby.db"), nullptr));
  EXPECT_EQ(store.SpoolMark(), 0);
  player_stats stats{};
  ASSERT_TRUE(store.RecordLogin("alice", 100, stats));
  const id16 game{1};
  ASSERT_TRUE(store.AddGame(game, id16{9}, 1, "alice", "bob", 100));
  const uint8_t summary[24] = {};
  player_stats gain{};
  gain[6] = 1;
  auto counter = [&] {
    player_stats now{};
    EXPECT_TRUE(store.LoadStats("alice", now));
    return now[6];
  };

  ASSERT_TRUE(store.Begin());
  ASSERT_TRUE(store.AddStats("alice", gain));
  ASSERT_TRUE(store.AddJournalWithOutcome("alice", game, true, 0, summary, sizeof summary, byte_string(5, 1), 100,
                                          nullptr));
  // A second journal of one side fails, and takes nothing else with it.
  EXPECT_FALSE(store.AddJournalWithOutcome("alice", game, true, 2, summary, sizeof summary, byte_string(5, 1), 101,
                                           nullptr));
  ASSERT_TRUE(store.SetSpoolMark(3));
  ASSERT_TRUE(store.Commit());
  EXPECT_EQ(store.SpoolMark(), 3);
  EXPECT_EQ(counter(), 1u);
  EXPECT_EQ(store.CountRows("journals"), 1);
  int spy = -1, sniper = -1;
  bool disputed = true;
  ASSERT_TRUE(store.GameOutcomes(game, spy, sniper, disputed));
  EXPECT_EQ(spy, 0);

  ASSERT_TRUE(store.Begin());
  ASSERT_TRUE(store.AddStats("alice", gain));
  ASSERT_TRUE(store.AddAssertKeeping("alice", "rolled back", 102, 10));
  ASSERT_TRUE(store.SetSpoolMark(4));
  store.Rollback();
  EXPECT_EQ(store.SpoolMark(), 3);
  EXPECT_EQ(counter(), 1u);
  EXPECT_EQ(store.CountRows("asserts"), 0);

  // Its own transactions go on as before.
  ASSERT_TRUE(store.AddStats("alice", gain));
  EXPECT_EQ(counter(), 2u);
}
