// The chat window in the lower left corner: recent messages on translucent bars that fade out
// after a while, and, while the player types, the typing line with the command being completed,
// its hint and the completion candidates. The chat's data (messages, typing stage, completion)
// live in ChatState here, below the front end that fills them; the front end's completion and
// formatting are reached through GameServices.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "shell/frame_services.h"

struct completion_leaf {
  std::string Name;
  bool Echo = false;
  void (*Command)(chat_state& chat) = nullptr;
  bool DisplayRoom = false;
  uint32_t ParamType = 6;  // 0..5, 6 = no parameter
  bool UsesLastToUsername = false;
  bool UsesLastFromUsername = false;
  bool TakesMessage = false;
};

struct completion_state {
  static constexpr int TYPING = 0, LEAF_CHOSEN = 1, COMPLETED = 2;
  int State = TYPING;
  const completion_leaf* CurrentLeaf = nullptr;
  std::string Typed;
};

struct chat_message {
  time_t TimeStamp = 0;      // calendar time, for the time-stamp column
  double ArrivalTime = 0;    // clock seconds, for fading
  uint32_t Indent = 0;
  std::string Text;
  // Who and where, as the front end formats and filters it.
  uint32_t Type = 3;         // 0 say, 1 whisper, 2 emote, 3 line, 4 notice, 5 echo
  uint32_t ClientID = 0;     // ~0: the lobby server in no client's name
  std::string Username;
  uint32_t RoomID = 0;
  std::string Roomname;
  uint8_t InMatch = 0;
  uint8_t Incoming = 0;
};

struct chat_state {
  static constexpr uint32_t NUM_PARAMS = 6;
  uint32_t TypingStage = 0;  // 0 none or a text box, 1 command, 2 parameter, 3 message, 4 complete
  completion_state CommandState;
  completion_state ParamStates[NUM_PARAMS];
  std::string Message;
  std::string LastToUsername, LastFromUsername;
  uint32_t LastToClientID = 0, LastFromClientID = 0;
  uint8_t Shown = 0;
  uint8_t Paged = 0;
  uint32_t PagingOffset = 0;  // 0: the newest message at the bottom
  uint32_t Lines = 6;
  float StartFade = 10.0f, EndFade = 12.0f;
  bool AlwaysShown = false;  // the lobby layout
  std::vector<chat_message> Messages;
};

extern chat_state ChatState;

// Chat settings read each frame (the settings screen's values).
extern uint8_t UseSmallChatFont, LobbyChatToLeft, TimestampChats;

// The first run whose [Begin, End) holds position; null when none does.
const text_run* FindTextRunAt(const std::vector<text_run>& runs, uint32_t position);
// A blank inserted at position by the wrapping widens the run there and moves every later run.
void ShiftRunsForInsertedBlank(std::vector<text_run>& runs, uint32_t position);
// A message's opacity at age seconds: 1 until start_fade, falling to 0 at end_fade.
float ChatMessageOpacity(double age, float start_fade, float end_fade);
// The typing line and where its cursor stands.
struct typing_line {
  std::string text;
  uint32_t cursor = 0;
};
typing_line ComposeTypingLine(const chat_state& chat, const std::string& typing, uint32_t typing_cursor,
                              const std::string& room);
// The grey rest of the proposed word: the current candidate (the first) beyond what was typed;
// empty when it does not continue the typed text.
std::string CompletionRest(const std::string& typed, const std::vector<std::string>& candidates);
// The room label: "<unknown>", "<match>" or "(room)".
std::string ChatRoomLabel();
// Message ageing: unless the player was active lately, every message's arrival moves on by elapsed.
void AgeChatMessages(float elapsed, double now);

// The width pass: the window's width over every message that will be shown this frame, found
// before any is drawn so that all bars share it. Walks from the newest message (after the paged
// ones) as the drawing does: up to the line limit, stopping at the first faded one when fading,
// skipping those the front end hides. measure gives a message's width (indent, time-stamp column
// and text; the maximum for one that must wrap) and its line count. The result lies in
// [width, max_width].
struct chat_message_extent {
  float width = 0;
  uint32_t lines = 1;
};
using chat_measure = chat_message_extent (*)(const chat_message& m, void* context);
float ChatWindowWidth(const chat_state& chat, double now, bool fading, float width, float max_width,
                      chat_measure measure, void* context);

// Draws the chat window of this frame.
void DrawChatWindow(float elapsed);
