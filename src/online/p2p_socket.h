// The peer socket: one connection between the two players' machines, carrying unreliable
// datagrams and a reliable ordered message stream over one ICE channel (libnice: one agent, one
// stream, one component) with libnice's PseudoTCP as the reliable layer.
//
// Wire format between the peers, per channel packet:
// - the close marker: exactly BE EF FA CE, in every mode, sent three times on a notified close;
//   honoured only while the channel is up (libnice hands us packets of the checked pair only),
//   ignored before; what the peer sent ahead of it can still be read after the close;
// - mode 0: one datagram; mode 1: one PseudoTCP segment;
// - mode 2: a selector byte (0 datagram, 1 segment) and the rest; the selector 2 alone is a
//   keep-alive; other selectors are dropped.
// The stream carries messages of a 4-byte big-endian length and that many bytes.
//
// Threads: every IP2PSocket operation and Think run on the main thread; packets, channel state
// changes and local candidates arrive on the wrapper's network thread. The stream lock (re-entrant)
// guards every call into PseudoTCP; segments the stream writes while it is held are queued and go
// to the agent after the lock is let go, so the agent's lock and ours are never held together.
// State bits, counters and flags are atomics; the connection text lives under the candidate lock.
// Neither the network thread nor a holder of the stream lock writes to the log, since a write can
// wait (on the helper's pipe): their lines wait for the frame.
//
// Limits on what the peer can make us hold: one message at most P2P_MESSAGE_LIMIT bytes, the
// receive queue at most P2P_RECEIVE_QUEUE_LIMIT; a stream that breaks either closes the socket
// as a bad stream packet (datagrams over the queue limit are dropped).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "online/netrt/socket_address.h"
#include "online/p2p_net_faults.h"
#include "online/p2p_relay_check.h"
#include "online/p2p_wrapper.h"

typedef struct _NiceAgent NiceAgent;
typedef struct _PseudoTcpSocket PseudoTcpSocket;

constexpr uint32_t P2P_MESSAGE_LIMIT = 65536;
constexpr uint64_t P2P_RECEIVE_QUEUE_LIMIT = 10485760;
// Largest channel packet: no don't-fragment option in the transport, so segments are cut to fit
// the smallest MTU every IPv4/IPv6 path carries.
constexpr uint32_t P2P_PACKET_LIMIT = 1280;
constexpr uint32_t P2P_CLOSE_MARKER = 0xBEEFFACE;
constexpr uint32_t P2P_DEFAULT_TIMEOUT_MS = 15000;
constexpr uint32_t P2P_STREAM_READ_CHUNK = 16834;
// Log lines a socket keeps for the frame to write at most (see P2PLineQueue).
constexpr size_t P2P_QUEUED_LINE_LIMIT = 4096;
// Early resending of stream segments: a segment the peer has not acknowledged within the longest
// of the last P2P_ROUND_TRIP_SAMPLES round trips (a stalled peer's excepted, below), plus
// P2P_RESEND_SLACK_MS, goes again, and once more after as long; each further time after twice as
// long, but never more than P2P_RESEND_LONGEST_WAIT_MS after the last time, for as long as it
// stays unacknowledged. Before any round trip is known a segment waits P2P_RESEND_UNMEASURED_MS.
// Each segment keeps its own time; at most P2P_RESEND_PER_TICK go again in one tick.
constexpr uint32_t P2P_ROUND_TRIP_SAMPLES = 16;
constexpr uint32_t P2P_RESEND_UNMEASURED_MS = 500;
constexpr uint32_t P2P_RESEND_SLACK_MS = 20;
constexpr uint32_t P2P_RESEND_LONGEST_WAIT_MS = 1000;
constexpr uint32_t P2P_RESEND_PER_TICK = 8;
// Liveness of the game's mode: each side sends a keep-alive packet (the selector byte 2 alone)
// as soon as its stream is open and then once P2P_KEEPALIVE_MS have passed without anything sent,
// from its frames. Once the peer's first keep-alive was heard, a connected socket that has heard
// nothing from the peer for P2P_SILENCE_MS counts as not readable until it hears from it again, and
// one that has heard nothing for its time-out closes as timed out and tells the peer. A peer that
// sends no keep-alives (it drops ours as an unknown selector) is quiet on every idle screen, so its
// silence says nothing; so is one that vanished before its first keep-alive arrived. Such a peer is
// asked instead: once nothing has been heard from it for P2P_KEEPALIVE_MS and none of our reliable
// bytes wait for it, the socket sends a probe, a bare stream segment one sequence number behind
// what the stream has sent, which the peer's stream (of any build) acknowledges at once and takes
// nothing from (TCP's keep-alive), again every P2P_KEEPALIVE_MS while it goes unanswered. With
// either peer, a socket whose oldest reliable bytes or first unanswered probe have waited its
// time-out for the peer closes as timed out and tells the peer.
constexpr uint32_t P2P_KEEPALIVE_MS = 1000;
constexpr uint32_t P2P_SILENCE_MS = 5000;
constexpr uint8_t P2P_KEEPALIVE_SELECTOR = 2;
// How long a socket being destroyed while its channel is up waits for the peer to acknowledge the
// reliable messages already sent (the last of them is often the word that the player left); the
// wait is the wrapper's closer thread's, never the frame's.
constexpr uint32_t P2P_CLOSE_LINGER_MS = 1500;
// Round trips longer than this many times the middle one of the samples are a stalled peer, not
// the path, and do not lengthen the wait.
constexpr uint32_t P2P_ROUND_TRIP_OUTLIER = 2;
// The wait before a segment's first early resend, from the last n round trips (milliseconds).
uint32_t P2PEarlyResendDelayMs(const uint32_t* round_trips, uint32_t n);

