/*
 * Drives the chat input line through numbered stages: 0 idle, 1 command, 2 parameter, 3 message, 4
 * complete and waiting for Enter. BeginTyping resets the line, and HandleTypingKey then passes
 * each key to the current stage, which walks a completion trie and mirrors its text into
 * TypingString. RefreshChatLists rebuilds the user and room tries from the lobby through Begin,
 * Add and Finish calls, in that order, and Finish also repairs a line that is half typed against
 * the old names. State is shared through ChatState and ChatCompletion, and SyncShellChatState
 * copies the completion states into ChatState after changes.
 */
#include "frontend/chat_line_editor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/assert.h"
#include "base/profiler.h"
#include "frontend/chat_window.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"
#include "shell/chat_display.h"
#include "shell/input_text.h"

namespace frontend {

// Each list owns the leaves it holds, so a name that belongs in two lists gets two separate
// leaves. BeginKinds frees them.
std::vector<chat_alias> ChatOtherUsernames, ChatAllUsernames, ChatOtherRooms, ChatMemberRooms, ChatAllRooms;

namespace {

using P = completion_leaf;

// The array order must match the parameter kind values, because the same number also indexes
// ChatCompletion.Params and the invalid_texts table in BuildHint. There is no range check, so kind
// must be below 5.
std::vector<chat_alias>& List(uint32_t kind) {
  static std::vector<chat_alias>* lists[] = {&ChatOtherUsernames, &ChatAllUsernames, &ChatOtherRooms, &ChatMemberRooms,
                                             &ChatAllRooms};
  return *lists[kind];
}

// The leaf of the current command candidate, which may exist before the command is fully typed.
// Null when nothing matches.
completion_leaf* Command() {
  const completion_state& s = ChatCompletion.CommandState;
  return s.CurrentLeaf ? s.CurrentLeaf->Leaf : nullptr;
}

// Null both for no command and for a command without a parameter, whose ParamType is NUM_PARAMS;
// callers use that to tell the cases apart.
chat_param* ParamOf(const completion_leaf* leaf) {
  if (!leaf || leaf->ParamType >= P::NUM_PARAMS) return nullptr;
  return &ChatCompletion.Params[leaf->ParamType];
}

// The cursor goes to the end, counted in bytes rather than characters.
void SetLine(const std::string& text) {
  TypingString = text;
  TypingStringCursorPos = uint32_t(TypingString.size());
}

// An empty string counts as blank. The cast matters because isspace is undefined for negative char
// values, which UTF-8 bytes can produce.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; });
}

// The command state never loses its slash: backed up to the root, it types it again.
void KeepSlash() {
  // The root test catches a backspace that removed the slash. An empty command tree has no
  // CurrentLeaf and is left alone, as there is no slash to type.
  completion_state& cs = ChatCompletion.CommandState;
  if (cs.State != completion_state::COMPLETED && cs.CurrentNode == ChatCompletion.CommandTree && cs.CurrentLeaf) {
    AdvanceCompletionState(cs, '/', false);
    cs.State = completion_state::CHOOSING;
  }
}

// Drops the line without running a command. If ChatTypingBeforeModal was set, the chat is hidden
// too and the flag is used up.
void EndLine() {
  chat_state& s = ChatState;
  s.TypingStage = 0;
  IsTypingString = 0;
  TypingStringCursorPos = 0;
  TypingString.clear();
  if (ChatTypingBeforeModal) {
    s.Shown = 0;
    ChatTypingBeforeModal = 0;
  }
}

// An ID of 0 means no partner is remembered, so a command that reuses the last sender or recipient
// cannot go on.
bool PartnersKnown(const completion_leaf* leaf) {
  const chat_state& s = ChatState;
  return !((leaf->UsesLastFromUsername && !s.LastFromClientID) || (leaf->UsesLastToUsername && !s.LastToClientID));
}

bool HasCandidate(const chat_param* p) { return p && p->Tree && p->State.CurrentLeaf; }

// Advances the command, and on completion picks the next stage from what the command needs. With
// no parameter and an optional message, Enter leads to stage 4 while another completing key leads
// to stage 3.
void StageOne(int key, bool shift) {
  chat_state& s = ChatState;
  completion_state& cs = ChatCompletion.CommandState;
  if (!cs.CurrentLeaf) return;
  if (!AdvanceCompletionState(cs, key, shift)) return;
  KeepSlash();
  SetLine(cs.Text);
  if (cs.State != completion_state::COMPLETED) return;
  ASSERT(cs.CurrentNode->Leaf && (cs.CurrentNode == cs.CurrentLeaf));
  const completion_leaf* leaf = Command();
  if (!leaf) return;
  if (leaf->ParamType == P::NUM_PARAMS) {
    if (leaf->TakesMessage) {
      // Staying in stage 1 keeps the command text on the line, and BuildHint then says which
      // whisper is needed.
      if (!PartnersKnown(leaf)) return;
      s.TypingStage = (key == KEY_ENTER && leaf->MessageOptional) ? 4 : 3;
      ASSERT(s.Message.empty());
    } else {
      s.TypingStage = 4;
    }
    SetLine("");
    return;
  }
  ASSERT(leaf->ParamType < P::NUM_PARAMS);
  // Enter skips an optional parameter even when there are candidates. Otherwise at least one
  // candidate is required, and without one the line stays in stage 1.
  if (key == KEY_ENTER && leaf->ParamOptional) {
    s.TypingStage = 4;
    SetLine("");
  } else if (HasCandidate(ParamOf(leaf))) {
    s.TypingStage = 2;
    SetLine("");
  }
}

void StageTwo(int key, bool shift) {
  chat_state& s = ChatState;
  completion_state& cs = ChatCompletion.CommandState;
  const completion_leaf* leaf = Command();
  chat_param* p = ParamOf(leaf);
  if (!p) return;
  // At the trie root there is no parameter text left to delete, so the key steps back to the
  // command instead.
  if ((key == KEY_BACKSPACE || key == KEY_LEFT) && p->State.CurrentNode == p->Tree) {
    s.TypingStage = 1;
    cs.State = completion_state::TYPING;
    SetLine(cs.Text);
    return;
  }
  if (!p->State.CurrentLeaf || !AdvanceCompletionState(p->State, key, shift)) return;
  SetLine(p->State.Text);
  if (p->State.State != completion_state::COMPLETED) return;
  if (!leaf->TakesMessage || (key == KEY_ENTER && leaf->MessageOptional)) {
    s.TypingStage = 4;
    SetLine("");
  } else {
    s.TypingStage = 3;
    // A message stored before the user backed up from stage 4 is put back on the line, so changing
    // the parameter does not lose it.
    SetLine(s.Message);
  }
}

// Backspace at the start of a message or of a complete line: back to the parameter or the command.
void BackUp(bool force) {
  chat_state& s = ChatState;
  completion_state& cs = ChatCompletion.CommandState;
  chat_param* p = ParamOf(Command());
  if (p && p->State.State == completion_state::COMPLETED) {
    UncompleteCompletionState(p->State, force);
    s.TypingStage = 2;
    SetLine(p->State.Text);
  } else {
    ASSERT(!p || force);
    UncompleteCompletionState(cs, force);
    KeepSlash();
    s.TypingStage = 1;
    SetLine(cs.Text);
  }
}

}  // namespace

