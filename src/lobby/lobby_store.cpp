/*
 * Keeps the lobby's accounts, statistics, matches, games, journals, reports and login replay
 * records in one SQLite database. Open sets the connection up and, if asked, brings the schema up
 * to date; the other methods then prepare their statements anew for each call. Failures pass
 * through Failed, which leaves the text in error_ and, in busy_, whether another connection's lock
 * was the cause. Writes of several steps run between Begin and Commit, which nest by means of
 * depth_, and call Rollback when a step fails. A game is added, asked for, confirmed and ended,
 * then takes a journal from each side and is settled at most once, because the settling updates
 * require that settled is still null.
 */
#include "lobby/lobby_store.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Matches and their games; one journal per player and game.
    "CREATE TABLE matches(match_id BLOB PRIMARY KEY, a TEXT NOT NULL, b TEXT NOT NULL, started INTEGER NOT NULL,"
    " ended INTEGER);"
    "CREATE TABLE games(game_id BLOB PRIMARY KEY, match_id BLOB NOT NULL, play_id INTEGER NOT NULL,"
    " spy TEXT NOT NULL, sniper TEXT NOT NULL, created INTEGER NOT NULL, confirmed INTEGER NOT NULL DEFAULT 0,"
    " ended INTEGER);"
    "CREATE TABLE connection_strings(match_id BLOB NOT NULL, principal TEXT NOT NULL, text TEXT NOT NULL,"
    " ts INTEGER NOT NULL);"
    "DELETE FROM journals WHERE rowid NOT IN (SELECT MIN(rowid) FROM journals GROUP BY game_id, principal);"
    "CREATE UNIQUE INDEX journals_once ON journals(game_id, principal);",
    // The outcome each side's journal reports, and whether they disagreed; asserts by account.
    "ALTER TABLE games ADD COLUMN spy_outcome INTEGER;"
    "ALTER TABLE games ADD COLUMN sniper_outcome INTEGER;"
    "ALTER TABLE games ADD COLUMN disputed INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX asserts_by_principal ON asserts(principal);",
    // How each game was settled and who abandoned it; the replay records of recent logins. Games
    // with both journals were settled when the second came.
    "ALTER TABLE games ADD COLUMN settled INTEGER;"
    "ALTER TABLE games ADD COLUMN abandoned_by TEXT;"
    "ALTER TABLE accounts ADD COLUMN abandoned INTEGER NOT NULL DEFAULT 0;"
    "UPDATE games SET settled=COALESCE(ended, created) WHERE spy_outcome IS NOT NULL AND sniper_outcome IS NOT NULL;"
    "CREATE INDEX games_one_journal ON games(ended)"
    " WHERE settled IS NULL AND (spy_outcome IS NULL) <> (sniper_outcome IS NULL);"
    "CREATE TABLE replays(client TEXT NOT NULL, ctime INTEGER NOT NULL, cusec INTEGER NOT NULL,"
    " received INTEGER NOT NULL, PRIMARY KEY(client, ctime, cusec)) WITHOUT ROWID;"
    "CREATE INDEX replays_by_received ON replays(received);",
    // Which sides asked for a game's id (bit 1 the spy, whose machine sets the round up; bit 2 the
    // sniper): the games made so far were asked for by their spy alone.
    "ALTER TABLE games ADD COLUMN asked INTEGER NOT NULL DEFAULT 1;",
    // The token of the server's last clean stop, taken away again by the start after it.
    "CREATE TABLE clean_stop(token TEXT NOT NULL, stopped INTEGER NOT NULL);",
    // Who left a match while the other stayed, on the games it left unsettled; games settled
    // without counting; the journal bytes each account stores.
    "ALTER TABLE games ADD COLUMN left_by TEXT;"
    "ALTER TABLE games ADD COLUMN uncounted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE accounts ADD COLUMN journal_bytes INTEGER NOT NULL DEFAULT 0;"
    "UPDATE accounts SET journal_bytes=(SELECT COALESCE(SUM(length(journal)), 0) FROM journals j"
    " WHERE j.principal=accounts.principal);"
    "CREATE INDEX games_by_match ON games(match_id);",
    // The journals of each account that still hold their bodies, oldest first: those go first
    // when a newer one needs the room.
    "CREATE INDEX journals_with_body ON journals(principal) WHERE length(journal) > 0;",
    // The last write of the spool beside the database that is stored.
    ("CREATE TABLE spool_mark(seq INTEGER NOT NULL);"
     "INSERT INTO spool_mark(seq) VALUES(0);"),
    // The database's own identity, which its spool names: another database's spool is not its.
    ("CREATE TABLE database_identity(id BLOB NOT NULL);"
     "INSERT INTO database_identity(id) VALUES(randomblob(16));"),
    // Whether the spool of the server that kept the database before it was brought up to date may
    // still lie beside it, and what kind (older_spool): set by the upgrade (Migrate), cleared by
    // the first start that deals with the spool.
    ("CREATE TABLE older_spool(beside INTEGER NOT NULL);"
     "INSERT INTO older_spool(beside) VALUES(0);"),
};
// Migrate indexes the steps by the version a file has, so a new step goes at the end together with
// a higher SCHEMA_VERSION. A change to an earlier step would not reach the databases that have
// already passed it.
static_assert(sizeof(kMigrations) / sizeof(kMigrations[0]) == lobby_store::SCHEMA_VERSION);

// Statistics are kept as 14 little-endian 32-bit values.
std::string PackStats(const player_stats& stats) {
  // The byte order is fixed by shifts and not by the machine's own layout, so the file can move
  // between machines: 258 is stored as the bytes 2, 1, 0, 0.
  std::string out(NUM_PLAYER_STATS * 4, '\0');
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = char((stats[i] >> (8 * b)) & 0xFF);
  return out;
}

// The reverse of PackStats. SQLite hands out a null pointer for an empty blob, and a blob of any
// other length is no set of statistics; both give false and leave stats untouched. The bytes are
// read as unsigned, so that a value above 127 does not spread its sign into the higher bytes.
bool UnpackStats(const void* data, int size, player_stats& stats) {
  if (!data || size != int(NUM_PLAYER_STATS * 4)) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i)
    stats[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
               uint32_t(p[i * 4 + 3]) << 24;
  return true;
}

