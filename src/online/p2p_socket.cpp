#include "online/p2p_socket.h"

#include <nice/agent.h>
#include <nice/interfaces.h>
#include <nice/pseudotcp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <mutex>

#include "base/assert.h"
#include "base/log.h"
#include "online/netrt/thread.h"
#include "online/netrt/tick.h"
#include "platform/shared_library.h"

namespace {

// libnice, with the UPnP and HTTP libraries it pulls in, is opened by the first peer-to-peer
// socket instead of by the loader at every start of the game.
#define VQ_NICE_FUNCTIONS(X) \
  X(nice_address_get_port) \
  X(nice_address_init) \
  X(nice_address_set_from_string) \
  X(nice_address_set_port) \
  X(nice_address_to_string) \
  X(nice_agent_add_local_address) \
  X(nice_agent_add_stream) \
  X(nice_agent_attach_recv) \
  X(nice_agent_close_async) \
  X(nice_agent_gather_candidates) \
  X(nice_agent_get_component_state) \
  X(nice_agent_get_local_credentials) \
  X(nice_agent_get_selected_pair) \
  X(nice_agent_new_full) \
  X(nice_agent_remove_stream) \
  X(nice_agent_send) \
  X(nice_agent_set_relay_info) \
  X(nice_agent_set_remote_candidates) \
  X(nice_agent_set_remote_credentials) \
  X(nice_agent_set_stream_name) \
  X(nice_candidate_free) \
  X(nice_candidate_new) \
  X(nice_interfaces_get_local_ips) \
  X(pseudo_tcp_socket_close) \
  X(pseudo_tcp_socket_connect) \
  X(pseudo_tcp_socket_get_error) \
  X(pseudo_tcp_socket_new) \
  X(pseudo_tcp_socket_notify_clock) \
  X(pseudo_tcp_socket_notify_mtu) \
  X(pseudo_tcp_socket_notify_packet) \
  X(pseudo_tcp_socket_recv) \
  X(pseudo_tcp_socket_send)

struct nice_library {
  VQ_NICE_FUNCTIONS(VQ_LIBRARY_FUNCTION)
};
nice_library Nice;

// True once libnice is open; the reason it is not is logged by the socket that needed it.
bool OpenNice(std::string* error) {
  nice_library& library = Nice;
  return platform::OpenSharedLibraryOnce<nice_library>("libnice.so.10", {VQ_NICE_FUNCTIONS(VQ_LIBRARY_SYMBOL)}, error);
}

const char kChannelName[] = "VelquistP2P";
// How long a socket being torn down waits for its relay to take its allocation back.
constexpr int RELAY_RELEASE_WAIT_MS = 2000;

// Agents giving their relay allocations back, by the id their callback carries: an agent whose
// relay does not answer in time is let go, and its late callback finds no entry.
std::mutex releasing_lock;
std::map<uintptr_t, bool> releasing;
uintptr_t next_release = 0;

void OnRelayReleased(GObject*, GAsyncResult*, gpointer id) {
  std::lock_guard<std::mutex> hold(releasing_lock);
  auto it = releasing.find(reinterpret_cast<uintptr_t>(id));
  if (it != releasing.end()) it->second = true;
}
// A candidate text stays below 256 characters, so no field of one is longer.
constexpr size_t CANDIDATE_FIELD_LIMIT = 255;
// A stream segment's header: its sequence number, the peer's bytes it acknowledges, its flags
// byte with the control flag (the connect request), and its two time stamps (its own, and the
// peer's it echoes).
constexpr size_t STREAM_HEADER_SIZE = 24;
constexpr size_t STREAM_SEQ_OFFSET = 4;
constexpr size_t STREAM_ACK_OFFSET = 8;
constexpr size_t STREAM_FLAGS_OFFSET = 13;
constexpr size_t STREAM_STAMPS_OFFSET = 16;
constexpr uint8_t STREAM_FLAG_CONTROL = 0x02;

uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Sequence numbers wrap: a comes before b when b is less than half the space ahead.
bool SeqBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

const char* TypeText(NiceCandidateType type) {
  switch (type) {
    case NICE_CANDIDATE_TYPE_HOST: return "local";
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE: return "stun";
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE: return "prflx";
    case NICE_CANDIDATE_TYPE_RELAYED: return "relay";
  }
  return "local";
}

bool TypeFromText(const std::string& text, NiceCandidateType* type) {
  if (text == "local") *type = NICE_CANDIDATE_TYPE_HOST;
  else if (text == "stun") *type = NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  else if (text == "prflx") *type = NICE_CANDIDATE_TYPE_PEER_REFLEXIVE;
  else if (text == "relay") *type = NICE_CANDIDATE_TYPE_RELAYED;
  else return false;
  return true;
}

// The float preference carries the top 24 bits of the ICE priority, which a float holds exactly
// and "%f" prints exactly; the low byte is 256 minus the component, always 255 with one component.
float PreferenceFromPriority(uint32_t priority) { return static_cast<float>(priority >> 8); }
uint32_t PriorityFromPreference(float preference) {
  if (!(preference > 0)) return 255;
  if (preference >= 16777215.0f) return 0xFFFFFFFFu;
  return (static_cast<uint32_t>(preference) << 8) | 255u;
}

bool IsToken(const std::string& s, size_t limit) {
  if (s.empty() || s.size() > limit) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127) return false;
  return true;
}

// Takes a lock the network thread shares with others, naming it while it waits.
template <class Mutex>
std::unique_lock<Mutex> TakeLock(Mutex& lock, const char* waiting) {
  std::unique_lock<Mutex> hold(lock, std::defer_lock);
  talk_base::ThreadStep step(waiting);
  hold.lock();
  return hold;
}

