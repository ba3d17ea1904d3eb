// The lobby server: one thread, one poll loop over a TCP listener and its connections. Each
// connection has its own frame reader, an output buffer with the client's cap, a message budget,
// and its login (a Kerberos AP-REQ checked against the service keytab); a connection acts only as
// the principal it logged in as, and a fault in its bytes closes that connection alone.
//
// A logged-in player gets the player and room lists at once, for the room chooser, and every
// change after them; the join puts him in a room (a new permanent one when the others are full)
// and sends the welcome and both lists again, whole. The player list holds the players who have
// joined: the others learn of him at his join, and he is not on his own list before it either.
// A leaver's id rests a while before a newcomer gets it.
//
// Replays: the identity of every accepted authenticator is kept in the database for as long as
// the clock skew could let it pass again. A clean stop leaves one token in the database and in a
// file beside it, and the next start takes both away: unless they match, the records cannot be
// shown complete (killed, deleted, an older copy put back, the write-ahead log lost), and
// authenticators dated before the start are refused until they would have expired anyway; logins
// open a second after the start, so that an honest client's clock, a second behind at most by the
// library's own rounding, dates its authenticator after it. When the records are found missing
// outright (the newest login has none), authenticators dated before the lost ones could have
// expired are refused as well.
//
// The database: nothing is told to a player as done before it is stored. A write that finds the
// database held by another program waits, in order behind the writes before it, and is made again
// every few moments until the database takes it; what follows from it (a game id, a game's end, a
// result) goes out only then, and the loop serves everybody meanwhile. A login, which must be
// stored before it is answered, goes ahead of the writes that wait, and is refused with the answer
// the game shows as "wait and try again" while the database is held. The writes that wait are
// appended to a spool file beside the database (its name and "-spool"), synced once a pass of the
// loop; a server killed meanwhile stores them at its next start, before it serves, in order and
// once each, when the spool names this database (another's stops the start, and one that cannot be
// read whole is stored up to the damage and kept aside whole); an older server's, which names none,
// is stored by the first start after the upgrade of the database it kept that gets that far. The
// server before this one numbered its spool again from 1 after a clean stop, below the database's
// mark: its spool is stored whole when all its numbers lie below the mark, and where the mark lies
// among them, of the writes up to the mark those the database can tell stored or not (games,
// matches, journals, confirmations, ends) are stored when they are not, and the rest (statistics,
// reports, connection strings) are kept aside, not stored, for a person to look at. Each
// write is spooled with a number past every one the database has stored, whatever the spool held at
// the start. Once the database lets them in, they are stored in transactions of many, each with the
// number of its last spooled write (those up to it are stored), for a slice of each pass, so that a
// long queue drains while everybody is served; a write that fails for good fails alone, and each
// one's answer goes out once its transaction is stored. The spool is cut once no write waits. The
// writes that wait are bounded in total: while they hold WaitingBytes, players' requests that would
// write more are turned away with the answer the game knows for each (an invitation declined, a new
// game left waiting), and only what follows from a match or game already on is taken, which its
// players were promised.
//
// One server per database: a start takes the lock of a file beside it (its name and "-lock")
// before it changes anything, and a second start on that database refuses, naming the process
// that holds it as the system lists it. A
// start checks what it can (the keytab, the lock, the port and address, the spool's database)
// before it makes a folder or a database, brings one up to date or takes the clean stop: a start
// that fails leaves the data as it found it.
//
// Games: the database is the record. A game id is issued once both sides have reported their
// match, and only so many a minute for one match (GameRate, GameBurst); a request beyond them
// waits for the budget. A game whose row cannot be stored for another reason than a busy database
// ends its match for both sides, who would otherwise wait for its id for ever. The game counts
// only when it was played as the game sets a round up: the spy's machine asked for its id and
// confirmed its start, the sniper's never asked; its roles are those. Every journal of a game the
// server made is kept, whatever became of its match, and of each account's journals the newest
// keep their bodies within JournalBytes (the oldest give them up first); the second journal
// settles a played game (a result only when both agree). A played game whose other side sent none
// within SettleAfterSeconds of the game's end is settled on the one journal, and the silent side
// recorded as having abandoned it, when the silent side had confirmed the game or left the match
// first once a round's play could have passed; never when the author of that journal left the
// match while the other side stayed, as the silent side's round may still have been on. A game
// that one journal can never settle is settled for nobody once its match is over. One pair of
// players, and one account whoever its partners, has only so many games counted (PairGame...,
// AccountGame...); the games beyond are settled counting for nobody.
//
// Budgets per account: logins (the rest refused as an account already logged in), invitations
// per inviter and per inviter and invited player, reports. A login of an account that is on
// takes the place of a connection that has been silent for longer than a live game ever is.
//
// Connections closed or refused before a login are logged one a minute per address in full; the
// rest of that minute is summed up in one line. Messages of logged-in players that are refused
// likewise, per account.
#pragma once

