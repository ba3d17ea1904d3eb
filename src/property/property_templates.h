// Structure templates: a record type described as a group whose children are its members in
// order (a value child gives the member's kind and default, a group child a nested record), read
// out of a C++ header where a declaration is marked with PROP_STRUCT, and copies of whole
// records between memory and a property group.
//
//   PROP_STRUCT struct Point { float x; float y; };
//   PROP_STRUCT enum Mode { A, B = 5, C };
//
// Record layout is that of the declared struct: ints and floats take 4 bytes, vectors and
// matrices 4 per component, a text member one std::string, a nested record its own layout; each
// member sits at the next offset its alignment allows (which for records without text members is
// simply the next byte, as they are all 4-byte values). Records are not packed around text
// members: a text member is a live std::string, which must sit at its own alignment (8 here, where
// the 32-bit original's text object needed 4, so packing and alignment agreed there).
//
// A header can describe records of records far larger than itself; the templates are bounded
// (65536 nodes, records nested less deep than the property text allows) and a declaration past
// that ends in an error.
#pragma once

#include <cstddef>
#include <cstdio>

#include "property/property.h"
#include "property/property_text.h"

// The "Templates" group, or null when the file cannot be opened.
property* LoadHeaderTemplates(const char* Filename, property_parse_error* Error);
property* ParseHeaderTemplates(FILE* File, property_parse_error* Error);
property* ParseHeaderTemplatesFromText(const char* Text, size_t Length, property_parse_error* Error);

// Copies a record into children of Target (created as needed); Record null only measures.
// Returns the record's size in bytes.
size_t StructToProperties(const property* Template, const void* Record, property* Target);
// Fills a record from Source; members Source lacks take the template's values. Record null only
// measures. Returns the record's size in bytes.
size_t PropertiesToStruct(const property* Template, property* Source, void* Record);
