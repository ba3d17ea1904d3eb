// The peer-to-peer wrapper: the game's entry to peer connections. It owns what every peer socket
// shares (the network thread on which the ICE agents run, the default allocator flags, the log
// callback and the listener of local candidates and state changes), makes and destroys the
// sockets, and drives them once per frame through Think.
//
// The transport under it is libnice: one ICE agent per socket with one stream of one component,
// candidates gathered on the network thread, and libnice's PseudoTCP as the reliable stream
// (p2p_socket.h). STUN and relay servers are given per socket as addresses; the relay's user
// name and password are settings of this machine (below), because nothing in the lobby's
// messages carries them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/netrt/socket_address.h"

struct property;

namespace talk_base {
class Thread;
class ThreadWatchdog;
}

class IP2PSocket;
class CVivevSocketClient;

// The log callback of the wrapper and its sockets: category (0), then printf arguments.
typedef void (*P2PLogCallback)(int category, const char* format, ...);

// Told about local candidates and connection-state changes; called only from Think.
class IP2PLocalCandidatesNotify {
 public:
  virtual void OnLocalCandidate(IP2PSocket* socket, const char* name, const char* protocol, const char* address,
                                uint16_t port, float preference, const char* username, const char* password,
                                const char* type, const char* network, uint32_t generation) = 0;
  virtual void OnP2PStateChanged(IP2PSocket* socket, int state, int old_state) = 0;

 protected:
  ~IP2PLocalCandidatesNotify() = default;
};

// A network thread that has not gone round its loop for this long is named in the log, with what it
// was doing or waiting for; and again when it runs on. Packets wait for it meanwhile, both ways.
constexpr uint32_t P2P_NETWORK_STALL_MS = 1000;

// Port-allocator flags (the game sets 1 under a setting of the lobby client's).
constexpr uint32_t P2P_ALLOCATOR_FORCE_RELAY = 1;  // no direct path: every packet through the relay
constexpr uint32_t P2P_ALLOCATOR_NO_STUN = 2;      // no server-reflexive candidates
constexpr uint32_t P2P_ALLOCATOR_NO_RELAY = 4;     // no relay candidates

class IP2PJingleWrapper {
 public:
  virtual bool Init(IP2PLocalCandidatesNotify* notify, const char* name, bool udp_switch) = 0;
  virtual void SetLocalCandidatesNotify(IP2PLocalCandidatesNotify* notify) = 0;
  virtual void Shutdown() = 0;
  virtual int Think() = 0;
  virtual IP2PSocket* CreateSocket(uint32_t mode, const char* name, const char* name2,
                                   const talk_base::SocketAddress* stun, const talk_base::SocketAddress* relay,
                                   uint32_t flags) = 0;
  virtual void DestroySocket(IP2PSocket* socket, bool notify_peer) = 0;
  virtual uint32_t GetTime() = 0;
  virtual void SetUserData(uint32_t value) = 0;
  virtual P2PLogCallback SetLogCallback(P2PLogCallback callback) = 0;
  virtual void SetDebugLogging(bool on) = 0;
  virtual void SetPortAllocatorFlags(uint32_t flags) = 0;
  virtual void Reserved(uint32_t, uint32_t) = 0;
  // Sockets given to DestroySocket whose close has not finished yet (see CP2PJingleWrapper).
  virtual size_t ClosingSockets() = 0;

 protected:
  ~IP2PJingleWrapper() = default;
};

class CP2PJingleWrapper final : public IP2PJingleWrapper {
 public:
  CP2PJingleWrapper();
  ~CP2PJingleWrapper();

  bool Init(IP2PLocalCandidatesNotify* notify, const char* name, bool udp_switch) override;
  void SetLocalCandidatesNotify(IP2PLocalCandidatesNotify* notify) override;
  void Shutdown() override;
  int Think() override;
  IP2PSocket* CreateSocket(uint32_t mode, const char* name, const char* name2, const talk_base::SocketAddress* stun,
                           const talk_base::SocketAddress* relay, uint32_t flags) override;
  void DestroySocket(IP2PSocket* socket, bool notify_peer) override;
  uint32_t GetTime() override;
  void SetUserData(uint32_t value) override { user_data_ = value; }
  P2PLogCallback SetLogCallback(P2PLogCallback callback) override;
  void SetDebugLogging(bool on) override { udp_switch_ = on; }
  void SetPortAllocatorFlags(uint32_t flags) override;
  void Reserved(uint32_t, uint32_t) override {}
  size_t ClosingSockets() override;

  // What the sockets read of the wrapper.
  IP2PLocalCandidatesNotify* notify() const { return notify_; }
  talk_base::Thread* network_thread() const { return network_thread_; }
  const std::string& session_name() const { return session_name_; }
  uint32_t port_allocator_flags() const { return port_allocator_flags_; }
  int reference_count() const { return reference_count_; }
  size_t socket_count() const { return m_Sockets.size(); }
  // How long a closing socket may wait for the peer's acknowledgements (P2P_CLOSE_LINGER_MS).
  void SetCloseLingerForTesting(uint32_t ms) { close_linger_ms_ = ms; }

 private:
  // DestroySocket hands the socket to the closer thread, so that no frame waits for it: there it
  // lingers until the peer has acknowledged the reliable messages already sent (the last of them
  // is often the word that the player left), closes (the close marker follows those messages) and
  // is torn down. Shutdown waits for every close.
  struct closing_socket {
    CVivevSocketClient* socket;
    bool notify_peer;
  };
  void RunCloser();
  void StopCloser();

  IP2PLocalCandidatesNotify* notify_ = nullptr;
  talk_base::Thread* m_pMainThread = nullptr;
  talk_base::Thread* network_thread_ = nullptr;
  std::unique_ptr<talk_base::ThreadWatchdog> watchdog_;
  uint32_t user_data_ = 0;
  P2PLogCallback log_ = nullptr;
  std::string session_name_ = "VivevP2P";
  std::vector<CVivevSocketClient*> m_Sockets;
  int32_t reference_count_ = 0;
  uint32_t port_allocator_flags_ = 0;
  bool udp_switch_ = false;

  std::mutex closer_lock_;
  std::condition_variable closer_wake_;
  std::deque<closing_socket> to_close_;  // under closer_lock_
  size_t closing_ = 0;                   // under closer_lock_: queued, and the one being closed
  bool closer_stopping_ = false;         // under closer_lock_
  std::thread closer_;
  std::atomic<uint32_t> close_linger_ms_;
};

// The one wrapper, there from static initialisation on; never null.
extern IP2PJingleWrapper* g_pJingleWrapper;

namespace p2p {

// Settings of this machine for every socket made afterwards (configuration keys in brackets).
// The relay (TURN) server's user name and password ["p2p|relay_username", "p2p|relay_password"]:
// without both, no relay is used. Never logged.
extern std::string relay_username_;
extern std::string relay_password_;
// Numeric IPv4 addresses to gather host candidates on ["p2p|local_addresses", space-separated];
// empty: every interface the system lists (which leaves loopback out).
extern std::vector<std::string> local_addresses_;

// Reads the three settings from the configuration tree (absent keys keep the current values).
void ReadSettings(const property* config);

}  // namespace p2p
