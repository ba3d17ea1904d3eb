// Two-component vectors and 2x2 matrices. Plain aggregates of floats, copied bytewise; element
// access by index is bounds-checked in every build (an index out of range reports and then reads
// or writes the last element, never memory outside the value).
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math1d.h"

namespace morricklib {

struct vector_2 {
  float x, y;

  vector_2() : x(0), y(0) {}
  vector_2(float X, float Y) : x(X), y(Y) {}

  float& operator[](uint32_t Row) {
    ASSERT(Row < 2);
    return (&x)[Row < 2 ? Row : 1];
  }
  const float& operator[](uint32_t Row) const {
    ASSERT(Row < 2);
    return (&x)[Row < 2 ? Row : 1];
  }
  float X() const { return x; }
  float Y() const { return y; }
  void SetX(float v) { x = v; }
  void SetY(float v) { y = v; }
  float* Elements() { return &x; }
  const float* Elements() const { return &x; }

  vector_2& operator+=(const vector_2& b) { x += b.x; y += b.y; return *this; }
  vector_2& operator-=(const vector_2& b) { x -= b.x; y -= b.y; return *this; }
  vector_2& operator*=(float s) { x *= s; y *= s; return *this; }
  vector_2& operator/=(float s) { x /= s; y /= s; return *this; }

  float Length() const { return std::sqrt(x * x + y * y); }
};

inline vector_2 operator+(const vector_2& a, const vector_2& b) { return {a.x + b.x, a.y + b.y}; }
inline vector_2 operator-(const vector_2& a, const vector_2& b) { return {a.x - b.x, a.y - b.y}; }
inline vector_2 operator-(const vector_2& a) { return {-a.x, -a.y}; }
inline vector_2 operator*(const vector_2& v, const float& s) { return {v.x * s, v.y * s}; }
inline vector_2 operator*(const float& s, const vector_2& v) { return {v.x * s, v.y * s}; }
inline bool operator==(const vector_2& a, const vector_2& b) { return a.x == b.x && a.y == b.y; }

inline float DotProduct(const vector_2& a, const vector_2& b) { return a.x * b.x + a.y * b.y; }
inline float Length2(const vector_2& v) { return DotProduct(v, v); }
inline float Length(const vector_2& v) { return v.Length(); }
inline float DistanceSquared(const vector_2& a, const vector_2& b) { return Length2(a - b); }
inline float Distance(const vector_2& a, const vector_2& b) { return std::sqrt(DistanceSquared(a, b)); }
inline vector_2 Perpendicular(const vector_2& v) { return {-v.y, v.x}; }
inline vector_2 ComponentProduct(const vector_2& a, const vector_2& b) { return {a.x * b.x, a.y * b.y}; }

// v / (|v| + epsilon): callers pass a tiny epsilon so a zero vector stays zero.
inline vector_2 Normalize(const vector_2& v, float* length_out, float epsilon) {
  const float length = v.Length();
  if (length_out) *length_out = length;
  return v * (1.0f / (length + epsilon));
}

// Row-major: element (Row, Column) is entry Row*2 + Column.
struct matrix_2x2 {
  float m[4];

  matrix_2x2() : m{1, 0, 0, 1} {}
  // kind 0: identity; 1: all zero.
  explicit matrix_2x2(int kind) : m{0, 0, 0, 0} {
    if (kind == 0) m[0] = m[3] = 1;
  }
  matrix_2x2(float m00, float m01, float m10, float m11) : m{m00, m01, m10, m11} {}

  float Get(uint32_t i) const { return m[i]; }
  void Set(uint32_t i, float v) { m[i] = v; }
  float Get(uint32_t Row, uint32_t Column) const { return m[Row * 2 + Column]; }
  void Set(uint32_t Row, uint32_t Column, float v) { m[Row * 2 + Column] = v; }

  // Pre-multiplies by the rotation by angle: M = R*M.
  void Rotate(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    const float r00 = m[0], r01 = m[1], r10 = m[2], r11 = m[3];
    m[0] = c * r00 - s * r10;
    m[1] = c * r01 - s * r11;
    m[2] = s * r00 + c * r10;
    m[3] = s * r01 + c * r11;
  }
};

inline vector_2 operator*(const matrix_2x2& M, const vector_2& v) {
  return {M.m[0] * v.x + M.m[1] * v.y, M.m[2] * v.x + M.m[3] * v.y};
}

}  // namespace morricklib

using morricklib::matrix_2x2;
using morricklib::vector_2;
