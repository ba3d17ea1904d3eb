// Ports for the services the tests start (lobby, KDC, TURN with its relay ports, HTTP servers).
//
// The kernel hands every outgoing connection of the machine a port from its ephemeral range, so a
// port found free there can be gone before the service binds it; and a port free for TCP may be
// held for UDP. So ports are drawn at random below that range (20000 up to its start, or above it
// when there is no room below), each free for both TCP and UDP on 127.0.0.1. Even so another test
// process may take one first: a fixture therefore waits until its own process holds the port
// (WaitForOwnPort) and starts the service again on a fresh port when another process has it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace service_ports {

enum protocols : unsigned { TCP = 1, UDP = 2, BOTH = TCP | UDP };

// A port on 127.0.0.1 free for TCP and UDP at this moment, outside the ephemeral range; 0 when
// none was found.
uint16_t PickPort();
// `count` consecutive such ports (a relay range); the first, or 0.
uint16_t PickPortBlock(int count);

// Tests of the fixtures: called with every port (or block) picked, before it is handed out, so a
// test can take it the way a parallel test would.
extern std::function<void(uint16_t first, int count)> PickedHook;

// The ports the picker draws from: [*low, *high].
void PickRange(uint16_t* low, uint16_t* high);

// Whether process `pid` holds a listening TCP socket (TCP) and a UDP socket (UDP) on `port`.
bool ProcessHolds(pid_t pid, uint16_t port, unsigned which);
// Whether a process other than `pid` holds a listening TCP socket or a UDP socket on `port` (a
// service's bind then fails, or worse, shares the port with it).
bool OtherProcessHolds(pid_t pid, uint16_t port, unsigned which);

enum class wait_result { Ready, Taken, Ended, TimedOut };
// Waits until process `pid` holds `port` for `which` alone and `answers` (when given) is true:
// Ready. Taken when another process holds the port instead; Ended when `running` says the process
// has ended. The bound (seconds) only keeps a broken start from hanging the run.
wait_result WaitForOwnPort(pid_t pid, uint16_t port, unsigned which, const std::function<bool()>& running,
                           const std::function<bool()>& answers = nullptr, double bound = 60);

// A port nothing answers on: held by this object (a TCP socket bound but not listening, so a
// connection is refused, and no service can be given it), free for UDP, where a datagram is
// refused as well.
class unused_port {
 public:
  unused_port();
  ~unused_port();
  unused_port(const unused_port&) = delete;
  unused_port& operator=(const unused_port&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A socket of this process on 127.0.0.1:port for TCP (listening) or UDP; -1 when it cannot be had.
int HoldPort(uint16_t port, unsigned which);

}  // namespace service_ports
