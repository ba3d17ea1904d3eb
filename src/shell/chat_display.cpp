/*
 * Draws the chat: past messages on translucent bars, the line being typed with its completion, and
 * a short key hint when nothing is typed. DrawChatWindow runs the whole path: it ages the messages
 * in the shared ChatState, composes the typed line, finds one width for the bars, then draws from
 * the newest message upward. Ageing comes first because measuring and drawing both compare a
 * message's age with the fade times. ChatWindowWidth and the drawing loop walk the messages by the
 * same rules, and MeasureChatMessage wraps text as the loop does, so a change to one needs the
 * same change in the other.
 */
#include "shell/chat_display.h"

#include <GL/glew.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/assert.h"
#include "base/gl/simple_font.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "shell/defaults.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/startup.h"

chat_state ChatState;
uint8_t UseSmallChatFont = 1, LobbyChatToLeft = 1, TimestampChats = 0;

namespace {

constexpr float BarColor[3] = {0.3f, 0.3f, 0.3f};
constexpr float HintColor[3] = {0.6f, 0.6f, 0.6f};
// Input younger than this many seconds counts as a present player in AgeChatMessages.
constexpr double ActiveSeconds = 10.0;

// A modal mode hides the chat unless typing had begun before it. The result gates only the drawing
// and the key hint, not the messages themselves.
bool ChatAvailable() {
  return (GameMode != MODE_MODAL || ChatTypingBeforeModal) && OnTopMenu == 0 && GameServices->IsConnectedToLobby();
}

// Leaves its own colour set in GL, so a caller must choose a colour again before drawing text. The
// alpha takes effect only while blending is enabled.
void Bar(float x0, float y0, float x1, float y1, float alpha) {
  glColor4f(BarColor[0], BarColor[1], BarColor[2], alpha);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0), glVertex2f(x1, y0), glVertex2f(x1, y1), glVertex2f(x0, y1);
  glEnd();
}

}  // namespace

// Runs are half-open: position End already belongs to whatever follows. The result points into the
// vector, so it must not be kept across a change of its size.
const text_run* FindTextRunAt(const std::vector<text_run>& runs, uint32_t position) {
  for (const text_run& r : runs)
    if (position >= r.Begin && position < r.End) return &r;
  return nullptr;
}

// Keeps colours on their characters after one byte is added to the text. The run holding the
// position grows and those after it move: with runs 0-5 and 5-9, a blank at 3 gives 0-6 and 6-10.
// The runs must be in text order.
void ShiftRunsForInsertedBlank(std::vector<text_run>& runs, uint32_t position) {
  const text_run* found = FindTextRunAt(runs, position);
  if (!found) return;
  const size_t index = size_t(found - runs.data());
  runs[index].End += 1;
  for (size_t i = index + 1; i < runs.size(); ++i) {
    runs[i].Begin += 1;
    runs[i].End += 1;
  }
}

// Full until start_fade, then a straight line down to 0 at end_fade. With a fade from 10 to 14
// seconds, an age of 11 gives 1 - 1/4 = 0.75.
float ChatMessageOpacity(double age, float start_fade, float end_fade) {
  if (age < start_fade) return 1.0f;
  // The second test also keeps the division below from a zero or negative span; such a message
  // vanishes at once when start_fade is reached.
  if (age >= end_fade || end_fade <= start_fade) return 0.0f;
  return float(1.0 - (age - start_fade) / (end_fade - start_fade));
}

// A match takes precedence over a room, and the room's name is asked for only when there is a
// session and no match.
std::string ChatRoomLabel() {
  if (!GameServices->GetSessionID()) return "<unknown>";
  if (GameServices->GetMatchID()) return "<match>";
  return "(" + GameServices->CurrentRoomName() + ")";
}

