// The lobby client's frame: discovery, the connections and logins, the silence time-out and the
// keep-alive, the join, and the per-state dispatch of what the lobby sends.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "base/uuidutils.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"

namespace lobby {

namespace {

std::string IdText(const id16& id) {
  uuid u;
  std::memcpy(u.Bytes, id.data(), 16);
  char text[23];
  UUIDToString(u, text);
  return text;
}

// The lobby's word on a match set-up or a match: what it says of one this client has just left
// (or, for a game's end, of a game it has gone back to the match's menu from) crosses the leaving
// on the way, and the lobby tells a game's end also to a player who left its match.
bool IsMatchMessage(uint32_t type) {
  switch (type) {
    case TYPE_LOBBY_PLAY_PACKET:
    case TYPE_LOBBY_GAME_ID_PACKET:
    case TYPE_LOBBY_GAME_OVER_PACKET:
    case TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Leans on the order of the lobby_state values: most types are taken from some state onwards, a
// few in exactly one. A new state must therefore be placed with these comparisons in mind. The
// login and redirection types are not listed and give false, because ReadLoginReply handles them
// before a lobby is ACTIVE.
bool AcceptsMessage(lobby_state state, uint32_t type) {
  switch (type) {
    case TYPE_LOBBY_PLAYER_LIST_PACKET:
    case TYPE_LOBBY_MESSAGE_PACKET:
    case TYPE_LOBBY_KEEP_ALIVE_PACKET:
    case TYPE_LOBBY_UPDATE_PACKET:
    case TYPE_LOBBY_ROOM_LIST_PACKET:
    case TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET:
    case TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET:
    case TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET:
      return state >= CHOOSING;
    case TYPE_LOBBY_WELCOME_PACKET:
      return state == CONNECTED;
    case TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET:
    case TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET:
    case TYPE_LOBBY_INVITATION_PACKET:
      return state >= IN_LOBBY;
    case TYPE_LOBBY_PLAY_PACKET:
      return state >= INVITING;
    // HandleFrame passes this type on before it asks here, so for that caller this line decides
    // nothing.
    case TYPE_LOBBY_CANDIDATE_PACKET:
      return state >= CONNECTING_MATCH;
    case TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET:
      return state == CONNECTING_MATCH;
    case TYPE_LOBBY_GAME_ID_PACKET:
      return state >= IN_MATCH;
    case TYPE_LOBBY_GAME_OVER_PACKET:
      return state == IN_GAME;
    default:
      return false;
  }
}

// A name to resolve on the name-resolution thread, and where the answer goes.
struct LobbyClient::dns_job : talk_base::MessageData {
  // Grows with each failed lookup and sets the wait before the next one.
  uint32_t Failures = 0;
  talk_base::SocketAddress addr;
  dns_target target = DNS_MASTER;
  uint32_t server_id = 0;  // a redirection: the record that waits for it
};

// Starts a round trip between two threads: message 0 resolves the name on dns_thread, message 1
// brings the answer back to main_thread. The job travels as the message's data, and only one
// thread holds it at a time, so it needs no lock. server_id matters only for DNS_REDIRECT.
void LobbyClient::PostResolve(const std::string& host, uint16_t port, dns_target target, uint32_t server_id) {
  auto* job = new dns_job;
  job->addr = talk_base::SocketAddress(host, port);
  job->target = target;
  job->server_id = server_id;
  dns_thread->Post(this, 0, job);
}

void LobbyClient::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case 0: {
      ASSERT(dns_thread->IsCurrent());
      auto* job = static_cast<dns_job*>(msg->pdata.get());
      if (!job) return;
      if (job->addr.ResolveIP()) {
        // The release hands the job over to the new message; otherwise this message would still
        // own it on return. In case 1 nothing releases it, so it ends with its message.
        main_thread->Post(this, 1, msg->pdata.release());
      } else {
        ++job->Failures;
        // Retried with no limit on the count. `job` stays a valid pointer after the release, so
        // the order in which the arguments are evaluated does not matter.
        dns_thread->PostDelayed(int(talk_base::DnsRetryDelayMs(job->Failures)), this, 0, msg->pdata.release());
      }
      break;
    }
    case 1: {
      ASSERT(main_thread->IsCurrent());
      auto* job = static_cast<dns_job*>(msg->pdata.get());
      if (!job) return;
      ASSERT_MESSAGE(job->addr.IsValid(), "dns->addr.IsValid()");
      OnResolved(*job);
      break;
    }
    default:
      break;
  }
}

void LobbyClient::OnResolved(dns_job& job) {
  // Built from the numeric address and port alone, so the host name stays behind in the job.
  talk_base::SocketAddress resolved(job.addr.ip(), job.addr.port());
  switch (job.target) {
    case DNS_MASTER: MasterAddress = resolved; break;
    case DNS_STUN: StunAddress = resolved; break;
    case DNS_RELAY: RelayAddress = resolved; break;
    case DNS_REDIRECT:
      // The record may have gone meanwhile: the answer is then dropped.
      for (auto& s : Servers)
        if (s->ID == job.server_id && s->State == server::REDIRECTED) s->RedirectAddress = resolved;
      break;
  }
}

// --- connections ---

LobbyClient::server* LobbyClient::StartServerConnection(bool master, const std::string& name, uint32_t IP,
                                                        uint16_t Port, uint32_t ID) {
  // The unique_ptr frees the half-made record on every early return. On success the caller gets a
  // raw pointer and must take ownership, as Discover and FollowRedirect do by putting it in
  // Servers.
  auto s = std::make_unique<server>();
  s->ID = ID ? ID : NextServerID();
  s->IsMaster = master;
  s->Name = name;
  async_krb5_wrapper* k = krb5();
  ASSERT_MESSAGE(k, "krb5");
  if (!k) return nullptr;
  s->krb5_ctx = k->context();
  krb5_error_code err = k->CreateClientAuthContext(&s->auth_con);
  ASSERT_MESSAGE(!err && s->auth_con, "!err && s->auth_con");
  if (err || !s->auth_con) return nullptr;
  // Asks for the credentials early, while the connection is still being made. The answer is only
  // asserted on here, and "in progress" is a normal one; SendLogin asks again under the same name
  // and uses the result.
  err = k->GetCredsToServiceOrUser(name.c_str(), nullptr, nullptr, true);
  ASSERT_MESSAGE(!err || err == KRB5_WRAPPER_EINPROGRESS, "!err || (err == EINPROGRESS)");

  s->Address = talk_base::SocketAddress(IP, Port);
  s->socket.reset(talk_base::CreateAsyncSocket(worker_thread, talk_base::AsyncSocket::STREAM));
  ASSERT_MESSAGE(s->socket, "tcp_socket");
  if (!s->socket) return nullptr;
  s->adapter.Attach(s->socket.get());
  s->nudge = std::make_unique<read_nudge>();
  s->nudge->raw = s->socket.get();
  s->adapter.SignalConnectEvent.connect(this, &LobbyClient::OnConnectEvent);
  s->adapter.SignalCloseEvent.connect(this, &LobbyClient::OnCloseEvent);
  // Address 0 and port 0 let the system choose both.
  if (s->socket->Bind(talk_base::SocketAddress(uint32_t(0), 0)) < 0) {
    LogPrintf(0, "LobbyClient failed to bind tcp socket (%d)\n", s->socket->GetError());
    return nullptr;
  }
  LogPrintf(0, "LobbyClient starting connection to %sserver \"%s\" at %s from %s (%p/%p)\n", master ? "master " : "",
            name.c_str(), s->Address.ToString().c_str(), s->socket->GetLocalAddress().ToString().c_str(),
            static_cast<void*>(&s->adapter), static_cast<void*>(s->socket.get()));
  // A non-blocking connect usually returns an error that only means it is under way. Such a record
  // is handed back as good, and TickServer watches its socket until it is connected or closed.
  if (s->adapter.Connect(s->Address) < 0) {
    const int error = s->adapter.GetError();
    if (error == 0) {
      LogPrintf(0, "LobbyClient connect failed but last error was 0, so ignoring\n");
    } else if (error != talk_base::SOCKET_EWOULDBLOCK && error != 11 && error != talk_base::SOCKET_EINPROGRESS) {
      LogPrintf(0, "LobbyClient failed to connect tcp socket (%d/%d)\n", -1, error);
      return nullptr;
    }
  }
  return s.release();
}

void LobbyClient::OnConnectEvent(talk_base::AsyncSocket* socket) {
  LogPrintf(0, "LobbyClient connected tcp to %s from %s (%p)\n", socket->GetRemoteAddress().ToString().c_str(),
            socket->GetLocalAddress().ToString().c_str(), static_cast<void*>(socket));
  // A read event that came before anyone listened (the socket polls as hung up until it is
  // connected) left reading switched off: one read now switches it on again.
  if (talk_base::AsyncSocket* raw = static_cast<talk_base::AsyncSocketAdapter*>(socket)->wrapped())
    raw->SignalReadEvent(raw);
}

void LobbyClient::OnCloseEvent(talk_base::AsyncSocket* socket, int error) {
  LogPrintf(0, "LobbyClient disconnect (%d) (%p)\n", error, static_cast<void*>(socket));
  // The record is not removed here: TickServer finds the socket closed on a later visit and
  // deletes it. That way nothing is destroyed inside the socket's own callback.
  socket->Close();
}

void LobbyClient::OnUdpReadEvent(talk_base::AsyncSocket* socket) {
  ASSERT_MESSAGE(socket == udp_socket, "socket == udp_socket");
  // One byte more than the largest packet, so that an oversized datagram shows itself by its
  // length and is skipped below. With a buffer of exactly MAX_PACKET_SIZE it would look like a
  // valid packet cut short.
  std::vector<uint8_t> buffer(MAX_PACKET_SIZE + 1);
  talk_base::SocketAddress from;
  for (;;) {
    const int n = socket->RecvFrom(buffer.data(), buffer.size(), &from);
    // The loop reads until the socket has no more, so SOCKET_EWOULDBLOCK is its normal end and is
    // not logged.
    if (n < 0) {
      const int error = socket->GetError();
      if (error != talk_base::SOCKET_EWOULDBLOCK) LogPrintf(0, "LobbyClient UDP read error %d\n", error);
      return;
    }
    if (n == 0 || n > int(MAX_PACKET_SIZE)) continue;
    const std::span<const uint8_t> bytes(buffer.data(), size_t(n));
    lan_reply_message reply;
    if (!Decode(bytes, reply)) {
      message_header h;
      PeekHeader(bytes, h);
      LogPrintf(0, "LobbyClient got UDP reply from %s (%u,%u,%u), ignoring\n", from.ToString().c_str(), h.Marker,
                h.Version, h.Type);
      continue;
    }
    {
      std::lock_guard<std::mutex> hold(PendingServersLock);
      // Caps what can pile up between two ticks, however many replies arrive.
      if (PendingServers.size() >= LAN_OFFER_LIMIT) continue;
      // The IP is that of the datagram's sender; only the name and the port are taken from the
      // reply itself.
      PendingServers.push_back({reply.Name, from.ip(), reply.Port});
    }
    LogPrintf(0, "LobbyClient got UDP reply \"%s\", %s:%d, making pending\n", reply.Name.c_str(),
              from.IPAsString().c_str(), reply.Port);
  }
}

// --- the frame ---

void LobbyClient::Tick() {
  // The order of the frame matters. The records in Servers are ticked first and the ACTIVE ones
  // counted, then that count decides whether a connected state still stands, and only after that
  // are the chosen lobby's messages dispatched. Discovery comes last, once the state has settled.
  PROF_ZONE("lobby::LobbyClient::Tick");
  if (!CheckMainThread()) return;
  const uint32_t now = talk_base::Time();
  ASSERT_MESSAGE(krb5(), "krb5");
  if (async_krb5_wrapper* k = krb5()) k->ProcessReplies();
  RefreshUpdateState();

  if (jingle) jingle->Think();
  ReleaseHeldFrames();

  bool connection_changed = false;
  TickPeer(&connection_changed);
  TickPendingServers();

  int NumActive = 0;
  // A handler called from TickServer may reset the client and with it the list being walked. The
  // loop compares this count on each pass and stops as soon as it has changed.
  const uint32_t resets = reset_count_;
  // TickServer moves the index itself. After a deletion it leaves it alone, so the record that
  // slides into the slot is not skipped.
  for (size_t i = 0; i < Servers.size() && resets == reset_count_;) {
    if (!TickServer(&i, now, &NumActive)) break;
  }

  // The three states excepted here outlive an empty list. LOGIN_FAILED, for example, stays to be
  // seen with its LoginError and is not replaced by a new search.
  if (Servers.empty() && State != WAITING && State != DISCONNECTED && State != LOGIN_FAILED) SetStateChoosing();

  if (State == CHOOSING) {
    TickChoosing();
  } else if (State >= CONNECTED) {
    // From CONNECTED on, Servers must hold exactly one record: the one that was joined, still
    // ACTIVE and counted as such in this frame. TickDispatch relies on this when it takes
    // Servers[0] unchecked.
    server* s = Servers.size() == 1 ? Servers[0].get() : nullptr;
    if (!s || s->State != server::ACTIVE || s->ID != ConnectedServerID || NumActive != 1) {
      LogPrintf(0, "LobbyClient in %s but NumActive is %d, bailing back to CHOOSING.\n", LobbyStateText(State),
                NumActive);
      SetStateChoosing();
    } else {
      TickDispatch(connection_changed);
      TickMatchConnection(now);
    }
  }

  FlushLocalCandidates();
  // State is read afresh, so a client that has fallen back to CHOOSING in this frame can query at
  // once if the interval has passed.
  if (State == CHOOSING) Discover(now);
}

void LobbyClient::TickPendingServers() {
  std::vector<pending_server> pending;
  {
    // The swap keeps the lock short; all the work below is done on a private list while new
    // replies can already be added to the emptied one.
    std::lock_guard<std::mutex> hold(PendingServersLock);
    pending.swap(PendingServers);
  }
  if (pending.empty()) return;
  // The swapped-out replies are lost here, not saved for later; a return to CHOOSING depends on
  // new answers.
  if (State != CHOOSING) {
    LogPrintf(0, "LobbyClient got %d pending servers while in %s, ignoring\n", int(pending.size()),
              LobbyStateText(State));
    return;
  }
  // Announced lobbies are offered to the player; none is logged in to before it is chosen.
  for (auto& p : pending) {
    // Skips lobbies already connected and those at a masked address. The search below does the
    // same for offers: two replies from one IP and port give one offer, which keeps the first name
    // and ID.
    if (FindServerByAddress(p.IP, p.Port) || IsMaskedAddress(p.IP, p.Port)) continue;
    auto same = std::find_if(LanOffers.begin(), LanOffers.end(),
                             [&](const lan_offer& o) { return o.IP == p.IP && o.Port == p.Port; });
    if (same != LanOffers.end() || LanOffers.size() >= LAN_OFFER_LIMIT) continue;
    LanOffers.push_back({NextServerID(), p.Name, p.IP, p.Port});
  }
}

// Takes one record a step further. True means that *index already stands at the next record to
// visit; false ends Tick's loop, after a change that concerns the whole client. The checks run in
// a fixed order: closed, still connecting, silent too long, keep-alive due, and then the work of
// the record's own state.
bool LobbyClient::TickServer(size_t* index, uint32_t now, int* NumActive) {
  server* s = Servers[*index].get();
  auto socket_state = s->adapter.GetState();
  // A lobby may close right after its login reply (an update notice): the reply is read first.
  if (socket_state == talk_base::AsyncSocket::CS_CLOSED && s->State == server::LOGGING_IN &&
      s->adapter.GetNextPacketSize() > 0)
    socket_state = talk_base::AsyncSocket::CS_CONNECTED;
  if (s->State != server::REDIRECTED && socket_state == talk_base::AsyncSocket::CS_CLOSED) {
    LogPrintf(0, "LobbyClient lobby \"%s\" disconnected (%p/%p).\n", s->Name.c_str(), static_cast<void*>(&s->adapter),
              static_cast<void*>(s->socket.get()));
    DeleteServer(*index);
    return true;
  }
  if (s->State != server::REDIRECTED && socket_state != talk_base::AsyncSocket::CS_CONNECTED) {
    ++*index;  // still connecting
    return true;
  }
  uint32_t last_receive = 0, last_send = 0;
  s->adapter.GetLastReceive(&last_receive, nullptr);
  // The signed difference matters because `now` was read at the start of the frame: a packet
  // stamped 5 ms later gives -5 and not a huge positive number. REDIRECTED records are tested too,
  // which limits how long one waits for a name that does not resolve.
  if (talk_base::TimeDiff(now, last_receive) > int32_t(LOBBY_SILENCE_TIMEOUT_MS)) {
    LogPrintf(0, "LobbyClient lobby \"%s\" timed out (%p)\n", s->Name.c_str(), static_cast<void*>(&s->adapter));
    DeleteServer(*index);
    return true;
  }
  s->adapter.GetLastSend(&last_send, nullptr);
  // Counted from the last send of any kind, so a link that is busy sending needs no keep-alives.
  if (s->State != server::REDIRECTED && talk_base::TimeDiff(now, last_send) > int32_t(LOBBY_KEEP_ALIVE_MS))
    SendMessage(s, keep_alive_message{});

  switch (s->State) {
    case server::REDIRECTED:
      FollowRedirect(index);
      return true;
    case server::CONNECTING:
      SendLogin(s);
      ++*index;
      return true;
    case server::LOGGING_IN:
      return ReadLoginReply(index);
    case server::ACTIVE: {
      ++*NumActive;
      const double t = GetTimeSeconds();
      // A client who has left is kept for two seconds after the change of state: one marked at
      // 10.0 goes in the first tick after 12.0. The recent leavers of each room below follow the
      // same rule.
      s->Clients.erase(std::remove_if(s->Clients.begin(), s->Clients.end(),
                                      [&](const client& c) {
                                        const bool gone = c.State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES &&
                                                          c.StateTime + 2.0 < t;
                                        if (gone) LogPrintf(0, "LobbyClient destroying %d \"%s\"\n", int(c.ID),
                                                            c.Username.c_str());
                                        return gone;
                                      }),
                       s->Clients.end());
      for (auto& r : s->Rooms)
        r.RecentLeavers.erase(std::remove_if(r.RecentLeavers.begin(), r.RecentLeavers.end(),
                                             [&](const recent_leaver& l) { return l.Time + 2.0 < t; }),
                              r.RecentLeavers.end());
      ++*index;
      return true;
    }
    default:
      ++*index;
      return true;
  }
}

// TickServer calls this each frame while the record is CONNECTING and ignores the result. A false
// return leaves that state unchanged, so credentials still in progress are simply asked for again
// next frame. LOGGING_IN is set only once the request has been passed to SendMessage.
bool LobbyClient::SendLogin(server* s) {
  ASSERT(s->auth_con);
  async_krb5_wrapper* k = krb5();
  if (!k || !s->auth_con) return false;
  krb5_creds* creds = nullptr;
  const krb5_error_code err = k->GetCredsToServiceOrUser(s->Name.c_str(), &creds, nullptr, false);
  if (err == KRB5_WRAPPER_EINPROGRESS) return false;
  if (err || !creds) {
    LogPrintf(0, "LobbyClient couldn't get creds to %s: %d\n", s->Name.c_str(), int(err));
    char text[512];
    snprintf(text, sizeof text, "Problem connecting to %s.", s->Name.c_str());
    AddLobbyMessage(1, text, 0xFFFFFFFFu, 0, 0, nullptr, 0);
    SetState(LOGIN_FAILED);
    // No error code but no credentials either still counts as a failure, so -1 stands in and
    // LoginError is not zero.
    LoginError = err ? err : -1;
    return false;
  }
  LogPrintf(0, "LobbyClient lobby \"%s\" connected, sending credentials \"%s\" (%p/%p).\n", s->Name.c_str(),
            k->ClientUsername().c_str(), static_cast<void*>(&s->adapter), static_cast<void*>(s->socket.get()));
  krb5_context ctx = k->context();
  krb5_data apreq{};
  // AP_OPTS_MUTUAL_REQUIRED asks the lobby to prove itself in turn. Its proof comes back in the
  // login reply, and ReadLoginReply checks it against this same auth context.
  if (krb5_error_code e = krb5_mk_req_extended(ctx, &s->auth_con, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY,
                                               nullptr, creds, &apreq)) {
    LogPrintf(0, "LobbyClient couldn't mk_req: %d\n", int(e));
    return false;
  }
  login_request_message m;
  // Copied because the Kerberos buffer is freed on the next line, before the message is sent.
  m.ApReq.assign(apreq.data, apreq.data + apreq.length);
  krb5_free_data_contents(ctx, &apreq);
  ASSERT_MESSAGE(m.ApReq.size() < AP_REQ_LIMIT, "ap_req.length < AP_REQ_LIMIT");
  // Must come after krb5_mk_req_extended, which puts the session key into the auth context.
  if (!SealVersion(s->auth_con, m.VersionPriv)) return false;
  SendMessage(s, m);
  s->State = server::LOGGING_IN;
  return true;
}

// Reads at most one frame per visit. Without one, the record stays LOGGING_IN and is visited again
// next frame, until the time-out or a closed socket ends it. A bad reply usually costs only this
// record, while a broken header or a refused login changes the state of the whole client.
bool LobbyClient::ReadLoginReply(size_t* index) {
  server* s = Servers[*index].get();
  const uint32_t n = ReadFrame(s);
  if (!n) {
    ++*index;
    return true;
  }
  const std::span<const uint8_t> frame(frame_.data(), n);
  message_header h;
  if (!PeekHeader(frame, h)) {
    LogPrintf(0, "LobbyClient bad protocol in %s (%u,%u,%u), disconnecting.\n", LobbyStateText(State), h.Marker,
              h.Version, h.Type);
    SetStateDisconnected();
    return false;
  }
  switch (h.Type) {
    case TYPE_LOBBY_LOGIN_ACCEPTED_PACKET: {
      login_accepted_message m;
      if (!Decode(frame, m)) {
        LogPrintf(0, "LobbyClient bad login reply from lobby \"%s\", dropping it\n", s->Name.c_str());
        DeleteServer(*index);
        return true;
      }
      // Nothing of the reply counts before the lobby has proved who it is.
      async_krb5_wrapper* k = krb5();
      krb5_data aprep{KV5M_DATA, unsigned(m.ApRep.size()), reinterpret_cast<char*>(m.ApRep.data())};
      krb5_ap_rep_enc_part* rep = nullptr;
      // Fails unless the reply was made with the session key of the request that SendLogin sent. A
      // missing wrapper counts as a failure too.
      const krb5_error_code err = k ? krb5_rd_rep(k->context(), s->auth_con, &aprep, &rep) : -1;
      if (rep) krb5_free_ap_rep_enc_part(k->context(), rep);
      if (err) {
        LogPrintf(0, "LobbyClient could not authenticate lobby \"%s\", %d\n", s->Name.c_str(), int(err));
        // A masked address is passed over by Discover, FollowRedirect and TickPendingServers, so
        // the client does not go straight back to a lobby that failed the proof. It must be noted
        // before DeleteServer, as `s` is gone afterwards.
        MaskedAddresses.push_back(s->Address);
        DeleteServer(*index);
        return true;
      }
      s->SessionID = m.SessionID;
      // Up to 255 characters are accepted. A longer address is dropped without failing the login.
      // Setting the flag makes StartPendingCrashUploads act right after this tick.
      if (m.CrashdumpURL.size() < 256) {
        s->CrashdumpURL = m.CrashdumpURL;
        CrashdumpURL = m.CrashdumpURL;
        HaveCrashdumpURL = true;
      } else {
        LogPrintf(0, "LobbyClient ignoring crash dump address of %u characters\n", unsigned(m.CrashdumpURL.size()));
      }
      s->ClientID = m.ClientID;
      if (m.HasUpdate) UnpackUpdate(m.Update);
      s->ServerTime = m.ServerTime;
      // Local clock minus lobby clock, in seconds: local 1000 and lobby 940 give 60. The
      // subtraction is done in 64 bits and narrowed afterwards, so neither time is cut before the
      // difference is known.
      s->TimeDelta = int32_t(int64_t(time(nullptr)) - int64_t(s->ServerTime));
      s->RoomMemberLimit = m.RoomMemberLimit;
      s->RoomsPerClientLimit = m.RoomsPerClientLimit;
      LogPrintf(0,
                "LobbyClient connected to lobby \"%s\", session %s, time delta %d, external addr %s, room limits "
                "%u/%u\n",
                s->Name.c_str(), IdText(s->SessionID).c_str(), int(s->TimeDelta),
                talk_base::SocketAddress(m.ExternalIP, m.ExternalPort).ToString().c_str(), s->RoomMemberLimit,
                s->RoomsPerClientLimit);
      // An update in the reply ends the session even though the login was accepted: the record
      // does not become ACTIVE, and false stops the loop in Tick.
      if (m.HasUpdate) {
        SetStateDisconnected();
        return false;
      }
      s->State = server::ACTIVE;
      ++*index;
      return true;
    }
    case TYPE_LOBBY_LOGIN_FAILED_PACKET: {
      login_failed_message m;
      if (!Decode(frame, m)) {
        LogPrintf(0, "LobbyClient bad login reply from lobby \"%s\", dropping it\n", s->Name.c_str());
        DeleteServer(*index);
        return true;
      }
      LogPrintf(0, "LobbyClient login to lobby \"%s\" failed from %s: %d\n", s->Name.c_str(),
                talk_base::SocketAddress(m.IP, m.Port).ToString().c_str(), int(m.Code));
      // A refusal by one lobby stops the whole client and not just this record. Tick leaves
      // LOGIN_FAILED alone even when no servers remain.
      SetState(LOGIN_FAILED);
      LoginError = int32_t(m.Code);
      return false;
    }
    case TYPE_LOBBY_MESSAGE_PACKET: {
      bool disconnect = false;
      // A text message does not complete the login. Unless it is malformed or asks for a
      // disconnect, the record stays LOGGING_IN and waits for the next frame.
      if (!HandleLobbyMessage(frame, &disconnect)) {
        LogPrintf(0, "LobbyClient bad lobby message packet in %s, disconnecting.\n", LobbyStateText(State));
        SetStateChoosing();
        return false;
      }
      if (disconnect) {
        SetStateDisconnected();
        return false;
      }
      ++*index;
      return true;
    }
    case TYPE_LOBBY_KEEP_ALIVE_PACKET:
      ++*index;
      return true;
    case TYPE_LOBBY_REDIRECTION_PACKET: {
      redirection_message m;
      // An empty host or port 0 could not be followed: FollowRedirect would wait for a usable
      // address until the time-out.
      if (!Decode(frame, m) || m.Host.empty() || !m.Port) {
        LogPrintf(0, "LobbyClient bad redirection from lobby \"%s\", dropping it\n", s->Name.c_str());
        DeleteServer(*index);
        return true;
      }
      LogPrintf(0, "LobbyClient got redirection for %s to %s at %s:%u, closing (%p/%p)\n", s->Name.c_str(),
                m.Name.c_str(), m.Host.c_str(), unsigned(m.Port), static_cast<void*>(&s->adapter),
                static_cast<void*>(s->socket.get()));
      // The answer finds its way back by the record's ID and not by a pointer, since the record
      // may be deleted while the lookup runs.
      PostResolve(m.Host, m.Port, DNS_REDIRECT, s->ID);
      s->RedirectName = m.Name;
      // Set before the socket is closed, because TickServer deletes any closed record that is not
      // REDIRECTED. Masking the old address keeps Discover from connecting to it again while the
      // redirection is under way.
      s->State = server::REDIRECTED;
      MaskedAddresses.push_back(s->Address);
      s->adapter.Close();
      ++*index;
      return true;
    }
    default:
      LogPrintf(0, "LobbyClient unknown %u byte packet %d during LOGIN\n", n, int(h.Type));
      ++*index;
      return true;
  }
}

// Called each frame until OnResolved has filled in RedirectAddress; an IP or port of zero means
// that the answer has not come yet.
void LobbyClient::FollowRedirect(size_t* index) {
  server* s = Servers[*index].get();
  if (!s->RedirectAddress.ip() || !s->RedirectAddress.port()) {
    ++*index;
    return;
  }
  const uint32_t ip = s->RedirectAddress.ip();
  const uint16_t port = s->RedirectAddress.port();
  server* made = nullptr;
  if (FindServerByAddress(ip, port) || IsMaskedAddress(ip, port)) {
    LogPrintf(0, "LobbyClient redirection server \"%s\"/%s is masked or already present, ignoring\n",
              s->RedirectName.c_str(), s->RedirectAddress.ToString().c_str());
  } else {
    // Made before the old record is deleted, because the name and the master flag are still read
    // from it.
    made = StartServerConnection(s->IsMaster, s->RedirectName, ip, port);
    if (!made)
      LogPrintf(0, "LobbyClient failed to create redirected server for \"%s\"/%s\n", s->RedirectName.c_str(),
                s->RedirectAddress.ToString().c_str());
  }
  // The old record goes whether or not a new one was made, so a redirection is followed only once.
  // *index stays put, and the new record, added at the end, is still reached by the same loop in
  // Tick.
  DeleteServer(*index);
  if (made) Servers.emplace_back(made);
}

// Has two modes. With JoinServerID set, it joins that lobby as soon as it is ACTIVE, and reads no
// messages meanwhile. Otherwise it reads from all ACTIVE lobbies, so that their lists can be shown
// before one is chosen.
void LobbyClient::TickChoosing() {
  if (JoinServerID) {
    server* chosen = nullptr;
    for (auto& s : Servers)
      if (s->ID == JoinServerID && s->State == server::ACTIVE) chosen = s.get();
    if (!chosen) {
      LogPrintf(0, "LobbyClient could not choose lobby %d.\n", int(JoinServerID));
      return;
    }
    ASSERT_MESSAGE(DefaultRoomID, "DefaultRoomID");
    SendMessage(chosen, join_request_message{DefaultRoomID});
    LogPrintf(0, "LobbyClient choosing lobby \"%s\", session %s, room %u, sending join request.\n",
              chosen->Name.c_str(), IdText(chosen->SessionID).c_str(), DefaultRoomID);
    // Each login overwrites the shared address, so with several lobbies the last reply would win.
    // The chosen lobby's own address is put back here and flagged for upload again.
    CrashdumpURL = chosen->CrashdumpURL;
    HaveCrashdumpURL = true;
    State = CONNECTED;
    ConnectedServerID = chosen->ID;
    ResetP2PSocket(chosen);
    // Leaves just the chosen record, which is what Tick demands from CONNECTED on. Erasing a
    // unique_ptr destroys its record, so pointers to the other servers are dead from here.
    Servers.erase(std::remove_if(Servers.begin(), Servers.end(),
                                 [&](const std::unique_ptr<server>& s) { return s.get() != chosen; }),
                  Servers.end());
    LanOffers.clear();
    return;
  }
  const uint32_t resets = reset_count_;
  // One frame per lobby and tick, so a talkative lobby cannot hold up the others. A handler that
  // resets the client ends the loop.
  for (size_t i = 0; i < Servers.size() && resets == reset_count_; ++i) {
    server* s = Servers[i].get();
    if (s->State != server::ACTIVE) continue;
    const uint32_t n = ReadFrame(s);
    if (!n) continue;
    if (!HandleFrame(s, CHOOSING, std::span<const uint8_t>(frame_.data(), n))) break;
  }
}

void LobbyClient::TickDispatch(bool connection_changed) {
  server* s = Servers[0].get();
  // A snapshot: every frame read in this tick is judged by the state at its start, even if a
  // handler changes State in between.
  const lobby_state state = State;
  if (connection_changed && state >= CONNECTING_MATCH) SendConnectionString(s, p2psocket);
  const uint32_t resets = reset_count_;
  for (;;) {
    const uint32_t n = ReadFrame(s);
    if (!n) break;
    const bool go_on = HandleFrame(s, state, std::span<const uint8_t>(frame_.data(), n));
    // In CONNECTED only one frame is read per tick. If it is the welcome, State becomes IN_LOBBY,
    // and the frames behind it must be judged by that new state; under the old snapshot
    // AcceptsMessage would refuse, for example, an invitation.
    if (resets != reset_count_ || !go_on || state == CONNECTED) break;
  }
}

// Checks the header, then whether the type fits the state, and then passes the frame to its
// handler. True lets the caller go on reading; false makes it stop, as after a fall back to
// CHOOSING. `state` is the caller's snapshot, while State in the log lines is the current value.
bool LobbyClient::HandleFrame(server* s, lobby_state state, std::span<const uint8_t> frame) {
  message_header h;
  if (!PeekHeader(frame, h)) {
    LogPrintf(0, "LobbyClient bad protocol in %s (%u,%u,%u), disconnecting.\n", LobbyStateText(State), h.Marker,
              h.Version, h.Type);
    SetStateDisconnected();
    return false;
  }
  // A sealed message moves the session's sequence: it is opened in whatever state it comes.
  if (h.Type == TYPE_LOBBY_CANDIDATE_PACKET) return HandleRemoteCandidate(s, state, frame);
  if (!AcceptsMessage(state, h.Type)) {
    // Expected from the lobby on in any state that does not take it: dropped without a word, a
    // game's end noted.
    if (state >= IN_LOBBY && IsMatchMessage(h.Type)) {
      if (h.Type == TYPE_LOBBY_GAME_OVER_PACKET) HandleGameOver(state, frame);
      return true;
    }
    // A type that does not fit the state is logged and skipped, but the connection is kept.
    LogPrintf(0, "LobbyClient unknown %u byte packet %d in %s\n", unsigned(frame.size()), int(h.Type),
              LobbyStateText(state));
    return true;
  }
  switch (h.Type) {
    case TYPE_LOBBY_PLAYER_LIST_PACKET:
    case TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET:
    case TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET:
      if (!HandlePlayerListPackets(s, h.Type, frame)) {
        LogPrintf(0, "LobbyClient bad client list packet in %s, bailing back to CHOOSING.\n", LobbyStateText(State));
        SetStateChoosing();
        return false;
      }
      return true;
    case TYPE_LOBBY_ROOM_LIST_PACKET:
    case TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET:
      if (!HandleRoomListPackets(s, h.Type, frame)) {
        LogPrintf(0, "LobbyClient bad room list packet in %s, bailing back to CHOOSING.\n", LobbyStateText(State));
        SetStateChoosing();
        return false;
      }
      return true;
    case TYPE_LOBBY_MESSAGE_PACKET: {
      // Only before IN_LOBBY can a message ask for a disconnect. Later the handler gets null in
      // place of the flag, which then stays false.
      const bool before_lobby = state < IN_LOBBY;
      bool disconnect = false;
      if (!HandleLobbyMessage(frame, before_lobby ? &disconnect : nullptr)) {
        LogPrintf(0, before_lobby ? "LobbyClient bad lobby message packet in %s, disconnecting.\n"
                                  : "LobbyClient bad lobby message packet in %s, bailing back to CHOOSING.\n",
                  LobbyStateText(State));
        SetStateChoosing();
        return false;
      }
      if (disconnect) {
        SetStateDisconnected();
        return false;
      }
      return true;
    }
    case TYPE_LOBBY_KEEP_ALIVE_PACKET: {
      keep_alive_message m;
      // Decoded only to log a malformed one. What keeps the connection alive is the arrival
      // itself, through the receive time that TickServer reads.
      if (!Decode(frame, m)) LogPrintf(0, "LobbyClient keep-alive with a body, ignored\n");
      return true;
    }
    case TYPE_LOBBY_UPDATE_PACKET: {
      update_notice_message m;
      if (!Decode(frame, m)) {
        LogPrintf(0, "LobbyClient bad update notice in %s, ignored\n", LobbyStateText(State));
        return true;
      }
      // Unlike an update in the login reply, a notice that comes later does not end the session.
      UnpackUpdate(m);
      return true;
    }
    case TYPE_LOBBY_WELCOME_PACKET: {
      welcome_message m;
      if (!Decode(frame, m)) {
        LogPrintf(0, "LobbyClient bad welcome in %s, bailing back to CHOOSING.\n", LobbyStateText(State));
        SetStateChoosing();
        return false;
      }
      DefaultRoomID = m.RoomID;
      // The ID given at login becomes the client's own only now, when the chosen lobby confirms
      // the join; until then several lobbies may each have given one.
      ClientID = s->ClientID;
      LogPrintf(0, "LobbyClient got welcome from lobby, ClientID %u, session %s, room %u, moving to lobby.\n",
                ClientID, IdText(s->SessionID).c_str(), DefaultRoomID);
      State = IN_LOBBY;
      return true;
    }
    case TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET: {
      create_room_result_message m;
      if (!Decode(frame, m)) return true;
      const char* text = m.Result ? "made room" : "failed to make room";
      AddLobbyMessage(3, text, 0xFFFFFFFFu, 0, 0, nullptr, 0);
      return true;
    }
    case TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET: {
      join_room_result_message m;
      // A result that nobody is waiting for is ignored, so a late or repeated answer cannot change
      // the room.
      if (!Decode(frame, m) || !JoinRoomPending) return true;
      if (m.RoomID == 0) {
        AddLobbyMessage(3, "failed to join room", 0xFFFFFFFFu, 0, 0, nullptr, 0);
        // The join failed, so the client falls back to the first room it is still in: with rooms 7
        // and 9 that is 7, and with none it is 0.
        DefaultRoomID = ClientRoomIDs.empty() ? 0 : ClientRoomIDs[0];
      } else if (m.RoomID == DefaultRoomID) {
        AddLobbyMessage(3, "joined room", 0xFFFFFFFFu, 0, 0, nullptr, 0);
      }
      JoinRoomPending = false;
      return true;
    }
    case TYPE_LOBBY_INVITATION_PACKET:
      return HandleInvitation(s, state, frame);
    case TYPE_LOBBY_PLAY_PACKET:
      return HandlePlay(s, state, frame);
    case TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET:
      HandleInMatch(frame);
      return true;
    case TYPE_LOBBY_GAME_ID_PACKET:
      HandleGameID(s, frame);
      return true;
    case TYPE_LOBBY_GAME_OVER_PACKET:
      HandleGameOver(state, frame);
      return true;
    default:
      return true;
  }
}

// Returns the packet's length, or 0 when there is none. All readers share frame_, so a span over
// it holds only until the next call, and each frame must be dealt with before another is read.
uint32_t LobbyClient::ReadFrame(server* s) {
  const uint32_t n = s->adapter.ReadPacket(frame_.data(), uint32_t(frame_.size()));
  if (n && s->nudge) worker_thread->Post(s->nudge.get());
  return n;
}

void LobbyClient::Discover(uint32_t now) {
  // Unsigned subtraction survives the wrap of the millisecond clock: a last query at 0xFFFFFFF0
  // and a time of 0x10 give 32.
  if (uint32_t(now - LastQueryTime) <= QueryInterval) return;
  if (udp_socket) {
    uint8_t buffer[512];
    // The query names the local port of udp_socket, where OnUdpReadEvent reads the replies. A
    // length of 0 means that encoding failed, and nothing is sent.
    const uint32_t n = Encode(lan_query_message{udp_socket->GetLocalAddress().port()}, buffer, sizeof buffer);
    if (n) udp_socket->SendTo(buffer, n, talk_base::SocketAddress(LanQueryAddress, LanPort));
    LastQueryTime = now;
    LogPrintf(0, "LobbyClient broadcasting lobby query to port %d\n", LanPort);
  }
  // Tried only once the master's name has been resolved, and not while a record for that address
  // exists or the address is masked.
  if (MasterAddress.ip() && MasterAddress.port() && !FindServerByAddress(MasterAddress.ip(), MasterAddress.port()) &&
      !IsMaskedAddress(MasterAddress.ip(), MasterAddress.port())) {
    LogPrintf(0, "LobbyClient attempting master lobby server connection\n");
    if (server* s = StartServerConnection(true, master_lobby_service_name_, MasterAddress.ip(), MasterAddress.port()))
      Servers.emplace_back(s);
    // Stamped even when the connection could not be started. Without a UDP socket nothing above
    // has set the time, and a failing attempt would be repeated every frame.
    LastQueryTime = now;
  }
}

}  // namespace lobby