enum p2p_close_reason {
  P2P_CLOSE_NONE = 0,
  P2P_CLOSE_LOCAL = 1,
  P2P_CLOSE_REMOTE = 2,
  P2P_CLOSE_BAD_TCP_PACKET = 3,
  P2P_CLOSE_TIMEOUT = 4,
  P2P_CLOSE_NETWORK_ERROR = 5,
};

const char* P2PCloseReasonText(int reason);

// FNV-1 (multiply, then XOR) of a packet, as the send and receive log lines show it.
uint32_t P2PPacketHash(const uint8_t* data, size_t size);

// One connection candidate as ten fields.
struct p2p_candidate {
  std::string name, protocol, address;
  uint16_t port = 0;
  float preference = 0;
  std::string username, password, type, network;
  uint32_t generation = 0;
};

// The candidate text "%s %s %s %d %f %s %s %s %s %d" that travels through the lobby.
std::string FormatCandidateText(const p2p_candidate& c);
// Reads a candidate text: ten space-separated fields, each bounded; false on anything else.
bool ParseCandidateText(const char* text, size_t size, p2p_candidate* out);
// Whether a peer's candidate may be used: our channel's name, UDP, a numeric IPv4 address (never
// a name to look up), a port, a known type, and plain bounded credential tokens.
bool IsAcceptableRemoteCandidate(const p2p_candidate& c, const char** why);

// The receive queue: stream bytes cut into messages, and datagrams, in one FIFO.
class CLengthPrefixedMessageBuffer {
 public:
  enum add_result { ADDED, DROPPED, OVERSIZE };
  add_result AddBytes(const uint8_t* bytes, size_t n);
  add_result AddDatagram(const uint8_t* bytes, size_t n);
  bool HasMessage();
  uint32_t GetMessageSize();
  // Takes the first message; false when there is none.
  bool ReadMessage(std::vector<uint8_t>* out);
  uint64_t QueuedTotal();

 private:
  std::mutex lock_;
  std::vector<uint8_t> stream_bytes_;
  size_t stream_start_ = 0;
  std::deque<std::vector<uint8_t>> messages_;
  uint64_t queued_ = 0;
};

// A socket's log lines that wait for a thread that may write them, in the order they were made,
// each with the time it was made. At most `limit` wait: past that a packet trace is dropped (a
// stalled frame meets one a packet), while a notice (how the connection is set up and why it ends:
// the lines worth having) takes the place of the latest trace that waits, and is dropped only when
// none does. What was dropped of each kind is counted. Its owner locks it.
class P2PLineQueue {
 public:
  struct line {
    bool trace = false;
    log_time made;
    std::string text;
  };
  struct dropped {
    uint32_t notices = 0, traces = 0;
  };
  explicit P2PLineQueue(size_t limit) : limit_(limit) {}
  // `at_once`: the line is written now, with those that wait, so it goes in past the limit too.
  void Add(line l, bool at_once = false);
  // The lines that wait, and what was dropped since the last take.
  std::vector<line> Take(dropped* dropped);

