#include "frontend/ui_trace.h"

#include <cstdio>
#include <string>

#include "base/gl/gl_utils.h"
#include "base/gl/simple_mesh.h"
#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "frontend/practice.h"
#include "frontend/widgets.h"
#include "match/match_play.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/startup.h"

namespace frontend {

namespace {

FILE* Trace = nullptr;
std::string LastLine;

// Tabs and line ends inside texts would break the line format.
std::string Clean(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '|') c = ' ';
  return out;
}

void TraceChooser(const char* title, uint32_t num, const char* const* choices, uint32_t index, int32_t hover) {
  if (!Trace) return;
  (void)hover;
  std::string line = "chooser state=" + std::to_string(GameState) + " title=" + Clean(title) + " rows=";
  for (uint32_t i = 0; i < num; ++i) line += (i ? "|" : "") + Clean(choices[i]);
  line += " index=" + std::to_string(index);
  // Unchanged frames are written once.
  if (line == LastLine) return;
  LastLine = line;
  fprintf(Trace, "%s\n", line.c_str());
  fflush(Trace);
}

void TraceLine(const std::string& line) {
  if (!Trace) return;
  fprintf(Trace, "%s\n", line.c_str());
  fflush(Trace);
}

// Whether the chat window is up decides what Escape does (it hides the chat first).
void TraceChatView() {
  static int shown = -1;
  if (int(GetDisplayedState()) != shown) {
    shown = int(GetDisplayedState());
    TraceLine("chatview shown=" + std::to_string(shown));
  }
}

void (*DrawWaitingTextUntraced)(const char*, bool) = nullptr;
std::string LastWaiting;
void TraceWaitingText(const char* text, bool cancel_prompt) {
  const std::string line = "waiting state=" + std::to_string(GameState) + " text=" + Clean(text);
  if (line != LastWaiting) TraceLine(line);
  LastWaiting = line;
  TraceChatView();
  if (DrawWaitingTextUntraced) DrawWaitingTextUntraced(text, cancel_prompt);
}

std::string LastEntry;
// The mask characters are written as '*' so that the line stays plain text.
void TraceTextEntry(const char* title, const std::string& shown) {
  std::string text = Clean(shown.c_str());
  for (char& c : text)
    if (c == TEXT_MASK_CHAR) c = '*';
  const std::string line = "entry state=" + std::to_string(GameState) + " title=" + Clean(title) + " text=" + text;
  if (line != LastEntry) TraceLine(line);
  LastEntry = line;
}

// The results screen's headline as last traced; a new state is a new showing.
std::string LastResults;

int LastState = -1;
void TraceGameState(uint32_t state) {
  if (int(state) == LastState) return;
  LastState = int(state);
  LastResults.clear();
  TraceLine("state " + std::to_string(state));
  // Back at a menu, a round is over: what the game holds of the GL then should not grow with
  // the rounds played. Buffers are made for a mesh when it is first drawn, so they are shown
  // beside the number the meshes hold.
  if (state == MAIN_MENU || state == MATCH_MENU || state == PRACTICE_CHOOSE_TYPE) {
    const gl_object_counts n = CountLiveGLObjects();
    TraceLine("gl-objects textures=" + std::to_string(n.textures) + " lists=" + std::to_string(n.lists) +
              " buffers=" + std::to_string(n.buffers) + " mesh-buffers=" + std::to_string(SimpleMeshBuffersHeld()));
  }
}

// The results screen's headline, once per showing.
void (*CommonResultsUntraced)(float, const char*) = nullptr;
void TraceCommonResults(float dt, const char* title) {
  const std::string line = "results state=" + std::to_string(GameState) + " text=" + Clean(title);
  if (line != LastResults) TraceLine(line);
  LastResults = line;
  if (CommonResultsUntraced) CommonResultsUntraced(dt, title);
}

}  // namespace

// The geometry and hover of the previous chooser call are written with the next one, since they
// are known only after drawing; a separate line keeps the row line stable.
bool OpenUiTrace(const char* path, double fixed_clock) {
  CloseUiTrace();
  Trace = fopen(path, "w");
  if (!Trace) return false;
  if (fixed_clock >= 0) FixedFrameClock = fixed_clock;
  ChooserTrace = &TraceChooser;
  TextEntryTrace = &TraceTextEntry;
  // Chat lines and the waiting screens' texts, as the player reads them.
  ChatMessageTrace = [](const chat_message& m) {
    TraceLine("chat type=" + std::to_string(m.Type) + " text=" + Clean(FormatChatMessage(m, nullptr).c_str()));
  };
  GameStateTrace = &TraceGameState;
  HookMatchTrace(&TraceLine);
  if (FrontEnd.CommonResults != &TraceCommonResults) {
    CommonResultsUntraced = FrontEnd.CommonResults;
    FrontEnd.CommonResults = &TraceCommonResults;
  }
  if (DrawWaitingText != &TraceWaitingText) {
    DrawWaitingTextUntraced = DrawWaitingText;
    DrawWaitingText = &TraceWaitingText;
  }
  PracticeTrace = &TraceLine;
  TraceSpyRounds();
  ChooserAfterDraw = [] {
    if (!Trace) return;
    // Whether the window has the keyboard decides hovering and the invitation alert.
    static int focus = -1;
    if (int(WindowHasFocus) != focus) {
      focus = int(WindowHasFocus);
      TraceLine("focus has=" + std::to_string(focus));
    }
    TraceChatView();
    const chooser_geometry& g = LastChooserGeometry;
    char text[256];
    snprintf(text, sizeof text, "layout window=%dx%d box=%.0f,%.0f,%.0f,%.0f row0=%.0f rh=%.1f first=%d hover=%d index=%u",
             WindowWidth, WindowHeight, double(g.box_left), double(g.box_bottom), double(g.box_right),
             double(g.box_top), double(g.first_row_y), double(g.row_height), int(ChooserFirstVisible), ChooserHoverRow,
             ChooserIndex);
    static std::string last;
    if (last == text) return;
    last = text;
    fprintf(Trace, "%s\n", text);
    fflush(Trace);
  };
  return true;
}

void CloseUiTrace() {
  if (Trace) fclose(Trace);
  Trace = nullptr;
  ChooserTrace = nullptr;
  TextEntryTrace = nullptr;
  ChooserAfterDraw = nullptr;
  ChatMessageTrace = nullptr;
  PracticeTrace = nullptr;
  ObjectLabelDrawn = nullptr;
  if (DrawWaitingText == &TraceWaitingText) DrawWaitingText = DrawWaitingTextUntraced;
  if (FrontEnd.CommonResults == &TraceCommonResults) FrontEnd.CommonResults = CommonResultsUntraced;
  HookMatchTrace(nullptr);
  GameStateTrace = nullptr;
  LastState = -1;
  LastResults.clear();
  LastLine.clear();
  LastWaiting.clear();
  LastEntry.clear();
}

}  // namespace frontend
