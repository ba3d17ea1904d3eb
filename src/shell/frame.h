// The per-frame function, run by the message loop whenever the window system's queue is empty.
#pragma once

// One frame: paced to at most 60 a second, the screen cleared, the buffers swapped and FrameCount
// counted up.
void Idle();