#include <krb5.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lobby/lobby_store.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"

namespace lobby {

// The longest an idle game is silent: it sends a keep-alive after 20 s of its own silence, and a
// busy machine or link may delay that by seconds.
constexpr uint32_t HONEST_SILENCE_SECONDS = 25;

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
  uint32_t DropAfterSeconds = 35;   // silence after which a client is dropped (above HONEST_SILENCE_SECONDS)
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
  // Invitations: a budget for each inviting account that refills at InviteRate a minute up to
  // InviteBurst, and one for each inviter and invited player together (PairInvite...), so that
  // nobody spends the invitations that others may send a player.
  uint32_t InviteRate = 6;
  uint32_t InviteBurst = 6;
  uint32_t PairInviteRate = 2;
  uint32_t PairInviteBurst = 5;
  // Logins of one account: a budget that refills at LoginRate a minute up to LoginBurst.
  uint32_t LoginRate = 6;
  uint32_t LoginBurst = 5;
  // Seconds after a game's end that the server waits for the other side's journal before it
  // settles the game on the one it has.
  uint32_t SettleAfterSeconds = 300;
  // The least a round's play takes: a game whose silent sniper never confirmed it settles on the
  // spy's journal only when that journal came this long after the game's id.
  uint32_t RoundSeconds = 20;
  // Games one pair of players may have counted: a budget that refills at PairGameRate a minute up
  // to PairGameBurst (set-up and play of a real round take half a minute and more).
  uint32_t PairGameRate = 2;
  uint32_t PairGameBurst = 5;
  // The same for the games one account may have counted, whoever its partners.
  uint32_t AccountGameRate = 2;
  uint32_t AccountGameBurst = 5;
  // New games one match may make, whichever side asks: a budget that refills at GameRate a minute
  // up to GameBurst (each round's set-up asks for one, also one left early); a request beyond it
  // waits.
  uint32_t GameRate = 4;
  uint32_t GameBurst = 8;
  // Journal bytes one account may store; the oldest journals give their bodies up for newer ones.
  uint64_t JournalBytes = uint64_t(64) << 20;
  // Bytes (as the spool keeps them) of the writes that wait for the database beyond which players'
  // requests are turned away: new matches are declined, new games wait, and reports, connection
  // strings and journals other than each side's first of a game on here are not stored.
  uint64_t WaitingBytes = uint64_t(8) << 20;
  // The newest client version; older clients get the update notice when one is configured.
  std::array<uint16_t, 4> ClientVersion{0, 0, 0, 0};
  std::string UpdateFile, UpdateHost, UpdatePath, UpdateMD5;
  uint32_t UpdateSize = 0;
  bool LanReplies = true;  // answer LAN queries on the UDP port of the same number
  // The data folder, made (0700) by the start once its keytab is found; empty: none to make.
  std::string DataFolder;
  std::string Name;        // the name LAN replies give; empty: the service principal
};

// One "key = value" setting (the same keys as the command line's --key value). False with a
// reason for an unknown key or a bad value.
bool ApplySetting(server_config& config, const std::string& key, const std::string& value, std::string* error);
// "key = value" lines; '#' starts a comment.
bool LoadConfigFile(const std::string& path, server_config& config, std::string* error);
// Whether the settings, each good on its own, can work together; false with the reason.
bool CheckSettings(const server_config& config, std::string* error);
// The settings with their meaning and value, for --help.
std::string DescribeSettings(const server_config& config);

