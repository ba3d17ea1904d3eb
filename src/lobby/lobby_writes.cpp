// The writes the database must take: in order, waiting for a database that will not take them now,
// and kept in the spool beside it while they wait.
//
// The spool is append-only. It starts with a header that names the database its writes are for
// ("VQSPOOL", a format byte, the database's 16-byte identity and a CRC-32 of those), and a spool
// of another database is never applied; an older server's spool has no header. Each record is its
// length and a CRC-32 of its body (4 bytes each, little-endian), then the body: a format byte, the
// write's sequence number and the write itself. A server killed while it appends leaves a torn
// last record; a record is never read from bytes that did not pass their checksum, and a spool
// with any bytes that cannot be read is kept aside whole, for a person to look at.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "lobby/lobby_server_internal.h"
#include "platform/durable_file.h"

namespace lobby {

namespace {

constexpr uint8_t kRecordFormat = 1;
constexpr char kSpoolMagic[] = "VQSPOOL";  // and the header's format byte
constexpr uint8_t kHeaderFormat = 1;
constexpr size_t kFrameBytes = 8;  // the length and the checksum
// A length beyond this is damage: a record holds at most a few of a player's messages.
constexpr uint32_t kMostRecordBytes = 1u << 20;

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(uint8_t(v >> (8 * i)));
}

void PutU64(std::string& out, uint64_t v) {
  PutU32(out, uint32_t(v));
  PutU32(out, uint32_t(v >> 32));
}

template <typename Bytes>
void PutBytes(std::string& out, const Bytes& bytes) {
  PutU32(out, uint32_t(bytes.size()));
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <size_t N>
void PutFixed(std::string& out, const std::array<uint8_t, N>& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), N);
}

uint32_t Checksum(const char* data, size_t size) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), uInt(size)));
}

// Reads a body's fields in order; any read past its end leaves it not ok.
struct body_reader {
  const uint8_t* At;
  size_t Left;
  bool Ok = true;

  bool Take(void* out, size_t n) {
    if (!Ok || Left < n) return Ok = false;
    std::memcpy(out, At, n);
    At += n;
    Left -= n;
    return true;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    Take(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | uint64_t(U32()) << 32;
  }
  template <size_t N>
  void Fixed(std::array<uint8_t, N>& out) {
    Take(out.data(), N);
  }
  template <typename Bytes>
  void Variable(Bytes& out) {
    const uint32_t n = U32();
    if (!Ok || Left < n) {
      Ok = false;
      return;
    }
    out.assign(reinterpret_cast<const typename Bytes::value_type*>(At),
               reinterpret_cast<const typename Bytes::value_type*>(At + n));
    At += n;
    Left -= n;
  }
};

// A database's identity as an operator finds it with SQLite's hex().
std::string HexText(const id16& id) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : id) text += {digits[b >> 4], digits[b & 15]};
  return text;
}

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

void AppendSpoolHeader(std::string& out, const id16& database) {
  std::string header(kSpoolMagic);
  header += char(kHeaderFormat);
  PutFixed(header, database);
  PutU32(header, Checksum(header.data(), header.size()));
  out += header;
}

spool_start ReadSpoolHeader(const std::string& bytes, id16* database) {
  if (bytes.empty()) return spool_start::empty;
  const size_t magic = sizeof kSpoolMagic - 1;
  if (bytes.compare(0, std::min(bytes.size(), magic), kSpoolMagic, std::min(bytes.size(), magic)) == 0) {
    if (bytes.size() < kSpoolHeaderBytes) return spool_start::torn;
    body_reader in{reinterpret_cast<const uint8_t*>(bytes.data()) + magic, kSpoolHeaderBytes - magic};
    uint8_t format = 0;
    in.Take(&format, 1);
    in.Fixed(*database);
    if (format != kHeaderFormat || in.U32() != Checksum(bytes.data(), kSpoolHeaderBytes - 4)) return spool_start::damaged;
    return spool_start::header;
  }
  if (bytes.size() < kFrameBytes) return spool_start::torn;
  // An older server's spool starts with its first record's length.
  body_reader in{reinterpret_cast<const uint8_t*>(bytes.data()), 4};
  return in.U32() <= kMostRecordBytes ? spool_start::no_header : spool_start::damaged;
}

