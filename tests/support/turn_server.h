// A real STUN/TURN server (coturn) on 127.0.0.1 for the peer-to-peer tests: started on free ports
// with a throw-away user, loopback peers allowed, and stopped by its process id.
#pragma once

#include <string>

#include <sys/types.h>

class TurnServer {
 public:
  TurnServer() = default;
  ~TurnServer() { Stop(); }
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  // Starts the server in `work_dir` and waits until it answers a STUN binding request.
  // False (with the reason in error()) when it could not be started.
  bool Start(const std::string& work_dir);
  void Stop();

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }  // STUN and TURN over UDP on 127.0.0.1
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::string& error() const { return error_; }
  std::string Log() const;  // what the server wrote

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string username_ = "velquist-test";
  std::string password_ = "turn-test-secret";
  std::string log_path_;
  std::string error_;
};
