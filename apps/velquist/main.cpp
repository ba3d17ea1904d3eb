// The game's entry: hands start-up the services of the subsystems above the shell.
#include <cstdlib>

#include "frontend/match_choosers.h"
#include "frontend/ui_trace.h"
#include "game_wiring.h"

int main(int argc, char** argv) {
  InstallGameServices();
  // The test mode of the real-window tests: a trace of the screens drawn and a frozen widget clock.
  if (const char* trace = getenv("VELQUIST_UI_TRACE")) {
    const char* clock = getenv("VELQUIST_FIXED_CLOCK");
    frontend::OpenUiTrace(trace, clock ? atof(clock) : -1.0);
  }
  // What the scripted set-up choosers pick, for test runs.
  if (const char* script = getenv("VELQUIST_MATCH_SCRIPT")) frontend::ReadMatchScript(script);
  return VelquistMain(argc, argv, GameStartupServices());
}