void AppendSpoolRecord(std::string& out, uint64_t seq, const write_record& r) {
  std::string body;
  body += char(kRecordFormat);
  PutU64(body, seq);
  body += char(uint8_t(r.Kind));
  PutU32(body, r.Now);
  PutU32(body, r.Number);
  PutFixed(body, r.Game);
  PutFixed(body, r.Match);
  PutBytes(body, r.Principal);
  PutBytes(body, r.Other);
  PutBytes(body, r.Text);
  for (uint32_t v : r.Gain) PutU32(body, v);
  PutFixed(body, r.Journal.GameID);
  PutFixed(body, r.Journal.Name);
  PutBytes(body, r.Journal.Journal);
  PutU32(out, uint32_t(body.size()));
  PutU32(out, Checksum(body.data(), body.size()));
  out += body;
}

size_t SpoolRecordBytes(const write_record& r) {
  // The frame; the format, number and kind; the times, ids and gains; the three texts and the
  // journal, each with its length.
  return kFrameBytes + 1 + 8 + 1 + 4 + 4 + 2 * sizeof(id16) + 3 * 4 + r.Principal.size() + r.Other.size() +
         r.Text.size() + sizeof(player_stats) + r.Journal.GameID.size() + r.Journal.Name.size() + 4 +
         r.Journal.Journal.size();
}

size_t ReadSpoolRecord(const std::string& bytes, size_t at, uint64_t* seq, write_record* r) {
  if (bytes.size() - at < kFrameBytes) return 0;
  body_reader frame{reinterpret_cast<const uint8_t*>(bytes.data()) + at, kFrameBytes};
  const uint32_t size = frame.U32(), sum = frame.U32();
  if (size > kMostRecordBytes || bytes.size() - at - kFrameBytes < size) return 0;
  const char* body = bytes.data() + at + kFrameBytes;
  if (Checksum(body, size) != sum) return 0;
  body_reader in{reinterpret_cast<const uint8_t*>(body), size};
  uint8_t format = 0, kind = 0;
  in.Take(&format, 1);
  *seq = in.U64();
  in.Take(&kind, 1);
  r->Kind = write_kind(kind);
  r->Now = in.U32();
  r->Number = in.U32();
  in.Fixed(r->Game);
  in.Fixed(r->Match);
  in.Variable(r->Principal);
  in.Variable(r->Other);
  in.Variable(r->Text);
  for (uint32_t& v : r->Gain) v = in.U32();
  in.Fixed(r->Journal.GameID);
  in.Fixed(r->Journal.Name);
  in.Variable(r->Journal.Journal);
  if (!in.Ok || in.Left || format != kRecordFormat || kind < uint8_t(write_kind::stats) ||
      kind > uint8_t(write_kind::journal) || !*seq) return 0;
  return kFrameBytes + size;
}

namespace {

std::string WhatOf(const write_record& r) {
  using kind = write_kind;
  switch (r.Kind) {
    case kind::stats:
      return "statistics of " + r.Principal;
    case kind::match:
      return "match of " + r.Principal + " and " + r.Other;
    case kind::match_end:
      return "end of the match of " + r.Principal;
    case kind::connection_string:
      return "connection string of " + r.Principal;
    case kind::game:
      return "game of " + r.Principal + " and " + r.Other;
    case kind::game_ask:
      return "game request of " + r.Principal;
    case kind::game_confirm:
      return "game confirmation of " + r.Principal;
    case kind::game_end:
      return "end of the game of " + r.Principal + " and " + r.Other;
    case kind::assert_report:
      return "assert report of " + r.Principal;
    case kind::journal:
      return "journal of " + r.Principal;
  }
  return "write of " + r.Principal;
}

}  // namespace

