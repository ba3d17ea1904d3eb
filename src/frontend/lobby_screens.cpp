/*
 * Runs the game states in which the player picks a lobby, picks a room or opens the lobby menu.
 * Each of these Tick functions checks the lobby client's State, handles a row chosen earlier, and
 * otherwise builds and draws its list. The chooser globals (ChooserIndex, ChooserChosen,
 * ChooserFirstVisible) are shared by the lists and outlive a frame, so they must be reset or
 * clamped when one screen gives way to another. ChosenServerID takes the picked lobby from the
 * lobby chooser to the room chooser.
 */
#include "frontend/lobby_screens.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chat_commands.h"
#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/login_screens.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/players_list.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "online/async_krb5_wrapper.h"
#include "platform/window.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

// Written by PanelWidth whenever the room list or the lobby menu is drawn, so it holds the width
// of the last one.
float LobbyPanelWidth = 0;
// Distance from the top of the window down to the welcome block's last line. It keeps its old
// value when DrawLobbyWelcome returns early.
float LobbyWelcomeHeight = 0;

using lobby::LobbyClient;

// The address of a screen's Tick function serves as that screen's identity, so no separate list of
// IDs has to be kept.
uintptr_t ChooseRoomQuestioner() { return reinterpret_cast<uintptr_t>(&Tick_CHOOSE_ROOM); }
uintptr_t EscapeMenuQuestioner() { return reinterpret_cast<uintptr_t>(&Tick_LOBBY_ESCAPE_MENU); }
uintptr_t PlayersListQuestioner() { return reinterpret_cast<uintptr_t>(&Tick_IN_LOBBY); }

