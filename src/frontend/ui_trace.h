// The test mode of the front end: a trace file with one line per chooser drawn (the game state,
// the title, the rows, the selection and the hovered row, and where the box and rows lie in
// window pixels), and a fixed clock for pulses and blinks, so that a test driving the real window
// can check what the player saw.
#pragma once

#include <string>

namespace frontend {

// Opens the trace (overwriting path) and hooks it to the chooser; false when it cannot be
// written. fixed_clock >= 0 freezes the widget clock at that time.
bool OpenUiTrace(const char* path, double fixed_clock);
void CloseUiTrace();
void TraceSpyRounds();  // adds the human spy's round (ui_trace_spy.cpp) to the trace
// The round's lines (the spy at the start; the sniper's view each frame) go to write; null stops them.
void HookMatchTrace(void (*write)(const std::string&));

}  // namespace frontend
