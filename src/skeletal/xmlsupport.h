// Small helpers over TinyXML shared by the XML readers and writer: a document parsed from a
// whole data source, locale-independent numbers, and element texts.
#pragma once

#include <string>
#include <tinyxml.h>

#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigDataSource;

namespace rig_xml {

// Parses getSize bytes of a rewound source. False when the source cannot deliver them or the
// text does not parse; the document then reports an error too.
bool ParseFromSource(TiXmlDocument& doc, RigDataSource& source);
// Parses a whole text the same way.
bool ParseText(TiXmlDocument& doc, const char* text);

// The parser descends once per nesting level, so a file of a million opening tags would run
// the stack out. No model document nests deeper than a handful of levels.
constexpr int kMaxNesting = 64;
bool NestingWithin(const char* text, int limit);

// Decimal numbers with optional leading white space and sign; text after the number is ignored.
// Single numbers without digits read as 0 (the files' own rule); lists must be complete.
int ParseInt(const char* text);
float ParseFloat(const char* text);
bool ParseInts(const char* text, int* out, int count);
bool ParseFloats(const char* text, float* out, int count);

// Shortest text that reads back as exactly the same float.
std::string FormatFloat(float value);
std::string FormatFloats(const float* values, int count);

bool NameIs(const TiXmlElement* element, const char* name);  // ignores letter case
// The element's text: its first child must exist and be a text node.
const char* Text(const TiXmlElement* element);
// Attribute looked up by its exact name; null when missing.
const char* Attr(const TiXmlElement* element, const char* name);
int CountChildElements(const TiXmlElement* element);

// Whether a string comes back unchanged as an element text (TinyXML folds white space and a
// text node needs at least one non-blank character) or as an attribute (no NUL byte).
bool SurvivesAsText(const std::string& s);
bool SurvivesAsAttribute(const std::string& s);

}  // namespace rig_xml
