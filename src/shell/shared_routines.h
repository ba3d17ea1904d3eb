// Small float routines shared by the frame, the match clock and the front end.
#pragma once

// 0 at or below edge0, 1 at or above edge1, the smooth cubic 3t^2 - 2t^3 between. Equal edges
// give a step: 0 up to the edge, 1 beyond it.
float SmoothStep(float edge0, float edge1, float x);
// The largest whole number not above x.
float FloorF(float x);
float RadiansToDegrees(float r);
float Vector4Length(const float v[4]);
// Scales v to unit length in place and returns it; a length of 0 (or not a number) leaves v as
// it is. The length is stored through length when given.
float* NormalizeVector4(float v[4], float* length);

#include <cstddef>
#include <cstdint>

// Returns the match state to no game: chooser, clicked characters, level, characters, spy, mode,
// cameras, sounds and the network state; TimeScale back to 1.
void ResetGameInput();
// True when the yes/no question closed last was asked by questioner. With answer, the answer
// (1 yes, 2 no) is copied and the record forgotten, so it is taken once; without, it stays.
bool TakeModalResult(uintptr_t questioner, uint32_t* answer);
// The hello screen's peer record and connection counters, zeroed and then refilled from the
// connection, so the screen can show what changed since it began.
struct hello_state {
  uint8_t peer_hello[56];
  uint32_t counters[4];
};
extern hello_state HelloState;
void ResetHelloState();
// The file part of path's full form, written into buffer (capacity bytes); "" when it does not fit.
const char* GetPathFileName(char* buffer, size_t capacity, const char* path);
