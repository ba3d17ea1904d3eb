// Both directions lean on the standard library's correctly rounded conversions (which never look
// at the locale); this file only fixes what counts as a number and how the digits are laid out.
#include "base/double_text.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal exponent of the first significant digit of a number the standard conversion found out
// of range, to tell overflow from underflow. The exponent is capped so huge ones cannot overflow.
long long MagnitudeOf(const char* digits, const char* digits_end, const char* exponent) {
  long long position = 0;  // digits before the point, less leading zeros
  bool seen_point = false, seen_significant = false;
  for (const char* p = digits; p < digits_end; ++p) {
    if (*p == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_significant && *p == '0') {
      if (seen_point) --position;
      continue;
    }
    seen_significant = true;
    if (!seen_point) ++position;
  }
  long long e = 0;
  if (exponent) {
    const char* p = exponent + 1;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    for (; IsDigit(*p); ++p)
      if (e < 1000000) e = e * 10 + (*p - '0');
    if (negative) e = -e;
  }
  return position + e;
}

}  // namespace

double StringToDouble(const char* text, char** end) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* start = p;
  int digits = 0;
  for (; IsDigit(*p); ++p) ++digits;
  if (*p == '.')
    for (++p; IsDigit(*p); ++p) ++digits;
  if (digits == 0) {
    if (end) *end = const_cast<char*>(text);
    return 0.0;
  }
  const char* mantissa_end = p;
  const char* exponent = nullptr;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) {
      exponent = p;
      while (IsDigit(*q)) ++q;
      p = q;
    }
  }
  if (end) *end = const_cast<char*>(p);

  double value = 0.0;
  std::from_chars_result r = std::from_chars(start, p, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    errno = ERANGE;
    value = MagnitudeOf(start, mantissa_end, exponent) > 0 ? std::numeric_limits<double>::infinity()
                                                           : 0.0;
  } else if (value != 0.0 && value < DBL_MIN) {
    errno = ERANGE;  // subnormal: precision was lost
  }
  return negative ? -value : value;
}

char* DoubleToShortestString(char* out, double value) {
  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  if (std::isnan(value) || std::isinf(value)) {
    strcpy(o, std::isnan(value) ? "NaN" : "Infinity");
    return out;
  }
  // The digits and exponent of the shortest round-trip form, from "d.ddde+XX".
  char digits[32];
  int n = 0, decpt = 1;
  double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    digits[n++] = '0';
  } else {
    char scientific[40];
    std::to_chars_result r =
        std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific);
    const char* p = scientific;
    for (; p < r.ptr && *p != 'e'; ++p)
      if (*p != '.') digits[n++] = *p;
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), r.ptr, exponent);
    decpt = exponent + 1;
  }

  if (decpt > -4 && decpt <= n + 5) {
    if (decpt > 0) {
      for (int i = 0; i < n; ++i) {
        if (i == decpt) *o++ = '.';
        *o++ = digits[i];
      }
      for (int i = n; i < decpt; ++i) *o++ = '0';
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = decpt; i < 0; ++i) *o++ = '0';
      for (int i = 0; i < n; ++i) *o++ = digits[i];
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    int e = decpt - 1;
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e < 10) *o++ = '0';
    o = std::to_chars(o, out + DOUBLE_TEXT_LENGTH, e).ptr;
  }
  *o = 0;
  return out;
}
