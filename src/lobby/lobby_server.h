// The lobby server: one thread, one poll loop over a TCP listener and its connections. Each
// connection has its own frame reader, an output buffer with the client's cap, a message budget,
// and its login (a Kerberos AP-REQ checked against the service keytab); a connection acts only as
// the principal it logged in as, and a fault in its bytes closes that connection alone.
#pragma once

#include <krb5.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lobby/lobby_store.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"

namespace lobby {

struct server_config {
  std::string Bind = "0.0.0.0";
  uint16_t Port = LOBBY_PORT;
  std::string Database = "velquist-lobby.db";
  std::string Keytab = "lobby.keytab";
  std::string Service = "lobby/localhost";
  std::string Realm;  // empty: the domain in upper case
  std::string Domain = "velquist.test";
  std::string CrashdumpURL;
  std::vector<std::string> Rooms = {"Lobby"};
  uint32_t RoomMembers = 100;     // most members of one room
  uint32_t RoomsPerClient = 5;    // most rooms one client is in at once
  uint32_t DropAfterSeconds = 35;   // silence after which a client is dropped
  uint32_t KeepAliveSeconds = 10;   // the server's own keep-alive period
  uint32_t MessageRate = 20;        // messages per second a client may keep up
  uint32_t MessageBurst = 60;       // and at once
  // Before the login: the time a connection has to log in, and how many such connections one
  // address and everybody together may hold (the oldest one makes room for a newcomer).
  uint32_t LoginSeconds = 20;
  uint32_t PendingPerAddress = 32;
  uint32_t PendingTotal = 256;
  // Connections at once, logged in or not; the descriptor limit may lower it.
  uint32_t MaxConnections = 2000;
  uint32_t MaxRooms = 500;  // rooms at once, the permanent ones included
  // Assert reports and connection strings a player may store: a budget per account that refills
  // at ReportRate a minute up to ReportBurst, and the newest ReportsKept asserts of each account.
  uint32_t ReportRate = 6;
  uint32_t ReportBurst = 20;
  uint32_t ReportsKept = 200;
  // The newest client version; older clients get the update notice when one is configured.
  std::array<uint16_t, 4> ClientVersion{0, 0, 0, 0};
  std::string UpdateFile, UpdateHost, UpdatePath, UpdateMD5;
  uint32_t UpdateSize = 0;
  bool LanReplies = true;  // answer LAN queries on the UDP port of the same number
  std::string Name;        // the name LAN replies give; empty: the service principal
};

// One "key = value" setting (the same keys as the command line's --key value). False with a
// reason for an unknown key or a bad value.
bool ApplySetting(server_config& config, const std::string& key, const std::string& value, std::string* error);
// "key = value" lines; '#' starts a comment.
bool LoadConfigFile(const std::string& path, server_config& config, std::string* error);
// The settings with their meaning and value, for --help.
std::string DescribeSettings(const server_config& config);

class lobby_server {
 public:
  explicit lobby_server(server_config config);
  ~lobby_server();
  lobby_server(const lobby_server&) = delete;
  lobby_server& operator=(const lobby_server&) = delete;

  bool Start(std::string* error);
  // One pass of the loop, waiting at most timeout_ms for an event.
  void RunOnce(int timeout_ms);
  void Run(const volatile int* stop);
  uint16_t Port() const { return port_; }

 private:
  struct room {
    uint32_t ID = 0;
    std::string Name, Creator, Description;
    std::vector<uint32_t> Members;
    bool Persistent = false;
  };
  struct connection {
    int Fd = -1;
    uint32_t IP = 0;  // host order
    uint16_t RemotePort = 0;
    std::vector<uint8_t> In, Out;
    size_t OutSent = 0;
    bool Closing = false;  // close once the output is sent
    bool Dead = false;
    // A failed send drops the connection only at the end of the loop's pass: dropping it at
    // once would tell its peer and its rooms from inside whatever was sending, mid-iteration.
    const char* DropReason = nullptr;
    krb5_auth_context Auth = nullptr;
    player_record Player;  // ID 0 until logged in
    std::string Principal;
    bool Joined = false;
    int64_t Accepted = 0, LastReceive = 0, LastSend = 0;
    uint64_t Serial = 0;  // accept order: the oldest without a login gives way first
    // The lists a new player gets may exceed the output cap by their own size, once.
    int64_t ListAllowance = 0;
    bool ReportsRefused = false;  // logged once a connection
    double Budget = 0;
    int64_t BudgetTime = 0;
    // The invitation or match this player is in: both sides name each other in PeerID and
    // hold the same cookie; Inviter marks the side whose invitation it is.
    uint32_t PeerID = 0;
    bool Inviter = false;
    uint32_t Cookie = 0;
    bool Matched = false;  // play sent, MatchID set
    bool InMatch = false;  // the peers reported their authenticated connection
    id16 MatchID{};
    uint32_t MatchStart = 0;
    // The newest generation of this player's connection candidates, opened; they reach the peer
    // once there is a match, each sealed for the peer's own session.
    uint32_t CandidateGeneration = 0;
    std::vector<std::string> Candidates;
  };
  struct game {
    id16 MatchID{};
    uint16_t PlayID = 0;
    uint32_t Started = 0;
    std::string Spy, Sniper;  // principals
    uint32_t SpyID = 0, SniperID = 0;
    bool JournalFromSpy = false, JournalFromSniper = false;
    // The outcome each side's journal reports; a result counts only when both agree.
    uint32_t SpyOutcome = 0, SniperOutcome = 0;
    bool Over = false;
  };