// Compares with the first candidate only, ignoring case, and returns the tail in the candidate's
// own spelling: "/HE" against "/help" gives "lp". Empty typed text returns the whole word.
std::string CompletionRest(const std::string& typed, const std::vector<std::string>& candidates) {
  // Requiring a longer candidate also keeps word[i] in range in the loop below.
  if (candidates.empty() || candidates[0].size() <= typed.size()) return "";
  const std::string& word = candidates[0];
  for (size_t i = 0; i < typed.size(); ++i)
    if (tolower(static_cast<unsigned char>(word[i])) != tolower(static_cast<unsigned char>(typed[i]))) return "";
  return word.substr(typed.size());
}

// Builds the visible line from the pieces each stage has settled: 1 types the command, 2 its
// parameter, 3 the message, and 4 shows the command with its argument only. The cursor is a byte
// offset into the composed text, so each prefix put before the typed part must be added to it. Any
// other stage returns the line as constructed.
typing_line ComposeTypingLine(const chat_state& chat, const std::string& typing, uint32_t typing_cursor,
                              const std::string& room) {
  typing_line line;
  const completion_leaf* leaf = chat.CommandState.CurrentLeaf;
  // The alias as typed when the completion keeps it, else the record's name.
  const std::string cmd = chat.TypingStage < 2          ? typing
                          : !chat.CommandState.Typed.empty() ? chat.CommandState.Typed
                          : leaf                             ? leaf->Name
                                                             : typing;
  switch (chat.TypingStage) {
    case 1:
      line.text = typing;
      line.cursor = typing_cursor;
      break;
    case 2: {
      ASSERT(leaf && leaf->ParamType < chat_state::NUM_PARAMS);
      line.text = leaf && leaf->DisplayRoom ? cmd + " " + room + " " + typing : cmd + " " + typing;
      // For "/msg" and "bob" with the typing cursor at 2, the result is 4 + 1 + 2 = 7; a displayed
      // room "(A)" adds 3 + 1 more.
      line.cursor = uint32_t(cmd.size() + 1 + (leaf && leaf->DisplayRoom ? room.size() + 1 : 0)) + typing_cursor;
      break;
    }
    // The first argument that applies wins: parameter, last recipient, last sender, then room.
    case 3: {
      const std::string par =
          leaf && leaf->ParamType < chat_state::NUM_PARAMS ? chat.ParamStates[leaf->ParamType].Typed : "";
      std::string prefix;
      if (leaf && leaf->ParamType < chat_state::NUM_PARAMS)
        prefix = cmd + " " + par + " ";
      else if (leaf && leaf->UsesLastToUsername)
        prefix = cmd + " (" + chat.LastToUsername + ") ";
      else if (leaf && leaf->UsesLastFromUsername)
        prefix = cmd + " (" + chat.LastFromUsername + ") ";
      else if (leaf && leaf->DisplayRoom)
        prefix = cmd + " " + room + " ";
      else
        prefix = cmd + " ";
      line.text = prefix + chat.Message;
      // The cursor comes with the typing string while the text shown is chat.Message, so it is
      // clamped to that message's end.
      line.cursor = uint32_t(prefix.size()) + std::min<uint32_t>(typing_cursor, uint32_t(chat.Message.size()));
      break;
    }
    // The remembered names are tested before the parameter here, the reverse of stage 3, and the
    // cursor sits at the end.
    case 4:
      if (leaf && leaf->UsesLastToUsername)
        line.text = cmd + " (" + chat.LastToUsername + ")";
      else if (leaf && leaf->UsesLastFromUsername)
        line.text = cmd + " (" + chat.LastFromUsername + ")";
      else if (leaf && leaf->ParamType < chat_state::NUM_PARAMS)
        line.text = cmd + " " + chat.ParamStates[leaf->ParamType].Typed;
      else
        line.text = cmd;
      line.cursor = uint32_t(line.text.size());
      break;
    default: break;
  }
  return line;
}