namespace {

// Each pass of the loop gives the writes that wait this long at most, and one transaction takes
// this many at most: a long queue (a database held for minutes) drains in a few commits a pass
// while chat, logins and invitations go on, instead of one synced commit per write in one pass.
constexpr int64_t kDrainSliceMs = 20;
constexpr size_t kMostBatchWrites = 512;

}  // namespace

bool lobby_server::Takes() const { return waiting_bytes_ < config_.WaitingBytes; }

void lobby_server::Store(write_record record, std::function<void(bool)> then) {
  const size_t bytes = SpoolRecordBytes(record);
  waiting_bytes_ += bytes;
  steps_.push_back({std::move(record), std::move(then), 0, false, bytes});
  // A write queued by what follows another is the running pass's to make, or to spool; one behind
  // others waits its turn, and is spooled at the end of the loop's pass.
  if (!running_steps_ && steps_.size() == 1) RunSteps();
}

lobby_server::applied lobby_server::Apply(const waiting_write& w) {
  const write_record& r = w.Record;
  // Its sender's connection is gone once it is replayed.
  if (r.Kind == write_kind::journal) return StoreJournal(r.Principal, w.Replayed ? 0 : r.Number, r.Journal, r.Now);
  bool ok = false;
  switch (r.Kind) {
    case write_kind::stats:
      ok = store_.AddStats(r.Principal, r.Gain);
      break;
    case write_kind::match:
      ok = store_.AddMatch(r.Match, r.Principal, r.Other, r.Now);
      break;
    case write_kind::match_end:
      ok = store_.EndMatch(r.Match, r.Now, r.Number ? r.Principal : std::string());
      break;
    case write_kind::connection_string:
      ok = store_.AddConnectionString(r.Match, r.Principal, r.Text, r.Now);
      break;
    case write_kind::game:
      ok = store_.AddGame(r.Game, r.Match, uint16_t(r.Number), r.Principal, r.Other, r.Now);
      break;
    case write_kind::game_ask:
      ok = store_.AskGame(r.Game, r.Principal);
      break;
    case write_kind::game_confirm:
      ok = store_.ConfirmGame(r.Game, r.Principal);
      break;
    case write_kind::game_end:
      ok = store_.EndGame(r.Game, r.Now);
      break;
    case write_kind::assert_report:
      ok = store_.AddAssertKeeping(r.Principal, r.Text, r.Now, r.Number);
      break;
    case write_kind::journal:
      break;
  }
  applied a;
  if (!ok && store_.Busy()) {
    a.Result = step_result::busy;
    return a;
  }
  if (!ok) a.Failure = store_.LastError();
  a.Stored = ok;
  return a;
}

bool lobby_server::RunBatch(int64_t deadline) {
  std::vector<applied> done;
  // What the batch took: given back when its transaction is not stored, to be taken again when
  // its writes are made again.
  auto undo = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (it->Undo) it->Undo();
  };
  const size_t most = solo_writes_ ? 1 : kMostBatchWrites;
  if (!store_.Begin()) {
    if (store_.Busy()) return false;
    // Nothing can be stored now: the first write fails for good, as it would alone.
    done.push_back({.Failure = store_.LastError()});
  } else {
    uint64_t mark = 0;
    bool ended = false;
    while (done.size() < most && done.size() < steps_.size() && (done.empty() || NowMs() < deadline)) {
      const waiting_write& w = steps_[done.size()];
      applied a;
      if (!store_.Begin()) {
        a.Failure = store_.LastError();
      } else {
        a = Apply(w);
        if (a.Result == step_result::busy) {
          if (a.Undo) a.Undo();
          store_.Rollback();
          store_.Rollback();
          undo();
          return false;
        }
        if (!a.Stored) {
          store_.Rollback();
        } else if (!store_.Commit()) {
          if (a.Undo) a.Undo();
          a = {.Failure = store_.LastError()};
          store_.Rollback();
        }
      }
      if (!store_.InTransaction()) {
        // An error of the disk or of memory ended the whole transaction. Alone, the write fails
        // for good; in a batch, each of its writes is made again in a transaction of its own.
        if (a.Undo) a.Undo();
        undo();
        const std::string why = a.Failure.empty() ? store_.LastError() : a.Failure;
        store_.Rollback();
        if (most > 1) {
          solo_writes_ = done.size() + 1;
          return true;
        }
        done.push_back({.Failure = why});
        ended = true;
        break;
      }
      if (w.Seq) mark = std::max(mark, w.Seq);
      done.push_back(std::move(a));
    }
    if (!ended && ((mark && !store_.SetSpoolMark(mark)) || !store_.Commit())) {
      const bool busy = store_.Busy();
      const std::string why = store_.LastError();
      store_.Rollback();
      undo();
      if (busy) return false;
      if (done.size() > 1) {
        solo_writes_ = done.size();
        return true;
      }
      done[0] = {.Failure = why};
    }
  }
  // Stored, or failed for good: each write's answer in turn.
  for (applied& a : done) {
    waiting_write w = std::move(steps_.front());
    steps_.pop_front();
    waiting_bytes_ -= w.Bytes;
    if (solo_writes_) --solo_writes_;
    if (a.Stored) ++steps_stored_;
    if (!a.Failure.empty()) ServerLog("%s not stored: %s", WhatOf(w.Record).c_str(), a.Failure.c_str());
    if (a.After) a.After();
    if (w.Then) w.Then(a.Stored);
  }
  return true;
}

