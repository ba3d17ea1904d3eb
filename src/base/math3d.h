// Three-component vectors, 3x3 matrices and rotation quaternions. Vectors are columns and matrices
// act from the left (M*v; rotating by A then B is B*A); storage is row-major, element (Row, Column)
// at Row*3 + Column, so the columns of a rotation are the images of the axes. OpenGL gets the
// transpose. The world is right-handed with Z up. Index access is checked in every build and an
// index out of range reports, then uses the last element rather than leave the value.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math1d.h"
#include "base/math2d.h"

namespace morricklib {

struct vector_3 {
  float x, y, z;

  vector_3() : x(0), y(0), z(0) {}
  vector_3(float X, float Y, float Z) : x(X), y(Y), z(Z) {}
  vector_3(const vector_2& v, float Z) : x(v.x), y(v.y), z(Z) {}
  explicit vector_3(const float* pElements) : x(0), y(0), z(0) {
    ASSERT(pElements);
    if (pElements) { x = pElements[0]; y = pElements[1]; z = pElements[2]; }
  }

  float& operator[](uint32_t Row) {
    ASSERT(Row < 3);
    return (&x)[Row < 3 ? Row : 2];
  }
  const float& operator[](uint32_t Row) const {
    ASSERT(Row < 3);
    return (&x)[Row < 3 ? Row : 2];
  }
  float X() const { return x; }
  float Y() const { return y; }
  float Z() const { return z; }
  void SetX(float v) { x = v; }
  void SetY(float v) { y = v; }
  void SetZ(float v) { z = v; }
  float* Elements() { return &x; }
  const float* Elements() const { return &x; }

  vector_3& operator+=(const vector_3& b) { x += b.x; y += b.y; z += b.z; return *this; }
  vector_3& operator-=(const vector_3& b) { x -= b.x; y -= b.y; z -= b.z; return *this; }
  vector_3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  vector_3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