// Finalizes a prepared statement at the end of its scope, on early returns as well. A null from a
// failed Prepare is harmless, as sqlite3_finalize ignores it. It must not be copied, because the
// copy would finalize the same statement again.
struct statement {
  sqlite3_stmt* s;
  ~statement() { sqlite3_finalize(s); }
};

}  // namespace

namespace {

// Binds each argument in turn: texts, integers and 16-byte ids.
void BindAll(sqlite3_stmt*, int) {}
// Declared ahead of the bodies because a call inside a template finds the overloads declared
// before it, or in the namespaces of its arguments. Without these lines the integer overload could
// not pass on a text that follows it.
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const std::string& v, const Rest&... rest);
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const id16& v, const Rest&... rest);
// i is SQLite's parameter number, which starts at 1. Each overload binds one value and hands the
// rest on with i + 1, until the empty overload ends the recursion.
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, int64_t v, const Rest&... rest) {
  sqlite3_bind_int64(s, i, v);
  BindAll(s, i + 1, rest...);
}
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const std::string& v, const Rest&... rest) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so v need not outlive it. The
  // length is passed along, so a zero byte does not cut the text short.
  sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  BindAll(s, i + 1, rest...);
}
template <typename... Rest>
void BindAll(sqlite3_stmt* s, int i, const id16& v, const Rest&... rest) {
  sqlite3_bind_blob(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
  BindAll(s, i + 1, rest...);
}

}  // namespace

// Runs one statement that returns no rows, with args bound to ?1, ?2 and so on in their order. An
// UPDATE that matches no row succeeds too; callers that need a row to change look at
// sqlite3_changes right afterwards, before another write replaces that count.
template <typename... Args>
bool lobby_store::Run(const char* sql, const Args&... args) {
  statement st{Prepare(sql)};
  if (!st.s) return false;
  BindAll(st.s, 1, args...);
  const int rc = sqlite3_step(st.s);
  return rc == SQLITE_DONE || Failed(rc);
}

lobby_store::~lobby_store() { Close(); }

// Also used by Open to discard a connection that could not be set up. Any transaction still open
// is rolled back by SQLite when the connection closes, so depth_ starts again at 0. Calling it
// twice does no harm.
void lobby_store::Close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  depth_ = 0;
}

// Replaces the five seconds that Open sets. With 0 SQLite does not wait for a lock and reports
// busy at once.
void lobby_store::SetBusyWait(int ms) {
  if (db_) sqlite3_busy_timeout(db_, ms);
}

// Must come right after the failed call, because sqlite3_errmsg speaks of the connection's latest
// one. It returns false so that callers can write "rc == SQLITE_DONE || Failed(rc)".
bool lobby_store::Failed(int rc) {
  error_ = db_ ? sqlite3_errmsg(db_) : "not open";
  // A write held off by another connection (or its statement, when it had to wait for a read
  // lock) wrote nothing; so is a transaction that could not begin.
  busy_ = (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED;
  return false;
}

// For failures this class finds itself, such as a missing account. It clears busy_, so that they
// do not pass for a lock that may be gone at the next try.
bool lobby_store::Failed(const char* why) {
  error_ = why;
  busy_ = false;
  return false;
}

// Runs SQL without parameters, possibly several statements, and stops at the first that fails;
// those before it keep their effect unless a transaction is rolled back. Failed sets busy_ first,
// then the message from sqlite3_exec itself takes the place of the general one.
bool lobby_store::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  Failed(rc);
  if (message) error_ = message;
  sqlite3_free(message);
  return false;
}

