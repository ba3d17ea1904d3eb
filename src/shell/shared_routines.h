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