namespace {

// Prefers the wrapper of the login screens and falls back to the shared one. Callers still test
// the result for null.
async_krb5_wrapper* Krb5() { return LoginWrapper ? LoginWrapper : async_krb5_wrapper::Get(); }

void LobbyDisconnected() { ShowModalMessage(nullptr, "Lobby Disconnected", nullptr, true, true); }

void StepOver(uint32_t rows) { ApplyChooserStep(rows); }

// Half the window, up to a cap: a window 1200 wide gives 600, one 1920 wide gives 700, or 650 with
// tiny fonts. The result is also stored in LobbyPanelWidth.
float PanelWidth() {
  const float limit = Settings.lobby_tiny_fonts ? 650.0f : 700.0f;
  LobbyPanelWidth = std::min(limit, float(WindowWidth) * 0.5f);
  return LobbyPanelWidth;
}

// Puts the list on the side opposite the chat. With the old layout neither side flag is set.
uint32_t LayoutFlags() {
  if (Settings.force_old_lobby_layout) return 0;
  return LobbyChatToLeft ? CHOOSER_RIGHT : CHOOSER_LEFT;
}

// True when an update keeps the player out of the lobby: the main menu offers it.
bool UpdateGuard() {
  // Any update state other than NOT_UPDATING counts, a failed download included. The null buffer
  // asks only whether an update is ready and copies no path.
  if ((lobby::client && lobby::client->UpdateState != lobby::NOT_UPDATING) || GetReadyUpdatePath(nullptr, 0)) {
    EscapeToMainMenu(false);
    return true;
  }
  return false;
}

// An empty result covers both a missing server and an unknown room; callers test for it to choose
// a wording without a room name.
std::string RoomName(LobbyClient::server* s, uint32_t room_id) {
  if (!s) return "";
  LobbyClient::room* r = s->FindRoom(room_id);
  return r ? r->Name : "";
}

// ChooserChosen has to go along with the index: left set, it would be read by the next list as a
// pick of its own row.
void ResetListChooser() {
  ChooserChosen = 0;
  ChooserIndex = 0;
  ChooserFirstVisible = 0;
}

// Answers an invitation at once or puts it to the player. The callers come here while the client's
// State is INVITED, so it is the change of GameState that keeps the question from being asked
// again on the next frame.
void IncomingInvitation(uint32_t InvitedGameState, uintptr_t Questioner) {
  LobbyClient* c = lobby::client;
  InvitationQuestioners[0].questioner = PlayersListQuestioner();
  InvitationQuestioners[1].questioner = ChooseRoomQuestioner();
  InvitationQuestioners[2].questioner = EscapeMenuQuestioner();
  NoteAskedInvitation();
  // Accepting means inviting the inviter back to the same room, the same call AnswerInvitation
  // makes for a yes. No chat line, question or sound follows.
  if (AutoAcceptInvites) {
    GameState = INVITED;
    c->Invite(c->PeerClientID, c->InviteRoomID);
    return;
  }
  // The inviter and the room are looked up in Servers[0], which makes sense only with exactly one
  // active server.
  const bool single = c->State >= lobby::IN_LOBBY && c->Servers.size() == 1 &&
                      c->Servers[0]->State == LobbyClient::server::ACTIVE;
  ASSERT(single && "(client->State >= LobbyClient::IN_LOBBY) && (client->Servers.size() == 1) && "
                   "(client->Servers[0]->State == LobbyClient::server::ACTIVE)");
  if (!single) return;
  LobbyClient::server* s = c->Servers[0].get();
  LobbyClient::room* room = s->FindRoom(c->InviteRoomID);
  ASSERT(room && "Room");
  // A missing room merely costs its name, but a missing inviter ends the function below, because
  // the win counts are read from that record.
  const char* room_name = room ? room->Name.c_str() : "<unknown>";
  LobbyClient::client* inviter = s->FindClient(c->PeerClientID);
  ASSERT(inviter);
  if (!inviter) return;
  char text[512];
  snprintf(text, sizeof text, "You have been invited to play by %s (%u,%u) in room \"%s\".",
           c->PeerClientName.c_str(), SpyWins(*inviter), SniperWins(*inviter), room_name);
  PrintChatLine(text, false, 0);
  GameState = InvitedGameState;
  snprintf(text, sizeof text, "You have been invited to play by\n%s (%u,%u)\nin room \"%s\", accept?",
           c->PeerClientName.c_str(), SpyWins(*inviter), SniperWins(*inviter), room_name);
  AskYesNo(text, Questioner, false, false, true, &InvitationQuestionTicker);
  // Without focus, any one of the three beep settings is enough for the sound and the flashing
  // window. With focus only beep_on_all_chats plays the sound, and nothing flashes.
  const bool any_beep = Settings.beep_on_unseen_chat || Settings.beep_on_unseen_whisper || Settings.beep_on_all_chats;
  if (!WindowHasFocus && any_beep) {
    if (MainWindow) platform::FlashWindowUntilFocused(MainWindow);
    zsoundPlay("content/sounds/invite.wav", false, 1, 0, 1);
  } else if (WindowHasFocus && Settings.beep_on_all_chats) {
    zsoundPlay("content/sounds/invite.wav", false, 1, 0, 1);
  }
}

}  // namespace

// Returns false only when the list screen may go on drawing. A missing client also gives true, so
// a caller that obeys the result never goes on with a null client.
bool Tick_IN_LOBBY_State(float, uint32_t InvitedGameState, uintptr_t Questioner) {
  PROF_ZONE("Tick_IN_LOBBY_State");
  LobbyClient* c = lobby::client;
  ASSERT(c);
  if (!c) return true;
  switch (c->State) {
    case lobby::DISCONNECTED:
    case lobby::LOGIN_FAILED:
      LogPrintf(0, "Lobby disconnected.\n");
      EscapeToMainMenu(false);
      LobbyDisconnected();
      return true;
    // The client has fallen back to choosing a lobby, so there is none left to show. The escape
    // resets the client before the message appears.
    case lobby::CHOOSING:
      EscapeToLobbyChooser(false);
      LobbyDisconnected();
      return true;
    case lobby::CONNECTED: DrawWaitingText("Connecting to lobby...", true); return true;
    case lobby::INVITED: IncomingInvitation(InvitedGameState, Questioner); return true;
    // The client is already past the lobby while a list screen is up. It is called back, and the
    // flow restarts at CHOOSE_LOBBY instead of trusting the current screen.
    case lobby::INVITING:
    case lobby::CONNECTING_MATCH:
    case lobby::IN_MATCH:
    case lobby::IN_GAME:
      c->ReturnToLobby(true);
      GameState = CHOOSE_LOBBY;
      return true;
    case lobby::IN_LOBBY: return false;
    default:
      ASSERT((c->State == lobby::IN_LOBBY) || (c->State == lobby::CONNECTED));
      return false;
  }
}