// While the player is away, each arrival time moves forward with the clock, so ages stand still
// and nothing fades unread. A message 3 seconds old stays 3 seconds old. This holds only if
// elapsed matches the advance of now and the call is made once per frame.
void AgeChatMessages(float elapsed, double now) {
  const bool keyboard_active = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE &&
                               (now - LastMouseMoveTime < ActiveSeconds || now - LastKeyTime < ActiveSeconds);
  const bool pad_active = ActiveInputDevice == GAMEPAD_ACTIVE && now - LastPadActivityTime < ActiveSeconds;
  if (WindowHasFocus && (keyboard_active || pad_active)) return;
  for (chat_message& m : ChatState.Messages) m.ArrivalTime += elapsed;
}

// Widens the given width to the widest message that will be shown, never beyond max_width. The
// text is measured through a callback, so this walk needs no font itself.
float ChatWindowWidth(const chat_state& chat, double now, bool fading, float width, float max_width,
                      chat_measure measure, void* context) {
  uint32_t lines_left = GameServices->ChatLinesToDisplay(chat);
  const size_t count = chat.Messages.size();
  const size_t skip = std::min<size_t>(chat.PagingOffset, count);
  // Starts at the newest message not paged past: 20 messages with an offset of 5 begin at index
  // 14. Clamping skip to count keeps the unsigned subtraction from wrapping.
  for (size_t i = count - skip; i-- > 0 && lines_left > 0;) {
    const chat_message& m = chat.Messages[i];
    // Stopping rather than skipping relies on messages being stored in order of arrival: the ones
    // before this are at least as old.
    if (fading && now - m.ArrivalTime >= chat.EndFade) break;
    if (!GameServices->ShouldDisplayChatMessage(m)) continue;
    const chat_message_extent e = measure(m, context);
    width = std::max(width, std::min(e.width, max_width));
    // A message costs at least one line, and the inner minimum stops the unsigned budget from
    // wrapping: 5 lines with 3 left leaves 0.
    lines_left -= std::min(lines_left, std::max<uint32_t>(e.lines, 1));
  }
  ASSERT(width <= max_width && "ChatWidth <= MaxChatWidth");
  return std::min(width, max_width);
}

namespace {

// Travels through the void pointer of ChatWindowWidth. Its values must be those the drawing loop
// wraps with, or the bars will not match their text.
struct chat_measure_context {
  const morricklib::simple_font* font;
  float max_width, stamp_width;
};

chat_message_extent MeasureChatMessage(const chat_message& m, void* context) {
  const auto& c = *static_cast<const chat_measure_context*>(context);
  std::string text = GameServices->FormatChatMessage(m, nullptr);
  const float indent = float(m.Indent) * c.font->GetStringWidth(" ");
  float widest = 0;
  // The floor of 10 keeps the wrap width positive when a deep indent or a narrow window uses up
  // the room.
  const int n = WrapTextToWidth(text, std::max(10.0f, c.max_width - 10 - c.stamp_width - indent), c.font, &widest,
                                nullptr);
  chat_message_extent e;
  e.lines = uint32_t(std::max(n, 1));
  // A wrapped message claims the full width; a single line claims just its indent, stamp and text.
  e.width = n > 1 ? c.max_width : indent + c.stamp_width + widest;
  return e;
}

}  // namespace