bool ReadU32(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto r = std::from_chars(s.data(), end, *out);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

const char* P2PCloseReasonText(int reason) {
  switch (reason) {
    case P2P_CLOSE_NONE: return "None";
    case P2P_CLOSE_LOCAL: return "LocalClose";
    case P2P_CLOSE_REMOTE: return "ClosedByRemoteEnd";
    case P2P_CLOSE_BAD_TCP_PACKET: return "BadTCPPacket";
    case P2P_CLOSE_TIMEOUT: return "Timeout";
    case P2P_CLOSE_NETWORK_ERROR: return "NetworkError";
    default: return "Unknown";
  }
}

uint32_t P2PPacketHash(const uint8_t* data, size_t size) {
  uint32_t hash = 0x811C9DC5u;
  for (size_t i = 0; i < size; ++i) {
    hash *= 16777619u;
    hash ^= data[i];
  }
  return hash;
}

std::string FormatCandidateText(const p2p_candidate& c) {
  char text[1024];
  std::snprintf(text, sizeof text, "%s %s %s %d %f %s %s %s %s %d", c.name.c_str(), c.protocol.c_str(),
                c.address.c_str(), static_cast<int>(c.port), static_cast<double>(c.preference), c.username.c_str(),
                c.password.c_str(), c.type.c_str(), c.network.c_str(), static_cast<int>(c.generation));
  return text;
}

bool ParseCandidateText(const char* text, size_t size, p2p_candidate* out) {
  std::string fields[10];
  size_t count = 0, i = 0;
  while (i < size && text[i] != '\0') {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (count == 10) return false;
    size_t start = i;
    while (i < size && text[i] != '\0' && text[i] != ' ') ++i;
    if (i - start > CANDIDATE_FIELD_LIMIT) return false;
    fields[count++].assign(text + start, i - start);
  }
  if (count != 10) return false;
  uint32_t port, generation;
  if (!ReadU32(fields[3], &port) || port > 65535 || !ReadU32(fields[9], &generation)) return false;
  float preference = 0;
  {
    const char* begin = fields[4].c_str();
    char* end = nullptr;
    preference = std::strtof(begin, &end);
    if (end != begin + fields[4].size() || !std::isfinite(preference)) return false;
  }
  p2p_candidate c;
  c.name = fields[0];
  c.protocol = fields[1];
  c.address = fields[2];
  c.port = static_cast<uint16_t>(port);
  c.preference = preference;
  c.username = fields[5];
  c.password = fields[6];
  c.type = fields[7];
  c.network = fields[8];
  c.generation = generation;
  *out = std::move(c);
  return true;
}

bool IsAcceptableRemoteCandidate(const p2p_candidate& c, const char** why) {
  const char* reason = nullptr;
  uint32_t ip;
  NiceCandidateType type;
  if (c.name != kChannelName) reason = "another channel's name";
  else if (c.protocol != "udp") reason = "not udp";
  else if (!talk_base::ParseNumericIPv4(c.address, &ip) || ip == 0) reason = "not a numeric IPv4 address";
  else if (c.port == 0) reason = "no port";
  else if (!TypeFromText(c.type, &type)) reason = "unknown type";
  else if (!IsToken(c.username, 256) || !IsToken(c.password, 256)) reason = "bad credentials";
  else if (!IsToken(c.network, NICE_CANDIDATE_MAX_FOUNDATION - 1)) reason = "bad network name";
  else if (!std::isfinite(c.preference) || c.preference < 0) reason = "bad preference";
  if (why) *why = reason;
  return reason == nullptr;
}

// --- receive queue ---

CLengthPrefixedMessageBuffer::add_result CLengthPrefixedMessageBuffer::AddBytes(const uint8_t* bytes, size_t n) {
  auto hold = TakeLock(lock_, "waiting for a peer socket's receive queue");
  uint64_t pending = stream_bytes_.size() - stream_start_;
  if (pending + queued_ + n > P2P_RECEIVE_QUEUE_LIMIT) return OVERSIZE;
  stream_bytes_.insert(stream_bytes_.end(), bytes, bytes + n);
  while (stream_bytes_.size() - stream_start_ >= 4) {
    const uint8_t* p = stream_bytes_.data() + stream_start_;
    uint32_t length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // The length is checked as soon as it is whole, so a peer cannot make us wait for (and
    // hold) more than one message's worth.
    if (length > P2P_MESSAGE_LIMIT) return OVERSIZE;
    if (stream_bytes_.size() - stream_start_ < uint64_t(length) + 4) break;
    messages_.emplace_back(p + 4, p + 4 + length);
    queued_ += length;
    stream_start_ += size_t(length) + 4;
  }
  if (stream_start_ > 0 && stream_start_ * 2 >= stream_bytes_.size()) {
    stream_bytes_.erase(stream_bytes_.begin(), stream_bytes_.begin() + static_cast<std::ptrdiff_t>(stream_start_));
    stream_start_ = 0;
  }
  return ADDED;
}

CLengthPrefixedMessageBuffer::add_result CLengthPrefixedMessageBuffer::AddDatagram(const uint8_t* bytes, size_t n) {
  auto hold = TakeLock(lock_, "waiting for a peer socket's receive queue");
  if (stream_bytes_.size() - stream_start_ + queued_ + n > P2P_RECEIVE_QUEUE_LIMIT) return DROPPED;
  messages_.emplace_back(bytes, bytes + n);
  queued_ += n;
  return ADDED;
}

bool CLengthPrefixedMessageBuffer::HasMessage() {
  std::lock_guard<std::mutex> hold(lock_);
  return !messages_.empty();
}

uint32_t CLengthPrefixedMessageBuffer::GetMessageSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return messages_.empty() ? 0 : static_cast<uint32_t>(messages_.front().size());
}

bool CLengthPrefixedMessageBuffer::ReadMessage(std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> hold(lock_);
  if (messages_.empty()) return false;
  *out = std::move(messages_.front());
  messages_.pop_front();
  queued_ -= out->size();
  return true;
}

uint64_t CLengthPrefixedMessageBuffer::QueuedTotal() {
  std::lock_guard<std::mutex> hold(lock_);
  return queued_ + (stream_bytes_.size() - stream_start_);
}

// --- the callbacks of libnice and of the stream ---

struct p2p_callbacks {
  static void Discard(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}
  static void Received(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer self) {
    talk_base::ThreadStep step("taking a packet from the peer");
    static_cast<CVivevSocketClient*>(self)->OnPacket(reinterpret_cast<const uint8_t*>(buf), len);
  }
  static void ComponentState(NiceAgent* agent, guint stream, guint component, guint, gpointer self) {
    // The state as it stands, not as the signal says: a report queued on another thread can
    // arrive after later ones and would leave the channel down for good.
    if (component != 1) return;
    talk_base::ThreadStep step("taking a change of the channel's state");
    static_cast<CVivevSocketClient*>(self)->OnComponentState(Nice.nice_agent_get_component_state(agent, stream, 1));
  }
  static void SelectedPair(NiceAgent*, guint, guint component, NiceCandidate*, NiceCandidate*, gpointer self) {
    if (component != 1) return;
    talk_base::ThreadStep step("taking the channel's new pair");
    static_cast<CVivevSocketClient*>(self)->OnSelectedPair();
  }
  static void NewCandidate(NiceAgent*, NiceCandidate* candidate, gpointer self) {
    talk_base::ThreadStep step("taking a local candidate");
    static_cast<CVivevSocketClient*>(self)->OnLocalCandidate(candidate);
  }
  static void GatheringDone(NiceAgent*, guint, gpointer self) {
    talk_base::ThreadStep step("taking the end of gathering");
    static_cast<CVivevSocketClient*>(self)->OnGatheringDone();
  }
  static void Opened(PseudoTcpSocket*, gpointer self) { static_cast<CVivevSocketClient*>(self)->OnStreamOpened(); }
  static void Readable(PseudoTcpSocket*, gpointer self) { static_cast<CVivevSocketClient*>(self)->OnStreamReadable(); }
  static void Writable(PseudoTcpSocket*, gpointer) {}
  static void Closed(PseudoTcpSocket*, guint32, gpointer self) { static_cast<CVivevSocketClient*>(self)->OnStreamClosed(); }
  static PseudoTcpWriteResult Write(PseudoTcpSocket*, const gchar* buffer, guint32 len, gpointer self) {
    return static_cast<PseudoTcpWriteResult>(
        static_cast<CVivevSocketClient*>(self)->OnStreamWrite(reinterpret_cast<const uint8_t*>(buffer), len));
  }
};

// Holds the stream lock, saying what for (a thread that waits for the lock names it); the outermost
// scope sends what the stream wrote meanwhile, after letting go.
class CVivevSocketClient::StreamScope {
 public:
  StreamScope(CVivevSocketClient* s, const char* use) : s_(s) {
    {
      talk_base::ThreadStep wait("waiting for a peer socket's stream lock", &s_->stream_use_);
      s_->stream_lock_.lock();
    }
    previous_use_ = s_->stream_use_.exchange(use);
    if (s_->stream_depth_++ == 0) s_->stream_holder_.store(std::this_thread::get_id());
  }
  ~StreamScope() {
    bool outer = --s_->stream_depth_ == 0;
    if (outer) s_->stream_holder_.store(std::thread::id());
    s_->stream_use_.store(previous_use_);
    s_->stream_lock_.unlock();
    if (!outer) return;
    s_->FlushOutbox();
    if (!s_->network_thread_->IsCurrent()) s_->WriteQueuedLines();
  }
  bool nested() const { return s_->stream_depth_ > 1; }

 private:
  CVivevSocketClient* s_;
  const char* previous_use_ = nullptr;
};

// Test network faults: each packet is lost, or held on the network thread's timer and sent when
// its delay is up. A packet still held when the socket goes is sent at once: it had left.
class CVivevSocketClient::FaultDelay final : public talk_base::MessageHandler {
 public:
  FaultDelay(CVivevSocketClient* socket, const p2p_net_faults& faults) : socket_(socket), line_(faults) {}
  ~FaultDelay() override { StopMessages(); }