void BeginTyping() {
  chat_state& s = ChatState;
  s.TypingStage = 1;
  ResetCompletionState(ChatCompletion.CommandState, ChatCompletion.CommandTree);
  for (chat_param& p : ChatCompletion.Params) {
    if (p.Tree) {
      ResetCompletionState(p.State, p.Tree);
    } else {
      // A kind whose tree is null has nothing to reset to, so its state is cleared by hand and
      // HasCandidate reports false.
      p.State.CurrentNode = p.State.CurrentLeaf = nullptr;
      p.State.State = completion_state::TYPING;
      p.State.Text.clear();
    }
  }
  s.Message.clear();
  TypingString.clear();
  TypingStringCursorPos = 0;
  SyncShellChatState();
}

void OfferCommands() {
  if (ChatState.TypingStage != 1) return;
  ChatCompletion.CommandState.State = completion_state::CHOOSING;
  SyncShellChatState();
}

// Returns false when the key was not used here, as for ordinary editing keys in a message. Stages
// 1 and 2 consume every key, even one the trie refuses.
bool HandleTypingKey(int key, bool shift) {
  chat_state& s = ChatState;
  bool consumed = true;
  switch (s.TypingStage) {
    case 1:
      StageOne(key, shift);
      break;
    case 2:
      StageTwo(key, shift);
      break;
    case 3: {
      const completion_leaf* leaf = Command();
      ASSERT(ChatCompletion.CommandState.State == completion_state::COMPLETED);
      ASSERT(leaf && leaf->TakesMessage);
      if (!leaf) return false;
      // Both tests are needed: with the cursor at 0 but text after it, Backspace must not throw
      // the message away.
      if (key == KEY_BACKSPACE && TypingStringCursorPos == 0 && Blank(TypingString)) {
        BackUp(false);
      } else if (key != KEY_ENTER) {
        consumed = false;
      } else if (Blank(TypingString) && !leaf->MessageOptional) {
        // Enter on a blank line cancels a command that requires a message.
        EndLine();
      } else {
        s.Message = TypingString;
        s.TypingStage = 4;
      }
      break;
    }
    case 4:
      // Other keys are swallowed with no effect on the line, Enter included, so the stage stays 4.
      if (key == KEY_BACKSPACE && TypingStringCursorPos == 0) BackUp(true);
      break;
    default:
      consumed = false;
      break;
  }
  SyncShellChatState();
  return consumed;
}