// A display state of 0 shows no window and 2 is the lobby layout. With state 0 the key hint may
// still be drawn if chat is available.
void DrawChatWindow(float elapsed) {
  PROF_ZONE("chat_display");
  chat_state& chat = ChatState;
  const uint32_t displayed = GameServices->ChatDisplayedState(chat);
  const bool available = ChatAvailable();
  if (displayed == 0 && !available) return;
  const double now = GetTimeSeconds();
  AgeChatMessages(elapsed, now);

  const morricklib::simple_font& font = UseSmallChatFont ? SmallChatFont : ChatFont;
  // Time stamps one size smaller than the text; the hint in the smallest font.
  const morricklib::simple_font& stamp_font = UseSmallChatFont ? LucidaFont9 : SmallChatFont;
  const morricklib::simple_font& hint_font = LucidaFont9;
  const float line_height = std::floor(font.GetHeight() * 1.1f);
  const float y0 = std::ceil(PortraitStripHeight + 20.0f);
  float x = 10, min_width = 200, max_width = float(WindowWidth) - 20;
  const bool lobby = displayed == 2;
  if (lobby) {
    // Equal minimum and maximum fix the lobby width beside the list. With a 1280 pixel window and
    // a 300 pixel list, both sides give 965.
    if (LobbyChatToLeft) {
      max_width = min_width = float(WindowWidth) - 10 - GameServices->LobbyListWidth() - 5;
    } else {
      x = GameServices->LobbyListWidth() + 5;
      max_width = min_width = float(WindowWidth) - x - 10;
    }
  }
  // From here to PopOrthoPixels there must be no early return, or the pushed projection and the
  // blending would leak into later drawing.
  PushOrthoPixels(false);
  glTranslatef(0, 0, 0.2f);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  const bool typing = displayed != 0 && chat.TypingStage >= 1 && chat.TypingStage <= 4;
  if (typing) ASSERT(IsTypingString);
  typing_line line;
  std::string hint, rest;
  std::vector<std::string> candidates;
  float width = min_width;
  if (typing) {
    const std::string room = ChatRoomLabel();
    line = ComposeTypingLine(chat, TypingString, TypingStringCursorPos, room);
    hint = GameServices->ChatBuildHint(chat);
    // Only the command and the parameter stages complete a word; the first candidate is the current one.
    if (chat.TypingStage == 1 || chat.TypingStage == 2) {
      // -1 stands for the command itself, or for no known command.
      const int param = chat.TypingStage == 2 && chat.CommandState.CurrentLeaf
                            ? int(chat.CommandState.CurrentLeaf->ParamType) : -1;
      GameServices->ChatCandidates(chat, param, &candidates, 6);
      const completion_leaf* leaf = chat.CommandState.CurrentLeaf;
      rest = CompletionRest(TypingString, candidates);
      // Previews the room that stage 2 will place after this command.
      if (chat.TypingStage == 1 && leaf && leaf->DisplayRoom) rest += " " + room;
    }
    width = std::clamp(font.GetStringWidth(line.text.c_str()) + font.GetStringWidth(rest.c_str()) +
                           hint_font.GetStringWidth(hint.c_str()) + 30,
                       min_width, max_width);
  }

  // Messages, newest at the bottom, all on bars of one width found first.
  if (displayed != 0 && !chat.Messages.empty()) {
    const float stamp_width = TimestampChats ? stamp_font.GetStringWidth("00:00:00 ") : 0;
    // A paged or lobby window shows old messages at full strength whatever their age.
    const bool fading = !chat.Paged && !lobby;
    if (!lobby) {
      chat_measure_context context{&font, max_width, stamp_width};
      width = ChatWindowWidth(chat, now, fading, width, max_width, &MeasureChatMessage, &context);
    }
    // Two walks over the same lines: the lobby's one bar must lie under all of them, so its
    // height is found before anything is drawn.
    const float y_start = y0 + (typing ? line_height + 2 : 0);
    float y = y_start;
    for (int pass = lobby ? 0 : 1; pass < 2; ++pass) {
      const bool draw = pass == 1;
      // Here y still holds the top that the measuring pass reached, so the bar must be drawn
      // before y is reset.
      if (draw && lobby) Bar(x - 5, y0, x + width + 5, y, 0.9f);
      y = y_start;
      uint32_t lines_left = GameServices->ChatLinesToDisplay(chat);
      const size_t count = chat.Messages.size();
      const size_t skip = std::min<size_t>(chat.PagingOffset, count);
      for (size_t i = count - skip; i-- > 0 && lines_left > 0;) {
        ASSERT(i < chat.Messages.size() && "idx < ChatState.Messages.size()");
        const chat_message& m = chat.Messages[i];
        const double age = now - m.ArrivalTime;
        if (fading && age >= chat.EndFade) break;
        if (!GameServices->ShouldDisplayChatMessage(m)) continue;
        const float f = fading ? ChatMessageOpacity(age, chat.StartFade, chat.EndFade) : 1.0f;
        std::vector<text_run> runs;
        std::string text = GameServices->FormatChatMessage(m, &runs);
        const float indent = float(m.Indent) * font.GetStringWidth(" ");
        std::vector<uint32_t> inserted;
        float widest = 0;
        const int n = WrapTextToWidth(text, std::max(10.0f, max_width - 10 - stamp_width - indent), &font, &widest,
                                      &inserted);
        // The runs were made for the unwrapped text, so they have to follow each inserted byte
        // before any colour is looked up.
        for (uint32_t p : inserted) ShiftRunsForInsertedBlank(runs, p);
        std::vector<const char*> starts;
        // Wrapping leaves the lines one after another in the same string, each ended by a zero
        // byte. The loop therefore counts lines and does not stop at the first terminator.
        for (const char* p = text.c_str(); int(starts.size()) < n; p += strlen(p) + 1) starts.push_back(p);
        const size_t first = starts.size() > lines_left ? starts.size() - lines_left : 0;
        // The bar fades slower than its text, so a fading line stays readable on its bar.
        const float alpha = f, bar_alpha = 0.9f * std::pow(f, 0.3f);
        const float top = y + line_height * float(starts.size() - first);
        if (!draw) {
          lines_left -= uint32_t(std::min<size_t>(lines_left, starts.size() - first));
          y = top;
          continue;
        }
        if (!lobby) Bar(x - 5, y, x + width + 5, top, bar_alpha);
        // Messages stack upward, but the lines within one read downward, so drawing begins one
        // line below the block's top.
        float ly = top - line_height;
        for (size_t l = first; l < starts.size(); ++l, ly -= line_height) {
          float lx = x + indent;
          // Only a message's first line carries the stamp, so it disappears too when that line was
          // cut by the budget.
          if (l == 0 && TimestampChats) {
            char stamp[32];
            tm local;
            localtime_r(&m.TimeStamp, &local);
            strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
            glColor4f(ChatTimestampColor[0], ChatTimestampColor[1], ChatTimestampColor[2], alpha);
            stamp_font.DrawStringOrthoPixels(lx, ly, stamp);
            lx += stamp_font.GetStringWidth(stamp);
          }
          const char* s = starts[l];
          const char* end = s + strlen(s);
          while (s < end) {
            // Runs index the whole string, terminators included, so the offset is taken from the
            // start of the text and not of the line.
            const uint32_t pos = uint32_t(s - text.c_str());
            const text_run* run = FindTextRunAt(runs, pos);
            // A run may continue past a wrap, so its piece is cut at the end of this line.
            const char* piece_end = run ? std::min(end, text.c_str() + run->End) : end;
            // Each round must advance by at least one byte, or the loop would not end.
            if (piece_end <= s) piece_end = s + 1;
            const float* c = run ? run->Color : TypingTextColor;
            glColor4f(c[0], c[1], c[2], alpha);
            // The next piece starts where this one ends on screen (the call counts characters).
            font.DrawStringOrthoPixels(lx, ly, s, piece_end);
            lx += font.GetStringWidth(s, piece_end);
            s = piece_end;
          }
        }
        lines_left -= uint32_t(std::min<size_t>(lines_left, starts.size() - first));
        y = top;
      }
    }
  }

  if (!typing) {
    if (available) {
      // The red channel alone decides whether the background counts as dark and gets white text.
      const float red = ClearColor[0];
      if (red <= 0.5f)
        glColor4f(1, 1, 1, 1);
      else
        glColor4f(0, 0, 0, 1);
      LucidaFont9.DrawStringOrthoPixels(5, PortraitStripHeight > 0 ? PortraitStripHeight + 13 : 5,
                                        "chat: /help, Enter/y/t, i, PageUp, Esc");
    }
    // Hides the window once nothing is left to show. A paged window with messages stays open, and
    // the empty test must come first to protect back().
    if (chat.Messages.empty() || (!chat.Paged && now - chat.Messages.back().ArrivalTime >= chat.EndFade))
      GameServices->ChatSetDisplayed(chat, false);
  } else {
    // The bar ends at y0 + line_height + 1, one pixel below where the messages start while typing.
    Bar(x - 5, y0 - 1, x + width + 5, y0 - 1 + line_height + 2, 0.9f);
    const char* text = line.text.c_str();
    uint32_t cursor = line.cursor;
    // Text and cursor are passed by address and used from here on in place of the line's own
    // values; fit is the number of bytes to draw from the adjusted start.
    const uint32_t fit = FitTextLineToWidth(&text, uint32_t(std::min<size_t>(line.text.size(), 1023)), &cursor,
                                            width - 10, &font);
    glColor4f(TypingTextColor[0], TypingTextColor[1], TypingTextColor[2], 1);
    font.DrawStringOrthoPixels(x, y0, text, text + fit);
    const float end_x = x + font.GetStringWidth(text, text + fit);
    // The caret changes state every third of a second: at 1.0 s the product 3 is odd and shows it,
    // at 1.4 s it rounds to 4 and hides it.
    if (int64_t(std::llround(GetTimeSeconds() * 3)) % 2 == 1) {
      const float cx = x + font.GetStringWidth(text, text + std::min(cursor, fit));
      glBegin(GL_LINES);
      glVertex2f(cx, y0 - 1), glVertex2f(cx, y0 + font.GetHeight() + 3);
      glEnd();
    }
    // The rest of the proposed word in grey right after the typed text, then the hint.
    glColor4f(HintColor[0], HintColor[1], HintColor[2], 1);
    font.DrawStringOrthoPixels(end_x, y0, rest.c_str());
    const float rest_end = end_x + font.GetStringWidth(rest.c_str());
    // The hint is drawn whole or not at all, judged by the full typed line rather than the fitted
    // part.
    if (font.GetStringWidth(line.text.c_str()) + font.GetStringWidth(rest.c_str()) +
            hint_font.GetStringWidth(hint.c_str()) + 30 <
        max_width - 5)
      hint_font.DrawStringOrthoPixels(rest_end + 10, y0, hint.c_str());
    // A single candidate is already visible as the grey rest, so the box needs at least two.
    if (candidates.size() > 1) {
      // The list starts with the current word, over its proposed rest.
      const size_t n = std::min<size_t>(6, candidates.size());
      const float cx = end_x;
      float box = 0;
      for (size_t i = 0; i < n; ++i) box = std::max(box, font.GetStringWidth(candidates[i].c_str()));
      const float bx = cx - 3, by0 = y0 + font.GetHeight(), by1 = by0 + float(n) * font.GetHeight() + 3;
      // Opaque white at the lower edge runs to transparent at the upper one, matching the fading
      // entries.
      glBegin(GL_QUADS);
      glColor4f(1, 1, 1, 1), glVertex2f(bx, by0), glVertex2f(bx + box + 6, by0);
      glColor4f(1, 1, 1, 0), glVertex2f(bx + box + 6, by1), glVertex2f(bx, by1);
      glEnd();
      for (size_t i = 0; i < n; ++i) {
        // With 4 entries the alphas are 1, 0.75, 0.5 and 0.25, so even the last stays visible.
        glColor4f(0, 0, 0, 1.0f - float(i) / float(n));
        font.DrawStringOrthoPixels(cx, by0 + float(i) * font.GetHeight() + 2, candidates[i].c_str());
      }
    }
  }
  glDisable(GL_BLEND);
  PopOrthoPixels();
}
