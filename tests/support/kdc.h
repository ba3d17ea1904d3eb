// A throw-away Kerberos realm with a real krb5kdc on a free loopback port, for tests.
//
// Start() makes a temporary folder (0700) with kdc.conf, krb5.conf and the database, adds the
// principals below with passwords drawn at random for this realm, exports the lobby service's
// keytab and starts krb5kdc in the foreground as a child, on a port it holds itself for UDP and
// TCP (started again on a fresh port when another process has it); Stop() (and the destructor)
// stops that child by its PID and removes the folder. No root is needed and nothing outside the folder is
// written.
//
// Principals: alice, bob (plain users), carol (pre-authentication required), dave (tickets of at
// most one hour), lobby/localhost (service, keytab at ServiceKeytab()).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/server_process.h"

class TestKdc {
 public:
  TestKdc() = default;
  ~TestKdc();
  TestKdc(const TestKdc&) = delete;
  TestKdc& operator=(const TestKdc&) = delete;

  // False with a reason in *error when the realm could not be made or the KDC did not come up.
  bool Start(std::string* error);
  // Stops the KDC (the realm's files stay until the destructor). Idempotent.
  void Stop();
  bool Running() const { return kdc_.pid() > 0; }
  pid_t Pid() const { return kdc_.pid(); }

  const std::string& Realm() const { return realm_; }
  const std::string& Domain() const { return domain_; }
  uint16_t Port() const { return port_; }
  const std::string& Folder() const { return folder_; }
  std::string ServiceName() const { return "lobby/localhost"; }
  std::string ServiceKeytab() const { return folder_ + "/lobby.keytab"; }
  // The password of a user principal of this realm ("" for an unknown one).
  std::string Password(const std::string& user) const;
  // The KDC's own log (for a failed test's report).
  std::string KdcLog() const;

 private:
  bool Run(const std::string& program, const std::string& args_text, const std::string& input, std::string* error);
  // kdc.conf and krb5.conf for port_.
  bool WriteConfiguration(std::string* error);

  std::string realm_ = "VELQUIST.TEST";
  std::string domain_ = "velquist.test";
  std::string folder_;
  uint16_t port_ = 0;
  ServerProcess kdc_;
  std::map<std::string, std::string> passwords_;
};

// A test suite that shares one KDC: started once for the suite, its failure kept for SetUp.
template <class Base>
class KdcSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    kdc_ = new TestKdc;
    if (!kdc_->Start(&start_error_)) {
      delete kdc_;
      kdc_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete kdc_;
    kdc_ = nullptr;
  }
  static inline TestKdc* kdc_ = nullptr;
  static inline std::string start_error_;
};
