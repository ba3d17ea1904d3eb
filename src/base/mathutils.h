// Frames, Euler angles, colour conversions and the random distributions built on the generator.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math4d.h"

namespace morricklib {

// The frame whose column lookat_axis points from 'from' to 'to' and whose column up_axis is as
// close to 'up' as that allows; the third column completes a right-handed frame. Coincident
// points give the frame of d = X, side = Y, up = Z placed by the same axis rule.
inline void LookAtMatrix(matrix_3x3* out, const vector_3& from, const vector_3& to, float* distance_out,
                         uint32_t lookat_axis, uint32_t up_axis, const vector_3& up) {
  ASSERT((lookat_axis <= 2) && (up_axis <= 2) && (lookat_axis != up_axis));
  if (lookat_axis > 2 || up_axis > 2 || lookat_axis == up_axis) { lookat_axis = 0; up_axis = 2; }
  float length = 0;
  vector_3 d = to - from;
  d.Normalize(&length);
  if (distance_out) *distance_out = length;
  vector_3 side, u;
  if (length <= 1e-6f) {
    d = vector_3(1, 0, 0);
    side = vector_3(0, 1, 0);
    u = vector_3(0, 0, 1);
  } else {
    float side_length = 0;
    side = CrossProduct(up, d);
    side.Normalize(&side_length);
    if (side_length <= 1e-6f) MakeOrthonormalBasis(d, &side, &u);
    else u = CrossProduct(d, side);
  }
  out->SetColumn(lookat_axis, d);
  out->SetColumn(up_axis, u);
  if ((lookat_axis + 1) % 3 == up_axis) {
    out->SetColumn((lookat_axis + 2) % 3, -side);
  } else {
    ASSERT(((lookat_axis+2)%3) == up_axis);
    out->SetColumn((lookat_axis + 1) % 3, side);
  }
}

// Angles (x, y, z) with m = Rz(z)*Ry(y)*Rx(x).
inline vector_3 MatrixToEuler(const matrix_3x3& m) {
  // Rounding can push |m20| a hair past 1; clamp so the cosine is never the root of a negative.
  const float s = Clamp(-m.Get(2, 0), -1.0f, 1.0f);
  const float c = std::sqrt(1 - s * s);
  vector_3 e;
  e.y = std::atan2(s, c);
  if (s == 1.0f || s == -1.0f) {
    e.x = std::atan2(-m.Get(1, 2), m.Get(1, 1));
    e.z = 0;
  } else {
    e.x = std::atan2(m.Get(2, 1) / c, m.Get(2, 2) / c);
    e.z = std::atan2(m.Get(1, 0) / c, m.Get(0, 0) / c);
  }
  return e;
}

// (h, s, v) in [0, 1]; black gives hue -1.
inline vector_3 RGBToHSV(const vector_3& rgb) {
  const float r = rgb.x, g = rgb.y, b = rgb.z;
  const float max = std::fmax(r, std::fmax(g, b));
  const float min = std::fmin(r, std::fmin(g, b));
  const float d = max - min;
  vector_3 hsv(0, 0, max);
  if (max == 0.0f) {
    hsv.x = -1;
    return hsv;
  }
  hsv.y = d / max;
  if (d == 0.0f) return hsv;  // grey: the hue is meaningless, 0 here
  float h;
  if (max == r) h = (g - b) / d;
  else if (max == g) h = 2 + (b - r) / d;
  else h = 4 + (r - g) / d;
  h /= 6;
  if (h < 0) h += 1;
  hsv.x = h;
  return hsv;
}

inline vector_3 HSVToRGB(float h, float s, float v) {
  if (s == 0.0f) return {v, v, v};
  float i = std::floor(6 * h);
  // Hue 1 is hue 0 (red) again, not the last sector's far end.
  if (i == 6.0f) i = 0;
  const float f = 6 * h - std::floor(6 * h);
  const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  // Any other hue outside [0, 1) (or not a number) takes the last sector rather than an
  // undefined cast.
  const int sector = (i >= 0.0f && i < 6.0f) ? int(i) : 5;
  switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}
inline vector_3 HSVToRGB(const vector_3& hsv) { return HSVToRGB(hsv.x, hsv.y, hsv.z); }

// Distributions over the program's one generator (random.cpp).
vector_2 RandomGaussianPair();                   // two independent standard normal values
vector_2 RandomClippedGaussian(bool both);       // normal, sd 1/3, cut to [-1, 1]; y 0 unless both
float RandomBetaSymmetric(float a);              // Beta(a, a) in [0, 1]

}  // namespace morricklib

using morricklib::HSVToRGB;
using morricklib::LookAtMatrix;
using morricklib::MatrixToEuler;
using morricklib::RGBToHSV;
