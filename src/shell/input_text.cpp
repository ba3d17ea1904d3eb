/*
 * Edits TypingString and routes key and text messages to it, to the chat or to the game.
 * HandleKeyMessage records the key, then sends a press to TypingKey while IsTypingString is set
 * and to GameKey otherwise; printable text comes separately through HandleCharMessage. The chat's
 * own handler sees characters and arrow keys first, and what it does not take edits TypingString.
 * That text holds one byte a character, and TypingStringCursorPos must stay between 0 and its
 * size. In typing stage 3 SyncMessage copies the text to ChatState.Message after an edit.
 */
#include "shell/input_text.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "base/assert.h"
#include "base/code_page.h"
#include "base/log.h"
#include "base/utils.h"
#include "platform/keys.h"
#include "property/property.h"
#include "shell/chat_display.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "shell/window_proc.h"

using namespace platform;

std::string TypingString;
uint32_t TypingStringCursorPos = 0;
uint8_t IsTypingString = 0;
uint32_t TypingStringLimit = 256;
char SwallowChar = 0;
uint8_t TypingLowercase = 0;
uint8_t TypingFinished = 0;
uint8_t ChatTypingBeforeModal = 0;
uint8_t MissionWinCountdown = 0, MissionWinPending = 0;
uint8_t SpaceChoosesInUI = 0;

