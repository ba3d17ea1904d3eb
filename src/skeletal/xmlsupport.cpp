#include "skeletal/xmlsupport.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <vector>

#include "skeletal/datasource.h"

namespace rig_xml {

bool ParseFromSource(TiXmlDocument& doc, RigDataSource& source) {
  std::uint32_t size = source.getSize();
  std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
  bool read = size > 0 && source.readBytes(text.data(), static_cast<int>(size));
  doc.SetValue("<datasource>");
  // An unread source parses as an empty text, which TinyXML reports as an error.
  return ParseText(doc, read ? text.data() : "") && read;
}

// TinyXML in its UTF-8 mode steps over a multi-byte sequence by the length its first byte
// announces, even across a closing quote or the final NUL; byte-wise (legacy) parsing reads
// every byte once, so the nesting count below sees the text exactly as the parser does. Texts
// in the files are bytes either way, and the writer escapes only ASCII characters.
bool ParseText(TiXmlDocument& doc, const char* text) {
  if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;
  if (!NestingWithin(text, kMaxNesting)) return false;
  doc.Parse(text, nullptr, TIXML_ENCODING_LEGACY);
  return !doc.Error();
}

namespace {

// The parser's own character classes (C locale; bytes from 127 up count as letters).
bool XmlSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool XmlAlpha(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalpha(u) != 0;
}
bool XmlNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 127 || std::isalnum(u) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}

const char* XmlSkipSpace(const char* p) {
  while (*p != 0 && XmlSpace(*p)) ++p;
  return p;
}

bool StartsWith(const char* p, const char* prefix, bool any_case) {
  for (; *prefix != 0; ++p, ++prefix) {
    if (*p == 0) return false;
    if (any_case ? std::tolower(static_cast<unsigned char>(*p)) != std::tolower(static_cast<unsigned char>(*prefix))
                 : *p != *prefix)
      return false;
  }
  return true;
}

// Past `end`, searched from p; the end of the text when it never comes.
const char* SkipPast(const char* p, const char* end) {
  const char* at = std::strstr(p, end);
  return at != nullptr ? at + std::strlen(end) : p + std::strlen(p);
}

const char* ReadXmlName(const char* p) {
  if (!XmlAlpha(*p) && *p != '_') return nullptr;
  while (*p != 0 && XmlNameChar(*p)) ++p;
  return p;
}

// name = value, the value quoted or bare; null where the parser would give up.
const char* SkipAttribute(const char* p) {
  p = ReadXmlName(XmlSkipSpace(p));
  if (p == nullptr || *p == 0) return nullptr;
  p = XmlSkipSpace(p);
  if (*p != '=') return nullptr;
  p = XmlSkipSpace(p + 1);
  if (*p == '"' || *p == '\'') {
    // Entities inside a value consume only digits, letters and ';', never the quote.
    const char* close = std::strchr(p + 1, *p);
    return close != nullptr ? close + 1 : nullptr;
  }
  while (*p != 0 && !XmlSpace(*p) && *p != '/' && *p != '>') {
    if (*p == '"' || *p == '\'') return nullptr;
    ++p;
  }
  return p;
}

// p just past "<?xml": the declaration reads its three known attributes as attributes (quoted
// values may hold '>') and steps over anything else up to white space or '>'.
const char* SkipDeclaration(const char* p) {
  while (*p != 0) {
    if (*p == '>') return p + 1;
    p = XmlSkipSpace(p);
    if (StartsWith(p, "version", true) || StartsWith(p, "encoding", true) || StartsWith(p, "standalone", true)) {
      const char* next = SkipAttribute(p);
      if (next == nullptr) return p + 1;
      p = next;
    } else {
      while (*p != 0 && *p != '>' && !XmlSpace(*p)) ++p;
    }
  }
  return p;
}

// p just past the '<' of an element: returns the position after its start tag and whether the
// tag opens a level (not "/>"-closed).
const char* SkipStartTag(const char* p, bool& opens) {
  opens = false;
  p = ReadXmlName(p);
  for (;;) {
    p = XmlSkipSpace(p);
    if (*p == 0) return p;
    if (*p == '/') return p[1] == '>' ? p + 2 : p + 1;
    if (*p == '>') {
      opens = true;
      return p + 1;
    }
    const char* next = SkipAttribute(p);
    if (next == nullptr) return p + 1;
    p = next;
  }
}

}  // namespace