// Opens a transaction, or a savepoint inside the one already open, so that a method with a
// transaction of its own can also run within a caller's. From depth 0 it runs BEGIN IMMEDIATE and
// goes to 1; from 1 it sets a savepoint and goes to 2. IMMEDIATE takes the write lock now, so a
// database held by another writer is reported here and not halfway through the work.
bool lobby_store::Begin() {
  if (depth_ && sqlite3_get_autocommit(db_)) depth_ = 0;  // an error ended it meanwhile
  if (!Exec(depth_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE")) return false;
  ++depth_;
  return true;
}

// Only the outermost level writes the changes for good; an inner one merges its savepoint into the
// transaction around it. When the COMMIT itself fails, depth_ stays as it is, so the Rollback that
// callers make next still finds the transaction.
bool lobby_store::Commit() {
  // SQLite ends a transaction by itself on some errors, and then autocommit is on again although
  // depth_ says otherwise. Reporting success here would claim writes that were undone.
  if (!depth_ || sqlite3_get_autocommit(db_)) {
    depth_ = 0;
    return Failed("the transaction had ended");
  }
  if (!Exec(depth_ == 1 ? "COMMIT" : "RELEASE nested")) return false;
  --depth_;
  return true;
}

// Undoes the innermost level. After Begin has failed it must not be called, since that level was
// never counted and the caller's own would be undone instead; the methods here return at once in
// that case.
void lobby_store::Rollback() {
  if (!depth_) return;
  // The failure that led here is the one to tell.
  const std::string error = error_;
  const bool busy = busy_;
  // There are three cases: SQLite has already ended everything, the outermost level ends, or an
  // inner one does. ROLLBACK TO undoes the changes but leaves the savepoint standing, so RELEASE
  // has to remove it. The savepoints can share one name because SQLite takes the most recent
  // match.
  if (sqlite3_get_autocommit(db_))
    depth_ = 0;
  else if (--depth_ == 0)
    Exec("ROLLBACK");
  else
    Exec("ROLLBACK TO nested; RELEASE nested");
  error_ = error;
  busy_ = busy;
}

// Returns null on failure, with the reason in error_. The caller owns the result and wraps it in a
// statement object, which finalizes it.
sqlite3_stmt* lobby_store::Prepare(const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (!db_) {
    Failed("not open");
    return nullptr;
  }
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
  if (rc != SQLITE_OK) {
    Failed(rc);
    return nullptr;
  }
  return s;
}

// A new database reports 0, so Migrate runs all the steps on it. -1 means that the version could
// not be read.
int lobby_store::SchemaVersion() {
  statement st{Prepare("PRAGMA user_version")};
  if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int(st.s, 0);
}

// Runs the steps from the file's version up to SCHEMA_VERSION: a file of version 9 gets
// kMigrations[9] and kMigrations[10] and becomes version 11. A file that is up to date is not
// written at all, and one from a newer server is refused.
bool lobby_store::Migrate() {
  const int opened = SchemaVersion();
  if (opened < 0) return false;
  if (opened > SCHEMA_VERSION) {
    error_ = "the database was written by a newer server (schema " + std::to_string(opened) + ")";
    return false;
  }
  if (opened == SCHEMA_VERSION) return true;
  // All the steps and the version number in one transaction, so that a crash leaves the file as it
  // was or brought all the way: the fact that an older server's spool may lie beside it is known
  // only here, from the version the file had.
  std::string steps = "BEGIN IMMEDIATE;";
  for (int version = opened; version < SCHEMA_VERSION; ++version) steps += kMigrations[version];
  // These updates follow the steps because the last step creates the older_spool table with its
  // single row. The numbers are read back as older_spool values by OlderSpoolBeside.
  if (opened == HEADERLESS_SPOOL_SCHEMA) steps += "UPDATE older_spool SET beside=1;";
  if (opened == RESTARTED_NUMBERS_SPOOL_SCHEMA) steps += "UPDATE older_spool SET beside=2;";
  steps += "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) + ";COMMIT;";
  // Exec stops at the statement that fails and so never reaches the COMMIT. That leaves the
  // transaction open, which the rollback below has to end.
  if (Exec(steps.c_str())) return true;
  // A BEGIN that found the database held leaves no transaction to roll back, and the failure that
  // led here is the one to tell.
  const std::string why = error_;
  const bool busy = busy_;
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  error_ = why;
  busy_ = busy;
  return false;
}

// Looks for a cause that the operator can remedy and says how; an empty result means that none was
// found. The file itself is judged first, then its folder, then the rights to both. It only
// inspects the file system and opens no database.
std::string DatabaseFileTrouble(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The folder part of the path: "data/lobby.db" gives "data", "lobby.db" gives "." and
  // "/lobby.db" gives "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string elsewhere = "name another database with --db (or another data folder with --data)";
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return "it is a folder: move it away, or " + elsewhere;
  if (exists && !S_ISREG(st.st_mode)) return "it is not a file: " + elsewhere;
  // This call overwrites st, so the questions about the file's own type have to come before it.
  if (stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return "the folder " + folder + " does not exist: make it, or " + elsewhere;
    return "the folder " + folder + " cannot be reached (" + strerror(errno) + "): " + elsewhere;
  }
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder: " + elsewhere;
  // The write-ahead log, its index, the spool and the clean stop's token are made beside the database.
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + folder + " cannot be written (" + strerror(errno) +
           "), and the database and the files beside it are made there: let the server's user write there, or " +
           elsewhere;
  if (exists && access(path.c_str(), R_OK | W_OK) != 0)
    return std::string("it cannot be read and written (") + strerror(errno) +
           "): let the server's user read and write it, or " + elsewhere;
  return "";
}

// Turns the bare error in error_ into a message for whoever starts the server. For a failure other
// than a lock, a cause found by DatabaseFileTrouble is preferred to SQLite's own text, which often
// says no more than that the file cannot be opened.
void lobby_store::ExplainFailure(const std::string& path) {
  if (!busy_) {
    const std::string trouble = DatabaseFileTrouble(path);
    error_ = "cannot use the database " + path + ": " + (trouble.empty() ? error_ : trouble);
    return;
  }
  // Reading the version may fail as well and overwrite both error_ and busy_. The reason is
  // therefore saved here, and busy_ is set again at the end.
  const std::string why = error_;
  const int version = SchemaVersion();
  error_ = path + " is held by another program (" + why + ")" +
           (version >= 0 && version < SCHEMA_VERSION
                ? ", and must go from schema " + std::to_string(version) + " to " + std::to_string(SCHEMA_VERSION) +
                      " before the server can use it"
                : std::string()) +
           ": nothing of it is changed; end that program's transaction, or the program, and start the server again";
  busy_ = true;
}

// Leaves either a usable connection or none at all. With bring_up_to_date false, a file of an
// older schema stays as it is until BringUpToDate is called, and methods that need newer tables or
// columns fail until then. A connection that was open before is closed first.
bool lobby_store::Open(const std::string& path, std::string* error, bool bring_up_to_date) {
  Close();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and the message is read from
    // it; it must still be closed. A null one means that there was no memory for it.
    error_ = db_ ? sqlite3_errmsg(db_) : "out of memory";
    busy_ = false;
    ExplainFailure(path);
    Close();
    if (error) *error = error_;
    return false;
  }
  path_ = path;
  // Set before the first statement, so that switching to WAL and the migration also wait up to
  // five seconds for another program's lock.
  sqlite3_busy_timeout(db_, 5000);
  // In WAL mode readers and the one writer do not block each other. FULL syncs the log at each
  // commit, so a committed transaction outlasts a power failure.
  bool ok = Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=FULL");
  if (ok) {
    // Checked here as well as in Migrate, because a caller that postpones the migration must still
    // be refused a database from a newer server.
    const int version = SchemaVersion();
    if (version > SCHEMA_VERSION)
      ok = Failed(("the database was written by a newer server (schema " + std::to_string(version) + ")").c_str());
    else if (version < 0)
      ok = Failed("its schema version cannot be read");
  }
  if (ok && bring_up_to_date) ok = Migrate();
  if (!ok) {
    // Comes before Close, since the explanation may read the schema version over this connection.
    ExplainFailure(path);
    if (error) *error = error_;
    Close();
  }
  return ok;
}

// The later half of an Open that was told not to migrate. from receives the version found
// beforehand, or -1 when it could not be read. Unlike Open it keeps the connection on failure, so
// the call can be repeated once a lock is gone.
bool lobby_store::BringUpToDate(int* from, std::string* error) {
  *from = SchemaVersion();
  if (Migrate()) return true;
  ExplainFailure(path_);
  if (error) *error = error_;
  return false;
}

bool lobby_store::LoadStats(const std::string& principal, player_stats& stats) {
  statement st{Prepare("SELECT stats FROM accounts WHERE principal=?1")};
  if (!st.s) return false;
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st.s);
  // No row is a failure of its own: an account exists from its first RecordLogin on, and
  // statistics are not made up for one that does not.
  if (rc == SQLITE_DONE) return Failed("no such account");
  if (rc != SQLITE_ROW) return Failed(rc);
  if (!UnpackStats(sqlite3_column_blob(st.s, 0), sqlite3_column_bytes(st.s, 0), stats))
    return Failed("statistics of the wrong size");
  return true;
}