namespace {

bool Held(int vk) { return IsVirtualKeyHeld(vk); }

void SyncMessage() {
  if (ChatState.TypingStage == 3) ChatState.Message = TypingString;
}

// Pulls a cursor beyond the end back to the end first, since inserting past the end is undefined.
// The caller checks the length limit and calls SyncMessage.
void InsertAtCursor(char c) {
  if (TypingLowercase) c = char(tolower(static_cast<unsigned char>(c)));
  if (TypingStringCursorPos > TypingString.size()) TypingStringCursorPos = uint32_t(TypingString.size());
  TypingString.insert(TypingString.begin() + TypingStringCursorPos, c);
  ++TypingStringCursorPos;
}

// Hides the chat again when typing ends if the flag was set, and clears the flag so that this
// happens once.
void ChatTypingBeforeModalRule() {
  if (ChatTypingBeforeModal) {
    ChatState.Shown = 0;
    ChatTypingBeforeModal = 0;
  }
}

// Abandons the text. TypingFinished is not set here, unlike on Return, so a cancelled entry does
// not look like a finished one.
void EndTyping() {
  ChatState.TypingStage = 0;
  IsTypingString = 0;
  ChatTypingBeforeModalRule();
  TypingStringCursorPos = 0;
  TypingString.clear();
}

uint32_t DisplayedState() { return GameServices->ChatDisplayedState(ChatState); }

// PagingOffset counts back from the newest message, which is the last in the list. With 40
// messages Home sets 39, the message at index 0, and End sets 0.
void ScrollChat(bool home) {
  const uint32_t state = DisplayedState();
  if (state == 0) return;
  if (state == 1) ChatState.Paged = 1;
  if (home) {
    if (!ChatState.Messages.empty()) ChatState.PagingOffset = uint32_t(ChatState.Messages.size() - 1);
  } else {
    ChatState.PagingOffset = 0;
  }
}

void PasteIntoTyping() {
  const std::string clip = GetClipboardText();
  if (ChatState.TypingStage == 3 && clip.size() + TypingString.size() >= TypingStringLimit)
    GameServices->PrintChatLine("Clipboard contents too long, truncated.", 0, 0);
  // One place below the limit stays free, and the subtraction is guarded against wrapping below
  // zero. With a limit of 256 and 250 characters typed, room is 5, so a clipboard of 6 is cut and
  // the message above appears in stage 3.
  const size_t room = TypingStringLimit > TypingString.size() + 1 ? TypingStringLimit - TypingString.size() - 1 : 0;
  for (size_t i = 0; i < clip.size() && i < room; ++i) {
    const unsigned char c = static_cast<unsigned char>(clip[i]);
    InsertAtCursor(IsPrintableCp1252(c) ? char(c) : ' ');
  }
  SyncMessage();
}

void TypingKey(int vk, bool shift, bool control) {
  const uint32_t stage = ChatState.TypingStage;
  switch (vk) {
    case 'V':
      if (control && (stage == 3 || stage == 0)) PasteIntoTyping();
      return;
    case VK_ESCAPE:
      if (stage > 0) {
        EndTyping();
      } else if (DisplayedState() == 1) {
        HideChat();
      } else {
        EscapePressed[0] = 1;
      }
      return;
    case VK_HOME:
    case VK_END:
      if (control) {
        ScrollChat(vk == VK_HOME);
      } else {
        TypingStringCursorPos = vk == VK_HOME ? 0 : uint32_t(TypingString.size());
      }
      return;
    case VK_PRIOR:
    case VK_NEXT: GameServices->PageChat(vk); return;
    case VK_TAB:
    case VK_UP:
    case VK_DOWN: GameServices->ChatHandleTypingKey(ChatState, 256 + vk, shift); return;
    case VK_RIGHT:
    case VK_LEFT:
    case VK_BACK:
    case VK_DELETE:
      // Adding 256 keeps keys apart from characters in the same handler: Delete is key 46 and '.'
      // is character 46, so Delete arrives as 302. True means the chat used the key, and the plain
      // editing below must not run as well.
      if (GameServices->ChatHandleTypingKey(ChatState, 256 + vk, shift)) return;
      if (vk == VK_RIGHT) {
        if (control)
          TypingStringCursorPos = NextWordStart(TypingString, TypingStringCursorPos);
        else if (TypingStringCursorPos < TypingString.size())
          ++TypingStringCursorPos;
      } else if (vk == VK_LEFT) {
        if (TypingStringCursorPos > 0)
          TypingStringCursorPos = control ? PreviousWordStart(TypingString, TypingStringCursorPos)
                                          : TypingStringCursorPos - 1;
      } else if (vk == VK_BACK) {
        if (TypingStringCursorPos > 0) {
          ASSERT(!TypingString.empty() && (TypingStringCursorPos <= TypingString.size()));
          // With Control the whole word goes: in "say hello" with the cursor at 9, from is 4 and
          // "say " remains.
          const uint32_t from = control ? PreviousWordStart(TypingString, TypingStringCursorPos)
                                        : TypingStringCursorPos - 1;
          if (TypingStringCursorPos <= TypingString.size()) {
            TypingString.erase(from, TypingStringCursorPos - from);
            TypingStringCursorPos = from;
          }
          SyncMessage();
        }
      } else if (!TypingString.empty() && TypingStringCursorPos < TypingString.size()) {
        const uint32_t to = control ? NextWordStart(TypingString, TypingStringCursorPos) : TypingStringCursorPos + 1;
        TypingString.erase(TypingStringCursorPos, to - TypingStringCursorPos);
        SyncMessage();
      }
      ASSERT(TypingStringCursorPos <= TypingString.size());
      return;
    case VK_RETURN:
      if (stage > 0) {
        // Typing goes on unless the handler takes Return and moves to stage 4, where a command is
        // complete.
        if (!GameServices->ChatHandleTypingKey(ChatState, 256 + VK_RETURN, shift) || ChatState.TypingStage != 4)
          return;
        ASSERT(ChatState.CommandState.State == completion_state::COMPLETED);
        const completion_leaf* leaf = ChatState.CommandState.CurrentLeaf;
        if (leaf && leaf->Echo) GameServices->EchoChatCommand();
        ASSERT(leaf && "ChatState.CommandState.CurrentLeaf->Leaf");
        // The command runs before the text is cleared, so it can still read TypingString. Typing
        // state that it sets itself is overwritten by the resets below.
        if (leaf && leaf->Command) leaf->Command(ChatState);
        TypingString.clear();
        TypingStringCursorPos = 0;
        ChatState.TypingStage = 0;
        IsTypingString = 0;
        ChatTypingBeforeModalRule();
        TypingFinished = 1;
      } else {
        // Outside the chat's stages the text is kept for whoever reads TypingFinished; only the
        // cursor goes back to 0.
        IsTypingString = 0;
        ChatTypingBeforeModalRule();
        TypingFinished = 1;
        TypingStringCursorPos = 0;
      }
      return;
    default: return;
  }
}

bool ChatAvailable() {
  return (GameMode != MODE_MODAL || ChatTypingBeforeModal) && OnTopMenu == 0 && GameServices->IsConnectedToLobby();
}

void PasteCommand() {
  const std::string clip = GetClipboardText();
  if (clip.empty() || clip[0] != '/') return;
  ChatState.Shown = 1;
  OpenChatTyping(false);
  // Characters the chat handler takes do not lengthen TypingString, so its size alone would not
  // bound the loop. OpenChatTyping has just set the limit to 256, so at most 306 bytes are fed in.
  const size_t n = std::min<size_t>(clip.size(), TypingStringLimit + 50);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char raw = static_cast<unsigned char>(clip[i]);
    const char c = IsPrintableCp1252(raw) ? char(raw) : ' ';
    if (GameServices->ChatHandleTypingKey(ChatState, static_cast<unsigned char>(c), false)) continue;
    if (TypingString.size() + 1 < TypingStringLimit) {
      InsertAtCursor(c);
      SyncMessage();
    }
  }
}

