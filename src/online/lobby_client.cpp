// The lobby client object: construction, state, the public operations and the lobby-message
// queue. Tick and the login are in lobby_client_tick.cpp, the lists in lobby_client_lists.cpp and
// the match set-up in lobby_client_match.cpp.
#include "online/lobby_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/utils.h"
#include "base/uuidutils.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_settings.h"

namespace lobby {

LobbyClient* client = nullptr;

namespace {

// Indexed by the state's number, so the order must be that of the enum. A state added there
// without a text here would leave a null pointer at the end.
const char* const kStateTexts[NUM_LOBBY_STATES] = {"WAITING",   "DISCONNECTED", "LOGIN_FAILED",     "CHOOSING",
                                                   "CONNECTED", "IN_LOBBY",     "INVITING",         "INVITED",
                                                   "CONNECTING_MATCH", "IN_MATCH", "IN_GAME"};

// Starts at 1 because FindServer takes 0 to mean the active lobby.
std::atomic<uint32_t> g_next_server_id{1};

}  // namespace

uint32_t NextServerID() { return g_next_server_id.fetch_add(1); }

const char* LobbyStateText(int state) {
  return state >= 0 && state < NUM_LOBBY_STATES ? kStateTexts[state] : "UNKNOWN";
}

int CompareVersions(uint16_t a0, uint16_t a1, uint16_t a2, uint16_t a3, uint16_t b0, uint16_t b1, uint16_t b2,
                    uint16_t b3) {
  const uint16_t a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3};
  for (int i = 0; i < 4; ++i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

std::string RedactCandidateText(const std::string& text) {
  // Fields 6 and 7 (user name and password) are the socket's ICE credentials.
  std::string out;
  size_t field = 0, i = 0;
  // Runs up to and including the text's end, so that an empty last field after a trailing space is
  // still copied. Fields count from 0: "a b c d e user pass h" becomes "a b c d e * * h".
  while (i <= text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    if (field) out += ' ';
    out += (field == 5 || field == 6) ? std::string("*") : text.substr(i, end - i);
    ++field;
    i = end + 1;
  }
  return out;
}

// --- records ---

void LobbyClient::client::Reset() {
  ID = 0;
  Flags = 0;
  Username.clear();
  State = 0;
  PreviousState = 0;
  // The time in the state counts from the reset, not from 0.
  StateTime = GetTimeSeconds();
  PlayingID = 0;
  PlayingName.clear();
  std::memset(Stats, 0, sizeof Stats);
  LoginTimestamp = 0;
  AwayTimestamp = 0;
  IdleTimestamp = 0;
  AwayText.clear();
  RowText[0] = 0;
}

LobbyClient::server::server() = default;

LobbyClient::server::~server() {
  // The nudge goes first (it waits for a delivery under way), then the adapter stops listening,
  // so no event of the socket reaches either afterwards.
  nudge.reset();
  adapter.disconnect_all();
  // The adapter lets go of the socket before it is closed and freed, so it is not left with a
  // pointer to a dead socket.
  adapter.Attach(nullptr);
  if (socket) socket->Close();
  socket.reset();
  if (auth_con) {
    ASSERT_MESSAGE(krb5_ctx, "krb5");
    if (krb5_ctx) krb5_auth_con_free(krb5_ctx, auth_con);
    auth_con = nullptr;
  }
}

// The result points into Clients, so it must not be kept across a change to that list.
LobbyClient::client* LobbyClient::server::FindClient(uint32_t id) {
  for (auto& c : Clients)
    if (c.ID == id) return &c;
  return nullptr;
}

LobbyClient::client* LobbyClient::server::FindClientByName(const std::string& name) {
  for (auto& c : Clients)
    if (c.Username == name) return &c;
  return nullptr;
}

LobbyClient::room* LobbyClient::server::FindRoom(uint32_t id) {
  for (auto& r : Rooms)
    if (r.RoomID == id) return &r;
  return nullptr;
}

// --- construction ---

LobbyClient::LobbyClient(uint16_t VersionMajor, uint16_t VersionMinor, uint16_t VersionBuild,
                         uint16_t VersionRevision, bool AcceptOlderPeers_, talk_base::Thread* main_thread_,
                         talk_base::Thread* worker_thread_, talk_base::Thread* dns_thread_, IP2PJingleWrapper* jingle_,
                         const char* master_lobby_host, uint16_t master_lobby_port,
                         const char* master_lobby_service_name, bool LanDiscovery_, async_krb5_wrapper* krb5)
    : main_thread(main_thread_),
      worker_thread(worker_thread_),
      dns_thread(dns_thread_),
      master_lobby_service_name_(master_lobby_service_name ? master_lobby_service_name : ""),
      LanDiscovery(LanDiscovery_),
      jingle(jingle_),
      Version{VersionMajor, VersionMinor, VersionBuild, VersionRevision},
      AcceptOlderPeers(AcceptOlderPeers_),
      krb5_(krb5),
      master_host_(master_lobby_host ? master_lobby_host : ""),
      master_port_(master_lobby_port) {
  frame_.resize(MAX_PACKET_SIZE + 1);
  ASSERT(main_thread && main_thread->IsCurrent() && worker_thread && dns_thread);
  ASSERT(master_lobby_host && master_lobby_port && master_lobby_service_name);
  LogPrintf(0, "LobbyClient started, v%u.%u.%u.%u / v%u\n", Version[0], Version[1], Version[2], Version[3],
            LOBBY_PROTOCOL_VERSION);

  // The look-ups are only posted here, and their answers come later as messages. STUN and relay
  // servers are optional: without both a host and a port, no look-up starts.
  if (!master_host_.empty() && master_port_) PostResolve(master_host_, master_port_, DNS_MASTER, 0);
  const bool stun = !stun_host_.empty() && stun_port_;
  const bool relay = !relay_host_.empty() && relay_port_;
  if (stun) PostResolve(stun_host_, stun_port_, DNS_STUN, 0);
  if (relay) PostResolve(relay_host_, relay_port_, DNS_RELAY, 0);
  LogPrintf(0, "LobbyClient peer connections: STUN server %s, relay server %s\n",
            stun ? (stun_host_ + ":" + std::to_string(stun_port_)).c_str() : "none",
            relay ? (relay_host_ + ":" + std::to_string(relay_port_)).c_str() : "none");

  QueryInterval = LOBBY_QUERY_INTERVAL_MS;
  // Set one whole interval back, so that the first query counts as due at once. The unsigned wrap
  // does no harm: at time 100 with an interval of 5000 the stored value is 4294962396, and 100
  // minus that is again 5000.
  LastQueryTime = talk_base::Time() - QueryInterval;

  if (LanDiscovery) {
    udp_socket = talk_base::CreateAsyncSocket(worker_thread, talk_base::AsyncSocket::DATAGRAM);
    ASSERT(udp_socket);
    if (udp_socket) {
      udp_socket->SignalReadEvent.connect(this, &LobbyClient::OnUdpReadEvent);
      // Port 0 lets the system pick a free one. If the bind fails, the socket is removed and the
      // client goes on with udp_socket null.
      if (udp_socket->Bind(talk_base::SocketAddress(uint32_t(0), 0)) < 0) {
        LogPrintf(0, "LobbyClient failed to bind udp (%d)\n", udp_socket->GetError());
        udp_socket->Close();
        udp_socket->SignalReadEvent.disconnect(this);
        delete udp_socket;
        udp_socket = nullptr;
      } else {
        LogPrintf(0, "LobbyClient UDP bound to port %d\n", udp_socket->GetLocalAddress().port());
        // Without this option the system refuses to send to a broadcast address.
        udp_socket->SetOption(talk_base::AsyncSocket::OPT_BROADCAST, 1);
      }
    }
  }
  // Each peer socket gets this client as its listener (ResetP2PSocket); the wrapper's default
  // listener stays whatever the game set.
}

LobbyClient::~LobbyClient() {
  CheckMainThread();
  // The name look-ups run on the DNS thread and may be delivering right now.
  StopMessages();
  if (udp_socket) {
    udp_socket->Close();
    udp_socket->SignalReadEvent.disconnect(this);
    delete udp_socket;
    udp_socket = nullptr;
  }
  if (p2psocket && jingle) {
    // The transport lets go of the socket first, because it must not point at one that is being
    // destroyed.
    transport_.Reset(nullptr);
    jingle->DestroySocket(p2psocket, true);
    p2psocket = nullptr;
  }
  FreePeerAuth();
  DeleteAllServers();
  update_.Join();
  disconnect_all();
  // Cleared only if it still names this object: another client may have taken its place.
  if (lobby::client == this) lobby::client = nullptr;
}

// A wrapper given at construction wins over the shared one.
async_krb5_wrapper* LobbyClient::krb5() const { return krb5_ ? krb5_ : async_krb5_wrapper::Get(); }

bool LobbyClient::CheckMainThread() const {
  const bool ok = main_thread->IsCurrent();
  ASSERT_MESSAGE(ok, "main_thread->IsCurrent()");
  return ok;
}

// An index out of range is ignored. Erasing destroys the record, which closes its connection, and
// moves the later ones down by one.
void LobbyClient::DeleteServer(size_t index) {
  if (index < Servers.size()) Servers.erase(Servers.begin() + long(index));
}

void LobbyClient::DeleteAllServers() { Servers.clear(); }

// There is an active lobby only when exactly one record is left and it is logged in. With two
// logged-in lobbies to choose from, the result is null.
LobbyClient::server* LobbyClient::ActiveServer() {
  if (Servers.size() != 1 || Servers[0]->State != server::ACTIVE) return nullptr;
  return Servers[0].get();
}

bool LobbyClient::EncodeFailed(uint32_t type) {
  ASSERT_FAILED("message of type %u does not fit", unsigned(type));
  return false;
}

// True means taken, not sent: a held frame counts as a success. It is kept with the lobby's id
// instead of a pointer, because the record may be deleted before the frame is released.
bool LobbyClient::SendFrame(server* s, uint32_t type, std::vector<uint8_t> bytes) {
  // A keep-alive says nothing that could overtake, and keeps the connection while the rest waits.
  if (HoldingForLink && type != TYPE_LOBBY_KEEP_ALIVE_PACKET) {
    HeldFrames.push_back({s->ID, std::move(bytes)});
    return true;
  }
  return s->adapter.SendPacket(bytes.data(), uint32_t(bytes.size()), nullptr) >= 0;
}

void LobbyClient::ReleaseHeldFrames() {
  // Does nothing while an old peer socket is still closing, so it has to be called again until the
  // frames are out. Without a peer wrapper there is nothing to wait for.
  if (!HoldingForLink || (jingle && jingle->ClosingSockets() != 0)) return;
  HoldingForLink = false;
  std::vector<held_frame> held;
  // The list is emptied before the sending starts. The frames go straight to the adapter in the
  // order they were queued, and those whose lobby is gone are dropped.
  held.swap(HeldFrames);
  if (!held.empty()) LogPrintf(0, "LobbyClient peer link closed, sending %u held messages\n", unsigned(held.size()));
  for (held_frame& f : held)
    for (auto& s : Servers)
      if (s->ID == f.ServerID) s->adapter.SendPacket(f.Bytes.data(), uint32_t(f.Bytes.size()), nullptr);
}

// --- servers ---

LobbyClient::server* LobbyClient::FindServer(uint32_t ServerID) {
  CheckMainThread();
  // Id 0 means the lobby the player is in, which exists only from IN_LOBBY on.
  if (ServerID == 0) return State >= IN_LOBBY ? ActiveServer() : nullptr;
  for (auto& s : Servers)
    if (s->ID == ServerID) return s.get();
  return nullptr;
}

LobbyClient::server* LobbyClient::FindServerByAddress(uint32_t IP, uint16_t Port) {
  CheckMainThread();
  for (auto& s : Servers)
    if (s->Address.ip() == IP && s->Address.port() == Port) return s.get();
  return nullptr;
}

bool LobbyClient::IsMaskedAddress(uint32_t IP, uint16_t Port) {
  CheckMainThread();
  for (auto& a : MaskedAddresses)
    if (a.ip() == IP && a.port() == Port) return true;
  return false;
}

uint32_t LobbyClient::GetRoomMemberLimit() {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  return s ? s->RoomMemberLimit : 0;
}

uint32_t LobbyClient::GetRoomsPerClientLimit() {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  return s ? s->RoomsPerClientLimit : 0;
}

// A null buffer is allowed and only asks whether there is an id. The buffer is left untouched when
// the result is false.
bool LobbyClient::GetSessionID(uint8_t SessionID[16]) {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  if (!s) return false;
  if (SessionID) std::memcpy(SessionID, s->SessionID.data(), 16);
  return true;
}

bool LobbyClient::GetMatchID(uint8_t out[16]) {
  if (State < IN_MATCH) return false;
  if (out) std::memcpy(out, MatchID.data(), 16);
  return true;
}

// Appends to `out` without clearing it: first the logged-in lobbies, then the local offers that
// have no record yet.
void LobbyClient::GetAvailableServers(std::vector<available_server>& out) {
  CheckMainThread();
  for (auto& s : Servers) {
    if (s->State != server::ACTIVE) continue;
    out.push_back({std::string(s->IsMaster ? "Master" : "Local") + " " + s->Name, s->Name, s->IsMaster, s->ID});
  }
  for (auto& o : LanOffers) {
    if (FindServer(o.ID)) continue;  // picked: its record is listed once logged in
    out.push_back({"Local " + o.Name, o.Name, false, o.ID});
  }
}

void LobbyClient::PickServer(uint32_t ServerID) {
  CheckMainThread();
  if (State != CHOOSING) {
    LogPrintf(0, "LobbyClient ignoring pick of lobby %u in %s\n", ServerID, LobbyStateText(State));
    return;
  }
  // A lobby announced on the local network is logged in to only now that the player picked it;
  // its record keeps the offer's id, which the screens hold.
  for (const lan_offer& o : LanOffers) {
    if (o.ID != ServerID) continue;
    // An offer starts a connection once: not when its id or its address already has a record, and
    // not when its address is masked. An id that belongs to no offer falls through the loop
    // without effect.
    if (!FindServer(o.ID) && !FindServerByAddress(o.IP, o.Port) && !IsMaskedAddress(o.IP, o.Port)) {
      if (server* s = StartServerConnection(false, o.Name, o.IP, o.Port, o.ID))
        Servers.emplace_back(s);
      else
        LogPrintf(0, "LobbyClient failed to create server for \"%s\"/%s\n", o.Name.c_str(),
                  talk_base::SocketAddress(o.IP, o.Port).ToString().c_str());
    }
    return;
  }
}

void LobbyClient::ChooseServer(uint32_t ServerID, uint32_t RoomID) {
  CheckMainThread();
  ASSERT_MESSAGE(UpdateState == NOT_UPDATING, "UpdateState == NOT_UPDATING");
  // The wish is noted before the pick, and it stays noted even when the id is not that of a local
  // offer and PickServer has nothing to start.
  JoinServerID = ServerID;
  DefaultRoomID = RoomID;
  PickServer(ServerID);
}

// --- rooms and chat ---

void LobbyClient::CreateRoom(const char* Name, uint32_t NameLength, const char* Description,
                             uint32_t DescriptionLength) {
  CheckMainThread();
  // A null description is accepted only with length 0; the name must have at least one character.
  if (!(Name && NameLength && (Description || !DescriptionLength))) {
    ASSERT_FAILED("Name && NameLength && (Description || !DescriptionLength)");
    return;
  }
  // Copied by its length, because the caller's text need not end in a zero byte.
  const std::string name(Name, NameLength);
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  const bool fits = NameLength < ROOM_NAME_LENGTH_LIMIT && DescriptionLength < ROOM_DESCRIPTION_LENGTH_LIMIT;
  ASSERT_MESSAGE(NameLength < ROOM_NAME_LENGTH_LIMIT, "NameLength < ROOM_NAME_LENGTH_LIMIT");
  ASSERT_MESSAGE(DescriptionLength < ROOM_DESCRIPTION_LENGTH_LIMIT,
                 "DescriptionLength < ROOM_DESCRIPTION_LENGTH_LIMIT");
  if (!s || !fits) {
    LogPrintf(0, "LobbyClient ignoring room \"%s\"\n", name.c_str());
    return;
  }
  create_room_message m;
  m.Name = name;
  m.Description.assign(Description ? Description : "", DescriptionLength);
  SendMessage(s, m);
  LogPrintf(0, "LobbyClient creating room \"%s\"\n", name.c_str());
}

void LobbyClient::JoinRoom(uint32_t RoomID, uint32_t ReplaceRoomID) {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  // Equal ids are refused, which also covers a call with both 0. A ReplaceRoomID of 0 alone means
  // joining without giving up a room.
  if (!s || RoomID == ReplaceRoomID) {
    LogPrintf(0, "LobbyClient ignoring join room %u/%u\n", RoomID, ReplaceRoomID);
    return;
  }
  SendMessage(s, join_room_message{RoomID, ReplaceRoomID});
  if (room* r = s->FindRoom(RoomID))
    LogPrintf(0, "LobbyClient joining room %u \"%s\"\n", RoomID, r->Name.c_str());
  else
    LogPrintf(0, "LobbyClient joining unknown room %u\n", RoomID);
  // Replacing the default room makes the new one the default at once, before the lobby has
  // answered. JoinRoomPending records that the membership list does not contain it yet.
  if (ReplaceRoomID != 0 && ReplaceRoomID == DefaultRoomID) {
    DefaultRoomID = RoomID;
    if (std::find(ClientRoomIDs.begin(), ClientRoomIDs.end(), RoomID) == ClientRoomIDs.end()) JoinRoomPending = true;
  }
}

void LobbyClient::LeaveRoom(uint32_t RoomID) {
  CheckMainThread();
  ASSERT_MESSAGE(RoomID, "RoomID");
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  if (!s || !RoomID) return;
  SendMessage(s, leave_room_message{RoomID});
  const bool is_default = RoomID == DefaultRoomID;
  if (room* r = s->FindRoom(RoomID))
    LogPrintf(0, "LobbyClient leaving %sroom %u \"%s\"\n", is_default ? "default " : "", RoomID, r->Name.c_str());
  else
    LogPrintf(0, "LobbyClient leaving unknown %sroom %u\n", is_default ? "default " : "", RoomID);
  // Leaving a room that is not the default changes nothing locally here; the request has gone out
  // and that is all.
  if (!is_default) return;
  ASSERT_MESSAGE(!ClientRoomIDs.empty(), "!ClientRoomIDs.empty()");
  // The next room in the list takes over: with rooms 3, 7 and 9 and default 3, leaving 3 makes the
  // list 7, 9 and the default 7. When the default is the only room, it stays in the list and stays
  // the default.
  if (ClientRoomIDs.size() == 1) {
    ASSERT_MESSAGE(DefaultRoomID == ClientRoomIDs[0], "DefaultRoomID == ClientRoomIDs[0]");
  } else if (ClientRoomIDs.size() > 1) {
    ClientRoomIDs.erase(std::remove(ClientRoomIDs.begin(), ClientRoomIDs.end(), DefaultRoomID), ClientRoomIDs.end());
  }
  DefaultRoomID = ClientRoomIDs.empty() ? 0 : ClientRoomIDs[0];
}

void LobbyClient::SendChat(uint32_t Kind, uint32_t TargetID, uint32_t ExtraID, const char* Text) {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  const size_t len = Text ? std::strlen(Text) : 0;
  // The limits are exclusive: a text of exactly CHAT_TEXT_LIMIT characters is refused. A null text
  // counts as an empty one and is sent without a log line.
  if (!s || len >= CHAT_TEXT_LIMIT || Kind >= CHAT_KIND_LIMIT) {
    if (Text) LogPrintf(0, "LobbyClient ignoring chat message \"%s\"\n", Text);
    return;
  }
  chat_message m;
  m.Kind = Kind;
  m.TargetID = TargetID;
  m.Text.assign(Text ? Text : "", len);
  // Only these two kinds carry the extra id; for the others the caller's value is dropped.
  if (Kind == CHAT_COMMAND_ID_SAY || Kind == CHAT_COMMAND_ID_EMOTE) m.ExtraID = ExtraID;
  SendMessage(s, m);
  if (Text) LogPrintf(0, "LobbyClient sending chat message \"%s\"\n", Text);
}

void LobbyClient::SendAssert(const char* Text) {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  const size_t len = Text ? std::strlen(Text) : 0;
  // Affects the log lines only: the text is sent as it came, with or without its line end.
  const char* nl = (len && Text[len - 1] == '\n') ? "" : "\n";
  if (!s || len >= ASSERT_TEXT_LIMIT) {
    if (Text) LogPrintf(0, "LobbyClient ignoring assert: %s%s", Text, nl);
    return;
  }
  SendMessage(s, assert_report_message{std::string(Text ? Text : "", len)});
  if (Text) LogPrintf(0, "LobbyClient sending assert: %s%s", Text, nl);
}

void LobbyClient::SetIdle(bool Idle) {
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  if (!s) return;
  SendMessage(s, set_idle_message{Idle});
  LogPrintf(0, "LobbyClient set idle: %d\n", Idle ? 1 : 0);
}

// --- matches ---

bool LobbyClient::GetGameID(uint16_t PlayID, uint8_t GameID[16], uint8_t* Flag, bool Request) {
  auto it = GameIDs.find(PlayID);
  if (it != GameIDs.end()) {
    if (GameID) std::memcpy(GameID, it->second.GameID.data(), 16);
    if (Flag) *Flag = it->second.WeAreSpy;
    return true;
  }
  // The answer arrives later and fills GameIDs, so the caller asks again until the result is true.
  // Each call with Request set sends another request while the id is unknown.
  server* s = State >= IN_MATCH ? ActiveServer() : nullptr;
  if (Request && s) SendMessage(s, game_id_request_message{PlayID});
  return false;
}

bool LobbyClient::ConfirmGameID(uint16_t PlayID, const uint8_t GameID[16]) {
  auto it = GameIDs.find(PlayID);
  server* s = State >= IN_GAME ? ActiveServer() : nullptr;
  // Confirms only an id that equals the one stored for this play; an unknown play or a mismatch
  // sends nothing.
  if (it == GameIDs.end() || !s || !GameID || std::memcmp(it->second.GameID.data(), GameID, 16) != 0) return false;
  game_id_confirmation_message m;
  m.PlayID = PlayID;
  std::memcpy(m.GameID.data(), GameID, 16);
  SendMessage(s, m);
  return true;
}

void LobbyClient::SendJournal(const uint8_t GameID[16], const void* Journal, uint32_t Length, const char Name[24]) {
  CheckMainThread();
  server* s = State >= IN_MATCH ? ActiveServer() : nullptr;
  if (!s) {
    LogPrintf(0, "LobbyClient not IN_MATCH in active lobby, can't send journal.\n");
    return;
  }
  // A null Journal is accepted when Length is 0 and gives an empty journal.
  if (Length >= JOURNAL_LENGTH_LIMIT || (Length && !Journal) || !GameID || !Name) {
    LogPrintf(0, "LobbyClient journal length too long %d, ignoring.\n", int(Length));
    return;
  }
  journal_message m;
  std::memcpy(m.GameID.data(), GameID, 16);
  // Copies the full fixed width, so Name must have JOURNAL_NAME_LENGTH readable bytes even when
  // the text in it is shorter.
  std::memcpy(m.Name.data(), Name, JOURNAL_NAME_LENGTH);
  const uint8_t* bytes = static_cast<const uint8_t*>(Journal);
  m.Journal.assign(bytes, bytes + Length);
  std::vector<uint8_t> out;
  if (!Encode(m, out)) {
    ASSERT_FAILED("len < BufferedPacketizedAsyncSocketAdapter::MAX_PACKET_SIZE");
    return;
  }
  // Read before the move below, which takes the contents of `out`.
  const int size = int(out.size());
  SendFrame(s, TYPE_LOBBY_JOURNAL_PACKET, std::move(out));
  LogPrintf(0, "LobbyClient sent %d byte journal.\n", size);
}

// --- state ---

void LobbyClient::SetState(lobby_state NewState) {
  // A full restart even when the state stays the same: it drops the lobby connections, the rooms,
  // the match and the peer socket. Steps within a running lobby connection must therefore assign
  // State directly, as ReturnToLobby and ReturnToMatch do.
  CheckMainThread();
  ++reset_count_;
  if (NewState != State) {
    LastQueryTime = 0;
    LogPrintf(0, "LobbyClient switching from %s to %s.\n", LobbyStateText(State), LobbyStateText(NewState));
    State = NewState;
    // Moves the messages on show to the history, so they survive the change of state.
    ClearLobbyMessages(true);
    LanOffers.clear();
  }
  ConnectedServerID = 0;
  JoinServerID = 0;
  ClientID = 0;
  PeerClientID = 0;
  SetUpEndTold = false;
  DefaultRoomID = 0;
  InviteRoomID = 0;
  MatchID = {};
  GameIDs.clear();
  DeleteAllServers();
  LoginError = 0;
  PlayersChanged = false;
  ClientRoomIDs.clear();
  AllClientUsernames.clear();
  RoomsChanged = true;
  JoinRoomPending = false;
  if (p2psocket && jingle) {
    transport_.Reset(nullptr);
    jingle->DestroySocket(p2psocket, false);
    // With the pointer null, OnLocalCandidate ignores late candidates from the old socket.
    p2psocket = nullptr;
  }
  ConnectingSince = 0;
  // Their lobby connections are gone.
  HoldingForLink = false;
  HeldFrames.clear();
  // OnLocalCandidate adds to this list under the same lock.
  std::lock_guard<std::mutex> hold(CandidateLock);
  LocalCandidates.clear();
}

void LobbyClient::Reset() {
  CheckMainThread();
  SetState(WAITING);
  // SetState leaves the masked addresses alone, so they outlive a disconnect; a full reset forgets
  // them.
  MaskedAddresses.clear();
}

void LobbyClient::SetStateDisconnected() { SetState(DISCONNECTED); }
void LobbyClient::SetStateChoosing() { SetState(CHOOSING); }

void LobbyClient::FreePeerAuth() {
  if (p2pauth_con) {
    async_krb5_wrapper* k = krb5();
    ASSERT_MESSAGE(k, "krb5");
    if (k) krb5_auth_con_free(k->context(), p2pauth_con);
    p2pauth_con = nullptr;
  }
  // Goes back to waiting even when there was no context, so that a new peer link does not inherit
  // the last one's result.
  p2pauthn_state = WAITING_AUTHN;
}

// Replaces the peer socket with a fresh one for the next match and tells the lobby. The old
// authentication goes first, because it was made for the old peer. Without a peer wrapper only the
// lobby message is sent.
void LobbyClient::ResetP2PSocket(server* s) {
  FreePeerAuth();
  if (jingle) {
    if (p2psocket) {
      transport_.Reset(nullptr);
      jingle->DestroySocket(p2psocket, true);
      p2psocket = nullptr;
      // Set before the message at the end goes out, so that it waits for the old link to close.
      HoldingForLink = true;
      std::lock_guard<std::mutex> hold(CandidateLock);
      LocalCandidates.clear();
    }
    const bool stun = StunAddress.ip() && StunAddress.port();
    const bool relay = RelayAddress.ip() && RelayAddress.port();
    p2psocket = jingle->CreateSocket(2, "VelquistP2P", "VelquistP2P", stun ? &StunAddress : nullptr,
                                     relay ? &RelayAddress : nullptr, 0);
    if (p2psocket) p2psocket->SetLocalCandidatesNotify(this);
    // Also when the creation failed: the transport then gets null and has no socket to use.
    transport_.Reset(p2psocket);
  }
  // An empty candidate announces the fresh socket.
  if (s) SendMessage(s, candidate_message{0, {}});
}

void LobbyClient::ReturnToLobby(bool Notify) {
  CheckMainThread();
  server* s = State >= IN_LOBBY ? ActiveServer() : nullptr;
  if (!s) {
    LogPrintf(0, "LobbyClient could not go to lobby in %s\n", LobbyStateText(State));
    return;
  }
  // From INVITING on there is a set-up or a match to leave. Before that the state stays as it is,
  // but the peer socket is still replaced and the match data cleared.
  const bool leaving = State >= INVITING;
  if (leaving) {
    // Assigned directly, because SetState would drop the lobby connection as well.
    State = IN_LOBBY;
    LogPrintf(0, "LobbyClient going to lobby\n");
  } else {
    LogPrintf(0, "LobbyClient staying in lobby\n");
  }
  // The peer link goes before the lobby hears of it: what was last sent on the link (why the
  // player left) reaches the peer ahead of the lobby's word that the match is over (the lobby's
  // messages wait for the link's close, SendFrame). The withdrawal comes before the fresh
  // socket's announcement: the lobby takes a withdrawal after its own end of the set-up, and
  // before that announcement, for one that crossed the end.
  if (p2psocket && jingle) HoldingForLink = true;
  // An invitation with zero ids is the withdrawal; Notify false leaves the lobby untold.
  if (leaving && Notify) SendMessage(s, invite_message{0, 0, {}});
  ResetP2PSocket(s);
  PeerClientID = 0;
  InviteRoomID = 0;
  MatchID = {};
  GameIDs.clear();
  ConnectingSince = 0;
}

void LobbyClient::ReturnToMatch() {
  CheckMainThread();
  // Only a game has a match to go back to, so IN_MATCH itself and the earlier states are left
  // alone. The peer socket and MatchID are kept.
  if (State <= IN_MATCH || !ActiveServer()) return;
  LogPrintf(0, "LobbyClient switching to IN_MATCH from %s\n", LobbyStateText(State));
  State = IN_MATCH;
}

// --- lobby messages ---

void LobbyClient::ClearLobbyMessages(bool KeepHistory) {
  CheckMainThread();
  // Without KeepHistory the messages are dropped for good, and the history stays as it was.
  if (KeepHistory && !LobbyMessages.empty()) {
    LobbyMessageHistory.insert(LobbyMessageHistory.end(), LobbyMessages.begin(), LobbyMessages.end());
    // The history only grows from what the lobby sends: keep its newest part.
    if (LobbyMessageHistory.size() > LOBBY_MESSAGE_HISTORY_LIMIT)
      LobbyMessageHistory.erase(LobbyMessageHistory.begin(),
                                LobbyMessageHistory.end() - long(LOBBY_MESSAGE_HISTORY_LIMIT));
  }
  LobbyMessages.clear();
}

void LobbyClient::AddLobbyMessage(uint8_t Kind, const char* Text, uint32_t TextLength, uint32_t FromID,
                                  uint32_t ToID, const char* Name, uint32_t NameLength) {
  lobby_message m;
  m.Kind = Kind;
  m.FromID = FromID;
  m.ToID = ToID;
  if (Text) {
    // A length of 0xFFFFFFFF means that the text ends in a zero byte; any other length is taken
    // exactly. The name below follows the same rule, and a null pointer leaves the field empty.
    if (TextLength == 0xFFFFFFFFu)
      m.Text = Text;
    else
      m.Text.assign(Text, TextLength);
  }
  if (Name) {
    if (NameLength == 0xFFFFFFFFu)
      m.Name = Name;
    else
      m.Name.assign(Name, NameLength);
  }
  LogPrintf(0, "LobbyClient message %s %d %u %u \"%s\"\n", m.Name.empty() ? "<none>" : m.Name.c_str(), int(Kind),
            FromID, ToID, m.Text.c_str());
  LobbyMessages.push_back(std::move(m));
}

// --- update ---

bool LobbyClient::UnpackUpdate(const update_notice_message& notice) {
  const bool taken = update_.Announce(notice);
  RefreshUpdateState();
  return taken;
}

bool LobbyClient::StartUpdating() {
  const bool ok = update_.StartUpdating();
  RefreshUpdateState();
  return ok;
}

bool LobbyClient::ClearFailedUpdate() {
  const bool ok = update_.ClearFailedUpdate();
  RefreshUpdateState();
  return ok;
}

bool LobbyClient::AdoptDownloadedUpdate(const std::string& path) {
  const bool ok = update_.AdoptDownloaded(path);
  RefreshUpdateState();
  return ok;
}

// UpdateState and UpdateFullPath are copies of what update_ holds. The operations above refresh
// them whether they worked or not, as a failure may change the state too.
void LobbyClient::RefreshUpdateState() {
  UpdateState = update_.State();
  UpdateFullPath = update_.FullPath();
}

// --- the match's view ---

network::PeerTransport* LobbyClient::Transport() {
  // Catches up when p2psocket has changed. It resets only on a difference, so that repeated calls
  // do not disturb a transport in use.
  if (transport_.socket() != p2psocket) transport_.Reset(p2psocket);
  return p2psocket ? &transport_ : nullptr;
}

bool LobbyClient::ConnectionNames(std::string* us, std::string* them, uint32_t wins[4]) {
  // Until the peer is authenticated its name is not given out, and the output parameters stay
  // untouched.
  if (!p2psocket || p2pauthn_state != AUTHN) return false;
  async_krb5_wrapper* k = krb5();
  if (us) *us = k ? k->ClientUsername() : std::string();
  if (them) *them = PeerClientName;
  if (wins) {
    // Spy wins are missions won plus civilians shot by the other side, sniper wins spies shot plus
    // time-outs; a player the first lobby does not list counts none.
    std::fill(wins, wins + 4, 0u);
    server* s = Servers.empty() ? nullptr : Servers[0].get();
    const uint32_t ids[2] = {ClientID, PeerClientID};
    for (int i = 0; i < 2 && s; ++i)
      if (const client* c = s->FindClient(ids[i])) {
        // wins holds our spy and sniper wins in 0 and 1 and the peer's in 2 and 3. If our Stats[6]
        // is 4, Stats[9] 1, Stats[10] 3 and Stats[13] 0, the first two are 5 and 3.
        wins[2 * i] = c->Stats[6] + c->Stats[9];
        wins[2 * i + 1] = c->Stats[10] + c->Stats[13];
      }
  }
  return true;
}

void LobbyClient::SendConnectionString(server* s, IP2PSocket* socket) {
  if (!s || !socket) return;
  std::string text = std::string(socket->GetConnectionText()) + (socket->IsRelayed() ? " R" : " ") +
                     (socket->IsClosed() ? socket->GetCloseReasonText() : "");
  // A text that is too long is cut to one character below the limit instead of being dropped.
  if (text.size() >= P2P_CONNECTION_STRING_LIMIT) text.resize(P2P_CONNECTION_STRING_LIMIT - 1);
  SendMessage(s, connection_string_message{text});
}

// --- peer-to-peer wrapper callbacks ---

void LobbyClient::OnLocalCandidate(IP2PSocket* socket, const char* name, const char* protocol, const char* address,
                                   uint16_t port, float preference, const char* username, const char* password,
                                   const char* type, const char* network, uint32_t generation) {
  if (socket != p2psocket) return;  // a socket of an earlier set-up
  p2p_candidate c{name ? name : "", protocol ? protocol : "", address ? address : "", port, preference,
                  username ? username : "", password ? password : "", type ? type : "",
                  network ? network : "", generation};
  const std::string text = FormatCandidateText(c);
  // Dropped whole, since a cut candidate would lack its last fields.
  if (text.size() >= CANDIDATE_PRIV_LENGTH_LIMIT) {
    LogPrintf(0, "LobbyClient dropping local candidate of %u characters\n", unsigned(text.size()));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(CandidateLock);
    // A newer generation replaces the older ones: with generations 0, 0 and 1 in the list, a
    // candidate of generation 1 removes both zeros and leaves two of generation 1.
    LocalCandidates.erase(std::remove_if(LocalCandidates.begin(), LocalCandidates.end(),
                                         [&](const local_candidate& l) { return l.Generation < generation; }),
                          LocalCandidates.end());
    LocalCandidates.push_back({generation, text});
  }
  // The full text is kept for the peer; the log gets the copy without the ICE credentials.
  LogPrintf(0, "LobbyClient generated local candidate: %s\n", RedactCandidateText(text).c_str());
}

void LobbyClient::OnP2PStateChanged(IP2PSocket* socket, int NewState, int OldState) {
  // Only logs: a change of the link's state alters nothing in the client here.
  LogPrintf(0, "LobbyClient p2p state changed: %p (%s) %d -> %d\n", static_cast<void*>(socket),
            socket ? socket->GetConnectionText() : "", OldState, NewState);
}

}  // namespace lobby