// Replaces all the values; AddStatsIn is the one that adds.
bool lobby_store::SaveStats(const std::string& principal, const player_stats& stats) {
  statement st{Prepare("UPDATE accounts SET stats=?2 WHERE principal=?1")};
  if (!st.s) return false;
  const std::string packed = PackStats(stats);
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.s, 2, packed.data(), int(packed.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st.s);
  if (rc != SQLITE_DONE) return Failed(rc);
  // An UPDATE without a matching row also ends in SQLITE_DONE, so the count tells whether the
  // account exists. SQLite counts matched rows, including those whose value stays the same.
  return sqlite3_changes(db_) == 1 || Failed("no such account");
}

// Reads, adds and writes back in separate statements, so it has to run inside a transaction;
// otherwise another writer's change between the two would be lost. AddStats supplies one, and the
// settling methods call it within theirs.
bool lobby_store::AddStatsIn(const std::string& principal, const player_stats& gain) {
  player_stats stats{};
  if (!LoadStats(principal, stats)) return false;
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i) stats[i] += gain[i];
  return SaveStats(principal, stats);
}

bool lobby_store::AddStats(const std::string& principal, const player_stats& gain) {
  if (!Begin()) return false;
  if (AddStatsIn(principal, gain) && Commit()) return true;
  Rollback();
  return false;
}

// Makes the account on its first login and counts the login, all in one transaction. INSERT OR
// IGNORE leaves an existing account alone, so its creation time and statistics stay. stats
// receives the values with this login included and is meaningful only when the result is true.
bool lobby_store::RecordLogin(const std::string& principal, uint32_t now, player_stats& stats) {
  if (!Begin()) return false;
  bool ok = false;
  {
    statement st{Prepare("INSERT OR IGNORE INTO accounts(principal, created, last_login, stats) VALUES(?1, ?2, ?2, ?3)")};
    if (st.s) {
      const std::string zero = PackStats(player_stats{});
      sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(st.s, 2, now);
      sqlite3_bind_blob(st.s, 3, zero.data(), int(zero.size()), SQLITE_TRANSIENT);
      const int rc = sqlite3_step(st.s);
      ok = rc == SQLITE_DONE || Failed(rc);
    }
  }
  if (ok && LoadStats(principal, stats)) {
    // This entry is the count of logins: a new account starts from zeros and so returns 1 here.
    stats[3] += 1;
    ok = Run("UPDATE accounts SET last_login=?2 WHERE principal=?1", principal, int64_t(now)) &&
         SaveStats(principal, stats) && Commit();
    if (ok) return true;
  }
  Rollback();
  return false;
}

// Stores the report without limiting how many there are; AddAssertKeeping is the variant that
// removes the oldest. It opens no transaction of its own and so becomes part of the caller's, if
// there is one.
bool lobby_store::AddAssert(const std::string& principal, const std::string& text, uint32_t now) {
  statement st{Prepare("INSERT INTO asserts(principal, text, ts) VALUES(?1, ?2, ?3)")};
  if (!st.s) return false;
  sqlite3_bind_text(st.s, 1, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 3, now);
  const int rc = sqlite3_step(st.s);
  return rc == SQLITE_DONE || Failed(rc);
}