 private:
  const size_t limit_;
  std::vector<line> lines_;
  size_t traces_ = 0;  // of lines_
  dropped dropped_;
};

class IP2PSocket {
 public:
  virtual ~IP2PSocket() = default;
  virtual uint32_t GetMode() = 0;
  virtual const char* GetName() = 0;
  virtual int GetP2PState() = 0;
  virtual void ClearRemoteCandidates() = 0;
  // True when the candidate was taken; a refused one is logged and dropped.
  virtual bool AddRemoteCandidate(const char* name, const char* protocol, const char* address, uint16_t port,
                                  float preference, const char* username, const char* password, const char* type,
                                  const char* network, uint32_t generation) = 0;
  virtual void CommitRemoteCandidates() = 0;
  virtual bool CanSend() = 0;
  virtual int Send(const void* data, uint32_t len, bool reliable, bool nagle) = 0;
  virtual bool HasPacket() = 0;
  virtual uint32_t GetPacketSize() = 0;
  virtual bool ReadPacket(void* buffer, uint32_t size) = 0;
  virtual bool IsWritable() = 0;
  virtual bool IsReadable() = 0;
  virtual bool IsClosed() = 0;
  virtual int GetCloseReason() = 0;
  virtual const char* GetCloseReasonText() = 0;
  virtual void SetTimeout(uint32_t ms) = 0;
  virtual uint32_t GetTimeout() = 0;
  virtual uint64_t GetByteCount(int which) = 0;
  virtual char* CopyName(char* buffer, int size) = 0;
  virtual char* CopyName2(char* buffer, int size) = 0;
  virtual void SetLocalCandidatesNotify(IP2PLocalCandidatesNotify* notify) = 0;
  virtual void SetPortAllocatorFlags(uint32_t flags) = 0;
  virtual bool IsRelayed() = 0;
  virtual talk_base::SocketAddress GetRemoteAddress() = 0;
  virtual bool TakeConnectionChanged() = 0;
  virtual const char* GetConnectionText() = 0;
  virtual P2PLogCallback SetLogCallback(P2PLogCallback callback) = 0;
  // Reliable messages sent but not yet acknowledged by the peer's stream, or not yet taken by ours.
  virtual bool HasUndelivered() = 0;
};

// One data segment of our stream as it went on the channel, until the peer acknowledges it.
struct sent_segment {
  uint32_t seq = 0, end = 0;  // the stream bytes it carries
  std::vector<uint8_t> packet;
  uint32_t last_sent = 0;  // tick
  uint32_t first_sent = 0;
  int sends = 1;
};

class CVivevSocketClient final : public IP2PSocket {
 public:
  CVivevSocketClient(uint32_t mode, const char* name, const char* name2, CP2PJingleWrapper* wrapper,
                     const talk_base::SocketAddress* stun, const talk_base::SocketAddress* relay, uint32_t flags);
  ~CVivevSocketClient() override;

  // Creates the channel and starts gathering.
  void Start();
  // Per-frame work (main thread).
  void Think();
  void Close(bool notify_peer, int reason);
  // Waits (running the stream as Think does) until the reliable messages sent so far are
  // acknowledged, the channel goes down or `limit_ms` pass.
  void Linger(uint32_t limit_ms);
  // The stream and the agent go (waits for the network thread).
  void Teardown();
  // Tells the listener of a change of the connection state; `gone`: the socket is being
  // destroyed, and its state is 0 from now on.
  void ReportState(bool gone = false);
  uint32_t port_allocator_flags() const { return flags_; }

  // A hook in our own send path, for tests that lose packets: false drops the packet (it still
  // counts as sent, as a lost packet would).
  using send_hook = std::function<bool(const uint8_t* packet, size_t size)>;
  void SetSendHookForTesting(send_hook hook);
  // The agent reports its channel in `state` now (on the network thread), as a report held up on
  // another thread does when it comes after the ones that followed it.
  void ReportChannelStateForTesting(unsigned state);
  // Holds the stream lock on the calling thread, as a frame does, until the hold goes; `use` is
  // what a thread waiting for it is told.
  std::shared_ptr<void> HoldStreamForTesting(const char* use);