// Finds a lobby and moves on to CHOOSE_ROOM. In the CHOOSING state the two switches decide how:
// hidden takes the first server, enabled shows a list, and neither waits for a master server.
void Tick_CHOOSE_LOBBY(float dt) {
  PROF_ZONE("Tick_CHOOSE_LOBBY");
  LobbyClient* c = lobby::client;
  ASSERT(c && "client");
  // Cleared on every frame, so a nonzero value after this function comes from a pick made in this
  // very call.
  ChosenServerID = 0;
  if (PromptQuitToMainMenu()) return;
  if (!c) return;
  if (UpdateGuard()) return;
  switch (c->State) {
    // Nothing is drawn in this frame; the search starts with the state change.
    case lobby::WAITING: c->SetStateChoosing(); break;
    case lobby::DISCONNECTED: {
      EscapeToMainMenu(false);
      // The first message flagged as a disconnect supplies the reason, and later ones are ignored.
      // The history is then emptied so that an old reason can't turn up at the next disconnect.
      for (const lobby::lobby_message& m : c->LobbyMessageHistory)
        if (m.Kind & lobby::LOBBY_MESSAGE_DISCONNECT) {
          ShowModalMessage(m.Text.c_str(), "LOBBY MESSAGE", nullptr, true, true);
          break;
        }
      c->LobbyMessageHistory.clear();
      break;
    }
    // A duplicate login or an unreachable server leads to the main menu, and any other error leads
    // back to the username prompt. In all three cases the client is reset at the end, after
    // LoginError has been read.
    case lobby::LOGIN_FAILED: {
      LogPrintf(0, "Login failure: %d\n", int(c->LoginError));
      async_krb5_wrapper* krb5 = Krb5();
      if (c->LoginError == 1) {
        EscapeToMainMenu(false);
        ShowModalMessage("This account is already logged in!  If you were suddenly disconnected, you might have to "
                         "wait up to 30 seconds for the server to realize you are gone and log out the old "
                         "connection.",
                         "Duplicate Login", nullptr, true, true);
        if (krb5) krb5->ClearCredentials(false, false);
      } else if (c->LoginError == KRB5_KDC_UNREACH || c->LoginError == KRB5_REALM_CANT_RESOLVE) {
        EscapeToMainMenu(false);
        ShowModalMessage("Can't contact the server.  Please try again, and if it keeps happening, check your "
                         "internet, and if it still doesn't work, report a bug on the forums!",
                         "Connection Problem", nullptr, true, true);
        if (krb5) krb5->ClearCredentials(false, false);
      } else {
        GameState = ENTER_USERNAME;
        TypingFinished = 0;
        // The last username is offered again with the cursor at its end. It is read before
        // ClearCredentials is called below.
        TypingString = krb5 ? krb5->ClientUsername() : "";
        TypingStringCursorPos = uint32_t(TypingString.size());
        ShowModalMessage("Lobby login failed, please try again!", "Login", nullptr, true, true);
        if (krb5) krb5->ClearCredentials(true, true);
      }
      c->Reset();
      break;
    }
    case lobby::CHOOSING: {
      // Static so that its storage is reused; the contents are fetched anew on each frame.
      static std::vector<lobby::available_server> servers;
      servers.clear();
      c->GetAvailableServers(servers);
      const uint32_t n = uint32_t(servers.size());
      if (n == 0) {
        DrawWaitingText("Searching for lobby...", true);
      } else if (LobbyChooserHidden) {
        ChosenServerID = servers[0].ServerID;
        c->PickServer(ChosenServerID);
        GameState = CHOOSE_ROOM;
      } else if (LobbyChooserEnabled) {
        // The list can shrink between frames. An index beyond its end is dropped together with the
        // pending pick, which would otherwise read past the vector.
        if (ChooserIndex >= n) {
          ChooserIndex = 0;
          ChooserChosen = 0;
        }
        if (ChooserChosen) {
          ChosenServerID = servers[ChooserIndex].ServerID;
          c->PickServer(ChosenServerID);
          GameState = CHOOSE_ROOM;
          ChooserChosen = 0;
          return;
        }
        // The row pointers point into the labels in servers, so that vector must stay unchanged
        // until the list has been drawn.
        std::vector<const char*> rows;
        for (const auto& s : servers) rows.push_back(s.Label.c_str());
        ChooserType = CHOOSER_LIST;
        RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Choose Lobby", n, rows.data(),
                                nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, false, nullptr);
        StepOver(n);
      } else {
        // With no chooser, servers not marked IsMaster are passed over, and the search text stays
        // up until a master appears.
        for (const auto& s : servers)
          if (s.IsMaster) {
            ChosenServerID = s.ServerID;
            GameState = CHOOSE_ROOM;
            break;
          }
        DrawWaitingText("Searching for lobby...", true);
      }
      break;
    }
    // A state this screen doesn't expect is forced back to choosing, with the selection cleared
    // for a fresh list.
    default:
      ASSERT_FAILED("shouldn't get here: %d!", int(c->State));
      ChooserChosen = 0;
      c->SetStateChoosing();
      ChooserIndex = ChooserFirstVisible = 0;
      break;
  }
}