// Stores a journal row and, under a quota, makes room for its body. It takes several writes, so
// the caller must hold a transaction. A second journal of the same player for the same game is
// refused by the unique index journals_once, and the caller's rollback then restores the bodies
// emptied for it.
bool lobby_store::InsertJournal(const std::string& principal, const id16& game_id, const uint8_t* summary,
                                size_t summary_size, const byte_string& journal, uint32_t now, uint64_t quota,
                                bool* kept) {
  // The account's stored bodies stay within its quota: the newest journal keeps its body, and
  // the bodies of the oldest give it room. Only one larger than the whole quota is not kept.
  const int64_t size = int64_t(journal.size());
  // A journal larger than the quota is still recorded, with its summary and an empty body, and no
  // older body is given up for it.
  bool keep = quota == NO_QUOTA || uint64_t(size) <= quota;
  if (keep && quota != NO_QUOTA) {
    int64_t stored = 0;
    {
      statement st{Prepare("SELECT journal_bytes FROM accounts WHERE principal=?1")};
      if (!st.s) return false;
      BindAll(st.s, 1, principal);
      const int rc = sqlite3_step(st.s);
      if (rc == SQLITE_ROW)
        stored = sqlite3_column_int64(st.s, 0);
      else if (rc == SQLITE_DONE)
        keep = false;  // no account to count it against
      else
        return Failed(rc);
    }
    // Signed, as it is negative while there is room. With a quota of 100, stored bodies of 40, 30
    // and 20 and a new one of 50, the excess is 90 + 50 - 100 = 40. Emptying the oldest brings it
    // to 0 and stored to 50, and the account is then set to 50 + 50 = 100.
    int64_t excess = stored + size - int64_t(quota);
    std::vector<int64_t> oldest;
    if (keep && excess > 0) {
      // Ascending rowid is the order of insertion. The condition on the length is the one of the
      // partial index journals_with_body, so emptied rows are not visited again.
      statement st{Prepare("SELECT rowid, length(journal) FROM journals WHERE principal=?1 AND length(journal) > 0"
                           " ORDER BY rowid")};
      if (!st.s) return false;
      BindAll(st.s, 1, principal);
      int rc = SQLITE_ROW;
      // excess is tested first, so no row is fetched once there is room enough. rc is then still
      // SQLITE_ROW, which the check after the loop accepts as well as SQLITE_DONE.
      while (excess > 0 && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        oldest.push_back(sqlite3_column_int64(st.s, 0));
        excess -= sqlite3_column_int64(st.s, 1);
        stored -= sqlite3_column_int64(st.s, 1);
      }
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed(rc);
    }
    // The rows are changed after the query above has been finalized, so that it does not walk an
    // index that is being altered. Only the body is emptied: the row keeps its summary and goes on
    // blocking a second journal for that game.
    for (int64_t rowid : oldest)
      if (!Run("UPDATE journals SET journal=zeroblob(0) WHERE rowid=?1", rowid)) return false;
    if (keep && !Run("UPDATE accounts SET journal_bytes=?2 WHERE principal=?1", principal, stored + size)) return false;
  }
  // Set before the insert, so it counts only when the whole call succeeds.
  if (kept) *kept = keep;
  statement st{Prepare(
      "INSERT INTO journals(game_id, principal, summary, journal, received) VALUES(?1, ?2, ?3, ?4, ?5)")};
  if (!st.s) return false;
  sqlite3_bind_blob(st.s, 1, game_id.data(), int(game_id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, principal.data(), int(principal.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(st.s, 3, summary, int(summary_size), SQLITE_TRANSIENT);
  // The column is NOT NULL, so a body that is not kept is stored as a blob of length zero and not
  // as null.
  if (keep)
    sqlite3_bind_blob(st.s, 4, journal.data(), int(journal.size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_zeroblob(st.s, 4, 0);
  sqlite3_bind_int64(st.s, 5, now);
  const int rc = sqlite3_step(st.s);
  return rc == SQLITE_DONE || Failed(rc);
}

bool lobby_store::AddJournal(const std::string& principal, const id16& game_id, const uint8_t* summary,
                             size_t summary_size, const byte_string& journal, uint32_t now, uint64_t quota,
                             bool* kept) {
  if (!Begin()) return false;
  if (InsertJournal(principal, game_id, summary, summary_size, journal, now, quota, kept) && Commit())
    return true;
  Rollback();
  return false;
}

// Stores the journal without a quota and replaces the player's statistics by stats in the same
// transaction, so neither is ever stored without the other.
bool lobby_store::AddJournalWithStats(const std::string& principal, const id16& game_id, const uint8_t* summary,
                                      size_t summary_size, const byte_string& journal, uint32_t now,
                                      const player_stats& stats) {
  if (!Begin()) return false;
  if (InsertJournal(principal, game_id, summary, summary_size, journal, now, NO_QUOTA, nullptr) &&
      SaveStats(principal, stats) && Commit())
    return true;
  Rollback();
  return false;
}

// The match counts as running while ended is null, which is how it starts. A match_id that is
// already stored violates the primary key and gives false.
bool lobby_store::AddMatch(const id16& match_id, const std::string& a, const std::string& b, uint32_t now) {
  return Run("INSERT INTO matches(match_id, a, b, started) VALUES(?1, ?2, ?3, ?4)", match_id, a, b, int64_t(now));
}

// Ending a match twice succeeds and keeps the first time. An empty left_by means that nobody left
// the other behind, and then one statement is enough. Otherwise the match's unsettled games note
// the leaver as well, and the first one noted stays; GamesWithOneJournal weighs that name later.
bool lobby_store::EndMatch(const id16& match_id, uint32_t now, const std::string& left_by) {
  const char* end = "UPDATE matches SET ended=?2 WHERE match_id=?1 AND ended IS NULL";
  if (left_by.empty()) return Run(end, match_id, int64_t(now));
  if (!Begin()) return false;
  if (Run(end, match_id, int64_t(now)) &&
      Run("UPDATE games SET left_by=?2 WHERE match_id=?1 AND settled IS NULL AND left_by IS NULL", match_id, left_by) &&
      Commit())
    return true;
  Rollback();
  return false;
}

// The columns not named here take their defaults: asked starts at 1, the spy's bit, and confirmed
// at 0. AskGame and ConfirmGame add the other bits.
bool lobby_store::AddGame(const id16& game_id, const id16& match_id, uint16_t play_id, const std::string& spy,
                          const std::string& sniper, uint32_t now) {
  return Run("INSERT INTO games(game_id, match_id, play_id, spy, sniper, created) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
             game_id, match_id, int64_t(play_id), spy, sniper, int64_t(now));
}

// Sets the bit of the side that principal plays: when the sniper asks, 1 | 2 gives 3. Asking again
// changes nothing. An account that plays neither side adds 0, and neither that nor an unknown game
// is reported as a failure.
bool lobby_store::AskGame(const id16& game_id, const std::string& principal) {
  return Run("UPDATE games SET asked = asked | (CASE WHEN spy=?2 THEN 1 WHEN sniper=?2 THEN 2 ELSE 0 END)"
             " WHERE game_id=?1",
             game_id, principal);
}

// Uses the same bits as AskGame, 1 for the spy and 2 for the sniper, and may likewise be repeated.
bool lobby_store::ConfirmGame(const id16& game_id, const std::string& principal) {
  return Run("UPDATE games SET confirmed = confirmed | (CASE WHEN spy=?2 THEN 1 WHEN sniper=?2 THEN 2 ELSE 0 END)"
             " WHERE game_id=?1",
             game_id, principal);
}

// Keeps the first end, so a repeated call does not restart the wait that GamesWithOneJournal
// measures from it.
bool lobby_store::EndGame(const id16& game_id, uint32_t now) {
  return Run("UPDATE games SET ended=?2 WHERE game_id=?1 AND ended IS NULL", game_id, int64_t(now));
}

// Stores one side's journal and outcome and, when settle is given, settles the game with them. All
// of it is one transaction, so a journal that settles a game cannot be stored without the gains,
// nor the gains without the journal.
bool lobby_store::AddJournalWithOutcome(const std::string& principal, const id16& game_id, bool spy,
                                        uint32_t outcome, const uint8_t* summary, size_t summary_size,
                                        const byte_string& journal, uint32_t now, const settlement* settle,
                                        uint64_t quota, bool* kept) {
  if (!Begin()) return false;
  bool ok = InsertJournal(principal, game_id, summary, summary_size, journal, now, quota, kept) &&
            Run(spy ? "UPDATE games SET spy_outcome=?2 WHERE game_id=?1" : "UPDATE games SET sniper_outcome=?2 WHERE game_id=?1",
                game_id, int64_t(outcome));
  // Runs after the outcome above is written, so that disputed compares both sides' values. IS NOT
  // treats null as a value: 3 and 3 give 0, 3 and 5 give 1, and 3 and null give 1. A game settled
  // earlier matches no row, which fails the call and keeps the gains from being added twice.
  // Without Counted the game is marked uncounted and no statistics change.
  if (ok && settle)
    ok = Run("UPDATE games SET disputed=(spy_outcome IS NOT sniper_outcome), settled=?2, uncounted=?3"
             " WHERE game_id=?1 AND settled IS NULL",
             game_id, int64_t(now), int64_t(settle->Counted ? 0 : 1)) &&
         (sqlite3_changes(db_) == 1 || Failed("the game was settled before")) &&
         (!settle->Counted || (AddStatsIn(settle->Spy, settle->SpyGain) && AddStatsIn(settle->Sniper, settle->SniperGain)));
  if (ok && Commit()) return true;
  Rollback();
  return false;
}

// An outcome not yet reported comes back as -1. The three results are set only when the game was
// found.
bool lobby_store::GameOutcomes(const id16& game_id, int& spy, int& sniper, bool& disputed) {
  statement st{Prepare("SELECT spy_outcome, sniper_outcome, disputed FROM games WHERE game_id=?1")};
  if (!st.s) return false;
  BindAll(st.s, 1, game_id);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return Failed("no such game");
  if (rc != SQLITE_ROW) return Failed(rc);
  auto column = [&](int i) { return sqlite3_column_type(st.s, i) == SQLITE_NULL ? -1 : sqlite3_column_int(st.s, i); };
  spy = column(0);
  sniper = column(1);
  disputed = sqlite3_column_int(st.s, 2) != 0;
  return true;
}

// The bits that ConfirmGame has set, from 0 to 3. An unknown game and a failed query both give -1,
// so test for that before testing bits, as -1 has all of them set.
int lobby_store::GameConfirmations(const id16& game_id) {
  statement st{Prepare("SELECT confirmed FROM games WHERE game_id=?1")};
  if (!st.s) return -1;
  BindAll(st.s, 1, game_id);
  if (sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int(st.s, 0);
}

bool lobby_store::AddConnectionString(const id16& match_id, const std::string& principal, const std::string& text,
                                      uint32_t now) {
  return Run("INSERT INTO connection_strings(match_id, principal, text, ts) VALUES(?1, ?2, ?3, ?4)", match_id,
             principal, text, int64_t(now));
}

// Adds a report and then deletes all but the newest keep of that account. With keep 2 and rowids
// 4, 7 and 9, the subquery skips 9 and 7 and finds 4, so rows up to 4 go. With two reports or
// fewer it finds nothing, the comparison with null is not true and nothing is deleted.
bool lobby_store::AddAssertKeeping(const std::string& principal, const std::string& text, uint32_t now,
                                   uint32_t keep) {
  if (!Begin()) return false;
  if (AddAssert(principal, text, now) &&
      Run("DELETE FROM asserts WHERE principal=?1 AND rowid <= (SELECT rowid FROM asserts WHERE principal=?1"
          " ORDER BY rowid DESC LIMIT 1 OFFSET ?2)",
          principal, int64_t(keep)) &&
      Commit())
    return true;
  Rollback();
  return false;
}

// Numbers that may be null, such as an outcome not yet reported or a time not yet reached, come
// back as -1. out is written only after the row was found.
bool lobby_store::FindGame(const id16& game_id, game_row& out) {
  statement st{Prepare(
      "SELECT spy, sniper, spy_outcome, sniper_outcome, ended, settled, asked, confirmed FROM games WHERE game_id=?1")};
  if (!st.s) return false;
  BindAll(st.s, 1, game_id);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return Failed("no such game");
  if (rc != SQLITE_ROW) return Failed(rc);
  auto text = [&](int i) {
    // The text is fetched before its length, since the fetch may convert the value. It is copied
    // at once because the pointer dies with the statement.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, i));
    return p ? std::string(p, size_t(sqlite3_column_bytes(st.s, i))) : std::string();
  };
  auto number = [&](int i) {
    return sqlite3_column_type(st.s, i) == SQLITE_NULL ? int64_t(-1) : sqlite3_column_int64(st.s, i);
  };
  out.Spy = text(0);
  out.Sniper = text(1);
  out.SpyOutcome = number(2);
  out.SniperOutcome = number(3);
  out.Ended = number(4);
  out.Settled = number(5);
  out.Asked = int(number(6));
  out.Confirmed = int(number(7));
  return true;
}

// Lists unsettled games that have one journal and whose end and journal both date from before or
// earlier. settles picks those that the one journal may settle, or else those it never can.
// Suppose only the spy's journal came: with confirmed at 3 the sniper had started, and the game
// qualifies unless the spy left. With confirmed at 1 the sniper must have left, and the journal
// must have come at least round_seconds after the creation: for 60 seconds and a game made at
// 1000, at 1060 or later.
std::vector<id16> lobby_store::GamesWithOneJournal(uint32_t before, size_t limit, uint32_t round_seconds,
                                                   bool settles) {
  // One journal, and it alone settles the game: played (set up by the spy alone, who asked and
  // confirmed); the author did not leave the match while the silent side stayed; the silent side
  // had started it (the sniper's machine confirms when it accepts the settings), or left the match
  // once a round's play could have passed. Each term is true or false, never null, so that the
  // whole can be negated.
  static const char* const kSettlesOnIt =
      "(asked = 1 AND (confirmed & 1) <> 0"
      " AND left_by IS NOT (CASE WHEN spy_outcome IS NULL THEN sniper ELSE spy END)"
      " AND ((spy_outcome IS NULL AND (confirmed & 1) <> 0) OR (sniper_outcome IS NULL AND (confirmed & 2) <> 0)"
      "      OR (left_by IS (CASE WHEN spy_outcome IS NULL THEN spy ELSE sniper END)"
      "          AND EXISTS (SELECT 1 FROM journals j WHERE j.game_id=g.game_id AND j.received >= g.created + ?3))))";
  // The comparison of the two null tests demands exactly one outcome and repeats the condition of
  // the index games_one_journal, so that SQLite can use it. Both variants contain ?3, so the same
  // three values are bound for either.
  const std::string sql =
      std::string("SELECT game_id FROM games g WHERE settled IS NULL AND (spy_outcome IS NULL) <> (sniper_outcome IS NULL)"
                  " AND ended IS NOT NULL AND ended <= ?1"
                  " AND NOT EXISTS (SELECT 1 FROM journals j WHERE j.game_id=g.game_id AND j.received > ?1) AND ") +
      (settles ? kSettlesOnIt
               // Nothing can change it any more once no match of it is on.
               : std::string("NOT ") + kSettlesOnIt +
                     " AND NOT EXISTS (SELECT 1 FROM matches m WHERE m.match_id=g.match_id AND m.ended IS NULL)") +
      " LIMIT ?2";
  // Stays empty both when no game qualifies and when the query cannot be prepared; the difference
  // shows in error_ alone. If stepping fails later on, the games found so far are returned.
  std::vector<id16> out;
  statement st{Prepare(sql.c_str())};
  if (!st.s) return out;
  BindAll(st.s, 1, int64_t(before), int64_t(limit), int64_t(round_seconds));
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    // Protects the copy below, which always takes a whole id from the blob.
    if (sqlite3_column_bytes(st.s, 0) != int(sizeof(id16))) continue;
    id16 id{};
    std::memcpy(id.data(), sqlite3_column_blob(st.s, 0), id.size());
    out.push_back(id);
  }
  if (rc != SQLITE_DONE) Failed(rc);
  return out;
}

std::vector<id16> lobby_store::GamesAwaitingOneJournal(uint32_t before, size_t limit, uint32_t round_seconds) {
  return GamesWithOneJournal(before, limit, round_seconds, true);
}

// The opposite choice to GamesAwaitingOneJournal, with the extra condition that the game's match
// has ended: while it runs, the other side may still confirm or leave.
std::vector<id16> lobby_store::GamesNeverSettlingOnOneJournal(uint32_t before, size_t limit, uint32_t round_seconds) {
  return GamesWithOneJournal(before, limit, round_seconds, false);
}

// Settles a game on one side's journal: it names the abandoner, adds to that account's count and
// gives both players their gains, or does none of it. It adds the gains without looking at
// settle.Counted.
bool lobby_store::SettleAbandoned(const id16& game_id, const std::string& abandoner, const settlement& settle,
                                  uint32_t now) {
  if (!Begin()) return false;
  if (Run("UPDATE games SET settled=?2, abandoned_by=?3 WHERE game_id=?1 AND settled IS NULL", game_id,
          int64_t(now), abandoner) &&
      (sqlite3_changes(db_) == 1 || Failed("the game was settled before")) &&
      Run("UPDATE accounts SET abandoned=abandoned+1 WHERE principal=?1", abandoner) &&
      AddStatsIn(settle.Spy, settle.SpyGain) && AddStatsIn(settle.Sniper, settle.SniperGain) && Commit())
    return true;
  Rollback();
  return false;
}

// Closes a game without touching any statistics. It is a single statement and so needs no
// transaction of its own.
bool lobby_store::SettleUncounted(const id16& game_id, uint32_t now) {
  if (!Run("UPDATE games SET settled=?2, uncounted=1 WHERE game_id=?1 AND settled IS NULL", game_id, int64_t(now)))
    return false;
  return sqlite3_changes(db_) == 1 || Failed("the game was settled before");
}

// Gives -1 for an unknown account as well as for a failed query; 0 means an account that abandoned
// none.
int64_t lobby_store::AbandonedGames(const std::string& principal) {
  statement st{Prepare("SELECT abandoned FROM accounts WHERE principal=?1")};
  if (!st.s) return -1;
  BindAll(st.s, 1, principal);
  if (sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.s, 0);
}

// Ends whatever the database still shows as running, so it fits only a moment when no match is on,
// such as the server's start. The time given becomes the end from which GamesWithOneJournal
// measures its wait.
bool lobby_store::EndOpenGames(uint32_t now) {
  if (!Begin()) return false;
  if (Run("UPDATE games SET ended=?1 WHERE ended IS NULL", int64_t(now)) &&
      Run("UPDATE matches SET ended=?1 WHERE ended IS NULL", int64_t(now)) && Commit())
    return true;
  Rollback();
  return false;
}

// Lets the primary key do the test: the insert records the login and finds a repeated one in a
// single step, so two equal ones cannot both pass. A repeat also returns false, and duplicate
// tells it from a database failure.
bool lobby_store::AddReplay(const std::string& client, uint32_t ctime, uint32_t cusec, uint32_t now,
                            bool* duplicate) {
  *duplicate = false;
  statement st{Prepare("INSERT INTO replays(client, ctime, cusec, received) VALUES(?1, ?2, ?3, ?4)")};
  if (!st.s) return false;
  BindAll(st.s, 1, client, int64_t(ctime), int64_t(cusec), int64_t(now));
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return true;
  *duplicate = sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_PRIMARYKEY;
  return Failed(rc);
}

// A record received exactly at before is kept. Once a record is gone, AddReplay no longer
// recognizes that login, so before must lie further back than any login that would still be
// accepted.
bool lobby_store::DropReplaysBefore(uint32_t before) {
  return Run("DELETE FROM replays WHERE received < ?1", int64_t(before));
}

// A failed query gives false too, the same answer as no record at all.
bool lobby_store::HasReplaySince(uint32_t when) {
  statement st{Prepare("SELECT 1 FROM replays WHERE received >= ?1 LIMIT 1")};
  if (!st.s) return false;
  BindAll(st.s, 1, int64_t(when));
  return sqlite3_step(st.s) == SQLITE_ROW;
}

// Removes any earlier token in the same transaction, so there is never more than one, and a
// failure leaves the earlier one in place.
bool lobby_store::RecordCleanStop(const std::string& token, uint32_t now) {
  if (!Begin()) return false;
  if (Exec("DELETE FROM clean_stop") && Run("INSERT INTO clean_stop(token, stopped) VALUES(?1, ?2)", token, int64_t(now)) &&
      Commit())
    return true;
  Rollback();
  return false;
}

// Reads the token and deletes it, so that it serves one start only. Without a token the call
// succeeds and leaves the text empty. The inner block finalizes the query before the delete.
bool lobby_store::TakeCleanStop(std::string* token) {
  token->clear();
  {
    statement st{Prepare("SELECT token FROM clean_stop LIMIT 1")};
    if (!st.s) return false;
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_ROW) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 0));
      if (p) token->assign(p, size_t(sqlite3_column_bytes(st.s, 0)));
    } else if (rc != SQLITE_DONE) {
      return Failed(rc);
    }
  }
  // When the delete fails, the token is already filled in although it remains stored, so callers
  // have to look at the result first.
  return Exec("DELETE FROM clean_stop");
}

// The number of the last spooled write that the database holds; a new database starts at 0. A
// failure gives -1, which also covers a missing row.
int64_t lobby_store::SpoolMark() {
  statement st{Prepare("SELECT seq FROM spool_mark")};
  if (!st.s) return -1;
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) return sqlite3_column_int64(st.s, 0);
  if (rc == SQLITE_DONE)
    Failed("no spool mark");
  else
    Failed(rc);
  return -1;
}

