/*
 * Runs one frame from input to buffer swap and paces the swaps. Idle measures a time step, maps
 * input, ticks and renders, then waits until NextPresentTime before swapping and clears the
 * one-frame input events. The pacing helpers are pure arithmetic on the times passed in, while the
 * clock, sleep, focus test and swap go through FrameEnvironment so they can be replaced.
 * LastFrameTime and NextPresentTime carry timing from one frame to the next.
 */
#include "shell/frame.h"

#include <GL/glew.h>

#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/camera.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "platform/events.h"
#include "platform/gl_window.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "shell/allocator.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "shell/window_proc.h"

int FrameReentryDepth = 0;
double LastFrameTime = 0;
float MinFrameTime = 1.0f / 60.0f;
double NextPresentTime = 0;
float TimeScale = 1.0f;
double LastKeepAwakeTime = 0;
uint32_t TechInfoRequested = 0;
float FrameElapsed = 0;
float FrameStep = 0;
double FrameNow = 0;

namespace {

constexpr float MaxGameStep = 0.25f;
constexpr double KeepAwakeInterval = 30.0;
// Whole-millisecond sleeps of the rest of the frame came out at 1/60 s less half a millisecond on
// average; the swaps keep that average, and the half millisecond absorbs a late wake.
constexpr double PresentMargin = 0.0005;
// A wake later than this is a stall: the schedule starts again from it instead of catching up.
constexpr double LateWakeTolerance = 0.002;

double ClockNow() { return GetTimeSeconds(); }
void Sleep(double seconds) { platform::SleepSeconds(seconds); }
bool WindowFocused() { return platform::WindowHasKeyboardFocus(MainWindow); }
void SwapMainWindow() {
  if (MainWindow) platform::SwapGLWindow(MainWindow);
}

void Chat(const char* line) {
  GameServices->PrintChatLine(line, 0, 0);
  LogPrintf(0, "%s\n", line);
}

void TechnicalDump() {
  GameServices->PrintChatLine("Velquist version v0.1.2805.0", 0, 0);
  LogPrintf(0, "/fps dump for Velquist version v0.1.2805.0\n");
  const struct {
    GLenum name;
    const char* text;
  } strings[] = {{GL_VENDOR, "GL_VENDOR"}, {GL_VERSION, "GL_VERSION"}, {GL_RENDERER, "GL_RENDERER"}};
  for (const auto& s : strings) {
    const char* value = reinterpret_cast<const char*>(glGetString(s.name));
    char line[512];
    snprintf(line, sizeof line, "%s: %s", s.text, value ? value : "");
    Chat(line);
  }
  // Clearing the request makes this one dump per request.
  TechInfoRequested = 0;

  static char report[8192];
  iprof_draw_string(report, sizeof report, 79, 10, 4, 0);
  std::string text = report;
  const allocator_counters counters = GetAllocatorCounters();
  char line[256];
  snprintf(line, sizeof line, "NumAllocs: %lld\nNumFrees : %lld\nBytes: %lld\n", (long long)counters.NumAllocs,
           (long long)counters.NumFrees, (long long)counters.NumAllocBytes);
  text += line;
  snprintf(line, sizeof line, "P2P Connection: %s\n", GameServices->GetConnectionStatusText());
  text += line;
  snprintf(line, sizeof line, "P2P Send kBps : %5.2f\nP2P Recv kBps : %5.2f\n", GameServices->PeerSendRate() / 1024.0,
           GameServices->PeerReceiveRate() / 1024.0);
  text += line;
  size_t start = 0;
  // Sends one chat line per text line and skips empty ones: a, an empty line and b print as a,
  // then b. A last line without a newline still prints.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) Chat(text.substr(start, end - start).c_str());
    start = end + 1;
  }
}

// The stored time is not advanced while unfocused, so the first focused frame more than 30 seconds
// after the last call renews it at once.
void KeepAwake(double now) {
  if (!WindowHasFocus) return;
  if (now - LastKeepAwakeTime > KeepAwakeInterval) {
    FrameEnvironment.keep_awake(true);
    LastKeepAwakeTime = now;
  }
}

void ClearFrameEvents() {
  ClickedNoCharacter = 0;
  LeftButtonPressed = 0;
  LeftButtonReleased = 0;
  RightButtonPressed = 0;
  LeftDragged = 0;
  MouseWheelDelta = 0.0f;
  MouseDelta = morricklib::vector_2(0, 0);
  ClickedCharacter = nullptr;
  ReleasedCharacter = nullptr;
  RightClickedCharacter = nullptr;
  ClickedObjectID = 0;
  IgnoreMouseDelta = 0;
  // Carries this frame's button state into the next, unlike the fields around it, which are reset.
  LeftButtonWasDown = FrameLeftButtonDown;
  SkipWorldThisFrame = 0;
}

}  // namespace

frame_environment FrameEnvironment = {&ClockNow, &Sleep, &WindowFocused, &SwapMainWindow,
                                      &platform::KeepDisplayAwake, &platform::ReadRelativeMouseMotion};

