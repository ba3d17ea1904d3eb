// MT19937: 624 words regenerated in place when used up, each draw tempered on the way out. The
// sequence equals the published reference output for the same seed.
#include "base/random.h"

#include <cmath>

#include "base/log.h"
#include "base/mathutils.h"
#include "base/utils.h"

namespace {

constexpr int N = 624;
constexpr int M = 397;
constexpr uint32_t MATRIX_A = 0x9908b0dfu;
constexpr uint32_t UPPER_MASK = 0x80000000u;
constexpr uint32_t LOWER_MASK = 0x7fffffffu;

struct mersenne_twister {
  uint32_t state[N];
  int next = 0;
  int left = 1;  // the first draw refills
  bool seeded = false;
};
mersenne_twister MersenneTwister;

inline uint32_t MixBits(uint32_t u, uint32_t v) { return (u & UPPER_MASK) | (v & LOWER_MASK); }
// The low bit of MixBits comes from v, so the bit shifted out is the one that decides whether
// MATRIX_A is mixed in.
inline uint32_t Twist(uint32_t u, uint32_t v) { return (MixBits(u, v) >> 1) ^ ((v & 1u) ? MATRIX_A : 0u); }

// Works front to back in place. The first 227 words (N - M) combine with words M ahead that are
// still old, the next 396 with words already renewed in this pass, and the last wraps round to the
// new state[0]. Changing the order changes the sequence.
void NextState() {
  mersenne_twister& mt = MersenneTwister;
  if (!mt.seeded) init_genrand(5489u);
  uint32_t* p = mt.state;
  int j;
  for (j = N - M + 1; --j; ++p) *p = p[M] ^ Twist(p[0], p[1]);
  for (j = M; --j; ++p) *p = p[M - N] ^ Twist(p[0], p[1]);
  *p = p[M - N] ^ Twist(p[0], mt.state[0]);
  mt.left = N;
  mt.next = 0;
}

inline uint32_t NextWord() {
  mersenne_twister& mt = MersenneTwister;
  // The refill sets left to 624 and this draw takes word 0 at once, so 623 more draws pass before
  // the next refill.
  if (--mt.left == 0) NextState();
  uint32_t y = mt.state[mt.next++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace

void init_genrand(uint32_t s) {
  mersenne_twister& mt = MersenneTwister;
  mt.state[0] = s;
  for (int i = 1; i < N; ++i)
    mt.state[i] = 1812433253u * (mt.state[i - 1] ^ (mt.state[i - 1] >> 30)) + uint32_t(i);
  // Forces a refill on the next draw, so the raw seed words are not handed out.
  mt.left = 1;
  mt.next = 0;
  mt.seeded = true;
}

void init_by_array(const uint32_t* key, uint32_t length) {
  mersenne_twister& mt = MersenneTwister;
  init_genrand(19650218u);
  if (!key || length == 0) return;
  int i = 1;
  uint32_t j = 0;
  // Takes the larger of N and length as the step count, so each key word is mixed in at least
  // once; a key of 4 words is cycled 156 times.
  for (int k = (N > int64_t(length) ? N : int(length)); k; --k) {
    mt.state[i] = (mt.state[i] ^ ((mt.state[i - 1] ^ (mt.state[i - 1] >> 30)) * 1664525u)) + key[j] + j;
    ++i;
    ++j;
    if (i >= N) { mt.state[0] = mt.state[N - 1]; i = 1; }
    if (j >= length) j = 0;
  }
  for (int k = N - 1; k; --k) {
    mt.state[i] = (mt.state[i] ^ ((mt.state[i - 1] ^ (mt.state[i - 1] >> 30)) * 1566083941u)) - uint32_t(i);
    ++i;
    if (i >= N) { mt.state[0] = mt.state[N - 1]; i = 1; }
  }
  mt.state[0] = 0x80000000u;  // non-zero initial state is assured
  mt.left = 1;
  mt.seeded = true;
}

namespace {
bool RoundSeedAsked = false;
uint32_t AskedRoundSeed = 0;
}  // namespace

uint32_t StartRoundGenerator() {
  // The fallback draw comes from the state as it stood before the round, so it has to precede
  // init_genrand.
  const uint32_t seed = RoundSeedAsked ? AskedRoundSeed : NextWord();
  RoundSeedAsked = false;
  init_genrand(seed);
  LogPrintf(0, "Round seed: %u\n", seed);
  return seed;
}

void SetRoundSeed(uint32_t seed) {
  AskedRoundSeed = seed;
  RoundSeedAsked = true;
}

uint32_t genrand_int32() { return NextWord(); }
uint32_t genrand_int31() { return NextWord() >> 1; }
double genrand_real1() { return double(NextWord()) * (1.0 / 4294967295.0); }
double genrand_real2() { return double(NextWord()) * (1.0 / 4294967296.0); }
double genrand_real3() { return (double(NextWord()) + 0.5) * (1.0 / 4294967296.0); }
double genrand_res53() {
  // 27 and 26 bits make up the 53: a is scaled by 2^26 and the sum divided by 2^53. The
  // declaration order fixes which draw is a.
  const uint32_t a = NextWord() >> 5, b = NextWord() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

void RandomShuffle(uint32_t* Array, uint32_t Num, bool fill) {
  ASSERT(Array || !Num);
  if (!Array) return;
  if (fill)
    for (uint32_t i = 0; i < Num; ++i) Array[i] = i;
  // Swaps each place with one picked from itself to the end. With Num 5, i 2 and a draw of 0.7, j
  // is 2 + 2 = 4. The bound is written i + 1 < Num because Num - 1 would wrap for 0.
  for (uint32_t i = 0; i + 1 < Num; ++i) {
    uint32_t j = i + uint32_t(genrand_real2() * double(Num - i));
    if (j >= Num) j = Num - 1;
    const uint32_t t = Array[i];
    Array[i] = Array[j];
    Array[j] = t;
  }
}

namespace morricklib {

vector_2 RandomGaussianPair() {
  float u, v, s;
  do {
    u = 2.0f * float(genrand_real1()) - 1.0f;
    v = 2.0f * float(genrand_real1()) - 1.0f;
    // Points outside the unit circle are redrawn, and so is the centre, where log(s) / s has no
    // value. The number of words used therefore varies.
    s = u * u + v * v;
  } while (s == 0.0f || s >= 1.0f);
  const float m = std::sqrt(-2.0f * std::log(s) / s);
  return {u * m, v * m};
}

vector_2 RandomClippedGaussian(bool both) {
  vector_2 out;
  const int wanted = both ? 2 : 1;
  int taken = 0;
  while (taken < wanted) {
    const vector_2 pair = RandomGaussianPair();
    for (int k = 0; k < 2 && taken < wanted; ++k) {
      const float value = pair[uint32_t(k)];
      // Values beyond three deviations are dropped and redrawn, not clamped, so nothing piles up
      // at the ends; 1.5 comes out as 0.5.
      if (value < -3.0f || value > 3.0f) continue;
      out[uint32_t(taken++)] = value / 3.0f;
    }
  }
  return out;
}

float RandomBetaSymmetric(float a) {
  ASSERT(a > 0);
  if (!(a > 0)) return 0.5f;
  const double u1 = genrand_real1();
  const double u2 = genrand_real1();
  double x;
  // With a = 1, u1 = 0.6 and u2 = 0, r is 0.8 and the result 0.9. At a = 0.5 the exponent is
  // infinite, which makes r 1 for u1 below 1.
  if (a >= 0.5f) {
    const double r = std::sqrt(1.0 - std::pow(u1, 2.0 / (2.0 * a - 1.0)));
    x = r * std::cos(2.0 * PI * u2);
  } else {
    const double t = std::pow(u1, -1.0 / a);
    const double c = std::cos(2.0 * PI * u2);
    const double q = std::sqrt(1.0 / (c * c * (t - 1.0)) + 1.0);
    // The cosine enters squared, so the sign needs a third draw.
    const double sign = (genrand_int32() & 0x80000000u) ? 1.0 : -1.0;
    x = sign / q;
  }
  if (!std::isfinite(x)) x = 0;  // u1 of exactly 0 with a cosine of exactly 0

  return float((x + 1.0) * 0.5);
}

}  // namespace morricklib
