/*
 * Orders the lobby's players, builds the texts about them and runs the lobby list screen. Each
 * frame Tick_IN_LOBBY first settles an answered invite question, then builds and sorts the rows,
 * acts on a pick made earlier, and last draws the chooser and reads back what the mouse or keys
 * did to it. The sort column and direction are shared state, so the list and the sorting of plain
 * client ids follow one order. The selection is remembered as a player, not as a row, because the
 * rows are built and sorted anew each frame.
 */
#include "frontend/players_list.h"

#include <algorithm>
#include <cstdio>

#include "base/assert.h"

namespace frontend {

using player = lobby::LobbyClient::client;

uint32_t LobbySortColumn = 1;
uint8_t LobbySortReversed = 0;
// Set when the invite question opens and put back to 0 when it closes without a yes. After a yes
// it keeps the id while the invitation is out.
uint32_t InviteeClientID = 0;
// The name of the player the open invite question asks about: his id may have gone to another
// player by the time the question is answered.
static std::string InviteeName;

// Stats 6 to 9 add up to the spy games and 10 to 13 to the sniper games; the wins are the first
// and last of each four.
uint32_t SpyWins(const player& p) { return p.Stats[6] + p.Stats[9]; }
uint32_t SniperWins(const player& p) { return p.Stats[10] + p.Stats[13]; }

namespace {

bool IsPlaying(const player& p) { return p.State == 3 || (p.State == 4 && p.PreviousState == 3); }

// A player in state 2 or 4 is sorted by the state he had before, so entering one of these does not
// move his row to another group.
uint32_t StatusKey(const player& p) { return (p.State == 2 || p.State == 4) ? p.PreviousState : p.State; }

bool ByName(const player* a, const player* b) { return a->Username < b->Username; }

// The order before any reversal. Ties in status or wins fall back to the name; in the group with
// key 3 the two players of a game are kept next to each other, with the latest games first.
bool Unreversed(const player* a, const player* b) {
  switch (LobbySortColumn) {
    case 0: return ByName(a, b);
    case 1: {
      const uint32_t ka = StatusKey(*a), kb = StatusKey(*b);
      if (ka != kb) return ka < kb;
      if (ka != 3) return ByName(a, b);
      ASSERT(a->ID != b->ID);
      ASSERT(a->PlayingID != b->PlayingID);
      ASSERT((a->ID != a->PlayingID) && (b->ID != b->PlayingID));
      // Partners are ordered by their own names, since the keys compared below come out the same
      // for both of them.
      if (a->PlayingID == b->ID) return ByName(a, b);
      ASSERT(b->PlayingID != a->ID);
      // Later start first. Partners stay together here as long as both carry the same StateTime.
      if (a->StateTime != b->StateTime) return a->StateTime > b->StateTime;
      // Each game is represented by the smaller name of its two players, so partners stay together.
      const std::string& ra = std::min(a->Username, a->PlayingName);
      // With the games Bob against Zoe and Max against Ann, both started at the same time, the
      // keys are Bob, Bob, Ann, Ann, and the rows read Ann, Max, Bob, Zoe.
      const std::string& rb = std::min(b->Username, b->PlayingName);
      return ra < rb;
    }
    case 2:
      if (SpyWins(*a) != SpyWins(*b)) return SpyWins(*a) < SpyWins(*b);
      return ByName(a, b);
    case 3:
      if (SniperWins(*a) != SniperWins(*b)) return SniperWins(*a) < SniperWins(*b);
      return ByName(a, b);
    // An unknown column calls no player smaller than another, so the unreversed stable sort leaves
    // the list as it was.
    default: return false;
  }
}

}  // namespace

bool CompareLobbyClients::operator()(const player* a, const player* b) const {
  ASSERT(a && b && s);
  if (!a || !b) return false;
  const bool before = Unreversed(a, b);
  return LobbySortReversed ? !before : before;
}

void SortLobbyPlayers(std::vector<player*>& players, lobby::LobbyClient::server* s) {
  std::stable_sort(players.begin(), players.end(), CompareLobbyClients{s});
}

// Sorts the ids in place by looking both players up for each comparison. Every id must belong to a
// client the server still knows; the comparison asserts on one it cannot find.
void SortLobbyClientIDs(uint32_t* ClientIDs, uint32_t Count) {
  lobby::LobbyClient* c = lobby::client;
  ASSERT(c && ClientIDs);
  if (!c || !ClientIDs) return;
  lobby::LobbyClient::server* s = c->FindServer(0);
  ASSERT(s);
  if (!s) return;
  const CompareLobbyClients compare{s};
  std::stable_sort(ClientIDs, ClientIDs + Count, [&](uint32_t ia, uint32_t ib) {
    const player* a = s->FindClient(ia);
    const player* b = s->FindClient(ib);
    ASSERT(s && a && b);
    if (!a || !b) return false;
    return compare(a, b);
  });
}

void CycleLobbySort(bool forward) {
  // The eight orders as one sequence: column * 2 + reversed.
  const uint32_t position = (LobbySortColumn % 4) * 2 + (LobbySortReversed ? 1 : 0);
  // Adding 7 modulo 8 is one step back. Column 1 reversed is position 3: forward gives 4, column 2
  // unreversed; back gives 2, column 1 unreversed. Back from 0 wraps to 7, column 3 reversed.
  const uint32_t next = (position + (forward ? 1 : 7)) % 8;
  LobbySortColumn = next / 2;
  LobbySortReversed = uint8_t(next % 2);
}

// An IdleTimestamp of 0 means not idle and adds no second line. The time is worked out signed, so
// a clock that runs ahead gives a negative number, raised to 1, and not a huge one.
std::string InviteQuestion(const player& p, uint64_t now, int64_t time_delta) {
  char text[256];
  snprintf(text, sizeof text, "Invite %s (%u,%u) to play?", p.Username.c_str(), SpyWins(p), SniperWins(p));
  std::string out = text;
  if (p.IdleTimestamp) {
    // A player idle since this very second (or with a clock ahead of ours) shows 1 second.
    const int64_t idle = std::max<int64_t>(1, int64_t(now) - time_delta - int64_t(p.IdleTimestamp));
    if (idle >= 60) {
      // Whole minutes, rounded down: 119 seconds still read "1 minute", 120 read "2 minutes".
      const int64_t minutes = idle / 60;
      snprintf(text, sizeof text, "\n(Idle for %d minute%s)", int(minutes), minutes > 1 ? "s" : "");
    } else {
      snprintf(text, sizeof text, "\n(Idle for %d second%s)", int(idle), idle > 1 ? "s" : "");
    }
    out += text;
  }
  return out;
}

// Takes the rows in status order, where partners are neighbours: the first playing row opens a
// pair, the next playing row closes it and flips the shade. Three games in a row give grey, grey,
// plain, plain, grey, grey. Rows of players not in a game are passed over and change nothing.
std::vector<bool> PairShading(const std::vector<const player*>& players) {
  std::vector<bool> grey(players.size(), false);
  bool open = false, shade = true;  // the first pair is grey
  uint32_t paired_id = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    const player& p = *players[i];
    if (!IsPlaying(p)) continue;
    if (!open) {
      paired_id = p.PlayingID;
      ASSERT(paired_id && "PairedID");
      open = true;
      grey[i] = shade;
    } else {
      // A second row that is not the partner stays plain, yet it closes the pair all the same.
      if (p.ID == paired_id) grey[i] = shade;
      open = false;
      shade = !shade;
    }
  }
  return grey;
}

}  // namespace frontend