  uint32_t GetMode() override { return mode_; }
  const char* GetName() override { return name_.c_str(); }
  int GetP2PState() override { return reported_state_; }
  void ClearRemoteCandidates() override { remote_candidates_.clear(); }
  bool AddRemoteCandidate(const char* name, const char* protocol, const char* address, uint16_t port, float preference,
                          const char* username, const char* password, const char* type, const char* network,
                          uint32_t generation) override;
  void CommitRemoteCandidates() override;
  bool CanSend() override;
  int Send(const void* data, uint32_t len, bool reliable, bool nagle) override;
  bool HasPacket() override;
  uint32_t GetPacketSize() override;
  bool ReadPacket(void* buffer, uint32_t size) override;
  bool IsWritable() override;
  bool IsReadable() override;
  bool IsClosed() override { return closed_.load(); }
  int GetCloseReason() override { return close_reason_.load(); }
  const char* GetCloseReasonText() override { return P2PCloseReasonText(close_reason_.load()); }
  void SetTimeout(uint32_t ms) override { timeout_ = ms; }
  uint32_t GetTimeout() override { return timeout_; }
  uint64_t GetByteCount(int which) override;
  char* CopyName(char* buffer, int size) override;
  char* CopyName2(char* buffer, int size) override;
  void SetLocalCandidatesNotify(IP2PLocalCandidatesNotify* notify) override { notify_ = notify; }
  void SetPortAllocatorFlags(uint32_t flags) override;
  bool IsRelayed() override { return relayed_readable_.load() || relayed_writable_.load(); }
  talk_base::SocketAddress GetRemoteAddress() override;
  bool TakeConnectionChanged() override { return connection_changed_.exchange(false); }
  const char* GetConnectionText() override;
  P2PLogCallback SetLogCallback(P2PLogCallback callback) override { return log_.exchange(callback); }
  bool HasUndelivered() override;

 private:
  friend struct p2p_callbacks;
  class StreamScope;
  class FaultDelay;

