// The lobby's permanent data in one SQLite file: accounts with their statistics, assert reports,
// matches, games, their journals and connection strings. WAL mode with full sync on commit, so a
// killed server loses nothing it answered for; every value goes in through a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "online/lobby_protocol.h"

namespace lobby {

class lobby_store {
 public:
  // The schema version this build writes; older files are brought up to it on open.
  static constexpr int SCHEMA_VERSION = 3;

  lobby_store() = default;
  ~lobby_store();
  lobby_store(const lobby_store&) = delete;
  lobby_store& operator=(const lobby_store&) = delete;

  bool Open(const std::string& path, std::string* error);
  void Close();
  int SchemaVersion();

  // Makes the account on its first login, counts the login and gives its statistics.
  bool RecordLogin(const std::string& principal, uint32_t now, player_stats& stats);
  bool LoadStats(const std::string& principal, player_stats& stats);
  bool SaveStats(const std::string& principal, const player_stats& stats);
  bool AddAssert(const std::string& principal, const std::string& text, uint32_t now);
  // The report, and of this account's reports only the newest `keep`.
  bool AddAssertKeeping(const std::string& principal, const std::string& text, uint32_t now, uint32_t keep);
  bool AddJournal(const std::string& principal, const id16& game_id, const uint8_t* summary, size_t summary_size,
                  const byte_string& journal, uint32_t now);
  // The journal and the statistics it changes, in one transaction. False (nothing written) when
  // this principal already sent the journal of that game.
  bool AddJournalWithStats(const std::string& principal, const id16& game_id, const uint8_t* summary,
                           size_t summary_size, const byte_string& journal, uint32_t now, const player_stats& stats);
  // Both players' statistics once a game's second journal is in.
  struct settlement {
    std::string Spy, Sniper;
    player_stats SpyStats{}, SniperStats{};
  };
  // One side's journal and the outcome it reports, kept in the game's row; with `settle` (the
  // second journal) the game is marked disputed when the outcomes differ and both players'
  // statistics change, all in one transaction. False (nothing written) for a second journal of
  // the same side.
  bool AddJournalWithOutcome(const std::string& principal, const id16& game_id, bool spy, uint32_t outcome,
                             const uint8_t* summary, size_t summary_size, const byte_string& journal, uint32_t now,
                             const settlement* settle);
  // The outcomes the two sides reported (-1 while missing) and whether they disagreed.
  bool GameOutcomes(const id16& game_id, int& spy, int& sniper, bool& disputed);
  bool AddMatch(const id16& match_id, const std::string& a, const std::string& b, uint32_t now);
  bool EndMatch(const id16& match_id, uint32_t now);
  bool AddGame(const id16& game_id, const id16& match_id, uint16_t play_id, const std::string& spy,
               const std::string& sniper, uint32_t now);
  bool ConfirmGame(const id16& game_id, const std::string& principal);
  bool EndGame(const id16& game_id, uint32_t now);
  // Bit 1: the spy confirmed the game id, bit 2: the sniper; -1 for an unknown game.
  int GameConfirmations(const id16& game_id);
  bool AddConnectionString(const id16& match_id, const std::string& principal, const std::string& text, uint32_t now);
  int64_t CountRows(const char* table);

  const std::string& LastError() const { return error_; }

 private:
  bool Exec(const char* sql);
  bool Migrate();
  sqlite3_stmt* Prepare(const char* sql);
  // One statement with its parameters bound in order; true when it ran to the end.
  template <typename... Args>
  bool Run(const char* sql, const Args&... args);

  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace lobby
