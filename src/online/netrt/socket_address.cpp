/*
 * Holds an IPv4 address as a host-order number, or a host name whose number is still 0, together
 * with a port. Setting a host tries the dotted form first and otherwise keeps the text as a name,
 * which ResolveIP later looks up.
 */
#include "online/netrt/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace talk_base {

bool ParseNumericIPv4(const std::string& text, uint32_t* ip) {
  if (text.empty() || text.size() > 15) return false;
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t part = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      // Three digits at most keep part below 1000, so it cannot overflow; leading zeros stay
      // decimal.
      if (++digits > 3) return false;
    }
    if (part > 255) return false;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  *ip = value;
  return true;
}

std::string IPv4ToString(uint32_t ip) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return text;
}

SocketAddress::SocketAddress(const std::string& host, int port) {
  SetIP(host);
  SetPort(port);
}

SocketAddress::SocketAddress(uint32_t ip, int port) {
  SetIP(ip);
  SetPort(port);
}

void SocketAddress::Clear() {
  hostname_.clear();
  ip_ = 0;
  port_ = 0;
}

void SocketAddress::SetIP(uint32_t ip) {
  hostname_.clear();
  ip_ = ip;
}

void SocketAddress::SetIP(const std::string& host) {
  uint32_t ip;
  if (ParseNumericIPv4(host, &ip)) {
    hostname_.clear();
    ip_ = ip;
  } else {
    hostname_ = host;
    ip_ = 0;
  }
}

std::string SocketAddress::IPAsString() const {
  if (ip_ == 0 && !hostname_.empty()) return hostname_;
  return IPv4ToString(ip_);
}

std::string SocketAddress::ToString() const { return IPAsString() + ":" + std::to_string(port_); }

bool SocketAddress::ResolveIP() {
  if (ip_ != 0) return true;
  if (hostname_.empty()) return false;
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* result = nullptr;
  // This lookup blocks the calling thread.
  if (getaddrinfo(hostname_.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  bool found = false;
  for (addrinfo* a = result; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      ip_ = ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
      // A zero result is passed over, since it would still read as unresolved.
      found = ip_ != 0;
      if (found) break;
    }
  }
  freeaddrinfo(result);
  return found;
}

}  // namespace talk_base