  // The packet-by-packet trace, through the log callback while one is set.
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // How the connection is set up and why it ends: always in the program's log.
  void Notice(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line of either kind. Writing to the log can wait (a helper that reads its pipe slowly holds
  // a writer up to seconds), so the network thread and a holder of the stream lock only queue
  // their lines; the frame writes them (Think, and the end of its stream work), and a closing
  // socket's closer, each with the time it was made.
  void WriteLine(bool trace, std::string text);
  void WriteQueuedLines();
  // Network thread.
  void OnPacket(const uint8_t* data, size_t n);
  void OnComponentState(unsigned state);
  void OnSelectedPair();
  void OnLocalCandidate(const void* nice_candidate);
  void OnGatheringDone();
  bool SelectedLocalIsRelay();
  // Stream callbacks (stream lock held).
  void OnStreamOpened();
  void OnStreamReadable();
  void OnStreamClosed();
  int OnStreamWrite(const uint8_t* segment, size_t n);
  // Early resending (stream lock held).
  void TrackSentSegment(const uint8_t* segment, size_t n, const std::vector<uint8_t>& packet);
  void TakeAcknowledgement(const uint8_t* segment, size_t n);
  void ResendOverdueSegments();
  uint32_t ResendDelayMs() const;
  // The stream's share of Think (stream lock taken here).
  void ClockStream();
  // Think's liveness checks and keep-alive; true when the socket closed.
  bool CheckLiveness();
  // Sends a probe (see P2P_KEEPALIVE_MS); false before the stream has sent anything.
  bool SendProbe();
  // Either thread.
  void ReadStream();
  void PushSendBuffer(bool nagle, const char* label);
  void BufferCounts(int* in_send, int* in_recv);
  void SendPacket(std::vector<uint8_t> packet);
  int SendPacketNow(const uint8_t* packet, size_t n);
  int SendToChannel(const uint8_t* packet, size_t n);
  void FlushOutbox();
  // Whether queued messages may still be handed out: open, or closed by the peer's marker.
  bool Readable() const;
  // Connected in the game's mode to a peer that sends keep-alives, and nothing heard from it for
  // P2P_SILENCE_MS.
  bool Silent() const;
  bool StreamHeldHere() const { return stream_holder_.load() == std::this_thread::get_id(); }
  IP2PLocalCandidatesNotify* CurrentNotify();

  const uint32_t mode_;
  const std::string name_, name2_, session_type_;
  CP2PJingleWrapper* const wrapper_;
  talk_base::Thread* const network_thread_;
  bool has_stun_ = false, has_relay_ = false;
  talk_base::SocketAddress stun_, relay_;
  // An allocation was asked of the relay, and whether it gave one (network thread).
  bool relay_asked_ = false, relay_given_ = false;
  std::string relay_user_, relay_password_;  // as they were when the socket started
  // Asks the relay why it gave no address (network thread; gone before the agent is).
  std::unique_ptr<p2p::RelayCheck> relay_check_;
  uint32_t flags_ = 0;
  std::atomic<P2PLogCallback> log_{nullptr};

  NiceAgent* agent_ = nullptr;  // null when libnice could not be opened (open_failure_ says why)
  std::string open_failure_;
  unsigned stream_id_ = 0;

  std::atomic<bool> closed_{false}, writable_{false}, readable_{false}, stream_open_{false};
  std::atomic<int> close_reason_{0};
  std::atomic<uint32_t> timeout_{P2P_DEFAULT_TIMEOUT_MS};
  std::atomic<uint32_t> unwritable_since_{0};
  // Ticks of the last packet from the peer and of the last packet handed to the channel.
  std::atomic<uint32_t> last_heard_{0}, last_sent_{0};
  // The peer sends keep-alives (one was heard), and ours announced them (main thread).
  std::atomic<bool> peer_keeps_alive_{false};
  bool keepalive_announced_ = false;
  bool was_silent_ = false;  // main thread
  // Ticks of the last liveness check and, while silent, of the last packet heard before (main thread).
  uint32_t last_check_ = 0, silent_heard_ = 0;
  std::atomic<uint64_t> bytes_sent_{0}, bytes_received_{0};
  std::atomic<bool> relayed_readable_{false}, relayed_writable_{false};

  // The stream, its re-entrant lock, who holds it (for the outbox) and what for (for a thread that
  // waits for it).
  PseudoTcpSocket* stream_ = nullptr;
  std::recursive_mutex stream_lock_;
  std::atomic<std::thread::id> stream_holder_{};
  std::atomic<const char*> stream_use_{nullptr};
  int stream_depth_ = 0;
  bool peer_connect_seen_ = false;  // under the stream lock
  // The header of the segment our stream wrote last, and the end of the sequence space it has
  // sent (under the stream lock): what a probe is made of.
  std::vector<uint8_t> last_header_;
  uint32_t send_end_ = 0;
  // Ticks of the first unanswered probe and of the last probe (main thread; 0: none).
  uint32_t probe_since_ = 0, last_probe_ = 0;
  // Our data segments the peer has not acknowledged, in sending order, and the round trips the
  // latest acknowledgements took (under the stream lock).
  std::deque<sent_segment> unacked_;
  uint32_t round_trips_[P2P_ROUND_TRIP_SAMPLES] = {};
  uint32_t round_trip_count_ = 0;
  std::mutex outbox_lock_;
  std::vector<std::vector<uint8_t>> outbox_;
  std::mutex hook_lock_;
  send_hook send_hook_;
  // Only while test network faults are in force (p2p_net_faults.h): what is lost or held back.
  std::unique_ptr<FaultDelay> faults_;

  std::mutex lines_lock_;
  P2PLineQueue lines_{P2P_QUEUED_LINE_LIMIT};  // under lines_lock_

  CLengthPrefixedMessageBuffer receive_queue_;
  std::vector<uint8_t> send_buffer_;  // main thread only; bytes before send_start_ have gone
  size_t send_start_ = 0;
  std::atomic<size_t> send_waiting_{0};  // for the log lines of other threads

  std::vector<p2p_candidate> remote_candidates_;  // main thread only
  std::atomic<IP2PLocalCandidatesNotify*> notify_{nullptr};
  std::atomic<bool> connection_changed_{false}, state_check_{false};
  int reported_state_ = 0;
  std::mutex candidate_lock_;
  std::string connection_text_;       // under candidate_lock_
  std::string connection_text_copy_;  // main thread: what GetConnectionText last returned
  std::vector<p2p_candidate> local_candidates_;  // under candidate_lock_
  talk_base::SocketAddress remote_address_;      // under candidate_lock_
  std::string local_ufrag_, local_password_;
};