// Builds the text, description and flags of one room. With a member_limit of 32 a room is full at
// 31 members and open at 30; a limit of 0 means no room counts as full.
room_row RoomRow(LobbyClient::server& s, const LobbyClient::room& room, uint32_t own_id, uint32_t member_limit,
                 uint32_t current_room) {
  room_row row;
  const uint32_t members = uint32_t(room.ClientIDs.size());
  row.member = std::find(room.ClientIDs.begin(), room.ClientIDs.end(), own_id) != room.ClientIDs.end();
  // A room record codes its member count below the limit, so limit - 1 is the most it holds.
  row.full = member_limit > 0 && members >= member_limit - 1;
  char text[256];
  // The tab separates the two columns, matching the heading row that Tick_CHOOSE_ROOM puts on top.
  snprintf(text, sizeof text, row.full ? "%s\t%u (Full)" : "%s\t%u", room.Name.c_str(), members);
  row.text = text;
  row.description = room.Description + "\n\nName: " + room.Name + "\nCreated by: " + room.Creator;
  row.description += "\nMembers include: ";
  int shown = 0;
  // Looks at the first four IDs and skips those without a client record. The comma depends on
  // names already written, not on i, so a missing second member gives "A, C" without a gap.
  for (size_t i = 0; i < room.ClientIDs.size() && i < 4; ++i) {
    const LobbyClient::client* p = s.FindClient(room.ClientIDs[i]);
    if (!p) continue;
    if (shown++) row.description += ", ";
    row.description += p->Username;
  }
  // Goes by the number of IDs, not of names shown: five members give the ending even if some of
  // the first four were skipped.
  if (room.ClientIDs.size() > 4) row.description += ", et al.";
  if (row.member)
    row.description += std::string("\nYou are a member of this room") +
                       (room.RoomID == current_room ? " and it is your current default" : "") + ".";
  else if (row.full)
    row.description += "\nThis room is full.";
  row.enabled = !row.member && !row.full;
  return row;
}

