/*
 * Asks a TURN server for an allocation over a UDP socket and turns its reply, or the lack of one,
 * into a single verdict. The upper half builds and parses STUN messages as plain functions;
 * RelayCheck drives them. Start sends a request without credentials, OnRead passes matching
 * replies to OnAnswer, and a challenge there leads to SendRequest again with credentials. Timers
 * reach OnMessage, which resends or gives up. Every ending goes through Finish, whose flag lets
 * only the first verdict out.
 */
#include "online/p2p_relay_check.h"

#include <glib.h>

#include <algorithm>
#include <random>

namespace p2p {

namespace {

constexpr size_t INTEGRITY_SIZE = 20;  // HMAC-SHA1
// Most of a reason text the log repeats.
constexpr size_t REASON_LIMIT = 80;
constexpr uint8_t UDP_PROTOCOL = 17;

// High byte first, as STUN wants it: 0x0113 is appended as 01 13. Bits above the low 16 are
// dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

// Reads two bytes without a bounds check; DecodeStun makes sure beforehand that they are there.
uint16_t Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) { return (uint32_t(Get16(p)) << 16) | Get16(p + 2); }

// Overwrites bytes 2 and 3, the header's length field, so the header must already be in the
// message. The count leaves out the 20 header bytes.
void SetLength(std::vector<uint8_t>& message, size_t attributes) {
  message[2] = uint8_t(attributes >> 8);
  message[3] = uint8_t(attributes);
}

std::vector<uint8_t> HmacSha1(const std::vector<uint8_t>& key, const uint8_t* data, size_t size) {
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA1, key.data(), key.size());
  g_hmac_update(hmac, data, gssize(size));
  std::vector<uint8_t> digest(INTEGRITY_SIZE);
  // Room on the way in, bytes written on the way out; the resize below trims the digest to the
  // latter.
  gsize length = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &length);
  g_hmac_unref(hmac);
  digest.resize(length);
  return digest;
}

// Printable and bounded: what a server or the system says goes into the log.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == REASON_LIMIT) break;
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise compare as
    // negative.
    out.push_back(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127 ? c : '?');
  }
  return out;
}

void RandomTransaction(std::array<uint8_t, 12>* id) {
  // One generator per thread, seeded at its first use there, so no lock is needed.
  thread_local std::mt19937 random{std::random_device{}()};
  for (uint8_t& b : *id) b = uint8_t(random());
}

}  // namespace

// The pointer leads into the attributes vector, so a later Add may leave it dangling.
const stun_attribute* stun_message::Find(uint16_t t) const {
  for (const stun_attribute& a : attributes)
    if (a.type == t) return &a;
  return nullptr;
}

void stun_message::Add(uint16_t t, const std::string& value) { Add(t, std::vector<uint8_t>(value.begin(), value.end())); }

void stun_message::Add(uint16_t t, std::vector<uint8_t> value) { attributes.push_back({t, std::move(value)}); }

std::vector<uint8_t> EncodeStun(const stun_message& m, const std::vector<uint8_t>* key) {
  std::vector<uint8_t> out;
  Put16(out, m.type);
  // A placeholder for the length, filled in by SetLength once the attributes are written.
  Put16(out, 0);
  Put32(out, STUN_MAGIC_COOKIE);
  out.insert(out.end(), m.transaction.begin(), m.transaction.end());
  for (const stun_attribute& a : m.attributes) {
    Put16(out, a.type);
    // The length written is that of the value without padding. A 5-byte value is written as 5 and
    // followed by three zeros; counting from the message's start works because the header is
    // itself a multiple of 4.
    Put16(out, uint32_t(a.value.size()));
    out.insert(out.end(), a.value.begin(), a.value.end());
    while (out.size() % 4) out.push_back(0);
  }
  if (key) {
    // The integrity covers the header with a length that already counts the integrity itself.
    SetLength(out, out.size() - STUN_HEADER_SIZE + 4 + INTEGRITY_SIZE);
    // With one 4-byte attribute the message is 28 bytes here and its length field says 28 - 20 + 4
    // + 20 = 32. After the integrity it is 52 bytes, and the last SetLength writes 32 again.
    const std::vector<uint8_t> digest = HmacSha1(*key, out.data(), out.size());
    Put16(out, STUN_ATTR_MESSAGE_INTEGRITY);
    Put16(out, uint32_t(digest.size()));
    out.insert(out.end(), digest.begin(), digest.end());
  }
  SetLength(out, out.size() - STUN_HEADER_SIZE);
  return out;
}

