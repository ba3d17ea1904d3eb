// Decimal text <-> double, independent of the locale. Reading is correctly rounded (nearest,
// ties to even) for any number of digits; writing gives the shortest digit string that reads
// back to the same double, laid out as "%g" would lay it out but with every significant digit.
#pragma once

#include <cstddef>

// Room DoubleToShortestString needs: "-1.7976931348623157e+308" and the terminator.
constexpr size_t DOUBLE_TEXT_LENGTH = 25;

// Skips leading white space, then reads [+-] digits [. digits] [(e|E) [+-] digits]. No
// hexadecimal, infinity or NaN forms. Without any digit: 0 and *end = text. Out of range:
// +-infinity or 0 (or a subnormal) with errno = ERANGE. end may be null.
double StringToDouble(const char* text, char** end);

// Writes the shortest round-trip text of value into out (DOUBLE_TEXT_LENGTH bytes) and returns out.
// Fixed notation for decimal exponents -4 < decpt <= digits + 5, otherwise d.ddde+XX;
// "Infinity" and "NaN" (with "-" when the sign bit is set).
char* DoubleToShortestString(char* out, double value);