  float Length() const { return std::sqrt(x * x + y * y + z * z); }
  // In place; a vector of length exactly 0 stays as it is.
  vector_3& Normalize(float* length_out = nullptr) {
    const float length = Length();
    if (length_out) *length_out = length;
    if (length != 0.0f) { x /= length; y /= length; z /= length; }
    return *this;
  }
};

inline vector_3 operator+(const vector_3& a, const vector_3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vector_3 operator-(const vector_3& a, const vector_3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vector_3 operator-(const vector_3& a) { return {-a.x, -a.y, -a.z}; }
inline vector_3 operator*(const vector_3& v, const float& s) { return {v.x * s, v.y * s, v.z * s}; }
inline vector_3 operator*(const float& s, const vector_3& v) { return {v.x * s, v.y * s, v.z * s}; }
inline bool operator==(const vector_3& a, const vector_3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline float DotProduct(const vector_3& a, const vector_3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length2(const vector_3& v) { return DotProduct(v, v); }
inline float Length(const vector_3& v) { return v.Length(); }
inline float DistanceSquared(const vector_3& a, const vector_3& b) { return Length2(a - b); }
inline float Distance(const vector_3& a, const vector_3& b) { return std::sqrt(DistanceSquared(a, b)); }
inline vector_3 CrossProduct(const vector_3& a, const vector_3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline vector_3 Max(const vector_3& a, const vector_3& b) {
  return {Max(a.x, b.x), Max(a.y, b.y), Max(a.z, b.z)};
}
inline vector_3 Min(const vector_3& a, const vector_3& b) {
  return {Min(a.x, b.x), Min(a.y, b.y), Min(a.z, b.z)};
}
inline vector_3 ComponentProduct(const vector_3& a, const vector_3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline void ApplyToComponents(vector_3* out, float (*f)(float), const vector_3& v) {
  *out = vector_3(f(v.x), f(v.y), f(v.z));
}

inline vector_3 Normalize(const vector_3& v, float* length_out = nullptr) {
  vector_3 r = v;
  r.Normalize(length_out);
  return r;
}
// v / (|v| + epsilon): callers pass a tiny epsilon so a zero vector stays zero.
inline vector_3 Normalize(const vector_3& v, float* length_out, float epsilon) {
  const float length = v.Length();
  if (length_out) *length_out = length;
  return v * (1.0f / (length + epsilon));
}

// Index of the largest component: y beats an equal x, and x or y beat an equal z.
inline uint32_t LargestAxis(const vector_3& v) {
  const uint32_t i = v.x > v.y ? 0 : 1;
  return v.z > v[i] ? 2 : i;
}
inline uint32_t SmallestAxis(const vector_3& v) {
  const uint32_t i = v.x < v.y ? 0 : 1;
  return v.z < v[i] ? 2 : i;
}
inline float LargestComponent(const vector_3& v) { return v[LargestAxis(v)]; }
inline float SmallestComponent(const vector_3& v) { return v[SmallestAxis(v)]; }

struct quaternion;

struct matrix_3x3 {
  float m[9];

  matrix_3x3() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}
  matrix_3x3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22)
      : m{m00, m01, m02, m10, m11, m12, m20, m21, m22} {}
  // kind 0: identity; 1: all zero; anything else: unspecified (zero here).
  explicit matrix_3x3(int kind) : m{0, 0, 0, 0, 0, 0, 0, 0, 0} {
    if (kind == 0) m[0] = m[4] = m[8] = 1;
  }
  // kind 0: value on the diagonal (uniform scale); 1, 2, 3: rotation by the angle value about X,
  // Y, Z; above 3: unspecified (zero here).
  matrix_3x3(float value, int kind) : m{0, 0, 0, 0, 0, 0, 0, 0, 0} {
    if (kind == 0) {
      m[0] = m[4] = m[8] = value;
    } else if (kind >= 1 && kind <= 3) {
      SetIdentity();
      if (kind == 1) RotateX(value);
      else if (kind == 2) RotateY(value);
      else RotateZ(value);
    }
  }
  // The rotation by angle about the unit axis.
  matrix_3x3(const vector_3& axis, float angle) { SetRotation(axis, angle); }

  float& operator()(uint32_t Row, uint32_t Column) {
    ASSERT((Row < 3) && (Column < 3));
    return m[(Row < 3 ? Row : 2) * 3 + (Column < 3 ? Column : 2)];
  }
  const float& operator()(uint32_t Row, uint32_t Column) const {
    ASSERT((Row < 3) && (Column < 3));
    return m[(Row < 3 ? Row : 2) * 3 + (Column < 3 ? Column : 2)];
  }
  float Get(uint32_t Row, uint32_t Column) const { return m[Row * 3 + Column]; }
  void Set(uint32_t Row, uint32_t Column, float v) { m[Row * 3 + Column] = v; }
  float* Elements() { return m; }
  const float* Elements() const { return m; }

  vector_3 GetColumn(uint32_t Column) const {
    ASSERT(Column < 3);
    if (Column > 2) Column = 2;
    return {m[Column], m[3 + Column], m[6 + Column]};
  }
  void SetColumn(uint32_t Column, const vector_3& v) {
    ASSERT(Column < 3);
    if (Column > 2) Column = 2;
    m[Column] = v.x; m[3 + Column] = v.y; m[6 + Column] = v.z;
  }
  vector_3 GetRow(uint32_t Row) const {
    if (Row > 2) Row = 2;
    return {m[Row * 3], m[Row * 3 + 1], m[Row * 3 + 2]};
  }

  void SetIdentity() { *this = matrix_3x3(); }
  // Transposes in place.
  matrix_3x3& Transpose() {
    auto swap = [this](int a, int b) { float t = m[a]; m[a] = m[b]; m[b] = t; };
    swap(1, 3); swap(2, 6); swap(5, 7);
    return *this;
  }
  // Exact comparison, no tolerance.
  bool IsIdentity() const {
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 0 && m[4] == 1 && m[5] == 0 && m[6] == 0 &&
           m[7] == 0 && m[8] == 1;
  }

  // Pre-multiplying rotations, M = R*M.
  void RotateX(float c, float s) {
    for (int col = 0; col < 3; ++col) {
      const float r1 = m[3 + col], r2 = m[6 + col];
      m[3 + col] = c * r1 - s * r2;
      m[6 + col] = s * r1 + c * r2;
    }
  }
  void RotateY(float c, float s) {
    for (int col = 0; col < 3; ++col) {
      const float r0 = m[col], r2 = m[6 + col];
      m[col] = c * r0 + s * r2;
      m[6 + col] = c * r2 - s * r0;
    }
  }
  void RotateZ(float c, float s) {
    for (int col = 0; col < 3; ++col) {
      const float r0 = m[col], r1 = m[3 + col];
      m[col] = c * r0 - s * r1;
      m[3 + col] = s * r0 + c * r1;
    }
  }
  void RotateX(float angle) { RotateX(std::cos(angle), std::sin(angle)); }
  void RotateY(float angle) { RotateY(std::cos(angle), std::sin(angle)); }
  void RotateZ(float angle) { RotateZ(std::cos(angle), std::sin(angle)); }
  // Post-multiplying rotation about Z, M = M*R.
  void PostRotateZ(float c, float s) {
    for (int row = 0; row < 3; ++row) {
      const float c0 = m[row * 3], c1 = m[row * 3 + 1];
      m[row * 3] = c * c0 + s * c1;
      m[row * 3 + 1] = c * c1 - s * c0;
    }
  }
  void PostRotateZ(float angle) { PostRotateZ(std::cos(angle), std::sin(angle)); }

  // The rotation about the unit axis a with the given cosine and sine.
  void SetRotation(const vector_3& a, float c, float s) {
    const float t = 1.0f - c;
    m[0] = a.x * a.x + (1 - a.x * a.x) * c;
    m[1] = a.x * a.y * t - a.z * s;
    m[2] = a.x * a.z * t + a.y * s;
    m[3] = a.x * a.y * t + a.z * s;
    m[4] = a.y * a.y + (1 - a.y * a.y) * c;
    m[5] = a.y * a.z * t - a.x * s;
    m[6] = a.x * a.z * t - a.y * s;
    m[7] = a.y * a.z * t + a.x * s;
    m[8] = a.z * a.z + (1 - a.z * a.z) * c;
  }
  void SetRotation(const vector_3& axis, float angle) { SetRotation(axis, std::cos(angle), std::sin(angle)); }

  quaternion ToQuaternion() const;
};

inline matrix_3x3 RotationZ(float angle) { return matrix_3x3(angle, 3); }
inline matrix_3x3 RotationX(float angle) { return matrix_3x3(angle, 1); }

inline matrix_3x3 Transpose(const matrix_3x3& M) {
  matrix_3x3 r = M;
  return r.Transpose();
}
inline matrix_3x3 operator-(const matrix_3x3& M) {
  matrix_3x3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = -M.m[i];
  return r;
}
inline matrix_3x3 operator*(float s, const matrix_3x3& M) {
  matrix_3x3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = s * M.m[i];
  return r;
}
inline matrix_3x3 operator+(const matrix_3x3& A, const matrix_3x3& B) {
  matrix_3x3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = A.m[i] + B.m[i];
  return r;
}
inline matrix_3x3 operator*(const matrix_3x3& A, const matrix_3x3& B) {
  matrix_3x3 r(1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i * 3 + j] = A.m[i * 3] * B.m[j] + A.m[i * 3 + 1] * B.m[3 + j] + A.m[i * 3 + 2] * B.m[6 + j];
  return r;
}
inline vector_3 operator*(const matrix_3x3& M, const vector_3& v) {
  return {M.m[0] * v.x + M.m[1] * v.y + M.m[2] * v.z, M.m[3] * v.x + M.m[4] * v.y + M.m[5] * v.z,
          M.m[6] * v.x + M.m[7] * v.y + M.m[8] * v.z};
}
// Mᵀv.
inline vector_3 TransposeMultiply(const matrix_3x3& M, const vector_3& v) {
  return {M.m[0] * v.x + M.m[3] * v.y + M.m[6] * v.z, M.m[1] * v.x + M.m[4] * v.y + M.m[7] * v.z,
          M.m[2] * v.x + M.m[5] * v.y + M.m[8] * v.z};
}
// v*M is the row vector times the matrix, the same as Mᵀv.
inline vector_3 operator*(const vector_3& v, const matrix_3x3& M) { return TransposeMultiply(M, v); }
inline matrix_3x3 TransposeMultiply(const matrix_3x3& A, const matrix_3x3& B) { return Transpose(A) * B; }
inline matrix_3x3 MultiplyTranspose(const matrix_3x3& A, const matrix_3x3& B) { return A * Transpose(B); }
inline matrix_3x3 SimilarityTransform(const matrix_3x3& A, const matrix_3x3& B) { return A * B * Transpose(A); }
inline matrix_3x3 OuterProduct(const vector_3& a, const vector_3& b) {
  return {a.x * b.x, a.x * b.y, a.x * b.z, a.y * b.x, a.y * b.y, a.y * b.z, a.z * b.x, a.z * b.y, a.z * b.z};
}
inline float Trace(const matrix_3x3& M) { return M.m[0] + M.m[4] + M.m[8]; }

// The rotation R with translation T as a 16-float column-major OpenGL matrix.
inline void GetGLMatrix(const matrix_3x3& R, const vector_3& T, float* pM) {
  ASSERT(pM);
  if (!pM) return;
  for (int col = 0; col < 3; ++col) {
    for (int row = 0; row < 3; ++row) pM[col * 4 + row] = R.m[row * 3 + col];
    pM[col * 4 + 3] = 0;
  }
  pM[12] = T.x; pM[13] = T.y; pM[14] = T.z; pM[15] = 1;
}

// Two unit vectors perpendicular to the unit vector InputX and to each other.
inline void MakeOrthonormalBasis(const vector_3& InputX, vector_3* OutputY, vector_3* OutputZ) {
  vector_3 h(1, 1, 1);
  uint32_t i = 0;
  if (std::fabs(InputX.y) > std::fabs(InputX.x)) i = 1;
  if (std::fabs(InputX.z) > std::fabs(InputX[i])) i = 2;
  h[i] = 0;
  *OutputY = CrossProduct(h, InputX).Normalize();
  *OutputZ = CrossProduct(InputX, *OutputY).Normalize();
  [[maybe_unused]] const float Epsilon = 1e-6f;
  ASSERT(fabs(InputX.Length() - 1) < Epsilon);
  ASSERT(fabs(OutputY->Length() - 1) < Epsilon);
  ASSERT(fabs(OutputZ->Length() - 1) < Epsilon);
  ASSERT(fabs(DotProduct(InputX, *OutputY)) < Epsilon);
  ASSERT(fabs(DotProduct(InputX, *OutputZ)) < Epsilon);
  ASSERT(fabs(DotProduct(*OutputZ, *OutputY)) < Epsilon);
}

// The rotation about from x to that carries the unit vector from onto the unit vector to; for
// opposite vectors a half turn about the hint or about a perpendicular of from.
inline matrix_3x3 RotationBetween(const vector_3& from, const vector_3& to, float* cosine_out = nullptr,
                                  const vector_3* axis_hint = nullptr) {
  const float c = DotProduct(from, to);
  if (cosine_out) *cosine_out = c;
  vector_3 axis = CrossProduct(from, to);
  float s = 0;
  axis.Normalize(&s);
  matrix_3x3 r;
  if (s > 1e-6f) {
    r.SetRotation(axis, c, s);
  } else if (c < 0) {
    vector_3 y, z;
    if (axis_hint) {
      y = *axis_hint;
    } else {
      MakeOrthonormalBasis(from, &y, &z);
    }
    r.SetRotation(y, -1.0f, 0.0f);
  }
  return r;
}
inline matrix_3x3 RotationBetweenUnnormalized(const vector_3& from, const vector_3& to, float* cosine_out = nullptr,
                                              const vector_3* axis_hint = nullptr) {
  return RotationBetween(Normalize(from), Normalize(to), cosine_out, axis_hint);
}

// A rotation as a quaternion, scalar part w last. Unit length is expected, never tested.
struct quaternion {
  float x, y, z, w;

  quaternion() : x(0), y(0), z(0), w(1) {}
  quaternion(float X, float Y, float Z, float W) : x(X), y(Y), z(Z), w(W) {}
  // kind 0: identity; 1: all zero.
  explicit quaternion(int kind) : x(0), y(0), z(0), w(kind == 0 ? 1.0f : 0.0f) {}
  // The rotation by angle about the unit Axis.
  quaternion(const vector_3& Axis, float angle) {
    ASSERT(fabs(1 - Length2(Axis)) < 1e-5);
    const float s = std::sin(angle * 0.5f);
    x = Axis.x * s; y = Axis.y * s; z = Axis.z * s;
    w = std::cos(angle * 0.5f);
  }

  float& operator[](uint32_t Row) {
    ASSERT(Row < 4);
    return (&x)[Row < 4 ? Row : 3];
  }
  const float& operator[](uint32_t Row) const {
    ASSERT(Row < 4);
    return (&x)[Row < 4 ? Row : 3];
  }

  float Length() const { return std::sqrt(x * x + y * y + z * z + w * w); }
  // In place; a length of exactly 0 leaves it unchanged.
  quaternion& Normalize(float* length_out = nullptr) {
    const float length = Length();
    if (length_out) *length_out = length;
    if (length != 0.0f) {
      const float r = 1.0f / length;
      x *= r; y *= r; z *= r; w *= r;
    }
    return *this;
  }

  matrix_3x3 ToMatrix() const {
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  }
};

inline quaternion operator+(const quaternion& a, const quaternion& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline quaternion operator-(const quaternion& a, const quaternion& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline quaternion operator*(const quaternion& q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }
inline quaternion operator*(float s, const quaternion& q) { return q * s; }
// Hamilton product.
inline quaternion operator*(const quaternion& a, const quaternion& b) {
  return {a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y, a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z,
          a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline float DotProduct(const quaternion& a, const quaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
inline quaternion Conjugate(const quaternion& q) { return {-q.x, -q.y, -q.z, q.w}; }
// conj(a)*b: the relative rotation r with a*r = b for a unit a.
inline quaternion ConjugateProduct(const quaternion& a, const quaternion& b) {
  return {a.w * b.x - a.x * b.w - a.y * b.z + a.z * b.y, a.w * b.y + a.x * b.z - a.y * b.w - a.z * b.x,
          a.w * b.z - a.x * b.y + a.y * b.x - a.z * b.w, a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z};
}
inline vector_3 Rotate(const quaternion& q, const vector_3& v) { return q.ToMatrix() * v; }
inline vector_3 RotateByConjugate(const quaternion& q, const vector_3& v) {
  return TransposeMultiply(q.ToMatrix(), v);
}
inline quaternion Normalize(const quaternion& q, float* length_out = nullptr) {
  quaternion r = q;
  return r.Normalize(length_out);
}
inline quaternion Normalize(const quaternion& q, float* length_out, float epsilon) {
  const float length = q.Length();
  if (length_out) *length_out = length;
  return q * (1.0f / (length + epsilon));
}
// a - b when the two lie in opposite hemispheres, else (also for NaN) a + b.
inline quaternion AddQuaternionSameHemisphere(const quaternion& a, const quaternion& b) {
  return DotProduct(a, b) < 0 ? a - b : a + b;
}
// The shortest rotation carrying a onto b.
inline quaternion ShortestArcQuaternion(const vector_3& a, const vector_3& b, const vector_3* axis_hint = nullptr) {
  const vector_3 c = CrossProduct(a, b);
  const float d = DotProduct(a, b) + std::sqrt(Length2(a) * Length2(b));
  if (!(d < 1e-6f)) return Normalize(quaternion(c.x, c.y, c.z, d));
  if (Length2(a) < 1e-12f || Length2(b) < 1e-12f) return quaternion();
  vector_3 axis, other;
  if (axis_hint) axis = *axis_hint;
  else MakeOrthonormalBasis(Normalize(a), &axis, &other);
  return {axis.x, axis.y, axis.z, 0};
}

inline quaternion matrix_3x3::ToQuaternion() const {
  const matrix_3x3& M = *this;
  quaternion q;
  const float t = Trace(M);
  if (t > 0) {
    const float s = std::sqrt(t + 1);
    const float r = 0.5f / s;
    q.w = s / 2;
    q.x = (M.Get(2, 1) - M.Get(1, 2)) * r;
    q.y = (M.Get(0, 2) - M.Get(2, 0)) * r;
    q.z = (M.Get(1, 0) - M.Get(0, 1)) * r;
  } else {
    uint32_t i = 0;
    if (M.Get(0, 0) < M.Get(1, 1)) i = 1;
    if (M.Get(i, i) < M.Get(2, 2)) i = 2;
    const uint32_t j = (i + 1) % 3, k = (i + 2) % 3;
    const float s = std::sqrt(M.Get(i, i) - (M.Get(j, j) + M.Get(k, k)) + 1);
    const float r = 0.5f / s;
    q[i] = s / 2;
    q[j] = (M.Get(i, j) + M.Get(j, i)) * r;
    q[k] = (M.Get(k, i) + M.Get(i, k)) * r;
    q.w = (M.Get(k, j) - M.Get(j, k)) * r;
  }
  return q;
}

}  // namespace morricklib

using morricklib::matrix_3x3;
using morricklib::quaternion;
using morricklib::vector_3;