bool DecodeStun(const uint8_t* data, size_t size, stun_message* out) {
  // The size test comes first because the reads below rely on it. The top two bits of a STUN
  // message are zero, which tells it from other traffic.
  if (size < STUN_HEADER_SIZE || (data[0] & 0xC0) != 0) return false;
  const size_t length = Get16(data + 2);
  if (length % 4 != 0 || STUN_HEADER_SIZE + length != size || Get32(data + 4) != STUN_MAGIC_COOKIE) return false;
  // Parsed into a local, so that the caller's message stays untouched when a later attribute turns
  // out malformed.
  stun_message m;
  m.type = Get16(data);
  std::copy(data + 8, data + STUN_HEADER_SIZE, m.transaction.begin());
  size_t at = STUN_HEADER_SIZE;
  while (at < size) {
    if (size - at < 4) return false;
    const uint16_t type = Get16(data + at);
    const size_t value = Get16(data + at + 2);
    // Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8. The check below uses the padded
    // size, so the position never passes the end and the subtractions cannot wrap.
    const size_t padded = (value + 3) & ~size_t(3);
    if (size - at - 4 < padded) return false;
    m.attributes.push_back({type, std::vector<uint8_t>(data + at + 4, data + at + 4 + value)});
    at += 4 + padded;
  }
  *out = std::move(m);
  return true;
}

bool StunErrorCode(const stun_message& m, int* code, std::string* reason) {
  const stun_attribute* a = m.Find(STUN_ATTR_ERROR_CODE);
  if (!a || a->value.size() < 4) return false;
  // The hundreds sit in the low three bits of the third byte, the rest in the fourth: 4 and 1 give
  // 401.
  const int c = (a->value[2] & 0x07) * 100 + a->value[3];
  if (c < 300 || c > 699) return false;
  *code = c;
  *reason = Printable(std::string(a->value.begin() + 4, a->value.end()));
  return true;
}

// The result is the raw 16-byte digest, not its hexadecimal text, and goes to EncodeStun as the
// HMAC key.
std::vector<uint8_t> LongTermKey(const std::string& user, const std::string& realm, const std::string& password) {
  const std::string text = user + ":" + realm + ":" + password;
  GChecksum* md5 = g_checksum_new(G_CHECKSUM_MD5);
  g_checksum_update(md5, reinterpret_cast<const guchar*>(text.data()), gssize(text.size()));
  std::vector<uint8_t> digest(16);
  gsize length = digest.size();
  g_checksum_get_digest(md5, digest.data(), &length);
  g_checksum_free(md5);
  return digest;
}

std::string DescribeRelayCheck(const relay_check_result& r) {
  switch (r.verdict) {
    case relay_verdict::NO_ANSWER:
      return "it did not answer";
    case relay_verdict::UNREACHABLE:
      return "it could not be reached (" + r.reason + ")";
    case relay_verdict::REFUSED_CREDENTIALS:
      return "it refused the relay user name or password (p2p|relay_username, p2p|relay_password)";
    case relay_verdict::ERROR_ANSWER:
      return "it answered with error " + std::to_string(r.code) + (r.reason.empty() ? "" : " \"" + r.reason + "\"");
    case relay_verdict::GAVE_ADDRESS:
      return "it gives this machine one, but the connection's own addresses do not reach it";
  }
  return "unknown";
}

RelayCheck::RelayCheck(talk_base::Thread* thread, const talk_base::SocketAddress& server, std::string user,
                       std::string password, done_function done)
    : thread_(thread), server_(server), user_(std::move(user)), password_(std::move(password)), done_(std::move(done)) {}

// Pending timers and the read signal both point at this object, so both are cut off before it
// goes.
RelayCheck::~RelayCheck() {
  StopMessages();
  if (socket_) {
    socket_->SignalReadEvent.disconnect(this);
    socket_->Close();
  }
}

// A failure here calls the done function before Start returns, so the owner must have the check
// stored by then.
void RelayCheck::Start() {
  socket_.reset(talk_base::CreateAsyncSocket(thread_, talk_base::AsyncSocket::DATAGRAM));
  if (!socket_) return Finish({relay_verdict::UNREACHABLE, 0, "no socket"});
  socket_->SignalReadEvent.connect(this, &RelayCheck::OnRead);
  // Connected, so that the machine's word that nothing listens there comes back as an error.
  if (socket_->Connect(server_) != 0) return Finish({relay_verdict::UNREACHABLE, 0, "no route to it"});
  SendRequest(false);
}

// Each request gets a new transaction id and serial, so late replies and timers of the one before
// no longer match. The flag is set first because Encode reads it.
void RelayCheck::SendRequest(bool authenticated) {
  authenticated_ = authenticated;
  stun_message m;
  m.type = STUN_ALLOCATE_REQUEST;
  RandomTransaction(&m.transaction);
  transaction_ = m.transaction;
  // The protocol number takes the first byte; the other three are reserved and zero.
  m.Add(STUN_ATTR_REQUESTED_TRANSPORT, std::vector<uint8_t>{UDP_PROTOCOL, 0, 0, 0});
  request_ = Encode(m);
  ++request_serial_;
  sends_ = 0;
  SendCurrent();
  for (int wait : RESEND_AFTER_MS) thread_->PostDelayed(wait, this, request_serial_);
  // Only this timer carries data, which is how OnMessage tells giving up from a resend. Unless
  // something ends it sooner, a request goes out at 0, 500 and 1500 ms and is given up at 3500 ms.
  // Should SendCurrent already have finished the check, the timers still fire but are ignored.
  thread_->PostDelayed(GIVE_UP_AFTER_MS, this, request_serial_, new talk_base::TypedMessageData<bool>(true));
}