bool lobby_server::RunSteps() {
  // A write queued by what follows another (it may write too) is left to this run.
  if (running_steps_) return false;
  running_steps_ = true;
  const int64_t start = NowMs(), deadline = start + kDrainSliceMs;
  bool busy = false;
  while (!steps_.empty() && !(busy = !RunBatch(deadline)) && NowMs() < deadline) {
  }
  running_steps_ = false;
  const int64_t now = NowMs();
  if (busy) {
    if (!steps_busy_since_) {
      steps_busy_since_ = now;
      ServerLog("the database is busy: writes wait for it in order, %zu now", steps_.size());
    }
    steps_drain_start_ = 0;
    steps_stored_ = 0;
  } else if (steps_busy_since_ && !steps_drain_start_) {
    steps_drain_start_ = start;
  }
  if (!steps_.empty()) {
    // The rest wait for the next pass, or for a while when the database is busy.
    steps_retry_at_ = busy ? now + kStepRetryMs : now;
    return false;
  }
  CutSpool();
  if (steps_busy_since_) {
    ServerLog("the database took the writes that waited for it %.1f s: %zu in %.1f s once it let them in",
              double(now - steps_busy_since_) / 1000, steps_stored_, double(now - steps_drain_start_) / 1000);
    steps_busy_since_ = steps_drain_start_ = 0;
  }
  steps_stored_ = 0;
  return true;
}

void lobby_server::SpoolWaiting() {
  // The writes not spooled yet are the newest: they go after those that are, in the queue's order.
  std::string bytes;
  const uint64_t first = next_seq_;
  for (waiting_write& w : steps_)
    if (!w.Seq) AppendSpoolRecord(bytes, w.Seq = next_seq_++, w.Record);
  if (bytes.empty()) return;
  if (!spool_bytes_) {
    std::string header;
    AppendSpoolHeader(header, identity_);
    bytes.insert(0, header);
  }
  int err = EBADF;
  if (spool_fd_ >= 0) err = WriteAll(spool_fd_, bytes) && fdatasync(spool_fd_) == 0 ? 0 : errno;
  if (!err) {
    spool_bytes_ += bytes.size();
    if (spool_failing_) ServerLog("%s keeps the writes that wait for the database again", spool_path_.c_str());
    spool_failing_ = false;
    return;
  }
  // A part of them would tear the records after it: they are taken back whole, to be tried again.
  if (spool_fd_ >= 0 && ftruncate(spool_fd_, off_t(spool_bytes_)) != 0)
    ServerLog("%s: cannot take back a part written: %s", spool_path_.c_str(), strerror(errno));
  for (waiting_write& w : steps_)
    if (w.Seq >= first) w.Seq = 0;
  next_seq_ = first;
  if (!spool_failing_)
    ServerLog("%s cannot keep the writes that wait for the database (%s): a server killed now loses them",
              spool_path_.c_str(), strerror(err));
  spool_failing_ = true;
}

