// Shared between the tree, the text format and the templates; not for other callers.
#pragma once

#include <string_view>

#include "base/assert.h"
#include "property/property.h"

// A check that is silent while FailSilently is set; the caller then returns its default.
#define PROPERTY_GUARD(message) ASSERT(FailSilently || !(message))

// Recognises a keyword of the text format without regard to case.
bool PropertyKeywordFromText(std::string_view Text, property_type* Type, bool* Array);
// Letter or "_" first, then letters, digits and "_" (ASCII).
bool IsIdentifier(std::string_view Text);
// Appends the shortest round-trip text of a float widened to double.
void AppendFloatText(std::string& Out, float Value);
// Leading decimal integer of a text (blanks, sign, digits), clamped to the 32-bit range.
int32_t LeadingInteger(const char* Text);