// Returns a pointer into ChatCompletion.Hint, which the next call overwrites, or null when there
// is nothing to say. Stage 1 with several candidates, SpaceCompletes set, an optional parameter
// and no message gives "(hit tab to cycle, hit space to complete, hit enter to finish, hit esc to
// cancel)", with the key names in angle brackets.
const char* BuildHint() {
  // The order is both the index into texts and the order in which the parts appear in the hint.
  enum { INVALID, WHISPER_FROM, WHISPER_TO, TYPE_MESSAGE, TAB, SPACE, RIGHT, ENTER, NUM_FLAGS };
  bool flags[NUM_FLAGS] = {};
  const chat_state& s = ChatState;
  const completion_state& cs = ChatCompletion.CommandState;
  std::string& hint = ChatCompletion.Hint;
  hint.clear();
  const completion_node* candidate = cs.CurrentLeaf;
  const completion_leaf* leaf = candidate ? candidate->Leaf : nullptr;
  if (!leaf || s.TypingStage == 0 || s.TypingStage > 4) return nullptr;
  const bool finish_without_message = !leaf->TakesMessage || leaf->MessageOptional;
  switch (s.TypingStage) {
    case 1:
      if (cs.CurrentNode && cs.CurrentNode->NumLeaves > 1) flags[TAB] = true;
      if (leaf->ParamType < P::NUM_PARAMS) {
        if (HasCandidate(ParamOf(leaf)) || leaf->ParamOptional) {
          flags[cs.SpaceCompletes ? SPACE : RIGHT] = true;
          if (leaf->ParamOptional && finish_without_message) flags[ENTER] = true;
        } else {
          flags[INVALID] = true;
        }
      } else if (PartnersKnown(leaf)) {
        flags[cs.SpaceCompletes ? SPACE : RIGHT] = true;
        if (finish_without_message) flags[ENTER] = true;
      } else {
        ASSERT(leaf->UsesLastFromUsername || leaf->UsesLastToUsername);
        flags[leaf->UsesLastFromUsername ? WHISPER_FROM : WHISPER_TO] = true;
      }
      break;
    case 2: {
      const chat_param* p = ParamOf(leaf);
      if (p && p->State.CurrentNode && p->State.CurrentNode->NumLeaves > 1) flags[TAB] = true;
      // When the command can run without a message, only Enter is offered, since Enter on the
      // parameter goes directly to stage 4.
      if (finish_without_message)
        flags[ENTER] = true;
      else
        flags[p && p->State.SpaceCompletes ? SPACE : RIGHT] = true;
      break;
    }
    case 3:
      if (!leaf->MessageOptional && Blank(TypingString))
        flags[TYPE_MESSAGE] = true;
      else
        flags[ENTER] = true;
      break;
    case 4:
      flags[ENTER] = true;
      break;
  }
  static const char* const invalid_texts[] = {
      "invalid command: requires other users", "invalid command: requires users",
      "invalid command: requires other rooms", "invalid command: requires room membership",
      "invalid command: requires rooms"};
  const char* texts[NUM_FLAGS] = {nullptr,
                                  "invalid command: requires received whisper",
                                  "invalid command: requires previous whisper",
                                  "type message",
                                  "hit <tab> to cycle",
                                  "hit <space> to complete",
                                  "hit <right> to complete",
                                  "hit <enter> to finish"};
  if (flags[INVALID]) {
    if (leaf->ParamType < 5) {
      texts[INVALID] = invalid_texts[leaf->ParamType];
    } else {
      ASSERT(!"unexpected ParamType");
      flags[INVALID] = false;
    }
  }
  for (int i = 0; i < NUM_FLAGS; ++i) {
    if (!flags[i]) continue;
    hint += hint.empty() ? "(" : ", ";
    hint += texts[i];
  }
  if (hint.empty()) return nullptr;
  hint += ", hit <esc> to cancel)";
  return hint.c_str();
}

