// The lobby client: the one object through which the game talks to the online lobby.
//
// The network layer makes it once at start-up and keeps it in `lobby::client`; the frame calls Tick
// once per frame on the main thread, and the lobby screens, chat and menus call the operations
// below and read the public fields. The client never calls into game code: it reports what
// happened through its fields (State, the server records' lists, the change flags, the
// lobby-message queue).
//
// One Tick finds lobby servers (the master lobby by host name, redirections, and lobbies announced
// on the local network), keeps one TCP connection per candidate lobby, logs in to each with
// Kerberos 5, joins the lobby the player chose, keeps it alive and drops lobbies that close or fall
// silent; it hands each incoming message to the handler the client's State allows. From the lobby
// on, it brokers the match: invitation, play, the peer socket's candidates sealed through the
// lobby, and the mutual user-to-user authentication of the two players over the peer socket.
//
// What comes from outside is checked before it is used:
// - every lobby message is decoded whole (lobby_protocol.h) and applied only when all of it is
//   valid; a list that does not decode sends the client back to CHOOSING, changing nothing;
// - the lobby must prove itself in the login reply (AP-REP) before anything of the reply is kept;
// - the peer must present a user-to-user ticket whose client principal, realm included, is the
//   player the lobby named; a forged or mismatched ticket, an unreadable sealed version or an
//   oversize authentication message ends the set-up;
// - the in-match confirmation counts only for the authenticated match it names;
// - a lobby announced on the local network is only listed: its name becomes a Kerberos service
//   name, and the client logs in to it, only after the player chose it;
// - a redirection's name resolution is tied to its record by id, so a record dropped meanwhile
//   never receives the result.
// Candidate texts carry the peer socket's ICE credentials: their user name and password never
// reach a log line.
#pragma once

#include <krb5.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "match/peer_link.h"
#include "online/framing.h"
#include "online/lobby_protocol.h"
#include "online/lobby_settings.h"
#include "online/netrt/netrt.h"
#include "online/p2p_peer_transport.h"
#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"
#include "online/update_download.h"

class async_krb5_wrapper;

