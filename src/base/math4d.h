// Four-component vectors (also RGBA colours) and 4x4 matrices, row-major like the 3x3 ones;
// ToGL gives the column-major array OpenGL expects.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math3d.h"

namespace morricklib {

// Arithmetic on homogeneous coordinates. Matrix times vector treats the vector as a column, so in
// A * B * v the factor B acts first, and column 3 holds the translation. Access through operator[]
// and operator() asserts its range and then clamps to the last component, row or column, while Get
// and Set do neither. The products read m directly and build a separate result, so it can be
// assigned back to an operand.
struct vector_4 {
  float x, y, z, w;

  vector_4() : x(0), y(0), z(0), w(0) {}
  vector_4(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
  // W scales how much of a matrix's column 3 is added: 1 translates v in full, 0 leaves x, y and z
  // to the upper-left 3x3 alone.
  vector_4(const vector_3& v, float W) : x(v.x), y(v.y), z(v.z), w(W) {}

  float& operator[](uint32_t Row) {
    ASSERT(Row < 4);
    // Steps from x to the later members, so the four floats must stay adjacent and in this order.
    return (&x)[Row < 4 ? Row : 3];
  }
  const float& operator[](uint32_t Row) const {
    ASSERT(Row < 4);
    return (&x)[Row < 4 ? Row : 3];
  }
  float* Elements() { return &x; }
  const float* Elements() const { return &x; }
  vector_3 XYZ() const { return {x, y, z}; }
};

inline vector_4 operator+(const vector_4& a, const vector_4& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline vector_4 operator-(const vector_4& a, const vector_4& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline vector_4 operator*(const vector_4& v, const float& s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
inline vector_4 operator*(const float& s, const vector_4& v) { return v * s; }
inline float DotProduct(const vector_4& a, const vector_4& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Index of the largest component; a tie between x and y picks y, later ties keep the earlier.
inline uint32_t vmaxel(const vector_4& v) {
  uint32_t i = v.y < v.x ? 0 : 1;
  if (v[i] < v.z) i = 2;
  if (v[i] < v.w) i = 3;
  return i;
}

struct matrix_4x4 {
  float m[16];

  matrix_4x4() : m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1} {}
  // kind 0: identity; 1: all zero.
  explicit matrix_4x4(int kind) : m{} {
    if (kind == 0) m[0] = m[5] = m[10] = m[15] = 1;
  }

  float& operator()(uint32_t Row, uint32_t Column) {
    ASSERT((Row < 4) && (Column < 4));
    return m[(Row < 4 ? Row : 3) * 4 + (Column < 4 ? Column : 3)];
  }
  const float& operator()(uint32_t Row, uint32_t Column) const {
    ASSERT((Row < 4) && (Column < 4));
    return m[(Row < 4 ? Row : 3) * 4 + (Column < 4 ? Column : 3)];
  }
  // Unchecked: Column 4 of row 0 reads m[4], the first element of row 1.
  float Get(uint32_t Row, uint32_t Column) const { return m[Row * 4 + Column]; }
  void Set(uint32_t Row, uint32_t Column, float v) { m[Row * 4 + Column] = v; }
  float* Elements() { return m; }
  const float* Elements() const { return m; }

  void SetColumn(uint32_t Column, const vector_4& v) {
    ASSERT(Column < 4);
    if (Column > 3) Column = 3;
    m[Column] = v.x; m[4 + Column] = v.y; m[8 + Column] = v.z; m[12 + Column] = v.w;
  }
  vector_4 GetColumn(uint32_t Column) const {
    if (Column > 3) Column = 3;
    return {m[Column], m[4 + Column], m[8 + Column], m[12 + Column]};
  }
  // Copies a 3x3 into the upper-left corner and leaves the rest.
  void SetRotation(const matrix_3x3& r) {
    // The fourth row and column, and so any translation, survive.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i * 4 + j] = r.m[i * 3 + j];
  }
  // The column-major (transposed) array OpenGL loads.
  void ToGL(float* out) const {
    // i % 4 is the row and i / 4 the column: out[1] takes m[4], out[12] takes m[3]. out needs 16
    // floats and must not be m itself, as later reads would meet elements already overwritten.
    for (int i = 0; i < 16; ++i) out[i] = m[(i % 4) * 4 + i / 4];
  }
};

inline vector_4 operator*(const matrix_4x4& M, const vector_4& v) {
  vector_4 r;
  for (int i = 0; i < 4; ++i)
    r[i] = M.m[i * 4] * v.x + M.m[i * 4 + 1] * v.y + M.m[i * 4 + 2] * v.z + M.m[i * 4 + 3] * v.w;
  return r;
}
inline matrix_4x4 operator*(const matrix_4x4& A, const matrix_4x4& B) {
  matrix_4x4 r(1);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += A.m[i * 4 + k] * B.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  return r;
}

}  // namespace morricklib

using morricklib::matrix_4x4;
using morricklib::vector_4;