// Serves two situations. Before the login the client is still CHOOSING, and the picked room goes
// along with the choice of server; once IN_LOBBY, a pick joins a room or changes the default one.
// The variable in_lobby separates the two from the state switch onwards.
void Tick_CHOOSE_ROOM(float dt) {
  PROF_ZONE("Tick_CHOOSE_ROOM");
  LobbyClient* c = lobby::client;
  ASSERT(c && "client");
  if (!c) return;
  DrawLobbyWelcome(dt);
  if (c->State >= lobby::IN_LOBBY) {
    if (EscapePressed[0]) {
      GameState = LOBBY_ESCAPE_MENU;
      LobbyEscapeReturnState = CHOOSE_ROOM;
      ResetListChooser();
      // The press must be used up here, since the lobby menu closes on the same flag and would
      // otherwise vanish on its first frame.
      EscapePressed[0] = EscapePressed[1] = 0;
      return;
    }
  } else if (PromptQuitToLobbyChooser()) {
    return;
  }
  if (UpdateGuard()) return;
  switch (c->State) {
    case lobby::DISCONNECTED:
      LogPrintf(0, "Lobby disconnected.\n");
      EscapeToMainMenu(false);
      LobbyDisconnected();
      return;
    case lobby::WAITING:
      c->SetStateChoosing();
      EscapeToLobbyChooser(false);
      LobbyDisconnected();
      return;
    case lobby::CONNECTED: DrawWaitingText("Connecting to lobby...", true); return;
    case lobby::INVITED: IncomingInvitation(INVITED, ChooseRoomQuestioner()); return;
    case lobby::INVITING:
    case lobby::CONNECTING_MATCH:
    case lobby::IN_MATCH:
    case lobby::IN_GAME:
      c->ReturnToLobby(true);
      GameState = CHOOSE_LOBBY;
      // The lobby chooser counts its rows from 0 and this list counts rooms from 1, so an index
      // must not carry over.
      ResetListChooser();
      return;
    case lobby::LOGIN_FAILED:
      // A lobby of the local network is logged in to here, after the pick: the lobby chooser
      // tells why the login failed.
      GameState = CHOOSE_LOBBY;
      ResetListChooser();
      return;
    case lobby::CHOOSING:
    case lobby::IN_LOBBY: break;
    default:
      ASSERT(c->State >= lobby::IN_LOBBY);
      GameState = IN_LOBBY;
      LobbySelectedPlayer = 0;
      ResetListChooser();
      return;
  }
  const bool in_lobby = c->State == lobby::IN_LOBBY;
  // A picked lobby is demanded only before the join, because this function zeroes ChosenServerID
  // itself once a room is taken.
  if (!in_lobby) ASSERT(ChosenServerID);
  LobbyClient::server* s = c->FindServer(ChosenServerID);
  // The picked lobby can disappear while its rooms are on screen; the player then goes back to
  // pick another.
  if (!s) {
    ChosenServerID = 0;
    EscapeToLobbyChooser(false);
    LobbyDisconnected();
    return;
  }
  if (s->State != LobbyClient::server::ACTIVE) {
    // A lobby picked from the local network: its login is under way.
    ChooserChosen = 0;
    DrawWaitingText("Connecting to lobby...", true);
    return;
  }
  // Row 0 is the column heading, so a pick there is void. Room i sits in row i + 1: with three
  // rooms, index 3 means Rooms[2].
  if (ChooserChosen && ChooserIndex == 0) ChooserChosen = 0;
  const uint32_t n = uint32_t(s->Rooms.size());
  // Before the join the client reports no limit; the lobby gave it in the login reply, and a
  // player still choosing his first room sees the full ones as well as one in the lobby does.
  const uint32_t limit = in_lobby ? c->GetRoomMemberLimit() : s->RoomMemberLimit;
  if (ChooserChosen && ChooserIndex >= 1 && ChooserIndex <= n) {
    const LobbyClient::room& room = s->Rooms[ChooserIndex - 1];
    // The row is worked out again from the current member list, so a room that filled up since it
    // was drawn is still turned down.
    const room_row row = RoomRow(*s, room, c->ClientID, limit, c->DefaultRoomID);
    if (row.full) {
      zsoundPlay("content/sounds/Windows Information Bar.ogg", false, 1, 0, 1);
      ChooserChosen = 0;
      return;
    }
    // For a member the pick only changes the default room, with no request to join. Before the
    // login ChooseServer takes the lobby and the first room together.
    if (in_lobby) {
      if (row.member)
        c->DefaultRoomID = room.RoomID;
      else
        c->JoinRoom(room.RoomID, c->DefaultRoomID);
    } else {
      c->ChooseServer(ChosenServerID, room.RoomID);
    }
    GameState = IN_LOBBY;
    LobbySelectedPlayer = 0;
    ResetListChooser();
    ChosenServerID = 0;
    return;
  }
  // Also drops a pick whose row no longer exists because the room list became shorter.
  ChooserChosen = 0;
  // Sized once and never resized: texts keeps pointers into these strings, and moving the rows
  // would leave them dangling.
  std::vector<room_row> rows(n);
  std::vector<const char*> texts{"Room Name\tMembers"};
  std::vector<uint8_t> flags{uint8_t(CHOOSER_ROW_PLAIN | CHOOSER_ROW_ALT_FONT)};
  for (uint32_t i = 0; i < n; ++i) {
    rows[i] = RoomRow(*s, s->Rooms[i], c->ClientID, limit, c->DefaultRoomID);
    texts.push_back(rows[i].text.c_str());
    flags.push_back(rows[i].enabled ? CHOOSER_ROW_ENABLED : 0);
  }
  ChooserType = CHOOSER_LIST;
  // Keeps the selection off the heading. The case without rooms is split off because std::clamp is
  // undefined when its upper bound, here 0, lies below the lower bound of 1.
  ChooserIndex = n ? std::clamp<uint32_t>(ChooserIndex, 1, n) : 0;
  static const uint8_t columns[2] = {CHOOSER_COLUMN_SHRINK | CHOOSER_COLUMN_GROW, CHOOSER_COLUMN_RIGHT};
  static const uint32_t limits[2][2] = {{10, 32}, {0, 0xFFFFFFFF}};
  std::string title = in_lobby ? "Choose a Room to Join" : "Welcome to the Velquist Lobby\nChoose a Room to Join";
  // Two strings share one buffer: the title, a zero byte, then the key hint. Code that treats
  // title.c_str() as one plain string sees only the title.
  title.push_back('\0');
  title += in_lobby ? (ActiveInputDevice == GAMEPAD_ACTIVE ? " to select, X to return to room."
                                                            : " to select, 'r' to return to room.")
                    : " to select.";
  uint32_t chooser_flags = 0xE24;
  // Small type and the placement beside the chat apply only once the player is in the lobby.
  if (in_lobby) chooser_flags |= (Settings.lobby_tiny_fonts ? CHOOSER_SMALL : 0) | LayoutFlags();
  const char* description = ChooserIndex >= 1 && ChooserIndex <= n ? rows[ChooserIndex - 1].description.c_str() : "";
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, title.c_str(), n + 1, texts.data(),
                          description, nullptr, chooser_flags, flags.data(), columns, PanelWidth(), limits, false,
                          nullptr);
  // The step counts the heading as a row and may land on it. With three rooms, going up from room
  // 1 reaches row 0 and is sent on to row 3, while a downward step that lands on 0 goes to row 1.
  // The direction is saved first, so the test doesn't depend on what ApplyChooserStep leaves in
  // ChooserStep.
  if (ChooserStep && n) {
    const int32_t step = ChooserStep;
    ApplyChooserStep(n + 1);
    if (ChooserIndex == 0) ChooserIndex = step < 0 ? n : 1;
  }
}

