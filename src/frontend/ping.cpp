/*
 * Runs /ping in both directions. SendPings sends one unreliable and one reliable packet and
 * records each in PendingPings; a record leaves the list when HandlePingPacket matches a reply or
 * TickPings runs out its lifetime. Incoming pings are answered at once and leave no record here.
 * Both directions keep the connection's verbose logging on through one shared hold timer, which
 * TickPings counts down each frame before it switches the logging off.
 */
#include "frontend/ping.h"

#include <algorithm>
#include <cstring>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "base/utils.h"
#include "frontend/chat_window.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"
#include "online/p2p_socket.h"

namespace frontend {

std::vector<ping_record> PendingPings;
float PingLoggingHold = 0;
float PeerPingLoggingBudget = PEER_PING_LOGGING_BUDGET;
uint8_t SendRecvLogging = 0;

namespace {

// Stands in for the old state while there is no peer connection; with one, the callback that was
// installed decides what SetLogging returns.
bool LoggingOn = false;
// The peer connection's send/receive log: the wrapper's and the socket's log callbacks.
bool SetLogging(bool on) {
  bool was = LoggingOn;
  LoggingOn = on;
  const P2PLogCallback callback = on ? &LogPrintf : nullptr;
  if (lobby::client && lobby::client->jingle) was = lobby::client->jingle->SetLogCallback(callback) != nullptr;
  if (lobby::client && lobby::client->p2psocket) lobby::client->p2psocket->SetLogCallback(callback);
  return was;
}

const char* Kind(bool reliable) { return reliable ? "reliable" : "unreliable"; }

// Taking the larger value restarts a timer that has run down, even far below zero, and never
// shortens one. The 2.2 seconds outlast a ping's 2, so the logging still covers the timeout.
void HoldLogging() {
  PingLoggingHold = std::max(PingLoggingHold, PING_LOGGING_HOLD);
  if (!SendRecvLogging && !SetP2PLogging(true)) LogPrintf(0, "Enabling SendRecv logging.\n");
}

// Field order and widths must match what HandlePingPacket reads: 8 + 1 + 1 + 32 + 64 = 106 bits,
// about 14 bytes. The time travels as the raw bytes of the double, so the echo returns it bit for
// bit.
uint32_t CodePing(uint8_t* buf, uint32_t size, bool reliable, bool reply, uint32_t sequence, double time,
                  bool* overflowed) {
  arithmetic_encoder e(buf, size);
  e.encode_bits(PACKET_PING, 8);
  e.encode(reliable ? 1 : 0, 2);
  e.encode(reply ? 1 : 0, 2);
  e.encode_bits(sequence, 32);
  uint8_t bytes[8];
  memcpy(bytes, &time, sizeof bytes);
  e.encode_bytes(bytes, sizeof bytes);
  const uint8_t* out = nullptr;
  const uint32_t len = e.get_bytes(&out);
  *overflowed = e.overflowed() || len > size;
  return len;
}

// The last record fills the gap, so the order is not kept and index i then holds a record the
// caller has not looked at yet.
void RemoveAt(size_t i) {
  PendingPings[i] = PendingPings.back();
  PendingPings.pop_back();
}

}  // namespace

bool (*SetP2PLogging)(bool on) = &SetLogging;

void SendPings(uint32_t sequence) {
  HoldLogging();
  // Our own /ping gives the peer's pings their logging time again.
  PeerPingLoggingBudget = PEER_PING_LOGGING_BUDGET;
  for (bool reliable : {false, true}) {
    const double t = GetTimeSeconds();
    uint8_t ping_buf[256];
    bool overflowed = false;
    const uint32_t len = CodePing(ping_buf, sizeof ping_buf, reliable, false, sequence, t, &overflowed);
    ASSERT((len <= sizeof(ping_buf)) && !overflowed && "(len <= sizeof(ping_buf)) && !ping.overflowed()");
    LogPrintf(0, "Sending %s /ping, sequence %u, timestamp %f, lifetime %f seconds.\n", Kind(reliable), sequence, t,
              double(PING_LIFETIME));
    network::SendPacket(ping_buf, int(len), reliable);
    ping_record r;
    r.Reliable = reliable ? 1 : 0;
    r.Timestamp = t;
    r.Sequence = sequence;
    PendingPings.push_back(r);
  }
}

void TickPings(float dt) {
  const bool held = PingLoggingHold > 0;
  PingLoggingHold -= dt;
  // The peer's budget drains while the hold runs with none of our own pings open. If our pings are
  // answered after 0.1 seconds, the other 2.1 seconds of the hold count against it.
  if (held && PendingPings.empty()) PeerPingLoggingBudget = std::max(0.0f, PeerPingLoggingBudget - dt);
  for (size_t i = 0; i < PendingPings.size();) {
    ping_record& r = PendingPings[i];
    r.Lifetime -= dt;
    if (r.Lifetime > 0) {
      ++i;
      continue;
    }
    char text[128];
    snprintf(text, sizeof text, "Timed out %s /ping, sequence number %u.", Kind(r.Reliable), r.Sequence);
    PrintChatLine(text, false, 0);
    LogPrintf(0, "Timing out %s /ping, sequence %u, timestamp %f.\n", Kind(r.Reliable), r.Sequence, r.Timestamp);
    // No ++i here: the record moved into this place must still be aged this frame. r must not be
    // used after this call.
    RemoveAt(i);
  }
  // This runs on each idle frame; the returned old state limits the log line to the frame that
  // really switches the logging off.
  if (PendingPings.empty() && PingLoggingHold <= 0 && !SendRecvLogging && SetP2PLogging(false))
    LogPrintf(0, "Disabling SendRecv logging.\n");
}

void HandlePingPacket(arithmetic_decoder& decoder) {
  const bool reliable = decoder.decode(2) != 0;
  const bool reply = decoder.decode(2) != 0;
  const uint32_t sequence = decoder.decode_bits(32);
  uint8_t bytes[8];
  decoder.decode_bytes(bytes, sizeof bytes);
  // Besides a packet that is too short, one with bytes left over is refused, before any field is
  // used.
  if (decoder.underflowed() || !decoder.on_last_byte()) {
    LogPrintf(0, "Bad /ping packet.\n");
    return;
  }
  double sent = 0;
  memcpy(&sent, bytes, sizeof sent);
  if (reply) {
    // The stamp came from our own clock and was only echoed, so the two machines' clocks need not
    // agree.
    const double latency = GetTimeSeconds() - sent;
    for (size_t i = 0; i < PendingPings.size(); ++i) {
      const ping_record& r = PendingPings[i];
      if (r.Reliable != (reliable ? 1 : 0) || r.Sequence != sequence) continue;
      char text[128];
      snprintf(text, sizeof text, "Received %s /ping reply, sequence number %u, %.2f ms latency.", Kind(reliable),
               sequence, latency * 1000.0);
      PrintChatLine(text, false, 0);
      LogPrintf(0, "Received %s /ping reply, sequence %u, timestamp %f, latency %f, countdown %f.\n", Kind(reliable),
                sequence, sent, latency, double(r.Lifetime));
      // With the record gone, a duplicate reply finds no match and is merely logged, as is one
      // that comes after the timeout.
      RemoveAt(i);
      return;
    }
    LogPrintf(0, "Received missing %s /ping reply, sequence %u, timestamp %f, %.2f ms latency.\n", Kind(reliable),
              sequence, sent, latency * 1000.0);
    return;
  }
  LogPrintf(0, "Received %s /ping, sequence %u, timestamp %f, replying.\n", Kind(reliable), sequence, sent);
  // The peer's pings keep the logging on only within a budget: a peer that pings without end
  // cannot hold our verbose logging on for good.
  if (PeerPingLoggingBudget > 0) HoldLogging();
  uint8_t packet[256];
  bool overflowed = false;
  // The reply carries the peer's own sequence and stamp and goes back by the same kind of
  // delivery, so it measures that kind both ways.
  const uint32_t len = CodePing(packet, sizeof packet, reliable, true, sequence, sent, &overflowed);
  ASSERT((len <= sizeof(packet)) && !overflowed && "(len <= sizeof(packet)) && !encoder.overflowed()");
  network::SendPacket(packet, int(len), reliable);
}

}  // namespace frontend