bool lobby_store::Identity(id16* out) {
  statement st{Prepare("SELECT id FROM database_identity")};
  if (!st.s) return false;
  const int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Failed("no identity") : Failed(rc);
  // The length is checked because the copy takes as many bytes as an id has, whatever the stored
  // blob holds.
  if (sqlite3_column_bytes(st.s, 0) != int(out->size())) return Failed("an identity of the wrong size");
  std::memcpy(out->data(), sqlite3_column_blob(st.s, 0), out->size());
  return true;
}

bool lobby_store::OlderSpoolBeside(older_spool* beside) {
  statement st{Prepare("SELECT beside FROM older_spool")};
  if (!st.s) return false;
  const int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Failed("no row of the older spool") : Failed(rc);
  const int kind = sqlite3_column_int(st.s, 0);
  // The range is checked before the cast, so that no value outside the enum gets through. Migrate
  // stores 1 or 2, and 0 says that there is no such spool to expect.
  if (kind < 0 || kind > int(older_spool::restarted_numbers)) return Failed("an older spool of an unknown kind");
  *beside = older_spool(kind);
  return true;
}

// Sets the row to 0 and does not delete it, because OlderSpoolBeside treats a missing row as an
// error.
bool lobby_store::ForgetOlderSpool() { return Run("UPDATE older_spool SET beside=0"); }

