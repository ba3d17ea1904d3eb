// What the lobby server's files share: the clocks, the texts of addresses and times, and the
// senders of one message to one player or to all of them.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "lobby/lobby_server.h"

namespace lobby {

inline int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// While writes wait for a busy database, the loop offers them to it this often.
constexpr int64_t kStepRetryMs = 50;

inline uint32_t WallSeconds() { return uint32_t(time(nullptr)); }

inline int64_t WallMicroseconds() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline std::string AddressText(uint32_t ip) {
  char text[INET_ADDRSTRLEN];
  const in_addr a{htonl(ip)};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

inline std::string UtcText(int64_t seconds) {
  const time_t t = time_t(seconds);
  tm utc;
  gmtime_r(&t, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

inline bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i]))) return false;
  return true;
}

// The clock skew the library allows an authenticator (its default unless the profile names one).
uint32_t AllowedSkew(krb5_context ctx);

// The spool's records (lobby_writes.cpp): write `r`, number `seq`, appended to `out`; and the
// record at `at` of `bytes` read into `seq` and `r`: the bytes it takes, 0 when it is torn or
// damaged.
void AppendSpoolRecord(std::string& out, uint64_t seq, const write_record& r);
// The spool's header, naming the database its writes are for, and how a spool's `bytes` start:
// empty; with a whole header (the database in *database, the records after kSpoolHeaderBytes);
// an older server's records without one; too short to hold anything whole; or damaged.
constexpr size_t kSpoolHeaderBytes = 28;
enum class spool_start { empty, header, no_header, torn, damaged };
void AppendSpoolHeader(std::string& out, const id16& database);
spool_start ReadSpoolHeader(const std::string& bytes, id16* database);
// The bytes AppendSpoolRecord appends for `r`: what a write that waits is counted as.
size_t SpoolRecordBytes(const write_record& r);
size_t ReadSpoolRecord(const std::string& bytes, size_t at, uint64_t* seq, write_record* r);

template <typename T>
void lobby_server::Send(connection& c, const T& message) {
  std::vector<uint8_t> bytes;
  if (!Encode(message, bytes)) {
    ServerLog("message of type %u could not be encoded", T::TYPE);
    return;
  }
  SendEncoded(c, bytes);
}

template <typename T>
void lobby_server::SendToAll(const T& message, uint32_t except_id) {
  std::vector<uint8_t> bytes;
  if (!Encode(message, bytes)) {
    ServerLog("message of type %u could not be encoded", T::TYPE);
    return;
  }
  for (auto& [fd, c] : connections_)
    if (c->Player.ID && c->Player.ID != except_id && !c->Dead) SendEncoded(*c, bytes);
}

// Kerberos's text for an error, copied so the library's own copy can be given back.
inline std::string KerberosErrorText(krb5_context ctx, krb5_error_code err) {
  const char* text = krb5_get_error_message(ctx, err);
  std::string out = text ? text : "unknown error";
  if (text) krb5_free_error_message(ctx, text);
  return out;
}

template <typename T>
void lobby_server::Announce(connection& c, const T& message) {
  if (c.Joined) SendToAll(message, 0);
}

}  // namespace lobby
