// The lobby's permanent data in one SQLite file: accounts with their statistics, assert reports,
// matches, games, their journals and how each game was settled, connection strings, and the
// authenticators of recent logins (the replay records). WAL mode with full sync on commit, so a
// killed server loses nothing it answered for; every value goes in through a bound parameter.
// A write that finds the database held by another connection fails with Busy() set and nothing of
// it written, so that it can be made again later as it was.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "online/lobby_protocol.h"

namespace lobby {

// What keeps the database at `path` from being opened as the server's, and what to do about it;
// empty when its file and folder look usable, and the library's own reason is the one to tell.
std::string DatabaseFileTrouble(const std::string& path);

class lobby_store {
 public:
  // The schema version this build writes; older files are brought up to it on open.
  static constexpr int SCHEMA_VERSION = 11;
  // The schema of the servers whose spool names no database: the one before the identity.
  static constexpr int HEADERLESS_SPOOL_SCHEMA = 9;
  // The schema of the servers that numbered their spool's writes from 1 again when they started
  // with an empty one, below the database's mark.
  static constexpr int RESTARTED_NUMBERS_SPOOL_SCHEMA = 10;
  // No bound on the journal bytes of an account.
  static constexpr uint64_t NO_QUOTA = UINT64_MAX;

  lobby_store() = default;
  ~lobby_store();
  lobby_store(const lobby_store&) = delete;
  lobby_store& operator=(const lobby_store&) = delete;

  // With `bring_up_to_date` false the file is opened as it is (a database of a newer server is
  // refused all the same), for what can be checked before it changes; BringUpToDate then does it,
  // telling the version it had.
  bool Open(const std::string& path, std::string* error, bool bring_up_to_date = true);
  bool BringUpToDate(int* from, std::string* error);
  void Close();
  int SchemaVersion();
  // How long a statement waits for a database that another connection holds before it fails busy.
  void SetBusyWait(int ms);

  // Makes the account on its first login, counts the login and gives its statistics.
  bool RecordLogin(const std::string& principal, uint32_t now, player_stats& stats);
  bool LoadStats(const std::string& principal, player_stats& stats);
  bool SaveStats(const std::string& principal, const player_stats& stats);
  // Adds `gain` to the account's statistics, value by value, in one transaction: gains commute,
  // so writes that wait their turn add up whatever else changed the account meanwhile.
  bool AddStats(const std::string& principal, const player_stats& gain);
  bool AddAssert(const std::string& principal, const std::string& text, uint32_t now);
  // The report, and of this account's reports only the newest `keep`.
  bool AddAssertKeeping(const std::string& principal, const std::string& text, uint32_t now, uint32_t keep);
  // The journal with its body; to keep the account's stored journal bytes within `quota`, the
  // bodies of its oldest journals go first. A body larger than the quota alone is not kept (*kept
  // tells); the summary is kept in any case.
  bool AddJournal(const std::string& principal, const id16& game_id, const uint8_t* summary, size_t summary_size,
                  const byte_string& journal, uint32_t now, uint64_t quota = NO_QUOTA, bool* kept = nullptr);
  // The journal and the statistics it changes, in one transaction. False (nothing written) when
  // this principal already sent the journal of that game.
  bool AddJournalWithStats(const std::string& principal, const id16& game_id, const uint8_t* summary,
                           size_t summary_size, const byte_string& journal, uint32_t now, const player_stats& stats);
  // What a settled game adds to both players' statistics.
  struct settlement {
    std::string Spy, Sniper;
    player_stats SpyGain{}, SniperGain{};
    bool Counted = true;  // false: settled without counting for either player
  };
  // One side's journal (its body within `quota`, as AddJournal) and the outcome it reports, kept in
  // the game's row; with `settle` (the second journal) the game is settled at `now`, marked
  // disputed when the outcomes differ, and both players gain their statistics when it is counted,
  // all in one transaction. False (nothing written) for a second journal of the same side.
  bool AddJournalWithOutcome(const std::string& principal, const id16& game_id, bool spy, uint32_t outcome,
                             const uint8_t* summary, size_t summary_size, const byte_string& journal, uint32_t now,
                             const settlement* settle, uint64_t quota = NO_QUOTA, bool* kept = nullptr);
  // The outcomes the two sides reported (-1 while missing) and whether they disagreed.
  bool GameOutcomes(const id16& game_id, int& spy, int& sniper, bool& disputed);
  // A game as the server made it, with what became of it; -1 for a missing value. Asked and
  // Confirmed: bit 1 the spy, bit 2 the sniper.
  struct game_row {
    std::string Spy, Sniper;
    int64_t SpyOutcome = -1, SniperOutcome = -1, Ended = -1, Settled = -1;
    int Asked = 0, Confirmed = 0;
    // Played as the game sets a round up: the spy's machine asked for it and confirmed its start,
    // and the sniper's never asked (it confirms once it accepts the settings). Any other game was
    // never played, or its roles are in doubt.
    bool Played() const { return Asked == 1 && (Confirmed & 1) != 0; }
  };
  bool FindGame(const id16& game_id, game_row& out);
  // Games that one side's journal alone settles: played, ended, with one journal, neither received
  // after `before`, whose author did not leave the match while the silent side stayed, and that
  // the silent side had confirmed or left once a round's play could have passed (the journal came
  // `round_seconds` after the game was made). At most `limit` of them.
  std::vector<id16> GamesAwaitingOneJournal(uint32_t before, size_t limit, uint32_t round_seconds = 0);
  // Games with one journal that it can never settle, as GamesAwaitingOneJournal would have them
  // but for who sent it and who started or left: ended by `before`, and their match is over, so
  // that no confirmation or leave can come that changes it.
  std::vector<id16> GamesNeverSettlingOnOneJournal(uint32_t before, size_t limit, uint32_t round_seconds = 0);
  // Settles a game on its one journal: the silent side (`abandoner`) is recorded as having
  // abandoned it, in the game and in its account, and both players gain their statistics, all in
  // one transaction. False when the game was settled already.
  bool SettleAbandoned(const id16& game_id, const std::string& abandoner, const settlement& settle, uint32_t now);
  // Settles a game without counting it for either player. False when it was settled already.
  bool SettleUncounted(const id16& game_id, uint32_t now);
  // How many games this account abandoned; -1 for an unknown account.
  int64_t AbandonedGames(const std::string& principal);
  // Games still open when the server stopped end when it starts again: their matches went with it.
  bool EndOpenGames(uint32_t now);
  bool AddMatch(const id16& match_id, const std::string& a, const std::string& b, uint32_t now);
  // With `left_by`, the side that left the match while the other stayed, on its unsettled games.
  bool EndMatch(const id16& match_id, uint32_t now, const std::string& left_by = "");
  bool AddGame(const id16& game_id, const id16& match_id, uint16_t play_id, const std::string& spy,
               const std::string& sniper, uint32_t now);
  // The side of that principal asked for the game's id, or confirmed that its play starts.
  bool AskGame(const id16& game_id, const std::string& principal);
  bool ConfirmGame(const id16& game_id, const std::string& principal);
  bool EndGame(const id16& game_id, uint32_t now);
  // Bit 1: the spy confirmed the game id, bit 2: the sniper; -1 for an unknown game.
  int GameConfirmations(const id16& game_id);
  bool AddConnectionString(const id16& match_id, const std::string& principal, const std::string& text, uint32_t now);
  int64_t CountRows(const char* table);

