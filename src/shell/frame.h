// The per-frame function. Each call reads input, advances the current game state by one step,
// draws the whole picture and swaps the buffers; the message loop runs it whenever the window
// system's queue is empty, and the window procedure on every paint request. Main thread only.
//
// Order of one frame: re-entry guard and focus; the main thread's message pump; pacing to at most
// 60 frames a second (a slow frame is not made up); keep-awake; input mapping with the network
// tick and the pad poll; clear and camera; the tick phase; the render phase; the profiler update;
// the technical dump when asked for; swap and FrameCount; the end-of-frame input reset.
//
// Two durations travel through a frame: the real elapsed time (cameras, network, user-interface
// timers, drawing) and the game step dt, the elapsed time clamped to 0.25 s and scaled by
// TimeScale (every game-state tick, animation, player control, level update).
#pragma once

#include <cstdint>

extern int FrameReentryDepth;
extern double LastFrameTime;
extern float MinFrameTime;  // 1/60 s
extern float TimeScale;
extern double LastKeepAwakeTime;
extern uint32_t TechInfoRequested;

// What the last frame measured (for the drawing and the tests).
extern float FrameElapsed;
extern float FrameStep;
extern double FrameNow;

// The frame's outside world: the clock, the sleep, the focus test, the buffer swap and the
// keep-awake switch. The defaults use the program's clock and window; tests replace them.
struct frame_environment {
  double (*now)();
  void (*sleep_milliseconds)(int milliseconds);
  bool (*has_focus)();
  void (*swap_buffers)();
  void (*keep_awake)(bool on);
  bool (*read_mouse_motion)(int* dx, int* dy);  // relative motion since the last frame, mouse counts
};
extern frame_environment FrameEnvironment;
void ResetFrameEnvironment();

// The pacing step: elapsed since last_frame_time (after sleeping out the rest of min_frame_time,
// whole milliseconds) and the game step. Returns the time read after the sleep.
double PaceFrame(double last_frame_time, float min_frame_time, float time_scale, float* elapsed, float* dt);

void Idle();