// Ignoring case puts names that differ only in case next to each other after sorting, which the
// duplicate check in FinishKinds relies on.
bool CompareChatAlias(const chat_alias& a, const chat_alias& b) {
  ASSERT(a.Alias && b.Alias);
  return strcasecmp(a.Alias ? a.Alias : "", b.Alias ? b.Alias : "") < 0;
}

namespace {

// State.Text is deliberately left in place, because FinishKinds reads it to restore what was
// typed. Until FinishKinds syncs, ChatState.ParamStates may still point at the freed leaves, so
// nothing may read it in between.
void BeginKinds(std::initializer_list<uint32_t> kinds) {
  for (uint32_t kind : kinds) {
    chat_param& p = ChatCompletion.Params[kind];
    FreeCompletionTree(p.Tree);
    p.Tree = nullptr;
    p.State.CurrentNode = p.State.CurrentLeaf = nullptr;
    for (chat_alias& a : List(kind)) FreeCompletionParamLeaf(a.Leaf);
    List(kind).clear();
  }
}

// Valid only between Begin and Finish, while the kind has no tree. The alias borrows the leaf's
// own name buffer, so it lives exactly as long as the leaf.
void Append(uint32_t kind, uint32_t id, const char* name) {
  chat_param& p = ChatCompletion.Params[kind];
  ASSERT(!p.Tree && !p.State.CurrentNode && !p.State.CurrentLeaf);
  completion_leaf* leaf = NewCompletionParamLeaf(name, id);
  List(kind).push_back({leaf->Name.c_str(), leaf});
}

// The format must contain exactly one %s. Text beyond 511 bytes is cut off.
void Notice(const char* format, const std::string& argument) {
  char text[512];
  snprintf(text, sizeof text, format, argument.c_str());
  PrintChatNotice(text, false);
}

void FinishKinds(std::initializer_list<uint32_t> kinds, bool users) {
  std::string remembered[P::NUM_PARAMS];
  for (uint32_t kind : kinds) {
    std::vector<chat_alias>& list = List(kind);
    std::stable_sort(list.begin(), list.end(), CompareChatAlias);
    // Names the trie cannot tell apart (the same name twice, or in another case) would break it.
    auto last = std::unique(list.begin(), list.end(),
                            [](const chat_alias& a, const chat_alias& b) { return strcasecmp(a.Alias, b.Alias) == 0; });
    for (auto it = last; it != list.end(); ++it) FreeCompletionParamLeaf(it->Leaf);
    list.erase(last, list.end());
    chat_param& p = ChatCompletion.Params[kind];
    ASSERT(!p.Tree);
    p.Tree = BuildCompletionTree(list.data(), uint32_t(list.size()));
    // Must be saved before the reset below clears it.
    remembered[kind] = p.State.Text;
    ResetCompletionState(p.State, p.Tree);
  }
  chat_state& s = ChatState;
  if (users) {
    // Only the other users are searched, so the client's own ID never counts as a present whisper
    // partner.
    auto present = [](uint32_t id) {
      for (const chat_alias& a : ChatOtherUsernames) {
        ASSERT(a.Leaf->Type == P::PARAM);
        if (a.Leaf->Data == id) return true;
      }
      return false;
    };
    if (s.LastToClientID && !present(s.LastToClientID)) {
      s.LastToClientID = 0;
      s.LastToUsername.clear();
    }
    if (s.LastFromClientID && !present(s.LastFromClientID)) {
      s.LastFromClientID = 0;
      s.LastFromUsername.clear();
    }
  }
  const uint32_t stage = s.TypingStage;
  completion_state& cs = ChatCompletion.CommandState;
  const completion_leaf* leaf = Command();
  // Only a line past its command can depend on the rebuilt names; in stage 1 the command trie is
  // unaffected.
  if (stage < 2 || stage > 4 || !leaf || cs.State != completion_state::COMPLETED) {
    SyncShellChatState();
    return;
  }
  const bool kind_rebuilt =
      leaf->ParamType < P::NUM_PARAMS && std::find(kinds.begin(), kinds.end(), leaf->ParamType) != kinds.end();
  const bool uses_partner = users && (leaf->UsesLastToUsername || leaf->UsesLastFromUsername);
  if (!kind_rebuilt && !uses_partner) {
    SyncShellChatState();
    return;
  }
  const char* no_more = users ? "No more users, %s requires users and is now invalid."
                              : "No more rooms, %s requires rooms and is now invalid.";
  chat_param* p = ParamOf(leaf);
  const bool no_candidates = kind_rebuilt && !HasCandidate(p);
  const bool partner_lost = !PartnersKnown(leaf);
  // The stored message is cleared as well, since StageOne asserts that it is empty when it enters
  // stage 3.
  auto back_to_command = [&](const char* format) {
    Notice(format, cs.Text);
    s.TypingStage = 1;
    s.Message.clear();
    SetLine(cs.Text);
    SyncShellChatState();
  };
  if (stage == 2 && (no_candidates || partner_lost)) return back_to_command(no_more);
  if (stage == 3 && (no_candidates || partner_lost)) {
    ASSERT(!leaf->ParamOptional);
    return back_to_command(no_candidates ? no_more : "Can't find user, %s is now invalid.");
  }
  // An empty remembered text means the optional parameter was skipped, so the finished line does
  // not depend on the list and may stand.
  if (stage == 4 && no_candidates && (!leaf->ParamOptional || remembered[leaf->ParamType].empty()))
    return back_to_command(no_more);
  // Replays the old text, character by character, on the new trie. If it ends on a node with a
  // leaf, the parameter is completed again and stage 3 or 4 carries on; if it is refused or ends
  // between names, the user returns to stage 2 to choose again.
  if (kind_rebuilt && !remembered[leaf->ParamType].empty() && HasCandidate(p)) {
    const std::string& text = remembered[leaf->ParamType];
    const char* changed = users ? "Users changed while completing, could not find %s."
                                : "Rooms changed while completing, could not find %s.";
    bool refused = false;
    for (char c : text)
      if (!AdvanceCompletionState(p->State, static_cast<unsigned char>(c), false)) {
        refused = true;
        break;
      }
    if (refused) {
      Notice(changed, text);
      if (s.TypingStage == 3 || s.TypingStage == 4) s.TypingStage = 2;
    } else if (p->State.CurrentNode->Leaf) {
      CompleteCompletionState(p->State);
    } else {
      p->State.State =
          p->State.CurrentNode->Children.size() > 1 ? completion_state::CHOOSING : completion_state::TYPING;
      if (p->State.Text != text) Notice(changed, text);
      s.TypingStage = 2;
    }
    // In stages 3 and 4 the line holds the message or is already finished, so it must not be
    // overwritten with the name.
    if (s.TypingStage == 2) SetLine(p->State.Text);
  }
  SyncShellChatState();
}

}  // namespace

