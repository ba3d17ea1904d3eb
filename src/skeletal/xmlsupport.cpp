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

bool ParseText(TiXmlDocument& doc, const char* text) {
  if (!NestingWithin(text, kMaxNesting)) return false;
  doc.Parse(text);
  return !doc.Error();
}

// Counts open elements: "<x" opens, "</" and "/>" close. Comments and declarations ("<!",
// "<?") do not open; anything odd inside them only makes the count larger, never smaller.
bool NestingWithin(const char* text, int limit) {
  int depth = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] == '<' && p[1] != '/' && p[1] != '!' && p[1] != '?' && p[1] != 0) {
      if (++depth > limit) return false;
    } else if ((p[0] == '<' && p[1] == '/') || (p[0] == '/' && p[1] == '>')) {
      if (depth > 0) --depth;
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
