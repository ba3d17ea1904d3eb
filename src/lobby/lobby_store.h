// The lobby's permanent data in one SQLite file: accounts with their statistics, assert reports
// and journals. WAL mode with full sync on commit, so a killed server loses nothing it answered
// for; every value goes in through a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "online/lobby_protocol.h"

namespace lobby {

class lobby_store {
 public:
  // The schema version this build writes; older files are brought up to it on open.
  static constexpr int SCHEMA_VERSION = 1;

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
  bool AddJournal(const std::string& principal, const id16& game_id, const uint8_t* summary, size_t summary_size,
                  const byte_string& journal, uint32_t now);
  int64_t CountRows(const char* table);

  const std::string& LastError() const { return error_; }

 private:
  bool Exec(const char* sql);
  bool Migrate();
  sqlite3_stmt* Prepare(const char* sql);

  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace lobby
