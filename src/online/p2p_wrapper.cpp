#include "online/p2p_wrapper.h"

#include <algorithm>
#include <sstream>

#include "base/assert.h"
#include "base/log.h"
#include "online/netrt/thread.h"
#include "online/netrt/tick.h"
#include "online/netrt/watchdog.h"
#include "online/p2p_net_faults.h"
#include "online/p2p_socket.h"
#include "property/property.h"

namespace p2p {

std::string relay_username_;
std::string relay_password_;
std::vector<std::string> local_addresses_;

void ReadSettings(const property* config) {
  if (!config) return;
  relay_username_ = GetSubPropertyString(config, "p2p|relay_username", relay_username_.c_str());
  relay_password_ = GetSubPropertyString(config, "p2p|relay_password", relay_password_.c_str());
  const char* addresses = nullptr;
  if (TryGetSubPropertyString(config, "p2p|local_addresses", addresses) && addresses) {
    local_addresses_.clear();
    std::istringstream words(addresses);
    std::string word;
    uint32_t ip;
    while (words >> word)
      if (talk_base::ParseNumericIPv4(word, &ip)) local_addresses_.push_back(word);
  }
}

}  // namespace p2p

namespace {
CP2PJingleWrapper the_wrapper;

void ReportNetworkStall(const talk_base::thread_stall& stall) {
  if (!stall.over)
    LogPrintf(0, "P2P network thread has not run for %u ms: %s; the system has it %s\n", stall.stood_ms,
              stall.step.c_str(), stall.system.empty() ? "in an unknown state" : stall.system.c_str());
  else
    LogPrintf(0, "P2P network thread runs again after %u ms (it was %s)\n", stall.stood_ms, stall.step.c_str());
}
}  // namespace

IP2PJingleWrapper* g_pJingleWrapper = &the_wrapper;

CP2PJingleWrapper::CP2PJingleWrapper() : close_linger_ms_(P2P_CLOSE_LINGER_MS) {}

CP2PJingleWrapper::~CP2PJingleWrapper() {
  // A wrapper never shut down still finishes the closes it began; anything else left is only
  // forgotten here (the static wrapper outlives the program's shutdown).
  StopCloser();
  m_Sockets.clear();
}

bool CP2PJingleWrapper::Init(IP2PLocalCandidatesNotify* notify, const char* name, bool udp_switch) {
  if (++reference_count_ != 1) return true;
  udp_switch_ = udp_switch;
  notify_ = notify;
  session_name_ = name ? name : "";
  m_pMainThread = talk_base::Thread::Current();
  ASSERT(m_pMainThread);
  // Test runs may ask for a lossy, slow network (p2p_net_faults.h); a bad value leaves it off.
  std::string error;
  if (!NetFaultsFromEnvironment(&p2p::net_faults_, &error)) LogPrintf(0, "P2P test network faults not used: %s\n", error.c_str());
  else if (p2p::net_faults_.active()) LogPrintf(0, "P2P test network faults: %s\n", DescribeNetFaults(p2p::net_faults_).c_str());
  // libnice seeds its own random source; nothing to do for it here.
  network_thread_ = new talk_base::Thread();
  network_thread_->Start();
  watchdog_ = std::make_unique<talk_base::ThreadWatchdog>(network_thread_, P2P_NETWORK_STALL_MS, &ReportNetworkStall);
  return true;
}

void CP2PJingleWrapper::SetLocalCandidatesNotify(IP2PLocalCandidatesNotify* notify) { notify_ = notify; }

void CP2PJingleWrapper::Shutdown() {
  if (reference_count_ <= 0) return;
  if (--reference_count_ != 0) return;
  ASSERT(m_Sockets.size() == 0);
  // Sockets left behind would keep agents on the thread that is about to stop: they go first.
  while (!m_Sockets.empty()) DestroySocket(m_Sockets.back(), false);
  // The closes under way need the network thread to the end.
  StopCloser();
  watchdog_.reset();
  network_thread_->Stop();
  delete network_thread_;
  network_thread_ = nullptr;
  m_pMainThread = nullptr;
}