// Answers whether a given write has already taken effect, judged from the rows themselves. holds
// is set only when the call succeeds; a missing row is a plain no and not a failure. principal
// matters for the facts that concern one side, which are an ask, a confirmation and a journal.
bool lobby_store::Holds(stored_fact fact, const id16& id, const std::string& principal, bool* holds) {
  // A side's bit of a game: 1 its spy, 2 its sniper, 0 an account that is neither.
  static const char* const kSide = "(CASE WHEN spy=?2 THEN 1 WHEN sniper=?2 THEN 2 ELSE 0 END)";
  std::string sql;
  switch (fact) {
    case stored_fact::match:
      sql = "SELECT 1 FROM matches WHERE match_id=?1";
      break;
    case stored_fact::match_end:
      sql = "SELECT 1 FROM matches WHERE match_id=?1 AND ended IS NOT NULL";
      break;
    case stored_fact::game:
      sql = "SELECT 1 FROM games WHERE game_id=?1";
      break;
    // A game starts with asked at 1, so the spy's ask holds as soon as the game exists, while the
    // sniper's gives 1 & 2 = 0 until AskGame has set that bit.
    case stored_fact::game_ask:
      sql = std::string("SELECT 1 FROM games WHERE game_id=?1 AND (asked & ") + kSide + ") <> 0";
      break;
    case stored_fact::game_confirm:
      sql = std::string("SELECT 1 FROM games WHERE game_id=?1 AND (confirmed & ") + kSide + ") <> 0";
      break;
    case stored_fact::game_end:
      sql = "SELECT 1 FROM games WHERE game_id=?1 AND ended IS NOT NULL";
      break;
    case stored_fact::journal:
      sql = "SELECT 1 FROM journals WHERE game_id=?1 AND principal=?2";
      break;
  }
  statement st{Prepare(sql.c_str())};
  if (!st.s) return false;
  BindAll(st.s, 1, id);
  // Some of the queries have no ?2, and binding a parameter that a statement lacks is an error in
  // SQLite.
  if (sqlite3_bind_parameter_count(st.s) > 1) BindAll(st.s, 2, principal);
  const int rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return Failed(rc);
  *holds = rc == SQLITE_ROW;
  return true;
}

