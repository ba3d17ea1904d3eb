// /ping: round trips to the peer over both kinds of delivery. A round sends an unreliable and a
// reliable ping (packet 27) stamped with the sender's clock; the peer echoes each back as a reply
// and the sender prints the latency into the chat. Pings without a reply for 2 seconds time out.
// While pings are in flight the peer connection's send/receive logging is on, unless the user
// switched it on in the settings.
#pragma once

#include <cstdint>
#include <vector>

class arithmetic_decoder;

namespace frontend {

constexpr uint8_t PACKET_PING = 27;
constexpr float PING_LIFETIME = 2.0f;
constexpr float PING_LOGGING_HOLD = 2.2f;
// How long the peer's pings alone may keep the logging on before our own next /ping.
constexpr float PEER_PING_LOGGING_BUDGET = 30.0f;

struct ping_record {
  uint8_t Reliable = 0;
  float Lifetime = PING_LIFETIME;
  double Timestamp = 0;
  uint32_t Sequence = 0;
};

extern std::vector<ping_record> PendingPings;
extern float PingLoggingHold;
extern float PeerPingLoggingBudget;
// The settings screen's "Enable Verbose Send/Recv Logging": the pings then leave the logging alone.
extern uint8_t SendRecvLogging;
// Switches the peer connection's send/receive logging; returns whether it was on.
extern bool (*SetP2PLogging)(bool on);

void SendPings(uint32_t sequence);
void TickPings(float dt);
// A received packet 27 whose type was read from decoder already.
void HandlePingPacket(arithmetic_decoder& decoder);

}  // namespace frontend