// True when the key goes on to the default handling (chooser steering).
bool GameKey(int vk, bool shift, bool alt) {
  const bool control = Held(VK_CONTROL);
  // Control turns steering off so that shortcuts get through: with the default bindings a plain S
  // steps the chooser down, while Control+S goes on to the lobby sort below.
  if (ChooserType != CHOOSER_NONE && !control) {
    if (vk == KeyBindings[0] || vk == KeyBindings[2] || vk == VK_UP || vk == VK_LEFT) {
      ChooserStep = -1;
      return true;
    }
    if (vk == KeyBindings[1] || vk == KeyBindings[3] || vk == VK_DOWN || vk == VK_RIGHT) {
      ChooserStep = 1;
      return true;
    }
  }
  const bool plain = !control && !shift && !alt;
  switch (vk) {
    case VK_TAB:
      if (GameState == CHOOSE_ROOM || GameState == LOBBY_ESCAPE_MENU || GameState == IN_LOBBY) {
        if (GameServices->CycleCurrentRoom(!shift) && GameState == IN_LOBBY) {
          ChooserIndex = 0;
          ChooserFirstVisible = 0;
        }
      }
      break;
    case 'V':
      if (control && ChatState.TypingStage == 0 && ChatAvailable()) PasteCommand();
      break;
    case 'M':
      if (GameState == PRACTICE_SPY || GameState == PRACTICE_SNIPER || GameState == NETTEST_PLAYING) {
        if (shift && alt) {
          GameServices->PushRoundEvent("Cht", 0, 0, 0, 101);
          GameServices->RemoveMatchTime();
        } else if (shift) {
          GameServices->PushRoundEvent("ChT", 0, 0, 0, 101);
          GameServices->AddMatchTime(false);
        }
        if (control) {
          MissionWinCountdown = 0;
          MissionWinPending = 0;
          GameServices->ResetMissionProgress();
        }
      }
      break;
    case 'I':
      if (plain && ChatAvailable()) {
        OpenChatTyping(true);
        // The key press is followed by a text message for the same key, and typing is already on
        // by then. Without this the letter would land behind the pre-typed command. PreTypeChat
        // does not pass through HandleCharMessage, so its own letters are not swallowed.
        SwallowChar = 'i';
        PreTypeChat(ChatState.LastFromClientID ? "/reply " : ChatState.LastToClientID ? "/retell " : "/whisper ");
      }
      break;
    case 'Y':
      if (control) {
        ASSERT(ActiveInputDevice == MOUSEKEYBOARD_ACTIVE);
        const bool inverted = GameServices->ToggleYInvertMouse();
        if (Config) SetSubPropertyInt(Config, "controls|y_invert_mouse", inverted);
        LogPrintf(0, "Camera Invert Y Axis Mouse: %d\n", int(inverted));
      } else if (plain && ChatAvailable()) {
        OpenChatTyping(true);
        SwallowChar = 'y';
        PreTypeChat("/say ");
      }
      break;
    case VK_PRIOR:
    case VK_NEXT: GameServices->PageChat(vk); break;
    case VK_HOME:
    case VK_END:
      if (control) ScrollChat(vk == VK_HOME);
      break;
    case 'T':
      if (plain && ChatAvailable()) {
        OpenChatTyping(true);
        SwallowChar = 't';
        PreTypeChat("/say ");
      }
      break;
    case 'R':
      if (GameState == IN_LOBBY) {
        GameState = CHOOSE_ROOM;
        ChooserIndex = 0;
      } else if (GameState == CHOOSE_ROOM && GameServices->IsConnectedToLobby()) {
        GameState = IN_LOBBY;
        ChooserIndex = 0;
      }
      break;
    case 'S':
      if (control && GameState == IN_LOBBY) GameServices->CycleLobbySort(shift);
      break;
    case VK_RETURN:
      if (plain && ChatAvailable()) {
        OpenChatTyping(true);
        PreTypeChat("/say ");
      }
      break;
    case VK_SPACE:
      if (ChooserType != CHOOSER_NONE) {
        if (SpaceChoosesInUI) ChooserChosen = 1;
      } else if (GameMode == MODE_SPY || GameMode == MODE_NETTEST) {
        character_data* spy = GameServices->SpyCharacter();
        if (spy && GameServices->IsAIControlled(spy)) TakeOverSpy(spy);
      }
      break;
    case VK_ESCAPE: {
      // The results screens say "Hit Escape to play again": there the key also does that.
      const uint32_t s = GameState;
      const bool prompt = s == PRACTICE_RESULTS || s == SPY_SERVER_RESULTS || s == SNIPER_CLIENT_RESULTS;
      const bool chat_open = DisplayedState() == 1;
      if (chat_open) HideChat();
      if (!chat_open || prompt) EscapePressed[0] = 1;
      break;
    }
    default: break;
  }
  // Shift+7 is '/' on several European layouts; the US layout has its own key.
  if ((vk == '7' && shift) || vk == VK_OEM_2) {
    if (ChatAvailable()) {
      OpenChatTyping(true);
      SwallowChar = '/';
      PreTypeChat("/");
      GameServices->ChatOfferCommands(ChatState);
    }
  }
  return false;
}

