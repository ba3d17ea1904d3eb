// The replay guard: a login's authenticator passes once, and not at all while the records that
// would have caught it again may be lost.
#include <profile.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lobby/lobby_server_internal.h"
#include "platform/durable_file.h"

namespace lobby {

// The clock skew the library allows an authenticator (its default unless the profile names one).
uint32_t AllowedSkew(krb5_context ctx) {
  krb5_deltat skew = 300;
  profile_t profile = nullptr;
  if (krb5_get_profile(ctx, &profile)) return uint32_t(skew);
  char* value = nullptr;
  krb5_deltat named = 0;
  if (!profile_get_string(profile, "libdefaults", "clockskew", nullptr, nullptr, &value) && value &&
      !krb5_string_to_deltat(value, &named) && named > 0)
    skew = named;
  profile_release_string(value);
  profile_release(profile);
  return uint32_t(skew);
}

// How far a client's clock may run ahead of, or behind, the real time by the library's own
// sync with the KDC.
constexpr int64_t kClientClockLeadUs = 1000000;

bool lobby_server::CheckReplay(connection& c, uint32_t now, std::string* why, bool* busy) {
  *busy = false;
  krb5_context ctx = krb5_->context();
  krb5_authenticator* a = nullptr;
  if (krb5_auth_con_getauthenticator(ctx, c.Auth, &a) || !a) {
    *why = "no authenticator";
    return false;
  }
  char* name = nullptr;
  const krb5_error_code err = krb5_unparse_name(ctx, a->client, &name);
  const uint32_t ctime = uint32_t(a->ctime), cusec = uint32_t(a->cusec);
  krb5_free_authenticator(ctx, a);
  if (err) {
    *why = "unnamed authenticator";
    return false;
  }
  const std::string client = name;
  krb5_free_unparsed_name(ctx, name);
  if (start_guard_until_ && now <= start_guard_until_ && int64_t(ctime) * 1000000 + cusec < start_guard_us_) {
    *why = "authenticator dated before " + UtcText(start_guard_us_ / 1000000) +
           ", a second after the start, while the replay records cannot be shown complete";
    return false;
  }
  if (replay_guard_until_ && now <= replay_guard_until_ && ctime <= replay_guard_ctime_) {
    *why = "authenticator dated before " + UtcText(int64_t(replay_guard_ctime_) + 1) +
           ", when the lost replay records may have held it";
    return false;
  }
  bool duplicate = false;
  if (store_.AddReplay(client, ctime, cusec, now, &duplicate)) return true;
  // Not recorded is not accepted: a login the database cannot remember could be replayed.
  *why = duplicate ? "replayed authenticator" : "replay record not stored: " + store_.LastError();
  *busy = !duplicate && store_.Busy();
  return false;
}

namespace {

// The file beside the database that holds the token of its clean stop.
std::string CleanStopFile(const std::string& database) { return database + "-stopped"; }

std::string ReadCleanStopFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return "";
  char text[64];
  const size_t n = fread(text, 1, sizeof text, f);
  fclose(f);
  return std::string(text, n);
}

}  // namespace

void lobby_server::RecordCleanStop() {
  uint8_t random[16];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return;
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (uint8_t b : random) token += {hex[b >> 4], hex[b & 15]};
  // The database first: a token found only beside it proves nothing.
  if (!store_.RecordCleanStop(token, WallSeconds())) {
    ServerLog("clean stop not recorded: %s", store_.LastError().c_str());
    return;
  }
  const std::string path = CleanStopFile(config_.Database);
  std::string temporary;
  FILE* f = platform::CreateTemporaryBeside(path.c_str(), &temporary);
  const bool written = f && fwrite(token.data(), 1, token.size(), f) == token.size() && platform::FlushFileToDisk(f);
  if (f) fclose(f);
  if (!written || !platform::ReplaceFileDurably(temporary.c_str(), path.c_str())) {
    ServerLog("clean stop not recorded in %s: %s", path.c_str(), strerror(errno));
    std::remove(temporary.c_str());
  }
}

bool lobby_server::CheckReplayRecords(int64_t start_us) {
  // A clean stop is proven once, by the start right after it.
  const std::string path = CleanStopFile(config_.Database);
  std::string stored;
  const bool taken = store_.TakeCleanStop(&stored);
  const std::string filed = ReadCleanStopFile(path);
  std::remove(path.c_str());
  const bool proven = taken && !stored.empty() && stored == filed;
  if (!proven) {
    // The Kerberos library syncs a client's clock to the KDC's in whole seconds: its
    // authenticators may be dated up to a second ahead of the real time, or behind it. One made
    // before the start is dated before a second after it; an honest one made from two seconds
    // after the start is dated later.
    start_guard_us_ = start_us + kClientClockLeadUs;
    start_guard_until_ = uint32_t(start_guard_us_ / 1000000) + skew_ + 1;
    ServerLog("the replay records cannot be shown complete (%s): logins whose authenticator is dated before %s are "
              "refused until %s, and logins are taken from two seconds after the start",
              !taken ? "the clean stop could not be read" : stored.empty() ? "no clean stop recorded" : "the clean stop recorded does not match the one beside the database",
              UtcText(start_guard_us_ / 1000000).c_str(), UtcText(start_guard_until_).c_str());
    const int64_t wait_us = start_guard_us_ + kClientClockLeadUs - WallMicroseconds();
    if (wait_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
  }

  const uint32_t now = WallSeconds();
  const uint32_t newest = store_.NewestLogin();
  // An authenticator accepted at `newest` is dated at most a skew later and passes the library's
  // clock check at most a skew after that; the newest login has a record unless they were lost.
  if (!newest || int64_t(now) > int64_t(newest) + 2 * int64_t(skew_) || store_.HasReplaySince(newest)) return proven;
  replay_guard_ctime_ = newest + skew_;
  replay_guard_until_ = newest + 2 * skew_;
  ServerLog("the replay records of the logins up to %s are missing: logins whose authenticator is dated %s or "
            "earlier are refused until %s",
            UtcText(newest).c_str(), UtcText(replay_guard_ctime_).c_str(), UtcText(replay_guard_until_).c_str());
  return proven;
}

}  // namespace lobby