// A write the database must take, as the server's queue keeps it and its spool holds it.
enum class write_kind : uint8_t {
  stats = 1,
  match,
  match_end,
  connection_string,
  game,
  game_ask,
  game_confirm,
  game_end,
  assert_report,
  journal,
};
struct write_record {
  write_kind Kind = write_kind::stats;
  uint32_t Now = 0;
  // A game's play id, the reports an account keeps, a journal sender's client id, or (the end of a
  // match) 1 when the account left it while the other side stayed.
  uint32_t Number = 0;
  id16 Game{}, Match{};
  // The account (a game's spy, a match's inviter); a match's other side or a game's sniper.
  std::string Principal{}, Other{};
  std::string Text{};  // a report or a connection string
  player_stats Gain{};
  journal_message Journal{};
};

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
    bool Noted = false;  // its refusal is in the log or in its address's tally: its close is not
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
    // A game id this side asked for before the other side reported the match, or beyond its
    // account's budget of new games: issued once both have, and the budget allows.
    std::optional<uint16_t> PendingPlayID;
    // The newest generation of this player's connection candidates, opened; they reach the peer
    // once there is a match, each sealed for the peer's own session.
    uint32_t CandidateGeneration = 0;
    std::vector<std::string> Candidates;
    // Told that a set-up of its ended (an invitation of id 0), and its game has announced no
    // fresh peer socket since. A game that leaves a set-up on its own withdraws, then makes that
    // socket: a withdrawal before the socket was sent before the game read the end, and is of
    // the set-up that ended, not of an invitation to it sent since.
    bool EndUnread = false;
  };
  // A game of a match that is on; its journals and settlement are the database's.
  // Spy is the side that asked for it first; Asked and Confirmed as the database keeps them.
  struct game {
    id16 MatchID{};
    uint16_t PlayID = 0;
    uint32_t Started = 0;  // when its spy confirmed that its play starts
    std::string Spy, Sniper;  // principals
    uint32_t SpyID = 0, SniperID = 0;
    uint64_t SpySerial = 0, SniperSerial = 0;  // their connections
    int Asked = 1, Confirmed = 0;
    bool Over = false;
    bool Announced = false;  // stored, and its id sent to both
  };
  // Connections closed or refused before a login from one address in one minute.
  struct refusal_tally {
    int64_t Minute = 0;
    uint64_t More = 0;  // after the one logged in full
    std::map<std::string, uint64_t> Reasons;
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
  // To every logged-in player but except_id, joined or still choosing a room.
  template <typename T>
  void SendToAll(const T& message, uint32_t except_id);
  // A change of c's own record: to everybody once c has joined; before, nobody holds his record,
  // and the join sends it whole.
  template <typename T>
  void Announce(connection& c, const T& message);
  void SendEncoded(connection& c, const std::vector<uint8_t>& bytes);
  connection* ByID(uint32_t id);
  connection* ByPrincipal(const std::string& principal);
  // Whether c's account may store one more report now.
  bool TakeReport(connection& c);
  // Takes one from key's budget, which refills at per_minute up to burst; false when none is left.
  bool TakeBudget(std::map<std::string, bucket>& budgets, const std::string& key, uint32_t per_minute, uint32_t burst);
  // Whether one more game of these two players may count now: their pair's budget and each one's
  // own. GiveBackCountedGame returns what a game that was not stored took.
  bool TakeCountedGame(const std::string& a, const std::string& b);
  void GiveBackCountedGame(const std::string& a, const std::string& b);

  void OnLogin(connection& c, const std::vector<uint8_t>& payload);
  void OnJoin(connection& c, const join_request_message& m);
  void OnChat(connection& c, const chat_message& m);
  void OnJoinRoom(connection& c, const join_room_message& m);
  void OnCreateRoom(connection& c, const create_room_message& m);
  void OnLeaveRoom(connection& c, uint32_t room_id);
  void OnSetIdle(connection& c, const set_idle_message& m);
  void OnAway(connection& c, const std::string& text);
  bool CanEnter(connection& c, uint32_t room_id);
  room& AddPermanentRoom(const std::string& name);
  // A new permanent room named after the first one ("Lobby 2", "Lobby 3", ...), told to all but
  // except_id, who is about to get the whole list.
  uint32_t OpenOverflowRoom(uint32_t except_id);
  void SendRoomUpdate(const room_update& update, uint32_t except_id);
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
  // The game of play_id of c's match, c's machine setting it up, once the account's budget of new
  // games allows; until then the request waits in c.PendingPlayID.
  void RequestGame(connection& c, connection& peer, uint16_t play_id);
  void IssueGame(connection& c, connection& peer, uint16_t play_id);
  // The requests that wait for their account's budget, once it allows.
  void IssueWaitingGames();
  void OnGameIDConfirmation(connection& c, const game_id_confirmation_message& m);
  void OnJournal(connection& c, const journal_message& m);
  // What one write did inside the transaction of its batch: whether the database would not take it
  // (busy: nothing of it written), whether it was stored, and why not when it failed for good; what
  // follows from it once that transaction is stored, and what it gives back when it is not.
  enum class step_result { done, busy };
  struct applied {
    step_result Result = step_result::done;
    bool Stored = false;
    std::string Failure{};
    std::function<void()> After{}, Undo{};
  };
  // The journal that the player of account `principal` (client `id` then, 0 once gone) sent at `now`.
  applied StoreJournal(const std::string& principal, uint32_t id, const journal_message& m, uint32_t now);
  // The other side of c's invitation or match, when it names c too.
  connection* PeerOf(connection& c);
  // Ends c's invitation or match: the peer is told with an invitation of id 0.
  void EndInvitation(connection& c, const char* why);
  // Ends c's invitation or match for a fault of the lobby's: both sides are told, and each goes
  // back to the lobby.
  void EndForBoth(connection& c, const char* why);
  // Tells c that its invitation or match is over (an invitation of id 0).
  void TellEnded(connection& c);
  void ForwardCandidate(connection& to, uint32_t generation, const std::string& text);
  void SetPlayerState(connection& c, uint32_t state, uint32_t other_id);
  void AddToStats(connection& c, size_t index, uint32_t amount);
  void PushStats(connection& c);
  void EndGame(const id16& game_id, game& g);
  // What the game counted and, when outcome < 4, its result add to both players' statistics.
  static void CountGame(const lobby_store::game_row& row, int64_t outcome, lobby_store::settlement& out);
  // The settled statistics, to whichever player is on.
  void ApplySettlement(const lobby_store::settlement& settle);
  // Settles the games whose other journal did not come in time, and those one journal can never
  // settle once nothing can change that; stops at a busy database.
  void SettleOneJournalGames();
  // Logs a connection closed or refused before a login, or adds it to its address's tally.
  void NoteRefused(connection& c, const std::string& what, const std::string& detail = "");
  // Summary lines of the tallies (refusals and refused acts) of minutes gone by, or of all of them.
  void FlushRefusals(bool all);
  // Whether a login's authenticator may pass: not seen before, and not one the lost replay
  // records might have held. On refusal the reason is in *why, and *busy tells a database that
  // could not record it now.
  bool CheckReplay(connection& c, uint32_t now, std::string* why, bool* busy);
  // At start (start_us: its wall-clock time in microseconds); may wait up to a second.
  // True when the clean stop before it proved them complete.
  bool CheckReplayRecords(int64_t start_us);
  // At a clean stop, every accepted login in the records: the token in the database and beside it.
  void RecordCleanStop();
  // A refused act of a logged-in client: the message dropped, and logged as refusals before a
  // login are, the first of a minute in full and the rest summed up per account.
  void Refuse(connection& c, const char* what, const std::string& detail = "");
  // The same for an account, whether on or not (id 0: not on).
  void Refuse(const std::string& account, uint32_t id, const char* what, const std::string& detail = "");
  // Counts a line of key's tally for this minute (in other's when too many keys have one): true
  // for the first, to be logged in full.
  template <typename Key>
  bool Tally(std::map<Key, refusal_tally>& tallies, Key key, const Key& other, const std::string& what);
  void OnLanQuery();
  void Tick();

  struct waiting_write {
    write_record Record;
    std::function<void(bool)> Then;  // told whether it was stored
    uint64_t Seq = 0;                // its number in the spool, 0 while it is not there
    bool Replayed = false;           // read from the spool at start: its sender is gone
    size_t Bytes = 0;                // as the spool keeps it
  };
  // Writes to the database in order. One that the database would not take (nothing of it
  // written) waits, and every write behind it, until the database lets them; the loop never waits
  // for the database meanwhile. A write failing for good is logged as not stored. `then` follows
  // it, told whether it was stored, once the transaction that holds it is.
  void Store(write_record record, std::function<void(bool)> then = nullptr);
  // Whether a player's request that writes is taken now: while the writes that wait hold less
  // than WaitingBytes. What follows from a match or game already on is always stored, whatever
  // they hold.
  bool Takes() const;
  // The writes that wait, in transactions of many for a slice of the loop's pass, so that a long
  // queue drains while everybody is served; true when none is left.
  bool RunSteps();
  // One transaction of the writes at the front, each in a part of it that fails alone, with the
  // spool's mark; taken until `deadline`. False when the database is busy (nothing written).
  bool RunBatch(int64_t deadline);
  applied Apply(const waiting_write& w);
  // The spool: the writes that wait, appended (and synced) once a pass, so that a server killed
  // meanwhile stores them at its next start. Cut once none waits.
  void SpoolWaiting();
  void CutSpool();
  // At start: the spool's writes not stored yet, stored in order; the spool cut, or kept aside
  // whole when any of it cannot be read. False (the start fails) for a spool of another database.
  bool ReplaySpool(std::string* error);
  // Why a spool of these bytes is not the database's (`identity`, null for one that has none yet;
  // `headerless_ours` when an older server's that names none is its own), or "" when it is, or is
  // empty, or its header cannot be read.
  std::string ForeignSpool(const std::string& bytes, const id16* identity, bool headerless_ours);
  // Of a spool the server before this one may have numbered from 1 again: the writes up to the
  // database's mark among their numbers, which that server may have stored, dealt with (those the
  // database can tell are stored when they are not, the rest kept aside), and taken from *writes.
  bool SettleRestartedNumbers(std::vector<waiting_write>* writes, uint64_t mark, std::string* error);
  // The bytes as a new file "<spool>.<what>-<time>" (its name in *kept), never over another.
  bool KeepBytesAside(const std::string& bytes, const char* what, std::string* kept, std::string* error);
  // The spool file opened for appending, private; -1 with the reason.
  int OpenSpool(std::string* error);
  // The spool renamed "<spool>.bad-<time>" (its name in *kept), and a new one opened.
  bool KeepSpoolAside(std::string* kept, std::string* error);
  id16 identity_{};  // the database's, which its spool names
  std::deque<waiting_write> steps_;
  bool running_steps_ = false;
  int64_t steps_retry_at_ = 0;
  int64_t steps_busy_since_ = 0;  // 0 while the database takes every write
  int64_t steps_drain_start_ = 0;  // when it last let them in
  size_t steps_stored_ = 0;        // writes stored since
  // Writes that run one to a transaction: a transaction of them failed as a whole, and each is
  // then told apart.
  size_t solo_writes_ = 0;
  int spool_fd_ = -1;
  std::string spool_path_;
  uint64_t spool_bytes_ = 0;  // appended since it was last cut
  uint64_t next_seq_ = 1;
  bool spool_failing_ = false;  // told once, until an append succeeds again
  uint64_t waiting_bytes_ = 0;  // of the writes in steps_
  std::map<std::string, int> waiting_journals_;  // journals in steps_, by account
  // The journal each side of a game announced here may still send, whatever the writes that wait
  // hold: bit 1 the spy's, bit 2 the sniper's; kept until the game's settlement time has passed
  // after its end (Until, 0 while it is on).
  struct due_journals {
    std::string Spy, Sniper;
    int Sides = 3;
    uint32_t Until = 0;
  };
  std::map<id16, due_journals> due_journals_;
  // The connection of that accept, also one being dropped in this pass; null once it is gone.
  connection* BySerial(uint64_t serial);
  // Keeps the players' connections alive while the loop is held up (lobby_server.cpp).
  struct keep_alive_guard;
  std::unique_ptr<keep_alive_guard> guard_;
  int64_t last_tick_ = 0;

  // The start's steps before the loop: the lock of the database; the listener and LAN sockets
  // bound (listened on once the start is done); the database opened, the spool checked against it
  // and only then the database made or brought up to date.
  bool LockDatabase(std::string* error);
  bool BindSockets(std::string* error);
  bool OpenDatabase(std::string* error);
  int lock_fd_ = -1;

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
  std::map<std::string, bucket> inviter_budgets_, login_budgets_;  // by account
  std::map<std::string, bucket> pair_invite_budgets_;  // by inviter and invited account
  std::map<std::string, bucket> pair_game_budgets_;    // by the two accounts, in order
  std::map<std::string, bucket> account_game_budgets_;  // by account
  std::map<std::string, bucket> new_game_budgets_;      // by match
  std::map<uint32_t, bucket> lan_budgets_;         // by sender address
  std::map<uint32_t, refusal_tally> refusals_;     // by address
  std::map<std::string, refusal_tally> refused_acts_;  // of logged-in players, by account
  std::map<uint32_t, int64_t> resting_ids_;        // ids of players who left, and when
  int64_t last_sweep_ = 0;
  // The clock skew the Kerberos library allows, and while the replay records are known lost:
  // authenticators dated up to replay_guard_ctime_ are refused until replay_guard_until_; while
  // they cannot be shown complete, those dated before start_guard_us_ (a second after the start)
  // until start_guard_until_.
  uint32_t skew_ = 300;
  uint32_t replay_guard_ctime_ = 0, replay_guard_until_ = 0;
  int64_t start_guard_us_ = 0;
  uint32_t start_guard_until_ = 0;
};

// Log line with a UTC time stamp, to standard error.
void ServerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lobby
