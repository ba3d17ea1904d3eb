// The per-frame function. Each call reads input, advances the current game state by one step,
// draws the whole picture and swaps the buffers; the message loop runs it whenever the window
// system's queue is empty, and the window procedure on every paint request. Main thread only.
//
// Order of one frame: re-entry guard and focus; the main thread's message pump; the time step;
// keep-awake; input mapping with the network tick and the pad poll; clear and camera; the tick
// phase; the render phase; the profiler update; the technical dump when asked for; the pacing
// wait; swap and FrameCount; the end-of-frame input reset.
//
// The pacing waits just before the swap, not before the input: a frame's work varies (the
// software renderer's most of all), and a wait before the work let every change in it reach the
// screen as a late or early frame. Waiting for the present instead spaces the swaps evenly, at
// most 60 a second; a slow frame is not made up. The drawing is flushed first, so that the
// renderer's threads rasterise while the main thread waits.
//
// Two durations travel through a frame: the real elapsed time (cameras, network, user-interface
// timers, drawing) and the game step dt, the elapsed time clamped to 0.25 s and scaled by
// TimeScale (every game-state tick, animation, player control, level update).
#pragma once

#include <cstdint>

extern int FrameReentryDepth;
extern double LastFrameTime;
extern float MinFrameTime;  // 1/60 s
// When the next swap may begin: the last swap's scheduled start plus the present period.
extern double NextPresentTime;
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
  void (*sleep_seconds)(double seconds);
  bool (*has_focus)();
  void (*swap_buffers)();
  void (*keep_awake)(bool on);
  bool (*read_mouse_motion)(int* dx, int* dy);  // relative motion since the last frame, mouse counts
};
extern frame_environment FrameEnvironment;
void ResetFrameEnvironment();

// The time step: elapsed since last_frame_time and the game step. Returns the time read.
double FrameTimeStep(double last_frame_time, float time_scale, float* elapsed, float* dt);

// The present's pacing. The swaps are spaced by the period of min_frame_time less a little (the
// average that whole-millisecond sleeps gave), so that a frame on time never shows as one over
// the 60 Hz budget for a sleep that wakes a little late.
double PresentPeriod(float min_frame_time);
// How long to wait at `now` for the swap scheduled at `next_present`: nothing when the frame is
// late or the schedule lies more than a period ahead (the clock was reset).
double PresentWait(double next_present, double now, float min_frame_time);
// The next swap's time, once this frame's swap begins at `woke`: one period after the time this
// swap was scheduled for when it waited for it and woke no more than a little late (a late wake is
// not carried into the next frame), else one period after `woke` (a slow frame is not made up).
double NextPresent(double next_present, double woke, bool waited, float min_frame_time);

void Idle();