// ---- the players list screen ----

#include <GL/gl.h>
#include <ctime>

#include "base/camera.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chat_commands.h"
#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/lobby_screens.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

uint8_t LobbyHelpPending = 1;

float LobbyListPanelWidth() {
  // In a window 1200 pixels wide the half, 600, wins with either font; at 1920 the limit is 700 or
  // 650.
  LobbyPanelWidth = std::min(Settings.lobby_tiny_fonts ? 650.0f : 700.0f, float(WindowWidth) * 0.5f);
  return LobbyPanelWidth;
}

void FormatLobbyTime(char* buffer, int size, uint64_t seconds) {
  const time_t t = time_t(seconds);
  struct tm local {};
  localtime_r(&t, &local);
  // strftime returns 0 when the text does not fit and then leaves the buffer undefined, so it is
  // made an empty string.
  if (strftime(buffer, size_t(size), "%X", &local) == 0 && size > 0) buffer[0] = 0;
}

namespace {

// The mouse, not the keys, moves the selection: the list may then keep its place under it.
bool MouseInUse() {
  return ActiveInputDevice == MOUSEKEYBOARD_ACTIVE && LastMouseMoveTime > LastKeyTime && !ChooserScrollDrag;
}

// Such players are still listed, as "Leaving", but they cannot be invited.
bool IsRecentLeaver(const lobby::LobbyClient::room& room, uint32_t id) {
  for (const auto& l : room.RecentLeavers)
    if (l.ID == id) return true;
  return false;
}

}  // namespace