// Escape is handled before the client's state, so closing the menu leaves that check to the screen
// it returns to.
void Tick_LOBBY_ESCAPE_MENU(float dt) {
  PROF_ZONE("Tick_LOBBY_ESCAPE_MENU");
  LobbyClient* c = lobby::client;
  ASSERT(c && "client");
  if (!c) return;
  DrawLobbyWelcome(dt);
  if (EscapePressed[0]) {
    EscapePressed[0] = EscapePressed[1] = 0;
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
    ChooserIndex = 0;
    ASSERT(LobbyEscapeReturnState == IN_LOBBY || LobbyEscapeReturnState == CHOOSE_ROOM);
    GameState = LobbyEscapeReturnState;
    return;
  }
  if (Tick_IN_LOBBY_State(dt, INVITED, EscapeMenuQuestioner())) return;
  // One flag picks the label, the description and the action of the last row, so the three can't
  // disagree.
  const bool to_chooser = LobbyChooserEnabled && !LobbyChooserHidden;
  LobbyClient::server* s = c->FindServer(ChosenServerID);
  const std::string room = RoomName(s, c->DefaultRoomID);
  const std::string back = room.empty() ? "Return to Default Room" : "Return to " + room;
  // The order of the rows is tied to the case numbers below, the descriptions, the limit of 4 and
  // both counts of 5; a new row means changing them together. The first entry points into back,
  // which must live until the list is drawn.
  const char* rows[5] = {back.c_str(), "Choose Room", "Practice", "Settings",
                         to_chooser ? "Quit to Lobby Chooser" : "Quit to Main Menu"};
  const char* descriptions[5] = {"Return to your current default room.", "Go to the room selection screen.",
                                 "Practice Spy and Sniper controls locally, and preview Spy missions.",
                                 "Change configuration settings.",
                                 to_chooser ? "Pick another lobby."
                                            : "Disconnect from the lobby and return to the main menu."};
  if (ChooserChosen) {
    ChooserChosen = 0;
    switch (ChooserIndex) {
      case 0:
        // This row leads to the players list even if the menu was opened from the room chooser,
        // unlike Escape, which goes back to LobbyEscapeReturnState.
        GameState = IN_LOBBY;
        LobbySelectedPlayer = 0;
        break;
      case 1: GameState = CHOOSE_ROOM; break;
      case 2:
        // Practice and settings are told to come back to this menu when they end.
        PracticeReturnGameState = LOBBY_ESCAPE_MENU;
        DeferredGameStartPending = 0;
        PracticeMode = 1;
        GameState = PRACTICE_CHOOSE_TYPE;
        break;
      case 3:
        SettingsReturnGameState = LOBBY_ESCAPE_MENU;
        GameState = SETTINGS_MENU;
        break;
      case 4:
        if (to_chooser)
          EscapeToLobbyChooser(false);
        else
          EscapeToMainMenu(false);
        break;
    }
    ChooserIndex = 0;
    return;
  }
  ChooserType = CHOOSER_LIST;
  // An index left by a longer list would read past the end of descriptions.
  if (ChooserIndex > 4) ChooserIndex = 4;
  static const uint8_t columns[1] = {CHOOSER_COLUMN_CENTER | CHOOSER_COLUMN_SHRINK};
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Lobby Menu", 5, rows,
                          descriptions[ChooserIndex], nullptr, 0xC20 | LayoutFlags(), nullptr, columns, PanelWidth(),
                          nullptr, false, nullptr);
  ApplyChooserStep(5);
}

