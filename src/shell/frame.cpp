// The smallest frame that keeps the window alive; the game's ticks and drawing join it later.
#include "shell/frame.h"

#include <GL/glew.h>

#include "base/log.h"
#include "base/utils.h"
#include "platform/gl_window.h"
#include "shell/startup.h"

namespace {

constexpr double FrameSeconds = 1.0 / 60.0;
double LastFrameStart = -1.0;
bool InFrame = false;

}  // namespace

void Idle() {
  if (InFrame || !MainWindow) return;  // a window message may ask for a frame from inside one
  InFrame = true;
  double now = GetTimeSeconds();
  if (LastFrameStart >= 0.0 && now - LastFrameStart < FrameSeconds) {
    SleepSeconds(float(FrameSeconds - (now - LastFrameStart)));
    now = GetTimeSeconds();
  }
  LastFrameStart = now;

  int width = 0, height = 0;
  platform::GetGLWindowSize(MainWindow, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  platform::SwapGLWindow(MainWindow);
  ++FrameCount;
  InFrame = false;
}
