// The replay guard: a login's authenticator passes once, and not at all while the records that
// would have caught it again may be lost.
#include <profile.h>

#include "lobby/lobby_server_internal.h"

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

bool lobby_server::CheckReplay(connection& c, uint32_t now, std::string* why) {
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
  if (replay_guard_until_ && now <= replay_guard_until_ && ctime <= replay_guard_ctime_) {
    *why = "authenticator dated before " + UtcText(int64_t(replay_guard_ctime_) + 1) +
           ", when the lost replay records may have held it";
    return false;
  }
  bool duplicate = false;
  if (store_.AddReplay(client, ctime, cusec, now, &duplicate)) return true;
  // Not recorded is not accepted: a login the database cannot remember could be replayed.
  *why = duplicate ? "replayed authenticator" : "replay record not stored: " + store_.LastError();
  return false;
}

void lobby_server::CheckReplayRecords() {
  const uint32_t now = WallSeconds();
  const uint32_t newest = store_.NewestLogin();
  // An authenticator accepted at `newest` is dated at most a skew later and passes the library's
  // clock check at most a skew after that; the newest login has a record unless they were lost.
  if (!newest || int64_t(now) > int64_t(newest) + 2 * int64_t(skew_) || store_.HasReplaySince(newest)) return;
  replay_guard_ctime_ = newest + skew_;
  replay_guard_until_ = newest + 2 * skew_;
  ServerLog("the replay records of the logins up to %s are missing: logins whose authenticator is dated %s or "
            "earlier are refused until %s",
            UtcText(newest).c_str(), UtcText(replay_guard_ctime_).c_str(), UtcText(replay_guard_until_).c_str());
}

}  // namespace lobby