// Draws from the top of the window downwards: y starts below the upper edge and each line lowers
// it by its font's height, so the final y is the block's lower edge.
float DrawLobbyWelcome(float) {
  LobbyClient* c = lobby::client;
  LobbyClient::server* s = c ? c->FindServer(ChosenServerID) : nullptr;
  // A lobby whose login is still under way has nobody to count yet.
  if (!s || s->State != LobbyClient::server::ACTIVE) return 0;
  const float w = float(WindowWidth), h = float(WindowHeight), wrap = w * 0.95f;
  async_krb5_wrapper* krb5 = Krb5();
  const std::string name = krb5 ? krb5->ClientUsername() : "";
  const std::string room = RoomName(s, c->DefaultRoomID);
  const uint32_t people = uint32_t(s->Clients.size());
  const bool one = people == 1;
  char line[512];
  if (!room.empty())
    snprintf(line, sizeof line, "Your name is %s, your default room is \"%s\", and there %s %u %s in the lobby.",
             name.c_str(), room.c_str(), one ? "is" : "are", people, one ? "person" : "people");
  else
    snprintf(line, sizeof line, "Your name is %s, and there %s %u %s in the lobby.", name.c_str(), one ? "is" : "are",
             people, one ? "person" : "people");
  PushOrthoPixels(false);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0.2f, 0.2f, 0.2f, 1);
  float y = h - FontTimes24Bold.GetHeight() - 2;
  const char* welcome = "Welcome to the Velquist Lobby!";
  FontTimes24Bold.DrawStringOrthoPixels((w - FontTimes24Bold.GetStringWidth(welcome)) * 0.5f, y, welcome);
  // Takes y by reference, so each block continues under the last one, and takes the text by value
  // because wrapping changes it.
  auto centred_lines = [&](std::string text, const morricklib::simple_font& font) {
    float widest = 0;
    const int lines = WrapTextToWidth(text, wrap, &font, &widest, nullptr);
    const char* p = text.c_str();
    for (int i = 0; i < lines; ++i) {
      y -= font.GetHeight();
      font.DrawStringOrthoPixels((w - font.GetStringWidth(p)) * 0.5f, y, p);
      // Wrapping leaves the lines one after another, each ended by a zero byte; this steps to the
      // next.
      p += strlen(p) + 1;
    }
  };
  {
    // The exit prompt names the key, or with a pad shows its START button; it follows the text on
    // its last line when there is room, else it takes a line of its own.
    const morricklib::simple_font& f = FontTimes20Bold;
    const float prompt = MeasureButtonPrompt("Hit ", " to exit.", "Escape", 0, StartButtonTexId, f);
    const float gap = f.GetStringWidth("  ");
    std::string text = line;
    float widest = 0;
    const int lines = WrapTextToWidth(text, wrap, &f, &widest, nullptr);
    const char* p = text.c_str();
    for (int i = 0; i < lines; ++i, p += strlen(p) + 1) {
      const float tw = f.GetStringWidth(p);
      // With a window 1000 wide, wrap is 950. Text of 700, a gap of 10 and a prompt of 200 make
      // 910, so the prompt stays beside the text: left is 45 and the prompt's centre 855. Text of
      // 800 would make 1010, and the prompt moves to its own line, centred at 500.
      const bool last = i + 1 == lines, beside = last && tw + gap + prompt <= wrap;
      const float left = (w - (beside ? tw + gap + prompt : tw)) * 0.5f;
      y -= f.GetHeight();
      f.DrawStringOrthoPixels(left, y, p);
      if (!last) continue;
      if (!beside) y -= f.GetHeight();
      const float cx = beside ? left + tw + gap + prompt * 0.5f : w * 0.5f;
      DrawButtonPrompt(cx, y, "Hit ", " to exit.", "Escape", 0, StartButtonTexId, f);
    }
  }
  glColor4f(0.8f, 0.2f, 0.2f, 1);
  centred_lines("Remember: If there's no one in the lobby to play, hang out for a bit with the game in the "
                "background, and a beep will let you know when someone arrives.  Also, be nice and help new "
                "players learn the ropes!  And, I'm just sure you read the manual, the README.txt, and the forum "
                "announcements.  Thanks for joining the beta! - Halvo",
                FontTimes18Bold);
  glDisable(GL_BLEND);
  PopOrthoPixels();
  // Turns the edge measured from the bottom into a height from the top: a window 768 high with y
  // at 600 gives 168.
  LobbyWelcomeHeight = h - y;
  return y;
}

}  // namespace frontend
