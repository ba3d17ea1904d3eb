/*
 * Checks vectors, matrices, quaternions, angle helpers and colour conversions against values
 * worked out by hand or by a second route through the same library. Matrices are stored by row,
 * act on column vectors from the left, and are transposed when handed to OpenGL, and much of the
 * rest depends on that. Computed results are compared within a tolerance, while storage order,
 * clamping and untouched values are compared exactly. The tests stand alone except for the last,
 * which sets the global AssertHook and has to clear it again.
 */
#include <cfloat>
#include <cmath>

#include "base/mathutils.h"
#include "support/test_fixture.h"

namespace {

using namespace morricklib;

// A failure is reported at these lines, not at the caller's, so loops that use this do not show
// which entry failed.
void ExpectNear(const vector_3& got, const vector_3& want, float tol = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST(Math, MatrixStorageIsRowMajorAndGlGetsTheTranspose) {
  const matrix_3x3 m(0, 1, 2, 3, 4, 5, 6, 7, 8);
  EXPECT_EQ(m(0, 1), 1.0f);
  EXPECT_EQ(m.Elements()[1], 1.0f);
  EXPECT_EQ(m.GetColumn(1), vector_3(1, 4, 7));

  float gl[16];
  GetGLMatrix(matrix_3x3(0.3f, 3), vector_3(5, 6, 7), gl);
  const matrix_3x3 r(0.3f, 3);
  // Element (row, column) goes to index column * 4 + row, so the translation fills 12 to 14 and
  // the bottom row lands on 3, 7, 11 and 15.
  EXPECT_EQ(gl[1], r(1, 0));  // column-major
  EXPECT_EQ(gl[4], r(0, 1));
  EXPECT_EQ(gl[12], 5.0f);
  EXPECT_EQ(gl[13], 6.0f);
  EXPECT_EQ(gl[14], 7.0f);
  EXPECT_EQ(gl[15], 1.0f);
  EXPECT_EQ(gl[3], 0.0f);
  EXPECT_EQ(gl[7], 0.0f);
  EXPECT_EQ(gl[11], 0.0f);

  matrix_4x4 p(1);
  p(0, 3) = 9;
  float gl4[16];
  p.ToGL(gl4);
  EXPECT_EQ(gl4[12], 9.0f);
}

TEST(Math, RotationsActFromTheLeftAndMapAxesToColumns) {
  // A quarter turn about Z carries X to Y: column 0 is the image of X.
  const matrix_3x3 rz = RotationZ(PI / 2);
  ExpectNear(rz * vector_3(1, 0, 0), vector_3(0, 1, 0));
  ExpectNear(rz.GetColumn(0), vector_3(0, 1, 0));
  // Rotating by A then by B is B*A.
  const matrix_3x3 rx = RotationX(PI / 2);
  // rz takes X to Y, then rx takes Y to Z. The opposite order would end at Y, so the check tells
  // the two products apart.
  ExpectNear((rx * rz) * vector_3(1, 0, 0), vector_3(0, 0, 1));
  // The axis-angle form agrees with the per-axis forms.
  const matrix_3x3 about_z(vector_3(0, 0, 1), 0.7f);
  const matrix_3x3 rz7 = RotationZ(0.7f);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(about_z.m[i], rz7.m[i], 1e-6f);
  // Post-rotation multiplies on the right.
  matrix_3x3 post = rx;
  post.PostRotateZ(PI / 2);
  const matrix_3x3 product = rx * rz;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(post.m[i], product.m[i], 1e-6f);
}

TEST(Math, QuaternionsAgreeWithMatrices) {
  const quaternion q(Normalize(vector_3(1, 2, 3)), 0.9f);
  const matrix_3x3 m = q.ToMatrix();
  const matrix_3x3 expect(Normalize(vector_3(1, 2, 3)), 0.9f);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], expect.m[i], 1e-6f);
  const quaternion back = m.ToQuaternion();
  // q and -q are the same rotation, so the sign of the dot product is ignored.
  EXPECT_NEAR(std::fabs(DotProduct(back, q)), 1.0f, 1e-6f);
  const vector_3 v(0.3f, -2, 5);
  ExpectNear(RotateByConjugate(q, Rotate(q, v)), v, 1e-5f);
  // a * ConjugateProduct(a, b) = b.
  const quaternion b(Normalize(vector_3(-1, 0, 2)), -0.4f);
  const quaternion r = q * ConjugateProduct(q, b);
  EXPECT_NEAR(std::fabs(DotProduct(r, b)), 1.0f, 1e-6f);
  // Half-turn matrices (trace below 0) take the other branch.
  const quaternion half(0, 1, 0, 0);
  const quaternion half_back = half.ToMatrix().ToQuaternion();
  EXPECT_NEAR(std::fabs(half_back.y), 1.0f, 1e-6f);
}