  struct bucket {
    double Tokens = 0;
    int64_t Time = 0;
  };
  // Takes one token from b, refilled at `per_second` up to `burst`; false when none is left.
  static bool Take(bucket& b, double per_second, double burst, int64_t now);

  void Accept();
  // Makes room for a connection from ip that is not logged in yet.
  void LimitPending(uint32_t ip);
  void ReadFrom(connection& c);
  void Flush(connection& c);
  void Drop(connection& c, const char* why);
  void Handle(connection& c, const std::vector<uint8_t>& payload);
  template <typename T>
  void Send(connection& c, const T& message);
  template <typename T>
  void SendToAll(const T& message, uint32_t except_id);
  void SendEncoded(connection& c, const std::vector<uint8_t>& bytes);
  connection* ByID(uint32_t id);
  connection* ByPrincipal(const std::string& principal);
  // Whether c's account may store one more report now.
  bool TakeReport(connection& c);

  void OnLogin(connection& c, const std::vector<uint8_t>& payload);
  void OnJoin(connection& c, const join_request_message& m);
  void OnChat(connection& c, const chat_message& m);
  void OnJoinRoom(connection& c, const join_room_message& m);
  void OnCreateRoom(connection& c, const create_room_message& m);
  void OnLeaveRoom(connection& c, uint32_t room_id);
  void OnSetIdle(connection& c, const set_idle_message& m);
  void OnAway(connection& c, const std::string& text);
  bool CanEnter(connection& c, uint32_t room_id);
  bool EnterRoom(connection& c, uint32_t room_id);
  void LeaveRoom(connection& c, uint32_t room_id);
  void SendLists(connection& c);
  void Whisper(connection& c, const std::string& text);

  void OnInvite(connection& c, const invite_message& m);
  void OnInviteAnswer(connection& c, const invite_answer_message& m);
  void OnCandidate(connection& c, const candidate_message& m);
  void OnConnectionString(connection& c, const connection_string_message& m);
  void OnInMatch(connection& c, const in_match_message& m);
  void OnGameIDRequest(connection& c, const game_id_request_message& m);
  void OnGameIDConfirmation(connection& c, const game_id_confirmation_message& m);
  void OnJournal(connection& c, const journal_message& m);
  // The other side of c's invitation or match, when it names c too.
  connection* PeerOf(connection& c);
  // Ends c's invitation or match: the peer is told with an invitation of id 0.
  void EndInvitation(connection& c, const char* why);
  void ForwardCandidate(connection& to, uint32_t generation, const std::string& text);
  void SetPlayerState(connection& c, uint32_t state, uint32_t other_id);
  void AddToStats(connection& c, size_t index, uint32_t amount);
  void PushStats(connection& c);
  void EndGame(const id16& game_id, game& g);
  // A refused act of a logged-in client: logged, the message dropped.
  void Refuse(connection& c, const char* what);
  void OnLanQuery();
  void Tick();

  server_config config_;
  lobby_store store_;
  std::unique_ptr<async_krb5_wrapper> krb5_;
  krb5_keytab keytab_ = nullptr;
  krb5_principal service_ = nullptr;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::map<int, std::unique_ptr<connection>> connections_;
  std::map<uint32_t, room> rooms_;
  std::map<id16, game> games_;
  int lan_ = -1;
  uint32_t next_room_id_ = 1;
  size_t max_connections_ = 0;
  int64_t accept_paused_until_ = 0;
  uint64_t next_serial_ = 1;  // out of descriptors: the listener rests till then
  std::map<std::string, bucket> report_budgets_;  // by account
  std::map<uint32_t, bucket> lan_budgets_;         // by sender address
};

// Log line with a UTC time stamp, to standard error.
void ServerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lobby