void lobby_server::CutSpool() {
  if (!spool_bytes_ || spool_fd_ < 0) return;
  // Were it not cut, the next start would find every write of it stored already, by its number.
  if (ftruncate(spool_fd_, 0) != 0) {
    ServerLog("%s not cut: %s", spool_path_.c_str(), strerror(errno));
    return;
  }
  spool_bytes_ = 0;
}

int lobby_server::OpenSpool(std::string* error) {
  const int fd = open(spool_path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    *error = "cannot open " + spool_path_ + ": " + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = spool_path_ + " is not a regular file";
  } else if ((st.st_mode & 0777) != 0600 && fchmod(fd, 0600) != 0) {
    *error = "cannot make " + spool_path_ + " private: " + strerror(errno);
  } else {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

namespace {

// "<time>" of a name a copy is kept aside under.
std::string AsideStamp() {
  char stamp[32];
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H-%M-%S", &utc);
  return stamp;
}

// `from` renamed "<prefix><time>", never over another copy: one of the same second gets a number.
bool MoveAside(const std::string& from, const std::string& prefix, std::string* kept, std::string* error) {
  const std::string stamp = AsideStamp();
  for (int n = 1;; ++n) {
    *kept = prefix + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    if (platform::MoveToFreeNameDurably(from.c_str(), kept->c_str())) return true;
    if (errno != EEXIST || n >= 100) {
      *error = "cannot keep " + from + " aside as " + *kept + ": " + strerror(errno);
      return false;
    }
  }
}

// The whole of a file from its start.
bool ReadWhole(int fd, const std::string& path, std::string* bytes, std::string* error) {
  bytes->clear();
  for (char buffer[65536];;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, off_t(bytes->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path + ": " + strerror(errno);
      return false;
    }
    if (n == 0) return true;
    bytes->append(buffer, size_t(n));
  }
}

// What of a write the database can tell stored or not, or nothing: a gain of statistics, a report
// or a connection string is stored the same way again, and may be there from another write.
std::optional<lobby_store::stored_fact> FactOf(write_kind kind) {
  using fact = lobby_store::stored_fact;
  switch (kind) {
    case write_kind::match:
      return fact::match;
    case write_kind::match_end:
      return fact::match_end;
    case write_kind::game:
      return fact::game;
    case write_kind::game_ask:
      return fact::game_ask;
    case write_kind::game_confirm:
      return fact::game_confirm;
    case write_kind::game_end:
      return fact::game_end;
    case write_kind::journal:
      return fact::journal;
    case write_kind::stats:
    case write_kind::connection_string:
    case write_kind::assert_report:
      break;
  }
  return std::nullopt;
}

}  // namespace

bool lobby_server::KeepSpoolAside(std::string* kept, std::string* error) {
  if (!MoveAside(spool_path_, spool_path_ + ".bad-", kept, error)) return false;
  close(spool_fd_);
  spool_bytes_ = 0;
  return (spool_fd_ = OpenSpool(error)) >= 0;
}

bool lobby_server::KeepBytesAside(const std::string& bytes, const char* what, std::string* kept, std::string* error) {
  // Written whole and synced under a temporary name first: a copy found under its own name is whole.
  std::string temporary;
  FILE* f = platform::CreateTemporaryBeside((spool_path_ + "." + what).c_str(), &temporary);
  const bool written = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && platform::FlushFileToDisk(f);
  const int err = errno;
  if (f) fclose(f);
  if (written && MoveAside(temporary, spool_path_ + "." + what + "-", kept, error)) return true;
  if (!written) *error = "cannot write " + temporary + ": " + strerror(err);
  std::remove(temporary.c_str());
  return false;
}

std::string lobby_server::ForeignSpool(const std::string& bytes, const id16* identity, bool headerless_ours) {
  // A spool of another database stops the start: its writes are neither applied here nor lost,
  // and only a person can tell where they belong.
  const std::string what_to_do =
      ": nothing of it is stored. Put it beside the database it belongs to and start the server on that "
      "one, or move it away to start without its writes";
  id16 owner{};
  switch (ReadSpoolHeader(bytes, &owner)) {
    case spool_start::header:
      if (!identity || owner != *identity)
        return spool_path_ + " holds the writes of another database (" + HexText(owner) + "), not of " +
               config_.Database + (identity ? " (" + HexText(*identity) + ")" : std::string()) + what_to_do;
      return "";
    case spool_start::no_header:
      // Only a server of the schema before the identity wrote a spool without one: beside a
      // database it kept, until a start has dealt with it, the spool is that database's; beside
      // any other, whose it is is unknown.
      if (!headerless_ours)
        return spool_path_ + " is an older server's, which did not name its database, and " + config_.Database +
               " was not kept by such a server (or has stored its spool since)" + what_to_do;
      return "";
    case spool_start::empty:
    case spool_start::torn:
    case spool_start::damaged:
      return "";
  }
  return "";
}

bool lobby_server::OpenDatabase(std::string* error) {
  spool_path_ = config_.Database + "-spool";
  // The spool and the database as they lie, before either is made or the database brought up to
  // date: a start refused for the spool leaves both as it found them.
  std::string bytes;
  const int fd = open(spool_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno != ENOENT) {
    *error = "cannot open " + spool_path_ + ": " + strerror(errno);
    return false;
  }
  if (fd >= 0) {
    const bool read = ReadWhole(fd, spool_path_, &bytes, error);
    close(fd);
    if (!read) return false;
  }
  struct stat st {};
  const bool found = stat(config_.Database.c_str(), &st) == 0;
  bool has_identity = false, headerless_ours = false;
  id16 identity{};
  if (found) {
    if (!store_.Open(config_.Database, error, false)) return false;
    const int version = store_.SchemaVersion();
    lobby_store::older_spool older = lobby_store::older_spool::none;
    has_identity = version > lobby_store::HEADERLESS_SPOOL_SCHEMA;
    if ((has_identity && !store_.Identity(&identity)) ||
        (version == lobby_store::SCHEMA_VERSION && !store_.OlderSpoolBeside(&older))) {
      *error = "cannot read what " + config_.Database + " keeps of its spool: " + store_.LastError();
      return false;
    }
    headerless_ours = version == lobby_store::HEADERLESS_SPOOL_SCHEMA || older == lobby_store::older_spool::headerless;
  }
  if (const std::string foreign = ForeignSpool(bytes, has_identity ? &identity : nullptr, headerless_ours);
      !foreign.empty()) {
    *error = foreign;
    return false;
  }
  if (!found && !store_.Open(config_.Database, error, false)) return false;
  int from = 0;
  if (!store_.BringUpToDate(&from, error)) return false;
  if (from == 0)
    ServerLog("%s made (schema %d)", config_.Database.c_str(), lobby_store::SCHEMA_VERSION);
  else if (from != lobby_store::SCHEMA_VERSION)
    ServerLog("%s brought up to date from schema %d to %d", config_.Database.c_str(), from,
              lobby_store::SCHEMA_VERSION);
  return true;
}

bool lobby_server::SettleRestartedNumbers(std::vector<waiting_write>* writes, uint64_t mark, std::string* error) {
  // That server stored its writes in order, each transaction with the number of its last write as
  // the mark: had it stored any of these, the mark would be the number of the last it stored. Or
  // the mark is an earlier run's, and it stored none. Either way those past the mark are not
  // stored; of those up to it, the numbers cannot tell.
  uint64_t low = UINT64_MAX, high = 0;
  for (const waiting_write& w : *writes) {
    low = std::min(low, w.Seq);
    high = std::max(high, w.Seq);
  }
  std::vector<waiting_write> unsure, again;
  size_t held = 0;
  for (auto it = writes->begin(); it != writes->end();) {
    if (it->Seq > mark) {
      ++it;
      continue;
    }
    const auto fact = FactOf(it->Record.Kind);
    bool holds = false;
    if (!fact) {
      unsure.push_back(std::move(*it));
    } else if (!store_.Holds(*fact, it->Record.Kind == write_kind::match || it->Record.Kind == write_kind::match_end
                                        ? it->Record.Match
                                        : it->Record.Kind == write_kind::journal ? it->Record.Journal.GameID
                                                                                 : it->Record.Game,
                             it->Record.Principal, &holds)) {
      *error = "cannot read what the database holds of the writes in " + spool_path_ + ": " + store_.LastError();
      return false;
    } else if (holds) {
      ++held;
    } else {
      again.push_back(std::move(*it));
    }
    it = writes->erase(it);
  }
  // Kept before anything is stored: a server killed on the way finds the spool again, and does the same.
  std::string kept;
  if (!unsure.empty()) {
    std::string bytes;
    AppendSpoolHeader(bytes, identity_);
    for (const waiting_write& w : unsure) AppendSpoolRecord(bytes, w.Seq, w.Record);
    if (!KeepBytesAside(bytes, "maybe-stored", &kept, error)) return false;
  }
  // Stored again they change nothing twice, and move no mark: the numbers up to it stay as they are.
  for (waiting_write& w : again) {
    w.Seq = 0;
    w.Replayed = true;
    w.Bytes = SpoolRecordBytes(w.Record);
    waiting_bytes_ += w.Bytes;
    steps_.push_back(std::move(w));
  }
  running_steps_ = true;
  while (!steps_.empty())
    if (!RunBatch(NowMs() + 1000)) {
      *error = config_.Database + " is held by another program (" + store_.LastError() + "), and of the writes in " +
               spool_path_ + " that the server before this one may have stored, " + std::to_string(steps_.size()) +
               " are not stored yet: they stay there for the next start; end that program's transaction, or the "
               "program, and start the server again";
      return false;
    }
  running_steps_ = false;
  ServerLog("%s: the server before this one may have numbered these writes from 1 again, below the database's mark "
            "(%llu), which lies among their numbers (%llu to %llu): of the %zu up to the mark, which it may have "
            "stored, %zu the database holds already, %zu it did not and are stored now, and %zu it cannot tell "
            "(statistics, reports, connection strings) are not stored%s%s",
            spool_path_.c_str(), static_cast<unsigned long long>(mark), static_cast<unsigned long long>(low),
            static_cast<unsigned long long>(high), held + again.size() + unsure.size(), held, again.size(),
            unsure.size(), kept.empty() ? "" : " but kept as ", kept.c_str());
  return true;
}

bool lobby_server::ReplaySpool(std::string* error) {
  spool_path_ = config_.Database + "-spool";
  if (!store_.Identity(&identity_)) {
    *error = "cannot read the database's identity: " + store_.LastError();
    return false;
  }
  if ((spool_fd_ = OpenSpool(error)) < 0) return false;
  std::string bytes;
  if (!ReadWhole(spool_fd_, spool_path_, &bytes, error)) return false;
  // Every number this server gives goes past those the database has stored, whatever the spool
  // held: one at or below the mark would be taken for stored at the next start, and dropped.
  int64_t mark = store_.SpoolMark();
  lobby_store::older_spool older = lobby_store::older_spool::none;
  if (mark < 0 || !store_.OlderSpoolBeside(&older)) {
    *error = "cannot read what the database keeps of its spool: " + store_.LastError();
    return false;
  }
  uint64_t last = uint64_t(mark);
  // The spool is dealt with: an older server's can no longer lie beside the database.
  auto dealt_with = [&] {
    next_seq_ = last + 1;
    if (older != lobby_store::older_spool::none && !store_.ForgetOlderSpool()) {
      *error = "cannot record that " + spool_path_ + " is no older server's any more: " + store_.LastError();
      return false;
    }
    return true;
  };
  // Whose writes they are.
  if (const std::string foreign = ForeignSpool(bytes, &identity_, older == lobby_store::older_spool::headerless);
      !foreign.empty()) {
    *error = foreign;
    return false;
  }
  id16 owner{};
  size_t at = 0;
  switch (ReadSpoolHeader(bytes, &owner)) {
    case spool_start::empty:
      return dealt_with();
    case spool_start::header:
      at = kSpoolHeaderBytes;
      break;
    case spool_start::no_header:
      break;
    case spool_start::torn:
    case spool_start::damaged: {
      std::string kept;
      if (!KeepSpoolAside(&kept, error)) return false;
      ServerLog("%s: its header is torn or damaged: nothing of it is stored, and it is kept whole as %s",
                spool_path_.c_str(), kept.c_str());
      return dealt_with();
    }
  }
  std::vector<waiting_write> writes;
  for (size_t used; at < bytes.size(); at += used) {
    waiting_write w;
    if (!(used = ReadSpoolRecord(bytes, at, &w.Seq, &w.Record))) break;
    writes.push_back(std::move(w));
  }
  const bool damaged = at < bytes.size();
  if (older == lobby_store::older_spool::restarted_numbers && !writes.empty()) {
    uint64_t low = UINT64_MAX, high = 0;
    for (const waiting_write& w : writes) {
      low = std::min(low, w.Seq);
      high = std::max(high, w.Seq);
    }
    last = std::max(last, high);
    int64_t from_here = mark;
    if (high < uint64_t(mark)) {
      // A server that numbers them right never leaves a spool whose numbers all lie below the
      // mark: had that server stored any of them, the mark would be among them. None was.
      from_here = int64_t(low) - 1;
      ServerLog("%s: the server before this one numbered these writes from 1 again: all of them (%llu to %llu) lie "
                "below the database's mark (%lld), so none of them was stored, and all are stored now",
                spool_path_.c_str(), static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                static_cast<long long>(mark));
    } else if (low <= uint64_t(mark) && !SettleRestartedNumbers(&writes, uint64_t(mark), error)) {
      return false;
    }
    // From here on the spool is as a server that numbers them right leaves it: the rest are past
    // the mark, and a start after this one reads them so.
    if (!store_.Begin() || !store_.SetSpoolMark(uint64_t(from_here)) || !store_.ForgetOlderSpool() ||
        !store_.Commit()) {
      store_.Rollback();
      *error = "cannot record what is stored of " + spool_path_ + ": " + store_.LastError();
      return false;
    }
    mark = from_here;
    older = lobby_store::older_spool::none;
  }
  size_t stored_before = 0, stored_now = 0;
  for (waiting_write& w : writes) {
    last = std::max(last, w.Seq);
    if (w.Seq <= uint64_t(mark)) {
      ++stored_before;
      continue;
    }
    w.Replayed = true;
    w.Bytes = SpoolRecordBytes(w.Record);
    waiting_bytes_ += w.Bytes;
    steps_.push_back(std::move(w));
    ++stored_now;
  }
  // In transactions of many, each with its mark; what follows from them waits behind them.
  running_steps_ = true;
  while (!steps_.empty())
    if (!RunBatch(NowMs() + 1000)) {
      *error = config_.Database + " is held by another program (" + store_.LastError() + "), and " +
               std::to_string(steps_.size()) + " of the " + std::to_string(stored_now) + " writes in " + spool_path_ +
               " that wait for it are not stored yet: they stay there for the next start; end that program's "
               "transaction, or the program, and start the server again";
      return false;
    }
  running_steps_ = false;
  // Stored before it is set aside: a server killed in between finds it again, and stores only what
  // was not stored yet.
  if (damaged) {
    std::string kept;
    if (!KeepSpoolAside(&kept, error)) return false;
    ServerLog("%s: the record at byte %zu is torn or damaged: it and the %zu bytes after it are not stored, and the "
              "spool is kept whole as %s",
              spool_path_.c_str(), at, bytes.size() - at, kept.c_str());
  } else if (ftruncate(spool_fd_, 0) != 0) {
    *error = "cannot cut " + spool_path_ + ": " + strerror(errno);
    return false;
  }
  ServerLog("%s: of the writes that waited for the database when the server before this one ended, %zu are stored "
            "now and %zu were before",
            spool_path_.c_str(), stored_now, stored_before);
  return dealt_with();
}

}  // namespace lobby
