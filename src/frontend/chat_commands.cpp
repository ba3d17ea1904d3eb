/*
 * Defines the table of slash commands with their spellings, and the functions that run once a chat
 * line is complete. The globals ChatCompletion and ChatState must hold the finished line first:
 * each leaf's Command hook leads to RunCurrentCommand, which calls the leaf's Function, and the
 * handlers take the command id, parameter and message from those globals instead of arguments.
 * Depending on the command they send through ChatLobby, print local lines, change ChatState,
 * Config or the window, or raise a flag for other code. A handler's false result marks a request
 * that was refused or could not be parsed.
 */
#include "frontend/chat_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/assert.h"
#include "base/log.h"
#include "frontend/chat_line_editor.h"
#include "frontend/chat_window.h"
#include "platform/window.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/input_state.h"
#include "shell/startup.h"

namespace frontend {

namespace {

using P = completion_leaf;

// Runs the finished line's command for the shell's Enter handling.
void RunCurrentCommand(chat_state&);

// Every leaf gets the same Command hook, while Function differs, so the Enter handling has one way
// in. Several leaves may share a Function; the handler then tells them apart by the leaf's id.
P MakeCommand(bool echo, bool room, uint32_t kind, bool param_optional, bool last_to, bool last_from, bool message,
              bool message_optional, const char* help, uint32_t id, P::handler function) {
  P leaf(echo, room, kind, param_optional, last_to, last_from, message, message_optional, help, id, function);
  leaf.Command = &RunCurrentCommand;
  return leaf;
}

// One past the last real parameter kind, so the range test in Param() turns it away before Params
// is indexed.
constexpr uint32_t NONE = P::NUM_PARAMS;

// These entries are the only storage for the leaves: ChatCommand and the aliases hand out pointers
// into this array, and PrintChatHelp compares those pointers and prints in this order. To read a
// row, take /reply: no echo, no room, kind NONE, parameter not optional, not the last recipient,
// uses the last sender, takes a message, message not optional.
P Commands[NUM_CHAT_COMMANDS] = {
    MakeCommand(false, true, NONE, false, false, false, true, false,
                " str - publicly print \"username says: str\" in current default room", CHAT_COMMAND_ID_SAY,
                &CommandFunctionSay),
    MakeCommand(false, true, NONE, false, false, false, true, false, " str - print \"username str\"",
                CHAT_COMMAND_ID_EMOTE, &CommandFunctionEmote),
    MakeCommand(false, false, P::PARAM_OTHER_USERS, false, false, false, true, false,
                " <username> str - private message to username", CHAT_COMMAND_ID_WHISPER, &CommandFunctionWhisper),
    MakeCommand(false, false, NONE, false, false, true, true, false, " str - reply to last person who whispered me",
                CHAT_COMMAND_ID_REPLY, &CommandFunctionReply),
    MakeCommand(false, false, NONE, false, true, false, true, false, " str - whisper to last person I whispered",
                CHAT_COMMAND_ID_RETELL, &CommandFunctionRetell),
    MakeCommand(true, false, P::PARAM_COMMANDS, true, false, false, false, false,
                " [cmd] - print command help, help for all if no cmd", CHAT_COMMAND_ID_HELP, &CommandFunctionHelp),
    MakeCommand(true, false, P::PARAM_USERS, true, false, false, false, false,
                " [username] - displays username's stats and info, if no username, brief stats for everybody",
                CHAT_COMMAND_ID_STATS, &CommandFunctionStats),
    MakeCommand(true, false, P::PARAM_ROOMS, true, false, false, false, false,
                " [room] - print stats for players in room, default if no room", CHAT_COMMAND_ID_STATSROOM,
                &CommandFunctionStats),
    MakeCommand(true, false, P::PARAM_OTHER_USERS, true, false, false, false, false,
                " [username] - ignore username, if no username, list ignores", CHAT_COMMAND_ID_IGNORE,
                &CommandFunctionIgnore),
    MakeCommand(true, false, P::PARAM_OTHER_USERS, true, false, false, false, false,
                " [username] - remove ignore, if no username, list ignores", CHAT_COMMAND_ID_UNIGNORE,
                &CommandFunctionUnignore),
    MakeCommand(true, false, NONE, false, false, false, true, true,
                " [str] - displays str to anyone who whispers me, no str to cancel", CHAT_COMMAND_ID_AWAY,
                &CommandFunctionAway),
    MakeCommand(true, false, NONE, false, false, false, false, false, " - basic technical info",
                CHAT_COMMAND_ID_TECHINFO, &CommandFunctionTechInfo),
    MakeCommand(true, false, P::PARAM_OTHER_USERS, false, false, false, false, false,
                " <username> - initiate match with username, same as choosing their name", CHAT_COMMAND_ID_INVITE,
                &CommandFunctionInvite),
    MakeCommand(true, false, NONE, false, false, false, false, false, " - lobbyserver time and local time",
                CHAT_COMMAND_ID_TIME, &CommandFunctionTime),
    MakeCommand(true, false, NONE, false, false, false, true, true,
                " num - change chat window to num lines, no str print current", CHAT_COMMAND_ID_LINES,
                &CommandFunctionLines),
    MakeCommand(true, false, NONE, false, false, false, true, true,
                " start end - change old message fade time to start/end seconds, no str print current",
                CHAT_COMMAND_ID_FADE, &CommandFunctionFade),
    MakeCommand(true, false, NONE, false, false, false, false, false,
                " - toggles chat message display and beeps (chats still accumulate in history)", CHAT_COMMAND_ID_MUTE,
                &CommandFunctionMute),
    MakeCommand(true, false, NONE, false, false, false, false, false, " - pings peer to test network connection",
                CHAT_COMMAND_ID_PING, &CommandFunctionPing),
    MakeCommand(true, false, NONE, false, false, false, true, true,
                " [x y w h maximixed borderless] - modify window settings, or print them on no parms",
                CHAT_COMMAND_ID_WIN, &CommandFunctionWin),
    MakeCommand(false, false, NONE, false, false, false, true, false,
                " \"str1\" str2 - make room named str1 (must use quotes on str1) with description str2",
                CHAT_COMMAND_ID_MAKEROOM, &CommandFunctionMakeRoom),
    MakeCommand(true, false, P::PARAM_OTHER_ROOMS, false, false, false, false, false, " <room> - join room if space",
                CHAT_COMMAND_ID_JOINROOM, &CommandFunctionJoinRoom),
    MakeCommand(true, false, P::PARAM_MEMBER_ROOMS, true, false, false, false, false,
                " [room] - leave room if not last room, all others if no room", CHAT_COMMAND_ID_LEAVEROOM,
                &CommandFunctionLeaveRoom),
    MakeCommand(false, false, P::PARAM_MEMBER_ROOMS, false, false, false, true, false,
                " <room> str - /say str to any room you're in", CHAT_COMMAND_ID_SAYROOM, &CommandFunctionSay),
    MakeCommand(false, false, P::PARAM_MEMBER_ROOMS, false, false, false, true, false,
                " <room> str - /emote str to any room you're in", CHAT_COMMAND_ID_EMOTEROOM, &CommandFunctionEmote),
    MakeCommand(true, false, P::PARAM_ROOMS, true, false, false, false, false,
                " [room] - print information about room, or list all rooms if no room", CHAT_COMMAND_ID_ROOMINFO,
                &CommandFunctionRoomInfo),
};

struct alias_entry {
  const char* alias;
  uint32_t id;
};
// The numbers must equal the Data of an entry in Commands, or BuildAliases stores a null leaf.
// Many spellings may share an id, as /say and /talk share 1. /played and /age share 1007 with
// /stats but behave differently, because CommandFunctionStats looks at the spelling that was
// typed.
constexpr alias_entry AliasTable[NUM_CHAT_ALIASES] = {
    {"/say", 1},        {"/emote", 2},       {"/help", 1001},      {"/whisper", 3},      {"/retell", 1005},
    {"/reply", 1004},   {"/stats", 1007},    {"/statsroom", 1020}, {"/played", 1007},    {"/away", 6},
    {"/fps", 1002},     {"/ping", 1012},     {"/cpu", 1002},       {"/prof", 1002},      {"/time", 7},
    {"/mute", 1011},    {"/me", 2},          {"/afk", 6},          {"/who", 1007},       {"/whoroom", 1020},
    {"/wr", 1020},      {"/users", 1007},    {"/tell", 3},         {"/talk", 1},         {"/makeroom", 1016},
    {"/mr", 1016},      {"/joinroom", 1014}, {"/jr", 1014},        {"/leaveroom", 1015}, {"/lr", 1015},
    {"/sayroom", 1017}, {"/sr", 1017},       {"/emoteroom", 1018}, {"/er", 1018},        {"/roominfo", 1019},
    {"/rooms", 1019},   {"/ri", 1019},       {"/listrooms", 1019}, {"/message", 3},      {"/msg", 3},
    {"/?", 1001},       {"/age", 1007},      {"/dnd", 6},          {"/lines", 1003},     {"/fade", 1010},
    {"/win", 1013},
};

// The array is static so the returned pointer stays valid for the whole run. Spellings with the
// same id receive the same leaf pointer, which is what lets PrintChatHelp group them.
chat_alias* BuildAliases() {
  static chat_alias aliases[NUM_CHAT_ALIASES];
  for (uint32_t i = 0; i < NUM_CHAT_ALIASES; ++i) {
    aliases[i].Alias = AliasTable[i].alias;
    aliases[i].Leaf = ChatCommand(AliasTable[i].id);
  }
  return aliases;
}

// Null both when nothing is matched and when the match carries no leaf. It does not look at State,
// so a caller that needs a finished command has to check that itself.
completion_leaf* CurrentCommand() {
  const completion_state& s = ChatCompletion.CommandState;
  return s.CurrentLeaf ? s.CurrentLeaf->Leaf : nullptr;
}

// The state argument goes unused because the handlers read the global one, and the handler's
// result is dropped here.
void RunCurrentCommand(chat_state&) {
  if (completion_leaf* leaf = CurrentCommand(); leaf && leaf->Function) leaf->Function();
}

// Returns 0 when no leaf is set. Handlers that serve two commands rely on this id to choose
// between them.
uint32_t CurrentId() {
  ASSERT(ChatCompletion.CommandState.State == completion_state::COMPLETED &&
         "State.CommandState.State == completion_state::COMPLETED");
  const completion_leaf* leaf = CurrentCommand();
  return leaf ? leaf->Data : 0;
}

// The parameter state of the command's kind; null when the command has none.
chat_param* Param() {
  const completion_leaf* leaf = CurrentCommand();
  if (!leaf || leaf->ParamType >= P::NUM_PARAMS) return nullptr;
  return &ChatCompletion.Params[leaf->ParamType];
}
// False for a command without a parameter kind and for an optional parameter left out, which is
// how handlers such as /roominfo pick their default behaviour.
bool ParamGiven() {
  const chat_param* p = Param();
  return p && p->State.State == completion_state::COMPLETED && p->State.CurrentLeaf && p->State.CurrentLeaf->Leaf;
}
// What the number identifies depends on the command's parameter kind: a client for user
// parameters, a room for room parameters. 0 means no parameter was given.
uint32_t ParamId() { return ParamGiven() ? Param()->State.CurrentLeaf->Leaf->Data : 0; }

// Declared apart from its definition because GCC does not accept an attribute in this position on
// a definition. The attribute has the compiler check the arguments against the format.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2047 characters is cut off, since vsnprintf keeps one byte of the buffer for the
// terminator.
void Line(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PrintChatLine(text, false, 0);
}
// Takes finished text instead of a format, so room names and away messages containing a percent
// sign do not pass through vsnprintf as a format here.
void IndentedLine(uint32_t indent, const char* text) { PrintChatLine(text, false, indent); }
void Notice(const char* text) { PrintChatNotice(text, false); }

// Config may be null. The caller's change then still applies to the running game but is not
// recorded.
void SetConfigInt(const char* key, int value) {
  if (Config) SetSubPropertyInt(Config, key, value);
}
void SetConfigFloat(const char* key, float value) {
  if (Config) SetSubPropertyFloat(Config, key, value);
}

// The lookup is expected to succeed; the placeholder only gives callers a usable string when it
// does not.
std::string RoomName(uint32_t room) {
  chat_lobby::room_info info;
  const bool found = ChatLobby->GetRoomInfo(room, &info);
  verify(found);
  return found ? info.name : "<unknown>";
}

// The id selects the receiver, while the name serves only the local copy of the message. Callers
// update LastToClientID and LastToUsername themselves, so that /retell finds the right person.
void SendWhisper(uint32_t id, const std::string& name) {
  const chat_state& s = ChatState;
  ChatLobby->SendChat(CHAT_COMMAND_ID_WHISPER, id, 0, s.Message.c_str());
  AddChatWhisper(s.Message.c_str(), id, name.c_str(), false);
}

// Serves four commands. /say and /emote go to the current room, /sayroom and /emoteroom to the
// room given as parameter, and in both cases a copy is added to the local chat after sending.
bool SayOrEmote(bool say) {
  const uint32_t id = CurrentId();
  const uint32_t room_command = say ? CHAT_COMMAND_ID_SAYROOM : CHAT_COMMAND_ID_EMOTEROOM;
  ASSERT(id == (say ? CHAT_COMMAND_ID_SAY : CHAT_COMMAND_ID_EMOTE) || id == room_command);
  ASSERT(!ChatState.Message.empty() && "!State.Message.empty()");
  uint32_t room;
  if (id == room_command) {
    ASSERT(ParamGiven() && "Param.State.State == completion_state::COMPLETED");
    room = ParamId();
  } else {
    room = ChatLobby->GetCurrentRoomID();
  }
  ASSERT(room && "RoomID");
  // The room forms are sent under the plain ids: /sayroom goes out as CHAT_COMMAND_ID_SAY, and
  // only the room argument differs from a /say.
  ChatLobby->SendChat(say ? CHAT_COMMAND_ID_SAY : CHAT_COMMAND_ID_EMOTE, 0, room, ChatState.Message.c_str());
  const std::string own = ChatLobby->ClientUsername();
  ASSERT(!own.empty() && "krb5 && !krb5->ClientUsername.empty()");
  if (say)
    AddChatSay(ChatState.Message.c_str(), ChatLobby->GetClientID(), own.c_str(), room, false);
  else
    AddChatEmote(ChatState.Message.c_str(), ChatLobby->GetClientID(), own.c_str(), room, false);
  return true;
}

// State 0 splits in two: a nonzero idle_since turns "In Lobby" into "Idle". An unknown state still
// yields a string after the assertion, so callers can print the result unchecked.
const char* StatusText(const chat_lobby::client_info& c) {
  switch (c.state) {
    case 0:
      return c.idle_since ? "Idle" : "In Lobby";
    case 1:
      return "Away";
    case 2:
      return "Inviting";
    case 3:
      return "Playing";
    case 4:
      return "Leaving";
    default:
      ASSERT_FAILED("bad State: %d", int(c.state));
      return "Bug?";
  }
}

// The format is for strftime, not printf, so a literal percent sign must be doubled. The expanded
// text has to fit in 256 bytes, because strftime leaves the buffer contents unspecified when it
// does not.
void TimeLine(const char* format, time_t t, uint32_t indent = 0) {
  char text[256];
  tm local{};
  localtime_r(&t, &local);
  strftime(text, sizeof text, format, &local);
  PrintChatLine(text, false, indent);
}

// For example, 7325 seconds gives 2, 2 and 5. Hours are not wrapped into days, so 100 hours stays
// 100.
void Hms(uint32_t seconds, uint32_t* h, uint32_t* m, uint32_t* s) {
  *h = seconds / 3600;
  *m = seconds / 60 % 60;
  *s = seconds % 60;
}

// Fixes the meaning of the data array: 0 to 2 are login, match and game seconds, 3 to 5 are
// logins, matches and games, 6 to 9 are outcomes as spy and 10 to 13 outcomes as sniper.
// PrintClientList uses the same indices, so a change of layout must reach both.
void PrintOneClient(uint32_t client) {
  chat_lobby::client_info c;
  // The lookup that fills c is itself the argument of verify, so it must be evaluated in every
  // build. A check that can be compiled out would leave c unfilled.
  verify(ChatLobby->GetClientInfo(client, &c));
  std::vector<uint32_t> rooms;
  verify(ChatLobby->GetRoomsOfClient(client, &rooms));
  const uint32_t* d = c.data;
  // The pair in brackets is wins as spy and wins as sniper. A spy wins by missions or when a
  // civilian is shot, a sniper by shooting the spy or by timeout. With entries 6 to 9 at 3, 1, 4
  // and 2, the first number is 5, out of 10 games as spy.
  Line("Stats for %s (%u,%u) - %s %s", c.username.c_str(), d[6] + d[9], d[10] + d[13], StatusText(c),
       (c.state == 2 || c.state == 3) ? c.playing_name.c_str() : "");
  TimeLine("Logged in %b %d at %H:%M:%S", c.login);
  Line("Totals:");
  char text[512];
  // Byte A0 is the Latin-1 no-break space; it ties a label to its number, leaving the ordinary
  // spaces after the commas as places to break the line.
  snprintf(text, sizeof text, "Games:\xA0%lu, Matches:\xA0%lu, Logins:\xA0%lu", (unsigned long)d[5],
           (unsigned long)d[4], (unsigned long)d[3]);
  IndentedLine(2, text);
  uint32_t t[9];
  // Filled in print order, game then match then login, which runs backwards through the array.
  Hms(d[2], &t[0], &t[1], &t[2]);
  Hms(d[1], &t[3], &t[4], &t[5]);
  Hms(d[0], &t[6], &t[7], &t[8]);
  snprintf(text, sizeof text,
           "Game\xA0Time:\xA0%u:%02u:%02u, Match\xA0Time:\xA0%u:%02u:%02u, Login\xA0Time:\xA0%u:%02u:%02u", t[0], t[1],
           t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
  IndentedLine(2, text);
  Line("As\xA0Spy:");
  // The literal is split before "Civilian" because a hex escape takes in every hex digit that
  // follows. Joined up, the C would become part of the escape and the string would not compile as
  // intended.
  snprintf(text, sizeof text,
           "Games:\xA0%lu, Mission\xA0Wins:\xA0%lu, Timeouts:\xA0%lu, Sniper\xA0Shot\xA0Spy:\xA0%lu, "
           "Shot\xA0"
           "Civilian:\xA0%lu",
           (unsigned long)(d[6] + d[7] + d[8] + d[9]), (unsigned long)d[6], (unsigned long)d[7], (unsigned long)d[8],
           (unsigned long)d[9]);
  IndentedLine(2, text);
  Line("As\xA0Sniper:");
  snprintf(text, sizeof text,
           "Games:\xA0%lu, Shot\xA0Spy:\xA0%lu, Shot\xA0"
           "Civilian:\xA0%lu, Spy\xA0Mission\xA0Wins:\xA0%lu, "
           "Timeouts:\xA0%lu",
           (unsigned long)(d[10] + d[11] + d[12] + d[13]), (unsigned long)d[10], (unsigned long)d[11],
           (unsigned long)d[12], (unsigned long)d[13]);
  IndentedLine(2, text);
  Line(rooms.size() < 2 ? "In room:" : "In rooms:");
  for (uint32_t room : rooms) {
    chat_lobby::room_info info;
    verify(ChatLobby->GetRoomInfo(room, &info));
    IndentedLine(2, info.name.c_str());
  }
  if (c.idle_since) TimeLine("Idle since %b %d at %H:%M:%S", c.idle_since);
  // The message decides here, not the state, so a client who is inviting or playing with an away
  // message set still has it shown.
  if (!c.away.empty()) {
    TimeLine("Away %b %d at %H:%M:%S with message:", c.away_since);
    IndentedLine(2, c.away.c_str());
  }
}

// Takes the ids by value because sorting reorders them; the caller's list, such as a room's
// members, stays as it was.
void PrintClientList(std::vector<uint32_t> ids) {
  ChatLobby->SortLobbyClientIDs(ids);
  for (uint32_t id : ids) {
    chat_lobby::client_info c;
    verify(ChatLobby->GetClientInfo(id, &c));
    std::string detail;
    // An away client shows the quoted message, an inviting or playing one the other player's name
    // followed by any away message, as in: Playing Bob - "back soon". Other states add nothing.
    if (c.state == 1) {
      detail = "\"" + c.away + "\"";
    } else if (c.state == 2 || c.state == 3) {
      detail = c.playing_name;
      if (!c.away.empty()) detail += " - \"" + c.away + "\"";
    }
    Line("  %s (%u,%u) - %s %s", c.username.c_str(), c.data[6] + c.data[9], c.data[10] + c.data[13], StatusText(c),
         detail.c_str());
  }
  Line("%d player%s listed.", int(ids.size()), ids.size() == 1 ? "" : "s");
}

}  // namespace

// Returns null for an unknown id. The pointer leads into Commands itself, not to a copy, so
// changes made through it affect every alias of that command.
completion_leaf* ChatCommand(uint32_t id) {
  for (P& c : Commands)
    if (c.Data == id) return &c;
  return nullptr;
}

// The table is built on the first call and reused afterwards. That call must come after Commands
// has been constructed, so it must not be made from another file's static initialiser, or null
// leaves could be kept for the whole run.
const chat_alias* ChatAliases() {
  static const chat_alias* aliases = BuildAliases();
  return aliases;
}

bool CommandFunctionSay() { return SayOrEmote(true); }
bool CommandFunctionEmote() { return SayOrEmote(false); }

bool CommandFunctionWhisper() {
  ASSERT(ParamGiven() && "Param.State.State == completion_state::COMPLETED");
  ASSERT(CurrentId() == CHAT_COMMAND_ID_WHISPER);
  ASSERT(!ChatState.Message.empty());
  // Without a parameter the stored id would be 0, the value CommandFunctionRetell takes to mean
  // that nobody has been whispered to.
  if (!ParamGiven()) return false;
  chat_state& s = ChatState;
  s.LastToUsername = Param()->State.Text;
  s.LastToClientID = ParamId();
  SendWhisper(s.LastToClientID, s.LastToUsername);
  return true;
}

// A sender id of 0 means no whisper has arrived. The sender also becomes the last recipient, so
// after a reply to Ann, /retell goes to Ann even if Bob whispers in between.
bool CommandFunctionReply() {
  chat_state& s = ChatState;
  if (!s.LastFromClientID) {
    Notice("Can't reply, no whispers received.");
    return false;
  }
  s.LastToClientID = s.LastFromClientID;
  s.LastToUsername = s.LastFromUsername;
  SendWhisper(s.LastToClientID, s.LastToUsername);
  return true;
}

// Follows the last recipient set by /whisper or /reply, and leaves both the recipient and the last
// sender unchanged.
bool CommandFunctionRetell() {
  chat_state& s = ChatState;
  if (!s.LastToClientID) {
    Notice("Can't retell, haven't whispered yet.");
    return false;
  }
  SendWhisper(s.LastToClientID, s.LastToUsername);
  return true;
}

bool CommandFunctionHelp() {
  ASSERT(CurrentId() == CHAT_COMMAND_ID_HELP);
  PrintChatHelp();
  return true;
}

void PrintChatHelp() {
  // Reads the command parameter directly instead of through Param(), so the help can also be
  // printed when /help is not the current command.
  const chat_param& p = ChatCompletion.Params[P::PARAM_COMMANDS];
  if (p.State.State == completion_state::COMPLETED && p.State.CurrentLeaf && p.State.CurrentLeaf->Leaf) {
    Line("Command help: %s%s", p.State.Text.c_str(), p.State.CurrentLeaf->Leaf->Help.c_str());
    return;
  }
  Line("Velquist version v0.1.2805.0 Help");
  std::vector<completion_node*> leaves;
  if (ChatCompletion.CommandTree) CollectCompletionLeaves(ChatCompletion.CommandTree, leaves);
  // Each command gathers its spellings by comparing leaf pointers, so /say and /talk share a line.
  // A command with no spelling in the tree gets no line at all.
  for (const P& command : Commands) {
    std::string aliases;
    for (const completion_node* n : leaves) {
      ASSERT(n->Leaf && "Leaf");
      if (n->Leaf != &command) continue;
      if (!aliases.empty()) aliases += ' ';
      aliases += n->Text;
    }
    if (!aliases.empty()) Line("%s%s", aliases.c_str(), command.Help.c_str());
  }
  Line("Keys:");
  IndentedLine(2,
               "Enter, 'y', or 't' to /say, 'i' to /whisper, /reply, /retell, '/' for command, PageUp/Down, "
               "ctrl-PageUp/Down, ctrl-Home/End for history, Escape to hide/cancel, ctrl-v to paste, ctrl-c to "
               "copy first line, ctrl-shift-c to copy entire chat buffer.");
  if (ChatMuted) Line("Chats muted.");
}

bool CommandFunctionStats() {
  const uint32_t id = CurrentId();
  ASSERT(id == CHAT_COMMAND_ID_STATS || id == CHAT_COMMAND_ID_STATSROOM);
  if (id == CHAT_COMMAND_ID_STATSROOM) {
    // Without a parameter this falls back to the current room. The lookup can fail in either case,
    // and that is answered with a notice.
    const uint32_t room = ParamGiven() ? ParamId() : ChatLobby->GetCurrentRoomID();
    chat_lobby::room_info info;
    if (!ChatLobby->GetRoomInfo(room, &info)) {
      Notice("Cannot find room.");
      return false;
    }
    Line("Player stats in \"%s\":", info.name.c_str());
    PrintClientList(info.members);
    return true;
  }
  if (ParamGiven()) {
    PrintOneClient(ParamId());
    return true;
  }
  // These two spellings have the same leaf as /stats, so only the typed text shows that the player
  // wants their own figures. Another spelling with that meaning must be added here as well as to
  // AliasTable.
  const std::string& alias = ChatCompletion.CommandState.Text;
  if (alias == "/played" || alias == "/age") {
    PrintOneClient(ChatLobby->GetClientID());
    return true;
  }
  std::vector<uint32_t> ids;
  for (const chat_alias& a : ChatAllUsernames) {
    ASSERT(a.Leaf && a.Leaf->Data && "ChatAllUsernames[i].Leaf && ChatAllUsernames[i].Leaf->Data");
    if (a.Leaf) ids.push_back(a.Leaf->Data);
  }
  Line("Online player stats:");
  PrintClientList(ids);
  return true;
}

bool CommandFunctionAway() {
  const chat_state& s = ChatState;
  // An empty message is sent too, because that is what clears the away state.
  ChatLobby->SendChat(CHAT_COMMAND_ID_AWAY, 0, 0, s.Message.c_str());
  Line(s.Message.empty() ? "Away message cleared.  To set a message, use: /away message"
                         : "Setting away message.  To clear your away message, use /away by itself.");
  return true;
}

bool CommandFunctionTechInfo() {
  // Only raises a flag; nothing is printed by this handler.
  TechInfoRequested = 1;
  return true;
}

bool CommandFunctionTime() {
  // The local time is printed at once. The lobby gets a separate request with no text, and its
  // time is not printed here.
  TimeLine("local: %Y/%m/%d-%H:%M:%S", time(nullptr));
  ChatLobby->SendChat(CHAT_COMMAND_ID_TIME, 0, 0, "");
  return true;
}

bool CommandFunctionMute() {
  ChatMuted = !ChatMuted;
  Line(ChatMuted ? "Chat muted." : "Chat unmuted.");
  return true;
}

bool CommandFunctionPing() {
  if (!ChatLobby->IsPeerConnected()) {
    Notice("Can't /ping, not connected to peer.");
    return false;
  }
  // Adds to the count instead of setting it, so a second /ping issued before any have gone out
  // leaves six to send. The sending itself happens outside this function.
  PingsRemaining += 3;
  char text[256];
  snprintf(text, sizeof text, "Sending %d reliable and %d unreliable /pings starting at sequence number %u...", 3, 3,
           PingSequence);
  PrintChatLine(text, false, 0);
  LogPrintf(0, "%s\n", text);
  return true;
}

bool CommandFunctionLines() {
  chat_state& s = ChatState;
  if (s.Message.empty()) {
    Line("lines: %u", s.Lines);
    return true;
  }
  float value = 0;
  // NaN has to be refused because clamp would pass it through, and converting it to an integer is
  // undefined.
  if (sscanf(s.Message.c_str(), "%f", &value) != 1 || std::isnan(value)) return false;
  // Clamped while still a float, as converting a negative or huge value to uint32_t is undefined.
  // So 12.7 becomes 12, 100 becomes 40 and -3 becomes 0.
  s.Lines = uint32_t(std::clamp(value, 0.0f, 40.0f));
  SetConfigInt("chat|lines", int(s.Lines));
  return true;
}

bool CommandFunctionFade() {
  chat_state& s = ChatState;
  if (s.Message.empty()) {
    Line("fade start: %.1f, end: %.1f", double(s.StartFade), double(s.EndFade));
    return true;
  }
  float start = 0, end = 0;
  // NaN would slip past both comparisons below and be stored, so anything that is not finite is
  // refused first.
  if (sscanf(s.Message.c_str(), "%f %f", &start, &end) != 2 || !std::isfinite(start) || !std::isfinite(end))
    return false;
  // Signs are dropped before the order is settled: "-10 5" becomes 10 and 5, then a fade from 5 to
  // 10.
  start = std::fabs(start);
  end = std::fabs(end);
  // Either order: the fade runs from the earlier time to the later one.
  if (end < start) std::swap(start, end);
  // The fade divides by the difference.
  if (end == start) {
    Notice("Bad /fade params, the end must come after the start.");
    return false;
  }
  s.StartFade = start;
  s.EndFade = end;
  SetConfigFloat("chat|startfade", start);
  SetConfigFloat("chat|endfade", end);
  return true;
}

namespace {
struct game_window_control : chat_window_control {};
game_window_control GameWindowControl;
// Besides limiting the size, these say how much of the window CommandFunctionWin keeps within the
// bounds when it is moved.
constexpr int MIN_WINDOW_WIDTH = 320, MIN_WINDOW_HEIGHT = 200;
}  // namespace

// CommandFunctionWin reaches the window only through this pointer and does not check it, so it
// must not be null.
chat_window_control* ChatWindowControl = &GameWindowControl;

// The size is the live one, but the position and both flags come from Config, so they show the
// recorded values and read as zero without a Config.
void chat_window_control::Get(int* x, int* y, int* w, int* h, bool* maximized, bool* borderless) {
  *x = Config ? GetSubPropertyInt(Config, "window|x", 0) : 0;
  *y = Config ? GetSubPropertyInt(Config, "window|y", 0) : 0;
  *w = WindowWidth;
  *h = WindowHeight;
  *maximized = Config && GetSubPropertyInt(Config, "window|maximize", 0) != 0;
  *borderless = Config && GetSubPropertyInt(Config, "window|borderless", 0) != 0;
}

// The border is changed before the client size, since the outer size needed for a given client
// area depends on it. Without a main window nothing is touched and the result is false.
bool chat_window_control::Set(int x, int y, int w, int h, bool maximize, bool borderless) {
  if (!MainWindow) return false;
  platform::SetWindowBorderless(MainWindow, borderless);
  platform::SetWindowPlacement(MainWindow, x, y);
  platform::SetWindowClientSize(MainWindow, w, h);
  platform::ShowGameWindow(MainWindow, maximize);
  // A maximised window does not have the requested size, so the real one is read back for the
  // viewport. The requested size is the starting value in case the call writes nothing.
  int cw = w, ch = h;
  platform::GetGLWindowSize(MainWindow, &cw, &ch);
  SetViewportSize(cw, ch);
  return true;
}

void chat_window_control::Bounds(int* x, int* y, int* w, int* h) {
  platform::screen_rect area;
  // When the work area is unknown, a square of 16384 at the origin stands in, which leaves
  // practically any request unclamped.
  if (!platform::PrimaryWorkArea(&area)) area = {0, 0, 1 << 14, 1 << 14};
  *x = area.x;
  *y = area.y;
  *w = area.width;
  *h = area.height;
}

bool CommandFunctionWin() {
  const chat_state& s = ChatState;
  if (s.Message.empty()) {
    int x, y, w, h;
    bool maximized, borderless;
    ChatWindowControl->Get(&x, &y, &w, &h, &maximized, &borderless);
    // Prints the six values in the order the command accepts them, so the output can be typed back
    // to restore the window.
    Line("win: %d %d %d %d %d %d", x, y, w, h, maximized ? 1 : 0, borderless ? 1 : 0);
    return true;
  }
  int x, y, w, h, maximize, borderless;
  // All six are required; with fewer, the rest would be used uninitialised below.
  if (sscanf(s.Message.c_str(), "%d %d %d %d %d %d", &x, &y, &w, &h, &maximize, &borderless) != 6) {
    char text[512];
    snprintf(text, sizeof text, "Bad /win params.  Usage /win %s", ChatCommand(CHAT_COMMAND_ID_WIN)->Help.c_str());
    Notice(text);
    return false;
  }
  // Sizes and places are kept to what the displays can show.
  int bx, by, bw, bh;
  ChatWindowControl->Bounds(&bx, &by, &bw, &bh);
  // The inner max keeps the upper limit from falling below the lower one on a small display, which
  // clamp does not allow. Width must be settled before x, whose range depends on it.
  w = std::clamp(w, MIN_WINDOW_WIDTH, std::max(MIN_WINDOW_WIDTH, bw));
  h = std::clamp(h, MIN_WINDOW_HEIGHT, std::max(MIN_WINDOW_HEIGHT, bh));
  // With bounds 1920 wide at 0 and a window of 800, x may run from -480 to 1600, so 320 pixels
  // stay in view on either side. The top edge may not rise above the bounds.
  x = std::clamp(x, bx - w + MIN_WINDOW_WIDTH, bx + bw - MIN_WINDOW_WIDTH);
  y = std::clamp(y, by, by + bh - MIN_WINDOW_HEIGHT);
  // Config is written only after the window has accepted the change, so a refused placement is not
  // recorded. The width and height saved are the clamped request, not the maximised size.
  if (!ChatWindowControl->Set(x, y, w, h, maximize != 0, borderless != 0)) return false;
  SetConfigInt("window|borderless", borderless ? 1 : 0);
  SetConfigInt("window|x", x);
  SetConfigInt("window|y", y);
  SetConfigInt("window|width", w);
  SetConfigInt("window|height", h);
  SetConfigInt("window|maximize", maximize ? 1 : 0);
  return true;
}

// Checks in stages, each refusal giving its own notice: the room limit, the quoted name, the
// cleaned name, then the optional description. Nothing reaches the lobby until all have passed.
bool CommandFunctionMakeRoom() {
  const std::string& message = ChatState.Message;
  ASSERT(!message.empty());
  const size_t in_rooms = ChatLobby->GetOwnRooms().size();
  if (in_rooms >= ChatLobby->GetRoomsPerClientLimit()) {
    char text[256];
    snprintf(text, sizeof text, "In too many rooms (%d) to make and join another.  Use /leaveroom and then try again.",
             int(in_rooms));
    Notice(text);
    return false;
  }
  const char* open = SkipSpaces(message.c_str());
  // Without an opening quote, close is simply set to open so the test below can read both.
  const char* close = *open == '"' ? FindClosingQuote(open + 1) : open;
  if (*open != '"' || *close != '"') {
    Notice("Bad room name, must use \"'s around room name!");
    return false;
  }
  char name[66];
  uint32_t n = 0;
  // At most 65 characters are copied, leaving room for the terminator, so the length reported in
  // the notice below cannot exceed 65.
  for (const char* p = open + 1; p < close && n < sizeof name - 1; ++p) {
    // A backslash is dropped and the next character kept, so \"A\" inside the quotes becomes "A".
    // One standing last before the closing quote has nothing to escape and stays.
    if (*p == '\\' && p + 1 < close) ++p;
    name[n++] = *p;
  }
  name[n] = 0;
  const char* begin = SkipSpaces(name);
  // An empty name is handled apart because name + n - 1 would point before the buffer. A name of
  // spaces only leaves begin at the terminator, giving an empty string that is refused below.
  const char* last = n ? SkipSpacesBackward(name + n - 1, begin) : name;
  const std::string room = (*begin && last >= begin) ? std::string(begin, size_t(last - begin + 1)) : std::string();
  if (room.size() >= 33) {
    char text[256];
    snprintf(text, sizeof text, "Room name too long!  Maximum length is %d characters, yours was %d after cleanup.", 32,
             int(room.size()));
    Notice(text);
    return false;
  }
  if (room.empty() || !HasPrintableText(room.data(), room.data() + room.size())) {
    Notice("Invalid room name!");
    return false;
  }
  // Either end alone is enough to refuse. This also keeps a room made here from being called
  // "<unknown>", the placeholder RoomName returns.
  if (room.front() == '<' || room.back() == '>') {
    Notice("Invalid room name, cannot be surrounded by <>!");
    return false;
  }
  const char* rest = SkipSpaces(close + 1);
  std::string description;
  if (*rest) {
    const char* rest_last = SkipSpacesBackward(rest + strlen(rest) - 1, rest);
    description.assign(rest, size_t(rest_last - rest + 1));
  }
  // An empty description is accepted; otherwise it may have up to 255 bytes and must contain
  // something printable.
  if (!description.empty() &&
      (description.size() >= 256 || !HasPrintableText(description.data(), description.data() + description.size()))) {
    Notice("Invalid room description!");
    return false;
  }
  Line("Attempting to make and join room \"%s\"", room.c_str());
  ChatLobby->CreateRoom(room, description);
  return true;
}

bool CommandFunctionJoinRoom() {
  ASSERT(CurrentId() == CHAT_COMMAND_ID_JOINROOM);
  ASSERT(ParamGiven());
  if (!ParamGiven()) return false;
  const size_t in_rooms = ChatLobby->GetOwnRooms().size();
  // The limit is tested here so that a full client gets its notice without a request to the lobby.
  if (in_rooms < ChatLobby->GetRoomsPerClientLimit()) {
    ChatLobby->JoinRoom(ParamId());
    return true;
  }
  char text[256];
  snprintf(text, sizeof text, "In too many rooms (%d) join another.  Use /leaveroom and then try again.",
           int(in_rooms));
  Notice(text);
  return false;
}

bool CommandFunctionLeaveRoom() {
  // A copy of the list, so the loop below is undisturbed if leaving a room changes the lobby's own
  // list.
  const std::vector<uint32_t> rooms = ChatLobby->GetOwnRooms();
  if (rooms.size() < 2) {
    Notice("Can't leave last room.");
    return false;
  }
  if (ParamGiven()) {
    ChatLobby->LeaveRoom(ParamId());
    return true;
  }
  // Without a parameter every room except the current one is left, which keeps the rule that the
  // last room cannot be given up.
  const uint32_t current = ChatLobby->GetCurrentRoomID();
  for (uint32_t room : rooms)
    if (room != current) ChatLobby->LeaveRoom(room);
  return true;
}

bool CommandFunctionRoomInfo() {
  if (ParamGiven()) {
    chat_lobby::room_info info;
    if (!ChatLobby->GetRoomInfo(ParamId(), &info)) {
      Notice("Can't get information for room.");
      return false;
    }
    Line("Room Name: \"%s\", Members: %u, Creator: %s, Room Description: %s", info.name.c_str(),
         uint32_t(info.members.size()), info.creator.c_str(), info.description.c_str());
    return true;
  }
  const uint32_t own = ChatLobby->GetClientID();
  for (const chat_alias& a : ChatAllRooms) {
    chat_lobby::room_info info;
    verify(a.Leaf && ChatLobby->GetRoomInfo(a.Leaf->Data, &info));
    // Membership is found by looking for the client's own id among the room's members, and shows
    // up as ", Member" at the end of the line.
    const bool member = std::find(info.members.begin(), info.members.end(), own) != info.members.end();
    Line("Room Name: \"%s\", Members: %u%s", info.name.c_str(), uint32_t(info.members.size()),
         member ? ", Member" : "");
  }
  return true;
}

bool CommandFunctionIgnore() { return true; }
bool CommandFunctionUnignore() { return true; }
bool CommandFunctionInvite() { return true; }

void EchoChatCommand() {
  const completion_state& cs = ChatCompletion.CommandState;
  ASSERT(cs.State == completion_state::COMPLETED && "ChatState.CommandState.State == completion_state::COMPLETED");
  const completion_leaf* leaf = CurrentCommand();
  if (!leaf) return;
  const chat_state& s = ChatState;
  std::string text = cs.Text;
  if (ParamGiven()) text += " " + Param()->State.Text;
  if (leaf->UsesLastToUsername) text += " (" + s.LastToUsername + ")";
  if (leaf->UsesLastFromUsername) text += " (" + s.LastFromUsername + ")";
  if (!s.Message.empty()) text += " " + s.Message;
  // The echo is filed under the current room even when the command names another one, and RoomName
  // expects that room to be known to the lobby.
  const uint32_t room = ChatLobby->GetCurrentRoomID();
  AddChatMessage(5, text.c_str(), ChatLobby->GetClientID(), ChatLobby->ClientUsername().c_str(), room,
                 RoomName(room).c_str(), false, false, 0);
}

}  // namespace frontend