namespace lobby {

enum lobby_state : int {
  WAITING = 0,
  DISCONNECTED = 1,
  LOGIN_FAILED = 2,
  CHOOSING = 3,
  CONNECTED = 4,
  IN_LOBBY = 5,
  INVITING = 6,
  INVITED = 7,
  CONNECTING_MATCH = 8,
  IN_MATCH = 9,
  IN_GAME = 10,
  NUM_LOBBY_STATES = 11,
};
const char* LobbyStateText(int state);

// Peer authentication.
enum p2pauthn_state_t : uint32_t {
  WAITING_AUTHN = 0,
  AUTHN = 2,
  CLIENT_SEND_AP_REQ = 3,
  CLIENT_WAIT_AP_REP = 4,
  SERVER_WAIT_AP_REQ = 5,
};

// Chat command ids that carry ids (the rest pass neither).
constexpr uint32_t CHAT_COMMAND_ID_SAY = 1;
constexpr uint32_t CHAT_COMMAND_ID_EMOTE = 2;
constexpr uint32_t CHAT_COMMAND_ID_WHISPER = 3;

constexpr uint32_t LOBBY_SILENCE_TIMEOUT_MS = 60000;
constexpr uint32_t LOBBY_KEEP_ALIVE_MS = 20000;
constexpr uint32_t LOBBY_QUERY_INTERVAL_MS = 3000;
constexpr uint32_t PEER_AUTH_MESSAGE_LIMIT = 2048;
// Bounds on what the network can make the client keep.
constexpr size_t LAN_OFFER_LIMIT = 64;
constexpr size_t LOBBY_MESSAGE_HISTORY_LIMIT = 1000;

// -1, 0 or 1 as version a is older than, equal to or newer than version b, part by part.
int CompareVersions(uint16_t a0, uint16_t a1, uint16_t a2, uint16_t a3, uint16_t b0, uint16_t b1, uint16_t b2,
                    uint16_t b3);

// Whether a lobby in `state` takes a message of `type` from the joined lobby (CHOOSING: from any
// logged-in lobby). Others are logged and dropped.
bool AcceptsMessage(lobby_state state, uint32_t type);

// The next server record id: one counter for the process, so ids are never reused.
uint32_t NextServerID();

// A candidate text with its user name and password blanked out, for log lines.
std::string RedactCandidateText(const std::string& text);

struct available_server {
  std::string Label;  // "Master <name>" or "Local <name>"
  std::string Name;
  bool IsMaster = false;
  uint32_t ServerID = 0;
};

class LobbyClient;

// The lobby client of the game; null before the network starts and after it stops.
extern LobbyClient* client;

class LobbyClient : public talk_base::MessageHandler,
                    public IP2PLocalCandidatesNotify,
                    public talk_base::has_slots {
 public:
  // A player on a lobby server.
  struct client {
    client() { Reset(); }
    void Reset();
    uint32_t ID;
    uint32_t Flags;  // bit 0: in a room (state 0), available
    std::string Username;
    uint32_t State;  // 0 in a room, 1 away, 2 inviting, 3 playing, 4 exiting
    uint32_t PreviousState;
    double StateTime;  // GetTimeSeconds of the last state change
    uint32_t PlayingID;
    std::string PlayingName;
    uint32_t Stats[NUM_PLAYER_STATS];
    uint64_t LoginTimestamp;
    uint64_t AwayTimestamp;
    uint64_t IdleTimestamp;
    std::string AwayText;
    char RowText[128];  // the players list's text of this row (front end)
  };

  struct recent_leaver {
    uint32_t ID = 0;
    double Time = 0;
  };

  struct room {
    uint32_t RoomID = 0;
    std::string Name;
    std::string Creator;
    std::string Description;
    std::vector<uint32_t> ClientIDs;
    std::vector<recent_leaver> RecentLeavers;
  };

  // Asks the framing adapter, on the worker thread, to read again: once its buffer was full it
  // stops reading until told, and the main thread has just made room.
  struct read_nudge : talk_base::MessageHandler {
    // Every frame read posts one, so more may be queued behind the one being delivered: they must
    // be stopped while this is still a nudge, not once it has become a bare handler.
    ~read_nudge() override { StopMessages(); }
    talk_base::AsyncSocket* raw = nullptr;
    void OnMessage(talk_base::Message*) override {
      if (raw) raw->SignalReadEvent(raw);
    }
  };

  // One lobby connection.
  struct server {
    enum server_state : uint32_t { REDIRECTED = 0, CONNECTING = 1, LOGGING_IN = 2, ACTIVE = 3 };

    server();
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    client* FindClient(uint32_t ID);
    client* FindClientByName(const std::string& Username);
    room* FindRoom(uint32_t RoomID);

    bool IsMaster = false;
    std::string Name;  // the Kerberos service name, also shown
    uint32_t ID = 0;
    uint32_t State = CONNECTING;
    uint64_t ServerTime = 0;
    int32_t TimeDelta = 0;
    std::vector<client> Clients;
    uint32_t ClientID = 0;
    std::vector<room> Rooms;
    uint32_t RoomMemberLimit = 0;
    uint32_t RoomsPerClientLimit = 0;
    talk_base::SocketAddress Address;
    std::unique_ptr<talk_base::AsyncSocket> socket;
    BufferedPacketizedAsyncSocketAdapter adapter{nullptr};
    std::unique_ptr<read_nudge> nudge;
    krb5_auth_context auth_con = nullptr;
    krb5_context krb5_ctx = nullptr;  // the context auth_con belongs to
    id16 SessionID{};
    std::string CrashdumpURL;
    talk_base::SocketAddress RedirectAddress;
    std::string RedirectName;
    // Once the lobby has left a sealed message out of its sequence, what it seals is taken in
    // rising order from here on (the context's own count stays behind at the gap).
    bool SealedGap = false;
    uint32_t NextSealedSeq = 0;
  };

  // A lobby announced on the local network, waiting for the player to choose it.
  struct lan_offer {
    uint32_t ID = 0;
    std::string Name;
    uint32_t IP = 0;
    uint16_t Port = 0;
  };

  struct pending_server {
    std::string Name;
    uint32_t IP = 0;
    uint16_t Port = 0;
  };

  struct local_candidate {
    uint32_t Generation = 0;
    std::string Text;
  };

  struct game_id_entry {
    id16 GameID{};
    uint8_t WeAreSpy = 0;
  };

  // krb5 null: the game's wrapper (async_krb5_wrapper::Get()). Tests that play two users in one
  // process give each client its own wrapper.
  LobbyClient(uint16_t VersionMajor, uint16_t VersionMinor, uint16_t VersionBuild, uint16_t VersionRevision,
              bool AcceptOlderPeers, talk_base::Thread* main_thread, talk_base::Thread* worker_thread,
              talk_base::Thread* dns_thread, IP2PJingleWrapper* jingle, const char* master_lobby_host_,
              uint16_t master_lobby_port_, const char* master_lobby_service_name_, bool LanDiscovery,
              async_krb5_wrapper* krb5 = nullptr);
  ~LobbyClient() override;
  LobbyClient(const LobbyClient&) = delete;
  LobbyClient& operator=(const LobbyClient&) = delete;

  // --- the frame's work ---
  void Tick();
  // One frame from the joined lobby, handled by the table of `state` (the state in which this
  // Tick's reading began); false when reading must stop for this Tick.
  bool HandleFrame(server* s, lobby_state state, std::span<const uint8_t> frame);
  // Tick's peer step: the connection-changed note and the next step of the peer authentication.
  void TickPeer(bool* connection_changed);
  // Tick's bound on the match set-up (CONNECTING_MATCH): given up when its link closed, or did not
  // come up within the peer socket's time-out, or was not confirmed as long again after it came up.
  void TickMatchConnection(uint32_t now);

  // --- servers ---
  server* FindServer(uint32_t ServerID);
  server* FindServerByAddress(uint32_t IP, uint16_t Port);
  bool IsMaskedAddress(uint32_t IP, uint16_t Port);
  uint32_t GetRoomMemberLimit();
  uint32_t GetRoomsPerClientLimit();
  bool GetSessionID(uint8_t SessionID[16]);
  bool GetMatchID(uint8_t MatchID[16]);
  // Logged-in lobbies, then lobbies announced on the local network that are not chosen yet.
  void GetAvailableServers(std::vector<available_server>& out);
  // The player picked a lobby of that list (CHOOSING): one announced on the local network is
  // logged in to now; the record it gets keeps the ServerID, and its rooms follow the login.
  void PickServer(uint32_t ServerID);
  void ChooseServer(uint32_t ServerID, uint32_t RoomID);

  // --- rooms and chat ---
  void CreateRoom(const char* Name, uint32_t NameLength, const char* Description, uint32_t DescriptionLength);
  void JoinRoom(uint32_t RoomID, uint32_t ReplaceRoomID);
  void LeaveRoom(uint32_t RoomID);
  void SendChat(uint32_t Kind, uint32_t TargetID, uint32_t ExtraID, const char* Text);
  void SendAssert(const char* Text);
  void SetIdle(bool Idle);

  // --- matches ---
  // In IN_LOBBY invites the player; in INVITED accepts the invitation received.
  bool Invite(uint32_t PeerClientID, uint32_t InviteRoomID);
  void ReturnToLobby(bool Notify);
  void ReturnToMatch();
  bool GetGameID(uint16_t PlayID, uint8_t GameID[16], uint8_t* Flag, bool Request);
  bool ConfirmGameID(uint16_t PlayID, const uint8_t GameID[16]);
  void SendJournal(const uint8_t GameID[16], const void* Journal, uint32_t Length, const char Name[24]);

  // --- state ---
  void SetState(lobby_state NewState);
  void Reset();
  void SetStateDisconnected();
  void SetStateChoosing();
  void ResetP2PSocket(server* s);

  // --- lobby messages ---
  void ClearLobbyMessages(bool KeepHistory);
  void AddLobbyMessage(uint8_t Kind, const char* Text, uint32_t TextLength, uint32_t FromID, uint32_t ToID,
                       const char* Name, uint32_t NameLength);

  // --- lists ---
  const char* GetPlayerStateText(const client* c);
  // Apply a whole decoded list message to the record; false when it does not decode (nothing is
  // changed then).
  bool HandlePlayerListPackets(server* s, uint32_t Type, std::span<const uint8_t> payload);
  bool HandleRoomListPackets(server* s, uint32_t Type, std::span<const uint8_t> payload);
  // Disconnect (may be null) is set when a message asks a client not yet in the lobby to leave.
  bool HandleLobbyMessage(std::span<const uint8_t> payload, bool* Disconnect);

  // --- update (message 22) ---
  // Takes an announcement into the download; the front end reads UpdateState and the download.
  bool UnpackUpdate(const update_notice_message& notice);
  bool StartUpdating();
  bool ClearFailedUpdate();
  // An update downloaded in an earlier run: ready only when it still checks out.
  bool AdoptDownloadedUpdate(const std::string& path);
  UpdateDownload& Update() { return update_; }
  // Keeps UpdateState in step with the download; Tick calls it.
  void RefreshUpdateState();

  void SendConnectionString(server* s, IP2PSocket* socket);

  // --- peer-to-peer wrapper callbacks ---
  void OnLocalCandidate(IP2PSocket* socket, const char* name, const char* protocol, const char* address, uint16_t port,
                        float preference, const char* username, const char* password, const char* type,
                        const char* network, uint32_t generation) override;
  void OnP2PStateChanged(IP2PSocket* socket, int NewState, int OldState) override;

  // --- thread messages: 0 resolve (dns thread), 1 resolved (main thread) ---
  void OnMessage(talk_base::Message* msg) override;

  // The peer socket as the match's transport (null without a socket).
  network::PeerTransport* Transport();
  // Our name and the peer's, and the wins of each as spy and as sniper.
  bool ConnectionNames(std::string* us, std::string* them, uint32_t wins[4]);

  // --- fields (public: the game reads them) ---
  talk_base::Thread* main_thread;
  talk_base::Thread* worker_thread;
  talk_base::Thread* dns_thread;
  talk_base::SocketAddress MasterAddress;
  std::string master_lobby_service_name_;
  talk_base::SocketAddress StunAddress;
  talk_base::SocketAddress RelayAddress;
  bool LanDiscovery;
  IP2PJingleWrapper* jingle;
  IP2PSocket* p2psocket = nullptr;
  krb5_auth_context p2pauth_con = nullptr;
  uint32_t p2pauthn_state = WAITING_AUTHN;
  std::mutex CandidateLock;
  std::vector<local_candidate> LocalCandidates;
  uint16_t LanPort = LOBBY_PORT;
  uint32_t LanQueryAddress = 0xFFFFFFFFu;  // where the query goes: the broadcast address
  talk_base::AsyncSocket* udp_socket = nullptr;
  uint32_t LastQueryTime = 0;
  uint32_t QueryInterval = LOBBY_QUERY_INTERVAL_MS;
  std::vector<std::unique_ptr<server>> Servers;
  lobby_state State = WAITING;
  int32_t LoginError = 0;
  uint32_t ConnectedServerID = 0;
  uint32_t JoinServerID = 0;
  bool PlayersChanged = false;
  uint32_t ClientID = 0;
  std::vector<uint32_t> ClientRoomIDs;
  std::map<uint32_t, std::string> AllClientUsernames;
  bool RoomsChanged = false;
  uint32_t DefaultRoomID = 0;
  bool JoinRoomPending = false;
  id16 MatchID{};
  std::map<uint16_t, game_id_entry> GameIDs;
  uint32_t InviteCookie = 0;
  uint32_t PeerClientID = 0;
  uint32_t InviteRoomID = 0;
  std::string PeerClientName;
  // The match set-up that ended last told its player why (a notice of kind 1, "Problem connecting
  // to %s." or the version mismatch): the screens that waited on it need not say again that it
  // failed. Cleared when the next set-up begins.
  bool SetUpEndTold = false;
  std::vector<lobby_message> LobbyMessages;
  std::vector<lobby_message> LobbyMessageHistory;
  std::array<uint16_t, 4> Version{};
  bool AcceptOlderPeers;
  update_state UpdateState = NOT_UPDATING;
  std::string UpdateFullPath;
  bool HaveCrashdumpURL = false;
  std::string CrashdumpURL;  // at most 255 characters
  std::mutex PendingServersLock;
  std::vector<pending_server> PendingServers;
  std::vector<talk_base::SocketAddress> MaskedAddresses;
  std::vector<lan_offer> LanOffers;  // announced lobbies, not chosen yet

 private:
  struct dns_job;
  enum dns_target { DNS_MASTER, DNS_STUN, DNS_RELAY, DNS_REDIRECT };

  async_krb5_wrapper* krb5() const;
  bool CheckMainThread() const;
  server* ActiveServer();  // exactly one record, ACTIVE
  server* StartServerConnection(bool master, const std::string& name, uint32_t IP, uint16_t Port, uint32_t ID = 0);
  void DeleteServer(size_t index);
  void DeleteAllServers();
  void PostResolve(const std::string& host, uint16_t port, dns_target target, uint32_t server_id);
  void OnResolved(dns_job& job);

  // Encodes and queues one message to the lobby; false when it does not fit or cannot go.
  template <typename T>
  bool SendMessage(server* s, const T& message) {
    std::vector<uint8_t> bytes;
    if (!s || !Encode(message, bytes)) return EncodeFailed(T::TYPE);
    return SendFrame(s, T::TYPE, std::move(bytes));
  }
  bool EncodeFailed(uint32_t type);
  // One encoded message to the lobby, held back while the peer link that went last is closing.
  bool SendFrame(server* s, uint32_t type, std::vector<uint8_t> bytes);
  // Sends what was held once the wrapper has no close under way (Tick).
  void ReleaseHeldFrames();

  // Socket events (worker thread).
  void OnConnectEvent(talk_base::AsyncSocket* socket);
  void OnCloseEvent(talk_base::AsyncSocket* socket, int error);
  void OnUdpReadEvent(talk_base::AsyncSocket* socket);

  // Tick's steps.
  void TickPendingServers();
  // False when the loop must end (the client was reset).
  bool TickServer(size_t* index, uint32_t now, int* NumActive);
  bool SendLogin(server* s);
  // False when the loop must end.
  bool ReadLoginReply(size_t* index);
  void FollowRedirect(size_t* index);
  void TickChoosing();
  void TickDispatch(bool connection_changed);
  void FlushLocalCandidates();
  void Discover(uint32_t now);
  // Takes one whole frame into frame_ (its length, 0 when none) and lets the adapter read on.
  uint32_t ReadFrame(server* s);

  // Match set-up.
  bool HandleInvitation(server* s, lobby_state state, std::span<const uint8_t> frame);
  bool HandlePlay(server* s, lobby_state state, std::span<const uint8_t> frame);
  // Opens a candidate whatever the state, so that the session's sequence stays in step; uses it
  // only where the state takes it. False when reading must stop for this Tick.
  bool HandleRemoteCandidate(server* s, lobby_state state, std::span<const uint8_t> frame);
  // Opens a text the lobby sealed with the session; false (logged) when it does not open.
  bool OpenFromLobby(server* s, const byte_string& sealed, std::string* text);
  // Whether the text, sealed for the lobby, surely fits a candidate message: one that could not be
  // sent must not be sealed at all, or the lobby's sequence would part from ours.
  bool SealedCandidateFits(server* s, const std::string& text);
  void HandleInMatch(std::span<const uint8_t> frame);
  void HandleGameID(server* s, std::span<const uint8_t> frame);
  // Outside IN_GAME only noted: its game is left already.
  void HandleGameOver(lobby_state state, std::span<const uint8_t> frame);
  bool StartUserToUser(const byte_string& ticket);
  void PeerSendApReq();
  void PeerReadApRep();
  void PeerReadApReq();
  bool ReadPeerMessage(std::vector<uint8_t>& out);
  bool SealVersion(krb5_auth_context ac, byte_string& out);
  bool OpenVersion(krb5_auth_context ac, const byte_string& sealed, std::array<uint16_t, 4>& version);
  // Tells the player why the set-up ends: a notice of kind 1 of `format` with the peer's name.
  void SayWhySetUpEnds(const char* format);
  void GiveUp();
  void ReportMatch();
  void FreePeerAuth();

  async_krb5_wrapper* krb5_;
  std::vector<uint8_t> frame_;  // one received frame (main thread)
  uint32_t reset_count_ = 0;    // counts SetState calls, so a loop notices its records are gone
  // A peer link let go lingers until the peer has its last reliable messages (why the player
  // left), off the main thread; until then the lobby hears nothing more from this client but its
  // keep-alives, so that the lobby's word that the match is over never overtakes them.
  struct held_frame {
    uint32_t ServerID;
    std::vector<uint8_t> Bytes;
  };
  // When the match set-up began, or when its link came up (CONNECTING_MATCH); 0 otherwise.
  uint32_t ConnectingSince = 0;
  bool ConnectingLinkUp = false;
  bool HoldingForLink = false;
  std::vector<held_frame> HeldFrames;
  UpdateDownload update_;
  online::P2PPeerTransport transport_;
  std::string master_host_;
  uint16_t master_port_ = 0;
};

// Once the lobby has named a crash-dump address, asks the crash handler's helper to upload the
// dumps waiting on this machine with the log; clears HaveCrashdumpURL. The upload is the crash
// handler's unless a test puts its own here.
void StartPendingCrashUploads(LobbyClient& c);
extern bool (*RequestCrashUpload)(const char* url, const char* log_file);

// The match's view of the lobby client (its state, peer socket and the peer's authentication).
class LobbyClientConnection final : public network::LobbyConnection {
 public:
  explicit LobbyClientConnection(LobbyClient* c) : c_(c) {}
  int State() override { return c_->State; }
  network::PeerTransport* Socket() override { return c_->Transport(); }
  bool PeerAuthenticated() override { return c_->p2pauthn_state == AUTHN; }
  // The client's frame, then the crash uploads a newly announced address allows.
  void Tick() override;
  uint32_t ClientID() override { return c_->ClientID; }
  uint32_t PeerClientID() override { return c_->PeerClientID; }
  bool ConnectionNames(std::string* us, std::string* them, uint32_t wins[4]) override {
    return c_->ConnectionNames(us, them, wins);
  }
  bool Rooms(std::vector<uint32_t>* rooms, uint32_t* current) override {
    if (c_->Servers.size() != 1 || c_->Servers[0]->State != LobbyClient::server::ACTIVE) return false;
    *rooms = c_->ClientRoomIDs;
    *current = c_->DefaultRoomID;
    return true;
  }
  void SetCurrentRoom(uint32_t room) override { c_->DefaultRoomID = room; }

 private:
  LobbyClient* c_;
};

}  // namespace lobby