  // False when the packet is lost or held; true when it is to go now.
  bool Take(const uint8_t* packet, size_t n) {
    auto hold = TakeLock(lock_, "waiting for the test network faults' lock");
    if (stopped_) return true;
    const int delay = line_.Next();
    if (delay < 0) return false;
    if (delay == 0) return true;
    const uint64_t id = next_id_++;
    held_[id] = {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay),
                 std::vector<uint8_t>(packet, packet + n)};
    // The id travels in the message data: a handler's messages carry no more than 32 bits of id.
    socket_->network_thread_->PostDelayed(delay, this, 0, new talk_base::TypedMessageData<uint64_t>(id));
    return false;
  }
  void OnMessage(talk_base::Message* message) override {
    const uint64_t id = static_cast<talk_base::TypedMessageData<uint64_t>*>(message->pdata.get())->data();
    std::vector<uint8_t> packet;
    {
      auto hold = TakeLock(lock_, "waiting for the test network faults' lock");
      auto found = held_.find(id);
      if (found == held_.end()) return;
      packet = std::move(found->second.bytes);
      held_.erase(found);
    }
    socket_->SendToChannel(packet.data(), packet.size());
  }
  // No more timers; what is held leaves now, earliest due first. Later packets go straight out.
  void Flush() {
    StopMessages();
    std::vector<held> rest;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
      for (auto& h : held_) rest.push_back(std::move(h.second));
      held_.clear();
    }
    std::stable_sort(rest.begin(), rest.end(), [](const held& a, const held& b) { return a.due < b.due; });
    for (const held& h : rest) socket_->SendToChannel(h.bytes.data(), h.bytes.size());
  }
 private:
  struct held {
    std::chrono::steady_clock::time_point due;
    std::vector<uint8_t> bytes;
  };
  CVivevSocketClient* const socket_;
  std::mutex lock_;
  net_fault_line line_;
  std::map<uint64_t, held> held_;
  uint64_t next_id_ = 0;
  bool stopped_ = false;
};

// --- the socket ---

CVivevSocketClient::CVivevSocketClient(uint32_t mode, const char* name, const char* name2, CP2PJingleWrapper* wrapper,
                                       const talk_base::SocketAddress* stun, const talk_base::SocketAddress* relay,
                                       uint32_t flags)
    : mode_(mode),
      name_(name ? name : ""),
      name2_(name2 ? name2 : ""),
      session_type_(wrapper->session_name()),
      wrapper_(wrapper),
      network_thread_(wrapper->network_thread()),
      flags_(flags) {
  unwritable_since_ = talk_base::TimeNonZero();
  if (p2p::net_faults_.active()) faults_ = std::make_unique<FaultDelay>(this, p2p::net_faults_);
  if (stun && stun->ip() != 0 && stun->port() != 0) {
    has_stun_ = true;
    stun_ = *stun;
  }
  if (relay && relay->ip() != 0 && relay->port() != 0) {
    has_relay_ = true;
    relay_ = *relay;
  }
  notify_ = wrapper->notify();
  // Without libnice the socket stays unconnected; Start says why.
  if (!OpenNice(&open_failure_)) return;
  // No consent freshness: libnice takes the consent back for good once its checks go unanswered
  // for some seconds, which a peer that is busy or stalled for a moment causes, and the link then
  // never comes back. Keep-alives are libnice's plain binding indications; whether the peer is
  // still there is the socket's own liveness check (Think), which a passing stall survives.
  agent_ = Nice.nice_agent_new_full(network_thread_->context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_NONE);
  // UDP only, no UPnP round trips; the ICE roles settle by the standard tie-break since both
  // ends start as controlling.
  g_object_set(agent_, "upnp", FALSE, "ice-tcp", FALSE, "controlling-mode", TRUE, nullptr);
}

CVivevSocketClient::~CVivevSocketClient() {
  Teardown();
  // The network thread's last lines about this socket (none can come after the teardown).
  WriteQueuedLines();
}

void CVivevSocketClient::Start() {
  if (!agent_) {
    Notice("P2P socket cannot connect: %s\n", open_failure_.c_str());
    return;
  }
  if (has_stun_ && !(flags_ & P2P_ALLOCATOR_NO_STUN)) {
    g_object_set(agent_, "stun-server", stun_.IPAsString().c_str(), "stun-server-port", guint(stun_.port()), nullptr);
  }
  if (flags_ & P2P_ALLOCATOR_FORCE_RELAY) g_object_set(agent_, "force-relay", TRUE, nullptr);
  auto add_local_address = [this](const char* text) {
    NiceAddress address;
    Nice.nice_address_init(&address);
    if (Nice.nice_address_set_from_string(&address, text)) Nice.nice_agent_add_local_address(agent_, &address);
  };
  for (const std::string& text : p2p::local_addresses_) add_local_address(text.c_str());
  // Each of the agent's sockets sends out of its own interface only, and the system's list leaves
  // loopback out: a STUN or relay server on this machine's loopback (a realm for playing by hand)
  // would answer none of them. Gathered on loopback too, beside every interface listed.
  const bool server_on_loopback = (has_stun_ && (stun_.ip() >> 24) == 127) || (has_relay_ && (relay_.ip() >> 24) == 127);
  if (p2p::local_addresses_.empty() && server_on_loopback) {
    GList* listed = Nice.nice_interfaces_get_local_ips(FALSE);
    for (GList* i = listed; i; i = i->next) add_local_address(static_cast<const char*>(i->data));
    g_list_free_full(listed, g_free);
    add_local_address("127.0.0.1");
  }
  stream_id_ = Nice.nice_agent_add_stream(agent_, 1);
  Nice.nice_agent_set_stream_name(agent_, stream_id_, "application");
  if (has_relay_ && !(flags_ & P2P_ALLOCATOR_NO_RELAY)) {
    if (p2p::relay_username_.empty() || p2p::relay_password_.empty()) {
      Notice("P2P relay %s not used: no relay user name and password set\n", relay_.ToString().c_str());
    } else {
      relay_user_ = p2p::relay_username_;
      relay_password_ = p2p::relay_password_;
      relay_asked_ = Nice.nice_agent_set_relay_info(agent_, stream_id_, 1, relay_.IPAsString().c_str(), relay_.port(),
                                                   p2p::relay_username_.c_str(), p2p::relay_password_.c_str(),
                                                   NICE_RELAY_TYPE_TURN_UDP);
    }
  }
  gchar* ufrag = nullptr;
  gchar* password = nullptr;
  if (Nice.nice_agent_get_local_credentials(agent_, stream_id_, &ufrag, &password)) {
    local_ufrag_ = ufrag;
    local_password_ = password;
  }
  g_free(ufrag);
  g_free(password);

  g_signal_connect(agent_, "component-state-changed", G_CALLBACK(p2p_callbacks::ComponentState), this);
  g_signal_connect(agent_, "new-selected-pair-full", G_CALLBACK(p2p_callbacks::SelectedPair), this);
  g_signal_connect(agent_, "new-candidate-full", G_CALLBACK(p2p_callbacks::NewCandidate), this);
  g_signal_connect(agent_, "candidate-gathering-done", G_CALLBACK(p2p_callbacks::GatheringDone), this);
  Nice.nice_agent_attach_recv(agent_, stream_id_, 1, network_thread_->context(), &p2p_callbacks::Received, this);

  if (mode_ == 1 || mode_ == 2) {
    StreamScope hold(this, "the socket's start");
    PseudoTcpCallbacks callbacks = {this,
                                    &p2p_callbacks::Opened,
                                    &p2p_callbacks::Readable,
                                    &p2p_callbacks::Writable,
                                    &p2p_callbacks::Closed,
                                    &p2p_callbacks::Write};
    stream_ = Nice.pseudo_tcp_socket_new(0, &callbacks);
    // Every segment is acknowledged at once: a held acknowledgement would count as round trip,
    // and the early resending waits for the longest round trip it has seen.
    g_object_set(stream_, "ack-delay", 0u, nullptr);
    // The selector byte of mode 2 comes out of every segment, so that a segment and its selector
    // fit the packet the stream plans for. The stream takes this advice at its handshake, so
    // even the first data segment is sized from it (a 1163-byte payload in mode 2), never from a
    // small fixed starting size.
    Nice.pseudo_tcp_socket_notify_mtu(stream_, P2P_PACKET_LIMIT - (mode_ == 2 ? 1 : 0));
  }
  if (faults_) Log("P2P test network faults on this socket: %s\n", DescribeNetFaults(p2p::net_faults_).c_str());
  Nice.nice_agent_gather_candidates(agent_, stream_id_);
  unwritable_since_ = 0;
}

