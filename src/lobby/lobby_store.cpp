#include "lobby/lobby_store.h"

#include <cstring>

namespace lobby {

namespace {

// One step per schema version: step i brings a file of version i to version i + 1.
const char* const kMigrations[] = {
    "CREATE TABLE accounts(principal TEXT PRIMARY KEY, created INTEGER NOT NULL, last_login INTEGER NOT NULL,"
    " stats BLOB NOT NULL);"
    "CREATE TABLE asserts(principal TEXT NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);"
    "CREATE TABLE journals(game_id BLOB NOT NULL, principal TEXT NOT NULL, summary BLOB NOT NULL,"
    " journal BLOB NOT NULL, received INTEGER NOT NULL);",
};
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == lobby_store::SCHEMA_VERSION);

// Statistics are kept as 14 little-endian 32-bit values.
std::string PackStats(const player_stats& stats) {
  std::string out(NUM_PLAYER_STATS * 4, '\0');
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = char((stats[i] >> (8 * b)) & 0xFF);
  return out;
}

bool UnpackStats(const void* data, int size, player_stats& stats) {
  if (!data || size != int(NUM_PLAYER_STATS * 4)) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i)
    stats[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
  return true;
}

struct statement {
  sqlite3_stmt* s;
  ~statement() { sqlite3_finalize(s); }
};

}  // namespace

lobby_store::~lobby_store() { Close(); }

void lobby_store::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

bool lobby_store::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

sqlite3_stmt* lobby_store::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "not open";
    return nullptr;
  }
  return s;
}

int lobby_store::SchemaVersion() {
  statement st{Prepare("PRAGMA user_version")};
  if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int(st.s, 0);
}

bool lobby_store::Migrate() {
  int version = SchemaVersion();
  if (version < 0) return false;
  if (version > SCHEMA_VERSION) {
    error_ = "the database was written by a newer server (schema " + std::to_string(version) + ")";
    return false;
  }
  for (; version < SCHEMA_VERSION; ++version) {
    // The version number moves in the same transaction as the step, so a crash leaves either.
    const std::string step = std::string("BEGIN IMMEDIATE;") + kMigrations[version] +
                             "PRAGMA user_version=" + std::to_string(version + 1) + ";COMMIT;";
    if (!Exec(step.c_str())) {
      Exec("ROLLBACK");
      return false;
    }
  }
  return true;
}

bool lobby_store::Open(const std::string& path, std::string* error) {
  Close();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    Close();
    if (error) *error = error_;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  const bool ok = Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL") && Migrate();
  if (!ok) {
    if (error) *error = error_;
    Close();
  }
  return ok;
}

bool lobby_store::LoadStats(const std::string& principal, player_stats& stats) {
  statement st{Prepare("SELECT stats FROM accounts WHERE principal=?1")};
  if (!st.s) return false;
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_ROW) return false;
  return UnpackStats(sqlite3_column_blob(st.s, 0), sqlite3_column_bytes(st.s, 0), stats);
}

bool lobby_store::SaveStats(const std::string& principal, const player_stats& stats) {
  statement st{Prepare("UPDATE accounts SET stats=?2 WHERE principal=?1")};
  if (!st.s) return false;
  const std::string packed = PackStats(stats);
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.s, 2, packed.data(), int(packed.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    return false;
  }
  return sqlite3_changes(db_) == 1;
}

bool lobby_store::RecordLogin(const std::string& principal, uint32_t now, player_stats& stats) {
  {
    statement st{Prepare("INSERT OR IGNORE INTO accounts(principal, created, last_login, stats) VALUES(?1, ?2, ?2, ?3)")};
    if (!st.s) return false;
    const std::string zero = PackStats(player_stats{});
    sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 2, now);
    sqlite3_bind_blob(st.s, 3, zero.data(), int(zero.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) {
      error_ = sqlite3_errmsg(db_);
      return false;
    }
  }
  if (!LoadStats(principal, stats)) return false;
  stats[3] += 1;
  {
    statement st{Prepare("UPDATE accounts SET last_login=?2 WHERE principal=?1")};
    if (!st.s) return false;
    sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 2, now);
    if (sqlite3_step(st.s) != SQLITE_DONE) return false;
  }
  return SaveStats(principal, stats);
}

bool lobby_store::AddAssert(const std::string& principal, const std::string& text, uint32_t now) {
  statement st{Prepare("INSERT INTO asserts(principal, text, ts) VALUES(?1, ?2, ?3)")};
  if (!st.s) return false;
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 3, now);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

bool lobby_store::AddJournal(const std::string& principal, const id16& game_id, const uint8_t* summary,
                             size_t summary_size, const byte_string& journal, uint32_t now) {
  statement st{Prepare(
      "INSERT INTO journals(game_id, principal, summary, journal, received) VALUES(?1, ?2, ?3, ?4, ?5)")};
  if (!st.s) return false;
  sqlite3_bind_blob(st.s, 1, game_id.data(), int(game_id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.s, 3, summary, int(summary_size), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.s, 4, journal.data(), int(journal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 5, now);
  return sqlite3_step(st.s) == SQLITE_DONE;
}

int64_t lobby_store::CountRows(const char* table) {
  // Only the server's own table names, never a caller's text.
  const char* sql = nullptr;
  if (!strcmp(table, "accounts")) sql = "SELECT COUNT(*) FROM accounts";
  if (!strcmp(table, "asserts")) sql = "SELECT COUNT(*) FROM asserts";
  if (!strcmp(table, "journals")) sql = "SELECT COUNT(*) FROM journals";
  if (!sql) return -1;
  statement st{Prepare(sql)};
  if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.s, 0);
}

}  // namespace lobby