TEST(Math, NormalizeLeavesZeroAlone) {
  vector_3 zero;
  // Starts at -1 so that a call that never writes the length is noticed.
  float length = -1;
  zero.Normalize(&length);
  EXPECT_EQ(zero, vector_3(0, 0, 0));
  EXPECT_EQ(length, 0.0f);
  EXPECT_EQ(Normalize(vector_3(), nullptr, 1e-8f), vector_3(0, 0, 0));
  EXPECT_EQ(Normalize(vector_2(), nullptr, 1e-8f), vector_2(0, 0));
  vector_3 v(3, 0, 4);
  v.Normalize(&length);
  EXPECT_EQ(length, 5.0f);
  ExpectNear(v, vector_3(0.6f, 0, 0.8f));
}

TEST(Math, AxisIndexTies) {
  // On a tie for the largest, Y wins over X and Z, and X wins over Z; the zero vector gives 1 for
  // both functions. The four-component version below shows the same preference for Y, then X.
  struct { vector_3 v; uint32_t largest, smallest; } cases[] = {
      {{1, 1, 0}, 1, 2}, {{2, 1, 2}, 0, 1}, {{0, 0, 0}, 1, 1}, {{-1, 5, 5}, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LargestAxis(c.v), c.largest) << c.v.x << "," << c.v.y << "," << c.v.z;
    EXPECT_EQ(SmallestAxis(c.v), c.smallest) << c.v.x << "," << c.v.y << "," << c.v.z;
  }
  EXPECT_EQ(vmaxel(vector_4(1, 1, 0, 0)), 1u);
  EXPECT_EQ(vmaxel(vector_4(2, 1, 2, 2)), 0u);
  EXPECT_EQ(vmaxel(vector_4(0, 0, 0, 1)), 3u);
}

TEST(Math, ScalarWorkedExamples) {
  EXPECT_NEAR(WrapAngle(3 * PI / 2), -PI / 2, 1e-6f);
  EXPECT_NEAR(WrapAngle(-3 * PI / 2), PI / 2, 1e-6f);
  // -5 mod 5 must be 0, so the divisor may be added only to a nonzero negative remainder.
  // INT32_MIN leaves -2 with 7, hence 5, and must not be negated on the way, as that overflows.
  struct { int num, den, want; } mods[] = {{-1, 5, 4}, {-5, 5, 0}, {7, 5, 2}, {0, 3, 0}, {INT32_MIN, 7, 5}};
  for (const auto& c : mods) EXPECT_EQ(PositiveMod(c.num, c.den), c.want) << c.num << " mod " << c.den;
  float whole, fraction;
  FloorAndFraction(-2.25f, &whole, &fraction);
  EXPECT_EQ(whole, -3.0f);
  // The whole part is the floor, so the fraction is never negative: -3 + 0.75 = -2.25.
  EXPECT_EQ(fraction, 0.75f);
  EXPECT_EQ(Fraction(2.75f), 0.75f);
  EXPECT_EQ(Fraction(-0.25f), 0.75f);
  EXPECT_EQ(Clamp(5.0f, 0.0f, 1.0f), 1.0f);
  EXPECT_NEAR(DegreesToRadians(180), PI, 1e-7f);
}

TEST(Math, LookAtAndEuler) {
  matrix_3x3 m;
  float distance = -1;
  // The direction goes to column 0 and the up vector to column 2, as the two axis numbers ask. The
  // remaining column is up x direction = Z x Y = -X, which keeps the matrix right-handed.
  LookAtMatrix(&m, vector_3(0, 0, 0), vector_3(0, 1, 0), &distance, 0, 2, vector_3(0, 0, 1));
  EXPECT_EQ(distance, 1.0f);
  ExpectNear(m.GetColumn(0), vector_3(0, 1, 0));
  ExpectNear(m.GetColumn(1), vector_3(-1, 0, 0));
  ExpectNear(m.GetColumn(2), vector_3(0, 0, 1));
  ExpectNear(MatrixToEuler(m), vector_3(0, 0, PI / 2));
  ExpectNear(MatrixToEuler(matrix_3x3()), vector_3(0, 0, 0));

  // Coincident points: d = X, side = Y, up = Z, placed by the axis rule (here the identity).
  LookAtMatrix(&m, vector_3(1, 2, 3), vector_3(1, 2, 3), &distance, 0, 2, vector_3(0, 0, 1));
  EXPECT_EQ(distance, 0.0f);
  EXPECT_TRUE(m.IsIdentity());
  // Looking along Z, up Y: the side goes to column 0 as it is.
  LookAtMatrix(&m, vector_3(1, 2, 3), vector_3(1, 2, 3), &distance, 2, 1, vector_3(0, 0, 1));
  ExpectNear(m.GetColumn(2), vector_3(1, 0, 0));
  ExpectNear(m.GetColumn(1), vector_3(0, 0, 1));
  ExpectNear(m.GetColumn(0), vector_3(0, 1, 0));

  // Euler angles round-trip for a general rotation Rz*Ry*Rx.
  matrix_3x3 r = RotationX(0.3f);
  // RotateY and RotateZ multiply from the left, so the X turn is applied first.
  r.RotateY(-0.5f);
  r.RotateZ(1.2f);
  ExpectNear(MatrixToEuler(r), vector_3(0.3f, -0.5f, 1.2f), 1e-5f);
}