// Follows the parser's own reading of the text: start tags with their attributes, end tags,
// comments, CDATA sections, the declaration and other "<!"/"<?" nodes, and text. Wherever the
// parser would stop with an error, the count goes on reading from the next byte instead; what
// follows such a point can only add levels the parser never reaches, so the count never falls
// below the depth the parser's recursion would reach.
bool NestingWithin(const char* text, int limit) {
  int depth = 0;
  const char* p = text;
  while (*p != 0) {
    if (*p != '<') {
      ++p;
    } else if (p[1] == '/') {
      if (depth > 0) --depth;
      p += 2;
    } else if (StartsWith(p, "<?xml", true)) {
      p = SkipDeclaration(p + 5);
    } else if (StartsWith(p, "<!--", false)) {
      p = SkipPast(p + 4, "-->");
    } else if (StartsWith(p, "<![CDATA[", false)) {
      p = SkipPast(p + 9, "]]>");
    } else if (p[1] == '!' || (!XmlAlpha(p[1]) && p[1] != '_')) {
      p = SkipPast(p + 1, ">");
    } else {
      bool opens = false;
      p = SkipStartTag(p + 1, opens);
      if (opens && ++depth > limit) return false;
    }
  }
  return true;
}

namespace {

const char* SkipSpace(const char* p) {
  while (*p != 0 && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// One number at p; advances p past it. False when no number starts there.
template <typename T>
bool ParseOne(const char*& p, T& out) {
  p = SkipSpace(p);
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
    if (*p == '+' || *p == '-') {
      p = start;
      return false;
    }
  }
  const char* end = p + std::strlen(p);
  T value{};
  std::from_chars_result r = std::from_chars(p, end, value);
  if (r.ec != std::errc() || r.ptr == p) {
    p = start;
    return false;
  }
  p = r.ptr;
  out = negative ? -value : value;
  return true;
}

}  // namespace

int ParseInt(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  int value = 0;
  return ParseOne(p, value) ? value : 0;
}

float ParseFloat(const char* text) {
  if (text == nullptr) return 0.0f;
  const char* p = text;
  float value = 0.0f;
  return ParseOne(p, value) ? value : 0.0f;
}

bool ParseInts(const char* text, int* out, int count) {
  if (text == nullptr) return false;
  const char* p = text;
  for (int i = 0; i < count; ++i)
    if (!ParseOne(p, out[i])) return false;
  return true;
}

bool ParseFloats(const char* text, float* out, int count) {
  if (text == nullptr) return false;
  const char* p = text;
  for (int i = 0; i < count; ++i)
    if (!ParseOne(p, out[i])) return false;
  return true;
}

std::string FormatFloat(float value) {
  char buf[64];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatFloats(const float* values, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i > 0) s += ' ';
    s += FormatFloat(values[i]);
  }
  return s;
}

bool NameIs(const TiXmlElement* element, const char* name) {
  if (element == nullptr) return false;
  const char* a = element->Value();
  for (; *a != 0 && *name != 0; ++a, ++name)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*name))) return false;
  return *a == 0 && *name == 0;
}

const char* Text(const TiXmlElement* element) {
  if (element == nullptr) return nullptr;
  const TiXmlNode* first = element->FirstChild();
  if (first == nullptr || first->ToText() == nullptr) return nullptr;
  return first->Value();
}

const char* Attr(const TiXmlElement* element, const char* name) {
  return element != nullptr ? element->Attribute(name) : nullptr;
}

int CountChildElements(const TiXmlElement* element) {
  int n = 0;
  for (const TiXmlElement* c = element->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) ++n;
  return n;
}

bool SurvivesAsText(const std::string& s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0 || (c != ' ' && std::isspace(c))) return false;
    if (c == ' ' && s[i + 1] == ' ') return false;
  }
  return true;
}

bool SurvivesAsAttribute(const std::string& s) { return s.find('\0') == std::string::npos; }

}  // namespace rig_xml
