// Scalar helpers of the math library: squares, angles, clamps, wrapping and fractions. Single
// precision throughout; angles are radians.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/assert.h"

namespace morricklib {

constexpr float PI = 3.1415927f;
constexpr float TWO_PI = 2.0f * PI;

inline float Square(float x) { return x * x; }
inline float DegreesToRadians(float d) { return d / 360.0f * PI * 2.0f; }

// Ties keep a (Min: b only when b <= a takes b; Max likewise), so equal arguments give b.
template <typename T>
inline T Min(T a, T b) { return b <= a ? b : a; }
template <typename T>
inline T Max(T a, T b) { return b >= a ? b : a; }
template <typename T>
inline T Clamp(T x, T lo, T hi) { return Min(Max(x, lo), hi); }

inline float Lerp(float t, float a, float b) { return t * b + (1.0f - t) * a; }

// The same angle brought into [-pi, pi].
inline float WrapAngle(float a) {
  a = std::fmod(a, TWO_PI);
  if (a > PI) a -= TWO_PI;
  else if (a < -PI) a += TWO_PI;
  return a;
}

// num mod den in [0, den) for either sign of num.
inline int PositiveMod(int num, int den) {
  ASSERT(den > 0);
  if (den <= 0) return 0;
  if (num >= 0) return num % den;
  // Negate in 64 bits so INT_MIN does not overflow.
  const int64_t r = (-int64_t(num)) % den;
  return r == 0 ? 0 : int(den - r);
}

inline void FloorAndFraction(float x, float* whole, float* fraction) {
  const float w = std::floor(x);
  if (whole) *whole = w;
  if (fraction) *fraction = x - w;
}
inline float Fraction(float x) { return x - std::floor(x); }

inline float Power(float x, float y) { return std::pow(x, y); }

}  // namespace morricklib

using morricklib::Clamp;
using morricklib::DegreesToRadians;
using morricklib::FloorAndFraction;
using morricklib::Fraction;
using morricklib::Max;
using morricklib::Min;
using morricklib::PositiveMod;
using morricklib::Square;
using morricklib::WrapAngle;
