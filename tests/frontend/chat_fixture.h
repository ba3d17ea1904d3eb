// The chat's test fixture: a fake lobby that records what the chat sends, the chat initialised
// with its command trie, and the typing helpers that feed keys the way the window procedure does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "frontend/chat_commands.h"
#include "frontend/chat_line_editor.h"
#include "frontend/chat_window.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_text.h"
#include "support/test_fixture.h"

// Stands in for the lobby and drives the chat for the tests: the fake answers queries from plain
// fields a test may change and writes sent messages and room actions down as text. SetUp installs
// it, resets the chat's globals, runs ChatInit and then feeds in users and rooms. A line is typed
// through Open and Keys, which offer each character to HandleTypingKey and insert it into
// TypingString when the editor declines it. Enter then runs the chosen leaf's command, provided
// the line has reached stage 4.
struct fake_chat_lobby : frontend::chat_lobby {
  bool connected = true, peer = false, session = true, match = false, focus = true;
  uint32_t own = 5, current_room = 1, rooms_limit = 3;
  std::string own_name = "ann";
  std::map<uint32_t, room_info> rooms;
  std::vector<uint32_t> own_rooms{1};
  std::map<uint32_t, client_info> clients;
  std::vector<std::string> sent;  // "kind target extra text"
  std::vector<std::string> actions;
  int alerts = 0;

  bool IsConnectedToLobby() override { return connected; }
  bool IsPeerConnected() override { return peer; }
  bool GetSessionID() override { return session; }
  bool GetMatchID() override { return match; }
  uint32_t GetClientID() override { return own; }
  std::string ClientUsername() override { return own_name; }
  uint32_t GetCurrentRoomID() override { return current_room; }
  bool GetRoomInfo(uint32_t room, room_info* out) override {
    auto it = rooms.find(room);
    if (it == rooms.end()) return false;
    *out = it->second;
    return true;
  }
  std::vector<uint32_t> GetOwnRooms() override { return own_rooms; }
  uint32_t GetRoomsPerClientLimit() override { return rooms_limit; }
  bool SendChat(uint32_t kind, uint32_t target, uint32_t extra, const char* text) override {
    // Whispering "hi" to client 7 is recorded as "3 7 0 hi"; the text comes last because it may
    // hold spaces itself.
    sent.push_back(std::to_string(kind) + " " + std::to_string(target) + " " + std::to_string(extra) + " " + text);
    return true;
  }
  void CreateRoom(const std::string& name, const std::string& description) override {
    actions.push_back("create [" + name + "] [" + description + "]");
  }
  void JoinRoom(uint32_t room) override { actions.push_back("join " + std::to_string(room)); }
  void LeaveRoom(uint32_t room) override { actions.push_back("leave " + std::to_string(room)); }
  bool GetClientInfo(uint32_t id, client_info* out) override {
    auto it = clients.find(id);
    if (it == clients.end()) return false;
    *out = it->second;
    return true;
  }
  // The client id is ignored: own_rooms is the answer for an unknown client too.
  bool GetRoomsOfClient(uint32_t, std::vector<uint32_t>* out) override {
    *out = own_rooms;
    return true;
  }
  bool WindowHasFocus() override { return focus; }
  void Alert(bool) override { ++alerts; }
};

class ChatTest : public VqAssertTest {
 protected:
  fake_chat_lobby lobby;

  void SetUp() override {
    VqAssertTest::SetUp();
    frontend::SetChatLobby(&lobby);
    lobby.rooms[1] = {"Lobby", "admin", "the first room", {5, 6, 7}};
    lobby.rooms[2] = {"Tavern", "bob", "", {6}};
    // The chat state is global, so messages and whisper partners of an earlier test would
    // otherwise show up in Last() and Texts().
    ChatState = chat_state();
    frontend::ChatMuted = 0;
    Settings = game_settings();
    GameState = IN_LOBBY;
    GameMode = MODE_NONE;
    OnTopMenu = 0;
    ChatTypingBeforeModal = 0;
    PingsRemaining = 0;
    PingSequence = 0;
    ASSERT_TRUE(frontend::ChatInit());
    // lobby.clients stays empty, so GetClientInfo fails for these users unless a test fills it in.
    Users({{6, "bob"}, {7, "carol"}, {5, "ann"}});
    frontend::BeginChatRooms(2);
    frontend::AddChatRoom(1, "Lobby", true);
    frontend::AddChatRoom(2, "Tavern", false);
    frontend::FinishChatRooms();
  }
  // The lobby is a member of the fixture, so the chat must let go of its pointer before the
  // fixture is destroyed.
  void TearDown() override {
    EndTyping();
    frontend::SetChatLobby(nullptr);
    VqAssertTest::TearDown();
  }

  // Replaces the whole user list, and may be called with a line half typed to set off the editor's
  // re-check; an empty list means that everybody has left.
  void Users(std::vector<std::pair<uint32_t, const char*>> users) {
    frontend::BeginChatUsernames();
    for (auto& [id, name] : users) frontend::AddChatUsername(id, name);
    frontend::FinishChatUsernames();
  }

  static void EndTyping() {
    ChatState.TypingStage = 0;
    IsTypingString = 0;
    TypingString.clear();
    // The cursor must go back with the text: inserting past the end of an empty string would
    // throw.
    TypingStringCursorPos = 0;
  }
  // Opens the editor as the window procedure does and pre-types the opening text.
  static void Open(const char* text) {
    frontend::BeginTyping();
    IsTypingString = 1;
    TypingStringLimit = 256;
    Keys(text);
  }
  // Printable keys: what the editor does not take goes into the line.
  static void Keys(const char* text) {
    // The cast keeps characters above 127 from reaching the editor as negative key codes.
    for (const char* p = text; *p; ++p)
      if (!frontend::HandleTypingKey(static_cast<unsigned char>(*p), false)) {
        TypingString.insert(TypingStringCursorPos, 1, *p);
        ++TypingStringCursorPos;
        // In stage 3 the line is the message, so the copy in ChatState has to follow each edit.
        if (ChatState.TypingStage == 3) ChatState.Message = TypingString;
      }
  }
  static void Key(int key, bool shift = false) {
    // The test deletes a character itself only if the editor declined the backspace; with the
    // cursor at 3 it erases index 2 and leaves the cursor at 2.
    if (!frontend::HandleTypingKey(key, shift) && key == frontend::KEY_BACKSPACE && TypingStringCursorPos > 0) {
      TypingString.erase(--TypingStringCursorPos, 1);
      if (ChatState.TypingStage == 3) ChatState.Message = TypingString;
    }
  }
  // Enter: runs a complete line.
  static void Enter() {
    if (!frontend::HandleTypingKey(frontend::KEY_ENTER, false) || ChatState.TypingStage != 4) return;
    const auto* leaf = static_cast<const frontend::completion_leaf*>(ChatState.CommandState.CurrentLeaf);
    ASSERT_NE(leaf, nullptr);
    // The echo comes before the command so that it stands above whatever the command prints.
    if (leaf->Echo) frontend::EchoChatCommand();
    leaf->Command(ChatState);
    EndTyping();
  }
  static void Run(const char* line) {
    // If the line is not complete, Enter returns early and the editor stays open for the test to
    // inspect.
    Open(line);
    Enter();
  }
  static std::vector<std::string> Texts(size_t from = 0) {
    std::vector<std::string> out;
    for (size_t i = from; i < ChatState.Messages.size(); ++i) out.push_back(ChatState.Messages[i].Text);
    return out;
  }
  static std::string Last() { return ChatState.Messages.empty() ? "" : ChatState.Messages.back().Text; }
};
