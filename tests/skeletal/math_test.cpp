/*
 * Checks vector, quaternion, matrix, plane and bounding box arithmetic against small hand-worked
 * values. The cases pin down conventions that callers depend on: which way a turn goes, which
 * factor of a product acts first, and what zero-length input gives. Two helpers compare component
 * by component, and an eps of 0 makes them exact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "skeletal/boundingbox.h"
#include "skeletal/matrix.h"
#include "skeletal/quaternion.h"

namespace {

// Sine and cosine of 45 degrees as a float, so (0, 0, kS, kS) is a 90 degree turn about z.
const float kS = 0.70710677f;

void ExpectNear(const RigVector& v, float x, float y, float z, float eps = 1e-6f) {
  EXPECT_NEAR(v.x, x, eps);
  EXPECT_NEAR(v.y, y, eps);
  EXPECT_NEAR(v.z, z, eps);
}

void ExpectQuat(const RigQuaternion& q, float x, float y, float z, float w, float eps = 1e-6f) {
  EXPECT_NEAR(q.x, x, eps);
  EXPECT_NEAR(q.y, y, eps);
  EXPECT_NEAR(q.z, z, eps);
  EXPECT_NEAR(q.w, w, eps);
}

TEST(RigMath, DefaultsAreZeroVectorIdentityRotationAndZeroMatrix) {
  RigVector v;
  RigQuaternion q;
  RigMatrix m;
  ExpectNear(v, 0, 0, 0, 0);
  ExpectQuat(q, 0, 0, 0, 1, 0);
  // Walks the nine floats through one pointer, which relies on dxdx coming first and the others
  // following it without gaps.
  const float* e = &m.dxdx;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(e[i], 0.0f) << i;
}

TEST(RigMath, QuarterTurnAboutZTurnsXIntoMinusY) {
  RigQuaternion q(0, 0, kS, kS);
  RigVector v(1, 0, 0);
  v *= q;
  EXPECT_EQ(v.x, 0.0f);
  // In float, 2 * kS * kS rounds to one step below 1, hence 0.99999994 in an exact comparison.
  EXPECT_EQ(v.y, -0.99999994f);
  EXPECT_EQ(v.z, 0.0f);

  RigMatrix m(q);
  ExpectNear(RigVector(m.dxdx, m.dydx, m.dzdx), 0, -1, 0);
  RigVector w(0.3f, -2.0f, 5.0f), wm = w;
  w *= q;
  wm *= m;
  ExpectNear(wm, w.x, w.y, w.z, 1e-5f);
}

TEST(RigMath, LeftFactorOfAProductActsFirst) {
  RigQuaternion a(0, 0, kS, kS);      // about z
  RigQuaternion b(kS, 0, 0, kS);      // about x
  RigVector v(1, 0, 0), one = v, other = v;
  v *= a;
  v *= b;
  one *= a * b;
  other *= b * a;
  ExpectNear(one, v.x, v.y, v.z, 1e-6f);
  // With a first, x goes to -y and then to z, giving (0, 0, 1). With b first, x stays put and then
  // goes to (0, -1, 0), so the two differences add up to 2.
  EXPECT_GT(std::fabs(other.z - v.z) + std::fabs(other.y - v.y), 0.5f);
}

TEST(RigMath, BlendCases) {
  struct Case {
    const char* what;
    RigQuaternion from, to;
    float d;
    RigQuaternion expect;
  } cases[] = {
      {"toward itself stays", {0, 0, kS, kS}, {0, 0, kS, kS}, 0.3f, {0, 0, kS, kS}},
      {"opposite sign is the same rotation", {0, 0, 0, 1}, {0, 0, 0, -1}, 0.7f, {0, 0, 0, 1}},
      {"halfway in angle", {0, 0, 0, 1}, {0, 0, kS, kS}, 0.5f, {0, 0, 0.38268343f, 0.92387953f}},
      {"d = 0 keeps this", {0, 0, 0, 1}, {0, 0, kS, kS}, 0.0f, {0, 0, 0, 1}},
      {"d = 1 gives q", {0, 0, 0, 1}, {0, 0, kS, kS}, 1.0f, {0, 0, kS, kS}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigQuaternion q = c.from;
    q.blend(c.d, c.to);
    ExpectQuat(q, c.expect.x, c.expect.y, c.expect.z, c.expect.w, 1e-5f);
  }
}

TEST(RigMath, InvertAndAddWeighted) {
  RigQuaternion zero(0, 0, 0, 0);
  zero.invert();
  ExpectQuat(zero, 0, 0, 0, 0, 0);
  RigQuaternion two(0, 0, 0, 2);
  two.invert();
  // The inverse divides by the squared length, 2 / 4 = 0.5, so it also holds for quaternions that
  // are not unit length.
  ExpectQuat(two, 0, 0, 0, 0.5f, 0);

  RigQuaternion sum(0, 0, 0, 0);
  sum.addWeighted(1.0f, RigQuaternion(0, 0, kS, kS));
  ExpectQuat(sum, 0, 0, kS, kS, 0);
  RigQuaternion one(0, 0, 0, 1);
  one.addWeighted(1.0f, RigQuaternion(0, 0, 0, -1));
  // The added term is negated when it points away from the sum, so this gives 1 + 1 rather than 0,
  // and the result is not normalised.
  ExpectQuat(one, 0, 0, 0, 2, 0);
}

TEST(RigMath, VectorOperations) {
  RigVector a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a * b, 32.0f);
  ExpectNear(a % b, -3, 6, -3, 0);
  RigVector c = a;
  c.blend(0.5f, b);
  ExpectNear(c, 2.5f, 3.5f, 4.5f, 0);
  RigVector z;
  EXPECT_EQ(z.normalize(), 0.0f);
  ExpectNear(z, 0, 0, 0, 0);  // no NaN from a zero length
  RigVector n(3, 0, 4);
  EXPECT_EQ(n.normalize(), 5.0f);
  ExpectNear(n, 0.6f, 0, 0.8f);
  EXPECT_FLOAT_EQ(RigMatrix(RigQuaternion(0, 0, kS, kS)).det(), 1.0f);
}

TEST(RigMath, PlaneStartsFarOutAndMovesOntoAPoint) {
  RigPlane p;
  p.setNormal(RigVector(0, 2, 0));
  EXPECT_EQ(p.eval(RigVector()), -1e32f);
  RigVector at(1, 3, -2);
  p.setPosition(at);
  EXPECT_NEAR(p.eval(at), 0.0f, 1e-6f);
  // The distance is in plain units, 5 - 3 = 2, although the normal was given with length 2.
  EXPECT_FLOAT_EQ(p.dist(RigVector(0, 5, 0)), 2.0f);
  RigPlane none;
  EXPECT_TRUE(std::isfinite(none.dist(RigVector(1, 1, 1))));
}

TEST(RigMath, CubeCornersInPlaneOrder) {
  RigBoundingBox box;
  const RigVector normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    box.plane[i].setNormal(normals[i]);
    box.plane[i].d = 1;
  }
  RigVector p[8];
  box.computePoints(p);
  // The corner index works as bits: 4 selects x = +1, 2 selects y = +1 and 1 selects z = +1.
  const float expect[8][3] = {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1},
                              {1, -1, -1},  {1, -1, 1},  {1, 1, -1},  {1, 1, 1}};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    ExpectNear(p[i], expect[i][0], expect[i][1], expect[i][2]);
  }

  box.plane[2].setNormal(normals[0]);
  box.plane[2].d = 1;
  box.computePoints(p);
  // These four corners use plane 2, now parallel to planes 0 and 1, so their three planes share no
  // single point and the result is zero. Corner 2 uses plane 3 instead and keeps its place.
  for (int i : {0, 1, 4, 5}) ExpectNear(p[i], 0, 0, 0, 0);
  ExpectNear(p[2], -1, 1, -1);
}

}  // namespace
