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

bool lobby_server::KeepSpoolAside(std::string* kept, std::string* error) {
  char stamp[32];
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H-%M-%S", &utc);
  // Never over another copy: one of the same second gets a number.
  for (int n = 1;; ++n) {
    *kept = spool_path_ + ".bad-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    if (platform::MoveToFreeNameDurably(spool_path_.c_str(), kept->c_str())) break;
    if (errno != EEXIST || n >= 100) {
      *error = "cannot keep " + spool_path_ + " aside as " + *kept + ": " + strerror(errno);
      return false;
    }
  }
  close(spool_fd_);
  spool_bytes_ = 0;
  return (spool_fd_ = OpenSpool(error)) >= 0;
}

bool lobby_server::ReplaySpool(std::string* error) {
  spool_path_ = config_.Database + "-spool";
  if (!store_.Identity(&identity_)) {
    *error = "cannot read the database's identity: " + store_.LastError();
    return false;
  }
  if ((spool_fd_ = OpenSpool(error)) < 0) return false;
  std::string bytes;
  for (char buffer[65536];;) {
    const ssize_t n = pread(spool_fd_, buffer, sizeof buffer, off_t(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + spool_path_ + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
  }
  // Every number this server gives goes past those the database has stored, whatever the spool
  // held: one at or below the mark would be taken for stored at the next start, and dropped.
  const int64_t mark = store_.SpoolMark();
  bool older_beside = false;
  if (mark < 0 || !store_.OlderSpoolBeside(&older_beside)) {
    *error = "cannot read what the database keeps of its spool: " + store_.LastError();
    return false;
  }
  uint64_t last = uint64_t(mark);
  // The spool is dealt with: an older server's can no longer lie beside the database.
  auto dealt_with = [&] {
    next_seq_ = last + 1;
    if (older_beside && !store_.ForgetOlderSpool()) {
      *error = "cannot record that " + spool_path_ + " is no older server's any more: " + store_.LastError();
      return false;
    }
    return true;
  };
  // Whose writes they are. A spool of another database stops the start: its writes are neither
  // applied here nor lost, and only a person can tell where they belong.
  const std::string what_to_do =
      ": nothing of it is stored. Put it beside the database it belongs to and start the server on that "
      "one, or move it away to start without its writes";
  id16 owner{};
  size_t at = 0;
  switch (ReadSpoolHeader(bytes, &owner)) {
    case spool_start::empty:
      return dealt_with();
    case spool_start::header:
      if (owner != identity_) {
        *error = spool_path_ + " holds the writes of another database (" + HexText(owner) + "), not of " +
                 config_.Database + " (" + HexText(identity_) + ")" + what_to_do;
        return false;
      }
      at = kSpoolHeaderBytes;
      break;
    case spool_start::no_header:
      // Only a server of the schema before the identity wrote a spool without one: beside a
      // database it kept, until a start has dealt with it, the spool is that database's; beside
      // any other, whose it is is unknown.
      if (!older_beside) {
        *error = spool_path_ + " is an older server's, which did not name its database, and " + config_.Database +
                 " was not kept by such a server (or has stored its spool since)" + what_to_do;
        return false;
      }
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
