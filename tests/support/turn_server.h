// A real STUN/TURN server (coturn) on 127.0.0.1 (or another local address) for the peer-to-peer tests: started on free ports
// (its own for UDP and TCP, and a block of relay ports) with a throw-away user, loopback peers
// allowed, and stopped by its process id.
#pragma once

#include <string>

#include <sys/types.h>

#include "support/server_process.h"

class TurnServer {
 public:
  // `relay_addresses`: how many relay ports it has to give (one per allocation).
  explicit TurnServer(int relay_addresses = 20) : relay_ports_(relay_addresses) {}
  ~TurnServer() { Stop(); }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Starts the server in `work_dir` and waits until it holds its port for UDP and TCP itself and
  // answers a STUN binding request there; when another process has the port, starts it again on
  // fresh ports. False (with the reason in error()) when it could not be started. It listens and
  // relays on `address`, a numeric IPv4 address of this machine.
  bool Start(const std::string& work_dir, const std::string& address = "127.0.0.1");
  void Stop();

  bool running() const { return process_.pid() > 0; }
  pid_t pid() const { return process_.pid(); }
  int port() const { return port_; }  // STUN and TURN over UDP (and TCP) on its address
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::string& error() const { return error_; }
  std::string Log() const;  // what the server wrote
  // Allocations the server has made and not yet deleted, as its log tells.
  int OpenAllocations() const;

 private:
  const int relay_ports_;
  ServerProcess process_;
  int port_ = 0;
  int relay_first_ = 0;
  std::string username_ = "velquist-test";
  std::string password_ = "turn-test-secret";
  std::string log_path_;
  std::string error_;
};