TEST(Math, IdentityIsExact) {
  matrix_3x3 m;
  EXPECT_TRUE(m.IsIdentity());
  // One step above 1 in float, so any tolerance in IsIdentity would make this fail.
  m.m[4] = std::nextafter(1.0f, 2.0f);
  EXPECT_FALSE(m.IsIdentity());
}

TEST(Math, ColourConversions) {
  // Black has no hue, and -1 marks that; red has the valid hue 0.
  ExpectNear(RGBToHSV(vector_3(0, 0, 0)), vector_3(-1, 0, 0));
  ExpectNear(RGBToHSV(vector_3(1, 0, 0)), vector_3(0, 1, 1));
  ExpectNear(HSVToRGB(0.37f, 0, 0.6f), vector_3(0.6f, 0.6f, 0.6f));
  // Round trips through every sector.
  const vector_3 colours[] = {{1, 0.5f, 0}, {0.5f, 1, 0}, {0, 1, 0.5f}, {0, 0.5f, 1}, {0.5f, 0, 1}, {1, 0, 0.5f}};
  for (const vector_3& c : colours) ExpectNear(HSVToRGB(RGBToHSV(c)), c, 1e-5f);
  ExpectNear(HSVToRGB(1.0f, 1, 1), vector_3(1, 0, 0));  // hue 1 wraps to red
  // Negative hues do not wrap: -0.25 gives the colour of hue 11/12, whereas wrapping to 0.75 would
  // give (0.5, 0, 1).
  ExpectNear(HSVToRGB(-0.25f, 1, 1), vector_3(1, 0, 0.5f));  // a negative hue takes the last sector
}

TEST(Math, BasisIsOrthonormal) {
  const vector_3 inputs[] = {{1, 0, 0}, {0, 0, 1}, Normalize(vector_3(1, 1, 1)), Normalize(vector_3(-3, 2, 0.1f))};
  for (const vector_3& x : inputs) {
    vector_3 y, z;
    MakeOrthonormalBasis(x, &y, &z);
    EXPECT_NEAR(y.Length(), 1, 1e-6f);
    EXPECT_NEAR(z.Length(), 1, 1e-6f);
    EXPECT_NEAR(DotProduct(x, y), 0, 1e-6f);
    EXPECT_NEAR(DotProduct(y, z), 0, 1e-6f);
    // Fixes the handedness as well: z must be x cross y, not its opposite.
    ExpectNear(CrossProduct(x, y), z, 1e-6f);
  }
}

TEST(Math, RotationBetweenCarriesFromOntoTo) {
  // A quarter turn, equal vectors and opposite vectors. In the last two the cross product is zero
  // and gives no axis, so they need their own handling.
  const vector_3 pairs[][2] = {{{1, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, -1}}};
  for (const auto& p : pairs) ExpectNear(RotationBetween(p[0], p[1]) * p[0], p[1], 1e-6f);
  // The inputs have lengths 2 and 3, so this form must not depend on unit vectors.
  const quaternion q = ShortestArcQuaternion(vector_3(2, 0, 0), vector_3(0, 0, 3));
  ExpectNear(Rotate(q, vector_3(1, 0, 0)), vector_3(0, 0, 1), 1e-6f);
}

int Reports = 0;
void CountingHook(const char*, ...) { ++Reports; }

TEST(Math, OutOfRangeIndexReportsAndStaysInside) {
  Reports = 0;
  AssertHook = &CountingHook;
  vector_3 v(1, 2, 3);
  // Index 7 is reported and then clamped to the last component, so the reference stays inside the
  // vector.
  float& last = v[7];
  EXPECT_EQ(&last, &v.z);
  const matrix_3x3 m;
  EXPECT_EQ(m.GetColumn(9), m.GetColumn(2));
  matrix_4x4 m4;
  m4(4, 0) = 5;
  EXPECT_EQ(m4(3, 0), 5.0f);
  // Cleared before the count is checked. The checks above do not end the test on failure, so this
  // line is reached even when one of them fails.
  AssertHook = nullptr;
  // One report each for v[7], GetColumn(9) and m4(4, 0); the in-range accesses add none.
  EXPECT_EQ(Reports, 3);
}

}  // namespace
