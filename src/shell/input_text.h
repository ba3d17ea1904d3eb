// The keyboard half of the window procedure: while a text entry is active (the chat line or a
// text box) the editing keys change TypingString; otherwise a few game keys open chat typing
// with a command already typed, move between lobby screens, steer choosers or apply practice
// shortcuts. Movement and action keys are polled by the frame, not handled here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/events.h"

extern std::string TypingString;
extern uint32_t TypingStringCursorPos;
extern uint8_t IsTypingString;
extern uint32_t TypingStringLimit;
extern char SwallowChar;
extern uint8_t TypingLowercase;
extern uint8_t TypingFinished;
extern uint8_t ChatTypingBeforeModal;
extern uint8_t MissionWinCountdown, MissionWinPending;
extern uint8_t SpaceChoosesInUI;

// Word starts for Control with the arrows, Backspace and Delete; spaces are the only separators.
uint32_t NextWordStart(const std::string& text, uint32_t cursor);
uint32_t PreviousWordStart(const std::string& text, uint32_t cursor);

// A key message (down or up); the result says whether it goes on to the default handling.
bool HandleKeyMessage(const platform::window_message& m);
// A typed character (one byte of a character message).
void HandleCharMessage(unsigned char c);
// Typed text as the window system gives it (UTF-8): each character the code page has, as its byte.
void HandleTextMessage(const char* utf8);

// Opens chat typing (with the hidden-chat reset when asked) and pre-types text.
void OpenChatTyping(bool reset_when_hidden);
void PreTypeChat(const char* text);
void HideChat();