void RelayCheck::SendCurrent() {
  ++sends_;
  // A full send buffer is no verdict: the next resend timer tries again.
  if (socket_->Send(request_.data(), request_.size()) < 0 && socket_->GetError() != talk_base::SOCKET_EWOULDBLOCK) {
    // Refused or unreachable at once; a read event brings the rest of such news.
    FinishOnSocketError(socket_->GetError());
  }
}

void RelayCheck::OnMessage(talk_base::Message* message) {
  if (finished_ || message->message_id != request_serial_) return;
  if (message->pdata) return Finish({relay_verdict::NO_ANSWER, 0, {}});
  SendCurrent();
}

// Reads until the socket reports an error, which includes having nothing more to read.
void RelayCheck::OnRead(talk_base::AsyncSocket* socket) {
  uint8_t buffer[2048];
  for (;;) {
    const int n = socket->Recv(buffer, sizeof buffer);
    // An answer handled in the previous round may have finished the check and closed the socket;
    // the error that then comes back means nothing.
    if (finished_) return;
    if (n < 0) {
      FinishOnSocketError(socket->GetError());
      return;  // finished, or nothing more now
    }
    stun_message answer;
    // Anything but an answer to the request in flight is not ours.
    if (!DecodeStun(buffer, size_t(n), &answer) || answer.transaction != transaction_) continue;
    OnAnswer(answer);
  }
}

void RelayCheck::OnAnswer(const stun_message& answer) {
  if (answer.type == STUN_ALLOCATE_SUCCESS) {
    // Must come before Finish, which closes the socket the release is sent from.
    FreeAllocation();
    return Finish({relay_verdict::GAVE_ADDRESS, 0, {}});
  }
  if (answer.type != STUN_ALLOCATE_ERROR) return;
  int code = 0;
  std::string reason;
  if (!StunErrorCode(answer, &code, &reason)) return Finish({relay_verdict::ERROR_ANSWER, 0, "without an error code"});
  const stun_attribute* realm = answer.Find(STUN_ATTR_REALM);
  const stun_attribute* nonce = answer.Find(STUN_ATTR_NONCE);
  // 401 asks for the credentials; 438 says the nonce went stale and brings a new one.
  const bool ask = (code == 401 && !authenticated_) || (code == 438 && authenticated_ && !nonce_renewed_);
  if (ask && nonce) {
    // A stale-nonce answer may leave out the realm; the one from the first challenge is then kept.
    if (realm) realm_.assign(realm->value.begin(), realm->value.end());
    nonce_.assign(nonce->value.begin(), nonce->value.end());
    // Still the flag of the request just answered: false after the first 401, true after a 438. A
    // second 438 therefore ends the check instead of looping.
    nonce_renewed_ = authenticated_;
    return SendRequest(true);
  }
  // 401 to the credentials themselves, and "wrong credentials".
  if (code == 401 || code == 441) return Finish({relay_verdict::REFUSED_CREDENTIALS, code, reason});
  Finish({relay_verdict::ERROR_ANSWER, code, reason});
}

void RelayCheck::FreeAllocation() {
  // A lifetime of 0 ends the allocation the check was given; no answer is waited for.
  stun_message m;
  m.type = STUN_REFRESH_REQUEST;
  // A separate id, leaving transaction_ alone.
  RandomTransaction(&m.transaction);
  m.Add(STUN_ATTR_LIFETIME, std::vector<uint8_t>{0, 0, 0, 0});
  const std::vector<uint8_t> bytes = Encode(m);
  socket_->Send(bytes.data(), bytes.size());
}

// Appends the credentials to the caller's message. The key is made anew each time, since the realm
// can change with a challenge.
std::vector<uint8_t> RelayCheck::Encode(stun_message& m) const {
  if (!authenticated_) return EncodeStun(m);
  m.Add(STUN_ATTR_USERNAME, user_);
  m.Add(STUN_ATTR_REALM, realm_);
  m.Add(STUN_ATTR_NONCE, nonce_);
  const std::vector<uint8_t> key = LongTermKey(user_, realm_, password_);
  return EncodeStun(m, &key);
}

// Returning without a verdict is normal here: OnRead also passes the error that merely ends its
// loop, and the timers then decide.
void RelayCheck::FinishOnSocketError(int error) {
  if (error == talk_base::SOCKET_ECONNREFUSED) return Finish({relay_verdict::UNREACHABLE, 0, "nothing listens on its port"});
  if (error == talk_base::SOCKET_ENETUNREACH) return Finish({relay_verdict::UNREACHABLE, 0, "no route to it"});
}

void RelayCheck::Finish(relay_check_result result) {
  if (finished_) return;
  // Set before the callback runs, so finished() is already true inside it.
  finished_ = true;
  result.reason = Printable(result.reason);
  if (socket_) socket_->Close();
  if (done_) done_(result);
}

}  // namespace p2p
