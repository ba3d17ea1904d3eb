// IPv4 socket addresses (the wire carries 32-bit addresses) and name resolution.
#pragma once

#include <cstdint>
#include <string>

namespace talk_base {

class SocketAddress {
 public:
  SocketAddress() = default;
  SocketAddress(const std::string& host, int port);  // a dotted address or a host name
  SocketAddress(uint32_t ip, int port);               // ip in host byte order

  void Clear();
  bool IsNil() const { return hostname_.empty() && ip_ == 0 && port_ == 0; }
  // Has an address (resolved or not) and a port.
  bool IsValid() const { return (ip_ != 0 || !hostname_.empty()) && port_ != 0; }
  // A host name whose address is not known yet.
  bool IsUnresolved() const { return ip_ == 0 && !hostname_.empty(); }

  void SetIP(uint32_t ip);
  void SetIP(const std::string& host);  // numeric text sets the address; anything else a host name
  void SetResolvedIP(uint32_t ip) { ip_ = ip; }
  void SetPort(int port) { port_ = static_cast<uint16_t>(port); }

  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }
  const std::string& hostname() const { return hostname_; }
  std::string IPAsString() const;   // dotted form; the host name while unresolved
  std::string ToString() const;     // IPAsString() + ":" + port

  // Resolves the host name with the system resolver, blocking; true when the address is known.
  bool ResolveIP();

  bool operator==(const SocketAddress& o) const { return ip_ == o.ip_ && port_ == o.port_ && hostname_ == o.hostname_; }
  bool operator!=(const SocketAddress& o) const { return !(*this == o); }

 private:
  std::string hostname_;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
};

// Strict dotted-quad IPv4 ("a.b.c.d", each 0-255, nothing else); no name lookup ever.
bool ParseNumericIPv4(const std::string& text, uint32_t* ip);
std::string IPv4ToString(uint32_t ip);

// How long the name-resolution thread waits before trying a host name again after `failures`
// failed attempts: 10 s for the first ten, then a minute, forever.
inline uint32_t DnsRetryDelayMs(uint32_t failures) { return failures > 10 ? 60000u : 10000u; }

}  // namespace talk_base