void CopyChat(bool shift) {
  const size_t count = ChatState.Messages.size();
  if (count == 0) return;
  std::string text;
  if (shift) {
    for (const chat_message& m : ChatState.Messages) {
      if (TimestampChats) {
        char stamp[256];
        tm local;
        localtime_r(&m.TimeStamp, &local);
        strftime(stamp, sizeof stamp, "%Y/%m/%d-%H-%M-%S ", &local);
        text += stamp;
      }
      std::string line = GameServices->FormatChatLogLine(m);
      if (line.size() > 2047) line.resize(2047);
      text += line;
      text += "\r\n";
    }
    GameServices->PrintChatLine("Chat log copied to clipboard.", 0, 0);
  } else {
    ASSERT(ChatState.PagingOffset < count && "ChatState.PagingOffset < ni");
    // Repeats the assertion's test because the unsigned index below would wrap. With 10 messages,
    // offset 0 gives index 9, the newest, and offset 10 would give -1.
    if (ChatState.PagingOffset >= count) return;
    text = ChatState.Messages[count - ChatState.PagingOffset - 1].Text;
    GameServices->PrintChatLine("Chat line copied to clipboard.", 0, 0);
  }
  SetClipboardText(text.c_str(), uint32_t(text.size()));
}

}  // namespace

// Looks from the character after the cursor, so the result moves forward until it reaches the end.
// In "say hello" cursor 0 skips to the space at 3 and returns 4; cursor 4 finds no further space
// and returns 9, the size.
uint32_t NextWordStart(const std::string& text, uint32_t cursor) {
  const size_t n = text.size();
  size_t i = size_t(cursor) + 1;
  if (i >= n) return uint32_t(n);
  if (text[i] != ' ') {
    while (i < n && text[i] != ' ') ++i;
  }
  while (i < n && text[i] == ' ') ++i;
  return uint32_t(i);
}