void BeginChatUsernames() {
  PROF_ZONE("BeginChatUsernames");
  BeginKinds({P::PARAM_OTHER_USERS, P::PARAM_USERS});
}

void AddChatUsername(uint32_t client_id, const char* username) {
  PROF_ZONE("AddChatUsername");
  // The client's own name goes only into the full list, so commands that need another user do not
  // offer it. ChatLobby must not be null.
  if (client_id != ChatLobby->GetClientID()) Append(P::PARAM_OTHER_USERS, client_id, username);
  Append(P::PARAM_USERS, client_id, username);
}

void FinishChatUsernames() {
  PROF_ZONE("FinishChatUsernames");
  FinishKinds({P::PARAM_OTHER_USERS, P::PARAM_USERS}, true);
}

void BeginChatRooms(uint32_t room_count) {
  PROF_ZONE("BeginChatRooms");
  BeginKinds({P::PARAM_OTHER_ROOMS, P::PARAM_MEMBER_ROOMS, P::PARAM_ROOMS});
  // Every room enters this list, whichever of the other two it joins. The count only saves
  // reallocations and need not be exact.
  ChatAllRooms.reserve(room_count);
}

void AddChatRoom(uint32_t room_id, const char* roomname, bool member) {
  PROF_ZONE("AddChatRoom");
  Append(member ? P::PARAM_MEMBER_ROOMS : P::PARAM_OTHER_ROOMS, room_id, roomname);
  Append(P::PARAM_ROOMS, room_id, roomname);
}