void ResetFrameEnvironment() {
  FrameEnvironment = {&ClockNow,          &Sleep, &WindowFocused, &SwapMainWindow, &platform::KeepDisplayAwake,
                      &platform::ReadRelativeMouseMotion};
}

// The cap comes before the scale: 0.4 s elapsed at a scale of 0.5 gives 0.25 * 0.5 = 0.125 s, and
// a scale of 2 could give 0.5 s.
double FrameTimeStep(double last_frame_time, float time_scale, float* elapsed, float* dt) {
  const double now = FrameEnvironment.now();
  *elapsed = float(now - last_frame_time);
  *dt = *elapsed < MaxGameStep ? *elapsed : MaxGameStep;
  *dt *= time_scale;
  return now;
}

// For 1/60 s this is 16.67 - 0.5, about 16.17 ms.
double PresentPeriod(float min_frame_time) { return double(min_frame_time) - PresentMargin; }

// With a period of 16.17 ms, a swap due in 5 ms waits 5 ms; one overdue by 1 ms or 40 ms ahead
// waits 0.
double PresentWait(double next_present, double now, float min_frame_time) {
  const double wait = next_present - now;
  return wait > 0 && wait <= PresentPeriod(min_frame_time) ? wait : 0;
}

// For a swap scheduled at 1.000 s, waking at 1.001 s gives about 1.0162 s, but waking at 1.003 s
// exceeds the tolerance and gives about 1.0192 s.
double NextPresent(double next_present, double woke, bool waited, float min_frame_time) {
  if (waited && woke - next_present <= LateWakeTolerance) return next_present + PresentPeriod(min_frame_time);
  return woke + PresentPeriod(min_frame_time);
}

void Idle() {
  if (QuitRequested) return;
  // A nested call, such as a paint request handled while a frame runs, undoes its own increment
  // and returns, so frames never overlap.
  if (++FrameReentryDepth > 1) {
    --FrameReentryDepth;
    return;
  }

  WindowHasFocus = FrameEnvironment.has_focus();
  if (!IsVirtualKeyHeld(platform::VK_LBUTTON)) InModalMoveSize = 0;
  // The latch holds until the window has focus with all three buttons released.
  if (WindowHasFocus && !IsVirtualKeyHeld(platform::VK_LBUTTON) && !IsVirtualKeyHeld(platform::VK_RBUTTON) &&
      !IsVirtualKeyHeld(platform::VK_MBUTTON))
    IgnoreClickLatch = 0;

  double now = 0;
  float elapsed = 0, dt = 0;
  {
    PROF_ZONE("Idle");
    {
      PROF_ZONE("ProcessMessages");
      GameServices->ProcessMainThreadMessages();
    }
    {
      PROF_ZONE("IdleSleep");
      now = FrameTimeStep(LastFrameTime, TimeScale, &elapsed, &dt);
    }
    FrameElapsed = elapsed;
    FrameStep = dt;
    FrameNow = now;
    KeepAwake(now);
    MapFrameInput(elapsed, dt, now);
    ClearFramebuffer();
    LoadGameContentWhenNeeded(FrameCount, GameState == MAIN_MENU);
    TickPhase(elapsed, dt);
    // Asked again because the tick may have just changed the state.
    LoadGameContentWhenNeeded(FrameCount, GameState == MAIN_MENU);
    RenderPhase(elapsed, dt);
  }
  iprof_update(true);
  if (TechInfoRequested) TechnicalDump();
  {
    PROF_ZONE("IdleFinal");
    const bool shot = TakeRequestedScreenshot();  // the finished frame, before the swap leaves nothing defined behind
    {
      PROF_ZONE("IdleSleep");
      double woke = FrameEnvironment.now();
      double wait = PresentWait(NextPresentTime, woke, MinFrameTime);
      if (wait > 0) {
        // The picture is finished first (the renderer's threads rasterise while the main thread
        // waits on them), so that the swap at the end of the wait only presents it.
        glFinish();
        // glFinish may use up part or all of the wait, so the time is read again; if none is left,
        // the sleep is skipped and the schedule restarts from this reading.
        woke = FrameEnvironment.now();
        wait = PresentWait(NextPresentTime, woke, MinFrameTime);
        if (wait > 0) {
          FrameEnvironment.sleep_seconds(wait);
          woke = FrameEnvironment.now();
        }
      }
      NextPresentTime = NextPresent(NextPresentTime, woke, wait > 0, MinFrameTime);
    }
    {
      PROF_ZONE("SwapBuffers");
      FrameEnvironment.swap_buffers();
      ++FrameCount;
    }
    if (shot) ScreenshotShown();
    // This time was read near the start of the frame, so the next elapsed time includes this
    // frame's drawing and waiting.
    LastFrameTime = now;
    ClearFrameEvents();
  }
  memset(KeyPressedThisFrame, 0, sizeof KeyPressedThisFrame);
  Camera.ClearMouseMotion();

  GLenum err;
  ASSERT_MESSAGE((err = glGetError()) == GL_NO_ERROR, "code: 0x%08x", unsigned(err));
  // Released last, so that a call arriving during the swap or the resets is still turned away.
  --FrameReentryDepth;
}