// Asks SQLite and not depth_, which may still count a transaction that an error has ended.
bool lobby_store::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// Joins the caller's transaction when one is open, so that the mark can be committed together with
// the write it stands for.
bool lobby_store::SetSpoolMark(uint64_t seq) {
  return Run("UPDATE spool_mark SET seq=?1", int64_t(seq)) &&
         (sqlite3_changes(db_) == 1 || Failed("no spool mark"));
}

// MAX over an empty table still yields one row, holding null, hence the test of the type. 0 stands
// for no account as well as for a failed query.
uint32_t lobby_store::NewestLogin() {
  statement st{Prepare("SELECT MAX(last_login) FROM accounts")};
  if (!st.s || sqlite3_step(st.s) != SQLITE_ROW || sqlite3_column_type(st.s, 0) == SQLITE_NULL) return 0;
  return uint32_t(sqlite3_column_int64(st.s, 0));
}

// Table names cannot be bound as parameters, so the name only selects one of these fixed queries.
// A name that is not listed gives -1, as a failed query does.
int64_t lobby_store::CountRows(const char* table) {
  // Only the server's own table names, never a caller's text.
  const char* sql = nullptr;
  if (!strcmp(table, "accounts")) sql = "SELECT COUNT(*) FROM accounts";
  if (!strcmp(table, "asserts")) sql = "SELECT COUNT(*) FROM asserts";
  if (!strcmp(table, "journals")) sql = "SELECT COUNT(*) FROM journals";
  if (!strcmp(table, "matches")) sql = "SELECT COUNT(*) FROM matches";
  if (!strcmp(table, "games")) sql = "SELECT COUNT(*) FROM games";
  if (!strcmp(table, "connection_strings")) sql = "SELECT COUNT(*) FROM connection_strings";
  if (!strcmp(table, "replays")) sql = "SELECT COUNT(*) FROM replays";
  if (!sql) return -1;
  statement st{Prepare(sql)};
  if (!st.s || sqlite3_step(st.s) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(st.s, 0);
}

}  // namespace lobby