int CP2PJingleWrapper::Think() {
  for (size_t i = 0; i < m_Sockets.size(); ++i) m_Sockets[i]->Think();
  return static_cast<int>(m_Sockets.size());
}

IP2PSocket* CP2PJingleWrapper::CreateSocket(uint32_t mode, const char* name, const char* name2,
                                           const talk_base::SocketAddress* stun, const talk_base::SocketAddress* relay,
                                           uint32_t flags) {
  if (!network_thread_ || mode > 2) {
    ASSERT(network_thread_ && mode <= 2);
    return nullptr;
  }
  // The allocator flags decide what is gathered, so they are settled before the socket starts.
  uint32_t effective = flags ? flags : port_allocator_flags_;
  auto* socket = new CVivevSocketClient(mode, name, name2, this, stun, relay, effective);
  m_Sockets.push_back(socket);
  socket->SetLogCallback(log_);
  socket->Start();
  return socket;
}

void CP2PJingleWrapper::DestroySocket(IP2PSocket* socket, bool notify_peer) {
  auto it = std::find(m_Sockets.begin(), m_Sockets.end(), socket);
  if (it == m_Sockets.end()) {
    // Not one of ours: reported, and left alone rather than freed on a guess.
    ASSERT(!"unknown socket in DestroySocket");
    return;
  }
  CVivevSocketClient* client = *it;
  m_Sockets.erase(it);
  // For the caller the socket is gone now; the rest happens on the closer thread.
  client->ReportState(true);
  std::lock_guard<std::mutex> hold(closer_lock_);
  to_close_.push_back({client, notify_peer});
  ++closing_;
  if (!closer_.joinable()) {
    closer_stopping_ = false;
    closer_ = std::thread([this] { RunCloser(); });
  }
  closer_wake_.notify_all();
}

void CP2PJingleWrapper::RunCloser() {
  std::unique_lock<std::mutex> hold(closer_lock_);
  for (;;) {
    closer_wake_.wait(hold, [this] { return closer_stopping_ || !to_close_.empty(); });
    if (to_close_.empty()) return;  // stopping, and nothing left to close
    closing_socket next = to_close_.front();
    to_close_.pop_front();
    hold.unlock();
    // The reliable messages already sent reach the peer before the link goes: the last of them is
    // often why it goes (the player left), and a peer that got the close first would not read it.
    next.socket->Linger(close_linger_ms_);
    next.socket->Close(next.notify_peer, P2P_CLOSE_LOCAL);
    next.socket->Teardown();
    delete next.socket;
    hold.lock();
    --closing_;
    closer_wake_.notify_all();
  }
}

void CP2PJingleWrapper::StopCloser() {
  {
    std::lock_guard<std::mutex> hold(closer_lock_);
    if (!closer_.joinable()) return;
    closer_stopping_ = true;
    closer_wake_.notify_all();
  }
  closer_.join();
  closer_ = std::thread();
}

size_t CP2PJingleWrapper::ClosingSockets() {
  std::lock_guard<std::mutex> hold(closer_lock_);
  return closing_;
}

uint32_t CP2PJingleWrapper::GetTime() { return talk_base::Time(); }

P2PLogCallback CP2PJingleWrapper::SetLogCallback(P2PLogCallback callback) {
  P2PLogCallback previous = log_;
  if (callback == log_) return previous;
  log_ = callback;
  for (CVivevSocketClient* s : m_Sockets) s->SetLogCallback(callback);
  return previous;
}

void CP2PJingleWrapper::SetPortAllocatorFlags(uint32_t flags) {
  port_allocator_flags_ = flags;
  for (CVivevSocketClient* s : m_Sockets) s->SetPortAllocatorFlags(flags);
}