void CVivevSocketClient::Teardown() {
  if (!agent_) return;
  if (faults_) faults_->Flush();
  // No more callbacks from the network thread, then the stream, then the agent.
  network_thread_->Invoke([this] {
    relay_check_.reset();
    g_signal_handlers_disconnect_by_data(agent_, this);
    // Detaching outright would leave the agent's sockets readable and unread; packets that still
    // come in are read and dropped until the stream goes.
    Nice.nice_agent_attach_recv(agent_, stream_id_, 1, network_thread_->context(), &p2p_callbacks::Discard, nullptr);
  });
  {
    StreamScope hold(this, "the socket's teardown");
    if (stream_) {
      Nice.pseudo_tcp_socket_close(stream_, TRUE);
      g_object_unref(stream_);
      stream_ = nullptr;
    }
    unacked_.clear();
    // A forced close answers nothing: the peer learns of it only from a close marker.
    std::lock_guard<std::mutex> drop(outbox_lock_);
    outbox_.clear();
  }
  std::atomic<bool> done{false};
  NiceAgent* agent = agent_;
  unsigned stream_id = stream_id_;
  if (relay_given_) {
    // The relay gets its allocation back now, not when it expires: a relay has few addresses to
    // give, and every match and every return to the lobby makes a new socket.
    uintptr_t id;
    {
      std::lock_guard<std::mutex> hold(releasing_lock);
      id = ++next_release;
      releasing[id] = false;
    }
    network_thread_->PostTask([agent, id] {
      Nice.nice_agent_close_async(agent, &OnRelayReleased, reinterpret_cast<gpointer>(id));
    });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(RELAY_RELEASE_WAIT_MS);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(releasing_lock);
        if (releasing[id] || std::chrono::steady_clock::now() > give_up) {
          releasing.erase(id);
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  network_thread_->PostTask([agent, stream_id, &done] {
    Nice.nice_agent_remove_stream(agent, stream_id);
    g_object_unref(agent);
    done = true;
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  agent_ = nullptr;
}

namespace {

std::string FormatLine(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace

void CVivevSocketClient::Log(const char* format, ...) {
  if (!log_.load()) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  WriteLine(true, line);
}

void CVivevSocketClient::Notice(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLine(format, args);
  va_end(args);
  WriteLine(false, std::move(text));
}

void CVivevSocketClient::WriteLine(bool trace, std::string text) {
  const log_time made = LogTimeNow();
  // A line that can be written now goes after those that wait, in the order they were made.
  const bool now = !network_thread_->IsCurrent() && !StreamHeldHere();
  {
    std::lock_guard<std::mutex> hold(lines_lock_);
    lines_.Add({trace, made, std::move(text)}, now);
  }
  if (now) WriteQueuedLines();
}

void CVivevSocketClient::WriteQueuedLines() {
  std::vector<P2PLineQueue::line> lines;
  P2PLineQueue::dropped dropped;
  {
    std::lock_guard<std::mutex> hold(lines_lock_);
    lines = lines_.Take(&dropped);
  }
  P2PLogCallback log = log_.load();
  for (const P2PLineQueue::line& line : lines) {
    // The program's log is told when the line was made; another callback stamps it itself.
    if (!line.trace || log == &LogPrintf) LogPrintfAt(line.made, 0, "%s", line.text.c_str());
    else if (log) log(0, "%s", line.text.c_str());
  }
  if (dropped.notices || dropped.traces)
    LogPrintf(0, "P2P %u notices and %u packet traces for the log dropped: no frame wrote them\n", dropped.notices,
              dropped.traces);
}

void P2PLineQueue::Add(line l, bool at_once) {
  if (lines_.size() >= limit_ && !at_once) {
    if (l.trace) {
      ++dropped_.traces;
      return;
    }
    if (traces_ == 0) {
      ++dropped_.notices;
      return;
    }
    // The latest trace goes: the traces kept are one unbroken run, the first ones made.
    size_t i = lines_.size();
    while (!lines_[--i].trace) {
    }
    lines_.erase(lines_.begin() + i);
    --traces_;
    ++dropped_.traces;
  }
  if (l.trace) ++traces_;
  lines_.push_back(std::move(l));
}

std::vector<P2PLineQueue::line> P2PLineQueue::Take(dropped* dropped) {
  std::vector<line> lines;
  lines.swap(lines_);
  traces_ = 0;
  *dropped = dropped_;
  dropped_ = {};
  return lines;
}

IP2PLocalCandidatesNotify* CVivevSocketClient::CurrentNotify() {
  IP2PLocalCandidatesNotify* notify = notify_.load();
  return notify ? notify : wrapper_->notify();
}

void CVivevSocketClient::SetSendHookForTesting(send_hook hook) {
  std::lock_guard<std::mutex> hold(hook_lock_);
  send_hook_ = std::move(hook);
}

void CVivevSocketClient::ReportChannelStateForTesting(unsigned state) {
  if (!agent_) return;
  network_thread_->Invoke([&] { g_signal_emit_by_name(agent_, "component-state-changed", stream_id_, 1u, state); });
}

std::shared_ptr<void> CVivevSocketClient::HoldStreamForTesting(const char* use) {
  return std::make_shared<StreamScope>(this, use);
}

// --- sending ---

int CVivevSocketClient::SendPacketNow(const uint8_t* packet, size_t n) {
  Log("SendPacket: 0x%08x %d %d\n", P2PPacketHash(packet, n), n ? packet[0] : 0, static_cast<int>(n));
  {
    auto hold = TakeLock(hook_lock_, "waiting for a peer socket's test hook");
    if (send_hook_ && !send_hook_(packet, n)) return static_cast<int>(n);
  }
  // A lost or held packet counts as sent, as it would on a real path.
  if (faults_ && agent_ && !faults_->Take(packet, n)) return static_cast<int>(n);
  return SendToChannel(packet, n);
}

int CVivevSocketClient::SendToChannel(const uint8_t* packet, size_t n) {
  if (!agent_) return -1;
  last_sent_ = talk_base::TimeNonZero();
  talk_base::ThreadStep step("handing a packet to libnice");
  return Nice.nice_agent_send(agent_, stream_id_, 1, static_cast<guint>(n), reinterpret_cast<const gchar*>(packet));
}

void CVivevSocketClient::SendPacket(std::vector<uint8_t> packet) {
  if (StreamHeldHere()) {
    auto hold = TakeLock(outbox_lock_, "waiting for a peer socket's outbox");
    outbox_.push_back(std::move(packet));
    return;
  }
  FlushOutbox();
  SendPacketNow(packet.data(), packet.size());
}

void CVivevSocketClient::FlushOutbox() {
  std::vector<std::vector<uint8_t>> packets;
  {
    auto hold = TakeLock(outbox_lock_, "waiting for a peer socket's outbox");
    packets.swap(outbox_);
  }
  for (auto& p : packets) SendPacketNow(p.data(), p.size());
}

int CVivevSocketClient::OnStreamWrite(const uint8_t* segment, size_t n) {
  std::vector<uint8_t> packet;
  packet.reserve(n + 1);
  if (mode_ == 2) packet.push_back(1);
  packet.insert(packet.end(), segment, segment + n);
  if (packet.size() > P2P_PACKET_LIMIT) return WR_TOO_LARGE;
  if (n >= STREAM_HEADER_SIZE) {
    const uint32_t end = ReadBigEndian32(segment + STREAM_SEQ_OFFSET) + static_cast<uint32_t>(n - STREAM_HEADER_SIZE);
    if (last_header_.empty() || SeqBefore(send_end_, end)) send_end_ = end;
    last_header_.assign(segment, segment + STREAM_HEADER_SIZE);
  }
  bytes_sent_ += packet.size();
  TrackSentSegment(segment, n, packet);
  SendPacket(std::move(packet));
  return WR_SUCCESS;
}

// --- early resending ---
//
uint32_t P2PEarlyResendDelayMs(const uint32_t* round_trips, uint32_t n) {
  if (n == 0) return P2P_RESEND_UNMEASURED_MS;
  std::vector<uint32_t> sorted(round_trips, round_trips + n);
  std::sort(sorted.begin(), sorted.end());
  // The longest round trip of the path, but not one that waited out a stall of the peer's machine
  // (its acknowledgement left only when the peer ran again): such a wait, seconds long, would hold
  // back every early resend for as long.
  const uint32_t bound = P2P_ROUND_TRIP_OUTLIER * std::max(sorted[n / 2], P2P_RESEND_SLACK_MS);
  uint32_t longest = sorted[0];
  for (uint32_t r : sorted)
    if (r <= bound) longest = r;
  return longest + P2P_RESEND_SLACK_MS;
}

// The stream sends a lost segment again only after a second at the least (the Internet's TCP
// time-outs, which the library fixes), and longer after each loss; a game that replays the peer
// 0.75 s behind cannot wait that long. So the socket keeps what it sent until the peer
// acknowledges it and sends each unacknowledged segment again itself once it is overdue by the
// round trips it has seen. The copy is an ordinary segment: the peer's stream takes it as the
// stream's own resending, or drops it as a duplicate.

void CVivevSocketClient::TrackSentSegment(const uint8_t* segment, size_t n, const std::vector<uint8_t>& packet) {
  // Bare acknowledgements carry nothing to resend. The connect request does: its answer gives the
  // first round trip, before the first message of the game.
  if (n <= STREAM_HEADER_SIZE) return;
  const uint32_t seq = ReadBigEndian32(segment + STREAM_SEQ_OFFSET);
  const uint32_t end = seq + static_cast<uint32_t>(n - STREAM_HEADER_SIZE);
  const uint32_t now = talk_base::Time();
  for (sent_segment& sent : unacked_) {
    if (sent.seq != seq) continue;
    // The stream's own resending: from now on no round trip can be read from this segment.
    sent.end = end;
    sent.packet = packet;
    sent.last_sent = now;
    ++sent.sends;
    return;
  }
  // Bytes already tracked under another cut are left to the stream.
  if (!unacked_.empty() && SeqBefore(seq, unacked_.back().end)) return;
  sent_segment sent;
  sent.seq = seq;
  sent.end = end;
  sent.packet = packet;
  sent.first_sent = sent.last_sent = now;
  unacked_.push_back(std::move(sent));
}

void CVivevSocketClient::TakeAcknowledgement(const uint8_t* segment, size_t n) {
  if (n < STREAM_HEADER_SIZE || unacked_.empty()) return;
  const uint32_t ack = ReadBigEndian32(segment + STREAM_ACK_OFFSET);
  const uint32_t now = talk_base::Time();
  uint32_t round_trip = 0;
  bool sampled = false;
  while (!unacked_.empty() && !SeqBefore(ack, unacked_.front().end)) {
    // Only the newest segment an acknowledgement covers times its round trip: the older ones
    // may have waited for a lost acknowledgement or a hole before them.
    sampled = unacked_.front().sends == 1;
    round_trip = now - unacked_.front().first_sent;
    unacked_.pop_front();
  }
  if (sampled) round_trips_[round_trip_count_++ % P2P_ROUND_TRIP_SAMPLES] = round_trip;
}

uint32_t CVivevSocketClient::ResendDelayMs() const {
  return P2PEarlyResendDelayMs(round_trips_, std::min(round_trip_count_, P2P_ROUND_TRIP_SAMPLES));
}

void CVivevSocketClient::ResendOverdueSegments() {
  if (unacked_.empty()) return;
  const uint32_t first_wait = ResendDelayMs();
  const uint32_t now = talk_base::Time();
  // Every overdue segment, not only the oldest: the peer's stream keeps what arrives after a hole,
  // so a later loss left to wait its turn would wait for every loss before it. A segment that did
  // arrive behind the hole goes again needlessly, a few bytes against a late packet.
  const size_t stamps = (mode_ == 2 ? 1 : 0) + STREAM_STAMPS_OFFSET;
  uint32_t resent = 0;
  for (sent_segment& sent : unacked_) {
    if (resent == P2P_RESEND_PER_TICK) break;
    // However long the channel was down or the peer stalled, the stream goes on within a second of
    // its coming back, not after the stream's own time-out, which has grown meanwhile.
    const int doublings = std::clamp(sent.sends - 2, 0, 4);
    const uint32_t wait = std::min(first_wait << doublings, P2P_RESEND_LONGEST_WAIT_MS);
    if (talk_base::TimeDiff(now, sent.last_sent) < static_cast<int32_t>(wait)) continue;
    std::vector<uint8_t> copy = sent.packet;
    // Without its time stamps, so that neither stream takes a round trip from the copy.
    if (copy.size() >= stamps + 8) std::fill(copy.begin() + static_cast<std::ptrdiff_t>(stamps),
                                             copy.begin() + static_cast<std::ptrdiff_t>(stamps + 8), 0);
    Log("P2P stream segment %u sent again after %d ms\n", sent.seq, talk_base::TimeDiff(now, sent.last_sent));
    sent.last_sent = now;
    ++sent.sends;
    ++resent;
    bytes_sent_ += copy.size();
    SendPacket(std::move(copy));
  }
}

void CVivevSocketClient::PushSendBuffer(bool nagle, const char* label) {
  // Stream lock held by the caller.
  size_t waiting = send_buffer_.size() - send_start_;
  g_object_set(stream_, "no-delay", nagle ? FALSE : TRUE, nullptr);
  gint accepted = Nice.pseudo_tcp_socket_send(stream_, reinterpret_cast<const char*>(send_buffer_.data() + send_start_),
                                         static_cast<guint32>(std::min<size_t>(waiting, 0x7FFFFFFF)));
  if (accepted > 0) send_start_ += static_cast<size_t>(accepted);
  send_waiting_ = send_buffer_.size() - send_start_;
  if (log_.load()) {
    int in_send, in_recv;
    BufferCounts(&in_send, &in_recv);
    Log("%s: %d %d %d %d\n", label, static_cast<int>(waiting), accepted, in_send, in_recv);
  }
  // Accepted bytes leave from the front; the buffer moves down only now and then.
  if (send_start_ == send_buffer_.size()) {
    send_buffer_.clear();
    send_start_ = 0;
  } else if (send_start_ > 65536 && send_start_ * 2 > send_buffer_.size()) {
    send_buffer_.erase(send_buffer_.begin(), send_buffer_.begin() + static_cast<std::ptrdiff_t>(send_start_));
    send_start_ = 0;
  }
}

void CVivevSocketClient::BufferCounts(int* in_send, int* in_recv) {
  // The stream does not tell how full its own buffers are; these are ours on either side of it.
  *in_send = static_cast<int>(send_waiting_.load());
  *in_recv = static_cast<int>(receive_queue_.QueuedTotal());
}

int CVivevSocketClient::Send(const void* data, uint32_t len, bool reliable, bool nagle) {
  if (closed_) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!reliable) {
    std::vector<uint8_t> packet;
    packet.reserve(len + 1);
    if (mode_ == 2) packet.push_back(0);
    packet.insert(packet.end(), bytes, bytes + len);
    FlushOutbox();
    int taken = SendPacketNow(packet.data(), packet.size());
    bytes_sent_ += packet.size();
    return taken > 0 ? taken : 0;
  }
  uint8_t length[4] = {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)};
  send_buffer_.insert(send_buffer_.end(), length, length + 4);
  send_buffer_.insert(send_buffer_.end(), bytes, bytes + len);
  send_waiting_ = send_buffer_.size() - send_start_;
  if (writable_ && mode_ != 0) {
    StreamScope hold(this, "the frame, sending a reliable message");
    if (stream_) {
      Nice.pseudo_tcp_socket_notify_clock(stream_);
      PushSendBuffer(nagle, "SendTCP");
    }
  }
  return static_cast<int>(len);
}

bool CVivevSocketClient::CanSend() { return !closed_ && writable_ && send_buffer_.size() == send_start_; }

// --- receiving ---

void CVivevSocketClient::OnPacket(const uint8_t* data, size_t n) {
  Log("RecvPacket: 0x%08x %d %d\n", P2PPacketHash(data, n), n ? data[0] : 0, static_cast<int>(n));
  if (n == 4 && data[0] == 0xBE && data[1] == 0xEF && data[2] == 0xFA && data[3] == 0xCE) {
    // Until the connectivity checks have proved a pair, nothing has shown that the sender knows
    // the peer's credentials; a marker then could come from anyone who guessed our port.
    if (!readable_) {
      Log("P2P close marker before the channel is up: ignored\n");
      return;
    }
    Close(false, P2P_CLOSE_REMOTE);
    return;
  }
  if (closed_) return;
  last_heard_ = talk_base::TimeNonZero();
  bytes_received_ += n;
  int kind = static_cast<int>(mode_);
  if (mode_ == 2) {
    if (n == 0) return;
    if (n == 1 && data[0] == P2P_KEEPALIVE_SELECTOR && !peer_keeps_alive_.exchange(true))
      Notice("P2P the peer sends keep-alives: its silence counts from now on\n");
    kind = static_cast<int8_t>(data[0]);
    ++data;
    --n;
  }
  if (kind == 0) {
    if (receive_queue_.AddDatagram(data, n) != CLengthPrefixedMessageBuffer::ADDED)
      Log("P2P receive queue full: datagram of %d bytes dropped\n", static_cast<int>(n));
  } else if (kind == 1) {
    bool rejected = false;
    {
      StreamScope hold(this, "the network thread, giving the stream a segment");
      const bool control = n >= STREAM_HEADER_SIZE && (data[STREAM_FLAGS_OFFSET] & STREAM_FLAG_CONTROL);
      if (stream_ && !stream_open_ && !peer_connect_seen_ && n > STREAM_HEADER_SIZE && !control) {
        // Before the peer's connect request the stream does not know where the peer's bytes
        // start and would take them in at the wrong place; the peer sends them again.
        Log("P2P stream data before the peer's connect request: dropped\n");
        return;
      }
      if (control) peer_connect_seen_ = true;
      if (stream_) {
        Nice.pseudo_tcp_socket_notify_clock(stream_);
        rejected = !Nice.pseudo_tcp_socket_notify_packet(stream_, reinterpret_cast<const gchar*>(data), static_cast<guint32>(n));
        if (!rejected) TakeAcknowledgement(data, n);
        if (log_.load()) {
          int in_send, in_recv;
          BufferCounts(&in_send, &in_recv);
          Log("RecvNotifyTCP: %d %d %d\n", rejected ? 0 : 1, in_send, in_recv);
        }
      }
    }
    if (rejected) Close(true, P2P_CLOSE_BAD_TCP_PACKET);
  }
}

void CVivevSocketClient::ReadStream() {
  if (closed_ || mode_ == 0) return;
  thread_local std::vector<uint8_t> chunk(P2P_STREAM_READ_CHUNK);
  for (;;) {
    gint n = 0;
    {
      StreamScope hold(this, "a thread reading the stream");
      if (!stream_) return;
      // Inside a stream callback the stream is already being clocked.
      if (!hold.nested()) Nice.pseudo_tcp_socket_notify_clock(stream_);
      n = Nice.pseudo_tcp_socket_recv(stream_, reinterpret_cast<char*>(chunk.data()), P2P_STREAM_READ_CHUNK);
      int error = n < 0 ? Nice.pseudo_tcp_socket_get_error(stream_) : 0;
      if (log_.load() && (n > 0 || (error != EWOULDBLOCK && error != ENOTCONN))) {
        int in_send, in_recv;
        BufferCounts(&in_send, &in_recv);
        Log("RecvTCP: %d %d %d %d\n", n > 0 ? chunk[0] : 0, n, in_send, in_recv);
      }
    }
    if (n <= 0) return;
    if (receive_queue_.AddBytes(chunk.data(), static_cast<size_t>(n)) == CLengthPrefixedMessageBuffer::OVERSIZE) {
      Notice("P2P stream message or receive queue over its limit: closing\n");
      Close(true, P2P_CLOSE_BAD_TCP_PACKET);
      return;
    }
  }
}

// What the peer sent before its close marker is still handed out: its last words (such as that
// the player left the match) arrive just ahead of the marker and would otherwise be lost.
bool CVivevSocketClient::Readable() const { return !closed_ || close_reason_.load() == P2P_CLOSE_REMOTE; }

bool CVivevSocketClient::HasPacket() { return Readable() && receive_queue_.HasMessage(); }

uint32_t CVivevSocketClient::GetPacketSize() { return Readable() ? receive_queue_.GetMessageSize() : 0; }

bool CVivevSocketClient::ReadPacket(void* buffer, uint32_t size) {
  if (!Readable()) return false;
  std::vector<uint8_t> message;
  if (!receive_queue_.ReadMessage(&message)) return false;
  // Never past the message, never past what the caller said it has.
  size_t n = std::min<size_t>(size, message.size());
  if (n) std::memcpy(buffer, message.data(), n);
  return true;
}

// --- stream callbacks ---

void CVivevSocketClient::OnStreamOpened() {
  stream_open_ = true;
  state_check_ = true;
}

void CVivevSocketClient::OnStreamReadable() { ReadStream(); }

void CVivevSocketClient::OnStreamClosed() {
  stream_open_ = false;
  Close(true, P2P_CLOSE_LOCAL);
}

// --- channel events ---

bool CVivevSocketClient::SelectedLocalIsRelay() {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!agent_ || !Nice.nice_agent_get_selected_pair(agent_, stream_id_, 1, &local, &remote) || !local) return false;
  return local->type == NICE_CANDIDATE_TYPE_RELAYED;
}

void CVivevSocketClient::OnComponentState(unsigned state) {
  // Which of the checks' steps a link that never came up got to.
  static const char* const names[] = {"disconnected", "gathering", "connecting", "connected", "ready", "failed"};
  Notice("P2P channel %s\n", state < sizeof names / sizeof *names ? names[state] : "in an unknown state");
  bool up = state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY;
  bool was_readable = readable_.exchange(up);
  if (up) relayed_readable_ = SelectedLocalIsRelay();
  bool was_writable = writable_.exchange(up);
  if (up) relayed_writable_ = SelectedLocalIsRelay();
  if (was_writable != up) {
    if (up) {
      if (mode_ == 1 || mode_ == 2) {
        StreamScope hold(this, "the network thread, connecting the stream");
        if (stream_) {
          Nice.pseudo_tcp_socket_notify_clock(stream_);
          g_object_set(stream_, "no-delay", TRUE, nullptr);
          Nice.pseudo_tcp_socket_connect(stream_);
        }
      }
      unwritable_since_ = 0;
      last_heard_ = talk_base::TimeNonZero();
    } else {
      unwritable_since_ = talk_base::TimeNonZero();
    }
  }
  // Also a reason to report: in mode 0 no stream opens, and the pair may be chosen before the
  // channel comes up.
  if (was_readable != up || was_writable != up) state_check_ = true;
}

void CVivevSocketClient::OnSelectedPair() {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  std::string text = "[ no best connection set ]";
  talk_base::SocketAddress remote_address;
  if (agent_ && Nice.nice_agent_get_selected_pair(agent_, stream_id_, 1, &local, &remote) && local && remote) {
    char local_ip[NICE_ADDRESS_STRING_LEN], remote_ip[NICE_ADDRESS_STRING_LEN];
    Nice.nice_address_to_string(&local->addr, local_ip);
    Nice.nice_address_to_string(&remote->addr, remote_ip);
    char line[256];
    std::snprintf(line, sizeof line, "udp %s:%u %s -> %s:%u %s", local_ip, Nice.nice_address_get_port(&local->addr),
                  TypeText(local->type), remote_ip, Nice.nice_address_get_port(&remote->addr), TypeText(remote->type));
    text = line;
    remote_address = talk_base::SocketAddress(remote_ip, static_cast<int>(Nice.nice_address_get_port(&remote->addr)));
    // The pair can settle after the channel came up; keep the relayed flags true to it.
    if (readable_) relayed_readable_ = local->type == NICE_CANDIDATE_TYPE_RELAYED;
    if (writable_) relayed_writable_ = local->type == NICE_CANDIDATE_TYPE_RELAYED;
  }
  auto hold = TakeLock(candidate_lock_, "waiting for a peer socket's candidate lock");
  remote_address_ = remote_address;
  if (text != connection_text_) {
    connection_text_ = text;
    connection_changed_ = true;
    state_check_ = true;
  }
}

void CVivevSocketClient::OnLocalCandidate(const void* nice_candidate) {
  const NiceCandidate* n = static_cast<const NiceCandidate*>(nice_candidate);
  if (n->type == NICE_CANDIDATE_TYPE_RELAYED) relay_given_ = true;
  if (closed_) return;
  if (n->component_id != 1 || n->transport != NICE_CANDIDATE_TRANSPORT_UDP) return;
  char ip[NICE_ADDRESS_STRING_LEN];
  Nice.nice_address_to_string(&n->addr, ip);
  p2p_candidate c;
  c.name = kChannelName;
  c.protocol = "udp";
  c.address = ip;
  c.port = static_cast<uint16_t>(Nice.nice_address_get_port(&n->addr));
  c.preference = PreferenceFromPriority(n->priority);
  c.username = local_ufrag_;
  c.password = local_password_;
  c.type = TypeText(n->type);
  c.network = n->foundation[0] ? n->foundation : "0";
  c.generation = 0;
  auto hold = TakeLock(candidate_lock_, "waiting for a peer socket's candidate lock");
  local_candidates_.push_back(std::move(c));
}

void CVivevSocketClient::OnGatheringDone() {
  // The agent passes on no reason: the socket asks the relay itself why.
  if (!relay_asked_ || relay_given_ || relay_check_) return;
  const std::string relay = relay_.ToString();
  relay_check_ = std::make_unique<p2p::RelayCheck>(network_thread_, relay_, relay_user_, relay_password_,
                                                   [this, relay](const p2p::relay_check_result& result) {
                                                     Notice("P2P relay %s gave no relay address: %s\n", relay.c_str(),
                                                            p2p::DescribeRelayCheck(result).c_str());
                                                   });
  relay_check_->Start();
}

// --- candidates from the peer ---

bool CVivevSocketClient::AddRemoteCandidate(const char* name, const char* protocol, const char* address, uint16_t port,
                                            float preference, const char* username, const char* password,
                                            const char* type, const char* network, uint32_t generation) {
  p2p_candidate c;
  c.name = name ? name : "";
  c.protocol = protocol ? protocol : "";
  c.address = address ? address : "";
  c.port = port;
  c.preference = preference;
  c.username = username ? username : "";
  c.password = password ? password : "";
  c.type = type ? type : "";
  c.network = network ? network : "";
  c.generation = generation;
  const char* why = nullptr;
  if (!IsAcceptableRemoteCandidate(c, &why)) {
    // The credentials stay out of the log.
    Log("P2P refused remote candidate %.64s:%u (%s)\n", c.address.c_str(), port, why);
    return false;
  }
  remote_candidates_.push_back(std::move(c));
  return true;
}

void CVivevSocketClient::CommitRemoteCandidates() {
  if (remote_candidates_.empty() || !agent_) {
    remote_candidates_.clear();
    return;
  }
  GSList* list = nullptr;
  for (const p2p_candidate& c : remote_candidates_) {
    NiceCandidateType type = NICE_CANDIDATE_TYPE_HOST;
    TypeFromText(c.type, &type);
    NiceCandidate* n = Nice.nice_candidate_new(type);
    n->component_id = 1;
    n->stream_id = stream_id_;
    n->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    Nice.nice_address_set_from_string(&n->addr, c.address.c_str());
    Nice.nice_address_set_port(&n->addr, c.port);
    n->priority = PriorityFromPreference(c.preference);
    g_strlcpy(n->foundation, c.network.c_str(), NICE_CANDIDATE_MAX_FOUNDATION);
    n->username = g_strdup(c.username.c_str());
    n->password = g_strdup(c.password.c_str());
    list = g_slist_append(list, n);
  }
  const p2p_candidate& first = remote_candidates_.front();
  // On the network thread, where the checks run: the state reports these calls make then come in
  // order with those of the checks.
  network_thread_->Invoke([&] {
    Nice.nice_agent_set_remote_credentials(agent_, stream_id_, first.username.c_str(), first.password.c_str());
    Nice.nice_agent_set_remote_candidates(agent_, stream_id_, 1, list);
  });
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(Nice.nice_candidate_free));
  remote_candidates_.clear();
}

// --- per frame, state, closing ---

void CVivevSocketClient::ClockStream() {
  if (mode_ != 1 && mode_ != 2) return;
  StreamScope hold(this, "the frame, clocking the stream");
  if (!stream_) return;
  Nice.pseudo_tcp_socket_notify_clock(stream_);
  if (send_buffer_.size() > send_start_) PushSendBuffer(true, "SendThinkTCP");
  ResendOverdueSegments();
}

bool CVivevSocketClient::CheckLiveness() {
  const uint32_t now = talk_base::Time();
  const uint32_t previous_check = last_check_;
  last_check_ = talk_base::TimeNonZero();
  const uint32_t timeout = timeout_;
  const uint32_t since = unwritable_since_;
  if (!writable_ && since != 0 && timeout != 0 && talk_base::TimeDiff(now, since) >= static_cast<int32_t>(timeout)) {
    Notice("P2P channel unwritable for %u ms: closing\n", timeout);
    Close(false, P2P_CLOSE_TIMEOUT);
    return true;
  }
  // The rest concerns a working channel of the game's mode, where the keep-alives make silence
  // mean that the peer is gone, whatever the transport below still says.
  if (mode_ != 2 || !writable_ || !stream_open_) return false;
  const bool silent = Silent();
  const uint32_t heard = last_heard_;
  if (silent != was_silent_) {
    was_silent_ = silent;
    state_check_ = true;
    if (silent) {
      // What tells whose stall a silence was: this side's own shows as a long wait since its
      // check before, or as a long time since it sent.
      const uint32_t sent = last_sent_;
      Notice("P2P nothing heard from the peer for a while: %d ms; sent last %d ms ago, checked last %d ms ago\n",
             talk_base::TimeDiff(now, heard), sent ? talk_base::TimeDiff(now, sent) : -1,
             previous_check ? talk_base::TimeDiff(now, previous_check) : -1);
      silent_heard_ = heard;
    } else {
      Notice("P2P the peer is heard again after %d ms\n", talk_base::TimeDiff(heard, silent_heard_));
    }
  }
  if (peer_keeps_alive_ && timeout != 0 && heard != 0 &&
      talk_base::TimeDiff(now, heard) >= static_cast<int32_t>(timeout)) {
    Notice("P2P nothing heard from the peer for %d ms: closing\n", talk_base::TimeDiff(now, heard));
    Close(true, P2P_CLOSE_TIMEOUT);
    return true;
  }
  uint32_t waiting_since = 0;
  {
    StreamScope hold(this, "the frame, checking the link");
    if (!unacked_.empty()) waiting_since = unacked_.front().first_sent;
  }
  if (timeout != 0 && waiting_since != 0 && talk_base::TimeDiff(now, waiting_since) >= static_cast<int32_t>(timeout)) {
    // Datagrams may still pass both ways; a stream that delivers nothing is a lost link all the same.
    Notice("P2P stream bytes unacknowledged for %d ms: closing\n", talk_base::TimeDiff(now, waiting_since));
    Close(true, P2P_CLOSE_TIMEOUT);
    return true;
  }
  if (!peer_keeps_alive_) {
    // Anything the peer sent since the first unanswered probe answers it.
    if (probe_since_ != 0 && talk_base::TimeDiff(heard, probe_since_) >= 0) probe_since_ = last_probe_ = 0;
    if (waiting_since == 0 && talk_base::TimeDiff(now, heard) >= static_cast<int32_t>(P2P_KEEPALIVE_MS) &&
        (last_probe_ == 0 || talk_base::TimeDiff(now, last_probe_) >= static_cast<int32_t>(P2P_KEEPALIVE_MS)) &&
        SendProbe()) {
      last_probe_ = talk_base::TimeNonZero();
      if (probe_since_ == 0) probe_since_ = last_probe_;
    }
    const uint32_t asked = probe_since_;
    if (asked != 0 && timeout != 0 && talk_base::TimeDiff(now, asked) >= static_cast<int32_t>(timeout)) {
      Notice("P2P the peer answered no probe for %d ms: closing\n", talk_base::TimeDiff(now, asked));
      Close(true, P2P_CLOSE_TIMEOUT);
      return true;
    }
  }
  const uint32_t sent = last_sent_;
  // The first one at once: the peer's silence rule starts with it.
  if (!keepalive_announced_ || sent == 0 || talk_base::TimeDiff(now, sent) >= static_cast<int32_t>(P2P_KEEPALIVE_MS)) {
    keepalive_announced_ = true;
    FlushOutbox();
    SendPacketNow(&P2P_KEEPALIVE_SELECTOR, 1);
    bytes_sent_ += 1;
  }
  return false;
}

bool CVivevSocketClient::SendProbe() {
  std::vector<uint8_t> probe;
  {
    StreamScope hold(this, "the frame, making a probe");
    if (!stream_ || last_header_.size() != STREAM_HEADER_SIZE) return false;
    if (mode_ == 2) probe.push_back(1);
    probe.insert(probe.end(), last_header_.begin(), last_header_.end());
    uint8_t* header = probe.data() + (mode_ == 2 ? 1 : 0);
    // Bytes the peer has already acknowledged: it answers a segment out of place at once. No flags
    // (never the connect request's), no time stamps (no round trip is read from it either side).
    WriteBigEndian32(header + STREAM_SEQ_OFFSET, send_end_ - 1);
    header[STREAM_FLAGS_OFFSET] = 0;
    std::fill(header + STREAM_STAMPS_OFFSET, header + STREAM_HEADER_SIZE, 0);
  }
  Log("P2P stream probe sent\n");
  bytes_sent_ += probe.size();
  SendPacket(std::move(probe));
  return true;
}

void CVivevSocketClient::Think() {
  WriteQueuedLines();
  if (!closed_) {
    ReadStream();
    if (!CheckLiveness()) ClockStream();
  }
  IP2PLocalCandidatesNotify* notify = CurrentNotify();
  std::vector<p2p_candidate> candidates;
  {
    std::lock_guard<std::mutex> hold(candidate_lock_);
    candidates.swap(local_candidates_);
  }
  if (!notify) return;
  // The listener is called with no lock of ours held: it may well ask the socket for its text.
  for (const p2p_candidate& c : candidates) {
    notify->OnLocalCandidate(this, c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                             c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(), c.generation);
  }
  if (state_check_.exchange(false)) ReportState();
}

void CVivevSocketClient::ReportState(bool gone) {
  int state = 0;
  if (!gone && IsReadable() && IsWritable()) state = IsRelayed() ? 2 : 1;
  if (state == reported_state_) return;
  IP2PLocalCandidatesNotify* notify = CurrentNotify();
  if (!notify) return;
  int old_state = reported_state_;
  reported_state_ = state;
  notify->OnP2PStateChanged(this, state, old_state);
}

void CVivevSocketClient::Close(bool notify_peer, int reason) {
  if (closed_.load()) return;
  static const uint8_t marker[4] = {0xBE, 0xEF, 0xFA, 0xCE};
  if (notify_peer && writable_) {
    for (int i = 0; i < 3; ++i) SendPacket(std::vector<uint8_t>(marker, marker + 4));
  }
  int none = 0;
  close_reason_.compare_exchange_strong(none, reason);
  closed_ = true;
}

bool CVivevSocketClient::HasUndelivered() {
  if (send_buffer_.size() > send_start_) return true;
  StreamScope hold(this, "a thread asking for undelivered messages");
  return !unacked_.empty();
}

void CVivevSocketClient::Linger(uint32_t limit_ms) {
  const uint32_t start = talk_base::Time();
  while (!closed_ && writable_ && stream_open_ && HasUndelivered() &&
         talk_base::TimeDiff(talk_base::Time(), start) < static_cast<int32_t>(limit_ms)) {
    ReadStream();
    ClockStream();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool CVivevSocketClient::IsWritable() { return !closed_ && writable_ && (mode_ == 0 || stream_open_); }

bool CVivevSocketClient::Silent() const {
  const uint32_t heard = last_heard_;
  return mode_ == 2 && stream_open_ && peer_keeps_alive_ && heard != 0 &&
         talk_base::TimeDiff(talk_base::Time(), heard) >= static_cast<int32_t>(P2P_SILENCE_MS);
}

// A peer gone silent is lost for the moment (the connection problem the player is shown), however
// connected the transport below still looks; it is readable again as soon as it is heard.
bool CVivevSocketClient::IsReadable() {
  return !closed_ && readable_ && (mode_ == 0 || stream_open_) && !Silent();
}

uint64_t CVivevSocketClient::GetByteCount(int which) {
  if (which == 0) return bytes_sent_;
  if (which == 1) return bytes_received_;
  return 0;
}

char* CVivevSocketClient::CopyName(char* buffer, int size) {
  if (buffer && size > 0) std::strncpy(buffer, name_.c_str(), static_cast<size_t>(size));
  return buffer;
}

char* CVivevSocketClient::CopyName2(char* buffer, int size) {
  if (buffer && size > 0) std::strncpy(buffer, name2_.c_str(), static_cast<size_t>(size));
  return buffer;
}

void CVivevSocketClient::SetPortAllocatorFlags(uint32_t flags) {
  flags_ = flags;
  // Only the relay-only switch can still change once gathering has begun.
  if (agent_) g_object_set(agent_, "force-relay", (flags & P2P_ALLOCATOR_FORCE_RELAY) ? TRUE : FALSE, nullptr);
}

talk_base::SocketAddress CVivevSocketClient::GetRemoteAddress() {
  std::lock_guard<std::mutex> hold(candidate_lock_);
  return remote_address_;
}

const char* CVivevSocketClient::GetConnectionText() {
  std::lock_guard<std::mutex> hold(candidate_lock_);
  connection_text_copy_ = connection_text_;
  return connection_text_copy_.c_str();
}