// Skips spaces to the left, then the word before them: "say hello" gives 4 from 9 and 0 from 4.
// The index is signed because it runs to -1 at the start of the text.
uint32_t PreviousWordStart(const std::string& text, uint32_t cursor) {
  if (cursor == 0 || text.empty()) return 0;
  long i = long(std::min<size_t>(cursor, text.size())) - 1;
  while (i >= 0 && text[size_t(i)] == ' ') --i;
  if (i < 0) return 0;
  while (i >= 0 && text[size_t(i)] != ' ') --i;
  return uint32_t(i + 1);
}

void OpenChatTyping(bool reset_when_hidden) {
  // Has to be asked before Shown is set below, which could change the answer. Chat already on
  // display keeps its scroll position.
  if (reset_when_hidden && DisplayedState() == 0) {
    ChatState.Paged = 0;
    ChatState.PagingOffset = 0;
  }
  ChatState.Shown = 1;
  GameServices->ChatBeginTyping(ChatState);
  IsTypingString = 1;
  TypingStringLimit = 256;
  TypingLowercase = 0;
  TypingString.clear();
  TypingStringCursorPos = 0;
}

void PreTypeChat(const char* text) {
  // Feeds the text to the chat handler as if typed, so command completion follows along. The
  // result is ignored: a character the handler refuses is dropped, not inserted into TypingString.
  for (const char* p = text; *p; ++p) GameServices->ChatHandleTypingKey(ChatState, static_cast<unsigned char>(*p), false);
}

void HideChat() {
  ChatState.Shown = 0;
  ChatState.Paged = 0;
  ChatState.PagingOffset = 0;
  // Dates the messages back to EndFade before time zero, so an age counted from ArrivalTime is
  // already past the fade at any later time.
  for (chat_message& m : ChatState.Messages) m.ArrivalTime = -ChatState.EndFade;
}

bool HandleKeyMessage(const window_message& m) {
  const int vk = m.vk;
  if (vk == VK_F24) return false;  // the keep-awake key
  const bool down = m.kind == window_message_kind::KeyDown;
  // Recorded before the modifiers are read, so they include this very key, and before the early
  // returns below, so releases reach the table too.
  SetVirtualKeyState(vk, down);
  const bool shift = Held(VK_SHIFT);
  const bool alt = m.alt || Held(VK_MENU);
  const bool control = Held(VK_CONTROL);
  // Auto-repeat is not activity: a key that is merely held down does not put off the lobby's idle
  // state.
  if (down && !m.repeat) LastKeyTime = GetTimeSeconds();
  if (vk == VK_MENU) return false;
  if (vk == VK_F4 && down && alt) {
    QuitRequested = true;
    return false;
  }
  if (PrintVKeys && (!down || !m.repeat))
    fprintf(stderr, "VKey: %d %x %d %s\n", vk, unsigned(m.scancode), int(m.extended), down ? "down" : "up");
  if (!down) return false;
  if (!m.repeat && vk > 0 && vk < 256) KeyPressedThisFrame[vk] = 1;
  if (IsTypingString) {
    TypingKey(vk, shift, control);
  } else if (GameKey(vk, shift, alt)) {
    return true;
  }
  if (vk == 'C' && Held(VK_CONTROL)) CopyChat(Held(VK_SHIFT));
  if (vk == VK_F5) RequestScreenshot();
  return false;
}

void HandleTextMessage(const char* utf8) {
  if (!utf8) return;
  // The conversion makes each accented letter one byte: "é" is two bytes in UTF-8 and one here, so
  // the cursor cannot stop inside a character.
  for (char c : Utf8ToCp1252(utf8, 0)) HandleCharMessage(static_cast<unsigned char>(c));
}

void HandleCharMessage(unsigned char c) {
  if (!IsTypingString) return;
  ASSERT(TypingStringCursorPos <= TypingString.size());
  // What the code page prints: a name or a chat line may say "café".
  if (!IsPrintableCp1252(c)) return;
  if (SwallowChar && char(c) == SwallowChar) {
    SwallowChar = 0;
    return;
  }
  if (GameServices->ChatHandleTypingKey(ChatState, c, Held(VK_SHIFT))) return;
  // With a limit of 256 the text stops at 255 characters: at 254 the test is 255 < 256 and passes,
  // at 255 it fails and the character is dropped.
  if (TypingString.size() + 1 < TypingStringLimit) {
    InsertAtCursor(char(c));
    SyncMessage();
  }
}