// The lobby list for one frame. Many branches return early because they switched the game state or
// opened a box; on those frames the list is not drawn here.
void Tick_IN_LOBBY(float dt) {
  PROF_ZONE("Tick_IN_LOBBY");
  lobby::LobbyClient* c = lobby::client;
  ASSERT(c);
  if (!c) return;
  uint32_t answer = 0;
  if (TakeModalResult(PlayersListQuestioner(), &answer)) {
    if (answer == 1) {
      lobby::LobbyClient::server* s = c->FindServer(0);
      const player* asked = s ? s->FindClient(InviteeClientID) : nullptr;
      // The player is looked up again because the question may have stood open for a while: he
      // must still be on the server under the name that was asked about.
      if (asked && asked->Username == InviteeName && c->Invite(InviteeClientID, c->DefaultRoomID)) {
        GameState = INVITING;
        LobbySelectedPlayer = 0;
        const player* invitee = s->FindClient(InviteeClientID);
        const lobby::LobbyClient::room* room = s->FindRoom(c->DefaultRoomID);
        ASSERT(invitee && room);
        char text[256];
        snprintf(text, sizeof text, "Inviting %s (%u,%u) to play in room \"%s\".",
                 invitee ? invitee->Username.c_str() : "", invitee ? SpyWins(*invitee) : 0,
                 invitee ? SniperWins(*invitee) : 0, room ? room->Name.c_str() : "<unknown>");
        PrintChatLine(text, false, 0);
      } else {
        ShowModalMessage(nullptr, "Invite Failed", nullptr, true, true);
      }
      return;
    }
    // Reached after a no or an unanswered close; the frame then goes on as usual.
    InviteeClientID = 0;
  }
  DrawLobbyWelcome(dt);
  if (EscapePressed[0]) {
    // The press is used up here, so the escape menu does not take it as its own.
    EscapePressed[0] = EscapePressed[1] = 0;
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
    ChooserIndex = 0;
    GameState = LOBBY_ESCAPE_MENU;
    LobbySelectedPlayer = 0;
    LobbyEscapeReturnState = IN_LOBBY;
    return;
  }
  if (Tick_IN_LOBBY_State(dt, INVITED, PlayersListQuestioner())) return;
  lobby::LobbyClient::server* s = c->FindServer(0);
  ASSERT(s);
  if (!s) return;
  if (AutoInvite) {
    for (player& p : s->Clients)
      if (p.ID != c->ClientID && c->Invite(p.ID, c->DefaultRoomID)) {
        GameState = INVITING;
        ChooserChosen = 0;
        return;
      }
  }
  lobby::LobbyClient::room* room = s->FindRoom(c->DefaultRoomID);
  std::vector<player*> players;
  std::vector<bool> leaving;
  if (room) {
    for (uint32_t id : room->ClientIDs)
      if (player* p = s->FindClient(id)) {
        // The text is written into the player's own buffer because the chooser gets plain
        // pointers, which must stay good until it has drawn. Tabs part the columns.
        snprintf(p->RowText, sizeof p->RowText, "%s\t%s\t%lu\t%lu", p->Username.c_str(), c->GetPlayerStateText(p),
                 (unsigned long)SpyWins(*p), (unsigned long)SniperWins(*p));
        players.push_back(p);
      }
    for (const auto& l : room->RecentLeavers)
      if (player* p = s->FindClient(l.ID)) {
        snprintf(p->RowText, sizeof p->RowText, "%s\tLeaving\t%lu\t%lu", p->Username.c_str(),
                 (unsigned long)SpyWins(*p), (unsigned long)SniperWins(*p));
        players.push_back(p);
      }
  }
  SortLobbyPlayers(players, s);
  // Row 0 is the header, rows 1 to n are the players and row n + 1 is "Practice".
  const uint32_t n = uint32_t(players.size()), practice_row = n + 1;
  // The selection follows its entry, not its row.
  uint32_t selected_row = ChooserIndex;
  // LobbySelectedPlayer is 0 for no selection, 1 for the header, 0xFFFFFFFF for "Practice", and
  // otherwise a client id. If that player is gone, the selection stays on the same row.
  if (LobbySelectedPlayer == 1) selected_row = 0;
  else if (LobbySelectedPlayer == 0xFFFFFFFF) selected_row = practice_row;
  else
    for (uint32_t i = 0; i < n; ++i)
      if (players[i]->ID == LobbySelectedPlayer) selected_row = i + 1;
  if (LobbySelectedPlayer && selected_row != ChooserIndex) {
    // A re-sort moved the selected player: under the mouse the list moves with him, so the row
    // the pointer is on still shows him.
    if (ChooserHoverRow != -1 && MouseInUse())
      ChooserFirstVisible = uint32_t(int32_t(ChooserFirstVisible) + int32_t(selected_row) - int32_t(ChooserIndex));
    // This has to come before the pick is handled: a pick then applies to the player who was
    // selected, even if the sort has just moved him. When he goes from row 3 to row 5, the first
    // visible row also moves down by 2 under the mouse.
    ChooserIndex = selected_row;
  }
  const bool updating = c->UpdateState != lobby::NOT_UPDATING;
  // While the client is updating, picks are dropped, "Practice" and the header included.
  if (updating) ChooserChosen = 0;
  // Used for the pick and for the row's look alike, so a row drawn as disabled cannot be chosen.
  auto can_invite = [&](const player* p) {
    return (p->Flags & 1) && room && !IsRecentLeaver(*room, p->ID) && p->ID != c->ClientID && !updating;
  };
  if (ChooserChosen) {
    ChooserChosen = 0;
    const uint32_t r = ChooserIndex;
    if (r >= 1 && r <= n) {
      const player* p = players[r - 1];
      if (!can_invite(p)) return;
      InviteeClientID = p->ID;
      InviteeName = p->Username;
      const std::string question = InviteQuestion(*p, uint64_t(time(nullptr)), s->TimeDelta);
      AskYesNo(question.c_str(), PlayersListQuestioner(), false, false, false);
    } else if (r == practice_row) {
      PracticeReturnGameState = IN_LOBBY;
      DeferredGameStartPending = 0;
      PracticeMode = 1;
      GameState = PRACTICE_CHOOSE_TYPE;
      LobbySelectedPlayer = 0;
      ChooserIndex = 0;
    } else if (r == 0 && ChooserHoverColumn >= 0 && ChooserHoverColumn <= 3) {
      // A click on the column already sorted by turns the order round; another column starts
      // unreversed.
      if (LobbySortColumn == uint32_t(ChooserHoverColumn)) {
        LobbySortReversed = !LobbySortReversed;
      } else {
        LobbySortColumn = uint32_t(ChooserHoverColumn);
        LobbySortReversed = 0;
      }
    }
    return;
  }
  // texts and flags run in parallel, one entry for each row, and must both end up n + 2 long.
  std::vector<const char*> texts{"Player\tStatus\tSpy Wins\tSniper Wins"};
  std::vector<uint8_t> flags{uint8_t(CHOOSER_ROW_PLAIN | CHOOSER_ROW_ALT_FONT)};
  std::vector<bool> grey(n, false);
  // Partners are neighbours in status order alone, so the other columns get no pair shading.
  if (LobbySortColumn == 1) grey = PairShading(std::vector<const player*>(players.begin(), players.end()));
  for (uint32_t i = 0; i < n; ++i) {
    const player* p = players[i];
    texts.push_back(p->RowText);
    uint8_t f = can_invite(p) ? CHOOSER_ROW_ENABLED : 0;
    // One shade for a row: the selection wins over our own row, and that over the pair shading.
    if (LobbySelectedPlayer == p->ID) f |= CHOOSER_ROW_SHADE_YELLOW;
    else if (p->ID == c->ClientID) f |= CHOOSER_ROW_SHADE_GREEN;
    else if (grey[i]) f |= CHOOSER_ROW_SHADE_GREY;
    flags.push_back(f);
  }
  // The chooser shows its done text in place of the last row: "Practice" needs a row of its own.
  texts.push_back("Practice");
  flags.push_back(CHOOSER_ROW_ENABLED);
  ChooserType = CHOOSER_LIST;
  // Keeps the index off the header. With no players both bounds are 1 and "Practice" is selected.
  ChooserIndex = std::clamp<uint32_t>(ChooserIndex, 1, practice_row);
  static char description[2048];
  description[0] = 0;
  if (ChooserIndex >= 1 && ChooserIndex <= n) {
    const player& p = *players[ChooserIndex - 1];
    // Play time in seconds: 3725 is printed as 1:02:05.
    const uint32_t t = p.Stats[2];
    // The \xa0 characters are no-break spaces, which keep a label and its value on one line.
    // snprintf returns the length the text wanted, which can be more than the buffer holds.
    int len = snprintf(description, sizeof description,
                       "Name:\xa0%s, Status:\xa0%s, Spy\xa0Wins:\xa0%lu, Sniper\xa0Wins:\xa0%lu\n"
                       "Total\xa0Games:\xa0%lu, Spy\xa0Games:\xa0%lu, Sniper\xa0Games:\xa0%lu\n"
                       "Total Matches:\xa0%lu, Total Logins:\xa0%lu, Game\xa0Time:\xa0%u:%02u:%02u\n",
                       p.Username.c_str(), c->GetPlayerStateText(&p), (unsigned long)SpyWins(p),
                       (unsigned long)SniperWins(p), (unsigned long)p.Stats[5],
                       (unsigned long)(p.Stats[6] + p.Stats[7] + p.Stats[8] + p.Stats[9]),
                       (unsigned long)(p.Stats[10] + p.Stats[11] + p.Stats[12] + p.Stats[13]),
                       (unsigned long)p.Stats[4], (unsigned long)p.Stats[3], t / 3600, (t / 60) % 60, t % 60);
    // Once len has reached the buffer's size, further lines are dropped, since the remaining size
    // would wrap below zero. The formats take two strings, so a line with one value passes an
    // empty second one.
    auto append = [&](const char* format, const char* a, const char* b) {
      if (len >= 0 && size_t(len) < sizeof description)
        len += snprintf(description + len, sizeof description - size_t(len), format, a, b);
    };
    char when[64];
    if (!p.PlayingName.empty()) append("Playing: %s\n%s", p.PlayingName.c_str(), "");
    if (p.IdleTimestamp) {
      FormatLobbyTime(when, sizeof when, p.IdleTimestamp);
      append("Idle since %s\n%s", when, "");
    }
    if (p.State == 1) {
      FormatLobbyTime(when, sizeof when, p.AwayTimestamp);
      append("Away at %s with message \"%s\"\n", when, p.AwayText.c_str());
    } else if ((p.State == 2 || p.State == 3) && !p.AwayText.empty()) {
      append("Message \"%s\"\n%s", p.AwayText.c_str(), "");
    }
  }
  std::string title = room ? room->Name : "";
  if (c->ClientRoomIDs.size() > 1) {
    // The place counts from 1: the second of three rooms shows "(2 of 3)".
    const auto it = std::find(c->ClientRoomIDs.begin(), c->ClientRoomIDs.end(), c->DefaultRoomID);
    title += "\n(" + std::to_string(int(it - c->ClientRoomIDs.begin()) + 1) + " of " +
             std::to_string(c->ClientRoomIDs.size()) + ")";
  }
  // The zero byte parts two texts in one buffer: the room's name, and behind its terminator the
  // hint about inviting and switching rooms. Copying the title through c_str() would lose the
  // hint.
  title.push_back('\0');
  title += std::string(" to invite, ") + (ActiveInputDevice == GAMEPAD_ACTIVE ? "X" : "'r'") + " to switch rooms.";
  // The list takes the side away from the chat; the old layout asks for neither side.
  uint32_t chooser_flags = 0xE24 | (Settings.force_old_lobby_layout ? 0 : LobbyChatToLeft ? CHOOSER_RIGHT : CHOOSER_LEFT);
  if (Settings.lobby_tiny_fonts) chooser_flags |= CHOOSER_SMALL;
  const float width = LobbyListPanelWidth();
  static const uint8_t columns[4] = {CHOOSER_COLUMN_SHRINK, CHOOSER_COLUMN_SHRINK | CHOOSER_COLUMN_SHRINK_LAST,
                                     CHOOSER_COLUMN_RIGHT | CHOOSER_COLUMN_SHRINK | CHOOSER_COLUMN_SHRINK_LAST,
                                     CHOOSER_COLUMN_RIGHT | CHOOSER_COLUMN_SHRINK | CHOOSER_COLUMN_SHRINK_LAST};
  static const uint32_t limits[4][2] = {{10, 32}, {4, 0xFFFFFFFF}, {4, 0xFFFFFFFF}, {4, 0xFFFFFFFF}};
  // Kept from before the call, to tell afterwards whether the chooser itself moved the selection
  // or scrolled.
  const uint32_t before = ChooserIndex, rows = n + 2;
  const int32_t first_before = int32_t(ChooserFirstVisible);
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, title.c_str(), rows, texts.data(),
                          description, "Practice", chooser_flags, flags.data(), columns, width, limits, true, nullptr);
  // The reverse of the lookup above: turns a row back into the value that is remembered across
  // sorts.
  auto select_row = [&](uint32_t row) {
    if (row >= 1 && row <= n) LobbySelectedPlayer = players[row - 1]->ID;
    else if (row == practice_row) LobbySelectedPlayer = 0xFFFFFFFF;
    else LobbySelectedPlayer = 1;
  };
  // The first visible row when scrolled to the end: 12 rows with 8 visible give 4. A list that
  // fits gives 0.
  const int32_t last_first = std::max(0, int32_t(rows) - int32_t(NumVisibleChoices));
  if (ChooserStep) {
    // Read before the step is applied, so that the direction is still known for the wrap.
    const int32_t step = ChooserStep;
    ApplyChooserStep(rows);
    // The header is never selected: past it the selection wraps to the other end of the list.
    if (ChooserIndex == 0) {
      ChooserIndex = step < 0 ? practice_row : 1;
      ChooserFirstVisible = uint32_t(step < 0 ? last_first : 0);
    }
    select_row(ChooserIndex);
  } else {
    if (ChooserIndex != before) select_row(ChooserIndex);
    // If the chooser did not scroll by itself, the player under the pointer becomes the selection,
    // so that the next sort can keep him there. With no row under the pointer there is nothing to
    // hold on to, and the scroll is just brought back into range.
    if (int32_t(ChooserFirstVisible) == first_before && MouseInUse()) {
      if (ChooserHoverRow != -1) select_row(ChooserIndex);
      else ChooserFirstVisible = uint32_t(std::clamp(first_before, 0, last_first));
    }
  }
  if (LobbyHelpPending) {
    // Cleared even when the setting suppresses the help, so turning the setting on later does not
    // print it in the middle of a session.
    LobbyHelpPending = 0;
    if (Settings.lobby_help_spew) PrintChatHelp();
  }
}

}  // namespace frontend