void FinishChatRooms() {
  PROF_ZONE("FinishChatRooms");
  FinishKinds({P::PARAM_OTHER_ROOMS, P::PARAM_MEMBER_ROOMS, P::PARAM_ROOMS}, false);
}

namespace {
// What the lists were built from, so that they are rebuilt only when it changes.
std::string UserSignature = "-", RoomSignature = "-";
}  // namespace

void RefreshChatLists() {
  lobby::LobbyClient* c = lobby::client;
  const lobby::LobbyClient::server* active = nullptr;
  int active_count = 0;
  if (c && int(c->State) >= int(network::LOBBY_IN_LOBBY))
    for (const auto& s : c->Servers)
      if (s && s->State == lobby::LobbyClient::server::ACTIVE) {
        active = s.get();
        ++active_count;
      }
  // With no active server, or more than one, both signatures stay empty and the lists are emptied.
  if (active_count != 1) active = nullptr;
  std::string users, rooms;
  if (active) {
    for (const auto& client : active->Clients)
      if (client.State < 4) users += std::to_string(client.ID) + ':' + client.Username + '\n';
    for (const auto& room : active->Rooms) {
      const bool member =
          std::find(c->ClientRoomIDs.begin(), c->ClientRoomIDs.end(), room.RoomID) != c->ClientRoomIDs.end();
      // The sign encodes membership: room 3 changes from "3:name" to "3+name" when joined, so
      // joining or leaving triggers a rebuild although the room itself is unchanged.
      rooms += std::to_string(room.RoomID) + (member ? "+" : ":") + room.Name + '\n';
    }
  }
  if (users != UserSignature) {
    UserSignature = users;
    BeginChatUsernames();
    if (active)
      for (const auto& client : active->Clients)
        if (client.State < 4) AddChatUsername(client.ID, client.Username.c_str());
    FinishChatUsernames();
  }
  // Rooms are compared separately so that a change among the users does not disturb a room name
  // being typed.
  if (rooms != RoomSignature) {
    RoomSignature = rooms;
    BeginChatRooms(active ? uint32_t(active->Rooms.size()) : 0);
    if (active)
      for (const auto& room : active->Rooms)
        AddChatRoom(room.RoomID, room.Name.c_str(),
                    std::find(c->ClientRoomIDs.begin(), c->ClientRoomIDs.end(), room.RoomID) != c->ClientRoomIDs.end());
    FinishChatRooms();
  }
}

// The shell's completion_state is a different type from the one in this namespace. Its text is a
// copy, but CurrentLeaf is borrowed from the trie, so this must run again after a trie is rebuilt.
void SyncShellChatState() {
  chat_state& s = ChatState;
  auto copy = [](const completion_state& from, ::completion_state& to) {
    to.State = int(from.State);
    to.CurrentLeaf = from.CurrentLeaf ? from.CurrentLeaf->Leaf : nullptr;
    to.Typed = from.Text;
  };
  copy(ChatCompletion.CommandState, s.CommandState);
  for (uint32_t i = 0; i < P::NUM_PARAMS; ++i) copy(ChatCompletion.Params[i].State, s.ParamStates[i]);
}

}  // namespace frontend
