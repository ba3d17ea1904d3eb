// The property text format: how configuration, content descriptions and journals are stored.
//
//   group Config =
//   {
//   	int width = 1024
//   	vector_3 spawn = 1 0 -2.5
//   }
//
// A text holds one declaration: keyword, name, "=", value. Keywords (any letter case) name the
// type; the plural form ("ints", "groups") sets the node's array flag. Groups hold declarations
// between braces. Layout is free: blanks and line breaks (LF, CR LF or CR) between tokens,
// "//" and "/* */" comments. The reader is a tokenizer with one token of look-ahead and a
// recursive-descent parser; it keeps the first error (with its line) and returns the tree built
// up to it. Nesting is bounded so hostile text ends in an error rather than a stack overflow.
//
// The writer produces one canonical layout (TAB indentation, LF line ends) that reads back into
// an equal tree: floats are written with the shortest text that reads back to the same float.
// Saving goes to a temporary file in the same folder that replaces the old file only once it is
// completely on the disk.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "property/property.h"

struct property_parse_error {
  int32_t Line = 1;
  char Message[256] = {};
};

struct parse_context {
  // A token's text with its terminator must fit in this many bytes.
  static constexpr size_t TOKEN_BUFFER_LENGTH = 16384;
  // Groups may nest this deep (the root group is level 1).
  static constexpr int MAX_GROUP_DEPTH = 256;
};

// Loads through the file layer (disk first, then the content packages). Null when the file
// cannot be loaded (Error untouched).
property* LoadProperties(const char* Filename, property_parse_error* Error);
// Length -1: up to the first zero byte. Null only when no node could be made; otherwise the tree
// as far as it was read, with the first error (if any) in Error.
property* ParseProperties(const char* Text, property_parse_error* Error, int64_t Length = -1);
property* ParsePropertiesFromStream(FILE* File, property_parse_error* Error);

void WriteProperty(std::string& Out, const property* Property, int Level);
std::string WritePropertiesToString(const property* Root);
bool WritePropertiesToStream(FILE* File, const property* Root);
// False, and any old file left as it was, when Root is null or the file cannot be written.
bool SavePropertiesToFile(const char* Filename, const property* Root);

// Sets the node's value from text according to its current type.
void ParseStringIntoProperty(property* Property, const char* Text);