  // Replay records: the identity of each accepted login's authenticator. Stored once: false with
  // *duplicate set when the same one was stored before, false alone when it could not be stored.
  bool AddReplay(const std::string& client, uint32_t ctime, uint32_t cusec, uint32_t now, bool* duplicate);
  // Records received before `before` are of no more use: they are dropped.
  bool DropReplaysBefore(uint32_t before);
  // Whether a replay record was received at `when` or later.
  bool HasReplaySince(uint32_t when);
  // The time of the newest login of any account, 0 when there is none.
  uint32_t NewestLogin();
  // The token of a clean stop: recorded by a server that stops with every login it accepted in
  // the replay records, taken (read and removed, empty when there is none) by the next start.
  bool RecordCleanStop(const std::string& token, uint32_t now);
  bool TakeCleanStop(std::string* token);

  // A transaction, or inside one a part of it that fails alone: the writes above make theirs this
  // way, so that a caller's transaction takes them whole or not at all. Rollback after a failure
  // keeps that failure's error.
  bool Begin();
  bool Commit();
  void Rollback();
  // Whether a transaction is open: an error of the disk or of memory may end one on its own.
  bool InTransaction() const;

  // The sequence number of the last write of the spool (the writes that waited for the database,
  // kept in a file beside it) that is stored, or -1; set in the transaction of that write.
  int64_t SpoolMark();
  bool SetSpoolMark(uint64_t seq);
  // The database's identity, made with it, which its spool names.
  bool Identity(id16* out);
  // The spool an older server may have left beside the database when it was brought up to date,
  // until a start has dealt with it: one that names no database (schema 9), which only then is
  // its own, or one whose numbers may have started again from 1 below the mark (schema 10).
  enum class older_spool { none = 0, headerless = 1, restarted_numbers = 2 };
  bool OlderSpoolBeside(older_spool* beside);
  bool ForgetOlderSpool();
  // What the database can tell of a write made before: whether it holds the match or game `id`,
  // its end, a side's request or confirmation of the game, or that side's journal of it (the
  // side's account in `principal`). False on a failure.
  enum class stored_fact { match, match_end, game, game_ask, game_confirm, game_end, journal };
  bool Holds(stored_fact fact, const id16& id, const std::string& principal, bool* holds);

  const std::string& LastError() const { return error_; }
  // Whether the last failure was the database held by another connection (nothing written).
  bool Busy() const { return busy_; }

 private:
  // Record a failure: of SQLite (result code rc), or of the store's own (busy never).
  bool Failed(int rc);
  bool Failed(const char* why);
  // The statistics gain within a transaction of the caller's.
  bool AddStatsIn(const std::string& principal, const player_stats& gain);
  // The games with one journal that are due, and those of them `settles` picks.
  std::vector<id16> GamesWithOneJournal(uint32_t before, size_t limit, uint32_t round_seconds, bool settles);
  bool Exec(const char* sql);
  bool Migrate();
  // The error of a failed open or upgrade as the operator needs it: the file's trouble, or the
  // program that holds it.
  void ExplainFailure(const std::string& path);
  // AddJournal inside a transaction of the caller's.
  bool InsertJournal(const std::string& principal, const id16& game_id, const uint8_t* summary, size_t summary_size,
                     const byte_string& journal, uint32_t now, uint64_t quota, bool* kept);
  sqlite3_stmt* Prepare(const char* sql);
  // One statement with its parameters bound in order; true when it ran to the end.
  template <typename... Args>
  bool Run(const char* sql, const Args&... args);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string error_;
  bool busy_ = false;
  int depth_ = 0;  // transactions begun and not ended, the outermost included
};

}  // namespace lobby
