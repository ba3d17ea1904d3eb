// Why a relay (TURN) server gave the peer connection no relay address. The agent says nothing of
// the kind: a server that never answered, one that refused the user name and password and one that
// answered with another error all look alike from the agent's side. So the socket asks the server
// once more itself, from a socket of its own, for an allocation with the same user name and
// password, and reads the answer (an allocation it is given is freed at once).
//
// The messages are STUN's (a 20-byte header: type, length, the magic cookie, a 12-byte transaction
// id; then type-length-value attributes padded to 4 bytes), with the long-term credentials of
// TURN: the server's 401 answer names a realm and a nonce, and the request that follows carries
// the user name, realm and nonce and ends with a MESSAGE-INTEGRITY attribute, an HMAC-SHA1 keyed
// with MD5("user:realm:password").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/netrt/async_socket.h"
#include "online/netrt/sigslot.h"
#include "online/netrt/socket_address.h"
#include "online/netrt/thread.h"

namespace p2p {

constexpr uint32_t STUN_MAGIC_COOKIE = 0x2112A442;
constexpr size_t STUN_HEADER_SIZE = 20;
// Methods and classes of the messages the check sends and reads.
constexpr uint16_t STUN_ALLOCATE_REQUEST = 0x0003;
constexpr uint16_t STUN_ALLOCATE_SUCCESS = 0x0103;
constexpr uint16_t STUN_ALLOCATE_ERROR = 0x0113;
constexpr uint16_t STUN_REFRESH_REQUEST = 0x0004;
// Attributes.
constexpr uint16_t STUN_ATTR_USERNAME = 0x0006;
constexpr uint16_t STUN_ATTR_MESSAGE_INTEGRITY = 0x0008;
constexpr uint16_t STUN_ATTR_ERROR_CODE = 0x0009;
constexpr uint16_t STUN_ATTR_LIFETIME = 0x000D;
constexpr uint16_t STUN_ATTR_REALM = 0x0014;
constexpr uint16_t STUN_ATTR_NONCE = 0x0015;
constexpr uint16_t STUN_ATTR_REQUESTED_TRANSPORT = 0x0019;

struct stun_attribute {
  uint16_t type = 0;
  std::vector<uint8_t> value;
};

struct stun_message {
  uint16_t type = 0;
  std::array<uint8_t, 12> transaction{};
  std::vector<stun_attribute> attributes;
  // The first attribute of `type`, or null.
  const stun_attribute* Find(uint16_t type) const;
  void Add(uint16_t type, const std::string& value);
  void Add(uint16_t type, std::vector<uint8_t> value);
};

// The message's bytes; with a key, a MESSAGE-INTEGRITY attribute over all that comes before it
// ends the message.
std::vector<uint8_t> EncodeStun(const stun_message& m, const std::vector<uint8_t>* key = nullptr);
// One whole datagram as a message; false when it is not a well-formed STUN message.
bool DecodeStun(const uint8_t* data, size_t size, stun_message* out);
// The ERROR-CODE of an error answer: its number (300 to 699) and reason; false without a sound one.
bool StunErrorCode(const stun_message& m, int* code, std::string* reason);
// The long-term credential key, MD5("user:realm:password") (the password as given: ours are
// plain ASCII, which the standard's string preparation leaves as it is).
std::vector<uint8_t> LongTermKey(const std::string& user, const std::string& realm, const std::string& password);

enum class relay_verdict {
  NO_ANSWER,         // nothing came back
  UNREACHABLE,       // the machine said nothing listens there, or there is no way to it
  REFUSED_CREDENTIALS,
  ERROR_ANSWER,      // another error answer (the code and reason say which)
  GAVE_ADDRESS,      // it gave the check an allocation: the agent's own sockets could not reach it
};

struct relay_check_result {
  relay_verdict verdict = relay_verdict::NO_ANSWER;
  int code = 0;
  std::string reason;  // the server's reason text, or the system's error; printable, bounded
};

// What the log says after "gave no relay address: ".
std::string DescribeRelayCheck(const relay_check_result& r);

// One check of one relay. Made, started and destroyed on `thread`, which also runs its socket and
// its timers and calls `done` once with the result. No call comes after the destructor.
class RelayCheck final : public talk_base::MessageHandler, public talk_base::has_slots {
 public:
  using done_function = std::function<void(const relay_check_result&)>;
  RelayCheck(talk_base::Thread* thread, const talk_base::SocketAddress& server, std::string user,
             std::string password, done_function done);
  ~RelayCheck() override;
  void Start();
  bool finished() const { return finished_; }

  // Resends and the wait for an answer (milliseconds after the request's first send).
  static constexpr int RESEND_AFTER_MS[2] = {500, 1500};
  static constexpr int GIVE_UP_AFTER_MS = 3500;

 private:
  void OnMessage(talk_base::Message* message) override;
  void OnRead(talk_base::AsyncSocket* socket);
  void SendRequest(bool authenticated);
  void SendCurrent();
  void OnAnswer(const stun_message& answer);
  void Finish(relay_check_result result);
  void FreeAllocation();
  // The message's bytes; once the server asked for them, with the user name, realm, nonce and
  // integrity of the long-term credentials.
  std::vector<uint8_t> Encode(stun_message& m) const;
  // Finishes on the machine's word that nothing listens there or there is no way to it; any other
  // error leaves the check as it is.
  void FinishOnSocketError(int error);

  talk_base::Thread* const thread_;
  const talk_base::SocketAddress server_;
  const std::string user_, password_;
  done_function done_;
  std::unique_ptr<talk_base::AsyncSocket> socket_;
  std::vector<uint8_t> request_;
  std::array<uint8_t, 12> transaction_{};
  uint32_t request_serial_ = 0;  // timers of an earlier request are stale
  int sends_ = 0;
  bool authenticated_ = false;
  bool nonce_renewed_ = false;
  bool finished_ = false;
  std::string realm_, nonce_;
};

}  // namespace p2p
