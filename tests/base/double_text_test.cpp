/*
 * Checks number text in both directions: DoubleToShortestString writes a double and StringToDouble
 * reads one from the front of a string, reporting where it stopped. Tables pin the layout, the
 * stopping point and the range errors. A seeded random sweep then sends values through the writer
 * and the reader and compares their bits.
 */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/double_text.h"

namespace {

std::string Shortest(double v) {
  char buf[DOUBLE_TEXT_LENGTH];
  return DoubleToShortestString(buf, v);
}

// Comparing bits tells 0 from -0, which compare equal as doubles.
uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

TEST(DoubleText, WritesTheLayoutOfTheExamples) {
  const double inf = std::numeric_limits<double>::infinity();
  // The number of trailing zeros, not the size, decides when large values switch to exponent form:
  // 123456789 has none and stays fixed, while 1000000 is one digit with six zeros, one too many.
  struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1, "1"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456789, "123456789"},
      {double(0.1f), "0.10000000149011612"},
      {-2.5, "-2.5"},
      {1e22, "1e+22"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {-DBL_MAX, "-1.7976931348623157e+308"},
      {1.5e20, "1.5e+20"},
      {1e100, "1e+100"},
      {1234567e3, "1234567000"},  // decpt = n + 3: trailing zeros, no point
      {12e5, "1200000"},          // decpt = n + 5 still fixed
      {12e6, "1.2e+07"},          // one more and it is exponent form
      {0.00012, "0.00012"},
      {0, "0"},
      {-0.0, "-0"},
      {inf, "Infinity"},
      {-inf, "-Infinity"},
      {std::nan(""), "NaN"},
      {-std::nan(""), "-NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(Shortest(c.value), c.text) << c.text;
}

TEST(DoubleText, ReadsNumbersAndStopsAtTheirEnd) {
  // An exponent without digits is not part of the number, so "1e" ends at 1. Where no number is
  // found, the end goes back to the very start, before any blanks that were skipped.
  struct {
    const char* text;
    double value;
    int end;  // offset of *end
  } cases[] = {
      {"  -1.25e2xyz", -125, 9},
      {".5", 0.5, 2},
      {"e5", 0, 0},
      {"1e", 1, 1},
      {"1e+", 1, 1},
      {"1E-2;", 0.01, 4},
      {"+3.", 3, 3},
      {"\t\r\n\v\f7", 7, 6},
      {"-", 0, 0},
      {"  .", 0, 0},
      {"inf", 0, 0},
      {"nan", 0, 0},
      {"0x10", 0, 1},
      {"1,5", 1, 1},
      {"9007199254740993", 9007199254740992.0, 16},  // tie goes to even
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1, 57},
  };
  for (const auto& c : cases) {
    char* end = nullptr;
    EXPECT_EQ(StringToDouble(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
  // The expected bits are spelled out, so this check does not lean on the compiler's own reading
  // of 0.1.
  EXPECT_EQ(Bits(StringToDouble("0.1", nullptr)), 0x3FB999999999999Aull);
  EXPECT_TRUE(std::signbit(StringToDouble("-0", nullptr)));
}

TEST(DoubleText, OutOfRangeGivesInfinityOrZeroWithRangeError) {
  const double inf = std::numeric_limits<double>::infinity();
  // A result can be nonzero and still be a range error: 4.9e-324 gives the smallest subnormal. The
  // twelve-digit exponent does not fit in 32 bits and must not wrap round to a small one.
  struct {
    const char* text;
    double value;
  } cases[] = {
      {"1e400", inf},        {"-1e400", -inf},
      {"1e-400", 0},         {"0.000001e-320", 0},
      {"4.9e-324", 5e-324},  {"123456789e999999999999", inf},
  };
  for (const auto& c : cases) {
    // Cleared for each row, or an ERANGE left by the row before would pass for this one's.
    errno = 0;
    EXPECT_EQ(StringToDouble(c.text, nullptr), c.value) << c.text;
    EXPECT_EQ(errno, ERANGE) << c.text;
  }
  // Zero stays zero whatever its exponent, so this is no range error.
  errno = 0;
  StringToDouble("0e999999", nullptr);
  EXPECT_EQ(errno, 0);
}

TEST(DoubleText, EveryWrittenDoubleReadsBackBitForBit) {
  std::mt19937_64 random(1234);
  char buf[DOUBLE_TEXT_LENGTH];
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random();
    // The mask keeps the sign and the 52 fraction bits and clears the exponent.
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;  // subnormals
    if (i % 4 == 2) bits = Bits(double(float(i) * 0.37f));  // widened floats, as the writer sees
    double v;
    memcpy(&v, &bits, sizeof v);
    // Random bits can form infinities and NaNs; the text "NaN" does not carry the payload bits, so
    // they could not come back the same.
    if (!std::isfinite(v)) continue;
    DoubleToShortestString(buf, v);
    ASSERT_LT(strlen(buf), DOUBLE_TEXT_LENGTH);
    char* end = nullptr;
    ASSERT_EQ(Bits(StringToDouble(buf, &end)), bits) << buf;
    ASSERT_EQ(*end, 0) << buf;
  }
}

}  // namespace
